#include "MeshChecks.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkFeatureEdges.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkTriangle.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane
{
void Fractile(std::vector<double>& values, double p, double& out)
{
  if (values.empty())
  {
    return;
  }
  // Ten values and p = 0.25 give position 2.5 and so index 2, the third smallest. With p = 1 the
  // position equals the size, one past the last index, and is refused below.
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
  // The check is one linear pass, so repeated calls for several fractiles of the same list pay for
  // a single sort.
  if (!std::is_sorted(values.begin(), values.end(), order))
  {
    vtkSMPTools::Sort(values.begin(), values.end(), order);
  }
  out = values[static_cast<std::size_t>(k)];
}

namespace
{
// The edges shared by three or more triangles, counted once each, when every
// cell is a triangle of three distinct points (then an edge's cells are the
// triangles that hold both its points); false for any other surface.
bool CountNonManifoldTriangleEdges(vtkPolyData* polyData, vtkIdType& count)
{
  const vtkIdType points = polyData->GetNumberOfPoints();
  vtkCellArray* polys = polyData->GetPolys();
  // Differing counts mean that the surface also holds vertices, lines or strips, which this loop
  // over the polygons would not see. The point limit lets an id fit into one 32-bit half of an
  // edge key.
  if (!polys || polyData->GetNumberOfCells() != polys->GetNumberOfCells() ||
    points > static_cast<vtkIdType>(std::numeric_limits<std::uint32_t>::max()))
  {
    return false;
  }
  std::vector<std::uint64_t> edges;
  edges.reserve(3 * static_cast<size_t>(polys->GetNumberOfCells()));
  auto cells = vtk::TakeSmartPointer(polys->NewIterator());
  for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell())
  {
    vtkIdType size;
    const vtkIdType* ids;
    cells->GetCurrentCell(size, ids);
    // A repeated point would make one triangle count twice for an edge: (5, 5, 9) yields 5-9 and
    // 9-5.
    if (size != 3 || ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2])
    {
      return false;
    }
    for (int k = 0; k < 3; ++k)
    {
      const vtkIdType a = ids[k], b = ids[(k + 1) % 3];
      if (a < 0 || b < 0 || a >= points || b >= points)
      {
        return false;
      }
      // The smaller id goes into the upper half, so both directions of an edge give the same key:
      // 3 to 7 and 7 to 3 both become 3 * 2^32 + 7.
      edges.push_back((static_cast<std::uint64_t>(std::min(a, b)) << 32) |
        static_cast<std::uint64_t>(std::max(a, b)));
    }
  }
  // Sorting puts equal keys side by side, so the length of a run is the number of triangles at
  // that edge. One is a boundary and two an ordinary inner edge. The keys e, e, e, f, f give a
  // count of 1.
  vtkSMPTools::Sort(edges.begin(), edges.end());
  count = 0;
  for (size_t i = 0; i < edges.size();)
  {
    size_t j = i + 1;
    while (j < edges.size() && edges[j] == edges[i])
    {
      ++j;
    }
    count += j - i >= 3 ? 1 : 0;
    i = j;
  }
  return true;
}
} // namespace

bool CheckMeshForNonManifoldEdges(vtkPolyData* polyData, std::string& message)
{
  if (!polyData || polyData->GetNumberOfPoints() < 3)
  {
    message = "Iso-surface contains less than 3 points!";
    return false;
  }
  vtkIdType n = 0;
  // A false result leaves n at 0, and the filter below then determines it for any kind of polygon.
  // Only non-manifold edges are switched on there, so each output line stands for one of them.
  if (!CountNonManifoldTriangleEdges(polyData, n))
  {
    vtkNew<vtkFeatureEdges> edges;
    edges->SetInputData(polyData);
    edges->NonManifoldEdgesOn();
    edges->BoundaryEdgesOff();
    edges->FeatureEdgesOff();
    edges->ManifoldEdgesOff();
    edges->Update();
    n = edges->GetOutput()->GetNumberOfLines();
  }
  if (n == 0)
  {
    return true;
  }
  message = "Surface contains " + std::to_string(n) + " non-manifold edges!";
  return false;
}

namespace
{
/// The connected parts of a point set, joined point by point (a union-find
/// with path halving, the smaller id as the root).
class PointComponents
{
public:
  explicit PointComponents(vtkIdType numberOfPoints)
    : Parent(static_cast<size_t>(numberOfPoints))
  {
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      this->Parent[i] = i;
    }
  }

