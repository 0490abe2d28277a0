#pragma once
// The k nearest points of every point of a fixed point set, found once and
// shared by the steps that need them (point statistics, PCA normals, the
// neighbourhoods of orientation by voting and of propagation).
//
// A row holds the min(k, n) nearest points of its point, the point itself
// included, by increasing squared distance and equal distances by id: the
// k smallest by (distance, id). (PointNeighbourSearch::FindClosestN gives
// the same set unless points lie exactly as far as the k-th, where it may
// take others of them.)
//
// The rows are found on a uniform grid, in parallel: the points of a cell
// take their candidates from the 3 x 3 x 3 cells around it, and a row is
// final when its k-th distance is below the distance from the point to the
// border of that block (every point outside lies farther). Points where it
// is not rank the points of the cells within the k-th distance the block
// gave them (no point farther can be among the nearest); points whose block
// held fewer than k search wider blocks, and beyond that a k-d tree. The cell size follows the
// occupancy of the grid, so the search stays fast on surfaces, volumes and curves alike; the rows
// never depend on it, nor on the number of threads. Radius queries on the same grid give what
// PointNeighbourSearch::FindWithinRadius gives.
//
// With k = 0 there are no rows and no grid: only the k-d tree, for steps
// that make their own queries on these points.

#include "PointNeighbourSearch.h"

#include <vtkType.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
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
  /// points than ids of 32 bits can hold. A `cellSize` above 0 (as
  /// GridOrder gives it for the same points in any order) is taken as the
  /// grid's cell size instead of being looked for.
  static std::shared_ptr<const NearestNeighbourTable> Build(vtkPoints* points, int k,
    const std::function<bool(double)>& afterBatch = std::function<bool(double)>(),
    double cellSize = 0);
  ~NearestNeighbourTable();
  /// The order in which Build would store the rows of `points` for `k`
  /// (order[m] is the id at position m). Points renumbered in this order
  /// make a table whose positions are their ids, where radius queries find
  /// their points already by increasing id. Empty for k < 1 or no points.
  /// `cellSize`, when given, receives the grid's cell size, for Build.
  static std::vector<vtkIdType> GridOrder(vtkPoints* points, int k, double* cellSize = nullptr);

  vtkIdType GetNumberOfPoints() const { return this->NumberOfPoints; }
  /// Entries per row: min(k, number of points).
  int GetRowSize() const { return this->RowSize; }
  /// The row of point `i`: GetRowSize() ids, nearest first.
  const std::int32_t* Row(vtkIdType i) const
  {
    return this->Ids.data() +
      static_cast<size_t>(this->Position[static_cast<size_t>(i)]) *
      static_cast<size_t>(this->RowSize);
  }
  /// Squared distance from point `i` to the last point of its row.
  double LastDistance2(vtkIdType i) const
  {
    return this->Last[static_cast<size_t>(this->Position[static_cast<size_t>(i)])];
  }
  /// Whether the table was made from `points` as they are now: the same
  /// object, not marked modified since (as VTK expects of whoever moves
  /// points), with as many points.
  bool Describes(vtkPoints* points) const;

  /// Every point within `radius` of x (boundary included), by increasing
  /// id, exactly as PointNeighbourSearch::FindWithinRadius finds them.
  void FindWithinRadius(const double x[3], double radius, std::vector<vtkIdType>& ids,
    PointNeighbourSearch::Scratch& scratch) const;
  /// For the positions [begin, end) of GetSpatialOrder(), in order,
  /// visit(position, ids, count) with every point within `radius` of the
  /// point there, as FindWithinRadius finds them. The points of a cell
  /// share the gathering of the cells around it. `ids` lasts for the call.
  void ForEachWithinRadius(vtkIdType begin, vtkIdType end, double radius,
    const std::function<void(vtkIdType, const vtkIdType*, size_t)>& visit,
    PointNeighbourSearch::Scratch& scratch) const;
  /// A k-d tree over the same points, built on first use (from any thread).
  const PointNeighbourSearch& GetSearch() const;
  /// Every point id once, nearby points after each other.
  const std::vector<vtkIdType>& GetSpatialOrder() const { return this->Order; }

  /// How the rows were found (for tests and the log): on the 3 x 3 x 3
  /// block, on the cells within its k-th distance or a wider block, by the
  /// tree.
  struct Counts
  {
    vtkIdType Block = 0;
    vtkIdType WiderBlock = 0;
    vtkIdType Tree = 0;
  };
  const Counts& GetCounts() const { return this->Found; }

private:
  NearestNeighbourTable() = default;
  struct Grid;
  /// The phases of Build that find the rows.
  struct Builder;
  /// The cell size (`cellSize` when above 0, otherwise found from the
  /// occupancy; left in `cellSize`) and the points by (cell, curve within
  /// the cell, id), as (cell key, curve << 32 | id), and their coordinates
  /// by id.
  static void Arrange(vtkPoints* points, size_t rowSize, double& cellSize, Grid& grid,
    std::vector<double>& xyz, std::vector<std::pair<long long, std::int64_t>>& byCell);

  vtkIdType NumberOfPoints = 0;
  int RowSize = 0;
  std::vector<std::int32_t> Ids;      // rows by position in Order
  std::vector<double> Last;           // by position
  std::vector<std::int32_t> Position; // point id -> position
  std::vector<vtkIdType> Order;       // position -> point id
  std::unique_ptr<Grid> Cells;
  vtkPoints* Source = nullptr;
  vtkMTimeType SourceTime = 0;
  Counts Found;
  mutable std::once_flag TreeOnce;
  mutable std::unique_ptr<PointNeighbourSearch> Tree;
};
} // namespace orvane
