/*
 * Thins a point set to a fixed number of points by picking evenly spaced input ids and copying the
 * matching tuples. RequestData first settles the cases that need no thinning, then has ChooseIds
 * build one id list in sequence. That same list drives GatherTuples for coordinates, normals and
 * scalars, which keeps the attributes aligned with their points. The copying runs in parallel on
 * arrays sized beforehand, and OneVertexPerPoint supplies the cells.
 */
#include "vtkPolyDataResamplePoints.h"

#include <Log.h>

#include <vtkCellArray.h>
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

#include <iostream>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkPolyDataResamplePoints);

namespace
{
// The kept input point ids. The phase is accumulated exactly as the
// thinning has always done it, so the choice of points does not depend on
// how the copying below is split across threads.
std::vector<vtkIdType> ChooseIds(vtkIdType n, vtkIdType m)
{
  std::vector<vtkIdType> ids(static_cast<size_t>(m));
  // The caller ensures n >= m, so the step is at least 1 and no point is picked twice. Thinning 7
  // points to 3 gives a step of 2.33, t = 0, 2.33, 4.67 and the ids 0, 2, 4.
  const double step = static_cast<double>(n) / static_cast<double>(m);
  double t = 0.0;
  for (vtkIdType i = 0; i < m; ++i)
  {
    vtkIdType id = static_cast<vtkIdType>(t);
    ids[static_cast<size_t>(i)] = id < n ? id : n - 1;
    t += step;
    // In exact arithmetic the last id is taken at t = n - step, so this wrap and the limit of n -
    // 1 above matter only for accumulated rounding error.
    if (t >= static_cast<double>(n))
    {
      t -= static_cast<double>(n);
    }
  }
  return ids;
}

// Copies the chosen tuples of `source` into `target` (already sized).
void GatherTuples(vtkDataArray* source, vtkDataArray* target, const std::vector<vtkIdType>& ids)
{
  const bool sameType = source->GetDataType() == target->GetDataType();
  const int components = source->GetNumberOfComponents();
  vtkSMPTools::For(0, static_cast<vtkIdType>(ids.size()), [&](vtkIdType begin, vtkIdType end) {
    // The buffer belongs to one range of the parallel loop, so threads do not share it. It serves
    // type changes, such as float normals going into a double array.
    std::vector<double> tuple(static_cast<size_t>(components));
    for (vtkIdType i = begin; i < end; ++i)
    {
      const vtkIdType from = ids[static_cast<size_t>(i)];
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

// Builds the cells directly in offset form: cell i owns the connectivity from offsets[i] up to
// offsets[i + 1]. For m = 2 the offsets are 0, 1, 2 and the connectivity is 0, 1.
vtkSmartPointer<vtkCellArray> OneVertexPerPoint(vtkIdType m)
{
  vtkNew<vtkIdTypeArray> offsets;
  offsets->SetNumberOfValues(m + 1);
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(m);
  vtkIdType* o = offsets->GetPointer(0);
  vtkIdType* c = connectivity->GetPointer(0);
  vtkSMPTools::For(0, m, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      o[i] = i;
      c[i] = i;
    }
  });
  // The closing offset lies outside the loop's range and marks the end of the last cell.
  o[m] = m;
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(offsets, connectivity);
  return cells;
}
} // namespace

int vtkPolyDataResamplePoints::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);

  const vtkIdType n = input->GetNumberOfPoints();
  const vtkIdType m = this->NumberOfOutputPoints;
  if (n < 1)
  {
    return 0;
  }
  // Equal counts do not take this path: with n == m the step is 1 and every point is kept, but the
  // input's cells are still replaced by vertices.
  if (n < m)
  {
    orvane::LogDebug() << "Input points " << n << " you asked for " << m
                       << " input points are copied";
    output->ShallowCopy(input);
    return 1;
  }

  try
  {
    const std::vector<vtkIdType> ids = ChooseIds(n, m);

    vtkNew<vtkPoints> points;
    // Matching the input's type lets GatherTuples copy the coordinates without a conversion.
    points->SetDataType(input->GetPoints()->GetDataType());
    points->SetNumberOfPoints(m);
    GatherTuples(input->GetPoints()->GetData(), points->GetData(), ids);
    output->SetPoints(points);
    output->SetVerts(OneVertexPerPoint(m));

    if (vtkDataArray* inNormals = input->GetPointData()->GetNormals())
    {
      vtkNew<vtkDoubleArray> normals;
      normals->SetName("Normals");
      normals->SetNumberOfComponents(3);
      normals->SetNumberOfTuples(m);
      if (inNormals->GetNumberOfComponents() == 3 && inNormals->GetNumberOfTuples() >= n)
      {
        GatherTuples(inNormals, normals, ids);
        output->GetPointData()->SetNormals(normals);
      }
    }
    vtkDataArray* inScalars = input->GetPointData()->GetScalars();
    // The ids run up to n - 1, so a shorter array would be read past its end.
    if (inScalars && inScalars->GetDataType() == VTK_DOUBLE && inScalars->GetNumberOfTuples() >= n)
    {
      // Whole tuples, so that multi-component scalars stay with their points.
      vtkNew<vtkDoubleArray> scalars;
      scalars->SetNumberOfComponents(inScalars->GetNumberOfComponents());
      scalars->SetNumberOfTuples(m);
      GatherTuples(inScalars, scalars, ids);
      output->GetPointData()->SetScalars(scalars);
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory for " << m << " output points");
    // Drops whatever was already set, so a failed run leaves no partial output.
    output->Initialize();
    return 0;
  }
  return 1;
}

void vtkPolyDataResamplePoints::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfOutputPoints: " << this->NumberOfOutputPoints << "\n";
}
