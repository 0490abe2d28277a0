#pragma once
// Exact nearest-point and radius queries over a fixed point set, shared by the
// point-set and reconstruction filters.
//
// A k-d tree (nanoflann) over a private copy of the coordinates, built once.
// Queries are const and may run from several threads at once, each with its
// own result vectors.
//
// The neighbour sets are those of vtkPointLocator: FindWithinRadius returns
// every point p with |p - x|^2 <= r^2 (the boundary included), FindClosestN
// the n points of smallest distance (all points when there are fewer). The
// order differs from the locator's bucket order: radius results come sorted
// by point id, nearest results sorted by distance (ties by id), so a result
// never depends on how the tree happens to be built.

#include <vtkType.h>

#include <memory>
#include <vector>

class vtkPoints;

/// True when every coordinate of `points` is finite (null counts as finite).
bool AllPointsFinite(vtkPoints* points);

class PointNeighbourSearch
{
public:
  /// Copies the coordinates of `points` (which may be null or empty: every
  /// query then finds nothing) and builds the tree.
  explicit PointNeighbourSearch(vtkPoints* points);
  ~PointNeighbourSearch();
  PointNeighbourSearch(const PointNeighbourSearch&) = delete;
  PointNeighbourSearch& operator=(const PointNeighbourSearch&) = delete;

  vtkIdType GetNumberOfPoints() const { return this->NumberOfPoints; }

  /// Per-thread scratch for the queries.
  struct Scratch
  {
    std::vector<size_t> Index;
    std::vector<double> Distance2;
    std::vector<std::pair<size_t, double>> Pairs;
  };

  /// The `n` points closest to `x`, nearest first (ties by id).
  void FindClosestN(const double x[3], int n, std::vector<vtkIdType>& ids, Scratch& scratch) const;
  /// Every point within `radius` of `x` (boundary included), by increasing id.
  void FindWithinRadius(
    const double x[3], double radius, std::vector<vtkIdType>& ids, Scratch& scratch) const;
  /// The nearest point to `x`, or -1 for an empty set.
  vtkIdType FindClosest(const double x[3]) const;

private:
  struct Tree;
  std::unique_ptr<Tree> Impl;
  vtkIdType NumberOfPoints = 0;
};
