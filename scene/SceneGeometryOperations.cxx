// Geometry operations of the scene: cut and mirror by the cut plane, flip,
// merge, normals, smoothing, decimation, subdivision, feature edges,
// connectivity, scalar threshold, hole closing and the primitives.

#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "NumberFormat.h"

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
  std::vector<vtkIdType> parent(static_cast<size_t>(numberOfPoints));
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&parent](vtkIdType id) {
    while (parent[static_cast<size_t>(id)] != id)
    {
      parent[static_cast<size_t>(id)] =
        parent[static_cast<size_t>(parent[static_cast<size_t>(id)])];
      id = parent[static_cast<size_t>(id)];
    }
    return id;
  };
  vtkCellArray* kinds[4] = { surface->GetVerts(), surface->GetLines(), surface->GetPolys(),
    surface->GetStrips() };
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
        const vtkIdType a = find(ids->GetId(0));
        const vtkIdType b = find(ids->GetId(k));
        if (a != b)
        {
          parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
        }
      }
    }
  }

  // Regions numbered by their first cell, in cell id order.
  std::vector<int> rootRegion(static_cast<size_t>(numberOfPoints), -1);
  int regions = 0;
  std::vector<std::vector<int>> cellRegion(4);
  for (int kind = 0; kind < 4; ++kind)
  {
    vtkCellArray* cells = kinds[kind];
    const vtkIdType n = cells ? cells->GetNumberOfCells() : 0;
    cellRegion[static_cast<size_t>(kind)].assign(static_cast<size_t>(n), -1);
    for (vtkIdType c = 0; c < n; ++c)
    {
      cells->GetCellAtId(c, ids);
      if (ids->GetNumberOfIds() == 0)
      {
        continue;
      }
      int& region = rootRegion[static_cast<size_t>(find(ids->GetId(0)))];
      if (region < 0)
      {
        region = regions++;
      }
      cellRegion[static_cast<size_t>(kind)][static_cast<size_t>(c)] = region;
    }
  }

  std::vector<vtkSmartPointer<vtkPolyData>> parts(static_cast<size_t>(regions));
  std::vector<vtkSmartPointer<vtkPoints>> points(static_cast<size_t>(regions));
  std::vector<vtkSmartPointer<vtkDoubleArray>> normals(static_cast<size_t>(regions));
  vtkDataArray* inNormals = surface->GetPointData()->GetNormals();
  if (inNormals &&
    (inNormals->GetNumberOfComponents() != 3 || inNormals->GetNumberOfTuples() < numberOfPoints))
  {
    inNormals = nullptr;
  }
  for (int r = 0; r < regions; ++r)
  {
    parts[static_cast<size_t>(r)] = vtkSmartPointer<vtkPolyData>::New();
    points[static_cast<size_t>(r)] = vtkSmartPointer<vtkPoints>::New();
    points[static_cast<size_t>(r)]->SetDataType(surface->GetPoints()->GetDataType());
    if (inNormals)
    {
      normals[static_cast<size_t>(r)] = vtkSmartPointer<vtkDoubleArray>::New();
      normals[static_cast<size_t>(r)]->SetName("Normals");
      normals[static_cast<size_t>(r)]->SetNumberOfComponents(3);
    }
  }
  std::vector<vtkIdType> newIds(static_cast<size_t>(numberOfPoints), -1);
  for (vtkIdType id = 0; id < numberOfPoints; ++id)
  {
    const int r = rootRegion[static_cast<size_t>(find(id))];
    if (r < 0)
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
  for (int r = 0; r < regions; ++r)
  {
    parts[static_cast<size_t>(r)]->SetPoints(points[static_cast<size_t>(r)]);
    if (inNormals)
    {
      parts[static_cast<size_t>(r)]->GetPointData()->SetNormals(normals[static_cast<size_t>(r)]);
    }
  }
  for (int kind = 0; kind < 4; ++kind)
  {
    vtkCellArray* cells = kinds[kind];
    std::vector<vtkSmartPointer<vtkCellArray>> out(static_cast<size_t>(regions));
    const vtkIdType n = cells ? cells->GetNumberOfCells() : 0;
    for (vtkIdType c = 0; c < n; ++c)
    {
      const int r = cellRegion[static_cast<size_t>(kind)][static_cast<size_t>(c)];
      if (r < 0)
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
    for (int r = 0; r < regions; ++r)
    {
      vtkCellArray* regionCells = out[static_cast<size_t>(r)];
      if (!regionCells)
      {
        continue;
      }
      vtkPolyData* part = parts[static_cast<size_t>(r)];
      switch (kind)
      {
        case 0:
          part->SetVerts(regionCells);
          break;
        case 1:
          part->SetLines(regionCells);
          break;
        case 2:
          part->SetPolys(regionCells);
          break;
        default:
          part->SetStrips(regionCells);
          break;
      }
    }
  }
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

bool C3DScene::CutWithPlane(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  if (!this->CutPlane)
  {
    this->Message("No plane!");
    return false;
  }
  return this->CutWithPlane(index, this->CutPlane->GetCenter(), this->CutPlane->GetNormal());
}

bool C3DScene::CutWithPlane(unsigned int index, const double origin[3], const double normal[3])
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0)
  {
    this->Message("The plane has no normal");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkSmartPointer<vtkPolyData> world = object->WorldCopy();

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
  if (!this->RunFilter(clip, "The object could not be cut"))
  {
    return false;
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
  return true;
}

bool C3DScene::MirrorInPlane(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  if (!this->CutPlane)
  {
    this->Message("No plane!");
    return false;
  }
  return this->MirrorInPlane(index, this->CutPlane->GetCenter(), this->CutPlane->GetNormal());
}

bool C3DScene::MirrorInPlane(
  unsigned int index, const double planeOrigin[3], const double planeNormal[3])
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkSmartPointer<vtkPolyData> mirrored = object->WorldCopy();
  const std::string name = object->GetName() + "_mirror";

  const double origin[3] = { planeOrigin[0], planeOrigin[1], planeOrigin[2] };
  double normal[3] = { planeNormal[0], planeNormal[1], planeNormal[2] };
  if (vtkMath::Normalize(normal) == 0.0)
  {
    this->Message("The plane has no normal");
    return false;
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
  if (previous && previous->GetName() == name)
  {
    previous->GetPolyData()->DeepCopy(mirrored);
    previous->GetPolyData()->Modified();
    return true;
  }
  this->NewResultObject(mirrored, name);
  this->LastMirrorIndex = static_cast<int>(this->Objects.size()) - 1;
  return true;
}

bool C3DScene::FlipObject(unsigned int index, bool replace)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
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
  if (!this->RunFilter(reverse, "The object could not be flipped"))
  {
    return false;
  }
  vtkSmartPointer<vtkPolyData> flipped = reverse->GetOutput();

  if (flipped->GetPointData()->GetNormals())
  {
    vtkNew<vtkPolyDataNormals> normals;
    normals->SetInputData(flipped);
    normals->SplittingOff();
    normals->ConsistencyOn();
    normals->SetFeatureAngle(90);
    if (!this->RunFilter(normals, "The normals of the flipped object could not be computed"))
    {
      return false;
    }
    flipped = normals->GetOutput();
  }

  this->StoreResult(object, flipped, replace, true, object->GetName() + "_flip");
  return true;
}

bool C3DScene::MergeAllSets()
{
  if (this->Objects.empty())
  {
    this->Message("Selected object not valid!");
    return false;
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

  vtkNew<vtkPoints> points;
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
  return true;
}

bool C3DScene::CalculateNormals(
  unsigned int index, bool replace, bool flip, bool splitting, double featureAngle)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(object->GetPolyData());
  normals->SetSplitting(splitting);
  normals->SetFeatureAngle(featureAngle);
  normals->SetFlipNormals(flip);
  normals->ConsistencyOn();
  normals->NonManifoldTraversalOff();
  if (!this->RunFilter(normals, "The normals could not be computed"))
  {
    return false;
  }
  this->StoreResult(object, normals->GetOutput(), replace, false, object->GetName() + "_normals");
  return true;
}

bool C3DScene::SmoothSurface(unsigned int index, bool replace, bool sinc, int iterations,
  double relaxationOrPassBand, bool boundarySmoothing, bool featureEdgeSmoothing,
  double featureAngle, bool errorScalars)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  if (sinc)
  {
    vtkNew<vtkWindowedSincPolyDataFilter> smooth;
    smooth->SetNumberOfIterations(iterations);
    smooth->SetPassBand(relaxationOrPassBand);
    smooth->SetBoundarySmoothing(boundarySmoothing);
    smooth->SetFeatureEdgeSmoothing(featureEdgeSmoothing);
    smooth->SetFeatureAngle(featureAngle);
    smooth->SetGenerateErrorScalars(errorScalars);
    filter = smooth;
  }
  else
  {
    vtkNew<vtkSmoothPolyDataFilter> smooth;
    smooth->SetNumberOfIterations(iterations);
    smooth->SetRelaxationFactor(relaxationOrPassBand);
    smooth->SetBoundarySmoothing(boundarySmoothing);
    smooth->SetFeatureEdgeSmoothing(featureEdgeSmoothing);
    smooth->SetFeatureAngle(featureAngle);
    smooth->SetGenerateErrorScalars(errorScalars);
    filter = smooth;
  }
  filter->SetInputData(object->GetPolyData());
  if (!this->RunFilter(filter, "The surface could not be smoothed"))
  {
    return false;
  }

  if (replace)
  {
    this->ReplaceSource(object, filter->GetOutput(), false);
    return true;
  }
  const std::string name = object->GetName() + (sinc ? "_SincSmooth" : "_LaplacianSmooth") +
    "_it_" + Num(iterations) + "_relax_" + Num(relaxationOrPassBand) + "_BoundarySmooth_" +
    Flag(boundarySmoothing) + "_FeatureEdgeSmooth_" + Flag(featureEdgeSmoothing) +
    "_FeatureAngle_" + Num(featureAngle);
  this->NewResultObject(filter->GetOutput(), name);
  return true;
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

bool C3DScene::DecimateSurface(
  unsigned int index, bool replace, int method, float targetReduction, bool preserveTopology)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(object->GetPolyData());
  if (!this->RunFilter(triangles, "The surface could not be triangulated"))
  {
    return false;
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
    this->Message("Selected object has no triangles to decimate");
    return false;
  }

  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  std::string suffix;
  if (method == 0)
  {
    vtkNew<vtkDecimatePro> decimate;
    decimate->SetPreserveTopology(preserveTopology);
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
  if (!this->RunFilter(filter, "The surface could not be decimated"))
  {
    return false;
  }
  if (filter->GetOutput()->GetNumberOfPolys() == 0)
  {
    this->Message("Decimation left no triangles");
    return false;
  }

  this->StoreResult(
    object, filter->GetOutput(), replace, false, object->GetName() + suffix + Num(targetReduction));
  return true;
}

bool C3DScene::SubdivideSurface(unsigned int index, bool replace, int method, int subdivisions)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(object->GetPolyData());
  if (!this->RunFilter(triangles, "The surface could not be triangulated"))
  {
    return false;
  }
  if (triangles->GetOutput()->GetNumberOfPolys() == 0)
  {
    this->Message("Selected object has no triangles to subdivide");
    return false;
  }

  // Every subdivision multiplies the triangles by four; refuse counts whose
  // result could not be held instead of exhausting the memory.
  const double maximumTriangles = 1e9;
  const double expected = static_cast<double>(triangles->GetOutput()->GetNumberOfPolys()) *
    std::pow(4.0, static_cast<double>(subdivisions));
  if (subdivisions < 0 || expected > maximumTriangles)
  {
    this->Message("Number of subdivisions not valid!");
    return false;
  }

  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  std::string suffix;
  if (method == 1)
  {
    auto subdivide = vtkSmartPointer<vtkButterflySubdivisionFilter>::New();
    subdivide->SetNumberOfSubdivisions(subdivisions);
    filter = subdivide;
    suffix = "_ButterflySubdivided_";
  }
  else if (method == 2)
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
  if (!this->RunFilter(filter, "The surface could not be subdivided"))
  {
    return false;
  }

  this->StoreResult(
    object, filter->GetOutput(), replace, false, object->GetName() + suffix + Num(subdivisions));
  return true;
}

