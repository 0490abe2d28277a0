#include "SelfIntersections.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace orvane
{
namespace
{
using Point = std::array<double, 3>;
using Triangle = std::array<vtkIdType, 3>;

// ---------------------------------------------------------------------------
// Exact orientation tests. A determinant is first computed in doubles; when
// its magnitude does not exceed the bound on its rounding error, it is
// computed again exactly as an expansion: a sum of doubles of increasing
// magnitude that do not overlap, whose sign is the sign of the last one.
// The differences of the coordinates are nearly always exact (always for
// points that were single precision), and then the expansions are short and
// kept on the stack; otherwise the differences are expansions too.

// Half the distance from 1 to the next double.
constexpr double HalfUlp = 0.5 * std::numeric_limits<double>::epsilon();
// The rounding error bounds of the two determinants, relative to the sum of
// the magnitudes of their products.
constexpr double Orient3DBound = (7.0 + 56.0 * HalfUlp) * HalfUlp;
constexpr double Orient2DBound = (3.0 + 16.0 * HalfUlp) * HalfUlp;

// x + y = a + b exactly, x the rounded sum.
void TwoSum(double a, double b, double& x, double& y)
{
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

// x + y = a · b exactly, x the rounded product.
void TwoProduct(double a, double b, double& x, double& y)
{
  x = a * b;
  y = std::fma(a, b, -x);
}

// h = e + b, in place when h is e; zeros are left out (an all-zero result
// is a single zero). h holds n + 1 terms. Returns the length of h.
int Grow(int n, const double* e, double b, double* h)
{
  int m = 0;
  double q = b;
  for (int i = 0; i < n; ++i)
  {
    double x, y;
    TwoSum(q, e[i], x, y);
    if (y != 0)
    {
      h[m++] = y;
    }
    q = x;
  }
  if (q != 0 || m == 0)
  {
    h[m++] = q;
  }
  return m;
}

// h = e + f; h holds n + m terms and is neither e nor f.
int Sum(int n, const double* e, int m, const double* f, double* h)
{
  std::copy(e, e + n, h);
  int length = n;
  for (int i = 0; i < m; ++i)
  {
    length = Grow(length, h, f[i], h);
  }
  return length;
}

// h = e · b; h holds 2 n terms and is not e.
int Scale(int n, const double* e, double b, double* h)
{
  int m = 0;
  double q = 0;
  for (int i = 0; i < n; ++i)
  {
    double product, error;
    TwoProduct(e[i], b, product, error);
    if (i == 0)
    {
      q = product;
      if (error != 0)
      {
        h[m++] = error;
      }
      continue;
    }
    double x, y;
    TwoSum(q, error, x, y);
    if (y != 0)
    {
      h[m++] = y;
    }
    TwoSum(product, x, q, y);
    if (y != 0)
    {
      h[m++] = y;
    }
  }
  if (q != 0 || m == 0)
  {
    h[m++] = q;
  }
  return m;
}

int SignOf(double v)
{
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// Expansions of any length, for differences that are not exact.
using Expansion = std::vector<double>;

Expansion Plus(const Expansion& e, const Expansion& f)
{
  Expansion h(e.size() + f.size());
  h.resize(static_cast<std::size_t>(
    Sum(static_cast<int>(e.size()), e.data(), static_cast<int>(f.size()), f.data(), h.data())));
  return h;
}

Expansion Negated(Expansion e)
{
  for (double& c : e)
  {
    c = -c;
  }
  return e;
}

Expansion Times(const Expansion& e, const Expansion& f)
{
  Expansion r{ 0.0 };
  Expansion scaled(2 * e.size());
  for (const double c : f)
  {
    scaled.resize(2 * e.size());
    scaled.resize(
      static_cast<std::size_t>(Scale(static_cast<int>(e.size()), e.data(), c, scaled.data())));
    r = Plus(r, scaled);
  }
  return r;
}

// a - b exactly.
Expansion Difference(double a, double b)
{
  double x, y;
  TwoSum(a, -b, x, y);
  return y != 0 ? Expansion{ y, x } : Expansion{ x };
}

// Whether a - b is exact in doubles.
bool ExactDifference(double a, double b)
{
  double x, y;
  TwoSum(a, -b, x, y);
  return y == 0;
}

// p · q - r · s exactly, from exact doubles: four terms at most.
int TwoByTwo(double p, double q, double r, double s, double* h)
{
  double e[2], f[2];
  TwoProduct(p, q, e[1], e[0]);
  TwoProduct(r, s, f[1], f[0]);
  f[0] = -f[0];
  f[1] = -f[1];
  return Sum(2, e, 2, f, h);
}

// The sign of det[a - d; b - d; c - d]: positive when d lies on the side of
// the plane through a, b, c that (b - a) x (c - a) points away from.
int Orient3D(const Point& a, const Point& b, const Point& c, const Point& d)
{
  const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
  const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
  const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
  const double permanent = (std::abs(bdxcdy) + std::abs(cdxbdy)) * std::abs(adz) +
    (std::abs(cdxady) + std::abs(adxcdy)) * std::abs(bdz) +
    (std::abs(adxbdy) + std::abs(bdxady)) * std::abs(cdz);
  if (std::abs(det) > Orient3DBound * permanent)
  {
    return SignOf(det);
  }
  bool exact = true;
  for (int k = 0; k < 3; ++k)
  {
    exact = exact && ExactDifference(a[k], d[k]) && ExactDifference(b[k], d[k]) &&
      ExactDifference(c[k], d[k]);
  }
  if (exact)
  {
    double m[3][4], t[3][8], u[16], v[24];
    const int n1 = TwoByTwo(bdx, cdy, cdx, bdy, m[0]);
    const int n2 = TwoByTwo(cdx, ady, adx, cdy, m[1]);
    const int n3 = TwoByTwo(adx, bdy, bdx, ady, m[2]);
    const int l1 = Scale(n1, m[0], adz, t[0]);
    const int l2 = Scale(n2, m[1], bdz, t[1]);
    const int l3 = Scale(n3, m[2], cdz, t[2]);
    const int lu = Sum(l1, t[0], l2, t[1], u);
    const int lv = Sum(lu, u, l3, t[2], v);
    return SignOf(v[lv - 1]);
  }
  const Expansion ax = Difference(a[0], d[0]), ay = Difference(a[1], d[1]),
                  az = Difference(a[2], d[2]);
  const Expansion bx = Difference(b[0], d[0]), by = Difference(b[1], d[1]),
                  bz = Difference(b[2], d[2]);
  const Expansion cx = Difference(c[0], d[0]), cy = Difference(c[1], d[1]),
                  cz = Difference(c[2], d[2]);
  const Expansion m1 = Plus(Times(bx, cy), Negated(Times(cx, by)));
  const Expansion m2 = Plus(Times(cx, ay), Negated(Times(ax, cy)));
  const Expansion m3 = Plus(Times(ax, by), Negated(Times(bx, ay)));
  return SignOf(Plus(Plus(Times(az, m1), Times(bz, m2)), Times(cz, m3)).back());
}

// The sign of the 2D orientation of a, b, c seen along axis k (in the
// coordinates k + 1 and k + 2): positive when counter-clockwise.
int Orient2D(const Point& a, const Point& b, const Point& c, int k)
{
  const int i = (k + 1) % 3, j = (k + 2) % 3;
  const double left = (a[i] - c[i]) * (b[j] - c[j]);
  const double right = (a[j] - c[j]) * (b[i] - c[i]);
  const double det = left - right;
  if (std::abs(det) > Orient2DBound * (std::abs(left) + std::abs(right)))
  {
    return SignOf(det);
  }
  if (ExactDifference(a[i], c[i]) && ExactDifference(b[j], c[j]) && ExactDifference(a[j], c[j]) &&
    ExactDifference(b[i], c[i]))
  {
    double h[4];
    const int n = TwoByTwo(a[i] - c[i], b[j] - c[j], a[j] - c[j], b[i] - c[i], h);
    return SignOf(h[n - 1]);
  }
  const Expansion l = Times(Difference(a[i], c[i]), Difference(b[j], c[j]));
  const Expansion r = Times(Difference(a[j], c[j]), Difference(b[i], c[i]));
  return SignOf(Plus(l, Negated(r)).back());
}

// ---------------------------------------------------------------------------
// Segments and triangles. A triangle's axis is the one it is seen along in
// the tests within its plane: one along which it does not look like a line
// (the largest component of its normal among those), or -1 when its corners
// lie on one line.

int TriangleAxis(const Point& a, const Point& b, const Point& c)
{
  const Point u{ b[0] - a[0], b[1] - a[1], b[2] - a[2] };
  const Point v{ c[0] - a[0], c[1] - a[1], c[2] - a[2] };
  const double n[3] = { std::abs(u[1] * v[2] - u[2] * v[1]), std::abs(u[2] * v[0] - u[0] * v[2]),
    std::abs(u[0] * v[1] - u[1] * v[0]) };
  int order[3] = { 0, 1, 2 };
  std::sort(order, order + 3, [&](int x, int y) { return n[x] > n[y]; });
  for (const int k : order)
  {
    if (Orient2D(a, b, c, k) != 0)
    {
      return k;
    }
  }
  return -1;
}

// Whether r, on the line through p and q, lies between them (seen along k,
// where the line does not look like a point).
bool Between(const Point& p, const Point& q, const Point& r, int k)
{
  for (const int i : { (k + 1) % 3, (k + 2) % 3 })
  {
    if (r[i] < std::min(p[i], q[i]) || r[i] > std::max(p[i], q[i]))
    {
      return false;
    }
  }
  return true;
}

// Whether the closed segments pq and rs, in a plane seen along k, meet.
bool SegmentsMeet2D(const Point& p, const Point& q, const Point& r, const Point& s, int k)
{
  const int d1 = Orient2D(p, q, r, k), d2 = Orient2D(p, q, s, k);
  const int d3 = Orient2D(r, s, p, k), d4 = Orient2D(r, s, q, k);
  if (d1 * d2 < 0 && d3 * d4 < 0)
  {
    return true;
  }
  return (d1 == 0 && Between(p, q, r, k)) || (d2 == 0 && Between(p, q, s, k)) ||
    (d3 == 0 && Between(r, s, p, k)) || (d4 == 0 && Between(r, s, q, k));
}

// Whether the closed segments pq and rs meet in space. Points in one plane
// (or on one line) meet when they meet seen along every axis: along at
// least one of them the picture is faithful.
bool SegmentsMeet(const Point& p, const Point& q, const Point& r, const Point& s)
{
  if (Orient3D(p, q, r, s) != 0)
  {
    return false;
  }
  for (int k = 0; k < 3; ++k)
  {
    if (!SegmentsMeet2D(p, q, r, s, k))
    {
      return false;
    }
  }
  return true;
}

// Whether p lies in the closed triangle abc, all in a plane seen along k
// (the triangle's axis).
bool InTriangle2D(const Point& p, const Point& a, const Point& b, const Point& c, int k)
{
  const int s = Orient2D(a, b, c, k);
  return Orient2D(a, b, p, k) != -s && Orient2D(b, c, p, k) != -s && Orient2D(c, a, p, k) != -s;
}

// Whether the closed segment pq meets the closed triangle abc of axis k.
bool SegmentMeetsTriangle(
  const Point& p, const Point& q, const Point& a, const Point& b, const Point& c, int k)
{
  const int sp = Orient3D(a, b, c, p), sq = Orient3D(a, b, c, q);
  if (sp == sq && sp != 0)
  {
    return false;
  }
  if (sp == 0 && sq == 0)
  {
    return InTriangle2D(p, a, b, c, k) || InTriangle2D(q, a, b, c, k) ||
      SegmentsMeet2D(p, q, a, b, k) || SegmentsMeet2D(p, q, b, c, k) ||
      SegmentsMeet2D(p, q, c, a, k);
  }
  // The segment meets the plane in one point; the line through it passes
  // through the triangle when it passes every edge on the same side.
  const int s1 = Orient3D(p, q, a, b), s2 = Orient3D(p, q, b, c), s3 = Orient3D(p, q, c, a);
  return !((s1 > 0 || s2 > 0 || s3 > 0) && (s1 < 0 || s2 < 0 || s3 < 0));
}

// Whether the segment from v to x, v a corner of the triangle (v, b1, b2)
// of axis k, meets the triangle anywhere but at v: x lies in the
// triangle's plane within the angle at v.
bool LeavesCornerInto(const Point& v, const Point& x, const Point& b1, const Point& b2, int k)
{
  if (x == v || Orient3D(v, b1, b2, x) != 0)
  {
    return false;
  }
  const int s = Orient2D(v, b1, b2, k);
  return Orient2D(v, b1, x, k) != -s && Orient2D(v, x, b2, k) != -s;
}

// Whether x and y lie on one ray from v (neither at v).
bool OnOneRay(const Point& v, const Point& x, const Point& y)
{
  if (x == v || y == v)
  {
    return false;
  }
  for (int k = 0; k < 3; ++k)
  {
    if (Orient2D(v, x, y, k) != 0)
    {
      return false;
    }
  }
  for (int k = 0; k < 3; ++k)
  {
    if (x[k] != v[k])
    {
      return (x[k] > v[k]) == (y[k] > v[k]);
    }
  }
  return false;
}

// The corners of a triangle and its axis.
struct Corners
{
  const Point* P[3];
  int Axis;
};

// Two triangles without a common corner.
bool ApartTrianglesMeet(const Corners& a, const Corners& b)
{
  const Point &a0 = *a.P[0], &a1 = *a.P[1], &a2 = *a.P[2];
  const Point &b0 = *b.P[0], &b1 = *b.P[1], &b2 = *b.P[2];
  if (a.Axis < 0 && b.Axis < 0)
  {
    // Both are segments: the union of their edges.
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        if (SegmentsMeet(*a.P[i], *a.P[(i + 1) % 3], *b.P[j], *b.P[(j + 1) % 3]))
        {
          return true;
        }
      }
    }
    return false;
  }
  if (a.Axis < 0 || b.Axis < 0)
  {
    const Corners& line = a.Axis < 0 ? a : b;
    const Corners& t = a.Axis < 0 ? b : a;
    for (int i = 0; i < 3; ++i)
    {
      if (SegmentMeetsTriangle(*line.P[i], *line.P[(i + 1) % 3], *t.P[0], *t.P[1], *t.P[2], t.Axis))
      {
        return true;
      }
    }
    return false;
  }
  // Each triangle's corners against the other's plane.
  const int da[3] = { Orient3D(b0, b1, b2, a0), Orient3D(b0, b1, b2, a1),
    Orient3D(b0, b1, b2, a2) };
  if ((da[0] > 0 && da[1] > 0 && da[2] > 0) || (da[0] < 0 && da[1] < 0 && da[2] < 0))
  {
    return false;
  }
  const int db[3] = { Orient3D(a0, a1, a2, b0), Orient3D(a0, a1, a2, b1),
    Orient3D(a0, a1, a2, b2) };
  if ((db[0] > 0 && db[1] > 0 && db[2] > 0) || (db[0] < 0 && db[1] < 0 && db[2] < 0))
  {
    return false;
  }
  if (da[0] == 0 && da[1] == 0 && da[2] == 0)
  {
    // In one plane: crossing edges, or one inside the other.
    const int k = b.Axis;
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        if (SegmentsMeet2D(*a.P[i], *a.P[(i + 1) % 3], *b.P[j], *b.P[(j + 1) % 3], k))
        {
          return true;
        }
      }
    }
    return InTriangle2D(a0, b0, b1, b2, k) || InTriangle2D(b0, a0, a1, a2, k);
  }
  // Two triangles in different planes meet in a segment whose ends lie on
  // edges: an edge of one meets the other.
  for (int i = 0; i < 3; ++i)
  {
    if (SegmentMeetsTriangle(*a.P[i], *a.P[(i + 1) % 3], b0, b1, b2, b.Axis) ||
      SegmentMeetsTriangle(*b.P[i], *b.P[(i + 1) % 3], a0, a1, a2, a.Axis))
    {
      return true;
    }
  }
  return false;
}

