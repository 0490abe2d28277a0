#include "CZOLRemeshing.h"

#include "FlipOptimization.h"
#include "HMeshConversion.h"
#include "ImplicitField.h"
#include "SelfIntersections.h"

#include <Log.h>
#include <Progress.h>

#include <vtkImplicitFunction.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <numeric>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace orvane
{
using namespace HMesh;

namespace
{
// Edge length targets relative to the average edge length of the input.
constexpr double LowFactor = 0.8;
constexpr double HighFactor = 1.3333333333333333;
constexpr int Iterations = 10;
// Straight borders: the angle at a border vertex exceeds this (degrees).
constexpr float StraightAngle = 170.0f;
constexpr double DegreesPerRadian = 57.29577951308232;
// Flips that would tilt the new triangles' normals further apart than this
// cosine are refused.
constexpr double FoldThreshold = static_cast<double>(0.9f);
// Valence flips whose new triangles' normals would have this cosine or less
// with the mean normal of the two they replace are refused.
constexpr double ValenceFlipCosine = 0.5;
// Vertex moves (smoothing, projection) are refused where they would leave a
// triangle's normal at this cosine or less from the surface's normal (the
// field's gradient at the triangle), or leave its quality below
// DegenerateQuality, unless the triangle was that bad before and the move
// makes it no worse.
constexpr double TurnedCosine = 0.2;
constexpr double DegenerateQuality = 0.02;
// Collapses are refused where a triangle that remains would turn its normal
// to this cosine or less from where it was, or become degenerate as above.
constexpr double CollapseCosine = 0.5;
// The repair of self-intersections after the iterations: sweeps of local
// edits over the crossing pairs, at most so many edits per pair a sweep.
constexpr int UntangleSweeps = 4;
constexpr std::size_t UntangleEditsPerPair = 20;
// Projection: tolerance on the function value, limits of the walk. The
// tolerance is 0.01 in model units (a hundredth of a millimetre for scans in
// millimetres), but never more than a hundredth of the average edge length:
// on a surface measured in metres, or a small object, an absolute 0.01 would
// exceed the size of the triangles and the vertices would never be pulled
// back onto the surface, so the smoothing would shrink it unchecked.
constexpr double ProjectionTolerance = 0.01;
constexpr double ProjectionToleranceOfEdge = 0.01;
constexpr double ProjectionLimit = 1e8;
constexpr int ProjectionSteps = 100;

using Vec3d = std::array<double, 3>;

Vec3d ToDouble(const Vec3f& p)
{
  return { p[0], p[1], p[2] };
}

Vec3f ToFloat(const Vec3d& p)
{
  return { static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]) };
}

