#pragma once
// The k nearest points of every point of a fixed point set, found once and
// shared by the steps that need them (point statistics, PCA normals, the
// neighbourhoods of orientation by voting and of propagation).
//
// Each row is exactly what PointNeighbourSearch::FindClosestN(point, k)
// gives for that point: the min(k, n) nearest points, the point itself
// included, by increasing squared distance and equal distances by id.
//
// The rows are found once with a k-d tree, in the tree's spatial order and
// in parallel; the tree stays with the table for the radius queries of the
// steps that need more than the k nearest.

#include "PointNeighbourSearch.h"

#include <vtkType.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class vtkPoints;

namespace orvane
{
class NearestNeighbourTable
{
public:
  /// Finds the rows for `points` (finite coordinates; fewer than 2^31).
  /// `afterBatch(fraction)` is called on the calling thread between
  /// batches with the fraction done; when it returns false the search
  /// stops and Build returns null. Null also for k < 0, no points, or more
  /// points than ids of 32 bits can hold. With k = 0 only the tree is built
  /// (for steps that make their own queries on these points).
  static std::shared_ptr<const NearestNeighbourTable> Build(vtkPoints* points, int k,
    const std::function<bool(double)>& afterBatch = std::function<bool(double)>());

  vtkIdType GetNumberOfPoints() const { return this->NumberOfPoints; }
  /// Entries per row: min(k, number of points).
  int GetRowSize() const { return this->RowSize; }
  /// The row of point `i`: GetRowSize() ids, nearest first.
  const std::int32_t* Row(vtkIdType i) const
  {
    return this->Ids.data() + static_cast<size_t>(i) * static_cast<size_t>(this->RowSize);
  }
  /// Squared distance from point `i` to the last point of its row.
  double LastDistance2(vtkIdType i) const { return this->Last[static_cast<size_t>(i)]; }
  /// Whether the table was made from `points` as they are now: the same
  /// object, not marked modified since (as VTK expects of whoever moves
  /// points), with as many points.
  bool Describes(vtkPoints* points) const;

  /// The tree the rows were found with, over the same points.
  const PointNeighbourSearch& GetSearch() const { return *this->Search; }
  /// Every point id once, nearby points after each other (the tree's order).
  const std::vector<vtkIdType>& GetSpatialOrder() const { return this->Order; }

private:
  NearestNeighbourTable() = default;

  vtkIdType NumberOfPoints = 0;
  int RowSize = 0;
  std::vector<std::int32_t> Ids;
  std::vector<double> Last;
  const vtkPoints* Source = nullptr;
  vtkMTimeType SourceTime = 0;
  std::unique_ptr<PointNeighbourSearch> Search;
  std::vector<vtkIdType> Order;
};
} // namespace orvane
