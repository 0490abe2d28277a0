#include "CZOLRemeshing.h"

#include "FlipOptimization.h"
#include "HMeshConversion.h"
#include "ImplicitField.h"

#include <Log.h>
#include <Progress.h>

#include <vtkImplicitFunction.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <array>
#include <cmath>
#include <sstream>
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

double Distance(const Vec3d& a, const Vec3d& b)
{
  return std::sqrt(
    (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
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
    const bool moveToC = QuadricError(m, c, pv) > QuadricError(m, v, pc);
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
} // namespace

std::size_t CZOLRemeshing::ProjectOntoSurface(
  Manifold& mesh, const CImplicitField& field, double maxMove)
{
  const vtkIdType n = static_cast<vtkIdType>(mesh.allocated_vertices());
  std::vector<char> reached(static_cast<std::size_t>(n), 0);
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
        mesh.pos(
          v) = { static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]) };
        reached[static_cast<std::size_t>(i)] = 1;
      }
    }
  };
  // Each vertex is projected on its own: the parallel run writes the same
  // positions as a serial one.
  if (field.IsThreadSafe())
  {
    vtkSMPTools::For(0, n, project);
  }
  else
  {
    project(0, n);
  }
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

void CZOLRemeshing::SmoothInterior()
{
  Manifold& m = this->Mesh;
  const std::size_t n = m.allocated_vertices();
  std::vector<Vec3f> moved(n);
  std::vector<char> move(n, 0);
  // Every vertex reads the positions before the smoothing and writes only
  // its own entry: in parallel, the same positions as one after the other.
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
        const Vec3f& q = m.pos(m.vert(h));
        sum[0] += q[0];
        sum[1] += q[1];
        sum[2] += q[2];
        ++count;
        return true;
      });
      if (count > 0)
      {
        moved[i] = { static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
          static_cast<float>(sum[2] / count) };
        move[i] = 1;
      }
    }
  });
  for (std::size_t i = 0; i < n; ++i)
  {
    if (move[i])
    {
      m.pos(VertexID(static_cast<std::uint32_t>(i))) = moved[i];
    }
  }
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
  const ValencyEnergy valency;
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
    line << "TangRelax. ";
    this->SmoothInterior();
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
    line << "ProjSurf";
    ProjectOntoSurface(m, field, average);
    orvane::LogDebug() << line.str();
    orvane::ReportProgress(this->Handle, static_cast<double>(i + 1) / Iterations);
    if (cancelled())
    {
      return false;
    }
  }
  m.cleanup();
  orvane::LogDebug() << "Average edge length: " << AverageEdgeLength(m);
  output->ShallowCopy(HMeshToVTK(m));
  m.clear();
  return true;
}
} // namespace orvane
