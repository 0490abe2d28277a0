/*
 * Declares a subcommand that loads two objects into a fresh scene, selects source points by their
 * nearness to the target and writes the outcome to a file. Declaring the arguments and running are
 * separate: the returned action sees the parsed values through the shared options. Each failing
 * step ends the action with ExitFailure before the next one starts.
 */
#include "Commands.h"
#include "RegistrationCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <algorithm>

namespace
{
struct ClosestPointsOptions
{
  std::string Source;
  std::string Target;
  std::string Output;
  double MaximumDistance = 1e-8;
};
// The dialog raises smaller distances to this.
constexpr double SmallestDistance = 1e-8;
} // namespace

CommandAction DefineClosestPointsCommand(CLI::App& command)
{
  auto options = std::make_shared<ClosestPointsOptions>();
  command.add_option("SOURCE", options->Source, "Object whose points are kept")->required();
  command.add_option("TARGET", options->Target, "Object whose points select them")->required();
  command.add_option("-o,--output", options->Output, "File for the kept points")->required();
  command
    .add_option("--max-distance", options->MaximumDistance,
      "Maximum Distance: a source point is kept when it is the nearest source point of a "
      "target point at most this far away (at least 1e-8)")
    ->required();

  return [options](const CommandContext& context) {
    std::unique_ptr<C3DScene> scene = context.NewScene();
    unsigned int source, target;
    if (!registration_commands::ReadTwo(*scene, options->Source, options->Target, source, target))
    {
      return static_cast<int>(ExitFailure);
    }
    // Raises small, zero or negative input to the floor: 0 becomes 1e-8, while 0.5 stays 0.5.
    const double distance = std::max(options->MaximumDistance, SmallestDistance);
    if (!scene->FindClosestPoints(source, target, false, distance))
    {
      return static_cast<int>(ExitFailure);
    }
    // Indices start at 0, so the newest object is at count - 1, for instance 2 of three.
    const unsigned int result = static_cast<unsigned int>(scene->GetNumberOfSurfaces() - 1);
    (void)context;
    return registration_commands::WriteResult(*scene, result, options->Output)
      ? static_cast<int>(ExitSuccess)
      : static_cast<int>(ExitFailure);
  };
}
