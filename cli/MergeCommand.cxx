/*
 * Joins several surface files into one. The action reads them into a single scene in command line
 * order, merges the whole scene and writes its last object; a file that cannot be read ends the
 * command before anything is written.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <vector>

namespace
{
struct MergeOptions
{
  std::vector<std::string> Inputs;
  geometry_commands::OutputOptions Output;
};
} // namespace

CommandAction DefineMergeCommand(CLI::App& command)
{
  auto options = std::make_shared<MergeOptions>();
  command.add_option("IN", options->Inputs, "Files to merge, in this order")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  return [options](const CommandContext& context) {
    std::unique_ptr<C3DScene> scene = context.NewScene();
    for (const std::string& input : options->Inputs)
    {
      if (!geometry_commands::ReadInput(*scene, input))
      {
        return static_cast<int>(ExitFailure);
      }
    }
    if (!scene->MergeAllSets())
    {
      return static_cast<int>(ExitFailure);
    }
    // With three inputs at 0 to 2, an appended result is object 3.
    const unsigned int result = static_cast<unsigned int>(scene->GetNumberOfSurfaces() - 1);
    return static_cast<int>(
      geometry_commands::WriteObject(*scene, result, options->Output) ? ExitSuccess : ExitFailure);
  };
}
