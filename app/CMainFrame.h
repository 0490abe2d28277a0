#pragma once

#include "CAnimationFunctions.h"
#include "CommandTable.h"

#include <Operation.h>

#include <QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QToolBar;

namespace orvane
{
class CChildView;
class CObjectPropertiesPanel;
class MovieCapture;
class COperationRunner;
class CUserMessages;
class CShellDialogs;
class C3DScene;

/// The main window: menus, toolbar and accelerators built from the command
/// table, the 3D view in the middle, a status bar with two panes below
/// (menu prompts, pick text). Every command, whatever route it comes by,
/// runs through RunCommand, which checks its enable rule first. Files
/// dropped onto the window are loaded.
class CMainFrame : public QMainWindow
{
  Q_OBJECT

public:
  /// `programDirectory` is where the colour file is looked for; `messages`
  /// shows all user messages.
  CMainFrame(const std::string& programDirectory, std::shared_ptr<CUserMessages> messages,
    QWidget* parent = nullptr);
  ~CMainFrame() override;

  CChildView* GetView() const { return this->View; }
  /// The program's guide, empty when it cannot be found.
  std::string GetHelpFile() const;
  C3DScene* GetScene() const;

  /// Reads a surface file into the scene. On success the window title
  /// becomes the path (with " (latest read)" once the scene holds more than
  /// one object) and the view is redrawn; otherwise the user is told
  /// "Could not read <path>".
  bool LoadFileAndTitle(const std::string& path);

  // Commands ------------------------------------------------------------------
  /// Runs a command if its enable rule allows; returns whether it ran.
  bool RunCommand(int id);
  bool IsCommandEnabled(int id) const;
  bool IsCommandTicked(int id) const;
  CShellState GetShellState() const;
  /// Brings menu items and toolbar buttons in line with the rules.
  void UpdateCommandStates();
  /// The action of a menu or toolbar command, or null.
  QAction* GetAction(int id) const;
  QToolBar* GetToolBar() const { return this->ToolBar; }
  /// Status-bar pane 0 (prompts, "Ready") or 1 (pick text).
  QLabel* GetStatusPane(int pane) const;
  /// The status-bar label that shows the last line of the log.
  QLabel* GetLogPane() const { return this->LogPane; }
  /// The log pane (a dock under the view) that shows the log's lines.
  QPlainTextEdit* GetLogView() const { return this->LogView; }
  /// The window's size and the docks' layout of the last run.
  void RestoreLayout();
  /// The File menu's list of recent files.
  QMenu* GetRecentFilesMenu() const { return this->RecentMenu; }
  /// Reads a surface file into the scene; on failure tells the user
  /// `failure` and, on the next line, the reason.
  bool ReadFile(const std::string& path, const std::string& failure);
  /// What runs after an operation's results are in the scene.
  using OperationDone = std::function<void(const OperationOutcome&)>;
  /// Starts a registered operation in the background on copies of its
  /// inputs. When it ends its results go into the scene, the panel is
  /// refreshed (showing the first object made), the view is redrawn, the
  /// user is told its messages and, when it failed, the reason; then
  /// `done` runs. While another operation runs, the user is told so and
  /// nothing starts (false).
  bool StartOperation(const std::string& id, const std::vector<int>& inputs,
    const ParameterValues& values, OperationDone done = nullptr);
  /// Opens the dialog of operation `id`, made from its declaration, and
  /// starts the operation on OK.
  bool OperationDialog(const std::string& id, OperationDone done = nullptr);
  COperationRunner& GetRunner() const { return *this->Runner; }
  /// Waits (handling events) until no operation runs; for tests and
  /// scripted use.
  bool WaitForOperation(int timeoutMs = 60000);

  /// The modal windows that commands open; replaceable for tests.
  CShellDialogs& GetDialogs() const { return *this->Dialogs; }
  void SetDialogs(std::unique_ptr<CShellDialogs> dialogs);

  /// The title the window has while the scene is empty.
  void SetStartTitle(const QString& title);
  /// After Close All: the start title, no pick marker or pick text, no
  /// on-screen text, the lookup table back at 0 to 1.
  void ResetAfterCloseAll();