// Two triangles (v, a1, a2) and (v, b1, b2) with the common corner v, in
// that order: whether they meet anywhere but at v.
bool CornerTrianglesMeet(const Point& v, const Point& a1, const Point& a2, int ka, const Point& b1,
  const Point& b2, int kb)
{
  if (ka >= 0 && kb >= 0)
  {
    // A triangle whose other corners lie on one side of the other's plane
    // meets that plane only at v.
    const int s1 = Orient3D(v, b1, b2, a1), s2 = Orient3D(v, b1, b2, a2);
    if (s1 == s2 && s1 != 0)
    {
      return false;
    }
    const int t1 = Orient3D(v, a1, a2, b1), t2 = Orient3D(v, a1, a2, b2);
    if (t1 == t2 && t1 != 0)
    {
      return false;
    }
    // They meet in a segment from v; its other end lies on an edge.
    return SegmentMeetsTriangle(a1, a2, v, b1, b2, kb) ||
      SegmentMeetsTriangle(b1, b2, v, a1, a2, ka) || LeavesCornerInto(v, a1, b1, b2, kb) ||
      LeavesCornerInto(v, a2, b1, b2, kb) || LeavesCornerInto(v, b1, a1, a2, ka) ||
      LeavesCornerInto(v, b2, a1, a2, ka);
  }
  // A triangle whose corners lie on one line through v is the union of the
  // segments from v to its other corners.
  if (ka < 0 && kb < 0)
  {
    return OnOneRay(v, a1, b1) || OnOneRay(v, a1, b2) || OnOneRay(v, a2, b1) || OnOneRay(v, a2, b2);
  }
  if (ka < 0)
  {
    return LeavesCornerInto(v, a1, b1, b2, kb) || LeavesCornerInto(v, a2, b1, b2, kb);
  }
  return LeavesCornerInto(v, b1, a1, a2, ka) || LeavesCornerInto(v, b2, a1, a2, ka);
}

