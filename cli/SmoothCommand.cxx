/*
 * Defines a subcommand that smooths the surface read from a file. Parsing fills one shared options
 * object through bound references. The returned action, run after parsing, passes RunOnFile the
 * input, the output settings and a callback that makes the SmoothSurface call on the scene.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

namespace
{
struct SmoothOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  std::string Method = "sinc";
  int Iterations = 20;
  // One field with two meanings, chosen by Method; the default of 0.01 stays the same when
  // --method laplacian is given.
  double Relaxation = 0.01;
  bool BoundarySmoothing = false;
  bool FeatureEdgeSmoothing = false;
  double FeatureAngle = 30.0;
  bool ErrorScalars = false;
};
} // namespace

CommandAction DefineSmoothCommand(CLI::App& command)
{
  auto options = std::make_shared<SmoothOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  // Any other word is a parse error, so the action needs just one comparison: what is not "sinc"
  // is "laplacian".
  command.add_option("--method", options->Method, "laplacian or sinc (windowed sinc)")
    ->check(CLI::IsMember({ "laplacian", "sinc" }))
    ->capture_default_str();
  command.add_option("--iterations", options->Iterations, "Number of iterations")
    ->check(CLI::Range(0, 1000000))
    ->capture_default_str();
  command
    .add_option("--relaxation", options->Relaxation,
      "Relaxation factor (laplacian) or pass band (sinc)")
    ->check(geometry_commands::Finite())
    ->capture_default_str();
  command.add_flag("--boundary-smoothing", options->BoundarySmoothing, "Smooth boundary points");
  command.add_flag(
    "--feature-edge-smoothing", options->FeatureEdgeSmoothing, "Smooth points on feature edges");
  // Both checks have to pass; the bounds 0 and 360 themselves are accepted.
  command.add_option("--feature-angle", options->FeatureAngle, "Feature angle in degrees")
    ->check(geometry_commands::Finite())
    ->check(CLI::Range(0.0, 360.0))
    ->capture_default_str();
  command.add_flag(
    "--error-scalars", options->ErrorScalars, "Store the distance each point moved as scalars");
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options](C3DScene& scene) {
        return scene.SmoothSurface(0, false, options->Method == "sinc", options->Iterations,
          options->Relaxation, options->BoundarySmoothing, options->FeatureEdgeSmoothing,
          options->FeatureAngle, options->ErrorScalars);
      });
  };
}
