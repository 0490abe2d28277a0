#include "Commands.h"

#include <C3DScene.h>
#include <CSurfaceObject.h>
#include <SurfaceStatistics.h>

#include <CLI/CLI.hpp>

namespace orvane
{
namespace cli
{
CommandAction DefineInfoCommand(CLI::App& command)
{
  auto files = std::make_shared<std::vector<std::string>>();
  command.add_option("FILE", *files, "Surface files to describe")->required();

  return [files](const CommandContext& context) {
    int status = ExitSuccess;
    for (const std::string& file : *files)
    {
      // A scene per file, so that object numbering and colours do not
      // depend on the files before it.
      std::unique_ptr<C3DScene> scene = context.NewScene();
      if (ReadInput(*scene, file) < 0)
      {
        status = ExitFailure;
        continue;
      }
      for (int i = 0; i < scene->GetNumberOfObjects(); ++i)
      {
        const CSurfaceObject* object = scene->GetSurface(static_cast<unsigned int>(i));
        context.Out << object->GetName() << "\n"
                    << BuildStatisticsText(object->GetPolyData(), "\n", "");
      }
      context.Out.flush();
    }
    return status;
  };
}
} // namespace cli
} // namespace orvane