// Two triangles (u, w, a) and (u, w, b) with the common edge u-w: whether
// they lie folded onto each other.
bool EdgeTrianglesFolded(const Point& u, const Point& w, const Point& a, const Point& b)
{
  const Point e{ w[0] - u[0], w[1] - u[1], w[2] - u[2] };
  const double ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  if (!(ee > 0))
  {
    return false;
  }
  // The parts of a - u and b - u across the edge.
  auto across = [&](const Point& p) {
    const Point d{ p[0] - u[0], p[1] - u[1], p[2] - u[2] };
    const double t = (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / ee;
    return Point{ d[0] - t * e[0], d[1] - t * e[1], d[2] - t * e[2] };
  };
  const Point pa = across(a), pb = across(b);
  const double la = std::sqrt(pa[0] * pa[0] + pa[1] * pa[1] + pa[2] * pa[2]);
  const double lb = std::sqrt(pb[0] * pb[0] + pb[1] * pb[1] + pb[2] * pb[2]);
  if (!(la > 0 && lb > 0))
  {
    return false;
  }
  static const double foldCosine = std::cos(FoldAngleDegrees * 3.14159265358979323846 / 180.0);
  return (pa[0] * pb[0] + pa[1] * pb[1] + pa[2] * pb[2]) / (la * lb) > foldCosine;
}

// ---------------------------------------------------------------------------
// The search.

class Search
{
public:
  Search(const std::vector<Point>& points, const std::vector<Triangle>& triangles)
    : Points(points)
    , Input(triangles)
  {
  }

  std::vector<TrianglePair> Run();

private:
  // Cells of the grid per axis at most (so that a cell fits 21 bits).
  static constexpr std::int64_t MaximumCells = std::int64_t(1) << 20;
  // A triangle whose box covers more cells than this is tested against
  // every other triangle instead of going into the cells.
  static constexpr std::int64_t MaximumCellsOfTriangle = 1024;

  void MergeCoincidentPoints();
  void SetUpTriangles();
  bool SetUpGrid();
  bool Test(std::size_t i, std::size_t j) const;
  bool BoxesOverlap(std::size_t i, std::size_t j) const
  {
    for (int k = 0; k < 3; ++k)
    {
      if (this->Lo[i][k] > this->Hi[j][k] || this->Lo[j][k] > this->Hi[i][k])
      {
        return false;
      }
    }
    return true;
  }
  std::uint64_t Key(std::int64_t x, std::int64_t y, std::int64_t z) const
  {
    return static_cast<std::uint64_t>((x * this->Dims[1] + y) * this->Dims[2] + z);
  }
  void TestCells(vtkSMPThreadLocal<std::vector<TrianglePair>>& found);
  void TestLarge(vtkSMPThreadLocal<std::vector<TrianglePair>>& found);

  const std::vector<Point>& Points;
  const std::vector<Triangle>& Input;
  // The first point at each point's position.
  std::vector<vtkIdType> Same;
  // The triangles that take part: their input index, corners (merged),
  // boxes, axes and first cells.
  std::vector<std::size_t> Index;
  std::vector<Triangle> Tri;
  std::vector<Point> Lo, Hi;
  std::vector<int> Axis;
  std::vector<std::array<std::int64_t, 3>> FirstCell, LastCell;
  std::vector<char> Large;
  Point Origin{ 0, 0, 0 };
  double Size = 1;
  std::int64_t Dims[3] = { 1, 1, 1 };
};

void Search::MergeCoincidentPoints()
{
  const std::size_t n = this->Points.size();
  std::vector<vtkIdType> order(n);
  std::iota(order.begin(), order.end(), vtkIdType(0));
  const std::vector<Point>& p = this->Points;
  vtkSMPTools::Sort(order.begin(), order.end(),
    [&p](vtkIdType a, vtkIdType b) { return p[a] < p[b] || (p[a] == p[b] && a < b); });
  this->Same.resize(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    this->Same[order[i]] =
      i > 0 && p[order[i]] == p[order[i - 1]] ? this->Same[order[i - 1]] : order[i];
  }
}

void Search::SetUpTriangles()
{
  const vtkIdType np = static_cast<vtkIdType>(this->Points.size());
  for (std::size_t t = 0; t < this->Input.size(); ++t)
  {
    const Triangle& c = this->Input[t];
    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= np || c[1] >= np || c[2] >= np)
    {
      continue;
    }
    const Triangle m{ this->Same[c[0]], this->Same[c[1]], this->Same[c[2]] };
    if (m[0] == m[1] || m[1] == m[2] || m[2] == m[0])
    {
      continue;
    }
    this->Index.push_back(t);
    this->Tri.push_back(m);
  }
  const std::size_t n = this->Tri.size();
  this->Lo.resize(n);
  this->Hi.resize(n);
  this->Axis.resize(n);
  vtkSMPTools::For(0, static_cast<vtkIdType>(n), [this](vtkIdType begin, vtkIdType end) {
    for (vtkIdType t = begin; t < end; ++t)
    {
      const Point &a = this->Points[this->Tri[t][0]], &b = this->Points[this->Tri[t][1]],
                  &c = this->Points[this->Tri[t][2]];
      for (int k = 0; k < 3; ++k)
      {
        this->Lo[t][k] = std::min({ a[k], b[k], c[k] });
        this->Hi[t][k] = std::max({ a[k], b[k], c[k] });
      }
      this->Axis[t] = TriangleAxis(a, b, c);
    }
  });
}

