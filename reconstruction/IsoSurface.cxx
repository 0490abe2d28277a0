/*
 * Turns the zero level of an implicit function, given together with the volume that sets its grid
 * and bounds, into a triangle surface. ExtractIsoSurface checks its arguments, then a raw surface
 * comes from marching cubes or the polygoniser and goes on to FinishIsoSurface, which can remesh
 * it and repair non-manifold edges. The result is 0 for no surface, 1 for a surface that went
 * through as asked and 2 for one with a reservation, such as a raw fallback or a repaired mesh. A
 * cancel ends in 0 with an emptied output.
 */
#include "IsoSurface.h"

#include "CImplicitPolygonizer.h"
#include "CZOLRemeshing.h"
#include "ImplicitField.h"
#include "MeshChecks.h"
#include "vtkRemoveNonManifoldCells.h"

#include <Log.h>
#include <Progress.h>
#include <VTKErrorCapture.h>

#include <vtkContourFilter.h>
#include <vtkImageData.h>
#include <vtkImplicitFunction.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <algorithm>
#include <cmath>
#include <new>

#include <unistd.h>

namespace orvane
{
namespace
{
// Margin of the polygoniser's box inside the volume bounds, in cubes.
constexpr double BoxMargin = 1.1;
// Largest marching-cubes grid per axis.
constexpr double MaxSamples = 1 << 16;

// Writes to `output` only after the remeshing has succeeded, so on false the caller can still fall
// back to the raw surface. False covers both a cancel and an input without points; callers tell
// them apart with Cancelled.
bool Remesh(vtkImplicitFunction* function, vtkPolyData* surface, vtkPolyData* output,
  orvane::Progress* progress)
{
  orvane::BeginStage(progress, "Remeshing");
  vtkNew<vtkPolyData> remeshed;
  CZOLRemeshing remesher;
  remesher.SetProgress(progress);
  if (!remesher.RemeshSurface(function, surface, remeshed))
  {
    return false;
  }
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(remeshed);
  // Splitting would duplicate points along sharp edges and so open the connected mesh; consistency
  // makes neighbouring polygons wind the same way.
  normals->SplittingOff();
  normals->ConsistencyOn();
  normals->Update();
  output->DeepCopy(normals->GetOutput());
  return true;
}

int ExtractAndRemesh(vtkImageData* volume, vtkImplicitFunction* function, vtkPolyData* output,
  bool useMarchingCubes, double sizeFactor, bool remesh, bool fixNonManifold, std::string& message,
  orvane::Progress* progress)
{
  int dims[3];
  volume->GetDimensions(dims);
  double bounds[6];
  volume->GetBounds(bounds);
  const double h = volume->GetSpacing()[0];

  vtkNew<vtkPolyData> raw;
  if (useMarchingCubes)
  {
    orvane::LogDebug() << "Marching cubes";
    int samples[3];
    for (int a = 0; a < 3; ++a)
    {
      // A larger factor gives a finer grid: 101 points at 0.5 become 50 samples, while 3 points at
      // 0.5 become 1 and are refused. The negated range test also rejects NaN, and it comes before
      // the cast to int, which is undefined for values out of range.
      const double n = std::trunc(sizeFactor * dims[a]);
      if (!(n >= 2 && n <= MaxSamples))
      {
        message = "Marching cubes needs 2 to 65536 samples per axis";
        return 0;
      }
      samples[a] = static_cast<int>(n);
    }
    // The samples are doubles; a volume larger than the machine's memory is
    // refused before it is asked for.
    const double bytes = 8.0 * samples[0] * samples[1] * static_cast<double>(samples[2]);
    // Physical memory in bytes. The sample size is computed in double as well, because the largest
    // grid, 65536 cubed times 8 bytes, is 2^51 and would overflow an int.
    const double memory =
      static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (memory > 0 && bytes > memory)
    {
      message = "Not enough memory for the iso-surface: its " + std::to_string(samples[0]) + " x " +
        std::to_string(samples[1]) + " x " + std::to_string(samples[2]) +
        " samples need more than this machine's memory";
      return 0;
    }
    // Sampled with our own thread-safe trilinear evaluation: an implicit
    // volume must not be evaluated from several threads. Samples on the
    // volume's own grid are its values: the volume is contoured as it is.
    const bool ownGrid = samples[0] == dims[0] && samples[1] == dims[1] && samples[2] == dims[2];
    vtkSmartPointer<vtkImageData> sampled = ownGrid
      ? vtkSmartPointer<vtkImageData>(volume)
      : SampleImplicitFunction(function, bounds, samples, progress);
    if (!sampled)
    {
      message = orvane::CancelledMessage;
      return 0;
    }
    vtkNew<vtkContourFilter> contour;
    contour->SetInputData(sampled);
    // One contour value, at 0: the same level that the remeshing later projects onto.
    contour->GenerateValues(1, 0, 0);
    if (!orvane::UpdateFilter(contour, "contouring the distance field", message))
    {
      return 0;
    }
    raw->DeepCopy(contour->GetOutput());
  }
  else
  {
    // Dividing makes the factor work as it does for marching cubes: with spacing 1, a factor of 2
    // gives cells of 0.5.
    const double s = h / sizeFactor;
    orvane::LogDebug() << "Bloomenthal with cell size " << s;
    const int bound = 2 * std::max({ dims[0], dims[1], dims[2] });
    const double margin = BoxMargin * s;
    const std::array<double, 6> box{ bounds[0] + margin, bounds[1] - margin, bounds[2] + margin,
      bounds[3] - margin, bounds[4] + margin, bounds[5] - margin };
    CImplicitPolygonizer polygonizer(function, s, bound, box);
    polygonizer.SetProgress(progress);
    try
    {
      polygonizer.Polygonize(0.5 * (bounds[0] + bounds[1]), 0.5 * (bounds[2] + bounds[3]),
        0.5 * (bounds[4] + bounds[5]));
    }
    catch (const std::string& text)
    {
      // The polygoniser reports a cancel through the same string exception as a failure, so the
      // text decides: a cancel is passed on as it is, without a warning in the log.
      if (text == orvane::CancelledMessage)
      {
        message = text;
        return 0;
      }
      orvane::LogWarning() << "Bloomenthal fail " << text;
      message = "Bloomenthal fail " + text;
      return 0;
    }
    raw->DeepCopy(polygonizer.GetPolyData());
  }

  return FinishIsoSurface(function, raw, output, remesh, fixNonManifold, message, progress);
}

/// Whether the work was cancelled; then `output` is emptied and `message`
/// says so.
bool Cancelled(orvane::Progress* progress, vtkPolyData* output, std::string& message)
{
  if (!orvane::IsCancelled(progress))
  {
    return false;
  }
  output->Initialize();
  message = orvane::CancelledMessage;
  return true;
}
} // namespace

int FinishIsoSurface(vtkImplicitFunction* function, vtkPolyData* raw, vtkPolyData* output,
  bool remesh, bool fixNonManifold, std::string& message, orvane::Progress* progress)
{
  if (!raw || !output)
  {
    message = "No surface given";
    return 0;
  }
  // Without remeshing the raw surface is passed on unchecked, so 1 says nothing here about
  // non-manifold edges.
  if (!remesh)
  {
    output->DeepCopy(raw);
    return 1;
  }

  if (CheckMeshForNonManifoldEdges(raw, message))
  {
    if (!Remesh(function, raw, output, progress))
    {
      if (Cancelled(progress, output, message))
      {
        return 0;
      }
      orvane::LogWarning() << "Raw iso-surface is returned since ZOL can not remesh";
      output->DeepCopy(raw);
      return 2;
    }
    return 1;
  }

  orvane::LogWarning() << message;
  if (raw->GetNumberOfPoints() <= 3)
  {
    // Nothing to repair or remesh: the extraction failed.
    return 0;
  }
  if (!fixNonManifold)
  {
    output->DeepCopy(raw);
    return 2;
  }
  orvane::LogInfo() << "Trying to fix non-manifold edges";
  vtkNew<vtkRemoveNonManifoldCells> repair;
  repair->SetInputData(raw);
  repair->Update();
  vtkPolyData* repaired = repair->GetOutput();
  // A separate string, so that `message` keeps the finding on the raw surface, which is what gets
  // returned if the repair fails.
  std::string again;
  if (!CheckMeshForNonManifoldEdges(repaired, again))
  {
    orvane::LogWarning() << "Could not remove non-manifold edges";
    output->DeepCopy(raw);
    return 2;
  }
  orvane::LogInfo() << "Succesfully removed non-manifold edges. Now remeshing";
  if (Remesh(function, repaired, output, progress))
  {
    message = "Remeshed surface after removal of non-manifold edges";
  }
  else
  {
    if (Cancelled(progress, output, message))
    {
      return 0;
    }
    orvane::LogWarning() << "Raw iso-surface is returned since ZOL can not remesh";
    output->DeepCopy(raw);
  }
  // Still 2 after a successful remeshing, because cells may have been removed from the extracted
  // surface; `message` tells the caller so.
  return 2;
}

int ExtractIsoSurface(vtkImageData* volume, vtkImplicitFunction* function, vtkPolyData* output,
  bool useMarchingCubes, double sizeFactor, bool remesh, bool fixNonManifold, std::string& message,
  orvane::Progress* progress)
{
  if (!output)
  {
    message = "No output surface given";
    return 0;
  }
  // Emptied before the checks, so a refused call leaves no earlier surface behind.
  output->Initialize();
  int dims[3] = { 0, 0, 0 };
  if (volume)
  {
    volume->GetDimensions(dims);
  }
  if (!volume || !function || dims[0] < 2 || dims[1] < 2 || dims[2] < 2)
  {
    message = "Iso-surface extraction needs a volume with at least 2 points per axis";
    return 0;
  }
  const double* spacing = volume->GetSpacing();
  // Only the x spacing is tested because it alone sets the polygoniser's cell size.
  if (!(std::isfinite(spacing[0]) && spacing[0] > 0))
  {
    message = "Iso-surface extraction needs a volume with a positive x spacing";
    return 0;
  }
  if (!(std::isfinite(sizeFactor) && sizeFactor > 0))
  {
    message = "The triangle size factor must be a positive number";
    return 0;
  }
  try
  {
    const int result = ExtractAndRemesh(volume, function, output, useMarchingCubes, sizeFactor,
      remesh, fixNonManifold, message, progress);
    // Looks once more for a cancel that came too late for the steps before to notice; even a
    // finished surface is then dropped.
    return Cancelled(progress, output, message) ? 0 : result;
  }
  catch (const std::bad_alloc&)
  {
    output->Initialize();
    message = "Not enough memory for the iso-surface";
    return 0;
  }
}
} // namespace orvane
