#include "vtkRemoveUnusedPolyDataPoints.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkDataArrayRange.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkTypeInt64Array.h>

#include <atomic>
#include <iostream>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkRemoveUnusedPolyDataPoints);

namespace
{
// The connectivity of a cell array as 64-bit ids (VTK may store 32-bit ids).
using IdArray = vtkCellArray::ArrayType64;
using Id64 = vtkTypeInt64;

vtkSmartPointer<IdArray> Connectivity(vtkCellArray* cells)
{
  if (!cells->IsStorage64Bit())
  {
    cells->ConvertTo64BitStorage();
  }
  return cells->GetConnectivityArray64();
}

// Marks every point the cells use; false when a cell names a point that
// does not exist.
bool MarkUsed(vtkCellArray* cells, vtkIdType numberOfPoints, std::vector<unsigned char>& used)
{
  IdArray* connectivity = Connectivity(cells);
  const Id64* ids = connectivity->GetPointer(0);
  std::atomic<bool> valid(true);
  vtkSMPTools::For(0, connectivity->GetNumberOfValues(), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const Id64 id = ids[i];
      if (id < 0 || id >= numberOfPoints)
      {
        valid = false;
        return;
      }
      // Every writer stores the same value, so the race is harmless.
      used[static_cast<size_t>(id)] = 1;
    }
  });
  return valid;
}

vtkSmartPointer<vtkCellArray> Renumber(vtkCellArray* cells, const std::vector<vtkIdType>& newIds)
{
  IdArray* oldConnectivity = Connectivity(cells);
  vtkNew<IdArray> connectivity;
  connectivity->SetNumberOfValues(oldConnectivity->GetNumberOfValues());
  const Id64* in = oldConnectivity->GetPointer(0);
  Id64* out = connectivity->GetPointer(0);
  vtkSMPTools::For(0, connectivity->GetNumberOfValues(), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      out[i] = newIds[static_cast<size_t>(in[i])];
    }
  });
  vtkNew<IdArray> offsets;
  offsets->DeepCopy(cells->GetOffsetsArray64());
  auto result = vtkSmartPointer<vtkCellArray>::New();
  result->SetData(offsets, connectivity);
  return result;
}

void GatherTuples(vtkDataArray* source, vtkDataArray* target, const std::vector<vtkIdType>& oldIds)
{
  const bool sameType = source->GetDataType() == target->GetDataType();
  const int components = source->GetNumberOfComponents();
  vtkSMPTools::For(0, static_cast<vtkIdType>(oldIds.size()), [&](vtkIdType begin, vtkIdType end) {
    std::vector<double> tuple(static_cast<size_t>(components));
    for (vtkIdType i = begin; i < end; ++i)
    {
      const vtkIdType from = oldIds[static_cast<size_t>(i)];
      if (sameType)
      {
        target->SetTuple(i, from, source);
      }
      else
      {
        source->GetTuple(from, tuple.data());
        target->SetTuple(i, tuple.data());
      }
    }
  });
}
} // namespace

namespace
{
// Vertices, lines, polygons and strips.
constexpr int CellKinds = 4;
// Progress: a tenth for each kind of cells looked at, then after the point
// data, the vertices and lines, and the polygons and strips.
constexpr double MarkProgressPerKind = 0.1;
constexpr double PointDataProgress = 0.5;
constexpr double LinesProgress = 0.6;
constexpr double StripsProgress = 0.7;

// The new id of every used point (-1 for the others) and the old id of
// every new one.
void Renumbering(const std::vector<unsigned char>& used, std::vector<vtkIdType>& newIds,
  std::vector<vtkIdType>& oldIds)
{
  const vtkIdType numberOfPoints = static_cast<vtkIdType>(used.size());
  newIds.assign(static_cast<size_t>(numberOfPoints), -1);
  for (vtkIdType id = 0; id < numberOfPoints; ++id)
  {
    if (used[static_cast<size_t>(id)])
    {
      newIds[static_cast<size_t>(id)] = static_cast<vtkIdType>(oldIds.size());
      oldIds.push_back(id);
    }
  }
}

// The used points of `input`, in the input's data type.
void GatherPoints(vtkPolyData* input, const std::vector<vtkIdType>& oldIds, vtkPoints* points)
{
  if (input->GetPoints())
  {
    points->SetDataType(input->GetPoints()->GetDataType());
    points->SetNumberOfPoints(static_cast<vtkIdType>(oldIds.size()));
    GatherTuples(input->GetPoints()->GetData(), points->GetData(), oldIds);
  }
}

// The used points' scalars when the input's are doubles, one per point.
vtkSmartPointer<vtkDoubleArray> GatherScalars(
  vtkPolyData* input, const std::vector<vtkIdType>& oldIds)
{
  vtkSmartPointer<vtkDoubleArray> scalars;
  vtkDataArray* inScalars = input->GetPointData()->GetScalars();
  if (inScalars && inScalars->GetDataType() == VTK_DOUBLE &&
    inScalars->GetNumberOfTuples() >= input->GetNumberOfPoints())
  {
    scalars = vtkSmartPointer<vtkDoubleArray>::New();
    scalars->SetNumberOfComponents(inScalars->GetNumberOfComponents());
    scalars->SetNumberOfTuples(static_cast<vtkIdType>(oldIds.size()));
    GatherTuples(inScalars, scalars, oldIds);
  }
  return scalars;
}

// The used points' normals when the input has three-component ones.
vtkSmartPointer<vtkDoubleArray> GatherNormals(
  vtkPolyData* input, const std::vector<vtkIdType>& oldIds)
{
  vtkSmartPointer<vtkDoubleArray> normals;
  vtkDataArray* inNormals = input->GetPointData()->GetNormals();
  if (inNormals && inNormals->GetNumberOfComponents() == 3 &&
    inNormals->GetNumberOfTuples() >= input->GetNumberOfPoints())
  {
    normals = vtkSmartPointer<vtkDoubleArray>::New();
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    normals->SetNumberOfTuples(static_cast<vtkIdType>(oldIds.size()));
    GatherTuples(inNormals, normals, oldIds);
  }
  return normals;
}
} // namespace