double Distance(const Vec3d& a, const Vec3d& b)
{
  return std::sqrt(
    (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

Vec3d Sub(const Vec3d& a, const Vec3d& b)
{
  return { a[0] - b[0], a[1] - b[1], a[2] - b[2] };
}

double Dot(const Vec3d& a, const Vec3d& b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double Norm(const Vec3d& a)
{
  return std::sqrt(Dot(a, a));
}

// (b - a) x (c - a): twice the area along the normal of the triangle a, b, c.
Vec3d AreaNormal(const Vec3d& a, const Vec3d& b, const Vec3d& c)
{
  const Vec3d u = Sub(b, a), v = Sub(c, a);
  return { u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0] };
}

// The shape of the triangle a, b, c with area normal n: 4 sqrt(3) times its
// area over the sum of its squared edges, 1 for an equilateral triangle and
// 0 for a degenerate one.
double Quality(const Vec3d& a, const Vec3d& b, const Vec3d& c, const Vec3d& n)
{
  const double edges =
    Dot(Sub(b, a), Sub(b, a)) + Dot(Sub(c, b), Sub(c, b)) + Dot(Sub(a, c), Sub(a, c));
  return edges > 0 ? 2.0 * std::sqrt(3.0) * Norm(n) / edges : 0.0;
}

// The corners of face `f` in loop order, when it is a triangle.
bool TriangleCorners(const Manifold& m, FaceID f, VertexID corners[3])
{
  const HalfEdgeID h = m.last(f);
  const HalfEdgeID h1 = m.next(h);
  const HalfEdgeID h2 = m.next(h1);
  corners[0] = m.vert(h);
  corners[1] = m.vert(h1);
  corners[2] = m.vert(h2);
  return m.next(h2) == h;
}

// Runs fn(begin, end) over [0, n): in parallel when `parallel`.
template<class Fn>
void ForRange(std::size_t n, bool parallel, Fn&& fn)
{
  if (parallel)
  {
    vtkSMPTools::For(0, static_cast<vtkIdType>(n), [&fn](vtkIdType begin, vtkIdType end) {
      fn(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    });
  }
  else
  {
    fn(std::size_t(0), n);
  }
}

// The outward direction of the surface at p: the field's gradient (VTK's
// points towards decreasing values, outwards), unit or zero.
Vec3d Outward(const CImplicitField& field, const Vec3d& p)
{
  Vec3d g;
  field.Gradient(p.data(), g.data());
  const double l = Norm(g);
  return l > 0 ? Vec3d{ g[0] / l, g[1] / l, g[2] / l } : Vec3d{ 0, 0, 0 };
}

// Whether collapsing the edge between `gone` and `stays`, `stays` then at
// `at`, keeps every triangle that remains around them facing as it did:
// its normal turned to more than CollapseCosine from where it was, and not
// made degenerate (below DegenerateQuality and worse than before).
bool CollapseKeepsFacing(const Manifold& m, VertexID gone, VertexID stays, const Vec3d& at)
{
  bool keeps = true;
  for (const VertexID x : { gone, stays })
  {
    m.circulate_vertex(x, [&](HalfEdgeID h) {
      const FaceID f = m.face(h);
      VertexID c[3];
      if (!f.valid() || !TriangleCorners(m, f, c))
      {
        return true;
      }
      int moved = 0;
      Vec3d before[3], after[3];
      for (int k = 0; k < 3; ++k)
      {
        before[k] = ToDouble(m.pos(c[k]));
        const bool here = c[k] == gone || c[k] == stays;
        after[k] = here ? at : before[k];
        moved += here ? 1 : 0;
      }
      if (moved != 1)
      {
        return true; // a triangle of the edge: it goes
      }
      const Vec3d n0 = AreaNormal(before[0], before[1], before[2]);
      const Vec3d n1 = AreaNormal(after[0], after[1], after[2]);
      const double l0 = Norm(n0), l1 = Norm(n1);
      const double q0 = Quality(before[0], before[1], before[2], n0);
      const double q1 = Quality(after[0], after[1], after[2], n1);
      keeps = !(q1 < DegenerateQuality && q1 < q0) &&
        (l0 == 0 || (l1 > 0 && Dot(n0, n1) > CollapseCosine * l0 * l1));
      return keeps;
    });
    if (!keeps)
    {
      break;
    }
  }
  return keeps;
}

float AverageEdgeLength(const Manifold& m)
{
  float sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < m.allocated_halfedges(); ++i)
  {
    const HalfEdgeID h(static_cast<std::uint32_t>(i));
    if (m.in_use(h))
    {
      sum += m.length(h);
      ++n;
    }
  }
  return n > 0 ? sum / static_cast<float>(n) : 0.0f;
}

// Sum over the faces around `x` of the squared distance of `y` from the
// face's plane through x's position.
double QuadricError(const Manifold& m, VertexID x, const Vec3d& y)
{
  const Vec3d px = ToDouble(m.pos(x));
  double e = 0;
  m.circulate_vertex(x, [&](HalfEdgeID h) {
    const FaceID f = m.face(h);
    if (f.valid())
    {
      const std::array<double, 3> n = m.normal(f);
      const double d = n[0] * (y[0] - px[0]) + n[1] * (y[1] - px[1]) + n[2] * (y[2] - px[2]);
      e += d * d;
    }
    return true;
  });
  return e;
}

// The neighbours of border vertex `b` along border edges.
int BorderNeighbours(const Manifold& m, VertexID b, VertexID found[2])
{
  int n = 0;
  m.circulate_vertex(b, [&](HalfEdgeID h) {
    if (m.boundary(h))
    {
      if (n < 2)
      {
        found[n] = m.vert(h);
      }
      ++n;
    }
    return true;
  });
  return n;
}

// The angle at b between a1 - b and a2 - b, in degrees, in single precision.
float AngleAt(const Vec3f& b, const Vec3f& a1, const Vec3f& a2)
{
  float u[3], v[3];
  float lu = 0, lv = 0, dot = 0;
  for (int k = 0; k < 3; ++k)
  {
    u[k] = a1[k] - b[k];
    v[k] = a2[k] - b[k];
    lu += u[k] * u[k];
    lv += v[k] * v[k];
  }
  lu = std::sqrt(lu);
  lv = std::sqrt(lv);
  if (lu == 0 || lv == 0)
  {
    return 0;
  }
  for (int k = 0; k < 3; ++k)
  {
    dot += (u[k] / lu) * (v[k] / lv);
  }
  dot = std::max(-1.0f, std::min(1.0f, dot));
  return static_cast<float>(std::acos(dot) * DegreesPerRadian);
}

// The vertices on the border. Collapsing an edge between two interior
// vertices leaves the border as it is, so they are known once for all the
// passes of the short-edge collapses.
std::vector<char> BorderVertices(const Manifold& m)
{
  std::vector<char> border(m.allocated_vertices(), 0);
  for (std::size_t i = 0; i < border.size(); ++i)
  {
    const VertexID v(static_cast<std::uint32_t>(i));
    border[i] = m.in_use(v) && m.boundary(v);
  }
  return border;
}

// Marks `v` and every vertex within two edges of it as pending; `ring` is
// scratch space.
void MarkWithinTwoEdges(
  const Manifold& m, VertexID v, std::vector<char>& pending, std::vector<VertexID>& ring)
{
  pending[v.index] = 1;
  ring.clear();
  m.circulate_vertex(v, [&](HalfEdgeID g) {
    ring.push_back(m.vert(g));
    return true;
  });
  for (const VertexID x : ring)
  {
    pending[x.index] = 1;
    m.circulate_vertex(x, [&](HalfEdgeID g) {
      pending[m.vert(g).index] = 1;
      return true;
    });
  }
}

// Whether every neighbour of `c` and of `v` lies within `high` of `mid`,
// the midpoint of the edge between them: then collapsing the edge makes no
// edge longer than `high`.
bool NeighboursNear(const Manifold& m, VertexID c, VertexID v, const Vec3d& mid, float high)
{
  bool tooLong = false;
  for (const VertexID x : { c, v })
  {
    m.circulate_vertex(x, [&](HalfEdgeID g) {
      tooLong = Distance(ToDouble(m.pos(m.vert(g))), mid) > high;
      return !tooLong;
    });
    if (tooLong)
    {
      break;
    }
  }
  return !tooLong;
}

// Collapses the first edge from interior vertex `v` to an interior
// neighbour that is shorter than `low` and whose collapse makes no edge
// longer than `high`; the vertex that stays goes where the quadric error is
// the smaller. Counts the collapses refused for their length in `refused`;
// `outgoing` is scratch space. Returns whether an edge collapsed.
bool CollapseShortEdgeAt(Manifold& m, VertexID v, float low, float high,
  const std::vector<char>& border, std::vector<HalfEdgeID>& outgoing, int& refused)
{
  outgoing.clear();
  m.circulate_vertex(v, [&](HalfEdgeID h) {
    outgoing.push_back(h);
    return true;
  });
  for (const HalfEdgeID h : outgoing)
  {
    const VertexID c = m.vert(h);
    if (border[c.index])
    {
      continue;
    }
    const HalfEdgeID d = m.opp(h); // c -> v
    if (!(m.length(d) < low))
    {
      continue;
    }
    const Vec3d pv = ToDouble(m.pos(v));
    const Vec3d pc = ToDouble(m.pos(c));
    const Vec3d mid{ 0.5 * (pv[0] + pc[0]), 0.5 * (pv[1] + pc[1]), 0.5 * (pv[2] + pc[2]) };
    // The length test first: it is the cheaper one, and the passes repeat
    // it for every short edge until nothing collapses.
    if (!NeighboursNear(m, c, v, mid, high))
    {
      ++refused;
      continue;
    }
    if (!m.precond_collapse_edge(d))
    {
      continue;
    }
    // The place of the smaller quadric error, or the other where only that
    // keeps the triangles around facing as they did.
    bool moveToC = QuadricError(m, c, pv) > QuadricError(m, v, pc);
    if (!CollapseKeepsFacing(m, c, v, moveToC ? pc : pv))
    {
      moveToC = !moveToC;
      if (!CollapseKeepsFacing(m, c, v, moveToC ? pc : pv))
      {
        continue;
      }
    }
    const Vec3f target = m.pos(c);
    m.collapse_edge(d);
    if (moveToC)
    {
      m.pos(v) = target;
    }
    return true;
  }
  return false;
}

// Walks from `p` onto the zero level of `field`. VTK's implicit volume
// reports its gradient towards decreasing values, so x + v·g/2 moves an
// outside point (v < 0) inwards and an inside point outwards, halving the
// value per step on a distance field.
bool ProjectPoint(const CImplicitField& field, const Vec3d& p, double tolerance, Vec3d& x)
{
  x = p;
  double v = field.Value(x.data());
  if (!(std::abs(v) <= ProjectionLimit))
  {
    return false;
  }
  if (std::abs(v) <= tolerance)
  {
    return true;
  }
  for (int step = 1;; ++step)
  {
    if (step > ProjectionSteps)
    {
      return false;
    }
    double g[3];
    field.Gradient(x.data(), g);
    for (int k = 0; k < 3; ++k)
    {
      x[k] += 0.5 * v * g[k];
    }
    const double next = field.Value(x.data());
    if (!(std::abs(next) <= 2 * std::abs(v)) || !(std::abs(next) <= ProjectionLimit))
    {
      return false;
    }
    if (std::abs(next) <= tolerance)
    {
      return true;
    }
    v = next;
  }
}
// The self-intersecting pairs of the triangles of `m`, by face.
std::vector<std::pair<FaceID, FaceID>> CrossingFaces(const Manifold& m)
{
  std::vector<std::array<double, 3>> points(m.allocated_vertices());
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    points[i] = ToDouble(m.pos(VertexID(static_cast<std::uint32_t>(i))));
  }
  std::vector<std::array<vtkIdType, 3>> triangles;
  std::vector<FaceID> faces;
  for (std::size_t i = 0; i < m.allocated_faces(); ++i)
  {
    const FaceID f(static_cast<std::uint32_t>(i));
    VertexID c[3];
    if (m.in_use(f) && TriangleCorners(m, f, c))
    {
      triangles.push_back({ static_cast<vtkIdType>(c[0].index), static_cast<vtkIdType>(c[1].index),
        static_cast<vtkIdType>(c[2].index) });
      faces.push_back(f);
    }
  }
  std::vector<std::pair<FaceID, FaceID>> pairs;
  for (const TrianglePair& p : FindSelfIntersections(points, triangles))
  {
    pairs.emplace_back(faces[p.First], faces[p.Second]);
  }
  return pairs;
}

// ---------------------------------------------------------------------------
// Local untangling of self-intersections.

// A vertex that an edit adds (the midpoint of a split edge), by an id that
// no vertex of the mesh has.
constexpr std::uint32_t NewVertex = VertexID::InvalidIndex - 1;

// An axis-aligned box: the lower corner, then the upper one.
struct Box
{
  Vec3d Low{ std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
    std::numeric_limits<double>::max() };
  Vec3d High{ std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(),
    std::numeric_limits<double>::lowest() };

  void Add(const Vec3d& p)
  {
    for (int k = 0; k < 3; ++k)
    {
      this->Low[k] = std::min(this->Low[k], p[k]);
      this->High[k] = std::max(this->High[k], p[k]);
    }
  }
  bool Contains(const Vec3d& p) const
  {
    for (int k = 0; k < 3; ++k)
    {
      if (p[k] < this->Low[k] || p[k] > this->High[k])
      {
        return false;
      }
    }
    return true;
  }
  bool Overlaps(const Box& o) const
  {
    for (int k = 0; k < 3; ++k)
    {
      if (o.High[k] < this->Low[k] || o.Low[k] > this->High[k])
      {
        return false;
      }
    }
    return true;
  }
  double Extent() const
  {
    return std::max(
      { this->High[0] - this->Low[0], this->High[1] - this->Low[1], this->High[2] - this->Low[2] });
  }
};

Box TriangleBox(const Manifold& m, const VertexID c[3])
{
  Box b;
  for (int k = 0; k < 3; ++k)
  {
    b.Add(ToDouble(m.pos(c[k])));
  }
  return b;
}

// The triangles of a mesh by the grid cell of their centroids, for finding
// those that may overlap a box. Built once, sorted by cell; a triangle that
// an edit changes is filed again in a second, growing index, and what a
// query finds is checked against the triangles as they are. Triangles
// larger than a few cells are kept apart and always looked at.
class FaceGrid
{
public:
  FaceGrid(const Manifold& m, double cell)
    : Mesh(m)
    , Cell(cell > 0 ? cell : 1.0)
  {
    for (std::size_t i = 0; i < m.allocated_faces(); ++i)
    {
      const FaceID f(static_cast<std::uint32_t>(i));
      std::uint64_t key;
      if (this->KeyOf(f, key))
      {
        this->Sorted.emplace_back(key, f.index);
      }
    }
    std::sort(this->Sorted.begin(), this->Sorted.end());
  }

  // Files `f` (changed or new) under its cell as it is now.
  void Refile(FaceID f)
  {
    std::uint64_t key;
    if (this->KeyOf(f, key))
    {
      this->Changed[key].push_back(f.index);
    }
  }

  // The triangles in use that overlap `box`, sorted by id.
  void Query(const Box& box, std::vector<FaceID>& found)
  {
    found.clear();
    if (this->Stamp.size() < this->Mesh.allocated_faces())
    {
      this->Stamp.resize(this->Mesh.allocated_faces(), 0);
    }
    ++this->Round;
    auto take = [&](std::uint32_t index) {
      const FaceID f(index);
      VertexID c[3];
      if (index >= this->Stamp.size() || this->Stamp[index] == this->Round ||
        !this->Mesh.in_use(f) || !TriangleCorners(this->Mesh, f, c))
      {
        return;
      }
      this->Stamp[index] = this->Round;
      if (TriangleBox(this->Mesh, c).Overlaps(box))
      {
        found.push_back(f);
      }
    };
    for (const std::uint32_t index : this->Large)
    {
      take(index);
    }
    // A triangle's centroid lies in its box, so a triangle no larger than
    // Reach that overlaps `box` has its centroid within Reach of it.
    std::int64_t low[3], high[3];
    for (int k = 0; k < 3; ++k)
    {
      low[k] = this->CellOf(box.Low[k] - this->Reach);
      high[k] = this->CellOf(box.High[k] + this->Reach);
    }
    for (std::int64_t i = low[0]; i <= high[0]; ++i)
    {
      for (std::int64_t j = low[1]; j <= high[1]; ++j)
      {
        for (std::int64_t k = low[2]; k <= high[2]; ++k)
        {
          const std::uint64_t key = Pack(i, j, k);
          auto range = std::equal_range(this->Sorted.begin(), this->Sorted.end(),
            std::make_pair(key, std::uint32_t(0)),
            [](const std::pair<std::uint64_t, std::uint32_t>& a,
              const std::pair<std::uint64_t, std::uint32_t>& b) { return a.first < b.first; });
          for (auto it = range.first; it != range.second; ++it)
          {
            take(it->second);
          }
          const auto changed = this->Changed.find(key);
          if (changed != this->Changed.end())
          {
            for (const std::uint32_t index : changed->second)
            {
              take(index);
            }
          }
        }
      }
    }
    std::sort(found.begin(), found.end());
  }

private:
  // Triangles larger than this many cells are looked at by every query.
  static constexpr double LargeCells = 4.0;

  std::int64_t CellOf(double x) const
  {
    return static_cast<std::int64_t>(std::floor(x / this->Cell));
  }
  static std::uint64_t Pack(std::int64_t i, std::int64_t j, std::int64_t k)
  {
    constexpr std::int64_t offset = std::int64_t(1) << 20;
    constexpr std::uint64_t mask = (std::uint64_t(1) << 21) - 1;
    return ((static_cast<std::uint64_t>(i + offset) & mask) << 42) |
      ((static_cast<std::uint64_t>(j + offset) & mask) << 21) |
      (static_cast<std::uint64_t>(k + offset) & mask);
  }
  bool KeyOf(FaceID f, std::uint64_t& key)
  {
    VertexID c[3];
    if (!this->Mesh.in_use(f) || !TriangleCorners(this->Mesh, f, c))
    {
      return false;
    }
    const Box b = TriangleBox(this->Mesh, c);
    const double extent = b.Extent();
    if (!(extent <= LargeCells * this->Cell))
    {
      this->Large.push_back(f.index);
      return false;
    }
    this->Reach = std::max(this->Reach, extent);
    key = Pack(this->CellOf(0.5 * (b.Low[0] + b.High[0])),
      this->CellOf(0.5 * (b.Low[1] + b.High[1])), this->CellOf(0.5 * (b.Low[2] + b.High[2])));
    return true;
  }

  const Manifold& Mesh;
  double Cell;
  double Reach = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> Sorted;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> Changed;
  std::vector<std::uint32_t> Large;
  std::vector<std::uint32_t> Stamp;
  std::uint32_t Round = 0;
};

// One local edit that may take a crossing apart.
struct Edit
{
  enum class Kind
  {
    Collapse, // the edge of H; the vertex H points to stays, at At
    Flip,     // the edge of H
    Split,    // the edge of H, at At
    Move      // vertex V to At
  };
  Kind What = Kind::Move;
  HalfEdgeID H;
  VertexID V;
  Vec3f At{ 0, 0, 0 };
};

// What an edit does to the triangles: those it removes, those it adds (by
// corner ids, NewVertex for the vertex a split adds) and the places it
// gives vertices.
struct Change
{
  std::vector<FaceID> Removed;
  std::vector<std::array<std::uint32_t, 3>> Added;
  std::vector<std::pair<std::uint32_t, Vec3f>> Placed;
};

void FacesAround(const Manifold& m, VertexID v, std::vector<FaceID>& faces)
{
  m.circulate_vertex(v, [&](HalfEdgeID h) {
    const FaceID f = m.face(h);
    if (f.valid() && std::find(faces.begin(), faces.end(), f) == faces.end())
    {
      faces.push_back(f);
    }
    return true;
  });
}

// Fills `change` with what `edit` would do; false where the edit may not
// be made (the mesh's preconditions, a border, a face that is no triangle).
bool Describe(const Manifold& m, const Edit& edit, Change& change)
{
  change.Removed.clear();
  change.Added.clear();
  change.Placed.clear();
  auto triangle = [&](FaceID f, VertexID c[3]) {
    return f.valid() && m.in_use(f) && TriangleCorners(m, f, c);
  };
  if (edit.What == Edit::Kind::Move)
  {
    if (m.boundary(edit.V))
    {
      return false;
    }
    FacesAround(m, edit.V, change.Removed);
    for (const FaceID f : change.Removed)
    {
      VertexID c[3];
      if (!triangle(f, c))
      {
        return false;
      }
      change.Added.push_back({ c[0].index, c[1].index, c[2].index });
    }
    change.Placed.emplace_back(edit.V.index, edit.At);
    return true;
  }
  const HalfEdgeID h = edit.H;
  const HalfEdgeID ho = m.opp(h);
  const VertexID a = m.vert(ho), b = m.vert(h);
  VertexID fc[3], gc[3];
  if (m.boundary(h) || m.boundary(a) || m.boundary(b) || !triangle(m.face(h), fc) ||
    !triangle(m.face(ho), gc))
  {
    return false;
  }
  const VertexID c = m.vert(m.next(h)), d = m.vert(m.next(ho));
  if (edit.What == Edit::Kind::Collapse)
  {
    if (!m.precond_collapse_edge(h))
    {
      return false;
    }
    FacesAround(m, a, change.Removed);
    FacesAround(m, b, change.Removed);
    for (const FaceID f : change.Removed)
    {
      VertexID k[3];
      if (!triangle(f, k))
      {
        return false;
      }
      if (f == m.face(h) || f == m.face(ho))
      {
        continue;
      }
      std::array<std::uint32_t, 3> t;
      for (int i = 0; i < 3; ++i)
      {
        t[i] = (k[i] == a ? b : k[i]).index;
      }
      change.Added.push_back(t);
    }
    change.Placed.emplace_back(b.index, edit.At);
    return true;
  }
  change.Removed = { m.face(h), m.face(ho) };
  if (edit.What == Edit::Kind::Flip)
  {
    if (!m.precond_flip_edge(h))
    {
      return false;
    }
    change.Added.push_back({ a.index, d.index, c.index });
    change.Added.push_back({ d.index, b.index, c.index });
    return true;
  }
  change.Added.push_back({ a.index, NewVertex, c.index });
  change.Added.push_back({ NewVertex, b.index, c.index });
  change.Added.push_back({ b.index, NewVertex, d.index });
  change.Added.push_back({ NewVertex, a.index, d.index });
  change.Placed.emplace_back(NewVertex, edit.At);
  return true;
}

// Makes `edit` (Describe said it may be made); `touched` gets the vertices
// whose triangles changed.
void Apply(Manifold& m, const Edit& edit, std::vector<VertexID>& touched)
{
  touched.clear();
  switch (edit.What)
  {
    case Edit::Kind::Move:
      m.pos(edit.V) = edit.At;
      touched.push_back(edit.V);
      break;
    case Edit::Kind::Collapse:
    {
      const VertexID b = m.vert(edit.H);
      m.collapse_edge(edit.H);
      m.pos(b) = edit.At;
      touched.push_back(b);
      break;
    }
    case Edit::Kind::Flip:
    {
      const HalfEdgeID h = edit.H, ho = m.opp(h);
      touched = { m.vert(h), m.vert(ho), m.vert(m.next(h)), m.vert(m.next(ho)) };
      m.flip_edge(h);
      break;
    }
    case Edit::Kind::Split:
    {
      const HalfEdgeID h = edit.H;
      const VertexID v = m.split_edge(h);
      m.pos(v) = edit.At;
      m.split_face_by_edge(m.face(h), v, m.vert(m.next(m.next(h))));
      const HalfEdgeID ho = m.opp(h);
      m.split_face_by_edge(m.face(ho), v, m.vert(m.next(ho)));
      touched.push_back(v);
      break;
    }
  }
}

// Counts the crossing pairs among a few triangles, their corners by id
// with the positions from `where`.
class LocalCounter
{
public:
  template<class Where>
  std::size_t Count(const std::vector<std::array<std::uint32_t, 3>>& triangles, Where&& where)
  {
    this->Ids.clear();
    for (const auto& t : triangles)
    {
      this->Ids.insert(this->Ids.end(), t.begin(), t.end());
    }
    std::sort(this->Ids.begin(), this->Ids.end());
    this->Ids.erase(std::unique(this->Ids.begin(), this->Ids.end()), this->Ids.end());
    this->Points.resize(this->Ids.size());
    for (std::size_t i = 0; i < this->Ids.size(); ++i)
    {
      this->Points[i] = ToDouble(where(this->Ids[i]));
    }
    this->Triangles.resize(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i)
    {
      for (int k = 0; k < 3; ++k)
      {
        this->Triangles[i][k] =
          std::lower_bound(this->Ids.begin(), this->Ids.end(), triangles[i][k]) - this->Ids.begin();
      }
    }
    this->Pairs = FindSelfIntersections(this->Points, this->Triangles);
    return this->Pairs.size();
  }
  const std::vector<TrianglePair>& LastPairs() const { return this->Pairs; }

private:
  std::vector<std::uint32_t> Ids;
  std::vector<std::array<double, 3>> Points;
  std::vector<std::array<vtkIdType, 3>> Triangles;
  std::vector<TrianglePair> Pairs;
};

// Takes crossing pairs apart one after the other: for each, the edits near
// its two triangles (collapses, flips and splits of their edges, moves of
// their corners to the mean of their neighbours) are tried on the
// triangles overlapping the box of the two triangles' corners and their
// neighbours, and the one that leaves the fewest crossing pairs there is
// made, when they are fewer than before, no triangle it makes is
// degenerate (below DegenerateQuality, unless one it removes was worse)
// and no more of them turn away from the surface (TurnedCosine) than
// before. Every change that is made lowers the number of crossing pairs of
// the whole mesh, and every test is exact, so the repair ends, and as the
// pairs and the edits are taken in a fixed order the result does not
// depend on the thread count.
class Untangler
{
public:
  Untangler(Manifold& m, const CImplicitField& field, double facing, double average)
    : Mesh(m)
    , Field(field)
    , Facing(facing)
    , Average(average)
    , Tolerance(std::min(ProjectionTolerance, ProjectionToleranceOfEdge * average))
    , Grid(m, average)
  {
  }

  // Works through `pairs` and the pairs that the edits leave nearby; at
  // most `budget` edits. Returns the number of edits made.
  std::size_t Run(const std::vector<std::pair<FaceID, FaceID>>& pairs, std::size_t budget)
  {
    std::deque<std::pair<FaceID, FaceID>> queue(pairs.begin(), pairs.end());
    std::size_t edits = 0;
    while (!queue.empty() && edits < budget)
    {
      const auto pair = queue.front();
      queue.pop_front();
      for (int k = 0; k < EditsPerPair && edits < budget; ++k)
      {
        if (!this->TakeApart(pair.first, pair.second, queue))
        {
          break;
        }
        ++edits;
      }
    }
    return edits;
  }

private:
  static constexpr int EditsPerPair = 8;
  // How far beyond the other triangle's plane a siding move puts a corner.
  static constexpr double SidingOfEdge = 0.01;

  Vec3f Where(std::uint32_t id, const Change& change) const
  {
    for (const auto& placed : change.Placed)
    {
      if (placed.first == id)
      {
        return placed.second;
      }
    }
    return this->Mesh.pos(VertexID(id));
  }

  // The shape of a triangle and whether it turns away from the surface.
  void Judge(const Vec3d& a, const Vec3d& b, const Vec3d& c, double& shape, bool& turned) const
  {
    const Vec3d n = AreaNormal(a, b, c);
    shape = Quality(a, b, c, n);
    const Vec3d out = Outward(this->Field,
      { (a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3 });
    const double l = Norm(n);
    turned = !(l > 0 && this->Facing * Dot(n, out) > TurnedCosine * l);
  }

  // How many more triangles `change` turns away from the surface than
  // there were among those it removes (0 for none or fewer), or -1 where
  // it places a vertex outside `box` or makes a triangle degenerate
  // (below DegenerateQuality and worse than the worst it removes).
  int Turning(const Change& change, const Box& box) const
  {
    for (const auto& placed : change.Placed)
    {
      if (!box.Contains(ToDouble(placed.second)))
      {
        return -1;
      }
    }
    double worst = DegenerateQuality;
    int turned = 0;
    for (const FaceID f : change.Removed)
    {
      VertexID c[3];
      TriangleCorners(this->Mesh, f, c);
      double shape;
      bool away;
      this->Judge(ToDouble(this->Mesh.pos(c[0])), ToDouble(this->Mesh.pos(c[1])),
        ToDouble(this->Mesh.pos(c[2])), shape, away);
      worst = std::min(worst, shape);
      turned -= away ? 1 : 0;
    }
    for (const auto& t : change.Added)
    {
      double shape;
      bool away;
      this->Judge(ToDouble(this->Where(t[0], change)), ToDouble(this->Where(t[1], change)),
        ToDouble(this->Where(t[2], change)), shape, away);
      if (shape < worst)
      {
        return -1;
      }
      turned += away ? 1 : 0;
    }
    return std::max(turned, 0);
  }

  // The place nearest `p` on the zero level, or p where the projection
  // fails.
  Vec3f OnSurface(const Vec3d& p) const
  {
    Vec3d x;
    if (ProjectPoint(this->Field, p, this->Tolerance, x) && Distance(x, p) <= this->Average)
    {
      return ToFloat(x);
    }
    return ToFloat(p);
  }

  // The edits tried for a pair: moves of `vertices` to the mean of their
  // neighbours, on the zero level and not, then flips, collapses (each
  // way, and to the edge's midpoint on the zero level) and splits of
  // `edges`.
  void Candidates(const std::vector<VertexID>& vertices, const std::vector<HalfEdgeID>& edges,
    std::vector<Edit>& edits) const
  {
    const Manifold& m = this->Mesh;
    edits.clear();
    for (const VertexID v : vertices)
    {
      if (m.boundary(v))
      {
        continue;
      }
      Vec3d sum{ 0, 0, 0 };
      int count = 0;
      m.circulate_vertex(v, [&](HalfEdgeID h) {
        const Vec3d q = ToDouble(m.pos(m.vert(h)));
        sum = { sum[0] + q[0], sum[1] + q[1], sum[2] + q[2] };
        ++count;
        return true;
      });
      if (count > 0)
      {
        const Vec3d mean{ sum[0] / count, sum[1] / count, sum[2] / count };
        const Vec3d p = ToDouble(m.pos(v));
        const Vec3d half{ 0.5 * (p[0] + mean[0]), 0.5 * (p[1] + mean[1]), 0.5 * (p[2] + mean[2]) };
        edits.push_back({ Edit::Kind::Move, HalfEdgeID(), v, this->OnSurface(mean) });
        edits.push_back({ Edit::Kind::Move, HalfEdgeID(), v, ToFloat(mean) });
        edits.push_back({ Edit::Kind::Move, HalfEdgeID(), v, ToFloat(half) });
        edits.push_back({ Edit::Kind::Move, HalfEdgeID(), v, this->OnSurface(p) });
      }
    }
    for (const HalfEdgeID h : edges)
    {
      const HalfEdgeID ho = m.opp(h);
      const Vec3f pa = m.pos(m.vert(ho)), pb = m.pos(m.vert(h));
      const Vec3d mid{ 0.5 * (double(pa[0]) + pb[0]), 0.5 * (double(pa[1]) + pb[1]),
        0.5 * (double(pa[2]) + pb[2]) };
      const Vec3f onSurface = this->OnSurface(mid);
      edits.push_back({ Edit::Kind::Flip, h, VertexID(), Vec3f{ 0, 0, 0 } });
      edits.push_back({ Edit::Kind::Collapse, h, VertexID(), pb });
      edits.push_back({ Edit::Kind::Collapse, ho, VertexID(), pa });
      edits.push_back({ Edit::Kind::Collapse, h, VertexID(), onSurface });
      edits.push_back({ Edit::Kind::Split, h, VertexID(), onSurface });
    }
  }

  // Moves that take a corner of one triangle of the pair across the other
  // triangle's plane, a hundredth of an edge beyond, to the side of its
  // other two corners: then the two no longer cross.
  void SidingMoves(FaceID f, FaceID g, std::vector<Edit>& edits) const
  {
    const Manifold& m = this->Mesh;
    for (const auto& pair : { std::make_pair(f, g), std::make_pair(g, f) })
    {
      VertexID c[3], o[3];
      TriangleCorners(m, pair.first, c);
      TriangleCorners(m, pair.second, o);
      const Vec3d o0 = ToDouble(m.pos(o[0]));
      Vec3d n = AreaNormal(o0, ToDouble(m.pos(o[1])), ToDouble(m.pos(o[2])));
      const double l = Norm(n);
      if (!(l > 0))
      {
        continue;
      }
      n = { n[0] / l, n[1] / l, n[2] / l };
      double side[3];
      for (int k = 0; k < 3; ++k)
      {
        side[k] = Dot(Sub(ToDouble(m.pos(c[k])), o0), n);
      }
      for (int k = 0; k < 3; ++k)
      {
        const double a = side[(k + 1) % 3], b = side[(k + 2) % 3];
        if (m.boundary(c[k]) || !((a > 0 && b > 0) || (a < 0 && b < 0)) || (side[k] > 0) == (a > 0))
        {
          continue;
        }
        const double beyond = (a > 0 ? 1.0 : -1.0) * SidingOfEdge * this->Average;
        const double by = beyond - side[k];
        const Vec3d p = ToDouble(m.pos(c[k]));
        edits.push_back({ Edit::Kind::Move, HalfEdgeID(), c[k],
          ToFloat({ p[0] + by * n[0], p[1] + by * n[1], p[2] + by * n[2] }) });
      }
    }
  }

  // The vertices and edges the edits for the pair f, g work on: the
  // corners and edges of the two triangles, or (`wide`) also those of the
  // triangles around their corners. Edges once each, in a fixed order.
  void Neighbourhood(FaceID f, FaceID g, bool wide)
  {
    const Manifold& m = this->Mesh;
    this->Vertices.clear();
    this->Edges.clear();
    auto addVertex = [&](VertexID v) {
      if (std::find(this->Vertices.begin(), this->Vertices.end(), v) == this->Vertices.end())
      {
        this->Vertices.push_back(v);
      }
    };
    auto addEdge = [&](HalfEdgeID h) {
      const HalfEdgeID ho = m.opp(h);
      if (std::find(this->Edges.begin(), this->Edges.end(), h) == this->Edges.end() &&
        std::find(this->Edges.begin(), this->Edges.end(), ho) == this->Edges.end())
      {
        this->Edges.push_back(h);
      }
    };
    for (const FaceID face : { f, g })
    {
      HalfEdgeID h = m.last(face);
      for (int k = 0; k < 3; ++k, h = m.next(h))
      {
        addVertex(m.vert(h));
        addEdge(h);
      }
    }
    if (!wide)
    {
      return;
    }
    const std::size_t corners = this->Vertices.size();
    for (std::size_t i = 0; i < corners; ++i)
    {
      m.circulate_vertex(this->Vertices[i], [&](HalfEdgeID h) {
        addEdge(h);
        const FaceID face = m.face(h);
        if (face.valid())
        {
          addEdge(m.next(h));
        }
        return true;
      });
      m.circulate_vertex(this->Vertices[i], [&](HalfEdgeID h) {
        addVertex(m.vert(h));
        return true;
      });
    }
  }

  void Triangles(const std::vector<FaceID>& faces, const Change* change,
    std::vector<std::array<std::uint32_t, 3>>& triangles, std::vector<FaceID>* ids)
  {
    triangles.clear();
    if (ids)
    {
      ids->clear();
    }
    for (const FaceID f : faces)
    {
      if (change &&
        std::find(change->Removed.begin(), change->Removed.end(), f) != change->Removed.end())
      {
        continue;
      }
      VertexID c[3];
      TriangleCorners(this->Mesh, f, c);
      triangles.push_back({ c[0].index, c[1].index, c[2].index });
      if (ids)
      {
        ids->push_back(f);
      }
    }
    if (change)
    {
      triangles.insert(triangles.end(), change->Added.begin(), change->Added.end());
    }
  }

  // Makes the best edit for the pair f, g if they still cross and one
  // lowers the crossings around them: among the edits that turn no more
  // triangles away from the surface, or else among all, the one leaving
  // the fewest crossings (then turning the fewest); the edits on the two
  // triangles first, those on the triangles around them when none of
  // those helps. Pushes the pairs left there onto `queue` when f and g no
  // longer cross. Returns whether an edit was made.
  bool TakeApart(FaceID f, FaceID g, std::deque<std::pair<FaceID, FaceID>>& queue)
  {
    Manifold& m = this->Mesh;
    VertexID c[3];
    if (!m.in_use(f) || !m.in_use(g) || !TriangleCorners(m, f, c) || !TriangleCorners(m, g, c))
    {
      return false;
    }
    Box box;
    int chosen = -1;
    for (const bool wide : { false, true })
    {
      this->Neighbourhood(f, g, wide);
      // Every edit moves or makes vertices within the box of the vertices
      // it works on and their neighbours, and changes only triangles
      // there, so the triangles overlapping the box hold every pair an
      // edit could make or take away.
      box = Box();
      for (const VertexID v : this->Vertices)
      {
        box.Add(ToDouble(m.pos(v)));
        m.circulate_vertex(v, [&](HalfEdgeID h) {
          box.Add(ToDouble(m.pos(m.vert(h))));
          return true;
        });
      }
      this->Grid.Query(box, this->Faces);
      this->Triangles(this->Faces, nullptr, this->Before, &this->BeforeIds);
      const std::size_t before =
        this->Counter.Count(this->Before, [&](std::uint32_t id) { return m.pos(VertexID(id)); });
      if (!this->Crossing(f, g))
      {
        return false;
      }
      this->Candidates(this->Vertices, this->Edges, this->Edits);
      this->SidingMoves(f, g, this->Edits);
      std::size_t best[2] = { before, before };
      int bestTurning = 0;
      int choice[2] = { -1, -1 };
      for (std::size_t i = 0; i < this->Edits.size(); ++i)
      {
        if (!Describe(m, this->Edits[i], this->Trial))
        {
          continue;
        }
        const int turning = this->Turning(this->Trial, box);
        if (turning < 0)
        {
          continue;
        }
        this->Triangles(this->Faces, &this->Trial, this->After, nullptr);
        const Change& trial = this->Trial;
        const std::size_t count = this->Counter.Count(
          this->After, [&](std::uint32_t id) { return this->Where(id, trial); });
        if (turning == 0 && count < best[0])
        {
          best[0] = count;
          choice[0] = static_cast<int>(i);
        }
        if (count < best[1] || (count == best[1] && choice[1] >= 0 && turning < bestTurning))
        {
          best[1] = count;
          bestTurning = turning;
          choice[1] = static_cast<int>(i);
        }
      }
      chosen = choice[0] >= 0 ? choice[0] : choice[1];
      if (chosen >= 0)
      {
        break;
      }
    }
    if (chosen < 0)
    {
      return false;
    }
    Apply(m, this->Edits[chosen], this->Touched);
    for (const VertexID v : this->Touched)
    {
      m.circulate_vertex(v, [&](HalfEdgeID h) {
        if (m.face(h).valid())
        {
          this->Grid.Refile(m.face(h));
        }
        return true;
      });
    }
    // Once the pair is gone (or apart), the pairs still crossing here,
    // which the edit may have made, are looked at on their own.
    this->Grid.Query(box, this->Faces);
    this->Triangles(this->Faces, nullptr, this->Before, &this->BeforeIds);
    this->Counter.Count(this->Before, [&](std::uint32_t id) { return m.pos(VertexID(id)); });
    if (!m.in_use(f) || !m.in_use(g) || !this->Crossing(f, g))
    {
      for (const TrianglePair& p : this->Counter.LastPairs())
      {
        queue.emplace_back(this->BeforeIds[p.First], this->BeforeIds[p.Second]);
      }
    }
    return true;
  }

  // Whether the last count found f and g crossing (both among BeforeIds).
  bool Crossing(FaceID f, FaceID g) const
  {
    const auto at = [&](FaceID x) {
      const auto it = std::lower_bound(this->BeforeIds.begin(), this->BeforeIds.end(), x);
      return it != this->BeforeIds.end() && *it == x
        ? static_cast<vtkIdType>(it - this->BeforeIds.begin())
        : vtkIdType(-1);
    };
    const vtkIdType a = at(std::min(f, g)), b = at(std::max(f, g));
    const auto& pairs = this->Counter.LastPairs();
    return a >= 0 && b >= 0 && std::binary_search(pairs.begin(), pairs.end(), TrianglePair{ a, b });
  }

  Manifold& Mesh;
  const CImplicitField& Field;
  double Facing;
  double Average;
  double Tolerance;
  FaceGrid Grid;
  LocalCounter Counter;
  std::vector<FaceID> Faces, BeforeIds;
  std::vector<VertexID> Vertices;
  std::vector<HalfEdgeID> Edges;
  std::vector<std::array<std::uint32_t, 3>> Before, After;
  std::vector<Edit> Edits;
  Change Trial;
  std::vector<VertexID> Touched;
};
} // namespace

double CZOLRemeshing::FacingSign(const Manifold& m, const CImplicitField& field)
{
  // The area normals against the outward direction at the centroids: the
  // sum is positive when the faces turn their normals outwards.
  const std::size_t nf = m.allocated_faces();
  std::vector<double> along(nf, 0.0);
  ForRange(nf, field.IsThreadSafe(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
    {
      const FaceID f(static_cast<std::uint32_t>(i));
      VertexID c[3];
      if (!m.in_use(f) || !TriangleCorners(m, f, c))
      {
        continue;
      }
      const Vec3d a = ToDouble(m.pos(c[0])), b = ToDouble(m.pos(c[1])), d = ToDouble(m.pos(c[2]));
      const Vec3d centre{ (a[0] + b[0] + d[0]) / 3, (a[1] + b[1] + d[1]) / 3,
        (a[2] + b[2] + d[2]) / 3 };
      along[i] = Dot(AreaNormal(a, b, d), Outward(field, centre));
    }
  });
  double sum = 0;
  for (const double x : along)
  {
    sum += x;
  }
  return sum < 0 ? -1.0 : 1.0;
}

std::size_t CZOLRemeshing::MoveKeepingFacing(Manifold& m, const CImplicitField& field,
  double facing, const std::vector<Vec3f>& target, std::vector<char>& move)
{
  const std::size_t nf = m.allocated_faces();
  const bool parallel = field.IsThreadSafe();
  // The triangles with a corner that moves, and where each is in the list.
  std::vector<FaceID> faces;
  std::vector<std::int64_t> place(nf, -1);
  for (std::size_t i = 0; i < nf; ++i)
  {
    const FaceID f(static_cast<std::uint32_t>(i));
    VertexID c[3];
    if (m.in_use(f) && TriangleCorners(m, f, c) &&
      (move[c[0].index] || move[c[1].index] || move[c[2].index]))
    {
      place[i] = static_cast<std::int64_t>(faces.size());
      faces.push_back(f);
    }
  }
  // Their state before: the surface's normal at them, how far their own
  // normal faces along it, and their shape.
  const std::size_t n = faces.size();
  std::vector<Vec3d> reference(n);
  std::vector<double> facedBefore(n), shapeBefore(n);
  ForRange(n, parallel, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
    {
      VertexID c[3];
      TriangleCorners(m, faces[i], c);
      const Vec3d a = ToDouble(m.pos(c[0])), b = ToDouble(m.pos(c[1])), d = ToDouble(m.pos(c[2]));
      const Vec3d centre{ (a[0] + b[0] + d[0]) / 3, (a[1] + b[1] + d[1]) / 3,
        (a[2] + b[2] + d[2]) / 3 };
      const Vec3d out = Outward(field, centre);
      reference[i] = { facing * out[0], facing * out[1], facing * out[2] };
      const Vec3d normal = AreaNormal(a, b, d);
      const double l = Norm(normal);
      facedBefore[i] = l > 0 ? Dot(normal, reference[i]) / l : 0.0;
      shapeBefore[i] = Quality(a, b, d, normal);
    }
  });
  // Whether a triangle would turn away or degenerate with the moves as they
  // stand; the corners of such a triangle stay. The triangles around the
  // corners that stay are looked at again, until none is refused: each
  // round only takes moves back, so every decision depends on the moves
  // asked for alone, not on an order of the vertices.
  auto position = [&](VertexID v) { return ToDouble(move[v.index] ? target[v.index] : m.pos(v)); };
  std::vector<std::size_t> look(n);
  std::iota(look.begin(), look.end(), std::size_t(0));
  std::vector<char> bad;
  std::vector<char> queued(n, 0);
  std::size_t refused = 0;
  while (!look.empty())
  {
    bad.assign(look.size(), 0);
    ForRange(look.size(), parallel, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k)
      {
        const std::size_t i = look[k];
        VertexID c[3];
        TriangleCorners(m, faces[i], c);
        const Vec3d a = position(c[0]), b = position(c[1]), d = position(c[2]);
        const Vec3d normal = AreaNormal(a, b, d);
        const double l = Norm(normal);
        const double faced = l > 0 ? Dot(normal, reference[i]) / l : 0.0;
        const double shape = Quality(a, b, d, normal);
        bad[k] = (faced <= TurnedCosine && faced < facedBefore[i]) ||
          (shape < DegenerateQuality && shape < shapeBefore[i]);
      }
    });
    std::vector<VertexID> stay;
    for (std::size_t k = 0; k < look.size(); ++k)
    {
      if (!bad[k])
      {
        continue;
      }
      VertexID c[3];
      TriangleCorners(m, faces[look[k]], c);
      for (const VertexID v : c)
      {
        if (move[v.index])
        {
          move[v.index] = 0;
          stay.push_back(v);
          ++refused;
        }
      }
    }
    look.clear();
    for (const VertexID v : stay)
    {
      m.circulate_vertex(v, [&](HalfEdgeID h) {
        const FaceID f = m.face(h);
        if (f.valid() && place[f.index] >= 0 && !queued[place[f.index]])
        {
          queued[place[f.index]] = 1;
          look.push_back(static_cast<std::size_t>(place[f.index]));
        }
        return true;
      });
    }
    std::sort(look.begin(), look.end());
    for (const std::size_t i : look)
    {
      queued[i] = 0;
    }
  }
  for (std::size_t i = 0; i < move.size(); ++i)
  {
    if (move[i])
    {
      m.pos(VertexID(static_cast<std::uint32_t>(i))) = target[i];
    }
  }
  return refused;
}

