#include "COrvaneApp.h"

#include "AppStartup.h"
#include "C3DScene.h"
#include "CChildView.h"
#include "CFilePassingServer.h"
#include "CMainFrame.h"
#include "UserMessages.h"

#include "StatusBarLog.h"

#include <VTKErrorCapture.h>

#include <vtkRenderer.h>

namespace orvane
{
COrvaneApp::COrvaneApp(std::shared_ptr<CUserMessages> messages)
  : Messages(messages ? std::move(messages) : std::make_shared<CMessageBoxes>())
{
}

COrvaneApp::~COrvaneApp()
{
  // Stop taking files before the window that would read them goes, and
  // logging before the label that shows the log.
  this->FilePassing.reset();
  this->Log.reset();
}

void COrvaneApp::InitInstance(const std::vector<std::string>& arguments)
{
  const std::string directory = ProgramDirectory(arguments.empty() ? "" : arguments[0]);

  this->MainFrame = std::make_unique<CMainFrame>(directory, this->Messages);
  this->MainFrame->SetStartTitle(QString::fromStdString(MakeWindowTitle(
    ORVANE_VERSION_MAJOR, ORVANE_VERSION_MINOR, ORVANE_VERSION_PATCH, ORVANE_VERSION_TWEAK)));
  this->MainFrame->RestoreLayout();
  this->MainFrame->show();
  this->Log = std::make_unique<orvane::ScopedLogSink>(
    std::make_shared<CStatusBarLog>(this->MainFrame->GetLogPane(), this->MainFrame->GetLogView()));
  orvane::RouteVTKOutputToLog();

  this->ApplySettings(FindSettingsFile("Orvane.ini", directory));

  for (std::size_t i = 1; i < arguments.size(); ++i)
  {
    this->MainFrame->LoadFileAndTitle(CleanArgument(arguments[i]));
  }

  CMainFrame* frame = this->MainFrame.get();
  CFilePassingServer::Callbacks callbacks;
  callbacks.FileReceived = [frame](const std::string& path) { frame->ReceivePassedFile(path); };
  callbacks.EmptyMessage = [frame]() { frame->ReceiveEmptyMessage(); };
  callbacks.MalformedMessage = [frame]() { frame->ReceiveMalformedMessage(); };
  this->FilePassing = std::make_unique<CFilePassingServer>(std::move(callbacks));
  std::string problem;
  if (!this->FilePassing->Listen(&problem))
  {
    orvane::LogWarning() << "Files cannot be passed to this program: " << problem;
    this->FilePassing.reset();
  }
}

void COrvaneApp::ApplySettings(const std::string& settingsFile)
{
  const COrvaneSettings settings = ReadOrvaneSettings(settingsFile);
  C3DScene* scene = this->MainFrame->GetView()->GetScene();
  scene->ApplyColorPreset(settings.ColorBar);
  // The Scalabar menu ticks the preset in use.
  if (settings.ColorBar >= 0 && settings.ColorBar <= 6)
  {
    this->MainFrame->SetColorPreset(settings.ColorBar);
  }
  // Without a usable PointSize (missing, or below 1) new objects keep
  // point size 1: a size of 0 draws nothing and is outside the panel's range.
  if (settings.PointSize >= 1)
  {
    scene->SetDefaultPointSize(settings.PointSize);
  }
  scene->GetRenderer()->SetBackground(
    settings.Background[0], settings.Background[1], settings.Background[2]);
  this->MainFrame->GetView()->Redraw();
}
} // namespace orvane
