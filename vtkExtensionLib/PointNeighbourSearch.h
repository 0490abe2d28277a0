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

#include <limits>
#include <memory>
#include <vector>

class vtkPoints;

namespace orvane
{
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
  /// `bound2`, when given, is a squared distance that the n-th nearest point
  /// is known not to exceed (say the n-th distance of a query nearby plus
  /// the distance between the two); it only prunes the search. A bound that
  /// proves too small is detected and the search repeated without it.
  void FindClosestN(const double x[3], int n, std::vector<vtkIdType>& ids, Scratch& scratch,
    double bound2 = std::numeric_limits<double>::infinity()) const;
  /// Squared distance of the farthest point of the last FindClosestN made
  /// with `scratch` (-1 when it found nothing).
  static double LastDistance2(const Scratch& scratch)
  {
    return scratch.Distance2.empty() ? -1.0 : scratch.Distance2.back();
  }
  /// Every point within `radius` of `x` (boundary included), by increasing id.
  void FindWithinRadius(
    const double x[3], double radius, std::vector<vtkIdType>& ids, Scratch& scratch) const;
  /// Every point id once, in the order of the tree's leaves: ids that follow
  /// each other here lie close in space, so queries made in this order hit
  /// the same parts of the tree and run much faster on unordered clouds.
  std::vector<vtkIdType> SpatialOrder() const;
  /// The nearest point to `x`, or -1 for an empty set.
  vtkIdType FindClosest(const double x[3]) const;

private:
  struct Tree;
  std::unique_ptr<Tree> Impl;
  vtkIdType NumberOfPoints = 0;
};
} // namespace orvane