std::size_t CZOLRemeshing::ProjectOntoSurface(
  Manifold& mesh, const CImplicitField& field, double maxMove)
{
  return ProjectOntoSurface(mesh, field, maxMove, FacingSign(mesh, field));
}

std::size_t CZOLRemeshing::ProjectOntoSurface(
  Manifold& mesh, const CImplicitField& field, double maxMove, double facing)
{
  const vtkIdType n = static_cast<vtkIdType>(mesh.allocated_vertices());
  std::vector<char> reached(static_cast<std::size_t>(n), 0);
  std::vector<Vec3f> target(static_cast<std::size_t>(n));
  const double tolerance = std::min(ProjectionTolerance, ProjectionToleranceOfEdge * maxMove);
  auto project = [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const VertexID v(static_cast<std::uint32_t>(i));
      if (!mesh.in_use(v))
      {
        continue;
      }
      const Vec3d p = ToDouble(mesh.pos(v));
      Vec3d x;
      if (ProjectPoint(field, p, tolerance, x) && Distance(x, p) <= maxMove)
      {
        target[static_cast<std::size_t>(i)] = ToFloat(x);
        reached[static_cast<std::size_t>(i)] = 1;
      }
    }
  };
  // Each vertex is projected on its own: the parallel run finds the same
  // positions as a serial one. A move that would fold a triangle over is
  // not made.
  if (field.IsThreadSafe())
  {
    vtkSMPTools::For(0, n, project);
  }
  else
  {
    project(0, n);
  }
  MoveKeepingFacing(mesh, field, facing, target, reached);
  std::size_t count = 0;
  for (const char r : reached)
  {
    count += r ? 1 : 0;
  }
  return count;
}

