/*
 * Drops the points of a cloud that lie unusually far from their neighbours. RequestData has a
 * table of nearest points built, MeanNeighbourDistances reduces each row to one mean distance, and
 * the mean and standard deviation of those values give a single upper limit for the whole cloud.
 * CopyKept then writes the points within the limit, along with the cells that lost no point. The
 * distances are computed in parallel, while the statistics and the copy run serially.
 */
#include "vtkPolyDataStatisticalOutlierRemoval.h"

#include "NearestNeighbourTable.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <atomic>
#include <cmath>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkPolyDataStatisticalOutlierRemoval);

namespace
{
// The mean distance of every point to its k nearest other points (its own
// entry, wherever it is in the row, does not count).
std::vector<double> MeanNeighbourDistances(
  vtkPoints* points, const orvane::NearestNeighbourTable& table, int k)
{
  // Expects rows of k + 1 entries, so that k others remain once the point itself is skipped.
  const vtkIdType n = points->GetNumberOfPoints();
  std::vector<double> means(static_cast<size_t>(n), 0.0);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      const std::int32_t* row = table.Row(i);
      double sum = 0;
      int taken = 0;
      // With k = 2, the row 7, 4, 9 of point 4 uses 7 and 9. Where points coincide the row may
      // lack the point itself; the limit on `taken` then leaves the last entry out, so every mean
      // covers the same number of distances.
      for (int e = 0; e < table.GetRowSize() && taken < k; ++e)
      {
        if (row[e] == i)
        {
          continue;
        }
        double q[3];
        points->GetPoint(row[e], q);
        sum += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
          (p[2] - q[2]) * (p[2] - q[2]));
        ++taken;
      }
      // A row without other points gives 0 instead of a division by zero.
      means[static_cast<size_t>(i)] = taken > 0 ? sum / taken : 0.0;
    }
  });
  return means;
}

// Whether every point of `data` has finite coordinates.
bool FinitePoints(vtkPoints* points)
{
  // A single NaN would spread through the sums into the limit, and every comparison with it would
  // fail, so nothing would be removed.
  std::atomic<bool> finite(true);
  vtkSMPTools::For(0, points->GetNumberOfPoints(), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end && finite; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      {
        finite = false;
      }
    }
  });
  return finite;
}

// `input` with the points whose `keep` is set, their point data, and the
// cells all of whose points are kept, with their cell data.
void CopyKept(vtkPolyData* input, const std::vector<bool>& keep, vtkPolyData* output)
{
  // Maps old point ids to new ones, with -1 for removed points: keep = 1, 0, 1 gives 0, -1, 1. The
  // input order is preserved.
  const vtkIdType n = input->GetNumberOfPoints();
  std::vector<vtkIdType> map(static_cast<size_t>(n), -1);
  vtkIdType kept = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (keep[static_cast<size_t>(i)])
    {
      map[static_cast<size_t>(i)] = kept++;
    }
  }
  vtkNew<vtkPoints> points;
  // Keeps the input's precision, set before the points are allocated.
  points->SetDataType(input->GetPoints()->GetDataType());
  points->SetNumberOfPoints(kept);
  vtkPointData* inPoints = input->GetPointData();
  vtkPointData* outPoints = output->GetPointData();
  // Sets up the output arrays that CopyData fills below, so it must come first.
  outPoints->CopyAllocate(inPoints, kept);
  for (vtkIdType i = 0; i < n; ++i)
  {
    const vtkIdType to = map[static_cast<size_t>(i)];
    if (to >= 0)
    {
      points->SetPoint(to, input->GetPoint(i));
      outPoints->CopyData(inPoints, i, to);
    }
  }
  output->SetPoints(points);

  // Cells are numbered vertices, lines, polygons, strips.
  vtkCellArray* kinds[4] = { input->GetVerts(), input->GetLines(), input->GetPolys(),
    input->GetStrips() };
  vtkNew<vtkCellArray> outKinds[4];
  vtkCellData* inCells = input->GetCellData();
  vtkCellData* outCells = output->GetCellData();
  outCells->CopyAllocate(inCells, input->GetNumberOfCells());
  vtkIdType cellId = 0;
  vtkIdType outId = 0;
  vtkNew<vtkIdList> ids;
  for (int kind = 0; kind < 4; ++kind)
  {
    if (!kinds[kind])
    {
      continue;
    }
    auto cell = vtk::TakeSmartPointer(kinds[kind]->NewIterator());
    // cellId runs on across the four kinds and counts dropped cells too, because cell data is
    // indexed that way: after 2 vertices the first polygon is cell 2 if there are no lines. outId
    // advances only for written cells, which go out in the same kind order.
    for (cell->GoToFirstCell(); !cell->IsDoneWithTraversal(); cell->GoToNextCell(), ++cellId)
    {
      cell->GetCurrentCell(ids);
      // Cells without points are dropped.
      bool whole = ids->GetNumberOfIds() > 0;
      for (vtkIdType k = 0; whole && k < ids->GetNumberOfIds(); ++k)
      {
        const vtkIdType to = map[static_cast<size_t>(ids->GetId(k))];
        whole = to >= 0;
        // `ids` is a copy of the cell's point list, so renumbering it leaves the input untouched.
        // A list abandoned halfway at a removed point is never inserted.
        ids->SetId(k, to);
      }
      if (whole)
      {
        outKinds[kind]->InsertNextCell(ids);
        outCells->CopyData(inCells, cellId, outId++);
      }
    }
  }
  output->SetVerts(outKinds[0]);
  output->SetLines(outKinds[1]);
  output->SetPolys(outKinds[2]);
  output->SetStrips(outKinds[3]);
  // The arrays were allocated for all input cells; this returns the unused part.
  outCells->Squeeze();
}
} // namespace

