/*
 * Ties the 3D view, the properties panel, the log, menus, toolbar and status bar into one main
 * window. Menu items, toolbar buttons and accelerator keys end in RunCommand, which checks the
 * command's rule against a fresh CShellState and then calls its handler. Operations go through the
 * runner, whose result comes back in a callback that refreshes the panel, redraws and reports. One
 * timer drives camera rotation, animation and movie capture. Objects are known by their position
 * in the scene, so removals have to release the plane and marker first.
 */
#include "CMainFrame.h"
#include "UserMessages.h"

#include "AppStartup.h"
#include "C3DScene.h"
#include "CChildView.h"
#include "CObjectPropertiesPanel.h"
#include "COperationForm.h"
#include "COperationRunner.h"
#include "MovieCapture.h"
#include "NumberFormat.h"
#include "OperationDialogs.h"
#include "OperationRegistry.h"
#include "ProgramSettings.h"
#include "ShellDialogs.h"

#include <Log.h>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVTKOpenGLNativeWidget.h>
#include <SurfaceFileIO.h>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkInteractorStyleTrackballActor.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkRenderer.h>
#include <vtkRenderWindow.h>

#include <cstdio>

namespace orvane
{
namespace
{
const char ReadyText[] = "Ready";
const int PromptPaneWidth = 200;
// The window's size before a saved layout is restored.
const int StartWidth = 1000;
const int StartHeight = 750;
// The log pane keeps this many lines and starts this many pixels high.
const int LogViewLines = 5000;
const int LogDockHeight = 120;
// The toolbar's button pictures, in pixels.
const int ToolbarIconWidth = 16;
const int ToolbarIconHeight = 15;
} // namespace

CMainFrame::CMainFrame(
  const std::string& programDirectory, std::shared_ptr<CUserMessages> messages, QWidget* parent)
  : QMainWindow(parent)
  , Dialogs(std::make_unique<CShellDialogs>())
  , ProgramDirectory(programDirectory)
{
  this->Messages = messages;
  // The view comes first because it owns the scene, which GetScene() hands to the panel, the
  // runner and the command rules below.
  this->View =
    new CChildView(FindSettingsFile("ColorManager.ini", programDirectory), messages, this);
  this->setCentralWidget(this->View);

  this->BuildPropertiesDock();
  this->Runner = new COperationRunner(*this->GetScene(), this);
  // Needs the panel, which becomes the callback's client data.
  this->WatchActorMoves();
  // Fills Menus and Actions; the View menu entries and the recent files menu below build on both.
  this->BuildCommands();
  QDockWidget* logDock = this->BuildLogDock();
  // Showing and hiding the two docks, at the end of the View menu.
  QMenu* view = this->MenuFor("&View");
  view->addSeparator();
  view->addAction(this->PanelDock->toggleViewAction());
  view->addAction(logDock->toggleViewAction());
  this->BuildRecentFilesMenu();
  this->BuildStatusBar();

  this->Timer = new QTimer(this);
  connect(this->Timer, &QTimer::timeout, this, &CMainFrame::Tick);

  this->setAcceptDrops(true);
  this->setWindowIcon(OrvaneIcon());
  this->resize(StartWidth, StartHeight);

  // Accelerators come before the focus widget (the 3D view) sees a key.
  qApp->installEventFilter(this);
  // Menus are brought up to date when they open; the toolbar whenever the
  // program has nothing else to do.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
    &CMainFrame::UpdateCommandStates);
}

void CMainFrame::BuildPropertiesDock()
{
  this->Panel = new CObjectPropertiesPanel(this->GetScene(), this);
  this->PanelDock = new QDockWidget(QStringLiteral("Object Properties"), this);
  // saveState and restoreState recognise docks and toolbars by object name. Changing a name loses
  // its place in layouts that users have saved.
  this->PanelDock->setObjectName(QStringLiteral("ObjectProperties"));
  this->PanelDock->setWidget(this->Panel);
  this->addDockWidget(Qt::RightDockWidgetArea, this->PanelDock);
  connect(this->Panel, &CObjectPropertiesPanel::RedrawRequested, this, &CMainFrame::Redraw);
  connect(this->Panel, &CObjectPropertiesPanel::DeleteRequested, this, [this](int index) {
    // The object has to be gone before the panel refreshes, or the panel would list it again.
    this->RemoveObject(index);
    this->Panel->Refresh();
    this->Redraw();
    this->UpdateCommandStates();
  });
}