  // Closing steps and shared state of the commands -------------------------------
  void Redraw();
  /// Re-reads the properties panel from the scene when it is open.
  void PanelRefresh();
  void Message(const std::string& text) const;
  /// Shows "Marker value: <v> radius: <r>" on screen.
  void ShowMarkerText();

  /// The object panel, docked beside the view and open from the start.
  CObjectPropertiesPanel* GetPropertiesPanel() const { return this->Panel; }
  QDockWidget* GetPropertiesDock() const { return this->PanelDock; }
  /// Shows the panel (when it was closed) and gives it the focus.
  void ShowPropertiesPanel();
  /// The object the operations' dialogs offer first: the panel's
  /// selection, or 0.
  int GetSelectedObject() const;
  /// Removes object `index`; the cut plane or marker sphere comes off first
  /// when it sits on that object or one after it.
  void RemoveObject(int index);

  bool IsRotating() const { return this->Rotating; }
  void SetRotating(bool rotating) { this->Rotating = rotating; }
  bool IsAnimating() const { return this->Animating; }
  void SetAnimating(bool animating) { this->Animating = animating; }
  bool IsRecording() const { return this->Recording; }
  /// The displacement animation that the timer drives: source and
  /// displacement objects, the animated object (-1 until the first step
  /// creates it) and the waveform.
  void SetAnimationObjects(int source, int displacement, int animated);
  int GetAnimatedObject() const { return this->AnimatedObject; }
  CAnimationFunctions& GetAnimationDriver() { return this->AnimationDriver; }
  int GetColorPreset() const { return this->ColorPreset; }
  void SetColorPreset(int preset) { this->ColorPreset = preset; }

  /// Starts capturing one frame per timer tick to `path`: numbered BMP
  /// pictures for a .bmp path (path without extension + 00000001.bmp on),
  /// an AVI movie for .avi. Capture ends after one cycle of the animation.
  /// False (nothing captured; the user is told why unless the extension
  /// is simply not a movie's) otherwise.
  bool StartCapture(const std::string& path);
  /// Ends a running capture: the movie holds the frames so far.
  void EndCapture();
  /// Stops the animation; a running capture ends with it.
  void StopAnimation();
  MovieCapture* GetCapture() const { return this->Capture.get(); }

  /// (Re)starts the shared timer with a new period; it is never stopped.
  void StartTimer(int periodMs);
  QTimer* GetTimer() const { return this->Timer; }
  /// One tick of the shared timer: camera rotation, animation, redraw.
  void Tick();

  // Files from other processes (see CFilePassingServer) -----------------------------
  void ReceivePassedFile(const std::string& path);
  void ReceiveEmptyMessage();
  void ReceiveMalformedMessage();

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  /// The object panel, docked beside the view.
  void BuildPropertiesDock();
  /// An object moved with the mouse (actor mode) shows its new placement
  /// in the panel.
  void WatchActorMoves();
  /// Menus, actions and toolbar from the command table.
  void BuildCommands();
  /// The log pane, docked under the view.
  QDockWidget* BuildLogDock();
  /// The File menu's Recent Files, after Open File (before Save File).
  void BuildRecentFilesMenu();
  /// The status bar's prompt and pick panes and the last line of the log.
  void BuildStatusBar();
  QMenu* MenuFor(const std::string& path);

  std::shared_ptr<CUserMessages> Messages;
  CChildView* View = nullptr;
  std::unique_ptr<CShellDialogs> Dialogs;
  std::map<int, QAction*> Actions;
  std::map<std::string, QMenu*> Menus;
  QToolBar* ToolBar = nullptr;
  QLabel* StatusPanes[2] = { nullptr, nullptr };
  QLabel* LogPane = nullptr;
  QPlainTextEdit* LogView = nullptr;
  QMenu* RecentMenu = nullptr;
  QString StartTitle;
  std::string ProgramDirectory;
  QTimer* Timer = nullptr;
  CObjectPropertiesPanel* Panel = nullptr;
  COperationRunner* Runner = nullptr;
  QDockWidget* PanelDock = nullptr;
  bool Rotating = false;
  bool Animating = false;
  bool Recording = false;
  std::unique_ptr<MovieCapture> Capture;
  int ColorPreset = 0;
  int AnimatedObject = -1;
  int AnimationSource = 0;
  int AnimationDisplacement = 0;
  CAnimationFunctions AnimationDriver;
};
} // namespace orvane