  vtkIdType Root(vtkIdType i)
  {
    while (this->Parent[i] != i)
    {
      this->Parent[i] = this->Parent[this->Parent[i]];
      i = this->Parent[i];
    }
    return i;
  }

  void Join(vtkIdType first, vtkIdType second)
  {
    const vtkIdType a = this->Root(first), b = this->Root(second);
    if (a != b)
    {
      this->Parent[std::max(a, b)] = std::min(a, b);
    }
  }

private:
  std::vector<vtkIdType> Parent;
};

/// Joins the points of every cell: cells that share a point belong
/// together. False when a cell uses a point that does not exist.
bool JoinCellPoints(vtkCellArray* polys, vtkIdType numberOfPoints, PointComponents& components)
{
  auto cells = vtk::TakeSmartPointer(polys->NewIterator());
  for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell())
  {
    vtkIdType size;
    const vtkIdType* ids;
    cells->GetCurrentCell(size, ids);
    for (vtkIdType k = 0; k < size; ++k)
    {
      if (ids[k] < 0 || ids[k] >= numberOfPoints)
      {
        return false;
      }
    }
    for (vtkIdType k = 1; k < size; ++k)
    {
      components.Join(ids[0], ids[k]);
    }
  }
  return true;
}

/// The connected components of a surface's cells.
struct CellComponents
{
  /// The component of every cell; -1 for a cell without points.
  std::vector<vtkIdType> OfCell;
  /// The area of every component.
  std::vector<double> Area;

  /// Whether `cell` belongs to a component of at least `limit` area.
  bool Keeps(vtkIdType cell, double limit) const
  {
    const vtkIdType component = this->OfCell[cell];
    return component >= 0 && this->Area[component] >= limit;
  }
};

/// The components of the cells of `surface` (numbered by their first cell)
/// and their areas; `areas` receives the area of every cell.
CellComponents MeasureComponents(
  vtkPolyData* surface, PointComponents& points, std::vector<double>& areas)
{
  vtkCellArray* polys = surface->GetPolys();
  const vtkIdType numberOfCells = polys->GetNumberOfCells();
  CellComponents components;
  std::vector<vtkIdType> componentOfRoot(static_cast<size_t>(surface->GetNumberOfPoints()), -1);
  components.OfCell.assign(static_cast<size_t>(numberOfCells), -1);
  areas.reserve(static_cast<size_t>(numberOfCells));
  vtkPoints* coordinates = surface->GetPoints();
  auto cells = vtk::TakeSmartPointer(polys->NewIterator());
  vtkIdType cell = 0;
  for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell(), ++cell)
  {
    vtkIdType size;
    const vtkIdType* ids;
    cells->GetCurrentCell(size, ids);
    double area = 0;
    if (size > 0)
    {
      double a[3], b[3], c[3];
      coordinates->GetPoint(ids[0], a);
      for (vtkIdType k = 1; k + 1 < size; ++k)
      {
        coordinates->GetPoint(ids[k], b);
        coordinates->GetPoint(ids[k + 1], c);
        area += vtkTriangle::TriangleArea(a, b, c);
      }
      vtkIdType& component = componentOfRoot[points.Root(ids[0])];
      if (component < 0)
      {
        component = static_cast<vtkIdType>(components.Area.size());
        components.Area.push_back(0);
      }
      components.OfCell[cell] = component;
      components.Area[component] += area;
    }
    areas.push_back(area);
  }
  return components;
}

/// The new ids of the points that the kept cells use, in their order; -1
/// for the others. `kept` receives their number.
std::vector<vtkIdType> KeptPointIds(
  vtkPolyData* surface, const CellComponents& components, double limit, vtkIdType& kept)
{
  std::vector<vtkIdType> newId(static_cast<size_t>(surface->GetNumberOfPoints()), -1);
  auto cells = vtk::TakeSmartPointer(surface->GetPolys()->NewIterator());
  vtkIdType cell = 0;
  for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell(), ++cell)
  {
    if (!components.Keeps(cell, limit))
    {
      continue;
    }
    vtkIdType size;
    const vtkIdType* ids;
    cells->GetCurrentCell(size, ids);
    for (vtkIdType k = 0; k < size; ++k)
    {
      newId[ids[k]] = 0;
    }
  }
  kept = 0;
  for (vtkIdType& id : newId)
  {
    if (id == 0)
    {
      id = kept++;
    }
  }
  return newId;
}

