/*
 * Computes normals for one surface file and writes the result. Parsing fills the shared options,
 * and the action passes them to the scene operation through RunOnFile, which does the reading and
 * writing.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

namespace
{
struct NormalsOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  bool SplitSharpEdges = false;
  double SharpEdgeAngle = 30.0;
  bool FlipNormals = false;
};
} // namespace

CommandAction DefineNormalsCommand(CLI::App& command)
{
  auto options = std::make_shared<NormalsOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command.add_flag("--split-sharp-edges", options->SplitSharpEdges,
    "Split the surface at edges sharper than the sharp edge angle");
  // The two checks add up: the angle must be finite and within 0 to 360. It is accepted without
  // --split-sharp-edges too, and is passed on either way.
  command
    .add_option("--sharp-edge-angle", options->SharpEdgeAngle, "Sharp edge angle in degrees")
    ->check(geometry_commands::Finite())
    ->check(CLI::Range(0.0, 360.0))
    ->capture_default_str();
  command.add_flag("--flip-normals", options->FlipNormals, "Reverse the computed normals");
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options](C3DScene& scene) {
        return scene.CalculateNormals(0, false, options->FlipNormals, options->SplitSharpEdges,
          options->SharpEdgeAngle);
      });
  };
}