int CZOLRemeshing::SplitLongEdges(float high)
{
  Manifold& m = this->Mesh;
  const std::size_t snapshot = m.allocated_halfedges();
  std::vector<char> handled(snapshot, 0);
  // A split changes no halfedge of the snapshot but the two of the edge it
  // splits (both then handled), and keeps every vertex where it is: the
  // long ones can be found beforehand, in parallel.
  std::vector<char> isLong(snapshot, 0);
  vtkSMPTools::For(0, static_cast<vtkIdType>(snapshot), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const HalfEdgeID h(static_cast<std::uint32_t>(i));
      isLong[i] = m.in_use(h) && m.face(h).valid() && m.length(h) >= high;
    }
  });
  int splits = 0;
  for (std::size_t i = 0; i < snapshot; ++i)
  {
    const HalfEdgeID h(static_cast<std::uint32_t>(i));
    if (!isLong[i] || handled[i])
    {
      continue;
    }
    const HalfEdgeID o = m.opp(h);
    handled[i] = 1;
    if (o.index < snapshot)
    {
      handled[o.index] = 1;
    }
    const VertexID v = m.split_edge(h);
    ++splits;
    // h now ends at v; opp(h) leaves v on the other side.
    const FaceID f1 = m.face(h);
    if (f1.valid() && m.no_edges(f1) == 4)
    {
      m.split_face_by_edge(f1, v, m.vert(m.next(m.next(h))));
    }
    const HalfEdgeID ho = m.opp(h);
    const FaceID f2 = m.face(ho);
    if (f2.valid() && m.no_edges(f2) == 4)
    {
      m.split_face_by_edge(f2, v, m.vert(m.next(ho)));
    }
  }
  return splits;
}

