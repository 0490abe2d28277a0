/*
 * Provides geometric groundwork for comparing point sets and surfaces: a typical sample spacing,
 * signed distances to a surface, a cache-friendly visiting order and nearest-point lookup.
 * SignedDistanceQuery takes the closest cell from a tree built beforehand and adds a sign from
 * interpolated point normals. SpatialOrder and NearestPointTree each copy the coordinates in
 * Build, which has to run before ForEach or FindClosestPoint has anything to work on. Later
 * changes to the source points reach neither until Build runs again.
 */
#include "RegistrationHelpers.h"

#include "PointNeighbourSearch.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvane::registration
{
bool HasFinitePoints(vtkPolyData* data)
{
  if (!data || !data->GetPoints())
  {
    return true;
  }
  vtkPoints* points = data->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      return false;
    }
  }
  return true;
}

double MedianSpacing(vtkPolyData* data)
{
  if (!data || !data->GetPoints() || data->GetNumberOfPoints() < 2)
  {
    return 0;
  }
  std::vector<double> lengths;
  vtkCellArray* polys = data->GetPolys();
  if (polys && polys->GetNumberOfCells() > 0)
  {
    const vtkIdType cells = polys->GetNumberOfCells();
    // Thins out large meshes evenly: 250,000 cells give a step of 2, so 125,000 are read.
    const vtkIdType step = std::max<vtkIdType>(1, cells / 100000);
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < cells; c += step)
    {
      polys->GetCellAtId(c, ids);
      const vtkIdType m = ids->GetNumberOfIds();
      for (vtkIdType k = 0; k < m; ++k)
      {
        double a[3], b[3];
        data->GetPoint(ids->GetId(k), a);
        // The modulo closes the polygon with the edge from its last point to its first. An edge
        // shared by two polygons is counted twice.
        data->GetPoint(ids->GetId((k + 1) % m), b);
        lengths.push_back(std::sqrt(vtkMath::Distance2BetweenPoints(a, b)));
      }
    }
  }
  else
  {
    const vtkIdType n = data->GetNumberOfPoints();
    const vtkIdType step = std::max<vtkIdType>(1, n / 100000);
    // The second nearest point of a point of the set is its nearest other.
    PointNeighbourSearch search(data->GetPoints());
    PointNeighbourSearch::Scratch scratch;
    std::vector<vtkIdType> ids;
    for (vtkIdType i = 0; i < n; i += step)
    {
      double p[3];
      data->GetPoint(i, p);
      // Asks for two because the point itself is in the set at distance 0. With a duplicate point
      // the second distance is 0 too and is discarded below.
      search.FindClosestN(p, 2, ids, scratch);
      if (ids.size() == 2)
      {
        lengths.push_back(std::sqrt(PointNeighbourSearch::LastDistance2(scratch)));
      }
    }
  }
  // Zero lengths from coinciding points would drag the median down. The negated comparison also
  // removes NaN, which would break the ordering nth_element needs.
  lengths.erase(std::remove_if(lengths.begin(), lengths.end(),
                  [](double d) { return !(d > 0) || !std::isfinite(d); }),
    lengths.end());
  if (lengths.empty())
  {
    return 0;
  }
  // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
  auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
  std::nth_element(lengths.begin(), middle, lengths.end());
  return *middle;
}

// Keeps a reference and plain pointers without owning them, so tree, target and normals must
// outlive the query. Normals that lack 3 components or do not cover every target point are treated
// as absent, and distances are then unsigned.
SignedDistanceQuery::SignedDistanceQuery(
  const ClosestCellTree& tree, vtkPolyData* target, vtkDataArray* normals)
  : Tree(tree)
  , Target(target)
  , Normals(normals && normals->GetNumberOfComponents() == 3 &&
          normals->GetNumberOfTuples() >= target->GetNumberOfPoints()
        ? normals
        : nullptr)
{
}