bool Search::SetUpGrid()
{
  const std::size_t n = this->Tri.size();
  if (n < 2)
  {
    return false;
  }
  // The mean edge length sets the cells; edges count once per triangle.
  double sum = 0;
  Point lo = this->Lo[0], hi = this->Hi[0];
  for (std::size_t t = 0; t < n; ++t)
  {
    for (int e = 0; e < 3; ++e)
    {
      const Point &a = this->Points[this->Tri[t][e]], &b = this->Points[this->Tri[t][(e + 1) % 3]];
      sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
        (a[2] - b[2]) * (a[2] - b[2]));
    }
    for (int k = 0; k < 3; ++k)
    {
      lo[k] = std::min(lo[k], this->Lo[t][k]);
      hi[k] = std::max(hi[k], this->Hi[t][k]);
    }
  }
  const double extent = std::max({ hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2] });
  if (!std::isfinite(extent) || !std::isfinite(sum))
  {
    return false;
  }
  this->Origin = lo;
  this->Size = std::max(
    { sum / static_cast<double>(3 * n), extent / static_cast<double>(MaximumCells - 1), 1e-300 });
  for (int k = 0; k < 3; ++k)
  {
    this->Dims[k] = std::min(
      MaximumCells, static_cast<std::int64_t>(std::floor((hi[k] - lo[k]) / this->Size)) + 1);
  }
  this->FirstCell.resize(n);
  this->LastCell.resize(n);
  this->Large.assign(n, 0);
  vtkSMPTools::For(0, static_cast<vtkIdType>(n), [this](vtkIdType begin, vtkIdType end) {
    for (vtkIdType t = begin; t < end; ++t)
    {
      std::int64_t cells = 1;
      for (int k = 0; k < 3; ++k)
      {
        auto cell = [&](double x) {
          const double c = std::floor((x - this->Origin[k]) / this->Size);
          return std::max(std::int64_t(0),
            std::min(this->Dims[k] - 1, static_cast<std::int64_t>(std::min(c, 1e18))));
        };
        this->FirstCell[t][k] = cell(this->Lo[t][k]);
        this->LastCell[t][k] = cell(this->Hi[t][k]);
        cells *= this->LastCell[t][k] - this->FirstCell[t][k] + 1;
        cells = std::min(cells, MaximumCellsOfTriangle + 1);
      }
      this->Large[t] = cells > MaximumCellsOfTriangle;
    }
  });
  return true;
}

