/*
 * Defines a subcommand that applies the scene's ScalarThreshold to a file, with the two bounds
 * taken from the command line when the returned action runs.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

namespace
{
struct ThresholdOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  double Low = 0.0;
  double High = 0.0;
};
} // namespace

CommandAction DefineThresholdCommand(CLI::App& command)
{
  auto options = std::make_shared<ThresholdOptions>();
  command.add_option("IN", options->Input, "Surface file with point scalars")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  // Both bounds are required, so the 0.0 defaults in the struct never reach ScalarThreshold;
  // leaving one out is a parse error.
  command.add_option("--low", options->Low, "Keep points whose scalar is above this value")
    ->check(geometry_commands::Finite())
    ->required();
  command.add_option("--high", options->High, "Keep points whose scalar is below this value")
    ->check(geometry_commands::Finite())
    ->required();
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options](C3DScene& scene) {
        return scene.ScalarThreshold(0, false, options->Low, options->High);
      });
  };
}
