/*
 * Projects each source point onto the closest point of the target's cells and keeps the move as a
 * vector. RequestData empties the displacement field, checks the three data sets and hands them to
 * Execute, which builds the closest-cell tree, queries it through SpatialOrder and then fills the
 * VTK arrays on one thread. The displacement field belongs to the filter and is refilled in place,
 * so a pointer to it shows the latest run.
 */
#include "vtkPolyDataProjection.h"

#include "ClosestCellTree.h"
#include "RegistrationHelpers.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkIdTypeArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <new>
#include <vector>

vtkStandardNewMacro(vtkPolyDataProjection);

// The displacement field exists from construction on, so the other methods use it without a null
// check. The filter holds the reference from New() and gives it up in the destructor.
vtkPolyDataProjection::vtkPolyDataProjection()
  : DisplacementField(vtkPolyData::New())
{
  this->SetNumberOfInputPorts(2);
}

vtkPolyDataProjection::~vtkPolyDataProjection()
{
  this->DisplacementField->Delete();
}

void vtkPolyDataProjection::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "CreateDisplacementField: " << this->CreateDisplacementField << "\n";
  os << indent << "DisplacementField: " << this->DisplacementField->GetNumberOfPoints()
     << " points\n";
}

int vtkPolyDataProjection::FillInputPortInformation(int, vtkInformation* info)
{
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkPolyData");
  return 1;
}

int vtkPolyDataProjection::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* source = vtkPolyData::GetData(inputVector[0], 0);
  vtkPolyData* target = vtkPolyData::GetData(inputVector[1], 0);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  // Cleared before any check, so a run that fails or is aborted cannot leave the vectors of an
  // earlier run behind.
  this->DisplacementField->Initialize();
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
    // Memory can run out after the output has taken over the source's structure, so both results
    // are emptied rather than left half filled.
    output->Initialize();
    this->DisplacementField->Initialize();
    vtkErrorMacro("Not enough memory for the projection");
    return 0;
  }
}

int vtkPolyDataProjection::Execute(vtkPolyData* source, vtkPolyData* target, vtkPolyData* output)
{
  vtkDebugMacro("-->Starting vtkPolyDataProjection");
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
  // The search structure is the first tenth of the work.
  this->UpdateProgress(0.1);
  if (this->GetAbortExecute())
  {
    output->Initialize();
    return 1;
  }
  const vtkIdType n = source->GetNumberOfPoints();
  // The output shares the source's points object from here on. The moved points therefore go into
  // a new vtkPoints further down; writing into the shared one would change the input.
  output->CopyStructure(source);
  output->GetPointData()->PassData(source->GetPointData());
  output->GetCellData()->PassData(source->GetCellData());
  if (n == 0)
  {
    return 1;
  }

  // Threads write their results by index into plain buffers; the VTK
  // arrays are filled afterwards.
  vtkPoints* sourcePoints = source->GetPoints();
  std::vector<double> closest(3 * static_cast<size_t>(n));
  vtkNew<vtkDoubleArray> displacementValues;
  displacementValues->SetNumberOfComponents(3);
  displacementValues->SetNumberOfTuples(n);
  double* moves = displacementValues->GetPointer(0);
  orvane::registration::SpatialOrder order;
  order.Build(sourcePoints, n);
  const bool complete =
    order.ForEach(this, 0.1, 1.0, [&](vtkIdType i, const double* p, std::int32_t* hint) {
      orvane::ClosestCellTree::Result result;
      tree.FindClosestPoint(p, result, hint);
      for (int k = 0; k < 3; ++k)
      {
        closest[3 * i + k] = result.Point[k];
        moves[3 * i + k] = result.Point[k] - p[k];
      }
    });
  if (!complete)
  {
    output->Initialize();
    return 1;
  }
  vtkNew<vtkPoints> projected;
  // Keeps the source's precision: float input gives float output points, while the displacements
  // stay double and are taken from the unrounded closest points.
  projected->SetDataType(sourcePoints->GetDataType());
  projected->SetNumberOfPoints(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    projected->SetPoint(i, &closest[3 * i]);
  }
  vtkNew<vtkPoints> displacements;
  displacements->SetData(displacementValues);
  output->SetPoints(projected);

  // One vertex cell per point: offsets 0..n, connectivity 0..n-1.
  vtkNew<vtkIdTypeArray> offsets;
  offsets->SetNumberOfValues(n + 1);
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    offsets->SetValue(i, i);
    connectivity->SetValue(i, i);
  }
  offsets->SetValue(n, n);
  vtkNew<vtkCellArray> vertices;
  vertices->SetData(offsets, connectivity);
  this->DisplacementField->SetPoints(displacements);
  this->DisplacementField->SetVerts(vertices);
  vtkDebugMacro("<--Ending vtkPolyDataProjection");
  return 1;
}