bool Search::Test(std::size_t i, std::size_t j) const
{
  const Triangle& a = this->Tri[i];
  const Triangle& b = this->Tri[j];
  // The corners in common: their places in a and b.
  int shared = 0;
  int inA[3], inB[3];
  for (int x = 0; x < 3; ++x)
  {
    for (int y = 0; y < 3; ++y)
    {
      if (a[x] == b[y])
      {
        inA[shared] = x;
        inB[shared] = y;
        ++shared;
      }
    }
  }
  const std::vector<Point>& p = this->Points;
  if (shared == 0)
  {
    const Corners ca{ { &p[a[0]], &p[a[1]], &p[a[2]] }, this->Axis[i] };
    const Corners cb{ { &p[b[0]], &p[b[1]], &p[b[2]] }, this->Axis[j] };
    return ApartTrianglesMeet(ca, cb);
  }
  if (shared == 1)
  {
    const int x = inA[0], y = inB[0];
    return CornerTrianglesMeet(p[a[x]], p[a[(x + 1) % 3]], p[a[(x + 2) % 3]], this->Axis[i],
      p[b[(y + 1) % 3]], p[b[(y + 2) % 3]], this->Axis[j]);
  }
  if (shared == 2)
  {
    if (this->Axis[i] < 0 || this->Axis[j] < 0)
    {
      return false;
    }
    const int apexA = 3 - inA[0] - inA[1], apexB = 3 - inB[0] - inB[1];
    return EdgeTrianglesFolded(p[a[inA[0]]], p[a[inA[1]]], p[a[apexA]], p[b[apexB]]);
  }
  return true;
}

