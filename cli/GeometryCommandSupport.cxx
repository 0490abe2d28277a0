/*
 * Carries the steps that the geometry subcommands have in common, from option declarations to the
 * written file. RunOnFile chains them: a new scene, the input, the caller's operation, then the
 * output, stopping at the first step that fails.
 */
#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <iostream>

namespace geometry_commands
{
void AddOutputOptions(CLI::App& command, OutputOptions& options)
{
  command.add_option("-o,--output", options.Output, "File to write; its extension selects the format")
    ->required();
  command.add_flag("--binary", options.Binary, "Write binary instead of ASCII (STL)");
  command.add_flag(
    "--write-normals", options.WriteNormals, "Write the point normals (text point formats)");
  command.add_flag(
    "--write-scalars", options.WriteScalars, "Write the point scalars (text point formats)");
}

const CLI::Validator& Finite()
{
  // Built once and shared by every option that uses it. The text "nan" can parse as a double, so
  // isfinite is needed besides the conversion. For a CLI11 validator an empty string means
  // accepted, and other text is the error shown.
  static const CLI::Validator validator(
    [](std::string& text) {
      double value = 0.0;
      if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value))
      {
        return std::string("Value ") + text + " is not a finite number";
      }
      return std::string();
    },
    "FINITE");
  return validator;
}

bool ReadInput(C3DScene& scene, const std::string& path)
{
  if (!scene.ReadSurfaceFile(path))
  {
    std::cerr << "Could not read " << path << std::endl;
    return false;
  }
  return true;
}

bool WriteObject(
  C3DScene& scene, unsigned int index, const OutputOptions& options, const std::string& path)
{
  const std::string& target = path.empty() ? options.Output : path;
  // Results of the operations are in the coordinates of the input file and
  // have no placement of their own.
  if (!scene.WriteSurfaceFile(
        index, target, false, options.Binary, options.WriteNormals, options.WriteScalars))
  {
    std::cerr << "Could not write " << target << std::endl;
    return false;
  }
  return true;
}

int RunOnFile(const CommandContext& context, const std::string& input,
  const OutputOptions& options, const std::function<bool(C3DScene&)>& operation)
{
  std::unique_ptr<C3DScene> scene = context.NewScene();
  if (!ReadInput(*scene, input))
  {
    return ExitFailure;
  }
  if (!operation(*scene))
  {
    return ExitFailure;
  }
  // The last object counts as the result. If the operation appends one to the input, the count is
  // 2 and index 1 is written; if it changes the input in place, the count stays 1 and index 0 is
  // written.
  const unsigned int result = static_cast<unsigned int>(scene->GetNumberOfSurfaces() - 1);
  return WriteObject(*scene, result, options) ? ExitSuccess : ExitFailure;
}
} // namespace geometry_commands
