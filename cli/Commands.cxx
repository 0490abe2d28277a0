#include "Commands.h"

#include <C3DScene.h>

namespace orvane
{
namespace cli
{
const std::vector<CommandDefinition>& ShellCommands()
{
  static const std::vector<CommandDefinition> table = {
    { "info", "Print the name and statistics of every object in each file",
      &DefineInfoCommand },
    { "convert", "Read a surface file and write it in the format given by the output extension",
      &DefineConvertCommand },
    { "send", "Hand a file to the running desktop program, which reads it into its scene",
      &DefineSendCommand },
    { "ops", "List the operations (with --json: the whole registry as JSON)", &DefineOpsCommand },
  };
  return table;
}

std::unique_ptr<C3DScene> CommandContext::NewScene() const
{
  auto scene = std::make_unique<C3DScene>(this->ColorFile);
  scene->InitScene();
  return scene;
}
} // namespace cli
} // namespace orvane
