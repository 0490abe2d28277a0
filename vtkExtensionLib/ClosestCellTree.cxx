/*
 * Answers nearest-point queries on the cells of a poly data with a bounding volume hierarchy over
 * vertices, segments and triangles. Build copies the points, cuts the cells into primitives,
 * splits these recursively by box cost or by median, and finally reorders them so that a leaf is
 * one contiguous range. Queries walk the nodes with a small stack, nearer child first, and lower
 * an upper bound as primitives are measured. Comparisons use squared distances, and boxes exactly
 * as far as the bound are still opened so that the tie rule can decide. Build rewrites the arrays
 * that queries read, so the two must not overlap in time.
 */
#include "ClosestCellTree.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane
{
namespace
{
constexpr int LeafSize = 4;
// Values of a primitive's box (low and high along each axis) and of its
// three corners (unused ones repeat the first).
constexpr size_t BoxValues = 6;
constexpr size_t CornerValues = 9;
// Equal bins of the area heuristic, and the depth below which it decides.
constexpr int Bins = 16;
// Together with the median halving that takes over below it, this limit bounds the depth of the
// tree. The fixed stack in FindClosestPoint relies on that bound, so raising the limit means
// checking the stack size too.
constexpr int MaximumAreaSplitDepth = 48;

inline double Dot(const double a[3], const double b[3])
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline double Dist2(const double a[3], const double b[3])
{
  const double d[3] = { a[0] - b[0], a[1] - b[1], a[2] - b[2] };
  return Dot(d, d);
}

// Adds up the squared gap along each axis, which is zero where x lies between the two faces, so a
// point inside the box gets 0. With faces at 0 and 1 and x at 3 the candidates are -3 and 2, and
// the axis adds 4. The sum is a lower bound for everything the box encloses, which is what lets a
// search skip a node.
inline double BoxDistance2(const double bounds[6], const double x[3])
{
  double d2 = 0;
  for (int k = 0; k < 3; ++k)
  {
    // At most one of the two is positive: max picks it without branches.
    const double d = std::max(std::max(bounds[2 * k] - x[k], x[k] - bounds[2 * k + 1]), 0.0);
    d2 += d * d;
  }
  return d2;
}

// Squared distance to the box around three corners (a lower bound of the
// distance to the primitive they span).
inline double CornerBoxDistance2(const double* corners, const double x[3])
{
  double d2 = 0;
  for (int k = 0; k < 3; ++k)
  {
    // Segments and vertices repeat their first corner in the unused places. That leaves minimum
    // and maximum unchanged, so the size of the primitive is not needed here.
    const double lo = std::min(corners[k], std::min(corners[3 + k], corners[6 + k]));
    const double hi = std::max(corners[k], std::max(corners[3 + k], corners[6 + k]));
    const double d = std::max(std::max(lo - x[k], x[k] - hi), 0.0);
    d2 += d * d;
  }
  return d2;
}

// Projects x onto the line through a and b and clamps the parameter t to the segment. For a =
// (0,0,0), b = (4,0,0) and x = (5,3,0), t is 20/16 = 1.25, clamped to 1, so out is b and the
// returned squared distance is 10.
double ClosestOnSegment(const double x[3], const double a[3], const double b[3], double out[3])
{
  const double ab[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
  const double ax[3] = { x[0] - a[0], x[1] - a[1], x[2] - a[2] };
  const double len2 = Dot(ab, ab);
  // A segment whose ends coincide has no direction; t = 0 then yields a and avoids a division by
  // zero.
  double t = len2 > 0 ? Dot(ax, ab) / len2 : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  for (int k = 0; k < 3; ++k)
  {
    out[k] = a[k] + t * ab[k];
  }
  return Dist2(x, out);
}

// Closest point of a triangle by its Voronoi regions (Ericson, Real-Time
// Collision Detection, 5.1.5).
double ClosestOnTriangle(
  const double p[3], const double a[3], const double b[3], const double c[3], double out[3])
{
  // The case is chosen from the dot products of the two edges at a with the vectors from each
  // corner to p. Corner regions are tested before the edges next to them, and later tests rely on
  // the earlier ones having failed, so the order must stay.
  const double ab[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
  const double ac[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
  const double ap[3] = { p[0] - a[0], p[1] - a[1], p[2] - a[2] };
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0)
  {
    std::copy(a, a + 3, out);
    return Dist2(p, out);
  }
  const double bp[3] = { p[0] - b[0], p[1] - b[1], p[2] - b[2] };
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3)
  {
    std::copy(b, b + 3, out);
    return Dist2(p, out);
  }
  // vc, and vb and va further down, are the unnormalised weights of the corners c, b and a. A
  // weight that is not positive puts the projection of p on or beyond the edge opposite that
  // corner.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0)
  {
    return ClosestOnSegment(p, a, b, out);
  }
  const double cp[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6)
  {
    std::copy(c, c + 3, out);
    return Dist2(p, out);
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0)
  {
    return ClosestOnSegment(p, a, c, out);
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
  {
    return ClosestOnSegment(p, b, c, out);
  }
  const double denom = va + vb + vc;
  // The negated comparison also catches a NaN sum, which a plain test for denom <= 0 would let
  // through to the division.
  if (!(denom > 0) || !std::isfinite(denom))
  {
    // Degenerate (zero-area) triangle: its closest point lies on an edge.
    double best[3], other[3];
    double d = ClosestOnSegment(p, a, b, best);
    double e = ClosestOnSegment(p, b, c, other);
    if (e < d)
    {
      d = e;
      std::copy(other, other + 3, best);
    }
    e = ClosestOnSegment(p, a, c, other);
    if (e < d)
    {
      d = e;
      std::copy(other, other + 3, best);
    }
    std::copy(best, best + 3, out);
    return d;
  }
  // Inside the face the weights become barycentric coordinates. With a = (0,0,0), b = (1,0,0), c =
  // (0,1,0) and p = (0.25,0.25,1), va = 0.5 and vb = vc = 0.25, so v = w = 0.25 and out is
  // (0.25,0.25,0) at squared distance 1.
  const double v = vb / denom, w = vc / denom;
  for (int k = 0; k < 3; ++k)
  {
    out[k] = a[k] + ab[k] * v + ac[k] * w;
  }
  return Dist2(p, out);
}
} // namespace

// Appends one primitive of one to three points, whose ids must already be known to lie within
// Points. The finiteness test works per primitive: a fan triangle touching a non-finite point is
// dropped while the other triangles of the same polygon stay.
void ClosestCellTree::Add(const vtkIdType* ids, int size, vtkIdType cellId, bool triangleCell)
{
  for (int k = 0; k < size; ++k)
  {
    const double* x = this->P(ids[k]);
    if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
    {
      return;
    }
  }
  Primitive primitive{ { -1, -1, -1 }, cellId, size, triangleCell };
  std::copy(ids, ids + size, primitive.Ids);
  this->Primitives.push_back(primitive);
}

// The old tree is cleared before the input is checked, so each early return leaves an empty tree
// and not a stale one. The points have to be copied before AddCells runs, because Add reads
// coordinates through P.
void ClosestCellTree::Build(vtkPolyData* data, int kinds)
{
  this->Points.clear();
  this->Primitives.clear();
  this->Corners.clear();
  this->Nodes.clear();
  if (!data || !data->GetPoints() || data->GetNumberOfPoints() == 0)
  {
    return;
  }
  const vtkIdType numberOfPoints = data->GetNumberOfPoints();
  this->Points.resize(3 * static_cast<size_t>(numberOfPoints));
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    data->GetPoints()->GetPoint(i, &this->Points[3 * static_cast<size_t>(i)]);
  }
  this->AddCells(data, kinds);
  if (this->Primitives.empty())
  {
    return;
  }

  const size_t count = this->Primitives.size();
  // Each leaf holds at least one primitive, so count primitives need at most 2 * count - 1 nodes.
  // Half the 32-bit maximum therefore keeps both node and primitive numbers representable; larger
  // inputs end as an empty tree.
  if (count > static_cast<size_t>(std::numeric_limits<std::int32_t>::max() / 2))
  {
    // Node and primitive numbers are 32-bit.
    this->Primitives.clear();
    return;
  }
  std::vector<double> boxes(BoxValues * count);
  std::vector<double> centres(3 * count);
  std::vector<std::int32_t> order(count);
  this->BoundPrimitives(boxes, centres, order);
  // This is an estimate for well-filled leaves, not a limit: 1000 primitives reserve 502 nodes.
  // Uneven splits can need more, and the vector then reallocates during BuildNode.
  this->Nodes.reserve(2 * count / LeafSize + 2);
  this->BuildNode(0, static_cast<std::int32_t>(count), 0, order, boxes, centres);
  this->StoreInTreeOrder(order);
}

void ClosestCellTree::AddCells(vtkPolyData* data, int kinds)
{
  const vtkIdType numberOfPoints = data->GetNumberOfPoints();
  // Cell ids of poly data run through vertices, lines, polygons and strips
  // in this order.
  vtkIdType cellId = 0;
  // The counter cellId is shared by the four calls below and by the lambdas they pass in. A group
  // that is not wanted still advances it by its number of cells; otherwise the ids of all later
  // groups would be shifted.
  auto visit = [&](vtkCellArray* cells, bool wanted, auto&& add) {
    if (!cells)
    {
      return;
    }
    if (!wanted)
    {
      cellId += cells->GetNumberOfCells();
      return;
    }
    auto iter = vtk::TakeSmartPointer(cells->NewIterator());
    // The id advances for cells that are skipped as well, so an empty cell or one with a point id
    // out of range does not shift those after it.
    for (iter->GoToFirstCell(); !iter->IsDoneWithTraversal(); iter->GoToNextCell(), ++cellId)
    {
      vtkIdType npts;
      const vtkIdType* pts;
      iter->GetCurrentCell(npts, pts);
      bool valid = true;
      for (vtkIdType k = 0; k < npts; ++k)
      {
        valid = valid && pts[k] >= 0 && pts[k] < numberOfPoints;
      }
      if (valid && npts > 0)
      {
        add(npts, pts);
      }
    }
  };
  visit(data->GetVerts(), (kinds & Vertices) != 0, [&](vtkIdType npts, const vtkIdType* pts) {
    for (vtkIdType k = 0; k < npts; ++k)
    {
      this->Add(pts + k, 1, cellId);
    }
  });
  visit(data->GetLines(), (kinds & Lines) != 0, [&](vtkIdType npts, const vtkIdType* pts) {
    if (npts == 1)
    {
      this->Add(pts, 1, cellId);
    }
    for (vtkIdType k = 0; k + 1 < npts; ++k)
    {
      this->Add(pts + k, 2, cellId);
    }
  });
  visit(data->GetPolys(), (kinds & Surfaces) != 0, [&](vtkIdType npts, const vtkIdType* pts) {
    // A polygon of one or two points becomes a vertex or a segment, and the fan loop below does
    // not run for it.
    if (npts < 3)
    {
      this->Add(pts, static_cast<int>(npts), cellId);
    }
    // The fan shares the first point: five points give (0,1,2), (0,2,3) and (0,3,4). Only a
    // polygon of exactly three points is marked as a triangle cell, since only there does the
    // triangle equal the whole cell.
    for (vtkIdType k = 1; k + 1 < npts; ++k)
    {
      const vtkIdType tri[3] = { pts[0], pts[k], pts[k + 1] };
      this->Add(tri, 3, cellId, npts == 3);
    }
  });
  visit(data->GetStrips(), (kinds & Surfaces) != 0, [&](vtkIdType npts, const vtkIdType* pts) {
    // Each run of three successive points is a triangle. The alternating winding of a strip is not
    // undone, as the distance does not depend on it.
    for (vtkIdType k = 0; k + 2 < npts; ++k)
    {
      this->Add(pts + k, 3, cellId);
    }
  });
}

void ClosestCellTree::BoundPrimitives(
  std::vector<double>& boxes, std::vector<double>& centres, std::vector<std::int32_t>& order) const
{
  const size_t count = this->Primitives.size();
  for (size_t i = 0; i < count; ++i)
  {
    const Primitive& primitive = this->Primitives[i];
    double* box = &boxes[BoxValues * i];
    for (int k = 0; k < 3; ++k)
    {
      // The box starts inverted, low at +infinity and high at -infinity, so the first point sets
      // both sides without a special case.
      box[2 * k] = std::numeric_limits<double>::infinity();
      box[2 * k + 1] = -std::numeric_limits<double>::infinity();
    }
    for (int j = 0; j < primitive.Size; ++j)
    {
      const double* x = this->P(primitive.Ids[j]);
      for (int k = 0; k < 3; ++k)
      {
        box[2 * k] = std::min(box[2 * k], x[k]);
        box[2 * k + 1] = std::max(box[2 * k + 1], x[k]);
      }
    }
    for (int k = 0; k < 3; ++k)
    {
      double sum = 0;
      for (int j = 0; j < primitive.Size; ++j)
      {
        sum += this->P(primitive.Ids[j])[k];
      }
      // The centre is the mean of the corners, not the middle of the box. Split only uses it to
      // sort primitives to one side or the other.
      centres[3 * i + k] = sum / primitive.Size;
    }
    order[i] = static_cast<std::int32_t>(i);
  }
}

// Afterwards position i in Primitives and Corners is the i that leaf ranges, query hints and the
// tie rule use. It must run after BuildNode has settled the order, because until then the nodes'
// ranges refer to positions in order and not in Primitives.
void ClosestCellTree::StoreInTreeOrder(const std::vector<std::int32_t>& order)
{
  const size_t count = this->Primitives.size();
  std::vector<Primitive> sorted(count);
  this->Corners.resize(CornerValues * count);
  for (size_t i = 0; i < count; ++i)
  {
    const Primitive& primitive = this->Primitives[static_cast<size_t>(order[i])];
    sorted[i] = primitive;
    for (int j = 0; j < 3; ++j)
    {
      const double* x = this->P(primitive.Ids[j < primitive.Size ? j : 0]);
      std::copy(x, x + 3, &this->Corners[CornerValues * i + 3 * j]);
    }
  }
  this->Primitives.swap(sorted);
}

// Splits the primitives order[begin, end) in two and returns where the
// second part starts. The split minimises the surface area heuristic
// (box area times primitive count, summed over both parts) over planes
// between equal bins of the centres along `axis`: children with small,
// little-overlapping boxes make queries open fewer nodes. Deep in the tree,
// or when no plane separates the centres, the median centre splits instead,
// which bounds the depth.
std::int32_t ClosestCellTree::Split(std::int32_t begin, std::int32_t end, int axis,
  const double centreBounds[6], int depth, std::vector<std::int32_t>& order,
  const std::vector<double>& boxes, const std::vector<double>& centres) const
{
  const double low = centreBounds[2 * axis];
  const double extent = centreBounds[2 * axis + 1] - low;
  if (depth < MaximumAreaSplitDepth && extent > 0 && std::isfinite(extent))
  {
    struct Bin
    {
      int Count = 0;
      double Bounds[6] = { std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity() };
    };
    auto binOf = [&](std::int32_t primitive) {
      const double t = (centres[3 * static_cast<size_t>(primitive) + axis] - low) / extent;
      // With low 0 and extent 8 a centre at 3 has t = 0.375 and falls in bin 6. The largest centre
      // has t = 1, which would give bin 16, so it is held in the last one.
      return std::min(Bins - 1, static_cast<int>(t * Bins));
    };
    auto grow = [](double into[6], const double* box) {
      for (int k = 0; k < 3; ++k)
      {
        into[2 * k] = std::min(into[2 * k], box[2 * k]);
        into[2 * k + 1] = std::max(into[2 * k + 1], box[2 * k + 1]);
      }
    };
    auto area = [](const double b[6]) {
      const double x = b[1] - b[0], y = b[3] - b[2], z = b[5] - b[4];
      // This is half the surface of the box; the missing factor of two is the same for all planes
      // and does not change which is cheapest.
      return x * y + y * z + z * x;
    };
    Bin bins[Bins];
    for (std::int32_t i = begin; i < end; ++i)
    {
      const std::int32_t primitive = order[static_cast<size_t>(i)];
      Bin& bin = bins[binOf(primitive)];
      ++bin.Count;
      grow(bin.Bounds, &boxes[BoxValues * static_cast<size_t>(primitive)]);
    }
    // Cost of the planes after bin b: left sweep, then right sweep.
    double leftCost[Bins];
    Bin sweep;
    for (int b = 0; b < Bins - 1; ++b)
    {
      sweep.Count += bins[b].Count;
      grow(sweep.Bounds, bins[b].Bounds);
      // Entry b covers bins 0 to b. An empty sweep still has infinite bounds, and its area times
      // zero would be NaN, hence the explicit 0.
      leftCost[b] = sweep.Count > 0 ? area(sweep.Bounds) * sweep.Count : 0;
    }
    sweep = Bin();
    int bestPlane = -1;
    double bestCost = std::numeric_limits<double>::infinity();
    for (int b = Bins - 1; b > 0; --b)
    {
      sweep.Count += bins[b].Count;
      grow(sweep.Bounds, bins[b].Bounds);
      const int leftCount = (end - begin) - sweep.Count;
      if (sweep.Count == 0 || leftCount == 0)
      {
        continue;
      }
      // Plane b separates bins 0 to b - 1 from bins b to 15, so the left part is read from entry b
      // - 1. Planes with an empty side were skipped above.
      const double cost = leftCost[b - 1] + area(sweep.Bounds) * sweep.Count;
      if (cost < bestCost)
      {
        bestCost = cost;
        bestPlane = b;
      }
    }
    if (bestPlane > 0)
    {
      auto first = order.begin() + begin;
      auto last = order.begin() + end;
      auto middle =
        std::partition(first, last, [&](std::int32_t p) { return binOf(p) < bestPlane; });
      // An empty part would make BuildNode recurse on the same range again, so such a split falls
      // through to the median.
      if (middle != first && middle != last)
      {
        return static_cast<std::int32_t>(middle - order.begin());
      }
    }
  }
  // BuildNode only calls this for more than LeafSize primitives, so both halves are non-empty.
  // Ties between centres are broken by primitive number, which still gives an even split when all
  // centres coincide.
  const std::int32_t middle = begin + (end - begin) / 2;
  std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
    [&](std::int32_t a, std::int32_t b) {
      const double ca = centres[3 * static_cast<size_t>(a) + axis];
      const double cb = centres[3 * static_cast<size_t>(b) + axis];
      return ca < cb || (ca == cb && a < b);
    });
  return middle;
}

// Takes its own slot before the children take theirs, so the root is node 0 and a parent precedes
// its descendants. The range order[begin, end) is rearranged in place by Split, and the two
// children cover it without gap or overlap.
std::int32_t ClosestCellTree::BuildNode(std::int32_t begin, std::int32_t end, int depth,
  std::vector<std::int32_t>& order, const std::vector<double>& boxes,
  const std::vector<double>& centres)
{
  const std::int32_t index = static_cast<std::int32_t>(this->Nodes.size());
  this->Nodes.push_back(Node());
  double bounds[6] = { std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity() };
  double centreBounds[6] = { bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5] };
  for (std::int32_t i = begin; i < end; ++i)
  {
    const size_t primitive = static_cast<size_t>(order[static_cast<size_t>(i)]);
    for (int k = 0; k < 3; ++k)
    {
      bounds[2 * k] = std::min(bounds[2 * k], boxes[BoxValues * primitive + 2 * k]);
      bounds[2 * k + 1] = std::max(bounds[2 * k + 1], boxes[BoxValues * primitive + 2 * k + 1]);
      centreBounds[2 * k] = std::min(centreBounds[2 * k], centres[3 * primitive + k]);
      centreBounds[2 * k + 1] = std::max(centreBounds[2 * k + 1], centres[3 * primitive + k]);
    }
  }
  Node& node = this->Nodes[static_cast<size_t>(index)];
  std::copy(bounds, bounds + 6, node.Bounds);
  node.Left = -1;
  node.Right = -1;
  node.Begin = begin;
  node.End = end;
  if (end - begin <= LeafSize)
  {
    return index;
  }
  // The axis along which the centres spread most is split; of equal spreads the lower axis stays.
  int axis = 0;
  for (int k = 1; k < 3; ++k)
  {
    if (centreBounds[2 * k + 1] - centreBounds[2 * k] >
      centreBounds[2 * axis + 1] - centreBounds[2 * axis])
    {
      axis = k;
    }
  }
  const std::int32_t middle =
    this->Split(begin, end, axis, centreBounds, depth, order, boxes, centres);
  const std::int32_t left = this->BuildNode(begin, middle, depth + 1, order, boxes, centres);
  const std::int32_t right = this->BuildNode(middle, end, depth + 1, order, boxes, centres);
  // The node is looked up again by index because the recursive calls append to Nodes and may move
  // it; the reference taken above must not be used here.
  this->Nodes[static_cast<size_t>(index)].Left = left;
  this->Nodes[static_cast<size_t>(index)].Right = right;
  return index;
}