void Search::TestCells(vtkSMPThreadLocal<std::vector<TrianglePair>>& found)
{
  const std::size_t n = this->Tri.size();
  // Every (cell, triangle) of the small triangles, in triangle order.
  std::vector<std::int64_t> offset(n + 1, 0);
  for (std::size_t t = 0; t < n; ++t)
  {
    std::int64_t cells = 0;
    if (!this->Large[t])
    {
      cells = 1;
      for (int k = 0; k < 3; ++k)
      {
        cells *= this->LastCell[t][k] - this->FirstCell[t][k] + 1;
      }
    }
    offset[t + 1] = offset[t] + cells;
  }
  const std::size_t entries = static_cast<std::size_t>(offset[n]);
  std::vector<std::uint64_t> keys(entries);
  vtkSMPTools::For(0, static_cast<vtkIdType>(n), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType t = begin; t < end; ++t)
    {
      if (this->Large[t])
      {
        continue;
      }
      std::size_t e = static_cast<std::size_t>(offset[t]);
      const auto& f = this->FirstCell[t];
      const auto& l = this->LastCell[t];
      for (std::int64_t x = f[0]; x <= l[0]; ++x)
      {
        for (std::int64_t y = f[1]; y <= l[1]; ++y)
        {
          for (std::int64_t z = f[2]; z <= l[2]; ++z)
          {
            keys[e++] = this->Key(x, y, z);
          }
        }
      }
    }
  });
  // The entries by a hash of their cell (a counting sort): a bucket holds
  // whole cells, and usually one.
  int bits = 1;
  while ((std::size_t(1) << bits) < entries && bits < 40)
  {
    ++bits;
  }
  auto bucketOf = [bits](std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  };
  const std::size_t buckets = std::size_t(1) << bits;
  std::vector<std::uint32_t> start(buckets + 1, 0);
  for (const std::uint64_t key : keys)
  {
    ++start[bucketOf(key) + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<std::uint32_t> owner(entries);
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < n; ++t)
    {
      for (std::int64_t e = offset[t]; e < offset[t + 1]; ++e)
      {
        owner[next[bucketOf(keys[e])]++] = static_cast<std::uint32_t>(t);
      }
    }
  }
  // The cell of each entry again, in the order of the buckets.
  std::vector<std::uint64_t> sortedKeys(entries);
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < n; ++t)
    {
      for (std::int64_t e = offset[t]; e < offset[t + 1]; ++e)
      {
        sortedKeys[next[bucketOf(keys[e])]++] = keys[e];
      }
    }
  }
  keys = std::vector<std::uint64_t>();
  // A pair is tested in the cell of the lower corner of the overlap of its
  // boxes: the largest of its triangles' first cells on every axis.
  vtkSMPTools::For(0, static_cast<vtkIdType>(buckets), [&](vtkIdType begin, vtkIdType end) {
    std::vector<TrianglePair>& mine = found.Local();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> cell;
    for (vtkIdType bucket = begin; bucket < end; ++bucket)
    {
      const std::uint32_t b0 = start[bucket], b1 = start[bucket + 1];
      if (b1 - b0 < 2)
      {
        continue;
      }
      cell.clear();
      for (std::uint32_t e = b0; e < b1; ++e)
      {
        cell.emplace_back(sortedKeys[e], owner[e]);
      }
      std::sort(cell.begin(), cell.end());
      for (std::size_t g0 = 0; g0 < cell.size();)
      {
        std::size_t g1 = g0 + 1;
        while (g1 < cell.size() && cell[g1].first == cell[g0].first)
        {
          ++g1;
        }
        const std::uint64_t key = cell[g0].first;
        for (std::size_t x = g0; x < g1; ++x)
        {
          const std::size_t i = cell[x].second;
          for (std::size_t y = x + 1; y < g1; ++y)
          {
            const std::size_t j = cell[y].second;
            const auto& fi = this->FirstCell[i];
            const auto& fj = this->FirstCell[j];
            if (this->Key(std::max(fi[0], fj[0]), std::max(fi[1], fj[1]), std::max(fi[2], fj[2])) !=
                key ||
              !this->BoxesOverlap(i, j))
            {
              continue;
            }
            if (this->Test(i, j))
            {
              mine.push_back(
                { static_cast<vtkIdType>(this->Index[i]), static_cast<vtkIdType>(this->Index[j]) });
            }
          }
        }
        g0 = g1;
      }
    }
  });
}

