/*
 * Merges the points of two files into one point cloud. The action loads both into a new scene,
 * merges them by index and writes the last object of the scene as the result.
 */
#include "Commands.h"
#include "RegistrationCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

namespace
{
struct MergePointsOptions
{
  std::string First;
  std::string Second;
  std::string Output;
};
} // namespace

CommandAction DefineMergePointsCommand(CLI::App& command)
{
  auto options = std::make_shared<MergePointsOptions>();
  command.add_option("A", options->First, "Point cloud / surface 1")->required();
  command.add_option("B", options->Second, "Point cloud / surface 2")->required();
  command.add_option("-o,--output", options->Output, "File for the merged point cloud")
    ->required();

  return [options](const CommandContext& context) {
    std::unique_ptr<C3DScene> scene = context.NewScene();
    unsigned int first, second;
    // ReadTwo sets both indices, which are uninitialised until then. The short circuit keeps
    // MergePoints from using them when reading failed, so the order of the two calls must stay.
    if (!registration_commands::ReadTwo(*scene, options->First, options->Second, first, second) ||
      !scene->MergePoints(first, second))
    {
      return static_cast<int>(ExitFailure);
    }
    const unsigned int result = static_cast<unsigned int>(scene->GetNumberOfSurfaces() - 1);
    (void)context;
    return registration_commands::WriteResult(*scene, result, options->Output)
      ? static_cast<int>(ExitSuccess)
      : static_cast<int>(ExitFailure);
  };
}
