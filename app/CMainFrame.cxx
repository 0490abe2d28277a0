#include "CMainFrame.h"

#include "C3DScene.h"
#include "CChildView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

CMainFrame::CMainFrame(const std::string& programDirectory,
                       std::shared_ptr<CMessageSink> sink,
                       QWidget* parent)
  : QMainWindow(parent)
{
  this->View = new CChildView(programDirectory + "ColorManager.ini", std::move(sink), this);
  this->setCentralWidget(this->View);
  this->statusBar()->showMessage(QStringLiteral("Ready"));
  this->setAcceptDrops(true);
  this->resize(800, 600);
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::LoadFileAndTitle(const std::string& path)
{
  C3DScene* scene = this->View->GetScene();
  if (!scene->ReadSurfaceFile(path))
  {
    scene->Message("Could not read " + path);
    return false;
  }
  QString title = QFile::decodeName(path.c_str());
  if (scene->GetNumberOfSurfaces() > 1)
  {
    title += QStringLiteral(" (latest read)");
  }
  this->setWindowTitle(title);
  this->View->Redraw();
  return true;
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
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
    if (url.isLocalFile())
    {
      this->LoadFileAndTitle(QFile::encodeName(url.toLocalFile()).toStdString());
    }
  }
}