double SignedDistanceQuery::Distance(
  const double p[3], double closest[3], bool& triangle, std::int32_t* hint) const
{
  triangle = true;
  ClosestCellTree::Result result;
  if (!this->Tree.FindClosestPoint(p, result, hint))
  {
    // NaN marks a failed search in both outputs; `triangle` stays true, so it does not reveal this
    // case.
    closest[0] = closest[1] = closest[2] = std::numeric_limits<double>::quiet_NaN();
    return std::numeric_limits<double>::quiet_NaN();
  }
  closest[0] = result.Point[0];
  closest[1] = result.Point[1];
  closest[2] = result.Point[2];
  const double d = std::sqrt(result.Distance2);
  if (!this->Normals)
  {
    return d;
  }
  if (!result.TriangleCell)
  {
    triangle = false;
    return d;
  }
  // Barycentric weights of the projection of p onto the triangle's plane;
  // negative outside the triangle.
  double a[3], b[3], c[3];
  this->Target->GetPoint(result.Triangle[0], a);
  this->Target->GetPoint(result.Triangle[1], b);
  this->Target->GetPoint(result.Triangle[2], c);
  const double v0[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
  const double v1[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
  const double v2[3] = { p[0] - a[0], p[1] - a[1], p[2] - a[2] };
  auto dot = [](const double x[3], const double y[3]) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  };
  const double d00 = dot(v0, v0), d01 = dot(v0, v1), d11 = dot(v1, v1);
  const double d20 = dot(v2, v0), d21 = dot(v2, v1);
  const double denom = d00 * d11 - d01 * d01;
  // A triangle without area has denom 0 and no barycentric weights; equal thirds then use the mean
  // of its three normals.
  double w1 = 1.0 / 3, w2 = 1.0 / 3;
  if (denom != 0)
  {
    // For a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,0.25,1), denom is 1 and the weights
    // w0, w1, w2 are 0.5, 0.25, 0.25. With normals (0,0,1) side is 1 and the distance +1; p at z =
    // -1 gives -1.
    w1 = (d11 * d20 - d01 * d21) / denom;
    w2 = (d00 * d21 - d01 * d20) / denom;
  }
  const double w0 = 1 - w1 - w2;
  double n0[3], n1[3], n2[3];
  this->Normals->GetTuple(result.Triangle[0], n0);
  this->Normals->GetTuple(result.Triangle[1], n1);
  this->Normals->GetTuple(result.Triangle[2], n2);
  double side = 0;
  for (int k = 0; k < 3; ++k)
  {
    side += (w0 * n0[k] + w1 * n1[k] + w2 * n2[k]) * (p[k] - closest[k]);
  }
  // Just the sign of side matters, so a common length of the normals has no effect. Zero counts as
  // the positive side.
  return side < 0 ? -d : d;
}

namespace
{
// Spreads the low 21 bits of v over every third bit.
std::uint64_t Spread(std::uint64_t v)
{
  // Each step doubles the number of groups and masks off the stray copies; binary 11 ends as 1001.
  // Three spread values of 21 bits fill 63 bits, which fits the 64-bit code.
  v &= 0x1fffff;
  v = (v | v << 32) & 0x1f00000000ffffULL;
  v = (v | v << 16) & 0x1f0000ff0000ffULL;
  v = (v | v << 8) & 0x100f00f00f00f00fULL;
  v = (v | v << 4) & 0x10c30c30c30c30c3ULL;
  v = (v | v << 2) & 0x1249249249249249ULL;
  return v;
}
} // namespace

// Reads points 0, step, 2 * step and so on, so (count - 1) * step must be a valid point id. Any
// earlier content is dropped, even when there is nothing to build.
void SpatialOrder::Build(vtkPoints* points, vtkIdType count, vtkIdType step)
{
  this->Samples.clear();
  this->Coordinates.clear();
  if (!points || count <= 0)
  {
    return;
  }
  std::vector<double> xyz(3 * static_cast<size_t>(count));
  vtkSMPTools::For(0, count, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType j = begin; j < end; ++j)
    {
      points->GetPoint(j * step, &xyz[3 * static_cast<size_t>(j)]);
    }
  });
  double low[3], high[3];
  for (int k = 0; k < 3; ++k)
  {
    low[k] = std::numeric_limits<double>::infinity();
    high[k] = -std::numeric_limits<double>::infinity();
  }
  for (vtkIdType j = 0; j < count; ++j)
  {
    for (int k = 0; k < 3; ++k)
    {
      const double x = xyz[3 * static_cast<size_t>(j) + k];
      // Non-finite coordinates are left out of the box, since a single one would spoil the scale
      // of its axis for all samples.
      if (std::isfinite(x))
      {
        low[k] = std::min(low[k], x);
        high[k] = std::max(high[k], x);
      }
    }
  }
  double scale[3];
  for (int k = 0; k < 3; ++k)
  {
    const double extent = high[k] - low[k];
    // Maps the axis onto 0 to 2^21 - 1, the range Spread accepts: with an extent of 10, a point 5
    // above the low end lands in cell 1048575. A flat axis, or one without finite values, gets
    // scale 0 and adds nothing to the order.
    scale[k] = extent > 0 && std::isfinite(extent) ? 2097151.0 / extent : 0.0;
  }
  // (code, sample) pairs; sorting them gives the curve order, and the sample
  // number breaks ties so that the order is the same in every run.
  std::vector<std::pair<std::uint64_t, vtkIdType>> keys(static_cast<size_t>(count));
  vtkSMPTools::For(0, count, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType j = begin; j < end; ++j)
    {
      std::uint64_t code = 0;
      for (int k = 0; k < 3; ++k)
      {
        const double t = (xyz[3 * static_cast<size_t>(j) + k] - low[k]) * scale[k];
        // NaN fails the comparisons and infinity the upper one, so such samples get cell 0 on that
        // axis; converting those values to an integer would be undefined.
        const std::uint64_t cell = t > 0 && t <= 2097151.0 ? static_cast<std::uint64_t>(t) : 0;
        // Interleaves the axes bit by bit, x lowest: cells (1, 1, 0) give code 3.
        code |= Spread(cell) << k;
      }
      keys[static_cast<size_t>(j)] = { code, j };
    }
  });
  vtkSMPTools::Sort(keys.begin(), keys.end());
  this->Samples.resize(static_cast<size_t>(count));
  this->Coordinates.resize(3 * static_cast<size_t>(count));
  vtkSMPTools::For(0, count, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      // Each i fills its own slots, so the runs need no locking.
      const vtkIdType j = keys[static_cast<size_t>(i)].second;
      this->Samples[static_cast<size_t>(i)] = j;
      std::copy(&xyz[3 * static_cast<size_t>(j)], &xyz[3 * static_cast<size_t>(j)] + 3,
        &this->Coordinates[3 * static_cast<size_t>(i)]);
    }
  });
}
} // namespace orvane::registration

