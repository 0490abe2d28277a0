/*
 * Copies the points of a vtkPoints into a k-d tree and answers nearest, k-nearest and radius
 * queries on that copy, returning point ids. The constructor builds the tree once; the queries are
 * const and write only to the output and the scratch buffers that the caller passes in. Two result
 * collectors decide which candidates the tree keeps and how far it has to look. With no points
 * there is no tree, and the queries return nothing, or -1 for the single nearest.
 */
#include "PointNeighbourSearch.h"

#include <vtkPoints.h>

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane
{
namespace
{
struct CoordinateAdaptor
{
  std::vector<double> Coordinates;

  size_t kdtree_get_point_count() const { return this->Coordinates.size() / 3; }
  double kdtree_get_pt(size_t index, size_t dim) const
  {
    // Coordinates are interleaved by point: y of point 2 is at 3 * 2 + 1 = 7.
    return this->Coordinates[3 * index + dim];
  }
  template<class BBox>
  bool kdtree_get_bbox(BBox&) const
  {
    // False makes nanoflann compute the bounding box itself from the points.
    return false;
  }
};

using KDTree =
  nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, CoordinateAdaptor>,
    CoordinateAdaptor, 3, size_t>;

// nanoflann keeps a candidate only when its squared distance is strictly
// below the bound; the bound one step above r^2 keeps the points exactly on
// the sphere as well, as vtkPointLocator does.
class InclusiveRadiusResult
{
public:
  InclusiveRadiusResult(double radius2, std::vector<std::pair<size_t, double>>& pairs)
    : Bound(std::nextafter(radius2, std::numeric_limits<double>::infinity()))
    , Pairs(pairs)
  {
    this->Pairs.clear();
  }
  void init() { this->Pairs.clear(); }
  size_t size() const { return this->Pairs.size(); }
  // There is no capacity to fill: the bound stays fixed for the whole search, so hits never narrow
  // it.
  bool full() const { return true; }
  bool addPoint(double dist, size_t index)
  {
    if (dist < this->Bound)
    {
      this->Pairs.emplace_back(index, dist);
    }
    return true;
  }
  double worstDist() const { return this->Bound; }

private:
  double Bound;
  std::vector<std::pair<size_t, double>>& Pairs;
};
}

// nanoflann's k-nearest result with an initial bound on the n-th distance
// instead of infinity.
class BoundedKNNResult
{
public:
  BoundedKNNResult(size_t capacity, size_t* indices, double* dists, double bound)
    : Indices(indices)
    , Dists(dists)
    , Capacity(capacity)
  {
    // The last slot holds the bound until the row fills, so worstDist() prunes from the start.
    // Capacity must be at least 1.
    this->Dists[capacity - 1] = bound;
  }
  size_t size() const { return this->Count; }
  bool full() const { return this->Count == this->Capacity; }
  bool addPoint(double dist, size_t index)
  {
    size_t i;
    // Insertion from the back keeps the distances ascending. With capacity 3 and distances 1, 4,
    // adding 2 moves 4 into the last slot, over the bound, and worstDist() becomes 4. In a full
    // row the last entry drops out.
    for (i = this->Count; i > 0; --i)
    {
      if (this->Dists[i - 1] > dist)
      {
        if (i < this->Capacity)
        {
          this->Dists[i] = this->Dists[i - 1];
          this->Indices[i] = this->Indices[i - 1];
        }
      }
      else
      {
        break;
      }
    }
    if (i < this->Capacity)
    {
      this->Dists[i] = dist;
      this->Indices[i] = index;
    }
    if (this->Count < this->Capacity)
    {
      ++this->Count;
    }
    return true;
  }
  double worstDist() const { return this->Dists[this->Capacity - 1]; }

private:
  size_t* Indices;
  double* Dists;
  size_t Capacity;
  size_t Count = 0;
};

struct PointNeighbourSearch::Tree
{
  CoordinateAdaptor Data;
  // Index refers to Data, so Data must be declared, and thus constructed, first.
  KDTree Index;
  Tree(std::vector<double>&& coordinates)
    : Data{ std::move(coordinates) }
    , Index(3, Data, nanoflann::KDTreeSingleIndexAdaptorParams(32))
  {
    this->Index.buildIndex();
  }
};

// True for a null or empty point set as well.
bool AllPointsFinite(vtkPoints* points)
{
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  double x[3];
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->GetPoint(i, x);
    if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
    {
      return false;
    }
  }
  return true;
}