void CMainFrame::WatchActorMoves()
{
  vtkNew<vtkCallbackCommand> moved;
  moved->SetClientData(this->Panel);
  // VTK takes a plain function pointer here, so the lambda captures nothing and gets the panel
  // through the client data.
  moved->SetCallback([](vtkObject*, unsigned long, void* panel, void*) {
    static_cast<CObjectPropertiesPanel*>(panel)->Refresh();
  });
  // The style keeps its own reference to the command, which therefore outlives the local vtkNew.
  // The panel is refreshed once at the end of a drag, not during it.
  this->View->GetActorStyle()->AddObserver(vtkCommand::EndInteractionEvent, moved);
}

QDockWidget* CMainFrame::BuildLogDock()
{
  this->LogView = new QPlainTextEdit(this);
  this->LogView->setReadOnly(true);
  // Once the limit is reached, the oldest lines are dropped as new ones arrive.
  this->LogView->setMaximumBlockCount(LogViewLines);
  this->LogView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* logDock = new QDockWidget(QStringLiteral("Log"), this);
  logDock->setObjectName(QStringLiteral("Log"));
  logDock->setWidget(this->LogView);
  this->addDockWidget(Qt::BottomDockWidgetArea, logDock);
  this->resizeDocks({ logDock }, { LogDockHeight }, Qt::Vertical);
  return logDock;
}

void CMainFrame::BuildRecentFilesMenu()
{
  QMenu* file = this->MenuFor("&File");
  this->RecentMenu = new QMenu(QStringLiteral("Recent Files"), this);
  // Placed just before the Save File item. at() throws when that action does not exist, so
  // BuildCommands must have run.
  file->insertMenu(this->Actions.at(ID_FILE_SAVE_FILE), this->RecentMenu);
  // The menu is rebuilt each time it opens, so files read since the last time appear without
  // further bookkeeping.
  connect(this->RecentMenu, &QMenu::aboutToShow, this, [this]() {
    this->RecentMenu->clear();
    for (const std::string& path : RecentFiles())
    {
      QAction* action = this->RecentMenu->addAction(QFile::decodeName(path.c_str()));
      // The path is captured by value because the loop's list is gone by the time an entry is
      // chosen.
      connect(action, &QAction::triggered, this, [this, path]() {
        this->LoadFileAndTitle(path);
        this->Redraw();
      });
    }
    this->RecentMenu->setEnabled(true);
  });
}

void CMainFrame::BuildStatusBar()
{
  // Two panes: prompts and "Ready" in a fixed 200-pixel pane without
  // border, pick text in the rest.
  for (int i = 0; i < 2; ++i)
  {
    this->StatusPanes[i] = new QLabel(this);
  }
  this->StatusPanes[0]->setText(QString::fromLatin1(ReadyText));
  this->StatusPanes[0]->setFixedWidth(PromptPaneWidth);
  this->StatusPanes[0]->setFrameShape(QFrame::NoFrame);
  this->StatusPanes[1]->setFrameShape(QFrame::StyledPanel);
  this->StatusPanes[1]->setTextInteractionFlags(Qt::TextSelectableByMouse);
  this->statusBar()->addWidget(this->StatusPanes[0]);
  // The stretch factor of 1 gives this pane the width that the fixed prompt pane leaves over.
  this->statusBar()->addWidget(this->StatusPanes[1], 1);
  // The last line of the log, at the right; its tooltip holds the recent
  // lines.
  this->LogPane = new QLabel(this);
  this->LogPane->setFrameShape(QFrame::NoFrame);
  // Permanent widgets sit at the right and are not covered by temporary status messages.
  this->statusBar()->addPermanentWidget(this->LogPane);
}

