/*
 * Projects one surface onto another. The action reads both files into one scene, lets
 * ProjectSurface add its results there and writes those to the given files. A step that fails ends
 * the run, so the displacement file is written only after the projected surface.
 */
#include "Commands.h"
#include "RegistrationCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

namespace
{
struct ProjectOptions
{
  std::string Source;
  std::string Target;
  std::string Output;
  std::string Displacements;
};
} // namespace

CommandAction DefineProjectCommand(CLI::App& command)
{
  auto options = std::make_shared<ProjectOptions>();
  command.add_option("SOURCE", options->Source, "Surface to project")->required();
  command.add_option("TARGET", options->Target, "Surface projected onto")->required();
  command.add_option("-o,--output", options->Output, "File for the projected surface")
    ->required();
  command.add_option("--displacements", options->Displacements,
    "Create displacement object: file for the displacement vectors (one point each)");

  return [options](const CommandContext& context) {
    std::unique_ptr<C3DScene> scene = context.NewScene();
    unsigned int source, target;
    if (!registration_commands::ReadTwo(*scene, options->Source, options->Target, source, target))
    {
      return static_cast<int>(ExitFailure);
    }
    const bool displacements = !options->Displacements.empty();
    if (!scene->ProjectSurface(source, target, displacements, false))
    {
      return static_cast<int>(ExitFailure);
    }
    const int count = scene->GetNumberOfSurfaces();
    // The results are found from the end of the list, since a file may bring in several objects.
    // With 4 objects after the run, the surface is object 2 and the vectors object 3; without
    // displacements the surface is object 3.
    const unsigned int projected = static_cast<unsigned int>(count - (displacements ? 2 : 1));
    if (!registration_commands::WriteResult(*scene, projected, options->Output))
    {
      return static_cast<int>(ExitFailure);
    }
    if (displacements && !registration_commands::WriteResult(*scene,
                           static_cast<unsigned int>(count - 1), options->Displacements))
    {
      return static_cast<int>(ExitFailure);
    }
    (void)context;
    return static_cast<int>(ExitSuccess);
  };
}
