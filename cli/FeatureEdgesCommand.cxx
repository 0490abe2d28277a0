/*
 * Extracts one kind of edge from a surface file and writes it as a new file. The options are
 * filled during parsing; the returned action turns the type name into the scene's number and
 * leaves reading and writing to RunOnFile.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <map>

namespace
{
struct FeatureEdgesOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  std::string Type = "boundary";
  double FeatureAngle = 30.0;
};
} // namespace

CommandAction DefineFeatureEdgesCommand(CLI::App& command)
{
  auto options = std::make_shared<FeatureEdgesOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command.add_option("--type", options->Type, "boundary, non-manifold, manifold or sharp")
    ->check(CLI::IsMember({ "boundary", "non-manifold", "manifold", "sharp" }))
    ->capture_default_str();
  command
    .add_option("--feature-angle", options->FeatureAngle, "Feature angle of sharp edges, degrees")
    ->check(geometry_commands::Finite())
    ->capture_default_str();
  return [options](const CommandContext& context) {
    // The keys must stay the same as the IsMember list above: a name accepted there but absent
    // here makes at() throw. For example, "sharp" becomes 3.
    static const std::map<std::string, int> types = { { "boundary", 0 }, { "non-manifold", 1 },
      { "manifold", 2 }, { "sharp", 3 } };
    const int type = types.at(options->Type);
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options, type](C3DScene& scene) {
        return scene.ExtractFeatureEdges(0, type, options->FeatureAngle);
      });
  };
}