PointNeighbourSearch::PointNeighbourSearch(vtkPoints* points)
{
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  if (n <= 0)
  {
    return;
  }
  std::vector<double> coordinates(static_cast<size_t>(n) * 3);
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->GetPoint(i, &coordinates[3 * static_cast<size_t>(i)]);
  }
  this->Impl = std::make_unique<Tree>(std::move(coordinates));
  this->NumberOfPoints = n;
}

PointNeighbourSearch::~PointNeighbourSearch() = default;

void PointNeighbourSearch::FindClosestN(
  const double x[3], int n, std::vector<vtkIdType>& ids, Scratch& scratch, double bound2) const
{
  ids.clear();
  if (!this->Impl || n <= 0)
  {
    return;
  }
  // At least 1 here, as the collector needs: n is positive and a tree exists only with points.
  const size_t want = std::min<size_t>(static_cast<size_t>(n), this->NumberOfPoints);
  scratch.Index.resize(want);
  scratch.Distance2.resize(want);
  size_t found = 0;
  if (bound2 < std::numeric_limits<double>::max())
  {
    // One step above bound2, so that points exactly at that distance still pass the strict
    // comparison.
    BoundedKNNResult result(want, scratch.Index.data(), scratch.Distance2.data(),
      std::nextafter(bound2, std::numeric_limits<double>::infinity()));
    this->Impl->Index.findNeighbors(result, x, nanoflann::SearchParams());
    found = result.size();
  }
  // The bound was too tight or not given: search again without it, overwriting the partial result.
  // A bad bound therefore costs time but loses no neighbours.
  if (found < want)
  {
    found = this->Impl->Index.knnSearch(x, want, scratch.Index.data(), scratch.Distance2.data());
  }
  scratch.Index.resize(found);
  scratch.Distance2.resize(found);
  // Sorted by distance; equal distances by id so that the set and its order
  // never depend on the tree layout.
  size_t begin = 0;
  while (begin < found)
  {
    size_t end = begin + 1;
    while (end < found && scratch.Distance2[end] == scratch.Distance2[begin])
    {
      ++end;
    }
    if (end - begin > 1)
    {
      // Only ids need moving, as the distances in the run are equal: ids 5, 9, 4 at distances 1,
      // 2, 2 become 5, 4, 9.
      std::sort(scratch.Index.begin() + begin, scratch.Index.begin() + end);
    }
    begin = end;
  }
  ids.reserve(found);
  for (size_t i = 0; i < found; ++i)
  {
    ids.push_back(static_cast<vtkIdType>(scratch.Index[i]));
  }
}

void PointNeighbourSearch::FindWithinRadius(
  const double x[3], double radius, std::vector<vtkIdType>& ids, Scratch& scratch) const
{
  ids.clear();
  // Written as a negation so that a NaN radius is rejected along with negative ones.
  if (!this->Impl || !(radius >= 0))
  {
    return;
  }
  InclusiveRadiusResult result(radius * radius, scratch.Pairs);
  this->Impl->Index.findNeighbors(result, x, nanoflann::SearchParams(32, 0, false));
  ids.reserve(scratch.Pairs.size());
  for (const auto& pair : scratch.Pairs)
  {
    ids.push_back(static_cast<vtkIdType>(pair.first));
  }
  // Hits arrive in the order the tree visits them; sorting makes the result independent of it.
  std::sort(ids.begin(), ids.end());
}

std::vector<vtkIdType> PointNeighbourSearch::SpatialOrder() const
{
  if (!this->Impl)
  {
    return {};
  }
  // vAcc is the tree's permutation of the point ids, in which the points of a leaf are
  // consecutive.
  return std::vector<vtkIdType>(this->Impl->Index.vAcc.begin(), this->Impl->Index.vAcc.end());
}

vtkIdType PointNeighbourSearch::FindClosest(const double x[3]) const
{
  if (!this->Impl)
  {
    return -1;
  }
  size_t index = 0;
  double distance2 = 0;
  if (this->Impl->Index.knnSearch(x, 1, &index, &distance2) == 0)
  {
    return -1;
  }
  return static_cast<vtkIdType>(index);
}
} // namespace orvane
