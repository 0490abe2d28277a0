#include "Commands.h"

#include <C3DScene.h>
#include <CSurfaceObject.h>
#include <OperationRegistry.h>
#include <SurfaceStatistics.h>

#include <CLI/CLI.hpp>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <iostream>

namespace orvane
{
namespace cli
{
namespace
{
// The arrays of point or cell data as JSON: name, type and components.
std::string ArraysJson(vtkDataSetAttributes* attributes)
{
  std::string json = "[";
  for (int a = 0; a < attributes->GetNumberOfArrays(); ++a)
  {
    vtkAbstractArray* array = attributes->GetAbstractArray(a);
    json += std::string(a ? ", " : "") +
      "{\"name\": " + JsonString(array->GetName() ? array->GetName() : "") +
      ", \"type\": " + JsonString(array->GetDataTypeAsString()) +
      ", \"components\": " + std::to_string(array->GetNumberOfComponents()) + "}";
  }
  return json + "]";
}

// One object of a file as JSON: its name, its figures as the report gives
// them, and its arrays.
std::string ObjectJson(const CSurfaceObject& object)
{
  vtkPolyData* data = object.GetPolyData();
  std::string json = "{\"name\": " + JsonString(object.GetName()) + ", \"figures\": {";
  bool first = true;
  for (const auto& figure : StatisticsFigures(data))
  {
    json += (first ? "" : ", ") + JsonString(figure.first) + ": " + JsonNumber(figure.second);
    first = false;
  }
  return json + "}, \"point_arrays\": " + ArraysJson(data->GetPointData()) +
    ", \"cell_arrays\": " + ArraysJson(data->GetCellData()) + "}";
}
} // namespace

CommandAction DefineInfoCommand(CLI::App& command)
{
  auto files = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  command.add_option("FILE", *files, "Surface files to describe")->required();
  command.add_flag("--json", *json,
    "Print one JSON document instead: {\"files\": [{\"file\", \"objects\": [{\"name\", "
    "\"figures\", \"point_arrays\", \"cell_arrays\"}]} or {\"file\", \"error\"}]}");

  return [files, json](const CommandContext& context) {
    int status = ExitSuccess;
    std::string document = "{\"files\": [";
    for (std::size_t f = 0; f < files->size(); ++f)
    {
      const std::string& file = (*files)[f];
      // A scene per file, so that object numbering and colours do not
      // depend on the files before it.
      std::unique_ptr<C3DScene> scene = context.NewScene();
      document += std::string(f ? ", " : "") + "{\"file\": " + JsonString(file);
      std::string problem;
      if (!scene->ReadSurfaceFile(file, &problem))
      {
        std::cerr << "Could not read " << file << ": " << problem << std::endl;
        document += ", \"error\": " + JsonString(problem) + "}";
        status = ExitFailure;
        continue;
      }
      document += ", \"objects\": [";
      for (int i = 0; i < scene->GetNumberOfObjects(); ++i)
      {
        const CSurfaceObject* object = scene->GetSurface(static_cast<unsigned int>(i));
        if (*json)
        {
          document += (i ? ", " : "") + ObjectJson(*object);
          continue;
        }
        context.Out << object->GetName() << "\n"
                    << BuildStatisticsText(object->GetPolyData(), "\n", "");
      }
      document += "]}";
      context.Out.flush();
    }
    if (*json)
    {
      context.Out << document << "]}\n";
      context.Out.flush();
    }
    return status;
  };
}
} // namespace cli
} // namespace orvane
