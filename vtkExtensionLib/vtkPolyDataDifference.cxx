/*
 * Measures how far the points of one surface lie from another by closest-cell search. RequestData
 * fetches the surfaces and turns a failed allocation into an error, while Execute checks the
 * coordinates, builds a tree over the target and wraps it with the optional normals in a query.
 * MeasureAllPoints then fills one scalar per source point, or MeasureSamples takes evenly spaced
 * points, checks each match against a second tree of border edges and leaves the survivors to
 * StoreSamples. Both fill preallocated slots by index from parallel callbacks, and an aborted run
 * is discarded whole.
 */
#include "vtkPolyDataDifference.h"

#include "ClosestCellTree.h"
#include "RegistrationHelpers.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <atomic>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkPolyDataDifference);

vtkPolyDataDifference::vtkPolyDataDifference()
{
  this->SetNumberOfInputPorts(2);
}

vtkPolyDataDifference::~vtkPolyDataDifference() = default;

void vtkPolyDataDifference::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SignedDistance: " << this->SignedDistance << "\n";
  os << indent << "ExcludeEdgePoints: " << this->ExcludeEdgePoints << "\n";
  os << indent << "MaximumNumberOfLandmarks: " << this->MaximumNumberOfLandmarks << "\n";
}

int vtkPolyDataDifference::FillInputPortInformation(int port, vtkInformation* info)
{
  // Both ports take the same type, and neither is marked optional.
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkPolyData");
  (void)port;
  return 1;
}

int vtkPolyDataDifference::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* source = vtkPolyData::GetData(inputVector[0], 0);
  vtkPolyData* target = vtkPolyData::GetData(inputVector[1], 0);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  if (!source || !target || !output)
  {
    vtkErrorMacro("Source and target surfaces are both needed");
    return 0;
  }
  try
  {
    return this->Execute(source, target, output);
  }
  catch (const std::bad_alloc&)
  {
    // Drops whatever was attached to the output before memory ran out, so no half-built result is
    // passed on.
    output->Initialize();
    vtkErrorMacro("Not enough memory for the surface difference");
    return 0;
  }
}

namespace
{
// The search structure is the first tenth of the work.
constexpr double SearchProgress = 0.1;

// The tree over the boundary edges of `target`.
void BuildBorder(vtkPolyData* target, orvane::ClosestCellTree& border)
{
  // Every switch is set explicitly because vtkFeatureEdges also extracts feature and non-manifold
  // edges by default, and those would count as border. A closed surface yields no edges, hence an
  // empty tree.
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(target);
  edges->BoundaryEdgesOn();
  edges->NonManifoldEdgesOff();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->ColoringOff();
  edges->Update();
  border.Build(edges->GetOutput(), orvane::ClosestCellTree::Lines);
}
} // namespace

int vtkPolyDataDifference::Execute(vtkPolyData* source, vtkPolyData* target, vtkPolyData* output)
{
  if (!orvane::registration::HasFinitePoints(source) ||
    !orvane::registration::HasFinitePoints(target))
  {
    vtkErrorMacro("Input has non-finite point coordinates");
    return 0;
  }
  orvane::ClosestCellTree tree;
  tree.Build(target);
  if (tree.IsEmpty())
  {
    vtkErrorMacro("Target surface has no cells");
    return 0;
  }
  this->UpdateProgress(SearchProgress);
  if (this->GetAbortExecute())
  {
    // An abort is not an error: the request succeeds with an empty output.
    output->Initialize();
    return 1;
  }
  vtkDataArray* normals = target->GetPointData()->GetNormals();
  // Without normals on the target the query gets null even when SignedDistance is on, so the
  // distances are then unsigned and no error is raised.
  orvane::registration::SignedDistanceQuery query(
    tree, target, this->SignedDistance ? normals : nullptr);
  if (!this->ExcludeEdgePoints)
  {
    this->MeasureAllPoints(source, query, output);
  }
  else
  {
    this->MeasureSamples(source, target, query, output);
  }
  return 1;
}