void vtkPolyDataStatisticalOutlierRemoval::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfNeighbours: " << this->NumberOfNeighbours << "\n";
  os << indent << "StandardDeviationFactor: " << this->StandardDeviationFactor << "\n";
  os << indent << "NumberOfRemovedPoints: " << this->NumberOfRemovedPoints << "\n";
}

int vtkPolyDataStatisticalOutlierRemoval::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0], 0);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  // Reset first so that the early returns do not leave the count of an earlier run.
  this->NumberOfRemovedPoints = 0;
  if (!input || !output)
  {
    vtkErrorMacro("An input point set is needed");
    return 0;
  }
  vtkPoints* points = input->GetPoints();
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  // A single point has no neighbours, and the deviation below divides by n - 1.
  if (n < 2)
  {
    output->ShallowCopy(input);
    return 1;
  }
  if (!FinitePoints(points))
  {
    vtkErrorMacro("The input has coordinates that are not finite numbers");
    return 0;
  }
  try
  {
    // Each row holds the point itself and its nearest others.
    const int k = static_cast<int>(std::min<vtkIdType>(this->NumberOfNeighbours, n - 1));
    // k is capped by the number of other points: 5 points with 8 neighbours asked for give k = 4
    // and rows of 5. The callback maps the search to the first 80 % of the progress and returns
    // false to stop it.
    const auto table = orvane::NearestNeighbourTable::Build(points, k + 1, [this](double done) {
      this->UpdateProgress(0.8 * done);
      return !this->GetAbortExecute();
    });
    if (!table)
    {
      // A missing table after an abort is no error, so only the other case is reported; both fail
      // the request.
      if (!this->GetAbortExecute())
      {
        vtkErrorMacro("The nearest points could not be found");
      }
      return 0;
    }
    const std::vector<double> means = MeanNeighbourDistances(points, *table, k);
    // The statistics in a fixed order, so that they are the same on every
    // run.
    double sum = 0;
    for (const double d : means)
    {
      sum += d;
    }
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (const double d : means)
    {
      squares += (d - mean) * (d - mean);
    }
    // The sample's standard deviation, as PCL takes it.
    const double deviation = std::sqrt(squares / static_cast<double>(n - 1));
    // For ten points, nine with mean distance 1 and one with 11, the mean is 2, the squares sum to
    // 90 and the deviation is sqrt(90 / 9), about 3.16. A factor of 2 puts the limit near 8.32,
    // and only the last point goes.
    const double limit = mean + this->StandardDeviationFactor * deviation;
    std::vector<bool> keep(static_cast<size_t>(n));
    for (vtkIdType i = 0; i < n; ++i)
    {
      // A value equal to the limit is kept. Neighbouring elements of a bool vector share storage,
      // so this loop must not be split across threads as it stands.
      keep[static_cast<size_t>(i)] = !(means[static_cast<size_t>(i)] > limit);
      this->NumberOfRemovedPoints += keep[static_cast<size_t>(i)] ? 0 : 1;
    }
    this->UpdateProgress(0.9);
    CopyKept(input, keep, output);
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory to look for outliers among " << n << " points");
    return 0;
  }
  this->UpdateProgress(1.0);
  return 1;
}