CMainFrame::~CMainFrame()
{
  // A movie still being captured is finished while the view and the message object exist.
  this->EndCapture();
  // The filter and the dispatcher's signal reach into the actions and the view, so both are cut
  // before the members are destroyed.
  qApp->removeEventFilter(this);
  disconnect(QAbstractEventDispatcher::instance(), nullptr, this, nullptr);
}

std::string CMainFrame::GetHelpFile() const
{
  return FindHelpFile(this->ProgramDirectory, ORVANE_SOURCE_README);
}

C3DScene* CMainFrame::GetScene() const
{
  return this->View->GetScene();
}

QMenu* CMainFrame::MenuFor(const std::string& path)
{
  // Each path is created once and then shared, so commands with equal paths land in the same menu.
  const auto found = this->Menus.find(path);
  if (found != this->Menus.end())
  {
    return found->second;
  }
  const std::string::size_type slash = path.rfind('/');
  QMenu* menu = nullptr;
  if (slash == std::string::npos)
  {
    menu = this->menuBar()->addMenu(QString::fromStdString(path));
  }
  else
  {
    // Parents are made on demand: for "&View/Colours" the call first finds or creates "&View" and
    // then adds "Colours" to it.
    menu =
      this->MenuFor(path.substr(0, slash))->addMenu(QString::fromStdString(path.substr(slash + 1)));
  }
  connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
  this->Menus[path] = menu;
  return menu;
}

void CMainFrame::BuildCommands()
{
  for (const CCommand& command : CommandTable())
  {
    // A command without a menu path gets no action, but RunCommand can still reach it by its id.
    if (!command.MenuPath)
    {
      continue;
    }
    QMenu* menu = this->MenuFor(command.MenuPath);
    if (command.SeparatorBefore)
    {
      menu->addSeparator();
    }
    // The text after "\t" is shown as the shortcut; the keys themselves
    // are handled by eventFilter, so the action holds none.
    auto* action = new QAction(QString::fromLatin1(command.Label), this);
    action->setStatusTip(command.Prompt ? QString::fromLatin1(command.Prompt) : QString());
    // Only commands with a tick rule get a check mark; UpdateCommandStates sets it from that rule.
    action->setCheckable(static_cast<bool>(command.Ticked));
    // The id is copied so that the lambda holds a plain number and no reference to the table
    // entry.
    const int id = command.Id;
    connect(action, &QAction::triggered, this, [this, id]() { this->RunCommand(id); });
    menu->addAction(action);
    this->Actions[id] = action;
  }

  this->ToolBar = this->addToolBar(QStringLiteral("Toolbar"));
  this->ToolBar->setObjectName(QStringLiteral("Toolbar"));
  this->ToolBar->setIconSize(QSize(ToolbarIconWidth, ToolbarIconHeight));
  this->ToolBar->setAllowedAreas(Qt::AllToolBarAreas);
  this->ToolBar->setMovable(true);
  this->ToolBar->setFloatable(true);
  this->ToolBar->setFocusPolicy(Qt::NoFocus);
  for (const CToolbarButton& button : ToolbarButtons())
  {
    // The button shares the menu's action, so one update enables or ticks both. A toolbar id must
    // therefore also have a menu entry, otherwise at() throws.
    QAction* action = this->Actions.at(button.Id);
    action->setIcon(ToolbarIcon(*this->style(), button.Icon));
    action->setToolTip(QString::fromLatin1(button.ToolTip));
    this->ToolBar->addAction(action);
  }
  this->UpdateCommandStates();
}

CShellState CMainFrame::GetShellState() const
{
  CShellState state;
  const C3DScene* scene = this->GetScene();
  state.NumberOfObjects = scene->GetNumberOfObjects();
  state.PlaneObject = this->View->GetPlaneObject();
  state.MarkerObject = this->View->GetMarkerObject();
  // The check for a negative index comes first, since -1 cast to unsigned would ask the scene
  // about a huge position.
  state.PlaneObjectCanUndo =
    state.PlaneObject >= 0 && scene->CanUndo(static_cast<unsigned int>(state.PlaneObject));
  state.ActorMode = this->View->GetActorMode();
  state.Rotating = this->Rotating;
  state.Animating = this->Animating;
  state.ScalarBarVisible = scene->IsScalarBarVisible();
  state.AxesVisible = scene->IsAxesVisible();
  state.GradientBackgroundVisible = scene->IsGradientBackgroundVisible();
  // isHidden() tells whether the bar itself was hidden. isVisible() would also be false while the
  // main window is not shown yet.
  state.ToolBarVisible = this->ToolBar && !this->ToolBar->isHidden();
  state.StatusBarVisible = !this->statusBar()->isHidden();
  state.ColorPreset = this->ColorPreset;
  return state;
}