// Takes a position in tree order, so it can only be called once StoreInTreeOrder has filled
// Corners.
double ClosestCellTree::PrimitiveClosest(std::int32_t index, const double x[3], double out[3]) const
{
  const double* corners = &this->Corners[CornerValues * static_cast<size_t>(index)];
  switch (this->Primitives[static_cast<size_t>(index)].Size)
  {
    case 1:
      std::copy(corners, corners + 3, out);
      return Dist2(x, out);
    case 2:
      return ClosestOnSegment(x, corners, corners + 3, out);
    default:
      return ClosestOnTriangle(x, corners, corners + 3, corners + 6, out);
  }
}

// Of equal distances the smallest cell id wins, then the first primitive in
// tree order (pieces of one polygon), whatever order the search takes.
inline bool ClosestCellTree::Better(
  double d2, std::int32_t index, double best, std::int32_t bestIndex) const
{
  if (d2 != best)
  {
    return d2 < best;
  }
  // The search starts at infinity with no primitive. If a finite query lies so far off that its
  // squared distance overflows to infinity as well, this still accepts a first answer.
  if (bestIndex < 0)
  {
    return true;
  }
  const vtkIdType cell = this->Primitives[static_cast<size_t>(index)].CellId;
  const vtkIdType bestCell = this->Primitives[static_cast<size_t>(bestIndex)].CellId;
  return cell < bestCell || (cell == bestCell && index < bestIndex);
}

