#include "FlipOptimization.h"
#include "Manifold.h"

#include <Log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace orvane;

using namespace HMesh;

namespace
{
struct Polygons
{
  std::vector<Vec3f> Points;
  std::vector<std::uint32_t> Sizes;
  std::vector<std::uint32_t> Indices;

  void Add(std::initializer_list<std::uint32_t> corners)
  {
    this->Sizes.push_back(static_cast<std::uint32_t>(corners.size()));
    this->Indices.insert(this->Indices.end(), corners);
  }
  Manifold Build(std::size_t* dropped = nullptr) const
  {
    Manifold m;
    const std::size_t n = m.build(this->Points, this->Sizes, this->Indices);
    if (dropped)
    {
      *dropped = n;
    }
    return m;
  }
};

Polygons Triangle()
{
  Polygons p;
  p.Points = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
  p.Add({ 0, 1, 2 });
  return p;
}

Polygons Tetrahedron()
{
  Polygons p;
  p.Points = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  p.Add({ 0, 2, 1 });
  p.Add({ 0, 1, 3 });
  p.Add({ 1, 2, 3 });
  p.Add({ 2, 0, 3 });
  return p;
}

// Two triangles (c, a, b) and (a, c, d) sharing the edge a-c; points in the
// order a, b, c, d.
Polygons Quad(Vec3f a, Vec3f b, Vec3f c, Vec3f d)
{
  Polygons p;
  p.Points = { a, b, c, d };
  p.Add({ 2, 0, 1 });
  p.Add({ 0, 2, 3 });
  return p;
}

// An n x n grid of unit squares in the plane z = 0, each split along the
// same diagonal: interior vertices have valence 6.
Polygons Grid(int n)
{
  Polygons p;
  for (int j = 0; j <= n; ++j)
  {
    for (int i = 0; i <= n; ++i)
    {
      p.Points.push_back({ float(i), float(j), 0 });
    }
  }
  auto id = [n](int i, int j) { return static_cast<std::uint32_t>(i + (n + 1) * j); };
  for (int j = 0; j < n; ++j)
  {
    for (int i = 0; i < n; ++i)
    {
      p.Add({ id(i, j), id(i + 1, j), id(i + 1, j + 1) });
      p.Add({ id(i, j), id(i + 1, j + 1), id(i, j + 1) });
    }
  }
  return p;
}

// A closed torus of n x n vertices triangulated like the grid: every vertex
// has valence 6.
Polygons Torus(int n)
{
  Polygons p;
  const double pi = std::acos(-1.0);
  for (int j = 0; j < n; ++j)
  {
    for (int i = 0; i < n; ++i)
    {
      const double u = 2 * pi * i / n, v = 2 * pi * j / n;
      p.Points.push_back({ float((3 + std::cos(v)) * std::cos(u)),
        float((3 + std::cos(v)) * std::sin(u)), float(std::sin(v)) });
    }
  }
  auto id = [n](int i, int j) { return static_cast<std::uint32_t>(i % n + n * (j % n)); };
  for (int j = 0; j < n; ++j)
  {
    for (int i = 0; i < n; ++i)
    {
      p.Add({ id(i, j), id(i + 1, j), id(i + 1, j + 1) });
      p.Add({ id(i, j), id(i + 1, j + 1), id(i, j + 1) });
    }
  }
  return p;
}

HalfEdgeID FindHalfEdge(const Manifold& m, std::uint32_t from, std::uint32_t to)
{
  HalfEdgeID found;
  m.circulate_vertex(VertexID(from), [&](HalfEdgeID h) {
    if (m.vert(h) == VertexID(to))
    {
      found = h;
    }
    return !found.valid();
  });
  return found;
}

std::string ValidityOutput(const Manifold& m, bool& result)
{
  orvane::RecordingLog log;
  result = valid(m);
  return log->Text();
}

// Every halfedge in use, its vertex and face, and the loops agree.
void ExpectSound(const Manifold& m)
{
  bool ok = false;
  const std::string text = ValidityOutput(m, ok);
  EXPECT_TRUE(ok) << text;
  for (std::size_t i = 0; i < m.allocated_halfedges(); ++i)
  {
    const HalfEdgeID h(static_cast<std::uint32_t>(i));
    if (!m.in_use(h))
    {
      continue;
    }
    EXPECT_EQ(m.next(m.prev(h)), h);
    EXPECT_EQ(m.opp(m.opp(h)), h);
    EXPECT_TRUE(m.in_use(m.vert(h)));
  }
}
} // namespace

