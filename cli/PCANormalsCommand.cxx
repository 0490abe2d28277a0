// pca-normals: consistently oriented point normals by local PCA (the
// scene's ComputePCANormals), or with --estimate only the adaptive
// parameters of the input (EstimatePCAParameters).

#include "Commands.h"
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <iomanip>
#include <iostream>
#include <ostream>

namespace
{
// The parser fills one shared PCANormalsOptions, and the returned action takes one of two routes
// with it: Estimate prints parameters, ComputeNormals makes and writes the normals. Both read the
// input into a fresh scene and work on its object 0. The initial values here are also the defaults
// shown in the help, so changing one changes both.
struct PCANormalsOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  bool NoConsistency = false;
  bool LargestClique = false;
  bool UseInputNormals = false;
  bool NoInputNormals = false;
  std::string Visualise;
  bool Manual = false;
  double RadiusFactor = 2.5;
  int PointsPerNormal = -1;
  double SearchRadius = 2;
  double MaxPlaneDistance = 1;
  int MinComponentSize = 500;
  double MaxNeighbourDistance = 2.5;
  bool Estimate = false;
};

int Estimate(const CommandContext& context, const PCANormalsOptions& options)
{
  std::unique_ptr<C3DScene> scene = context.NewScene();
  if (!geometry_commands::ReadInput(*scene, options.Input))
  {
    return ExitFailure;
  }
  // Out-parameters of the estimate; the radius factor is the only option that feeds it.
  double searchRadius = 0;
  double maxPlaneDistance = 0;
  int minComponentSize = 0;
  double maxNeighbourDistance = 0;
  if (!scene->EstimatePCAParameters(0, options.RadiusFactor, searchRadius, maxPlaneDistance,
        minComponentSize, maxNeighbourDistance))
  {
    return ExitFailure;
  }
  // Named as the options that take them, so the lines can be passed back
  // with --manual.
  std::ostream& out = context.Out;
  // Ten significant digits instead of the stream's usual six, so that a value passed back loses
  // little: 1234.56789 is printed in full, not as 1234.57.
  out << std::setprecision(10) << "search-radius " << searchRadius << "\n"
      << "max-plane-distance " << maxPlaneDistance << "\n"
      << "min-component-size " << minComponentSize << "\n"
      << "max-neighbour-distance " << maxNeighbourDistance << "\n";
  out.flush();
  return ExitSuccess;
}

int ComputeNormals(const CommandContext& context, const PCANormalsOptions& options)
{
  // The parser leaves --output optional for the sake of --estimate, so this route checks it,
  // before the input is read, and answers with ExitUsage rather than ExitFailure.
  if (options.Output.Output.empty())
  {
    std::cerr << "--output is required" << std::endl;
    return ExitUsage;
  }
  std::unique_ptr<C3DScene> scene = context.NewScene();
  if (!geometry_commands::ReadInput(*scene, options.Input))
  {
    return ExitFailure;
  }
  // --use-input-normals gives true whatever the input holds and --no-input-normals gives false.
  // With neither, the input decides through HasNormals.
  const bool useInputNormals =
    options.UseInputNormals || (!options.NoInputNormals && scene->HasNormals(0));
  const bool visualise = !options.Visualise.empty();
  if (!scene->ComputePCANormals(0, false, !options.NoConsistency, options.LargestClique,
        useInputNormals, visualise, options.Manual, options.RadiusFactor,
        options.PointsPerNormal, options.SearchRadius, options.MaxPlaneDistance,
        options.MinComponentSize, options.MaxNeighbourDistance))
  {
    return ExitFailure;
  }
  // Object 1 holds the normals, object 2 their lines.
  if (!geometry_commands::WriteObject(*scene, 1, options.Output))
  {
    return ExitFailure;
  }
  // The normals file is already written at this point and stays if this step fails. Index 2 exists
  // only when the scene holds at least 3 objects: the input, the normals and the lines.
  if (visualise &&
    (scene->GetNumberOfSurfaces() < 3 ||
      !geometry_commands::WriteObject(*scene, 2, options.Output, options.Visualise)))
  {
    return ExitFailure;
  }
  return ExitSuccess;
}
} // namespace