int vtkRemoveUnusedPolyDataPoints::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);

  vtkDebugMacro("Removing points from poly data");
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();

  // Work on copies of the cell arrays: converting their storage must not
  // touch the input.
  vtkSmartPointer<vtkCellArray> cells[CellKinds];
  try
  {
    std::vector<unsigned char> used(static_cast<size_t>(numberOfPoints), 0);
    if (!this->MarkUsedPoints(input, cells, used))
    {
      vtkErrorMacro("A cell refers to a point that does not exist");
      output->Initialize();
      return 0;
    }
    std::vector<vtkIdType> newIds;
    std::vector<vtkIdType> oldIds;
    Renumbering(used, newIds, oldIds);
    orvane::LogDebug() << "UsedIDs size: " << oldIds.size() << " out of " << numberOfPoints
                       << " input points";

    vtkNew<vtkPoints> points;
    GatherPoints(input, oldIds, points);
    vtkSmartPointer<vtkDoubleArray> scalars = GatherScalars(input, oldIds);
    vtkSmartPointer<vtkDoubleArray> normals = GatherNormals(input, oldIds);
    this->UpdateProgress(PointDataProgress);

    output->Initialize();
    output->SetPoints(points);
    this->StoreCells(cells, newIds, output);
    output->GetPointData()->SetScalars(scalars);
    output->GetPointData()->SetNormals(normals);
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory to remove the unused points");
    output->Initialize();
    return 0;
  }
  this->UpdateProgress(1.0);
  return 1;
}

bool vtkRemoveUnusedPolyDataPoints::MarkUsedPoints(
  vtkPolyData* input, vtkSmartPointer<vtkCellArray> cells[], std::vector<unsigned char>& used)
{
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();
  vtkCellArray* inputCells[CellKinds] = { input->GetVerts(), input->GetLines(), input->GetPolys(),
    input->GetStrips() };
  for (int kind = 0; kind < CellKinds; ++kind)
  {
    if (inputCells[kind] && inputCells[kind]->GetNumberOfCells() > 0 && !this->GetAbortExecute())
    {
      cells[kind] = vtkSmartPointer<vtkCellArray>::New();
      cells[kind]->ShallowCopy(inputCells[kind]);
      if (!MarkUsed(cells[kind], numberOfPoints, used))
      {
        return false;
      }
    }
    this->UpdateProgress(MarkProgressPerKind * (kind + 1));
  }
  return true;
}

void vtkRemoveUnusedPolyDataPoints::StoreCells(const vtkSmartPointer<vtkCellArray> cells[],
  const std::vector<vtkIdType>& newIds, vtkPolyData* output)
{
  if (cells[0])
  {
    output->SetVerts(Renumber(cells[0], newIds));
  }
  if (cells[1])
  {
    output->SetLines(Renumber(cells[1], newIds));
  }
  this->UpdateProgress(LinesProgress);
  if (cells[2])
  {
    output->SetPolys(Renumber(cells[2], newIds));
  }
  if (cells[3])
  {
    output->SetStrips(Renumber(cells[3], newIds));
  }
  this->UpdateProgress(StripsProgress);
}

void vtkRemoveUnusedPolyDataPoints::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}
