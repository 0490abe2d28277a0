#pragma once

// Half-edge mesh used by the remesher. Plain C++: no VTK here; the
// conversion from and to VTK poly data lives in the reconstruction module.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace HMesh
{

/// A typed 32-bit index into one kind of element array. The default value
/// is the invalid id of its kind.
template<class Tag>
struct ItemID
{
  static constexpr std::uint32_t InvalidIndex = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t index = InvalidIndex;

  constexpr ItemID() = default;
  constexpr explicit ItemID(std::uint32_t i)
    : index(i)
  {
  }
  constexpr bool valid() const { return index != InvalidIndex; }
  constexpr bool operator==(ItemID o) const { return index == o.index; }
  constexpr bool operator!=(ItemID o) const { return index != o.index; }
  constexpr bool operator<(ItemID o) const { return index < o.index; }
};

struct VertexTag;
struct FaceTag;
struct HalfEdgeTag;
using VertexID = ItemID<VertexTag>;
using FaceID = ItemID<FaceTag>;
using HalfEdgeID = ItemID<HalfEdgeTag>;

constexpr VertexID InvalidVertexID{};
constexpr FaceID InvalidFaceID{};
constexpr HalfEdgeID InvalidHalfEdgeID{};

/// Single-precision position.
using Vec3f = std::array<float, 3>;

/// A half-edge mesh of polygons. Removed elements keep their slot (with the
/// in-use flag cleared) until `cleanup()` compacts the arrays, so ids stay
/// stable during a pass of local operations.
///
/// Invariants kept by every operation: next/prev are inverse permutations,
/// opp is an involution, and the stored outgoing halfedge of a vertex on
/// the border is its outgoing border halfedge (the one without a face), so
/// that `boundary(v)` needs only that halfedge.
class Manifold
{
public:
  Manifold() = default;

  /// Builds the mesh from `positions` and polygons given as a flat vertex
  /// index list `indices` with `faceSizes[f]` entries for polygon f.
  /// Polygons with fewer than three corners, a repeated corner, a corner out
  /// of range, or a directed edge that an earlier polygon already holds
  /// (a third face at an edge, or an orientation flip) are left out; the
  /// return value is their number. Border halfedges are linked into loops;
  /// where several fans of faces meet at a vertex, the loops pass from one
  /// fan to the next so that circulation visits them all. Fans that meet at
  /// a vertex without any border get a new vertex each (same position,
  /// appended after the given ones), so that every vertex has one ring.
  std::size_t build(const std::vector<Vec3f>& positions,
    const std::vector<std::uint32_t>& faceSizes, const std::vector<std::uint32_t>& indices);

  void clear();

  // Sizes: allocated slots and elements in use.
  std::size_t allocated_vertices() const { return this->VertOut.size(); }
  std::size_t allocated_faces() const { return this->FaceLast.size(); }
  std::size_t allocated_halfedges() const { return this->HE.size(); }
  std::size_t no_vertices() const { return this->NumVertices; }
  std::size_t no_faces() const { return this->NumFaces; }
  std::size_t no_halfedges() const { return this->NumHalfEdges; }

  bool in_use(VertexID v) const
  {
    return v.index < this->VertInUse.size() && this->VertInUse[v.index];
  }
  bool in_use(FaceID f) const
  {
    return f.index < this->FaceInUse.size() && this->FaceInUse[f.index];
  }
  bool in_use(HalfEdgeID h) const
  {
    return h.index < this->HEInUse.size() && this->HEInUse[h.index];
  }

  // Connectivity. Ids must be valid slots.
  HalfEdgeID next(HalfEdgeID h) const { return this->HE[h.index].Next; }
  HalfEdgeID prev(HalfEdgeID h) const { return this->HE[h.index].Prev; }
  HalfEdgeID opp(HalfEdgeID h) const { return this->HE[h.index].Opp; }
  VertexID vert(HalfEdgeID h) const { return this->HE[h.index].Vert; }
  FaceID face(HalfEdgeID h) const { return this->HE[h.index].Face; }
  HalfEdgeID out(VertexID v) const { return this->VertOut[v.index]; }
  HalfEdgeID last(FaceID f) const { return this->FaceLast[f.index]; }

  /// Low-level setters of single links, for building operations outside
  /// this class (and for tests of the validity check). They keep no
  /// invariant: the caller restores consistency.
  void set_next(HalfEdgeID h, HalfEdgeID n) { this->HE[h.index].Next = n; }
  void set_prev(HalfEdgeID h, HalfEdgeID p) { this->HE[h.index].Prev = p; }
  void set_opp(HalfEdgeID h, HalfEdgeID o) { this->HE[h.index].Opp = o; }
  void set_vert(HalfEdgeID h, VertexID v) { this->HE[h.index].Vert = v; }
  void set_face(HalfEdgeID h, FaceID f) { this->HE[h.index].Face = f; }

  const Vec3f& pos(VertexID v) const { return this->Positions[v.index]; }
  Vec3f& pos(VertexID v) { return this->Positions[v.index]; }
  const std::vector<Vec3f>& positions() const { return this->Positions; }

  /// Calls `fn(h)` for every outgoing halfedge of `v`, in circulation order
  /// (next(opp(h))). A vertex without halfedges has none. The walk stops
  /// after as many steps as there are halfedges, so a damaged mesh cannot
  /// make it loop for ever. `fn` may return false to stop early.
  template<class Fn>
  void circulate_vertex(VertexID v, Fn&& fn) const;

  /// Number of neighbours of `v` met by circulation.
  int valency(VertexID v) const;
  /// True when the stored outgoing halfedge of `v` lies on the border. A
  /// vertex without halfedges counts as a border vertex.
  bool boundary(VertexID v) const;
  /// True when `h` or its opposite has no face.
  bool boundary(HalfEdgeID h) const;
  /// |p(vert(h)) - p(vert(opp(h)))|.
  float length(HalfEdgeID h) const;
  /// Unit normal of face `f` (Newell's method; zero for a degenerate face).
  std::array<double, 3> normal(FaceID f) const;
  /// True when an edge joins `a` and `b`.
  bool connected(VertexID a, VertexID b) const;
  /// Number of edges of face `f`.
  int no_edges(FaceID f) const;

  /// Inserts a new vertex at the midpoint of the edge of `h`; both sides of
  /// the edge gain one vertex. Returns the new vertex; afterwards `h` ends
  /// at the new vertex.
  VertexID split_edge(HalfEdgeID h);

  /// Splits face `f` by a new edge between its corners `v0` and `v1`, which
  /// must not be neighbours in the face. Returns the new face, or the
  /// invalid id when the preconditions do not hold.
  FaceID split_face_by_edge(FaceID f, VertexID v0, VertexID v1);

  /// Collapse precondition for `h` (see the implementation for the rules:
  /// no shared faces, apex valences, no extra common neighbours, no
  /// tetrahedron, border vertices only along a border edge).
  bool precond_collapse_edge(HalfEdgeID h) const;

  /// Removes the vertex `h` comes from; the vertex `h` points to survives
  /// at its own position. The triangles on both sides disappear and their
  /// remaining edges are glued. Callers check `precond_collapse_edge`.
  void collapse_edge(HalfEdgeID h);

  /// Flip precondition: both sides are triangles, the edge's vertices keep
  /// valence 3 or more (border vertices excepted) and the opposite corners
  /// are not connected yet.
  bool precond_flip_edge(HalfEdgeID h) const;
  /// The same, with the valence of a vertex from `valency(v)` (as a caller
  /// that keeps them up to date has them) instead of circulating it.
  template<class Valency>
  bool precond_flip_edge(HalfEdgeID h, Valency&& valency) const;

  /// Replaces the diagonal of the two triangles at `h` by the other one.
  /// Callers check `precond_flip_edge`.
  void flip_edge(HalfEdgeID h);

  /// Drops removed elements and renumbers vertices, halfedges and faces
  /// contiguously in id order; positions move with their vertices.
  void cleanup();

private:
  struct HalfEdgeRecord
  {
    HalfEdgeID Next, Prev, Opp;
    VertexID Vert;
    FaceID Face;
  };

  HalfEdgeID new_halfedge();
  VertexID new_vertex(const Vec3f& p);
  FaceID new_face();
  void remove_halfedge(HalfEdgeID h);
  void remove_vertex(VertexID v);
  void remove_face(FaceID f);
  void link(HalfEdgeID h, HalfEdgeID n)
  {
    this->HE[h.index].Next = n;
    this->HE[n.index].Prev = h;
  }
  void glue(HalfEdgeID a, HalfEdgeID b)
  {
    this->HE[a.index].Opp = b;
    this->HE[b.index].Opp = a;
  }
  /// Makes the stored outgoing halfedge of `v` a border halfedge when `v`
  /// has one, starting the search at the outgoing halfedge `start`.
  void set_outgoing(VertexID v, HalfEdgeID start);

  /// The directed edges made so far, by the vertex they leave (for build).
  class DirectedEdges;
  // The phases of build.
  /// Whether a polygon may join: three corners or more, none repeated or
  /// out of range, no directed edge already held.
  bool face_fits(const std::vector<std::uint32_t>& corners, const DirectedEdges& directed) const;
  /// Adds the polygon's face and halfedges.
  void add_face(const std::vector<std::uint32_t>& corners, DirectedEdges& directed);
  /// Glues opposite halfedges and gives the others a border halfedge; the
  /// border halfedges by the vertex they leave.
  std::vector<std::pair<std::uint32_t, HalfEdgeID>> add_border(const DirectedEdges& directed);
  /// Links the border halfedges into loops through every fan of a vertex.
  void link_border(
    std::vector<std::pair<std::uint32_t, HalfEdgeID>>& outgoing, std::size_t interior);
  /// Gives every further ring of one of the first `nv` vertices a vertex.
  void split_vertex_rings(std::size_t nv);

  std::vector<HalfEdgeRecord> HE;
  std::vector<char> HEInUse;
  std::vector<HalfEdgeID> VertOut;
  std::vector<Vec3f> Positions;
  std::vector<char> VertInUse;
  std::vector<HalfEdgeID> FaceLast;
  std::vector<char> FaceInUse;
  std::size_t NumVertices = 0;
  std::size_t NumFaces = 0;
  std::size_t NumHalfEdges = 0;

  // Scratch of the collapse precondition and the collapse, kept to avoid
  // allocations per operation.
  mutable std::vector<VertexID> ScratchVerts0, ScratchVerts1;
  mutable std::vector<FaceID> ScratchFaces0, ScratchFaces1;
  std::vector<HalfEdgeID> ScratchHalfEdges;
};

// The small queries the remesher asks in its inner loops, defined here so
// that they are inlined there.
inline int Manifold::valency(VertexID v) const
{
  int n = 0;
  this->circulate_vertex(v, [&n](HalfEdgeID) {
    ++n;
    return true;
  });
  return n;
}

template<class Valency>
bool Manifold::precond_flip_edge(HalfEdgeID h, Valency&& valency) const
{
  const HalfEdgeID ho = this->opp(h);
  const FaceID f = this->face(h);
  const FaceID g = this->face(ho);
  if (!f.valid() || !g.valid() || f == g)
  {
    return false;
  }
  if (this->no_edges(f) != 3 || this->no_edges(g) != 3)
  {
    return false;
  }
  for (const VertexID v : { this->vert(h), this->vert(ho) })
  {
    if (valency(v) < 4 && !this->boundary(v))
    {
      return false;
    }
  }
  const VertexID b = this->vert(this->next(h));
  const VertexID d = this->vert(this->next(ho));
  return b != d && !this->connected(b, d);
}

inline bool Manifold::boundary(HalfEdgeID h) const
{
  return !this->face(h).valid() || !this->face(this->opp(h)).valid();
}

inline bool Manifold::boundary(VertexID v) const
{
  const HalfEdgeID h = this->VertOut[v.index];
  return !h.valid() || this->boundary(h);
}

inline float Manifold::length(HalfEdgeID h) const
{
  const Vec3f& a = this->Positions[this->vert(h).index];
  const Vec3f& b = this->Positions[this->vert(this->opp(h)).index];
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

template<class Fn>
void Manifold::circulate_vertex(VertexID v, Fn&& fn) const
{
  const HalfEdgeID start = this->VertOut[v.index];
  if (!start.valid())
  {
    return;
  }
  HalfEdgeID h = start;
  std::size_t steps = 0;
  const std::size_t limit = this->HE.size();
  do
  {
    if (!fn(h))
    {
      return;
    }
    const HalfEdgeID o = this->HE[h.index].Opp;
    if (!o.valid())
    {
      return;
    }
    h = this->HE[o.index].Next;
    if (!h.valid() || ++steps > limit)
    {
      return;
    }
  } while (h != start);
}

/// Checks the mesh. Logs the first problem found (Debug) and returns false;
/// notes about vertices with few edges are logged too but do not make the
/// check fail.
bool valid(const Manifold& m);

} // namespace HMesh