bool CMainFrame::IsCommandEnabled(int id) const
{
  const CCommand* command = FindCommand(id);
  // Unknown ids and commands without a handler count as disabled; a command without a rule is
  // enabled whenever it has a handler.
  return command && command->Handler &&
    (!command->Enabled || command->Enabled(this->GetShellState()));
}

bool CMainFrame::IsCommandTicked(int id) const
{
  const CCommand* command = FindCommand(id);
  return command && command->Ticked && command->Ticked(this->GetShellState());
}

bool CMainFrame::RunCommand(int id)
{
  // Taken before the handler runs, because the handler may change the state the rule looks at. The
  // return value tells whether the command was run.
  const bool enabled = this->IsCommandEnabled(id);
  if (enabled)
  {
    FindCommand(id)->Handler(*this);
    // Keys go to the view again after a chooser or dialog has closed
    // (the panel's own command gives the panel the focus).
    if (id != ID_OPTIONS_OBJECT_PROPERTIES && !QApplication::activeModalWidget())
    {
      this->View->GetVTKWidget()->setFocus(Qt::OtherFocusReason);
    }
  }
  // A checkable item ticks itself when chosen; the rule has the last word.
  this->UpdateCommandStates();
  return enabled;
}

void CMainFrame::UpdateCommandStates()
{
  // Nothing to update before BuildCommands has filled the map.
  if (this->Actions.empty())
  {
    return;
  }
  // One state is taken for the whole pass, so all items are judged by the same moment.
  const CShellState state = this->GetShellState();
  for (const auto& entry : this->Actions)
  {
    // Not null: the ids in Actions were taken from the command table.
    const CCommand* command = FindCommand(entry.first);
    entry.second->setEnabled(command->Handler && (!command->Enabled || command->Enabled(state)));
    if (command->Ticked)
    {
      entry.second->setChecked(command->Ticked(state));
    }
  }
}

QAction* CMainFrame::GetAction(int id) const
{
  const auto found = this->Actions.find(id);
  return found == this->Actions.end() ? nullptr : found->second;
}

QLabel* CMainFrame::GetStatusPane(int pane) const
{
  return pane == 0 || pane == 1 ? this->StatusPanes[pane] : nullptr;
}

void CMainFrame::SetDialogs(std::unique_ptr<CShellDialogs> dialogs)
{
  this->Dialogs = std::move(dialogs);
}

bool CMainFrame::ReadFile(const std::string& path, const std::string& failure)
{
  std::string problem;
  C3DScene* scene = this->GetScene();
  // New objects are appended, so this count is also the index of the first one from this file.
  const int before = scene->GetNumberOfObjects();
  if (scene->ReadSurfaceFile(path, &problem))
  {
    AddRecentFile(path);
    // Whichever way the file came (start, Open File, a drop, another
    // program), the panel lists it and selects it, as it selects an
    // operation's first new object.
    this->PanelRefresh();
    this->Panel->SelectObject(before);
    // The first read frames the scene; a later one whose objects lie
    // outside the view brings the whole scene into view.
    for (int i = before; before > 0 && i < scene->GetNumberOfObjects(); ++i)
    {
      double bounds[6];
      scene->GetActor(static_cast<unsigned int>(i))->GetBounds(bounds);
      if (!this->View->IsInView(bounds))
      {
        scene->GetRenderer()->ResetCamera();
        // ResetCamera frames everything visible, so testing further objects would add nothing.
        break;
      }
    }
    return true;
  }
  this->Message(failure + "\n" + problem);
  return false;
}

