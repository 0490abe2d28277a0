// Geometry operations of the scene: cut and mirror by the cut plane, flip,
// merge, normals, smoothing, decimation, subdivision, feature edges,
// connectivity, scalar threshold, hole closing and the primitives.

#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "NumberFormat.h"
#include "SceneOperationSupport.h"

#include <Log.h>

#include <vtkRemoveUnusedPolyDataPoints.h>
#include <vtkTesselateBoundaryLoops.h>
#include <vtkTrapezoidSource.h>

#include <vtkActor.h>
#include <vtkButterflySubdivisionFilter.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkClipPolyData.h>
#include <vtkCubeSource.h>
#include <vtkCylinderSource.h>
#include <vtkDataArray.h>
#include <vtkDecimatePro.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkIdList.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkLoopSubdivisionFilter.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkPolyDataNormals.h>
#include <vtkQuadricDecimation.h>
#include <vtkReverseSense.h>
#include <vtkSmoothPolyDataFilter.h>
#include <vtkSphereSource.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkTriangleFilter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace orvane
{
namespace
{
std::string Num(double value)
{
  return FormatNumber(value);
}

std::string Num(int value)
{
  return std::to_string(value);
}

std::string Flag(bool value)
{
  return value ? "1" : "0";
}

// Sets the actor to the identity placement (the geometry already carries
// its old placement).
void ResetPlacement(vtkActor* actor)
{
  actor->SetPosition(0, 0, 0);
  actor->SetOrientation(0, 0, 0);
  actor->SetScale(1, 1, 1);
  actor->SetOrigin(0, 0, 0);
  actor->SetUserMatrix(nullptr);
}

// The region `region` of the connectivity filter's input, without the points
// that other regions use.
vtkSmartPointer<vtkPolyData> ExtractRegion(vtkPolyDataConnectivityFilter* connectivity, int region)
{
  connectivity->SetExtractionModeToSpecifiedRegions();
  connectivity->InitializeSpecifiedRegionList();
  connectivity->AddSpecifiedRegion(region);
  vtkNew<vtkRemoveUnusedPolyDataPoints> clean;
  clean->SetInputConnection(connectivity->GetOutputPort());
  clean->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(clean->GetOutput());
  return result;
}

// A surface's cell arrays, one per kind in VTK's order.
enum CellKind
{
  VertexCells,
  LineCells,
  PolygonCells,
  StripCells,
  NumberOfCellKinds
};
using CellKinds = std::array<vtkCellArray*, NumberOfCellKinds>;

// The region of points and cells that belong to none, and the new id of a
// point that no cell uses.
constexpr int NoRegion = -1;
constexpr vtkIdType UnusedPoint = -1;

// A point normal's components (x, y, z).
constexpr int NormalComponents = 3;

CellKinds CellArraysOf(vtkPolyData* surface)
{
  return { surface->GetVerts(), surface->GetLines(), surface->GetPolys(), surface->GetStrips() };
}

// Gives `part` the cells of kind `kind`.
void SetCellsOfKind(vtkPolyData* part, int kind, vtkCellArray* cells)
{
  switch (kind)
  {
    case VertexCells:
      part->SetVerts(cells);
      break;
    case LineCells:
      part->SetLines(cells);
      break;
    case PolygonCells:
      part->SetPolys(cells);
      break;
    default:
      part->SetStrips(cells);
      break;
  }
}

// The points of a surface in disjoint sets (union-find); each set is known
// by its smallest point id.
class PointSets
{
public:
  explicit PointSets(vtkIdType numberOfPoints)
    : Parent(static_cast<size_t>(numberOfPoints))
  {
    std::iota(this->Parent.begin(), this->Parent.end(), 0);
  }

  // The smallest id of the set of `id`; the path to it is halved on the way.
  vtkIdType Find(vtkIdType id)
  {
    while (this->Parent[static_cast<size_t>(id)] != id)
    {
      this->Parent[static_cast<size_t>(id)] =
        this->Parent[static_cast<size_t>(this->Parent[static_cast<size_t>(id)])];
      id = this->Parent[static_cast<size_t>(id)];
    }
    return id;
  }

  // Puts the sets of `a` and `b` together.
  void Join(vtkIdType a, vtkIdType b)
  {
    const vtkIdType rootA = this->Find(a);
    const vtkIdType rootB = this->Find(b);
    if (rootA != rootB)
    {
      this->Parent[static_cast<size_t>(std::max(rootA, rootB))] = std::min(rootA, rootB);
    }
  }

private:
  std::vector<vtkIdType> Parent;
};

// The surface's points in sets, two points in one set when a chain of cells
// links them.
PointSets ConnectedPoints(vtkIdType numberOfPoints, const CellKinds& kinds)
{
  PointSets sets(numberOfPoints);
  vtkNew<vtkIdList> ids;
  for (vtkCellArray* cells : kinds)
  {
    if (!cells)
    {
      continue;
    }
    for (vtkIdType c = 0; c < cells->GetNumberOfCells(); ++c)
    {
      cells->GetCellAtId(c, ids);
      for (vtkIdType k = 1; k < ids->GetNumberOfIds(); ++k)
      {
        sets.Join(ids->GetId(0), ids->GetId(k));
      }
    }
  }
  return sets;
}

// The regions of a surface numbered by their first cell, in cell id order
// (kind by kind), as the connectivity filter numbers them.
struct RegionNumbers
{
  int Count = 0;
  // The region of each set's smallest point id; NoRegion for points that no
  // cell uses (and for ids that are not the smallest of their set).
  std::vector<int> OfRoot;
  // The region of each cell, by kind; NoRegion for cells without points.
  std::array<std::vector<int>, NumberOfCellKinds> OfCell;
};

RegionNumbers NumberRegions(vtkIdType numberOfPoints, const CellKinds& kinds, PointSets& sets)
{
  RegionNumbers regions;
  regions.OfRoot.assign(static_cast<size_t>(numberOfPoints), NoRegion);
  vtkNew<vtkIdList> ids;
  for (int kind = 0; kind < NumberOfCellKinds; ++kind)
  {
    vtkCellArray* cells = kinds[static_cast<size_t>(kind)];
    const vtkIdType n = cells ? cells->GetNumberOfCells() : 0;
    std::vector<int>& cellRegion = regions.OfCell[static_cast<size_t>(kind)];
    cellRegion.assign(static_cast<size_t>(n), NoRegion);
    for (vtkIdType c = 0; c < n; ++c)
    {
      cells->GetCellAtId(c, ids);
      if (ids->GetNumberOfIds() == 0)
      {
        continue;
      }
      int& region = regions.OfRoot[static_cast<size_t>(sets.Find(ids->GetId(0)))];
      if (region == NoRegion)
      {
        region = regions.Count++;
      }
      cellRegion[static_cast<size_t>(c)] = region;
    }
  }
  return regions;
}

// The surface's point normals when there are three components for every
// point, or null.
vtkDataArray* WholeNormals(vtkPolyData* surface)
{
  vtkDataArray* normals = surface->GetPointData()->GetNormals();
  if (normals &&
    (normals->GetNumberOfComponents() != NormalComponents ||
      normals->GetNumberOfTuples() < surface->GetNumberOfPoints()))
  {
    return nullptr;
  }
  return normals;
}

// One new polydata per region holding the region's points, in ascending
// input order, and their normals (as doubles) when the surface has them.
// `newIds` becomes each point's id in its region (UnusedPoint for points
// that no cell uses).
std::vector<vtkSmartPointer<vtkPolyData>> RegionPoints(vtkPolyData* surface, PointSets& sets,
  const RegionNumbers& regions, std::vector<vtkIdType>& newIds)
{
  const vtkIdType numberOfPoints = surface->GetNumberOfPoints();
  const size_t count = static_cast<size_t>(regions.Count);
  std::vector<vtkSmartPointer<vtkPolyData>> parts(count);
  std::vector<vtkSmartPointer<vtkPoints>> points(count);
  std::vector<vtkSmartPointer<vtkDoubleArray>> normals(count);
  vtkDataArray* inNormals = WholeNormals(surface);
  for (size_t r = 0; r < count; ++r)
  {
    parts[r] = vtkSmartPointer<vtkPolyData>::New();
    points[r] = vtkSmartPointer<vtkPoints>::New();
    points[r]->SetDataType(surface->GetPoints()->GetDataType());
    if (inNormals)
    {
      normals[r] = vtkSmartPointer<vtkDoubleArray>::New();
      normals[r]->SetName("Normals");
      normals[r]->SetNumberOfComponents(NormalComponents);
    }
  }
  newIds.assign(static_cast<size_t>(numberOfPoints), UnusedPoint);
  for (vtkIdType id = 0; id < numberOfPoints; ++id)
  {
    const int r = regions.OfRoot[static_cast<size_t>(sets.Find(id))];
    if (r == NoRegion)
    {
      continue; // used by no cell
    }
    newIds[static_cast<size_t>(id)] =
      points[static_cast<size_t>(r)]->InsertNextPoint(surface->GetPoint(id));
    if (inNormals)
    {
      normals[static_cast<size_t>(r)]->InsertNextTuple(inNormals->GetTuple(id));
    }
  }
  for (size_t r = 0; r < count; ++r)
  {
    parts[r]->SetPoints(points[r]);
    if (inNormals)
    {
      parts[r]->GetPointData()->SetNormals(normals[r]);
    }
  }
  return parts;
}

// Gives each region's polydata its cells, in input order, on the region's
// point ids; a kind no cell of the region has stays unset.
void CopyRegionCells(const CellKinds& kinds, const RegionNumbers& regions,
  const std::vector<vtkIdType>& newIds, std::vector<vtkSmartPointer<vtkPolyData>>& parts)
{
  const size_t count = static_cast<size_t>(regions.Count);
  vtkNew<vtkIdList> ids;
  for (int kind = 0; kind < NumberOfCellKinds; ++kind)
  {
    vtkCellArray* cells = kinds[static_cast<size_t>(kind)];
    const std::vector<int>& cellRegion = regions.OfCell[static_cast<size_t>(kind)];
    std::vector<vtkSmartPointer<vtkCellArray>> out(count);
    const vtkIdType n = cells ? cells->GetNumberOfCells() : 0;
    for (vtkIdType c = 0; c < n; ++c)
    {
      const int r = cellRegion[static_cast<size_t>(c)];
      if (r == NoRegion)
      {
        continue;
      }
      cells->GetCellAtId(c, ids);
      for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
      {
        ids->SetId(k, newIds[static_cast<size_t>(ids->GetId(k))]);
      }
      if (!out[static_cast<size_t>(r)])
      {
        out[static_cast<size_t>(r)] = vtkSmartPointer<vtkCellArray>::New();
      }
      out[static_cast<size_t>(r)]->InsertNextCell(ids);
    }
    for (size_t r = 0; r < count; ++r)
    {
      if (out[r])
      {
        SetCellsOfKind(parts[r], kind, out[r]);
      }
    }
  }
}

// Every connected region of `surface` at once, numbered as the connectivity
// filter numbers them (in the order of each region's first cell). Each holds
// what the filter extracts for that region after
// vtkRemoveUnusedPolyDataPoints: the same points, normals (as doubles) and
// cells in input order, no scalars; the points in ascending input order
// rather than the filter's traversal order. Extracting the regions one by
// one costs a pass over the whole surface per region, which is slow for
// scans with many small fragments.
std::vector<vtkSmartPointer<vtkPolyData>> SplitRegions(vtkPolyData* surface)
{
  const vtkIdType numberOfPoints = surface->GetNumberOfPoints();
  const CellKinds kinds = CellArraysOf(surface);
  PointSets sets = ConnectedPoints(numberOfPoints, kinds);
  const RegionNumbers regions = NumberRegions(numberOfPoints, kinds, sets);
  std::vector<vtkIdType> newIds;
  std::vector<vtkSmartPointer<vtkPolyData>> parts = RegionPoints(surface, sets, regions, newIds);
  CopyRegionCells(kinds, regions, newIds, parts);
  return parts;
}

// Mean distance of the points from their centroid.
double MeanDistanceFromCentroid(vtkPolyData* polyData)
{
  const vtkIdType n = polyData->GetNumberOfPoints();
  if (n < 1)
  {
    return 0.0;
  }
  double centroid[3] = { 0, 0, 0 };
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    polyData->GetPoint(i, p);
    for (int d = 0; d < 3; ++d)
    {
      centroid[d] += p[d];
    }
  }
  for (int d = 0; d < 3; ++d)
  {
    centroid[d] /= static_cast<double>(n);
  }
  double sum = 0.0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    polyData->GetPoint(i, p);
    sum += std::sqrt(vtkMath::Distance2BetweenPoints(p, centroid));
  }
  return sum / static_cast<double>(n);
}
} // namespace

