#pragma once
// Shared by the geometry subcommands: one input file read into a scene, one
// scene operation, the result written through the scene's write dispatch.

#include "Commands.h"

#include <functional>
#include <string>

class C3DScene;

namespace CLI
{
class Validator;
}

namespace geometry_commands
{
/// Where and how the result is written.
struct OutputOptions
{
  std::string Output;
  bool Binary = false;
  bool WriteNormals = false;
  bool WriteScalars = false;
};

/// Declares -o/--output (required), --binary, --write-normals and
/// --write-scalars.
void AddOutputOptions(CLI::App& command, OutputOptions& options);

/// Accepts only finite numbers (no nan or inf).
const CLI::Validator& Finite();

/// Reads `path` as the scene's object 0. False, with the reason on standard
/// error, when it cannot be read.
bool ReadInput(C3DScene& scene, const std::string& path);

/// Writes object `index` of `scene` to `path` (or to `options.Output` when
/// `path` is empty). False, reported on standard error, when that fails.
bool WriteObject(C3DScene& scene, unsigned int index, const OutputOptions& options,
  const std::string& path = std::string());

/// Reads `input`, runs `operation` on the scene (the input is object 0) and
/// writes the last object of the scene, which is the result. An operation
/// that returns false has reported why on standard error.
int RunOnFile(const CommandContext& context, const std::string& input,
  const OutputOptions& options, const std::function<bool(C3DScene&)>& operation);
} // namespace geometry_commands
