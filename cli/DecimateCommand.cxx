/*
 * Reduces the triangles of one surface file and writes the result to another. The parser fills a
 * shared options object, and the returned action later hands it to RunOnFile, which reads the
 * input, calls the lambda and writes the last object of the scene.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

namespace
{
struct DecimateOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  std::string Method = "quadric";
  bool PreserveTopology = true;
  double Reduction = 0.9;
};
} // namespace

CommandAction DefineDecimateCommand(CLI::App& command)
{
  auto options = std::make_shared<DecimateOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command.add_option("--method", options->Method, "pro (DecimatePro) or quadric")
    ->check(CLI::IsMember({ "pro", "quadric" }))
    ->capture_default_str();
  command.add_flag("--preserve-topology,!--no-preserve-topology", options->PreserveTopology,
    "Keep the topology (DecimatePro; on by default)");
  command
    .add_option("--reduction", options->Reduction,
      "Fraction of the triangles to remove (0.9 removes nine tenths)")
    ->check(geometry_commands::Finite())
    ->check(CLI::Range(0.0, 1.0))
    ->capture_default_str();
  // The action's copy of the pointer keeps the options alive after this function returns.
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options](C3DScene& scene) {
        // "pro" maps to 0 and everything else to 1, which can only be "quadric" because IsMember
        // rejects other words.
        return scene.DecimateSurface(0, false, options->Method == "pro" ? 0 : 1,
          static_cast<float>(options->Reduction), options->PreserveTopology);
      });
  };
}