bool ClosestCellTree::FindClosestPoint(const double x[3], Result& result, std::int32_t* hint) const
{
  if (this->Nodes.empty() || !std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
  {
    return false;
  }
  double best = std::numeric_limits<double>::infinity();
  std::int32_t bestIndex = -1;
  double candidate[3];
  // A hint outside the range is ignored. A valid one merely supplies a first candidate that the
  // search must match or beat, so a poor hint costs time and not correctness.
  if (hint && *hint >= 0 && static_cast<size_t>(*hint) < this->Primitives.size())
  {
    // An exact upper bound: nodes farther than it are never opened.
    bestIndex = *hint;
    best = this->PrimitiveClosest(bestIndex, x, result.Point);
  }

  // Entries carry their box distance so that a node whose box became
  // farther than the best answer meanwhile is skipped without recomputing.
  struct Entry
  {
    double Distance2;
    std::int32_t Node;
  };
  // An interior node is replaced by at most its two children, so the stack grows by at most one
  // per level. Fewer than 2^30 primitives need about 28 halvings to reach leaf size, which with
  // the 48 levels above gives fewer than 80 entries.
  Entry stack[128];
  int top = 0;
  stack[top++] = { BoxDistance2(this->Nodes[0].Bounds, x), 0 };
  while (top > 0)
  {
    const Entry entry = stack[--top];
    // Only strictly farther boxes are skipped, here and in the tests below. A box at exactly the
    // best distance may hold a cell with a smaller id, which has to win.
    if (entry.Distance2 > best)
    {
      continue;
    }
    const Node& node = this->Nodes[static_cast<size_t>(entry.Node)];
    if (node.Left < 0)
    {
      for (std::int32_t i = node.Begin; i < node.End; ++i)
      {
        // The primitive's own box rejects most of a leaf cheaply.
        if (CornerBoxDistance2(&this->Corners[CornerValues * static_cast<size_t>(i)], x) > best)
        {
          continue;
        }
        const double d2 = this->PrimitiveClosest(i, x, candidate);
        if (d2 <= best && this->Better(d2, i, best, bestIndex))
        {
          best = d2;
          bestIndex = i;
          std::copy(candidate, candidate + 3, result.Point);
        }
      }
      continue;
    }
    const double dl = BoxDistance2(this->Nodes[static_cast<size_t>(node.Left)].Bounds, x);
    const double dr = BoxDistance2(this->Nodes[static_cast<size_t>(node.Right)].Bounds, x);
    // The nearer child is visited first: pushed last.
    const Entry near = dl <= dr ? Entry{ dl, node.Left } : Entry{ dr, node.Right };
    const Entry far = dl <= dr ? Entry{ dr, node.Right } : Entry{ dl, node.Left };
    if (far.Distance2 <= best)
    {
      stack[top++] = far;
    }
    if (near.Distance2 <= best)
    {
      stack[top++] = near;
    }
  }
  if (bestIndex < 0)
  {
    return false;
  }
  if (hint)
  {
    *hint = bestIndex;
  }
  const Primitive& primitive = this->Primitives[static_cast<size_t>(bestIndex)];
  result.CellId = primitive.CellId;
  result.Distance2 = best;
  result.TriangleCell = primitive.TriangleCell;
  for (int k = 0; k < 3; ++k)
  {
    // Segments and vertices report -1 in all three places, also where they have point ids, so a
    // caller can recognise a surface hit by the first entry.
    result.Triangle[k] = primitive.Size == 3 ? primitive.Ids[k] : -1;
  }
  return true;
}

// A non-finite query point gives infinity too, because FindClosestPoint refuses it just as it
// refuses an empty tree.
double ClosestCellTree::Distance2(const double x[3]) const
{
  Result result;
  return this->FindClosestPoint(x, result) ? result.Distance2
                                           : std::numeric_limits<double>::infinity();
}
} // namespace orvane