CommandAction DefinePCANormalsCommand(CLI::App& command)
{
  // The options are bound by reference and filled after this function returns, so they live on the
  // heap, and the action's copy of the pointer keeps them alive.
  auto options = std::make_shared<PCANormalsOptions>();
  // The normals are what this command makes, so text point formats get
  // them too.
  options->Output.WriteNormals = true;
  command.add_option("IN", options->Input, "Point cloud or surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  // get_option throws for a name that is not registered, so AddOutputOptions has to run before the
  // two lookups here.
  command.get_option("--write-normals")
    ->description("Write the point normals (text point formats; always on here)");
  CLI::Option* output = command.get_option("--output");
  output->required(false)->description(
    "File to write (required unless --estimate); its extension selects the format");

  command.add_flag("--no-consistency", options->NoConsistency,
    "Switch off the connected component analysis that orients the normals consistently");
  command.add_flag("--largest-clique", options->LargestClique,
    "Keep only the largest consistently oriented component");
  CLI::Option* useInput = command.add_flag("--use-input-normals", options->UseInputNormals,
    "Use the input's normals in the voting scheme (default when the input has normals)");
  CLI::Option* noInput = command.add_flag(
    "--no-input-normals", options->NoInputNormals, "Do not use the input's normals in voting");
  // The exclusion works both ways, so it is enough to state it on one of the two flags.
  useInput->excludes(noInput);
  // The path doubles as the switch: a non-empty one makes ComputeNormals ask for the line
  // segments.
  CLI::Option* visualise = command.add_option(
    "--visualise", options->Visualise, "Also write the normals as line segments to this file");

  CLI::Option* manual = command.add_flag(
    "--manual", options->Manual, "Use the absolute parameters below instead of adaptive ones");
  // The exclusion concerns only what is given on the command line. Under --manual the default of
  // 2.5 is still handed to ComputePCANormals.
  command.add_option("--radius-factor", options->RadiusFactor,
         "Adaptive search radius as a multiple of the mean neighbour distance")
    ->check(geometry_commands::Finite())
    ->check(CLI::PositiveNumber)
    ->capture_default_str()
    ->excludes(manual);
  command.add_option("--points-per-normal", options->PointsPerNormal,
         "Points per normal (nearest-point search); -1 searches the radius")
    ->capture_default_str();
  // Giving this without --manual is a parse error instead of a value that has no effect. The same
  // holds for the other three absolute parameters.
  command.add_option("--search-radius", options->SearchRadius, "PCA search radius (--manual)")
    ->check(geometry_commands::Finite())
    ->check(CLI::PositiveNumber)
    ->capture_default_str()
    ->needs(manual);
  command.add_option("--max-plane-distance", options->MaxPlaneDistance,
         "Largest distance of a point from its local plane (--manual)")
    ->check(geometry_commands::Finite())
    ->check(CLI::PositiveNumber)
    ->capture_default_str()
    ->needs(manual);
  command.add_option("--min-component-size", options->MinComponentSize,
         "Smallest consistently oriented component kept (--manual)")
    ->check(CLI::NonNegativeNumber)
    ->capture_default_str()
    ->needs(manual);
  command.add_option("--max-neighbour-distance", options->MaxNeighbourDistance,
         "Largest distance between neighbours of one component (--manual)")
    ->check(geometry_commands::Finite())
    ->check(CLI::PositiveNumber)
    ->capture_default_str()
    ->needs(manual);
  // The excluded options belong to the route that computes normals. --radius-factor stays allowed
  // because Estimate reads it.
  command
    .add_flag("--estimate", options->Estimate,
      "Only print the estimated search radius, max plane distance, minimum component size "
      "and max neighbour distance on standard output; writes nothing")
    ->excludes(output)
    ->excludes(visualise)
    ->excludes(manual);

  return [options](const CommandContext& context) {
    return options->Estimate ? Estimate(context, *options) : ComputeNormals(context, *options);
  };
}