TEST(HMeshBuild, TriangleIsValidWithThreeBorderWarnings)
{
  const Manifold m = Triangle().Build();
  EXPECT_EQ(m.no_vertices(), 3u);
  EXPECT_EQ(m.no_faces(), 1u);
  EXPECT_EQ(m.no_halfedges(), 6u);
  bool ok = false;
  const std::string text = ValidityOutput(m, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text,
    "Boundary vertex contains only 2 incident edges\n"
    "Boundary vertex contains only 2 incident edges\n"
    "Boundary vertex contains only 2 incident edges\n");
  for (std::uint32_t v = 0; v < 3; ++v)
  {
    EXPECT_TRUE(m.boundary(VertexID(v)));
    EXPECT_EQ(m.valency(VertexID(v)), 2);
  }
}

TEST(HMeshBuild, LeavesOutPolygonsItCannotHold)
{
  Polygons p = Triangle();
  p.Points.push_back({ 1, 1, 0 });
  p.Points.push_back({ 0, 0, 1 });
  p.Add({ 0, 1, 3 }); // 0 -> 1 is taken already (flipped orientation)
  p.Add({ 1, 1, 2 }); // repeated corner
  p.Add({ 2, 1 });    // fewer than three corners
  p.Add({ 1, 0, 7 }); // corner out of range
  p.Add({ 2, 1, 3 }); // fits: opposite of 1 -> 2
  std::size_t dropped = 0;
  const Manifold m = p.Build(&dropped);
  EXPECT_EQ(dropped, 4u);
  EXPECT_EQ(m.no_faces(), 2u);
  // Vertex 4 has no faces: the check reports it.
  bool ok = true;
  const std::string text = ValidityOutput(m, ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("Vertex circulation produced invalid halfedge"), std::string::npos);
}

TEST(HMeshBuild, FansMeetingAtAVertexShareOneRingOrGetTheirOwnVertex)
{
  // Two triangles touching at vertex 0 (a bow tie), and two tetrahedra
  // touching at vertex 0 without any border between them.
  Polygons bowTie;
  bowTie.Points = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { -1, 0, 0 }, { -1, -1, 0 } };
  bowTie.Add({ 0, 1, 2 });
  bowTie.Add({ 0, 3, 4 });
  Polygons pinched;
  pinched.Points = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, { 0, -1, 0 },
    { 0, 0, -1 } };
  for (const std::uint32_t o : { 0u, 3u })
  {
    const std::uint32_t a = o == 0 ? 1 : 4, b = o == 0 ? 2 : 5, c = o == 0 ? 3 : 6;
    pinched.Add({ 0, b, a });
    pinched.Add({ 0, a, c });
    pinched.Add({ a, b, c });
    pinched.Add({ b, 0, c });
  }
  for (const Polygons* p : { &bowTie, &pinched })
  {
    const Manifold m = p->Build();
    // Every halfedge is met when circulating around the vertex it leaves.
    std::size_t met = 0;
    for (std::size_t v = 0; v < m.allocated_vertices(); ++v)
    {
      m.circulate_vertex(VertexID(static_cast<std::uint32_t>(v)), [&](HalfEdgeID h) {
        EXPECT_EQ(m.vert(m.opp(h)).index, v);
        ++met;
        return true;
      });
    }
    EXPECT_EQ(met, m.no_halfedges());
  }
  EXPECT_EQ(bowTie.Build().valency(VertexID(0)), 4);
  EXPECT_EQ(pinched.Build().no_vertices(), 8u);
}

