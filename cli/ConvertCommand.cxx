#include "Commands.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <iostream>

namespace
{
struct ConvertOptions
{
  std::string Input;
  std::string Output;
  bool Binary = false;
  bool WriteNormals = false;
  bool WriteScalars = false;
};
} // namespace

namespace orvane
{
namespace cli
{
CommandAction DefineConvertCommand(CLI::App& command)
{
  auto options = std::make_shared<ConvertOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  command.add_option("OUT", options->Output, "File to write; its extension selects the format")
    ->required();
  command.add_flag("--binary", options->Binary, "Write binary instead of ASCII (STL)");
  command.add_flag(
    "--write-normals", options->WriteNormals, "Write the point normals (text point formats)");
  command.add_flag(
    "--write-scalars", options->WriteScalars, "Write the point scalars (text point formats)");

  return [options](const CommandContext& context) {
    const std::string unwritable = UnwritableSurfaceFile(options->Output);
    if (!unwritable.empty())
    {
      std::cerr << options->Output << ": " << unwritable << std::endl;
      return static_cast<int>(ExitUsage);
    }
    std::unique_ptr<C3DScene> scene = context.NewScene();
    if (ReadInput(*scene, options->Input) < 0)
    {
      return static_cast<int>(ExitFailure);
    }
    std::string problem;
    // The geometry is written as read: a freshly loaded object has no
    // placement to apply.
    WriteOptions write;
    write.Binary = options->Binary;
    write.WriteNormals = options->WriteNormals;
    write.WriteScalars = options->WriteScalars;
    if (!scene->WriteSurfaceFile(0, options->Output, write, &problem))
    {
      std::cerr << "Could not write " << options->Output << ": " << problem << std::endl;
      return static_cast<int>(ExitFailure);
    }
    return static_cast<int>(ExitSuccess);
  };
}
} // namespace cli
} // namespace orvane
