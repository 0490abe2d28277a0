/*
 * Declares a subcommand that splits a surface into connected regions. Modes "largest" and "outer"
 * go through RunOnFile with a single output, while "all" runs the scene steps here and writes one
 * file per region, with the names built by RegionPath.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <map>

namespace
{
struct ConnectivityOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  std::string Mode = "all";
};

// OUT with "_connect" and the region number before its extension:
// parts.vtk -> parts_connect0.vtk, parts_connect1.vtk, ...
std::string RegionPath(const std::string& output, int region)
{
  // The directory is kept and only the last extension is split off: out/a.b.vtk with region 1
  // gives out/a.b_connect1.vtk.
  const std::filesystem::path path(output);
  std::filesystem::path name = path.stem();
  name += "_connect" + std::to_string(region);
  name += path.extension();
  return (path.parent_path() / name).string();
}
} // namespace

CommandAction DefineConnectivityCommand(CLI::App& command)
{
  auto options = std::make_shared<ConnectivityOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command
    .add_option("--mode", options->Mode,
      "all (one file per region, named OUT_connect<i>), largest or outer region")
    ->check(CLI::IsMember({ "all", "largest", "outer" }))
    ->capture_default_str();
  return [options](const CommandContext& context) {
    static const std::map<std::string, int> modes = { { "all", 0 }, { "largest", 1 },
      { "outer", 2 } };
    // The IsMember check on --mode admits only the keys of this map, so at() finds its entry; a
    // new mode must be added in both places.
    const int mode = modes.at(options->Mode);
    if (mode != 0)
    {
      return geometry_commands::RunOnFile(context, options->Input, options->Output,
        [mode](C3DScene& scene) { return scene.ExtractConnectivity(0, false, mode); });
    }
    std::unique_ptr<C3DScene> scene = context.NewScene();
    if (!geometry_commands::ReadInput(*scene, options->Input))
    {
      return static_cast<int>(ExitFailure);
    }
    // Marks where the regions start. With one object read, first is 1, so object 1 is written as
    // region 0 and the input itself is skipped.
    const int first = scene->GetNumberOfSurfaces();
    if (!scene->ExtractConnectivity(0, false, 0))
    {
      std::cerr << "No connected regions in " << options->Input << std::endl;
      return static_cast<int>(ExitFailure);
    }
    for (int i = first; i < scene->GetNumberOfSurfaces(); ++i)
    {
      if (!geometry_commands::WriteObject(*scene, static_cast<unsigned int>(i), options->Output,
            RegionPath(options->Output.Output, i - first)))
      {
        // Stops at the first failed write; files of earlier regions stay on disk.
        return static_cast<int>(ExitFailure);
      }
    }
    return static_cast<int>(ExitSuccess);
  };
}
