#pragma once

#include <QMainWindow>

#include <memory>
#include <string>

class CChildView;
class CMessageSink;

/// The main window: the 3D view in the middle, a status bar below. Files
/// dropped onto it are loaded.
class CMainFrame : public QMainWindow
{
  Q_OBJECT

public:
  /// `programDirectory` is where the colour file is looked for; `sink`
  /// receives all user messages.
  CMainFrame(const std::string& programDirectory,
             std::shared_ptr<CMessageSink> sink,
             QWidget* parent = nullptr);
  ~CMainFrame() override;

  CChildView* GetView() const { return this->View; }

  /// Reads a surface file into the scene. On success the window title
  /// becomes the path (with " (latest read)" once the scene holds more than
  /// one object) and the view is redrawn; otherwise the user is told
  /// "Could not read <path>".
  bool LoadFileAndTitle(const std::string& path);

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  CChildView* View = nullptr;
};