namespace
{
// The cut plane's placement.
PlaneParameters WidgetPlane(vtkPlaneWidget* widget)
{
  PlaneParameters plane;
  widget->GetCenter(plane.Origin.data());
  widget->GetNormal(plane.Normal.data());
  return plane;
}
} // namespace

OperationOutcome C3DScene::CutWithPlane(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  if (!this->CutPlane)
  {
    return OperationOutcome::Failure("No plane!");
  }
  return this->CutWithPlane(index, WidgetPlane(this->CutPlane));
}

OperationOutcome C3DScene::CutWithPlane(
  unsigned int index, const PlaneParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  const Vector3& origin = parameters.Origin;
  const Vector3& normal = parameters.Normal;
  if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0)
  {
    return OperationOutcome::Failure("The plane has no normal");
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkSmartPointer<vtkPolyData> world = object->WorldCopy();

  OperationOutcome outcome;
  vtkNew<vtkPlane> plane;
  plane->SetOrigin(origin[0], origin[1], origin[2]);
  plane->SetNormal(normal[0], normal[1], normal[2]);
  vtkNew<vtkClipPolyData> clip;
  clip->SetInputData(world);
  clip->SetClipFunction(plane);
  clip->GenerateClipScalarsOff();
  clip->GenerateClippedOutputOff();
  clip->SetValue(0.0);
  clip->InsideOutOff();
  if (!RunFilter(clip, "The object could not be cut", progress, outcome))
  {
    return outcome;
  }

  object->MakeBackup();
  object->GetPolyData()->DeepCopy(clip->GetOutput());
  object->GetPolyData()->Modified();
  ResetPlacement(object->GetActor());

  const std::string& name = object->GetName();
  if (name.size() < 3 || name.compare(name.size() - 3, 3, "cut") != 0)
  {
    object->SetName(name + "_cut");
  }
  outcome.AddChanged("result", static_cast<int>(index));
  return outcome.Succeed();
}

