/*
 * Declares a subcommand that reads one surface file and passes RunOnFile a callback running
 * CloseHoles on object 0.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

namespace
{
struct CloseHolesOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
};
} // namespace

CommandAction DefineCloseHolesCommand(CLI::App& command)
{
  // Shared because the parser fills it after this function has returned and the action reads it
  // later.
  auto options = std::make_shared<CloseHolesOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(context, options->Input, options->Output,
      [](C3DScene& scene) { return scene.CloseHoles(0, false); });
  };
}