#include <nanoflann.hpp>

namespace orvane::registration
{
namespace
{
// Lets nanoflann read the flat coordinate array in place. Returning false from kdtree_get_bbox
// makes the library work out the bounding box itself.
struct PointCloudAdaptor
{
  const std::vector<double>* Points;
  size_t kdtree_get_point_count() const { return this->Points->size() / 3; }
  double kdtree_get_pt(size_t index, size_t dim) const { return (*this->Points)[3 * index + dim]; }
  template<class Box>
  bool kdtree_get_bbox(Box&) const
  {
    return false;
  }
};
using KDTree =
  nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointCloudAdaptor>,
    PointCloudAdaptor, 3, size_t>;
} // namespace

// Keeps adaptor and tree together on the heap because the tree refers to the adaptor, whose
// address must not change. Tree is declared last and so destroyed first.
struct NearestPointTree::Index
{
  PointCloudAdaptor Adaptor;
  std::unique_ptr<KDTree> Tree;
};

// Defaulted here, where Index is complete, because destroying the unique_ptr needs its full
// definition.
NearestPointTree::NearestPointTree() = default;
NearestPointTree::~NearestPointTree() = default;

void NearestPointTree::Build(vtkPolyData* data)
{
  // The tree goes first, since it reads Points through the adaptor. A null Tree is also what marks
  // the set as empty if one of the returns below is taken.
  this->Tree.reset();
  this->Points.clear();
  if (!data || !data->GetPoints())
  {
    return;
  }
  const vtkIdType n = data->GetNumberOfPoints();
  this->Points.resize(3 * static_cast<size_t>(n));
  for (vtkIdType i = 0; i < n; ++i)
  {
    data->GetPoints()->GetPoint(i, &this->Points[3 * static_cast<size_t>(i)]);
  }
  if (n == 0)
  {
    return;
  }
  this->Tree = std::make_unique<Index>();
  // Points to the member vector, which stays in place because the class cannot be copied; its
  // contents must not change while the tree exists.
  this->Tree->Adaptor.Points = &this->Points;
  this->Tree->Tree =
    std::make_unique<KDTree>(3, this->Tree->Adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  this->Tree->Tree->buildIndex();
}

bool NearestPointTree::IsEmpty() const
{
  return !this->Tree;
}

// Returns the squared distance, so a query at (3,4,0) with its nearest point at the origin yields
// 25. On -1 `distance2` is left untouched.
vtkIdType NearestPointTree::FindClosestPoint(const double x[3], double& distance2) const
{
  if (!this->Tree || !std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
  {
    return -1;
  }
  size_t index = 0;
  double d2 = 0;
  // The count has to be checked because index starts at 0, which would otherwise pass for a real
  // point.
  if (this->Tree->Tree->knnSearch(x, 1, &index, &d2) != 1)
  {
    return -1;
  }
  distance2 = d2;
  return static_cast<vtkIdType>(index);
}
} // namespace orvane::registration
