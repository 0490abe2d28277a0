#include "MeshChecks.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkFeatureEdges.h>
#include <vtkIdTypeArray.h>
#include <vtkPointData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkRemoveUnusedPolyDataPoints.h>
#include <vtkTriangle.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <vtkSMPTools.h>

#include <algorithm>
#include <cmath>

namespace orvane
{
void Fractile(std::vector<double>& values, double p, double& out)
{
  if (values.empty())
  {
    return;
  }
  const double position = static_cast<double>(values.size()) * p;
  // Guard the conversion: NaN or a huge p must not reach the cast.
  if (!(position > -1.0 && position < static_cast<double>(values.size())))
  {
    orvane::LogWarning() << "fractile incorrect";
    return;
  }
  const long long k = static_cast<long long>(position);
  if (k < 0 || k >= static_cast<long long>(values.size()))
  {
    orvane::LogWarning() << "fractile incorrect";
    return;
  }
  // A NaN breaks the ordering std::sort relies on; keep them at the end.
  // Values sorted by an earlier call are not sorted again.
  const auto order = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  if (!std::is_sorted(values.begin(), values.end(), order))
  {
    vtkSMPTools::Sort(values.begin(), values.end(), order);
  }
  out = values[static_cast<std::size_t>(k)];
}

bool CheckMeshForNonManifoldEdges(vtkPolyData* polyData, std::string& message)
{
  if (!polyData || polyData->GetNumberOfPoints() < 3)
  {
    message = "Iso-surface contains less than 3 points!";
    return false;
  }
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(polyData);
  edges->NonManifoldEdgesOn();
  edges->BoundaryEdgesOff();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  const vtkIdType n = edges->GetOutput()->GetNumberOfLines();
  if (n == 0)
  {
    return true;
  }
  message = "Surface contains " + std::to_string(n) + " non-manifold edges!";
  return false;
}
vtkIdType RemoveSpecks(vtkPolyData* surface, double triangles, vtkIdType& removedCells)
{
  removedCells = 0;
  if (!surface || surface->GetNumberOfPolys() == 0 || surface->GetNumberOfCells() != surface->GetNumberOfPolys())
  {
    return 0;
  }
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  connectivity->SetInputData(surface);
  connectivity->SetExtractionModeToAllRegions();
  connectivity->ColorRegionsOn();
  connectivity->Update();
  vtkPolyData* labelled = connectivity->GetOutput();
  const int regions = connectivity->GetNumberOfExtractedRegions();
  // The region of a cell is that of its points (point scalars of the
  // filter's output; newer VTK also labels the cells).
  vtkDataArray* regionIds = labelled->GetPointData()->GetScalars();
  if (regions <= 1 || !regionIds || regionIds->GetNumberOfTuples() != labelled->GetNumberOfPoints())
  {
    return 0;
  }
  // Area of every component, and the median triangle area.
  std::vector<double> regionArea(static_cast<size_t>(regions), 0.0);
  std::vector<double> areas;
  areas.reserve(static_cast<size_t>(labelled->GetNumberOfPolys()));
  auto cells = vtk::TakeSmartPointer(labelled->GetPolys()->NewIterator());
  for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell())
  {
    vtkIdType size;
    const vtkIdType* ids;
    cells->GetCurrentCell(size, ids);
    double area = 0;
    double a[3], b[3], c[3];
    labelled->GetPoint(ids[0], a);
    for (vtkIdType k = 1; k + 1 < size; ++k)
    {
      labelled->GetPoint(ids[k], b);
      labelled->GetPoint(ids[k + 1], c);
      area += vtkTriangle::TriangleArea(a, b, c);
    }
    areas.push_back(area);
    const auto region = static_cast<size_t>(regionIds->GetTuple1(ids[0]));
    if (region < regionArea.size())
    {
      regionArea[region] += area;
    }
  }
  const auto middle = areas.begin() + static_cast<std::ptrdiff_t>(areas.size() / 2);
  std::nth_element(areas.begin(), middle, areas.end());
  const double limit = triangles * *middle;
  vtkNew<vtkPolyDataConnectivityFilter> keep;
  keep->SetInputData(surface);
  keep->SetExtractionModeToSpecifiedRegions();
  vtkIdType removed = 0;
  for (int r = 0; r < regions; ++r)
  {
    if (regionArea[static_cast<size_t>(r)] >= limit)
    {
      keep->AddSpecifiedRegion(r);
    }
    else
    {
      ++removed;
    }
  }
  if (removed == 0 || removed == regions)
  {
    return 0;
  }
  vtkNew<vtkRemoveUnusedPolyDataPoints> unused;
  unused->SetInputConnection(keep->GetOutputPort());
  unused->Update();
  removedCells = surface->GetNumberOfCells() - unused->GetOutput()->GetNumberOfCells();
  surface->ShallowCopy(unused->GetOutput());
  return removed;
}
} // namespace orvane