void CZOLRemeshing::CollapseShortEdges(float low, float high, int& done, int& refused)
{
  Manifold& m = this->Mesh;
  std::vector<HalfEdgeID> outgoing;
  std::vector<VertexID> ring;
  const std::vector<char> border = BorderVertices(m);
  // Whether a vertex is to be looked at (again). What a look at v decides
  // depends only on the mesh within two edges of v: the positions there,
  // and the neighbours of v and of its neighbours. A collapse changes only
  // the position of the vertex that stays and the neighbours of vertices
  // next to it, so after a collapse only the vertices within two edges of
  // the one that stays can decide otherwise than at their last look; every
  // other vertex would refuse again, and is passed over.
  std::vector<char> pending(m.allocated_vertices(), 1);
  bool collapsedAny = true;
  while (collapsedAny)
  {
    collapsedAny = false;
    for (std::size_t i = 0; i < m.allocated_vertices(); ++i)
    {
      const VertexID v(static_cast<std::uint32_t>(i));
      if (!(pending[i] || this->LookAtEveryVertex) || !m.in_use(v) || border[i])
      {
        continue;
      }
      pending[i] = 0;
      if (CollapseShortEdgeAt(m, v, low, high, border, outgoing, refused))
      {
        MarkWithinTwoEdges(m, v, pending, ring);
        ++done;
        collapsedAny = true;
      }
    }
  }
}