OperationOutcome C3DScene::MirrorInPlane(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  if (!this->CutPlane)
  {
    return OperationOutcome::Failure("No plane!");
  }
  return this->MirrorInPlane(index, WidgetPlane(this->CutPlane));
}

OperationOutcome C3DScene::MirrorInPlane(
  unsigned int index, const PlaneParameters& parameters, Progress*)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkSmartPointer<vtkPolyData> mirrored = object->WorldCopy();
  const std::string name = object->GetName() + "_mirror";

  const Vector3 origin = parameters.Origin;
  Vector3 normal = parameters.Normal;
  if (vtkMath::Normalize(normal.data()) == 0.0)
  {
    return OperationOutcome::Failure("The plane has no normal");
  }
  auto reflect = [&](const double x[3], double out[3]) {
    const double d = 2.0 *
      ((x[0] - origin[0]) * normal[0] + (x[1] - origin[1]) * normal[1] +
        (x[2] - origin[2]) * normal[2]);
    for (int k = 0; k < 3; ++k)
    {
      out[k] = x[k] - d * normal[k];
    }
  };

  vtkPoints* points = mirrored->GetPoints();
  vtkDataArray* normals = mirrored->GetPointData()->GetNormals();
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double x[3];
    double reflected[3];
    points->GetPoint(i, x);
    reflect(x, reflected);
    points->SetPoint(i, reflected);
    if (normals && normals->GetNumberOfComponents() == 3 && i < normals->GetNumberOfTuples())
    {
      // The reflected normal, negated: the unit vector from x' to the
      // mirror image of x - m.
      double m[3];
      normals->GetTuple(i, m);
      const double tip[3] = { x[0] - m[0], x[1] - m[1], x[2] - m[2] };
      double tipReflected[3];
      reflect(tip, tipReflected);
      double v[3] = { tipReflected[0] - reflected[0], tipReflected[1] - reflected[1],
        tipReflected[2] - reflected[2] };
      vtkMath::Normalize(v);
      normals->SetTuple(i, v);
    }
  }
  if (points)
  {
    points->Modified();
  }

  CSurfaceObject* previous = this->LastMirrorIndex >= 0
    ? this->GetSurface(static_cast<unsigned int>(this->LastMirrorIndex))
    : nullptr;
  OperationOutcome outcome;
  if (previous && previous->GetName() == name)
  {
    previous->GetPolyData()->DeepCopy(mirrored);
    previous->GetPolyData()->Modified();
    outcome.AddChanged("result", this->LastMirrorIndex);
    return outcome.Succeed();
  }
  this->NewResultObject(mirrored, name);
  this->LastMirrorIndex = static_cast<int>(this->Objects.size()) - 1;
  outcome.AddCreated("result", this->LastMirrorIndex);
  return outcome.Succeed();
}

