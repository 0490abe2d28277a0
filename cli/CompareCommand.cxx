/*
 * Declares a subcommand that measures one surface against another, saves the compared surface and
 * then reports its statistics. The action loads both files into one fresh scene, runs the
 * comparison there and takes the last object in the scene as the result. Any failing step returns
 * ExitFailure.
 */
#include "Commands.h"
#include "RegistrationCommandSupport.h"

#include <C3DScene.h>
#include <CSurfaceObject.h>
#include <SurfaceStatistics.h>

#include <CLI/CLI.hpp>

namespace
{
struct CompareOptions
{
  std::string Source;
  std::string Target;
  std::string Output;
  bool Signed = false;
  bool ExcludeEdgePoints = false;
};
} // namespace

CommandAction DefineCompareCommand(CLI::App& command)
{
  // The action holds a copy of this pointer, which keeps the values alive after this function
  // returns.
  auto options = std::make_shared<CompareOptions>();
  command.add_option("SOURCE", options->Source, "Surface whose points are measured")
    ->required();
  command.add_option("TARGET", options->Target, "Triangulated surface measured against")
    ->required();
  command.add_option("-o,--output", options->Output, "File for the compared surface")
    ->required();
  command.add_flag("--signed", options->Signed, "Signed comparison (negative behind the target)");
  command.add_flag("--exclude-edge-points", options->ExcludeEdgePoints,
    "Exclude edge points (target must be a triangulated surface)");

  return [options](const CommandContext& context) {
    std::unique_ptr<C3DScene> scene = context.NewScene();
    unsigned int source, target;
    if (!registration_commands::ReadTwo(*scene, options->Source, options->Target, source, target))
    {
      return static_cast<int>(ExitFailure);
    }
    if (!scene->CompareSurfaces(source, target, options->Signed, false,
          options->ExcludeEdgePoints))
    {
      return static_cast<int>(ExitFailure);
    }
    // Must be read after CompareSurfaces, since the result is taken from the end of the list.
    const unsigned int result = static_cast<unsigned int>(scene->GetNumberOfSurfaces() - 1);
    // Saving comes before printing, so the report appears only once the file has been written.
    if (!registration_commands::WriteResult(*scene, result, options->Output))
    {
      return static_cast<int>(ExitFailure);
    }
    const CSurfaceObject* object = scene->GetSurface(result);
    context.Out << object->GetName() << "\n"
                << BuildStatisticsText(object->GetPolyData(), "\n", "");
    context.Out.flush();
    return static_cast<int>(ExitSuccess);
  };
}
