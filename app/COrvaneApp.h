#pragma once

#include <Log.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane
{
class CFilePassingServer;
class CMainFrame;
class CUserMessages;

/// Starts the desktop program: main window, settings, files from the
/// command line. Construct it after the QApplication.
class COrvaneApp
{
public:
  /// `messages` shows every user message; without it they appear in
  /// message boxes.
  explicit COrvaneApp(std::shared_ptr<CUserMessages> messages = nullptr);
  ~COrvaneApp();
  COrvaneApp(const COrvaneApp&) = delete;
  COrvaneApp& operator=(const COrvaneApp&) = delete;

  /// `arguments` as the program received them: the program path, then
  /// files to load. Creates and shows the main window, applies Orvane.ini
  /// from beside the program and loads the files in order; a file that
  /// cannot be read is reported and skipped. Then starts receiving files
  /// from other processes (see CFilePassingServer); when that is not
  /// possible the reason goes to the standard error stream.
  void InitInstance(const std::vector<std::string>& arguments);

  CMainFrame* GetMainFrame() const { return this->MainFrame.get(); }
  /// The receiver of files from other processes; null when not listening.
  CFilePassingServer* GetFilePassingServer() const { return this->FilePassing.get(); }

private:
  void ApplySettings(const std::string& settingsFile);

  std::shared_ptr<CUserMessages> Messages;
  std::unique_ptr<CMainFrame> MainFrame;
  std::unique_ptr<CFilePassingServer> FilePassing;
  std::unique_ptr<orvane::ScopedLogSink> Log;
};
} // namespace orvane
