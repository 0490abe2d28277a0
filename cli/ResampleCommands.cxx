// resample (random points on the surface) and subsample (uniform thinning):
// the scene's RandomResample and SubsamplePoints on the file's object.

#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <vtkMath.h>

namespace
{
// Lives in a shared_ptr because the command binds references to these fields, while the returned
// action reads them long after DefineResampleCommand has returned.
struct ResampleOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  int Points = 1000;
  bool CopyNormals = true;
  unsigned int Seed = 0;
  // Tells "--seed 0" apart from no --seed at all, since Seed is 0 in both cases.
  bool HasSeed = false;
};

struct SubsampleOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  int Points = 1000000;
};
} // namespace

CommandAction DefineResampleCommand(CLI::App& command)
{
  auto options = std::make_shared<ResampleOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command.add_option("--points", options->Points, "Number of points to use in resampling")
    ->check(CLI::NonNegativeNumber)
    ->capture_default_str();
  // The name after "!" is the negated form: --no-copy-normals stores false in the same field.
  command.add_flag("--copy-normals,!--no-copy-normals", options->CopyNormals,
    "Interpolate the surface's normals at the new points (on by default)");
  // A callback instead of a plain bound field, because giving the option must also set HasSeed; it
  // runs only when --seed is present.
  command
    .add_option_function<unsigned int>(
      "--seed",
      [options](const unsigned int& seed) {
        options->Seed = seed;
        options->HasSeed = true;
      },
      "Seed VTK's random generator first, so that runs can be repeated");
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options](C3DScene& scene) {
        if (options->HasSeed)
        {
          // Must come before RandomResample, because the generator is state shared by the whole
          // process. RandomSeed takes an int, so seeds above 2147483647 turn negative: 4294967295
          // becomes -1.
          vtkMath::RandomSeed(static_cast<int>(options->Seed));
        }
        return scene.RandomResample(0, false, options->Points, options->CopyNormals);
      });
  };
}

CommandAction DefineSubsampleCommand(CLI::App& command)
{
  auto options = std::make_shared<SubsampleOptions>();
  command.add_option("IN", options->Input, "Point set or surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command.add_option("--points", options->Points, "Number of points to keep")
    ->check(CLI::NonNegativeNumber)
    ->capture_default_str();
  // The captured copy is the last owner of the options once this function returns, so the caller
  // has to keep the action until parsing is done.
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options](C3DScene& scene) {
        return scene.SubsamplePoints(0, false, options->Points);
      });
  };
}
