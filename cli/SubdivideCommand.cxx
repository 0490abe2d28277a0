/*
 * Defines a subcommand that subdivides the surface read from a file, with the method given by name
 * and turned into a number when the returned action runs.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

namespace
{
struct SubdivideOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  std::string Method = "linear";
  int Subdivisions = 1;
};
} // namespace

CommandAction DefineSubdivideCommand(CLI::App& command)
{
  auto options = std::make_shared<SubdivideOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command.add_option("--method", options->Method, "linear, butterfly or loop")
    ->check(CLI::IsMember({ "linear", "butterfly", "loop" }))
    ->capture_default_str();
  command
    .add_option("--subdivisions", options->Subdivisions,
      "Number of subdivisions; 0 only triangulates")
    ->check(CLI::NonNegativeNumber)
    ->capture_default_str();
  return [options](const CommandContext& context) {
    // SubdivideSurface takes the method as a number: "loop" gives 2, and 0 can only mean "linear"
    // because the option check admits no fourth name. Worked out here because Method still holds
    // its default until parsing is done.
    const int method = options->Method == "butterfly" ? 1 : options->Method == "loop" ? 2 : 0;
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options, method](C3DScene& scene) {
        return scene.SubdivideSurface(0, false, method, options->Subdivisions);
      });
  };
}