void CZOLRemeshing::CollapseBoundaryEdges(float low, float high, int& done, int& refused)
{
  Manifold& m = this->Mesh;
  for (std::size_t i = 0; i < m.allocated_vertices(); ++i)
  {
    const VertexID b(static_cast<std::uint32_t>(i));
    if (!m.in_use(b) || !m.boundary(b))
    {
      continue;
    }
    VertexID a[2];
    if (BorderNeighbours(m, b, a) != 2)
    {
      continue;
    }
    const Vec3d p1 = ToDouble(m.pos(a[0])), p2 = ToDouble(m.pos(a[1]));
    if (Distance(p1, p2) > high)
    {
      ++refused;
      continue;
    }
    const HalfEdgeID h = m.out(b);
    if (AngleAt(m.pos(b), m.pos(a[0]), m.pos(a[1])) > StraightAngle && m.length(h) < low &&
      m.precond_collapse_edge(h))
    {
      m.collapse_edge(h);
      ++done;
    }
  }
}

std::size_t CZOLRemeshing::SmoothInterior(const CImplicitField& field)
{
  Manifold& m = this->Mesh;
  const std::size_t n = m.allocated_vertices();
  std::vector<Vec3f> moved(n);
  std::vector<char> move(n, 0);
  // Every vertex goes to the mean of its neighbours (the projection that
  // follows brings it back onto the surface; a step within the tangent
  // plane alone leaves the triangles less even and the surface about 3 %
  // farther from the points). Every vertex reads the positions before the
  // smoothing and writes only its own entry: in parallel, the same
  // positions as one after the other.
  vtkSMPTools::For(0, static_cast<vtkIdType>(n), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const VertexID v(static_cast<std::uint32_t>(i));
      if (!m.in_use(v) || m.boundary(v))
      {
        continue;
      }
      Vec3d sum{ 0, 0, 0 };
      int count = 0;
      m.circulate_vertex(v, [&](HalfEdgeID h) {
        const Vec3d q = ToDouble(m.pos(m.vert(h)));
        sum[0] += q[0];
        sum[1] += q[1];
        sum[2] += q[2];
        ++count;
        return true;
      });
      if (count > 0)
      {
        moved[i] = ToFloat({ sum[0] / count, sum[1] / count, sum[2] / count });
        move[i] = 1;
      }
    }
  });
  return MoveKeepingFacing(m, field, this->Facing, moved, move);
}