OperationOutcome C3DScene::FlipObject(
  unsigned int index, const ReplaceParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  OperationOutcome outcome;
  vtkNew<vtkTransform> mirror;
  mirror->Scale(-1, 1, 1);
  vtkNew<vtkTransformPolyDataFilter> transform;
  transform->SetTransform(mirror);
  transform->SetInputData(object->WorldCopy());
  // A reflection turns the surface inside out; reversing the cell order
  // keeps its outside outside (and normals computed from it outward).
  vtkNew<vtkReverseSense> reverse;
  reverse->SetInputConnection(transform->GetOutputPort());
  reverse->ReverseCellsOn();
  reverse->ReverseNormalsOff();
  if (!RunFilter(reverse, "The object could not be flipped", progress, outcome))
  {
    return outcome;
  }
  vtkSmartPointer<vtkPolyData> flipped = reverse->GetOutput();

  if (flipped->GetPointData()->GetNormals())
  {
    vtkNew<vtkPolyDataNormals> normals;
    normals->SetInputData(flipped);
    normals->SplittingOff();
    normals->ConsistencyOn();
    normals->SetFeatureAngle(90);
    if (!RunFilter(
          normals, "The normals of the flipped object could not be computed", progress, outcome))
    {
      return outcome;
    }
    flipped = normals->GetOutput();
  }

  outcome.AddStored("result",
    this->StoreResult(object, flipped, parameters.Replace, true, object->GetName() + "_flip"),
    parameters.Replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::MergeAllSets(Progress*)
{
  if (this->Objects.empty())
  {
    return InvalidObject();
  }

  // What to carry is decided by the first object and confirmed by all.
  vtkDataArray* firstScalars = this->Objects[0]->GetPolyData()->GetPointData()->GetScalars();
  const int components = firstScalars ? firstScalars->GetNumberOfComponents() : 0;
  bool doubleScalars = components == 1;
  bool colourScalars = components == 3;
  bool withNormals = true;
  for (const auto& object : this->Objects)
  {
    vtkPointData* pd = object->GetPolyData()->GetPointData();
    vtkDataArray* scalars = pd->GetScalars();
    if (!scalars || scalars->GetNumberOfComponents() != components ||
      scalars->GetNumberOfTuples() < object->GetPolyData()->GetNumberOfPoints())
    {
      doubleScalars = colourScalars = false;
    }
    else
    {
      doubleScalars = doubleScalars && scalars->GetDataType() == VTK_DOUBLE;
      colourScalars = colourScalars && scalars->GetDataType() == VTK_UNSIGNED_CHAR;
    }
    vtkDataArray* normals = pd->GetNormals();
    if (!normals || normals->GetDataType() != VTK_DOUBLE || normals->GetNumberOfComponents() != 3 ||
      normals->GetNumberOfTuples() < object->GetPolyData()->GetNumberOfPoints())
    {
      withNormals = false;
    }
  }

  // Double coordinates when any object has them, so that merging loses
  // no precision.
  vtkNew<vtkPoints> points;
  for (const auto& object : this->Objects)
  {
    vtkPoints* own = object->GetPolyData()->GetPoints();
    if (own && own->GetDataType() == VTK_DOUBLE)
    {
      points->SetDataTypeToDouble();
    }
  }
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> values;
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetNumberOfComponents(3);
  for (const auto& object : this->Objects)
  {
    vtkPolyData* pd = object->GetPolyData();
    vtkDataArray* objectNormals = pd->GetPointData()->GetNormals();
    vtkDataArray* objectScalars = pd->GetPointData()->GetScalars();
    for (vtkIdType i = 0; i < pd->GetNumberOfPoints(); ++i)
    {
      const vtkIdType id = points->InsertNextPoint(pd->GetPoint(i));
      verts->InsertNextCell(1, &id);
      if (withNormals)
      {
        normals->InsertNextTuple(objectNormals->GetTuple(i));
      }
      if (doubleScalars)
      {
        values->InsertNextValue(objectScalars->GetComponent(i, 0));
      }
      else if (colourScalars)
      {
        colours->InsertNextTuple(i, objectScalars);
      }
    }
  }

  vtkNew<vtkPolyData> merged;
  merged->SetPoints(points);
  merged->SetVerts(verts);
  if (withNormals)
  {
    merged->GetPointData()->SetNormals(normals);
  }
  if (doubleScalars)
  {
    merged->GetPointData()->SetScalars(values);
  }
  else if (colourScalars)
  {
    merged->GetPointData()->SetScalars(colours);
  }
  this->NewResultObject(merged, "AllMerged");
  OperationOutcome outcome;
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}

OperationOutcome C3DScene::CalculateNormals(
  unsigned int index, const NormalsParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  OperationOutcome outcome;
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(object->GetPolyData());
  normals->SetSplitting(parameters.Split);
  normals->SetFeatureAngle(parameters.Angle);
  normals->SetFlipNormals(parameters.Flip);
  normals->ConsistencyOn();
  normals->NonManifoldTraversalOff();
  if (!RunFilter(normals, "The normals could not be computed", progress, outcome))
  {
    return outcome;
  }
  outcome.AddStored("result",
    this->StoreResult(
      object, normals->GetOutput(), parameters.Replace, false, object->GetName() + "_normals"),
    parameters.Replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::SmoothSurface(
  unsigned int index, const SmoothParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  const SmoothParameters& p = parameters;
  const bool sinc = p.Method == 1;
  OperationOutcome outcome;
  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  if (sinc)
  {
    vtkNew<vtkWindowedSincPolyDataFilter> smooth;
    smooth->SetNumberOfIterations(p.Iterations);
    smooth->SetPassBand(p.Relaxation);
    smooth->SetBoundarySmoothing(p.BoundarySmoothing);
    smooth->SetFeatureEdgeSmoothing(p.FeatureEdgeSmoothing);
    smooth->SetFeatureAngle(p.FeatureAngle);
    smooth->SetGenerateErrorScalars(p.ErrorScalars);
    filter = smooth;
  }
  else
  {
    vtkNew<vtkSmoothPolyDataFilter> smooth;
    smooth->SetNumberOfIterations(p.Iterations);
    smooth->SetRelaxationFactor(p.Relaxation);
    smooth->SetBoundarySmoothing(p.BoundarySmoothing);
    smooth->SetFeatureEdgeSmoothing(p.FeatureEdgeSmoothing);
    smooth->SetFeatureAngle(p.FeatureAngle);
    smooth->SetGenerateErrorScalars(p.ErrorScalars);
    filter = smooth;
  }
  filter->SetInputData(object->GetPolyData());
  if (!RunFilter(filter, "The surface could not be smoothed", progress, outcome))
  {
    return outcome;
  }

  const std::string name = object->GetName() + (sinc ? "_SincSmooth" : "_LaplacianSmooth") +
    "_it_" + Num(p.Iterations) + "_relax_" + Num(p.Relaxation) + "_BoundarySmooth_" +
    Flag(p.BoundarySmoothing) + "_FeatureEdgeSmooth_" + Flag(p.FeatureEdgeSmoothing) +
    "_FeatureAngle_" + Num(p.FeatureAngle);
  // A replaced source keeps its name.
  outcome.AddStored(
    "result", this->StoreResult(object, filter->GetOutput(), p.Replace, false, name), p.Replace);
  return outcome.Succeed();
}

namespace
{
// The polygons of a triangulated surface that have no area: a corner
// repeated, or three corners on one line (or on one point).
std::vector<vtkIdType> DegenerateTriangles(vtkPolyData* surface)
{
  std::vector<vtkIdType> cells;
  vtkPoints* points = surface->GetPoints();
  vtkCellArray* polys = surface->GetPolys();
  if (!points || !polys)
  {
    return cells;
  }
  // Polygons come after the vertices and lines in the cell numbering.
  vtkIdType cell = surface->GetNumberOfVerts() + surface->GetNumberOfLines();
  vtkIdType count = 0;
  const vtkIdType* ids = nullptr;
  auto iterator = vtk::TakeSmartPointer(polys->NewIterator());
  for (iterator->GoToFirstCell(); !iterator->IsDoneWithTraversal();
       iterator->GoToNextCell(), ++cell)
  {
    iterator->GetCurrentCell(count, ids);
    if (count != 3)
    {
      continue;
    }
    bool flat = ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2];
    if (!flat)
    {
      double a[3], b[3], c[3], u[3], v[3], n[3];
      points->GetPoint(ids[0], a);
      points->GetPoint(ids[1], b);
      points->GetPoint(ids[2], c);
      vtkMath::Subtract(b, a, u);
      vtkMath::Subtract(c, a, v);
      vtkMath::Cross(u, v, n);
      flat = n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0;
    }
    if (flat)
    {
      cells.push_back(cell);
    }
  }
  return cells;
}
} // namespace

OperationOutcome C3DScene::DecimateSurface(
  unsigned int index, const DecimateParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  // The filters take the reduction in single precision.
  const float targetReduction = static_cast<float>(parameters.Reduction);
  OperationOutcome outcome;
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(object->GetPolyData());
  if (!RunFilter(triangles, "The surface could not be triangulated", progress, outcome))
  {
    return outcome;
  }
  // Triangles without area (a corner repeated, or three corners on one
  // line) are left out: the decimation filters crash on a repeated corner.
  vtkSmartPointer<vtkPolyData> surface = triangles->GetOutput();
  const std::vector<vtkIdType> degenerate = DegenerateTriangles(surface);
  if (!degenerate.empty())
  {
    surface = vtkSmartPointer<vtkPolyData>::New();
    surface->DeepCopy(triangles->GetOutput());
    surface->BuildCells();
    for (vtkIdType cell : degenerate)
    {
      surface->DeleteCell(cell);
    }
    surface->RemoveDeletedCells();
    orvane::LogInfo() << "Left out " << degenerate.size()
                      << " triangles without area before decimating";
  }
  if (surface->GetNumberOfPolys() == 0)
  {
    return OperationOutcome::Failure("Selected object has no triangles to decimate");
  }

  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  std::string suffix;
  if (parameters.Method == 0)
  {
    vtkNew<vtkDecimatePro> decimate;
    decimate->SetPreserveTopology(parameters.PreserveTopology);
    decimate->SetTargetReduction(targetReduction);
    filter = decimate;
    suffix = "_DecimatePro_";
  }
  else
  {
    vtkNew<vtkQuadricDecimation> decimate;
    decimate->SetTargetReduction(targetReduction);
    filter = decimate;
    suffix = "_QuadricDecimation_";
  }
  filter->SetInputData(surface);
  if (!RunFilter(filter, "The surface could not be decimated", progress, outcome))
  {
    return outcome;
  }
  if (filter->GetOutput()->GetNumberOfPolys() == 0)
  {
    return OperationOutcome::Failure("Decimation left no triangles");
  }

  outcome.AddStored("result",
    this->StoreResult(object, filter->GetOutput(), parameters.Replace, false,
      object->GetName() + suffix + Num(targetReduction)),
    parameters.Replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::SubdivideSurface(
  unsigned int index, const SubdivideParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  const int subdivisions = parameters.Subdivisions;
  OperationOutcome outcome;
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(object->GetPolyData());
  if (!RunFilter(triangles, "The surface could not be triangulated", progress, outcome))
  {
    return outcome;
  }
  if (triangles->GetOutput()->GetNumberOfPolys() == 0)
  {
    return OperationOutcome::Failure("Selected object has no triangles to subdivide");
  }

  // Every subdivision multiplies the triangles by four; refuse counts whose
  // result could not be held instead of exhausting the memory.
  const double maximumTriangles = 1e9;
  const double expected = static_cast<double>(triangles->GetOutput()->GetNumberOfPolys()) *
    std::pow(4.0, static_cast<double>(subdivisions));
  if (subdivisions < 0 || expected > maximumTriangles)
  {
    return OperationOutcome::Failure("Number of subdivisions not valid!");
  }

  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  std::string suffix;
  if (parameters.Method == 1)
  {
    auto subdivide = vtkSmartPointer<vtkButterflySubdivisionFilter>::New();
    subdivide->SetNumberOfSubdivisions(subdivisions);
    filter = subdivide;
    suffix = "_ButterflySubdivided_";
  }
  else if (parameters.Method == 2)
  {
    auto subdivide = vtkSmartPointer<vtkLoopSubdivisionFilter>::New();
    subdivide->SetNumberOfSubdivisions(subdivisions);
    filter = subdivide;
    suffix = "_LoopSubdivided_";
  }
  else
  {
    auto subdivide = vtkSmartPointer<vtkLinearSubdivisionFilter>::New();
    subdivide->SetNumberOfSubdivisions(subdivisions);
    filter = subdivide;
    suffix = "_LinearSubdivided_";
  }
  filter->SetInputConnection(triangles->GetOutputPort());
  if (!RunFilter(filter, "The surface could not be subdivided", progress, outcome))
  {
    return outcome;
  }

  outcome.AddStored("result",
    this->StoreResult(object, filter->GetOutput(), parameters.Replace, false,
      object->GetName() + suffix + Num(subdivisions)),
    parameters.Replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::ExtractFeatureEdges(
  unsigned int index, const FeatureEdgesParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  const double featureAngle = parameters.Angle;
  OperationOutcome outcome;
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(object->GetPolyData());
  edges->BoundaryEdgesOff();
  edges->FeatureEdgesOff();
  edges->NonManifoldEdgesOff();
  edges->ManifoldEdgesOff();
  std::string suffix;
  switch (parameters.Type)
  {
    case 0:
      edges->BoundaryEdgesOn();
      suffix = "_BoundaryEdges";
      break;
    case 1:
      edges->NonManifoldEdgesOn();
      suffix = "_NonManifoldEdges";
      break;
    case 2:
      edges->ManifoldEdgesOn();
      suffix = "_ManifoldEdges";
      break;
    case 3:
      edges->FeatureEdgesOn();
      edges->SetFeatureAngle(featureAngle);
      suffix = "_FeatureEdges_" + Num(featureAngle);
      break;
    default:
      return OperationOutcome::Failure("Edge type not valid!");
  }
  if (!RunFilter(edges, "The edges could not be extracted", progress, outcome))
  {
    return outcome;
  }
  if (edges->GetOutput()->GetNumberOfLines() == 0)
  {
    return OperationOutcome::Failure("The object has no edges of this type");
  }
  this->NewResultObject(edges->GetOutput(), object->GetName() + suffix);
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}

OperationOutcome C3DScene::ExtractConnectivity(
  unsigned int index, const ConnectivityParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  const int mode = parameters.Mode;
  const bool replace = parameters.Replace;
  if (mode < 0 || mode > 2)
  {
    return OperationOutcome::Failure("Connectivity mode not valid!");
  }
  CSurfaceObject* object = this->Objects[index].get();
  OperationOutcome outcome;
  const std::string name = object->GetName();
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  connectivity->SetInputData(object->GetPolyData());
  connectivity->ColorRegionsOn();

  if (mode == 1)
  {
    connectivity->SetExtractionModeToLargestRegion();
    vtkNew<vtkRemoveUnusedPolyDataPoints> clean;
    clean->SetInputConnection(connectivity->GetOutputPort());
    if (!RunFilter(clean, "The connected regions could not be found", progress, outcome))
    {
      return outcome;
    }
    outcome.AddStored("result",
      this->StoreResult(object, clean->GetOutput(), replace, false, name + "_largestregion"),
      replace);
    return outcome.Succeed();
  }

  connectivity->SetExtractionModeToSpecifiedRegions();
  if (!RunFilter(connectivity, "The connected regions could not be found", progress, outcome))
  {
    return outcome;
  }
  const int regions = connectivity->GetNumberOfExtractedRegions();
  std::vector<vtkSmartPointer<vtkPolyData>> parts = SplitRegions(object->GetPolyData());
  if (static_cast<int>(parts.size()) != regions)
  {
    // Should the two ever disagree, the filter's regions decide.
    parts.clear();
    for (int i = 0; i < regions; ++i)
    {
      parts.push_back(ExtractRegion(connectivity, i));
    }
  }
  if (mode == 0)
  {
    if (regions == 0)
    {
      return OperationOutcome::Failure("The object has no connected regions");
    }
    // Every region, numbered, even when there is only one.
    for (int i = 0; i < regions; ++i)
    {
      this->NewResultObject(parts[static_cast<size_t>(i)], name + "_connect" + Num(i));
      outcome.AddCreated("result", this->GetNumberOfObjects() - 1, i);
    }
    return outcome.Succeed();
  }

  int best = 0;
  double bestSpread = 0.0;
  for (int i = 0; i < regions; ++i)
  {
    const double spread = MeanDistanceFromCentroid(parts[static_cast<size_t>(i)]);
    if (spread > bestSpread)
    {
      bestSpread = spread;
      best = i;
    }
  }
  vtkSmartPointer<vtkPolyData> outer =
    regions > 0 ? parts[static_cast<size_t>(best)] : ExtractRegion(connectivity, best);
  outcome.AddStored(
    "result", this->StoreResult(object, outer, replace, false, name + "_outersurface"), replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::ScalarThreshold(
  unsigned int index, const ThresholdParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  const double low = parameters.Low;
  const double high = parameters.High;
  OperationOutcome outcome;
  if (!object->GetPolyData()->GetPointData()->GetScalars())
  {
    return OperationOutcome::Failure("Selected object does not contain scalar values");
  }
  vtkNew<vtkClipPolyData> above;
  above->SetInputData(object->GetPolyData());
  above->GenerateClipScalarsOff();
  above->GenerateClippedOutputOff();
  above->SetValue(low);
  above->InsideOutOff();
  vtkNew<vtkClipPolyData> below;
  below->SetInputConnection(above->GetOutputPort());
  below->GenerateClipScalarsOff();
  below->GenerateClippedOutputOff();
  below->SetValue(high);
  below->InsideOutOn();
  if (!RunFilter(below, "The scalars could not be thresholded", progress, outcome))
  {
    return outcome;
  }
  vtkPolyData* band = below->GetOutput();
  if (band->GetNumberOfPoints() < 1)
  {
    return OperationOutcome::Failure(
      "Thresholding resulted in zero points, new point cloud was not created!");
  }

  const std::string name = object->GetName() + "_threshold_" + Num(low) + "_to_" + Num(high);
  if (parameters.Replace)
  {
    this->ReplaceSource(object, band, false);
    object->SetName(name);
    object->UpdateScalarDisplay();
    outcome.AddChanged("result", static_cast<int>(index));
    return outcome.Succeed();
  }
  // The new object lies where the source is drawn.
  vtkNew<vtkTransform> placement;
  placement->SetMatrix(object->GetActor()->GetMatrix());
  vtkNew<vtkTransformPolyDataFilter> transform;
  transform->SetTransform(placement);
  transform->SetInputData(band);
  if (!RunFilter(transform, "The kept part could not be placed", progress, outcome))
  {
    return outcome;
  }
  this->NewResultObject(transform->GetOutput(), name);
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}

OperationOutcome C3DScene::CloseHoles(
  unsigned int index, const ReplaceParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  CSurfaceObject* object = this->Objects[index].get();
  OperationOutcome outcome;
  vtkNew<vtkTesselateBoundaryLoops> close;
  close->SetInputData(object->WorldCopy());
  close->AppendTesselationToInputOn();
  if (!RunFilter(close, "The holes could not be closed", progress, outcome))
  {
    return outcome;
  }
  outcome.AddStored("result",
    this->StoreResult(
      object, close->GetOutput(), parameters.Replace, true, object->GetName() + "_CloseHoles"),
    parameters.Replace);
  return outcome.Succeed();
}

namespace
{
// The points of `data` inside (or, with `outside`, outside) the box, with
// the cells all of whose points are kept, and their point data.
vtkSmartPointer<vtkPolyData> CropToBox(
  vtkPolyData* data, const Vector3& minimum, const Vector3& maximum, bool outside)
{
  const vtkIdType n = data->GetNumberOfPoints();
  std::vector<vtkIdType> map(static_cast<std::size_t>(n), -1);
  vtkNew<vtkIdList> kept;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    data->GetPoint(i, p);
    const bool inside = p[0] >= minimum[0] && p[0] <= maximum[0] && p[1] >= minimum[1] &&
      p[1] <= maximum[1] && p[2] >= minimum[2] && p[2] <= maximum[2];
    if (inside != outside)
    {
      map[static_cast<std::size_t>(i)] = kept->GetNumberOfIds();
      kept->InsertNextId(i);
    }
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  points->SetDataType(data->GetPoints()->GetDataType());
  data->GetPoints()->GetPoints(kept, points);
  result->SetPoints(points);
  result->GetPointData()->CopyAllocate(data->GetPointData(), kept->GetNumberOfIds());
  for (vtkIdType k = 0; k < kept->GetNumberOfIds(); ++k)
  {
    result->GetPointData()->CopyData(data->GetPointData(), kept->GetId(k), k);
  }

  vtkCellArray* kinds[4] = { data->GetVerts(), data->GetLines(), data->GetPolys(),
    data->GetStrips() };
  vtkNew<vtkIdList> ids;
  for (int kind = 0; kind < 4; ++kind)
  {
    vtkNew<vtkCellArray> cells;
    for (vtkIdType c = 0; kinds[kind] && c < kinds[kind]->GetNumberOfCells(); ++c)
    {
      kinds[kind]->GetCellAtId(c, ids);
      bool whole = ids->GetNumberOfIds() > 0;
      for (vtkIdType k = 0; whole && k < ids->GetNumberOfIds(); ++k)
      {
        const vtkIdType mapped = map[static_cast<std::size_t>(ids->GetId(k))];
        whole = mapped >= 0;
        ids->SetId(k, mapped);
      }
      if (whole)
      {
        cells->InsertNextCell(ids);
      }
    }
    switch (kind)
    {
      case 0:
        result->SetVerts(cells);
        break;
      case 1:
        result->SetLines(cells);
        break;
      case 2:
        result->SetPolys(cells);
        break;
      default:
        result->SetStrips(cells);
        break;
    }
  }
  return result;
}
} // namespace

OperationOutcome C3DScene::CropByBox(
  unsigned int index, const CropBoxParameters& parameters, Progress*)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  for (int d = 0; d < 3; ++d)
  {
    if (parameters.Minimum[static_cast<std::size_t>(d)] >
      parameters.Maximum[static_cast<std::size_t>(d)])
    {
      return OperationOutcome::Failure("Box minimum must not exceed box maximum");
    }
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkSmartPointer<vtkPolyData> kept =
    CropToBox(object->WorldCopy(), parameters.Minimum, parameters.Maximum, parameters.Outside);
  if (kept->GetNumberOfPoints() == 0)
  {
    return OperationOutcome::Failure(parameters.Outside
        ? "Every point lies inside the box; nothing would be left"
        : "No point lies inside the box");
  }
  OperationOutcome outcome;
  outcome.AddStored("result",
    this->StoreResult(object, kept, parameters.Replace, true,
      object->GetName() + (parameters.Outside ? "_CroppedOutside" : "_Cropped")),
    parameters.Replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::CreateCube(const CubeParameters& parameters, Progress* progress)
{
  const double xLength = parameters.X;
  const double yLength = parameters.Y;
  const double zLength = parameters.Z;
  OperationOutcome outcome;
  vtkNew<vtkCubeSource> cube;
  cube->SetXLength(xLength);
  cube->SetYLength(yLength);
  cube->SetZLength(zLength);
  if (!RunFilter(cube, "The cube could not be made", progress, outcome))
  {
    return outcome;
  }
  this->NewResultObject(
    cube->GetOutput(), "Cube_x_" + Num(xLength) + "_y_" + Num(yLength) + "_z_" + Num(zLength));
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}

OperationOutcome C3DScene::CreateSphere(const SphereParameters& parameters, Progress* progress)
{
  const SphereParameters& p = parameters;
  OperationOutcome outcome;
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(p.Radius);
  sphere->SetStartTheta(p.StartTheta);
  sphere->SetEndTheta(p.EndTheta);
  sphere->SetStartPhi(p.StartPhi);
  sphere->SetEndPhi(p.EndPhi);
  sphere->SetThetaResolution(p.ThetaResolution);
  sphere->SetPhiResolution(p.PhiResolution);
  sphere->SetCenter(p.Centre[0], p.Centre[1], p.Centre[2]);
  if (!RunFilter(sphere, "The sphere could not be made", progress, outcome))
  {
    return outcome;
  }
  this->NewResultObject(sphere->GetOutput(),
    "Sphere_r_" + Num(p.Radius) + "_sT_" + Num(p.StartTheta) + "_eT_" + Num(p.EndTheta) + "_sP_" +
      Num(p.StartPhi) + "_eP_" + Num(p.EndPhi) + "_tR_" + Num(p.ThetaResolution) + "_pR_" +
      Num(p.PhiResolution));
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}

OperationOutcome C3DScene::CreateCylinder(const CylinderParameters& parameters, Progress* progress)
{
  const double radius = parameters.Radius;
  const double height = parameters.Height;
  const int resolution = parameters.Resolution;
  const bool capping = parameters.Capping;
  OperationOutcome outcome;
  vtkNew<vtkCylinderSource> cylinder;
  cylinder->SetRadius(radius);
  cylinder->SetHeight(height);
  cylinder->SetCapping(capping);
  cylinder->SetResolution(resolution);
  if (!RunFilter(cylinder, "The cylinder could not be made", progress, outcome))
  {
    return outcome;
  }
  this->NewResultObject(cylinder->GetOutput(),
    "Cylinder_r_" + Num(radius) + "_h_" + Num(height) + "_res_" + Num(resolution) + "_cap_" +
      Flag(capping));
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}

OperationOutcome C3DScene::CreateTrapezoid(
  const TrapezoidParameters& parameters, Progress* progress)
{
  const TrapezoidParameters& p = parameters;
  OperationOutcome outcome;
  vtkNew<vtkTrapezoidSource> trapezoid;
  trapezoid->SetXLength(p.X);
  trapezoid->SetYLength(p.Y);
  trapezoid->SetZLength(p.Z);
  trapezoid->SetAlpha(p.Alpha);
  trapezoid->SetBeta(p.Beta);
  trapezoid->SetCapping(p.Capping);
  if (!RunFilter(trapezoid, "The trapezoid could not be made", progress, outcome))
  {
    return outcome;
  }
  this->NewResultObject(trapezoid->GetOutput(),
    "Trapezoid_x_" + Num(p.X) + "_y_" + Num(p.Y) + "_z_" + Num(p.Z) + "_alpha_" + Num(p.Alpha) +
      "_beta_" + Num(p.Beta) + "_cap_" + Flag(p.Capping));
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}
} // namespace orvane