bool C3DScene::ExtractFeatureEdges(unsigned int index, int edgeType, double featureAngle)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(object->GetPolyData());
  edges->BoundaryEdgesOff();
  edges->FeatureEdgesOff();
  edges->NonManifoldEdgesOff();
  edges->ManifoldEdgesOff();
  std::string suffix;
  switch (edgeType)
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
      return false;
  }
  if (!this->RunFilter(edges, "The edges could not be extracted"))
  {
    return false;
  }
  if (edges->GetOutput()->GetNumberOfLines() == 0)
  {
    this->Message("The object has no edges of this type");
    return false;
  }
  this->NewResultObject(edges->GetOutput(), object->GetName() + suffix);
  return true;
}

bool C3DScene::ExtractConnectivity(unsigned int index, bool replace, int mode)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  if (mode < 0 || mode > 2)
  {
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  const std::string name = object->GetName();
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  connectivity->SetInputData(object->GetPolyData());
  connectivity->ColorRegionsOn();

  if (mode == 1)
  {
    connectivity->SetExtractionModeToLargestRegion();
    vtkNew<vtkRemoveUnusedPolyDataPoints> clean;
    clean->SetInputConnection(connectivity->GetOutputPort());
    if (!this->RunFilter(clean, "The connected regions could not be found"))
    {
      return false;
    }
    if (replace)
    {
      this->ReplaceSource(object, clean->GetOutput(), false);
    }
    else
    {
      this->NewResultObject(clean->GetOutput(), name + "_largestregion");
    }
    return true;
  }

  connectivity->SetExtractionModeToSpecifiedRegions();
  if (!this->RunFilter(connectivity, "The connected regions could not be found"))
  {
    return false;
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
    for (int i = 0; i < regions; ++i)
    {
      this->NewResultObject(parts[static_cast<size_t>(i)], name + "_connect" + Num(i));
    }
    return regions > 0;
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
  this->StoreResult(object, outer, replace, false, name + "_outersurface");
  return true;
}

bool C3DScene::ScalarThreshold(unsigned int index, bool replace, double low, double high)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  if (!object->GetPolyData()->GetPointData()->GetScalars())
  {
    this->Message("Selected object does not contain scalar values");
    return false;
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
  if (!this->RunFilter(below, "The scalars could not be thresholded"))
  {
    return false;
  }
  vtkPolyData* band = below->GetOutput();
  if (band->GetNumberOfPoints() < 1)
  {
    this->Message("Thresholding resulted in zero points, new point cloud was not created!");
    return false;
  }

  const std::string name = object->GetName() + "_threshold_" + Num(low) + "_to_" + Num(high);
  if (replace)
  {
    this->ReplaceSource(object, band, false);
    object->SetName(name);
    object->UpdateScalarDisplay();
    return true;
  }
  // The new object lies where the source is drawn.
  vtkNew<vtkTransform> placement;
  placement->SetMatrix(object->GetActor()->GetMatrix());
  vtkNew<vtkTransformPolyDataFilter> transform;
  transform->SetTransform(placement);
  transform->SetInputData(band);
  if (!this->RunFilter(transform, "The kept part could not be placed"))
  {
    return false;
  }
  this->NewResultObject(transform->GetOutput(), name);
  return true;
}

bool C3DScene::CloseHoles(unsigned int index, bool replace)
{
  if (!this->ValidIndex(index))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkNew<vtkTesselateBoundaryLoops> close;
  close->SetInputData(object->WorldCopy());
  close->AppendTesselationToInputOn();
  if (!this->RunFilter(close, "The holes could not be closed"))
  {
    return false;
  }
  this->StoreResult(object, close->GetOutput(), replace, true, object->GetName() + "_CloseHoles");
  return true;
}

bool C3DScene::CreateCube(double xLength, double yLength, double zLength)
{
  vtkNew<vtkCubeSource> cube;
  cube->SetXLength(xLength);
  cube->SetYLength(yLength);
  cube->SetZLength(zLength);
  if (!this->RunFilter(cube, "The cube could not be made"))
  {
    return false;
  }
  this->NewResultObject(
    cube->GetOutput(), "Cube_x_" + Num(xLength) + "_y_" + Num(yLength) + "_z_" + Num(zLength));
  return true;
}

bool C3DScene::CreateSphere(double radius, double startTheta, double endTheta, double startPhi,
  double endPhi, int thetaResolution, int phiResolution, const double centre[3])
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(radius);
  sphere->SetStartTheta(startTheta);
  sphere->SetEndTheta(endTheta);
  sphere->SetStartPhi(startPhi);
  sphere->SetEndPhi(endPhi);
  sphere->SetThetaResolution(thetaResolution);
  sphere->SetPhiResolution(phiResolution);
  sphere->SetCenter(centre[0], centre[1], centre[2]);
  if (!this->RunFilter(sphere, "The sphere could not be made"))
  {
    return false;
  }
  this->NewResultObject(sphere->GetOutput(),
    "Sphere_r_" + Num(radius) + "_sT_" + Num(startTheta) + "_eT_" + Num(endTheta) + "_sP_" +
      Num(startPhi) + "_eP_" + Num(endPhi) + "_tR_" + Num(thetaResolution) + "_pR_" +
      Num(phiResolution));
  return true;
}