void Search::TestLarge(vtkSMPThreadLocal<std::vector<TrianglePair>>& found)
{
  const std::size_t n = this->Tri.size();
  std::vector<std::size_t> large;
  for (std::size_t t = 0; t < n; ++t)
  {
    if (this->Large[t])
    {
      large.push_back(t);
    }
  }
  for (const std::size_t i : large)
  {
    vtkSMPTools::For(0, static_cast<vtkIdType>(n), [&](vtkIdType begin, vtkIdType end) {
      std::vector<TrianglePair>& mine = found.Local();
      for (vtkIdType t = begin; t < end; ++t)
      {
        const std::size_t j = static_cast<std::size_t>(t);
        // A pair of large triangles once, from the first of them.
        if (j == i || (this->Large[j] && j < i) || !this->BoxesOverlap(i, j))
        {
          continue;
        }
        if (this->Test(i, j))
        {
          const vtkIdType a = static_cast<vtkIdType>(this->Index[i]);
          const vtkIdType b = static_cast<vtkIdType>(this->Index[j]);
          mine.push_back({ std::min(a, b), std::max(a, b) });
        }
      }
    });
  }
}

std::vector<TrianglePair> Search::Run()
{
  this->MergeCoincidentPoints();
  this->SetUpTriangles();
  if (!this->SetUpGrid())
  {
    return {};
  }
  vtkSMPThreadLocal<std::vector<TrianglePair>> found;
  this->TestCells(found);
  this->TestLarge(found);
  std::vector<TrianglePair> pairs;
  for (const std::vector<TrianglePair>& part : found)
  {
    pairs.insert(pairs.end(), part.begin(), part.end());
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}
} // namespace