/// Copies the points with a new id (`kept` of them) and their data into
/// `result`.
void CopyKeptPoints(
  vtkPolyData* surface, const std::vector<vtkIdType>& newId, vtkIdType kept, vtkPolyData* result)
{
  vtkPoints* points = surface->GetPoints();
  vtkNew<vtkPoints> newPoints;
  newPoints->SetDataType(points->GetDataType());
  newPoints->SetNumberOfPoints(kept);
  vtkPointData* inPoints = surface->GetPointData();
  vtkPointData* outPoints = result->GetPointData();
  outPoints->CopyAllocate(inPoints, kept);
  const vtkIdType numberOfPoints = surface->GetNumberOfPoints();
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    if (newId[i] >= 0)
    {
      newPoints->SetPoint(newId[i], points->GetPoint(i));
      outPoints->CopyData(inPoints, i, newId[i]);
    }
  }
  outPoints->Squeeze();
  result->SetPoints(newPoints);
}

/// Copies the kept cells, renumbered, and their data into `result`;
/// returns the number of cells left out.
vtkIdType CopyKeptCells(vtkPolyData* surface, const CellComponents& components, double limit,
  const std::vector<vtkIdType>& newId, vtkPolyData* result)
{
  vtkCellArray* polys = surface->GetPolys();
  const vtkIdType numberOfCells = polys->GetNumberOfCells();
  vtkNew<vtkCellArray> newPolys;
  newPolys->AllocateEstimate(numberOfCells, 3);
  vtkCellData* inCells = surface->GetCellData();
  vtkCellData* outCells = result->GetCellData();
  outCells->CopyAllocate(inCells, numberOfCells);
  std::vector<vtkIdType> cellIds;
  vtkIdType removed = 0;
  auto cells = vtk::TakeSmartPointer(polys->NewIterator());
  vtkIdType cell = 0;
  for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell(), ++cell)
  {
    if (!components.Keeps(cell, limit))
    {
      ++removed;
      continue;
    }
    vtkIdType size;
    const vtkIdType* ids;
    cells->GetCurrentCell(size, ids);
    cellIds.assign(ids, ids + size);
    for (vtkIdType& id : cellIds)
    {
      id = newId[id];
    }
    const vtkIdType newCell = newPolys->InsertNextCell(size, cellIds.data());
    outCells->CopyData(inCells, cell, newCell);
  }
  outCells->Squeeze();
  result->SetPolys(newPolys);
  return removed;
}
} // namespace

vtkIdType RemoveSpecks(vtkPolyData* surface, double triangles, vtkIdType& removedCells)
{
  removedCells = 0;
  if (!surface || surface->GetNumberOfPolys() == 0 ||
    surface->GetNumberOfCells() != surface->GetNumberOfPolys())
  {
    return 0;
  }
  PointComponents points(surface->GetNumberOfPoints());
  if (!JoinCellPoints(surface->GetPolys(), surface->GetNumberOfPoints(), points))
  {
    return 0; // not a surface this can judge
  }
  std::vector<double> areas;
  const CellComponents components = MeasureComponents(surface, points, areas);
  const vtkIdType regions = static_cast<vtkIdType>(components.Area.size());
  if (regions <= 1)
  {
    return 0;
  }
  // Components below `triangles` median triangles are specks.
  const auto middle = areas.begin() + static_cast<std::ptrdiff_t>(areas.size() / 2);
  std::nth_element(areas.begin(), middle, areas.end());
  const double limit = triangles * *middle;
  vtkIdType removed = 0;
  for (const double area : components.Area)
  {
    removed += area < limit ? 1 : 0;
  }
  if (removed == 0 || removed == regions)
  {
    return 0;
  }
  // The cells of the components kept, in their order, and the points they
  // use, in theirs, with all point and cell data.
  vtkIdType kept = 0;
  const std::vector<vtkIdType> newId = KeptPointIds(surface, components, limit, kept);
  vtkNew<vtkPolyData> result;
  CopyKeptPoints(surface, newId, kept, result);
  removedCells = CopyKeptCells(surface, components, limit, newId, result);
  result->GetFieldData()->PassData(surface->GetFieldData());
  surface->ShallowCopy(result);
  return removed;
}
} // namespace orvane
