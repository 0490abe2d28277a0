#include "AppStartup.h"
#include "COrvaneApp.h"

#include <FilePassing.h>

#include <QApplication>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <filesystem>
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
                   "files (vtk, vtp, stl, obj, ply, txt/pts/dat, csv, 3dmtxt, aranz, pp).\n\n"
                   "  --reuse    hand the files to an Orvane that already runs (as the\n"
                   "             file manager does); without one, open them here\n"
                   "  --help     show this text\n"
                   "  --version  show the version\n\n"
                   "For work without a window see orvane-cli --help.\n";
      return 0;
    }
  }

  // --reuse: files go to a copy that already runs, when one listens; the
  // files it could not take (all of them when none runs) open here.
  std::vector<char*> arguments(argv, argv + argc);
  const auto reuse = std::find_if(arguments.begin() + 1, arguments.end(),
    [](const char* a) { return std::strcmp(a, "--reuse") == 0; });
  if (reuse != arguments.end())
  {
    arguments.erase(reuse);
    std::string problem;
    const std::string socket = orvane::FilePassingSocketPath(false, &problem);
    std::vector<char*> left(arguments.begin(), arguments.begin() + 1);
    bool passing = !socket.empty() && arguments.size() > 1;
    for (auto it = arguments.begin() + 1; it != arguments.end(); ++it)
    {
      std::error_code error;
      const std::string file =
        std::filesystem::absolute(orvane::CleanArgument(*it), error).string();
      passing = passing && !error &&
        orvane::SendFilePassingMessage(socket, orvane::BuildFilePassingMessage(file)).empty();
      if (!passing)
      {
        left.push_back(*it);
      }
    }
    if (left.size() == 1 && arguments.size() > 1)
    {
      return 0;
    }
    arguments = left;
  }
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);

  // The OpenGL format must be in place before the application exists.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(count, arguments.data());
  // QApplication takes the locale of the environment for every category;
  // numbers in files and in VTK's readers and writers need the decimal
  // point whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");

  // QApplication has taken out its own options; the rest are files.
  orvane::COrvaneApp app;
  app.InitInstance(std::vector<std::string>(arguments.data(), arguments.data() + count));
  return application.exec();
}