bool C3DScene::CreateCylinder(double radius, double height, int resolution, bool capping)
{
  vtkNew<vtkCylinderSource> cylinder;
  cylinder->SetRadius(radius);
  cylinder->SetHeight(height);
  cylinder->SetCapping(capping);
  cylinder->SetResolution(resolution);
  if (!this->RunFilter(cylinder, "The cylinder could not be made"))
  {
    return false;
  }
  this->NewResultObject(cylinder->GetOutput(),
    "Cylinder_r_" + Num(radius) + "_h_" + Num(height) + "_res_" + Num(resolution) + "_cap_" +
      Flag(capping));
  return true;
}

bool C3DScene::CreateTrapezoid(
  double xLength, double yLength, double zLength, double alpha, double beta, bool capping)
{
  vtkNew<vtkTrapezoidSource> trapezoid;
  trapezoid->SetXLength(xLength);
  trapezoid->SetYLength(yLength);
  trapezoid->SetZLength(zLength);
  trapezoid->SetAlpha(alpha);
  trapezoid->SetBeta(beta);
  trapezoid->SetCapping(capping);
  if (!this->RunFilter(trapezoid, "The trapezoid could not be made"))
  {
    return false;
  }
  this->NewResultObject(trapezoid->GetOutput(),
    "Trapezoid_x_" + Num(xLength) + "_y_" + Num(yLength) + "_z_" + Num(zLength) + "_alpha_" +
      Num(alpha) + "_beta_" + Num(beta) + "_cap_" + Flag(capping));
  return true;
}
} // namespace orvane
