#include "COrvaneApp.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

#include <string>
#include <vector>

int main(int argc, char* argv[])
{
  // The OpenGL format must be in place before the application exists.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);

  // QApplication has taken out its own options; the rest are files.
  orvane::COrvaneApp app;
  app.InitInstance(std::vector<std::string>(argv, argv + argc));
  return application.exec();
}