bool CMainFrame::LoadFileAndTitle(const std::string& path)
{
  C3DScene* scene = this->GetScene();
  if (!this->ReadFile(path, "Could not read " + path))
  {
    return false;
  }
  // The path is held as bytes in the file system's encoding; decodeName turns it into readable
  // text for names outside ASCII.
  QString title = QFile::decodeName(path.c_str());
  // The window shows more than this one file's object, so the title says that it names only the
  // latest.
  if (scene->GetNumberOfObjects() > 1)
  {
    title += QStringLiteral(" (latest read)");
  }
  this->setWindowTitle(title);
  this->Redraw();
  return true;
}

bool CMainFrame::StartOperation(const std::string& id, const std::vector<int>& inputs,
  const ParameterValues& values, OperationDone done)
{
  const Operation* operation = FindOperation(id);
  if (!operation)
  {
    this->Message("Unknown operation " + id);
    return false;
  }
  // One operation runs at a time. A refused start returns false and never calls done.
  if (this->Runner->IsBusy())
  {
    this->Message("Please wait until " + this->Runner->GetRunningLabel() +
      " has finished (or cancel it) before starting " + operation->Label);
    return false;
  }
  // The result arrives later, perhaps after the window has been destroyed; the guarded pointer is
  // then null and the callback returns without touching it or calling done.
  QPointer<CMainFrame> self(this);
  const bool started = this->Runner->Start(*operation, inputs, values,
    [self, done, label = operation->Label](const OperationOutcome& result) {
      if (!self)
      {
        return;
      }
      self->PanelRefresh();
      // The panel was refreshed just before, so the new object is already in its list when it is
      // selected.
      if (!result.Created.empty())
      {
        self->Panel->SelectObject(result.Created.front());
      }
      // The first frame with new objects is the slow one (their geometry
      // goes to the graphics card); it is drawn in an event of its own so
      // that the window answers in between.
      QTimer::singleShot(0, self, [self]() {
        if (self)
        {
          self->Redraw();
        }
      });
      self->UpdateCommandStates();
      for (const std::string& message : result.Messages)
      {
        self->Message(message);
      }
      // Cancelling was the user's own choice, so it goes to the log only; other failures are shown
      // as a message.
      if (result.Cancelled)
      {
        LogInfo() << label << ": " << CancelledMessage;
      }
      else if (!result.Succeeded)
      {
        self->Message(result.Reason);
      }
      // Called last, for success, failure and cancelling alike, so the caller finds the panel up
      // to date and must look at the result itself.
      if (done)
      {
        done(result);
      }
    });
  // Commands whose rules depend on the state are brought up to date at once, without waiting for
  // the event loop to go idle.
  this->UpdateCommandStates();
  return started;
}

bool CMainFrame::OperationDialog(const std::string& id, OperationDone done)
{
  const Operation* operation = FindOperation(id);
  if (!operation)
  {
    this->Message("Unknown operation " + id);
    return false;
  }
  COperationForm form(*operation, *this->GetScene(), this->GetSelectedObject(), this);
  PrepareOperationForm(form);
  // A declined dialog ends here with false, and nothing has been started.
  if (!this->Dialogs->EditOperation(this, form))
  {
    return false;
  }
  return this->StartOperation(id, form.GetInputs(), form.GetValues(), std::move(done));
}

bool CMainFrame::WaitForOperation(int timeoutMs)
{
  return this->Runner->WaitUntilIdle(timeoutMs);
}

void CMainFrame::SetStartTitle(const QString& title)
{
  // Kept because reading files replaces the title; ResetAfterCloseAll puts this one back.
  this->StartTitle = title;
  this->setWindowTitle(title);
}

void CMainFrame::ResetAfterCloseAll()
{
  C3DScene* scene = this->GetScene();
  this->setWindowTitle(this->StartTitle);
  scene->GetPickMarker()->VisibilityOff();
  scene->SetText(std::string(), false);
  // Goes back to the range 0 to 1, so that the next objects do not start with the range of closed
  // ones.
  scene->GetLookupTable()->SetRange(0, 1);
  this->StatusPanes[1]->clear();
}

void CMainFrame::Redraw()
{
  this->View->Redraw();
}

void CMainFrame::PanelRefresh()
{
  this->Panel->Refresh();
}