void vtkPolyDataDifference::MeasureAllPoints(
  vtkPolyData* source, const orvane::registration::SignedDistanceQuery& query, vtkPolyData* output)
{
  const vtkIdType n = source->GetNumberOfPoints();
  vtkDebugMacro("-->Starting vtkPolyDataDifference");
  output->CopyStructure(source);
  // The source's active scalars come along here and give way to the distances when SetScalars is
  // called below.
  output->GetPointData()->PassData(source->GetPointData());
  output->GetCellData()->PassData(source->GetCellData());
  vtkNew<vtkDoubleArray> distances;
  // Sized before the loop so the raw pointer stays valid while the threads write, each callback to
  // its own index.
  distances->SetNumberOfValues(n);
  // Atomic because several callbacks may set it at once. It only ever turns true, and the error is
  // raised once after the loop instead of for each point.
  std::atomic<bool> nonTriangle(false);
  orvane::registration::SpatialOrder order;
  order.Build(source->GetPoints(), n);
  double* values = distances->GetPointer(0);
  const bool complete =
    order.ForEach(this, SearchProgress, 1.0, [&](vtkIdType i, const double* p, std::int32_t* hint) {
      double c[3];
      bool triangle = true;
      values[i] = query.Distance(p, c, triangle, hint);
      if (!triangle)
      {
        nonTriangle = true;
      }
    });
  if (!complete)
  {
    output->Initialize();
    return;
  }
  if (nonTriangle)
  {
    vtkErrorMacro("Update: Only able to handle triangles");
  }
  output->GetPointData()->SetScalars(distances);
  vtkDebugMacro("<--Ending vtkPolyDataDifference");
}

void vtkPolyDataDifference::MeasureSamples(vtkPolyData* source, vtkPolyData* target,
  const orvane::registration::SignedDistanceQuery& query, vtkPolyData* output)
{
  vtkDebugMacro("CreateFeatureEdges");
  orvane::ClosestCellTree border;
  BuildBorder(target, border);
  const vtkIdType n = source->GetNumberOfPoints();
  vtkIdType samples = n;
  // A negative maximum means no limit, and one above the point count has no effect.
  if (this->MaximumNumberOfLandmarks >= 0 && this->MaximumNumberOfLandmarks < samples)
  {
    samples = this->MaximumNumberOfLandmarks;
  }
  output->Initialize();
  // Covers an empty source as well as a maximum of zero, and keeps the division below from
  // dividing by zero.
  if (samples <= 0)
  {
    return;
  }
  // Integer division keeps the last sample inside the source: 1000 points and 300 samples give a
  // step of 3, so the samples run from point 0 to point 897.
  const vtkIdType step = n / samples;
  std::vector<double> distances(static_cast<size_t>(samples));
  // Not a vector of bool, which packs several elements into one byte, so threads writing
  // neighbouring entries would race.
  std::vector<char> keep(static_cast<size_t>(samples));
  std::atomic<bool> nonTriangle(false);
  vtkPoints* points = source->GetPoints();
  orvane::registration::SpatialOrder order;
  // The loop index j is a sample number, not a point id; sample j is source point j * step.
  order.Build(points, samples, step);
  const bool complete =
    order.ForEach(this, SearchProgress, 1.0, [&](vtkIdType j, const double* p, std::int32_t* hint) {
      double c[3];
      bool triangle = true;
      distances[static_cast<size_t>(j)] = query.Distance(p, c, triangle, hint);
      if (!triangle)
      {
        nonTriangle = true;
      }
      // Must follow the query, which fills c with the closest target point. It is this match, not
      // the source point, that is tested against the border; the limit of 0.1 squared is a length
      // of about 0.316, and a match exactly at it is kept.
      keep[static_cast<size_t>(j)] = border.Distance2(c) >= BorderDistance2;
    });
  if (!complete)
  {
    output->Initialize();
    return;
  }
  if (nonTriangle)
  {
    vtkErrorMacro("Update: Only able to handle triangles");
  }
  StoreSamples(points, step, distances, keep, output);
}

// Runs on one thread in sample order, so the ids of the kept points do not depend on how the
// measuring was scheduled.
void vtkPolyDataDifference::StoreSamples(vtkPoints* points, vtkIdType step,
  const std::vector<double>& distances, const std::vector<char>& keep, vtkPolyData* output)
{
  vtkNew<vtkPoints> kept;
  // vtkPoints stores floats by default, which would round double coordinates of the source.
  kept->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> scalars;
  const vtkIdType samples = static_cast<vtkIdType>(distances.size());
  for (vtkIdType j = 0; j < samples; ++j)
  {
    if (keep[j])
    {
      double p[3];
      // The step has to be the one the distances were measured with, or they would be attached to
      // other points.
      points->GetPoint(j * step, p);
      // Point, vertex and scalar are appended together, so one id refers to the same sample in all
      // three.
      const vtkIdType id = kept->InsertNextPoint(p);
      vertices->InsertNextCell(1, &id);
      scalars->InsertNextValue(distances[j]);
    }
  }
  output->SetPoints(kept);
  output->SetVerts(vertices);
  output->GetPointData()->SetScalars(scalars);
  output->GetPointData()->SetNormals(nullptr);
}
