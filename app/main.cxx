#include "AppStartup.h"
#include "COrvaneApp.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
  // Questions about the program are answered without a window (and without
  // a display).
  for (int i = 1; i < argc; ++i)
  {
    if (std::strcmp(argv[i], "--version") == 0)
    {
      std::cout << orvane::MakeWindowTitle(ORVANE_VERSION_MAJOR, ORVANE_VERSION_MINOR,
                     ORVANE_VERSION_PATCH, ORVANE_VERSION_TWEAK)
                << std::endl;
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
    {
      std::cout << "Usage: orvane [FILE...]\n\n"
                   "Opens the Orvane desktop program with the given surface and point-cloud\n"
                   "files (vtk, vtp, stl, obj, ply, txt/pts/dat, csv, 3dmtxt, aranz, pp).\n"
                   "When another Orvane runs, files can be handed to it with\n"
                   "orvane-cli send FILE.\n\n"
                   "  --help     show this text\n"
                   "  --version  show the version\n\n"
                   "For work without a window see orvane-cli --help.\n";
      return 0;
    }
  }

  // The OpenGL format must be in place before the application exists.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);

  // QApplication has taken out its own options; the rest are files.
  orvane::COrvaneApp app;
  app.InitInstance(std::vector<std::string>(argv, argv + argc));
  return application.exec();
}