std::size_t CZOLRemeshing::UntangleSelfIntersections(
  Manifold& mesh, const CImplicitField& field, double facing, std::size_t* found)
{
  std::vector<std::pair<FaceID, FaceID>> pairs = CrossingFaces(mesh);
  if (found)
  {
    *found = pairs.size();
  }
  if (pairs.empty())
  {
    return 0;
  }
  Untangler untangler(mesh, field, facing, AverageEdgeLength(mesh));
  for (int sweep = 1; sweep <= UntangleSweeps && !pairs.empty(); ++sweep)
  {
    const std::size_t edits =
      untangler.Run(pairs, UntangleEditsPerPair * pairs.size() + UntangleEditsPerPair);
    pairs = CrossingFaces(mesh);
    orvane::LogDebug() << "Self-intersection repair, sweep " << sweep << ": " << edits << " edits, "
                       << pairs.size() << " pairs remain";
    if (edits == 0)
    {
      break;
    }
  }
  return pairs.size();
}

std::size_t CZOLRemeshing::RepairSelfIntersections(const CImplicitField& field)
{
  std::size_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::size_t remaining = UntangleSelfIntersections(this->Mesh, field, this->Facing, &found);
  orvane::LogDebug()
    << "Self-intersection repair took "
    << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
  if (found > 0)
  {
    orvane::LogInfo() << "Remeshing: " << found << " self-intersecting triangle pairs found, "
                      << found - std::min(found, remaining) << " repaired";
  }
  if (remaining > 0)
  {
    orvane::LogWarning() << "Remeshing: " << remaining
                         << " self-intersecting triangle pairs remain";
  }
  this->Remaining = remaining;
  return found;
}