void CMainFrame::ShowPropertiesPanel()
{
  this->PanelDock->show();
  this->PanelDock->raise();
  this->Panel->setFocus(Qt::OtherFocusReason);
}

int CMainFrame::GetSelectedObject() const
{
  const int selected = this->Panel->GetSelectedObject();
  // No selection, or one past the end, falls back to object 0. In an empty scene the result is 0
  // as well, so callers cannot take it as proof that an object exists.
  return selected >= 0 && selected < this->GetScene()->GetNumberOfObjects() ? selected : 0;
}

void CMainFrame::RemoveObject(int index)
{
  C3DScene* scene = this->GetScene();
  if (index < 0 || index >= scene->GetNumberOfObjects())
  {
    return;
  }
  // The view holds the plane's and the marker's object by position, which
  // the removal would leave pointing at the wrong object or past the end.
  if (this->View->GetPlaneObject() >= index)
  {
    this->View->AttachOrRemoveCutPlane(-1);
  }
  if (this->View->GetMarkerObject() >= index)
  {
    this->View->AttachOrRemoveMarkerSphere(-1);
  }
  scene->RemoveSurface(static_cast<unsigned int>(index));
}

void CMainFrame::Message(const std::string& text) const
{
  if (this->Messages)
  {
    this->Messages->Show(text);
  }
}

void CMainFrame::ShowMarkerText()
{
  C3DScene* scene = this->GetScene();
  scene->SetText("Marker value: " + FormatNumber(scene->GetMarkerValue()) +
      " radius: " + FormatNumber(scene->GetMarkerRadius()),
    true);
}

void CMainFrame::SetAnimationObjects(int source, int displacement, int animated)
{
  // The indices are only stored; Tick uses them on each step. An animated index of -1 asks for a
  // new object on the first step.
  this->AnimationSource = source;
  this->AnimationDisplacement = displacement;
  this->AnimatedObject = animated;
}

bool CMainFrame::StartCapture(const std::string& path)
{
  // An earlier capture is completed first, so its file is closed before a new one starts.
  this->EndCapture();
  const std::string extension = FileExtension(path);
  // Other extensions return false without a message; a failed start below is reported here.
  if (extension != "avi" && extension != "bmp")
  {
    return false;
  }
  this->Capture = std::make_unique<MovieCapture>();
  std::string problem;
  // One frame per 100 ms tick: ten frames a second.
  if (!this->Capture->Start(this->View->GetRenderWindow(), path, 10, &problem))
  {
    this->Capture.reset();
    this->Message("Could not write file\n" + problem);
    return false;
  }
  // Set only after a successful start, so Tick never captures into a recorder that could not open
  // its file.
  this->Recording = true;
  return true;
}

void CMainFrame::EndCapture()
{
  // Cleared before the file is finished and a message may appear, so a tick arriving meanwhile
  // takes no frame.
  this->Recording = false;
  if (!this->Capture)
  {
    return;
  }
  std::string problem;
  if (!this->Capture->End(&problem))
  {
    this->Message("Could not write file\n" + problem);
  }
  this->Capture.reset();
}

void CMainFrame::StopAnimation()
{
  // Camera rotation and the timer are left as they are; only the animation and its movie end.
  this->Animating = false;
  this->EndCapture();
}

void CMainFrame::StartTimer(int periodMs)
{
  // A running timer is restarted with the new period, so there is never more than one tick
  // sequence.
  this->Timer->start(periodMs);
}

void CMainFrame::Tick()
{
  if (this->Rotating)
  {
    this->GetScene()->RotateCameraStep();
  }
  if (this->Animating)
  {
    const double value = this->AnimationDriver.NextValue();
    // -1 lies beyond every object list: the scene then creates the
    // animated object and hands back its index.
    unsigned int animated = static_cast<unsigned int>(this->AnimatedObject);
    this->GetScene()->AnimateStep(static_cast<unsigned int>(this->AnimationSource),
      static_cast<unsigned int>(this->AnimationDisplacement), animated, value);
    // The index is stored so that the next step moves the same object: after -1 has come back as
    // 5, later ticks pass 5 and no further object is created.
    this->AnimatedObject = static_cast<int>(animated);
  }
  if (this->Recording && this->Capture)
  {
    // Checked after the driver has moved on: a tick that finds the cycle done ends the movie
    // without adding a frame.
    if (this->AnimationDriver.IsCycleDone())
    {
      this->StopAnimation();
    }
    else
    {
      // The frame is taken from the render window, so the new step has to be drawn before it is
      // captured.
      this->Redraw();
      std::string problem;
      if (!this->Capture->CaptureFrame(&problem))
      {
        // Stopped before the message is shown, so later ticks do not repeat the same failure.
        this->StopAnimation();
        this->Message("Could not write file\n" + problem);
      }
    }
  }
  if (this->Rotating || this->Animating)
  {
    this->Redraw();
  }
}