std::vector<TrianglePair> FindSelfIntersections(const std::vector<std::array<double, 3>>& points,
  const std::vector<std::array<vtkIdType, 3>>& triangles)
{
  Search search(points, triangles);
  return search.Run();
}

std::vector<TrianglePair> FindSelfIntersections(vtkPolyData* surface)
{
  if (!surface || !surface->GetPoints() || !surface->GetPolys())
  {
    return {};
  }
  const vtkIdType np = surface->GetNumberOfPoints();
  std::vector<Point> points(static_cast<std::size_t>(np));
  for (vtkIdType i = 0; i < np; ++i)
  {
    surface->GetPoints()->GetPoint(i, points[i].data());
  }
  // Polygons that are not triangles get corners that make them left out.
  std::vector<Triangle> triangles;
  triangles.reserve(static_cast<std::size_t>(surface->GetNumberOfPolys()));
  auto it = vtk::TakeSmartPointer(surface->GetPolys()->NewIterator());
  for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell())
  {
    vtkIdType size;
    const vtkIdType* ids;
    it->GetCurrentCell(size, ids);
    triangles.push_back(size == 3 ? Triangle{ ids[0], ids[1], ids[2] } : Triangle{ -1, -1, -1 });
  }
  return FindSelfIntersections(points, triangles);
}
} // namespace orvane