TEST(HMeshValidity, BrokenMeshesReportTheirProblem)
{
  // Triangle halfedges: interior a = 0->1, b = 1->2, c = 2->0; the border
  // halfedges are their opposites.
  struct Case
  {
    const char* Message;
    void (*Break)(Manifold&);
  };
  const Case cases[] = {
    { "Halfedge lacks vert",
      [](Manifold& m) { m.set_vert(FindHalfEdge(m, 0, 1), InvalidVertexID); } },
    { "Halfedge lacks next",
      [](Manifold& m) { m.set_next(FindHalfEdge(m, 0, 1), InvalidHalfEdgeID); } },
    { "Halfedge lacks prev",
      [](Manifold& m) { m.set_prev(FindHalfEdge(m, 0, 1), InvalidHalfEdgeID); } },
    { "Halfedge lacks opp",
      [](Manifold& m) { m.set_opp(FindHalfEdge(m, 0, 1), InvalidHalfEdgeID); } },
    { "Vertex appears two times in one-ring of vertex",
      [](Manifold& m) { m.set_vert(FindHalfEdge(m, 0, 1), VertexID(2)); } },
    { "Vertex loop contains more vertices than manifold",
      [](Manifold& m) {
        const HalfEdgeID a = FindHalfEdge(m, 0, 1);
        const HalfEdgeID c = FindHalfEdge(m, 2, 0);
        m.set_next(m.opp(a), c); // the ring of 0 runs on through 0 itself
      } },
    { "Face is inconsistent, halfedge is not bound to face",
      [](Manifold& m) { m.set_face(FindHalfEdge(m, 1, 2), InvalidFaceID); } },
    { "Face contains less than 3 edges",
      [](Manifold& m) {
        const HalfEdgeID a = FindHalfEdge(m, 0, 1);
        m.set_prev(a, FindHalfEdge(m, 1, 2));
      } },
    { "Face loop contains more halfedges than manifold",
      [](Manifold& m) {
        const HalfEdgeID a = FindHalfEdge(m, 0, 1);
        const HalfEdgeID c = FindHalfEdge(m, 2, 0);
        m.set_face(m.opp(a), m.face(a));
        m.set_prev(a, m.opp(a));
        m.set_prev(m.opp(a), c);
      } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Message);
    Manifold m = Triangle().Build();
    c.Break(m);
    bool ok = true;
    const std::string text = ValidityOutput(m, ok);
    EXPECT_FALSE(ok);
    // The problem is the last line (border warnings may come first).
    EXPECT_NE(text.find(std::string(c.Message) + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n", text.find(c.Message)), text.size() - 1) << text;
  }
}

TEST(HMeshOperations, CollapseRefusesTetrahedronAndInteriorEdgeBetweenBorders)
{
  const Manifold tetra = Tetrahedron().Build();
  for (std::size_t i = 0; i < tetra.allocated_halfedges(); ++i)
  {
    EXPECT_FALSE(tetra.precond_collapse_edge(HalfEdgeID(static_cast<std::uint32_t>(i))));
  }

  Manifold square = Quad({ 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 }).Build();
  // The diagonal joins two border vertices through the interior.
  EXPECT_FALSE(square.precond_collapse_edge(FindHalfEdge(square, 0, 2)));
  // A border edge may go: one triangle is left.
  const HalfEdgeID border = FindHalfEdge(square, 1, 2);
  ASSERT_TRUE(border.valid());
  ASSERT_TRUE(square.precond_collapse_edge(border));
  square.collapse_edge(border);
  EXPECT_EQ(square.no_faces(), 1u);
  EXPECT_EQ(square.no_vertices(), 3u);
  EXPECT_FALSE(square.in_use(VertexID(1)));
  square.cleanup();
  EXPECT_EQ(square.allocated_halfedges(), 6u);
  ExpectSound(square);
}

TEST(HMeshOperations, InteriorCollapseKeepsTheTargetPosition)
{
  Manifold m = Grid(4).Build();
  const std::size_t faces = m.no_faces(), vertices = m.no_vertices();
  // Interior vertices (1,1) = 6 and (2,1) = 7.
  const HalfEdgeID h = FindHalfEdge(m, 6, 7);
  ASSERT_TRUE(m.precond_collapse_edge(h));
  const Vec3f target = m.pos(VertexID(7));
  m.collapse_edge(h);
  EXPECT_EQ(m.no_faces(), faces - 2);
  EXPECT_EQ(m.no_vertices(), vertices - 1);
  EXPECT_EQ(m.pos(VertexID(7)), target);
  EXPECT_EQ(m.valency(VertexID(7)), 8);
  ExpectSound(m);
  m.cleanup();
  EXPECT_EQ(m.allocated_vertices(), vertices - 1);
  ExpectSound(m);
}

TEST(HMeshOperations, SplitEdgeAndFaceGiveTriangles)
{
  Manifold m = Grid(2).Build();
  // Interior edge 0-4 (diagonal) and border edge 0-1.
  for (const auto& ends : { std::pair<int, int>{ 0, 4 }, { 0, 1 } })
  {
    SCOPED_TRACE(ends.second);
    const HalfEdgeID h = FindHalfEdge(m, ends.first, ends.second);
    const bool border = m.boundary(h);
    const HalfEdgeID inner = m.face(h).valid() ? h : m.opp(h);
    const std::size_t faces = m.no_faces();
    const VertexID v = m.split_edge(inner);
    EXPECT_EQ(m.boundary(v), border);
    for (const HalfEdgeID side : { inner, m.opp(inner) })
    {
      const FaceID f = m.face(side);
      if (!f.valid())
      {
        continue;
      }
      ASSERT_EQ(m.no_edges(f), 4);
      const HalfEdgeID out = side == inner ? m.next(side) : side;
      EXPECT_TRUE(m.split_face_by_edge(f, v, m.vert(m.next(out))).valid());
    }
    EXPECT_EQ(m.no_faces(), faces + (border ? 1 : 2));
    EXPECT_EQ(m.valency(v), border ? 3 : 4);
    EXPECT_EQ(m.pos(v)[0], 0.5f); // the midpoint
    ExpectSound(m);
  }
}

TEST(HMeshOperations, FlipPreconditions)
{
  // The centre of a triangle split into three has valence 3.
  Polygons fan;
  fan.Points = { { 0, 0, 0 }, { 2, 0, 0 }, { 1, 2, 0 }, { 1, 0.7f, 0 }, { 1, -2, 0 } };
  fan.Add({ 0, 1, 3 });
  fan.Add({ 1, 2, 3 });
  fan.Add({ 2, 0, 3 });
  fan.Add({ 1, 0, 4 });
  Manifold m = fan.Build();
  EXPECT_FALSE(m.precond_flip_edge(FindHalfEdge(m, 3, 1))); // interior valence 3
  EXPECT_FALSE(m.precond_flip_edge(FindHalfEdge(m, 1, 2))); // border edge
  const HalfEdgeID h = FindHalfEdge(m, 0, 1);               // between two triangles
  ASSERT_TRUE(m.precond_flip_edge(h));
  m.flip_edge(h);
  EXPECT_TRUE(m.connected(VertexID(3), VertexID(4)));
  EXPECT_FALSE(m.connected(VertexID(0), VertexID(1)));
  ExpectSound(m);

  // In a tetrahedron the opposite corners are connected already.
  const Manifold tetra = Tetrahedron().Build();
  EXPECT_FALSE(tetra.precond_flip_edge(FindHalfEdge(tetra, 0, 1)));
}

TEST(HMeshFlips, ValencyEnergyOnARegularPatchIsPlusFour)
{
  Manifold m = Torus(8).Build();
  const ValencyEnergy energy;
  for (std::size_t i = 0; i < m.allocated_halfedges(); ++i)
  {
    EXPECT_EQ(energy.delta_energy(m, HalfEdgeID(static_cast<std::uint32_t>(i))), 4.0);
  }
  EXPECT_EQ(priority_queue_optimization(m, energy), 0);
}

TEST(HMeshFlips, ValencyFlipsImproveAnIrregularMesh)
{
  // A fan of 8 triangles around one vertex (valence 8) inside a ring:
  // flips bring the valences towards 6 and leave the mesh sound.
  Manifold m = Grid(4).Build();
  const HalfEdgeID h = FindHalfEdge(m, 6, 7);
  m.collapse_edge(h);
  const int flips = priority_queue_optimization(m, ValencyEnergy());
  EXPECT_GT(flips, 0);
  EXPECT_LT(m.valency(VertexID(7)), 8);
  ExpectSound(m);
}

TEST(HMeshFlips, TabledValencesAndParallelFirstPassFlipAsTheSerialEnergy)
{
  // The valency energy reads the valences from a table the flips update,
  // and energies that allow it are first evaluated on several threads. An
  // energy that only forwards to them takes neither path: both must take
  // the same flips in the same order.
  struct Forward : EnergyFun
  {
    explicit Forward(const EnergyFun& inner)
      : Inner(inner)
    {
    }
    const EnergyFun& Inner;
    double delta_energy(const Manifold& m, HalfEdgeID h) const override
    {
      return this->Inner.delta_energy(m, h);
    }
    double energy(const Manifold&, HalfEdgeID) const override { return 0; }
  };
  auto expectSameFlips = [](Manifold fast, const EnergyFun& energy) {
    Manifold serial = fast;
    const int flips = priority_queue_optimization(fast, energy);
    EXPECT_GT(flips, 3);
    EXPECT_EQ(priority_queue_optimization(serial, Forward(energy)), flips);
    ASSERT_EQ(fast.allocated_halfedges(), serial.allocated_halfedges());
    for (std::size_t i = 0; i < fast.allocated_halfedges(); ++i)
    {
      const HalfEdgeID h(static_cast<std::uint32_t>(i));
      ASSERT_EQ(fast.in_use(h), serial.in_use(h));
      if (fast.in_use(h))
      {
        ASSERT_EQ(fast.vert(h), serial.vert(h)) << "halfedge " << i;
        ASSERT_EQ(fast.next(h), serial.next(h)) << "halfedge " << i;
      }
    }
    ExpectSound(fast);
  };
  {
    SCOPED_TRACE("valency, irregular vertices inside and on the border");
    Manifold m = Grid(9).Build();
    // Vertex i + 10 j of the 10 x 10 grid; {3, 4} lies on the border.
    for (const auto& [a, b] :
      { std::pair<int, int>{ 22, 23 }, { 44, 55 }, { 67, 77 }, { 26, 36 }, { 3, 4 }, { 82, 83 } })
    {
      const HalfEdgeID h = FindHalfEdge(m, a, b);
      ASSERT_TRUE(h.valid());
      ASSERT_TRUE(m.precond_collapse_edge(h));
      m.collapse_edge(h);
    }
    expectSameFlips(m, ValencyEnergy());
  }
  {
    SCOPED_TRACE("largest angle, a jittered grid large enough for the parallel pass");
    Polygons grid = Grid(60);
    unsigned state = 7;
    for (Vec3f& p : grid.Points)
    {
      state = state * 1103515245u + 12345u;
      p[0] += 0.4f * (static_cast<float>((state >> 8) % 1000) / 1000.0f - 0.5f);
      state = state * 1103515245u + 12345u;
      p[1] += 0.4f * (static_cast<float>((state >> 8) % 1000) / 1000.0f - 0.5f);
    }
    expectSameFlips(grid.Build(), MinAngleEnergy(0.9));
  }
}

TEST(HMeshFlips, BorderEdgesAreNeverQueued)
{
  struct Recorder : EnergyFun
  {
    mutable std::set<std::uint32_t> Asked;
    double delta_energy(const Manifold&, HalfEdgeID h) const override
    {
      Asked.insert(h.index);
      return -1;
    }
    double energy(const Manifold&, HalfEdgeID) const override { return 0; }
  };
  Manifold m = Grid(3).Build();
  const Recorder recorder;
  priority_queue_optimization(m, recorder);
  ASSERT_FALSE(recorder.Asked.empty());
  // Flips change which halfedges are on the border, but none that was
  // asked about lies on it now or lay on it at the start (the border of a
  // grid stays the border).
  for (const std::uint32_t i : recorder.Asked)
  {
    EXPECT_FALSE(m.boundary(HalfEdgeID(i)));
  }
  ExpectSound(m);
}

TEST(HMeshFlips, MinAngleFlipsOnAPlanarQuad)
{
  const MinAngleEnergy energy(static_cast<double>(0.9f));
  {
    // A flat kite with the long diagonal: the short one lowers the largest
    // angle.
    Manifold m = Quad({ -1, 0, 0 }, { 0, 0.3f, 0 }, { 1, 0, 0 }, { 0, -0.3f, 0 }).Build();
    EXPECT_LT(energy.delta_energy(m, FindHalfEdge(m, 2, 0)), 0);
    EXPECT_EQ(priority_queue_optimization(m, energy), 1);
    EXPECT_TRUE(m.connected(VertexID(1), VertexID(3)));
    ExpectSound(m);
  }
  {
    // A non-convex quad: the other diagonal would fold the triangles.
    Manifold m = Quad({ -1, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 }, { 2, -0.2f, 0 }).Build();
    EXPECT_EQ(energy.delta_energy(m, FindHalfEdge(m, 2, 0)), std::numeric_limits<double>::max());
    EXPECT_EQ(priority_queue_optimization(m, energy), 0);
    EXPECT_TRUE(m.connected(VertexID(0), VertexID(2)));
  }
  {
    // A square: both diagonals are equally good and nothing changes.
    Manifold m = Quad({ 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 }).Build();
    EXPECT_EQ(priority_queue_optimization(m, energy), 0);
  }
}