void CMainFrame::ReceivePassedFile(const std::string& path)
{
  // The window title is left alone here, unlike in LoadFileAndTitle.
  this->ReadFile(path, "Could not read file");
  this->Redraw();
}

void CMainFrame::ReceiveEmptyMessage()
{
  this->Message("An empty COPY_DATA Windows message was received");
}

void CMainFrame::ReceiveMalformedMessage()
{
  this->Message("A malformed file-passing message was received");
}

bool CMainFrame::event(QEvent* event)
{
  if (event->type() == QEvent::StatusTip)
  {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    this->StatusPanes[0]->setText(tip.isEmpty() ? QString::fromLatin1(ReadyText) : tip);
    // Handled here completely. QMainWindow would show the tip as a temporary message, which covers
    // the panes; an empty tip brings back "Ready".
    return true;
  }
  return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
  const QEvent::Type type = event->type();
  // The filter is installed on the application and sees events of every object. The window test
  // leaves keys typed in dialogs alone, and the widget test makes the cast valid.
  if ((type == QEvent::KeyPress || type == QEvent::KeyRelease ||
        type == QEvent::ShortcutOverride) &&
    watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this)
  {
    const int id = FindAccelerator(*static_cast<QKeyEvent*>(event));
    if (id != 0)
    {
      // A key of the table never reaches the view, also when its command is
      // disabled or does nothing.
      if (type == QEvent::KeyPress)
      {
        this->RunCommand(id);
      }
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::changeEvent(QEvent* event)
{
  if (event->type() == QEvent::ActivationChange && this->isActiveWindow())
  {
    // Coming back to the window puts the keys on the 3D view, whichever widget had the focus
    // before.
    this->View->GetVTKWidget()->setFocus(Qt::ActiveWindowFocusReason);
  }
  QMainWindow::changeEvent(event);
}

void CMainFrame::RestoreLayout()
{
  QSettings& settings = ProgramSettings();
  // On a first start both values are empty; the restore calls then return false and the start size
  // stays.
  this->restoreGeometry(settings.value(QStringLiteral("Window/Geometry")).toByteArray());
  this->restoreState(settings.value(QStringLiteral("Window/State")).toByteArray());
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
  QSettings& settings = ProgramSettings();
  // Saved before anything is shut down, while docks and toolbar still stand as the user left them.
  settings.setValue(QStringLiteral("Window/Geometry"), this->saveGeometry());
  settings.setValue(QStringLiteral("Window/State"), this->saveState());
  // Work that is still running is stopped; its results are not wanted. A
  // movie being captured keeps the frames so far.
  this->Runner->Cancel();
  this->EndCapture();
  QMainWindow::closeEvent(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
  // Only drags that carry URLs are accepted; without this, dropEvent would not be called for them.
  if (event->mimeData()->hasUrls())
  {
    event->acceptProposedAction();
  }
}

void CMainFrame::dropEvent(QDropEvent* event)
{
  const QList<QUrl> urls = event->mimeData()->urls();
  event->acceptProposedAction();
  for (const QUrl& url : urls)
  {
    // A URL that is not local is passed on as text, and the reader treats it like any other path.
    const QString name = url.isLocalFile() ? url.toLocalFile() : url.toString();
    // One file that cannot be read reports its own message and does not keep the others from
    // loading.
    this->LoadFileAndTitle(QFile::encodeName(name).toStdString());
  }
  this->Redraw();
}
} // namespace orvane
