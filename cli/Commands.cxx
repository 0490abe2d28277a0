#include "Commands.h"

#include <C3DScene.h>
#include <SurfaceFileIO.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>

namespace orvane
{
namespace cli
{
const std::vector<CommandDefinition>& ShellCommands()
{
  static const std::vector<CommandDefinition> table = {
    { "info", "Print the name and statistics of every object in each file", &DefineInfoCommand },
    { "convert", "Read a surface file and write it in the format given by the output extension",
      &DefineConvertCommand },
    { "send", "Hand a file to the running desktop program, which reads it into its scene",
      &DefineSendCommand },
    { "ops", "List the operations (with --json: the whole registry as JSON)", &DefineOpsCommand },
    { "run", "Run the steps of a JSON plan (as the batch runner takes it) on each input file",
      &DefineRunCommand },
    { "render", "Write a picture of surface files (png, jpg, bmp, tif); needs an X display or Xvfb",
      &DefineRenderCommand },
    { "movie",
      "Write a turntable movie (avi, or numbered bmp pictures); needs an X display or Xvfb",
      &DefineMovieCommand },
  };
  return table;
}

int ReadInput(C3DScene& scene, const std::string& path)
{
  const int first = scene.GetNumberOfObjects();
  std::string problem;
  if (!scene.ReadSurfaceFile(path, &problem))
  {
    std::cerr << "Could not read " << path << ": " << problem << std::endl;
    return -1;
  }
  return first;
}

std::string UnwritablePlace(const std::string& target)
{
  const std::filesystem::path path(target);
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
  {
    return path.string() + " is a folder";
  }
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (!std::filesystem::exists(folder, error))
  {
    return "the folder " + folder.string() + " does not exist";
  }
  if (!std::filesystem::is_directory(folder, error))
  {
    return folder.string() + " is not a folder";
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
  {
    return "cannot write in the folder " + folder.string();
  }
  return std::string();
}

std::string UnwritableSurfaceFile(const std::string& path)
{
  std::string why = UnwritablePlace(path);
  if (why.empty() && !CanWriteExtension(FileExtension(path)))
  {
    const std::string ext = FileExtension(path);
    std::string writable;
    for (const std::string& known : WritableExtensions())
    {
      writable += (writable.empty() ? "" : ", ") + known;
    }
    why = (ext.empty() ? "the file name has no extension to choose a format by"
                       : "no format is written as ." + ext) +
      " (writable: " + writable + ")";
  }
  return why;
}

std::unique_ptr<C3DScene> CommandContext::NewScene() const
{
  auto scene = std::make_unique<C3DScene>(this->ColorFile);
  scene->InitScene();
  return scene;
}

bool NeedsDisplay(const std::string& subcommand)
{
  return subcommand == "render" || subcommand == "movie";
}
} // namespace cli
} // namespace orvane
