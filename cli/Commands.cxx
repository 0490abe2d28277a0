#include "Commands.h"

#include <C3DScene.h>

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
