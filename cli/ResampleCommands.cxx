// resample (random points on the surface) and subsample (uniform thinning).

#include "GeometryCommandSupport.h"

#include <C3DScene.h>
#include <CSurfaceObject.h>

#include <vtkPolyDataRandomResamplePoint.h>
#include <vtkPolyDataResamplePoints.h>

#include <CLI/CLI.hpp>

#include <vtkExecutive.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <iostream>

namespace
{
struct ResampleOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  int Points = 1000;
  bool CopyNormals = true;
  unsigned int Seed = 0;
  bool HasSeed = false;
};

struct SubsampleOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  int Points = 1000000;
};

// Runs `filter` on the world geometry of object 0 and adds its output as a
// new object. A file read a moment ago has no placement, so its world
// geometry is the file's geometry.
bool AddFilterResult(C3DScene& scene, vtkPolyDataAlgorithm* filter, const std::string& suffix)
{
  CSurfaceObject* object = scene.GetSurface(0);
  filter->SetInputData(object->WorldCopy());
  if (filter->GetExecutive()->Update() != 1)
  {
    // The filter has said why on standard error, except for an empty input.
    if (object->GetPolyData()->GetNumberOfPoints() == 0)
    {
      std::cerr << "The input has no points" << std::endl;
    }
    return false;
  }
  scene.NewResultObject(filter->GetOutput(), object->GetName() + suffix);
  return true;
}
} // namespace

CommandAction DefineResampleCommand(CLI::App& command)
{
  auto options = std::make_shared<ResampleOptions>();
  command.add_option("IN", options->Input, "Surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command.add_option("--points", options->Points, "Number of points to use in resampling")
    ->check(CLI::NonNegativeNumber)
    ->capture_default_str();
  command.add_flag("--copy-normals,!--no-copy-normals", options->CopyNormals,
    "Interpolate the surface's normals at the new points (on by default)");
  command
    .add_option_function<unsigned int>(
      "--seed",
      [options](const unsigned int& seed) {
        options->Seed = seed;
        options->HasSeed = true;
      },
      "Seed VTK's random generator first, so that runs can be repeated");
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options](C3DScene& scene) {
        if (scene.GetSurface(0)->GetPolyData()->GetNumberOfCells() < 1)
        {
          std::cerr << "The input has no cells to place points on" << std::endl;
          return false;
        }
        if (options->HasSeed)
        {
          vtkMath::RandomSeed(static_cast<int>(options->Seed));
        }
        vtkNew<vtkPolyDataRandomResamplePoint> resample;
        resample->SetResamplePoints(options->Points);
        resample->SetCreatePointNormals(options->CopyNormals);
        return AddFilterResult(scene, resample, "_PointResampled");
      });
  };
}

CommandAction DefineSubsampleCommand(CLI::App& command)
{
  auto options = std::make_shared<SubsampleOptions>();
  command.add_option("IN", options->Input, "Point set or surface file to read")->required();
  geometry_commands::AddOutputOptions(command, options->Output);
  command.add_option("--points", options->Points, "Number of points to keep")
    ->check(CLI::NonNegativeNumber)
    ->capture_default_str();
  return [options](const CommandContext& context) {
    return geometry_commands::RunOnFile(
      context, options->Input, options->Output, [options](C3DScene& scene) {
        vtkNew<vtkPolyDataResamplePoints> thin;
        thin->SetNumberOfOutputPoints(options->Points);
        return AddFilterResult(scene, thin, "_PointSubSampled");
      });
  };
}