int CZOLRemeshing::SmoothBoundary()
{
  Manifold& m = this->Mesh;
  std::vector<std::pair<VertexID, Vec3f>> moved;
  for (std::size_t i = 0; i < m.allocated_vertices(); ++i)
  {
    const VertexID b(static_cast<std::uint32_t>(i));
    if (!m.in_use(b) || !m.boundary(b))
    {
      continue;
    }
    VertexID a[2];
    if (BorderNeighbours(m, b, a) != 2 ||
      !(AngleAt(m.pos(b), m.pos(a[0]), m.pos(a[1])) > StraightAngle))
    {
      continue;
    }
    const Vec3f& p1 = m.pos(a[0]);
    const Vec3f& p2 = m.pos(a[1]);
    moved.emplace_back(
      b, Vec3f{ 0.5f * (p1[0] + p2[0]), 0.5f * (p1[1] + p2[1]), 0.5f * (p1[2] + p2[2]) });
  }
  for (const auto& entry : moved)
  {
    m.pos(entry.first) = entry.second;
  }
  return static_cast<int>(moved.size());
}

bool CZOLRemeshing::RemeshSurface(
  vtkImplicitFunction* function, vtkPolyData* input, vtkPolyData* output)
{
  orvane::LogDebug() << "VTK2ZOL";
  if (!input || input->GetNumberOfPoints() < 1)
  {
    orvane::LogWarning() << "VTK2ZOL:  no points in VTK data";
    return false;
  }
  Manifold& m = this->Mesh;
  VTKToHMesh(input, m);
  if (!valid(m))
  {
    orvane::LogWarning() << "ZOL claims that mesh is not valid";
    orvane::LogWarning() << "Still trying to remesh";
  }

  orvane::LogDebug() << "Computing average length";
  const float average = AverageEdgeLength(m);
  orvane::LogDebug() << "Average edge length: " << average;
  const float low = static_cast<float>(LowFactor * average);
  const float high = static_cast<float>(HighFactor * average);

  const CImplicitField field(function);
  this->Facing = FacingSign(m, field);
  const ValencyEnergy valency(ValenceFlipCosine);
  const MinAngleEnergy minAngle(FoldThreshold);
  // A cancel leaves the output untouched and the mesh cleared.
  auto cancelled = [this, &m]() {
    if (!orvane::IsCancelled(this->Handle))
    {
      return false;
    }
    m.clear();
    return true;
  };
  for (int i = 0; i < Iterations; ++i)
  {
    std::ostringstream line;
    line << "It#" << i << " ";
    m.cleanup();
    line << "Split(" << this->SplitLongEdges(high) << ") ";
    if (cancelled())
    {
      return false;
    }
    int done = 0, refused = 0;
    this->CollapseShortEdges(low, high, done, refused);
    line << "Collapse(" << done << "," << refused << ") ";
    done = refused = 0;
    this->CollapseBoundaryEdges(low, high, done, refused);
    line << "ColBound(" << done << "," << refused << ") ";
    if (cancelled())
    {
      return false;
    }
    line << "EqVal(" << priority_queue_optimization(m, valency) << ") ";
    if (cancelled())
    {
      return false;
    }
    line << "TangRelax(" << this->SmoothInterior(field) << " kept) ";
    line << "BoundSmooth(" << this->SmoothBoundary() << ") ";
    if (cancelled())
    {
      return false;
    }
    line << "MaxMinAngle(" << priority_queue_optimization(m, minAngle) << ") ";
    if (cancelled())
    {
      return false;
    }
    const std::size_t vertices = m.no_vertices();
    line << "ProjSurf(" << vertices - ProjectOntoSurface(m, field, average, this->Facing)
         << " not)";
    orvane::LogDebug() << line.str();
    orvane::ReportProgress(this->Handle, static_cast<double>(i + 1) / Iterations);
    if (cancelled())
    {
      return false;
    }
  }
  m.cleanup();
  this->Found = this->RepairSelfIntersections(field);
  orvane::LogDebug() << "Average edge length: " << AverageEdgeLength(m);
  output->ShallowCopy(HMeshToVTK(m));
  m.clear();
  return true;
}
} // namespace orvane
