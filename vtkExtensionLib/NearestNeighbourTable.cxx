#include "NearestNeighbourTable.h"

#include "SMPBatches.h"

#include <vtkPoints.h>
#include <vtkSMPThreadLocal.h>

#include <limits>

namespace orvane
{
bool NearestNeighbourTable::Describes(vtkPoints* points) const
{
  return points && points == this->Source && points->GetMTime() == this->SourceTime &&
    points->GetNumberOfPoints() == this->NumberOfPoints;
}

std::shared_ptr<const NearestNeighbourTable> NearestNeighbourTable::Build(
  vtkPoints* points, int k, const std::function<bool(double)>& afterBatch)
{
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  if (k < 0 || n < 1 || n >= std::numeric_limits<std::int32_t>::max())
  {
    return nullptr;
  }
  std::shared_ptr<NearestNeighbourTable> table(new NearestNeighbourTable);
  table->NumberOfPoints = n;
  table->RowSize = static_cast<int>(std::min<vtkIdType>(k, n));
  table->Source = points;
  table->SourceTime = points->GetMTime();
  table->Search = std::make_unique<PointNeighbourSearch>(points);
  table->Order = table->Search->SpatialOrder();
  if (afterBatch && !afterBatch(0.2))
  {
    return nullptr;
  }
  if (k == 0)
  {
    return table;
  }
  const size_t rowSize = static_cast<size_t>(table->RowSize);
  table->Ids.assign(rowSize * static_cast<size_t>(n), -1);
  table->Last.assign(static_cast<size_t>(n), 0.0);

  const PointNeighbourSearch& search = *table->Search;
  vtkSMPThreadLocal<PointNeighbourSearch::Scratch> scratch;
  vtkSMPThreadLocal<std::vector<vtkIdType>> found;
  const bool complete = smp::ForInBatches(
    0, n,
    [&](vtkIdType begin, vtkIdType end) {
      PointNeighbourSearch::Scratch& local = scratch.Local();
      std::vector<vtkIdType>& ids = found.Local();
      double x[3];
      for (vtkIdType k2 = begin; k2 < end; ++k2)
      {
        const vtkIdType id = table->Order[static_cast<size_t>(k2)];
        points->GetPoint(id, x);
        search.FindClosestN(x, table->RowSize, ids, local);
        std::int32_t* row = table->Ids.data() + rowSize * static_cast<size_t>(id);
        for (size_t j = 0; j < ids.size(); ++j)
        {
          row[j] = static_cast<std::int32_t>(ids[j]);
        }
        table->Last[static_cast<size_t>(id)] = PointNeighbourSearch::LastDistance2(local);
      }
    },
    [&](vtkIdType done) {
      return !afterBatch ||
        afterBatch(0.2 + 0.8 * static_cast<double>(done) / static_cast<double>(n));
    });
  if (!complete)
  {
    return nullptr;
  }
  return table;
}
} // namespace orvane
