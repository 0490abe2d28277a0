// ops: the registered operations, as a list or, with --json, the whole
// registry for tools and documentation.

#include "Commands.h"

#include <OperationRegistry.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

namespace orvane
{
namespace cli
{
// Binds the --json flag and returns the action that runs once parsing is done. The flag sits in a
// shared_ptr because the parser writes it after this function has returned and the action reads it
// later. Without it the action walks the operations twice, first for the longest id and then to
// print.
CommandAction DefineOpsCommand(CLI::App& command)
{
  auto json = std::make_shared<bool>(false);
  command.add_flag("--json", *json,
    "Print the registry as JSON: {\"operations\": [...]}, each with id, label, help, inputs, "
    "outputs and parameters (name, label, type, default, min/max or choices, help)");
  return [json](const CommandContext& context) {
    if (*json)
    {
      context.Out << RegistryJson();
      return static_cast<int>(ExitSuccess);
    }
    std::size_t width = 0;
    for (const Operation& operation : Operations())
    {
      width = std::max(width, operation.Id.size());
    }
    for (const Operation& operation : Operations())
    {
      std::string command = operation.SubcommandPath();
      if (!operation.CommandLine.SwitchFlag.empty())
      {
        command += " " + operation.CommandLine.SwitchFlag;
      }
      // With a longest id of 12 characters, an id of 5 gets 9 spaces; the longest gets 2.
      context.Out << operation.Id << std::string(width + 2 - operation.Id.size(), ' ')
                  << operation.Help << " (orvane-cli " << command << ")\n";
    }
    return static_cast<int>(ExitSuccess);
  };
}
} // namespace cli
} // namespace orvane
