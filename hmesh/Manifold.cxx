#include "Manifold.h"

#include <Log.h>

#include <algorithm>
#include <cmath>

namespace HMesh
{

namespace
{
template<class T>
bool Contains(const std::vector<T>& list, T item)
{
  return std::find(list.begin(), list.end(), item) != list.end();
}
} // namespace

// The directed edges made so far, each filed under the vertex it leaves:
// every vertex has room for as many as it has corners, so a lookup scans
// only the few edges of one vertex.
class Manifold::DirectedEdges
{
public:
  DirectedEdges(std::size_t vertices, const std::vector<std::uint32_t>& indices)
    : First(vertices + 1, 0)
    , Count(vertices, 0)
  {
    for (const std::uint32_t a : indices)
    {
      if (a < vertices)
      {
        ++this->First[a + 1];
      }
    }
    for (std::size_t v = 0; v < vertices; ++v)
    {
      this->First[v + 1] += this->First[v];
    }
    this->Slots.resize(this->First[vertices]);
  }
  /// The halfedge from `a` to `b`, or an invalid one.
  HalfEdgeID find(std::uint32_t a, std::uint32_t b) const
  {
    const std::size_t begin = this->First[a], end = begin + this->Count[a];
    for (std::size_t i = begin; i < end; ++i)
    {
      if (this->Slots[i].first == b)
      {
        return this->Slots[i].second;
      }
    }
    return InvalidHalfEdgeID;
  }
  /// Files a new edge from `a` (one of the corners counted) to `b`.
  void add(std::uint32_t a, std::uint32_t b, HalfEdgeID h)
  {
    this->Slots[this->First[a] + this->Count[a]++] = { b, h };
  }

private:
  std::vector<std::size_t> First;
  std::vector<std::uint32_t> Count;
  std::vector<std::pair<std::uint32_t, HalfEdgeID>> Slots;
};

void Manifold::clear()
{
  *this = Manifold();
}

HalfEdgeID Manifold::new_halfedge()
{
  const HalfEdgeID h(static_cast<std::uint32_t>(this->HE.size()));
  this->HE.push_back(HalfEdgeRecord());
  this->HEInUse.push_back(1);
  ++this->NumHalfEdges;
  return h;
}

VertexID Manifold::new_vertex(const Vec3f& p)
{
  const VertexID v(static_cast<std::uint32_t>(this->VertOut.size()));
  this->VertOut.push_back(InvalidHalfEdgeID);
  this->Positions.push_back(p);
  this->VertInUse.push_back(1);
  ++this->NumVertices;
  return v;
}

FaceID Manifold::new_face()
{
  const FaceID f(static_cast<std::uint32_t>(this->FaceLast.size()));
  this->FaceLast.push_back(InvalidHalfEdgeID);
  this->FaceInUse.push_back(1);
  ++this->NumFaces;
  return f;
}

void Manifold::remove_halfedge(HalfEdgeID h)
{
  if (this->HEInUse[h.index])
  {
    this->HEInUse[h.index] = 0;
    --this->NumHalfEdges;
  }
}

void Manifold::remove_vertex(VertexID v)
{
  if (this->VertInUse[v.index])
  {
    this->VertInUse[v.index] = 0;
    this->VertOut[v.index] = InvalidHalfEdgeID;
    --this->NumVertices;
  }
}

void Manifold::remove_face(FaceID f)
{
  if (this->FaceInUse[f.index])
  {
    this->FaceInUse[f.index] = 0;
    this->FaceLast[f.index] = InvalidHalfEdgeID;
    --this->NumFaces;
  }
}

std::size_t Manifold::build(const std::vector<Vec3f>& positions,
  const std::vector<std::uint32_t>& faceSizes, const std::vector<std::uint32_t>& indices)
{
  this->clear();
  const std::size_t nv = positions.size();
  this->VertOut.assign(nv, InvalidHalfEdgeID);
  this->Positions = positions;
  this->VertInUse.assign(nv, 1);
  this->NumVertices = nv;

  DirectedEdges directed(nv, indices);
  std::size_t dropped = 0;
  std::size_t offset = 0;
  std::vector<std::uint32_t> corners;
  for (const std::uint32_t size : faceSizes)
  {
    if (offset + size > indices.size() || offset + size < offset)
    {
      dropped += 1;
      offset = indices.size();
      continue;
    }
    corners.assign(indices.begin() + offset, indices.begin() + offset + size);
    offset += size;
    if (!this->face_fits(corners, directed))
    {
      ++dropped;
      continue;
    }
    this->add_face(corners, directed);
  }
  const std::size_t interior = this->HE.size();
  std::vector<std::pair<std::uint32_t, HalfEdgeID>> outgoing = this->add_border(directed);
  this->link_border(outgoing, interior);
  this->split_vertex_rings(nv);
  return dropped;
}

bool Manifold::face_fits(
  const std::vector<std::uint32_t>& corners, const DirectedEdges& directed) const
{
  const std::size_t nv = this->VertOut.size();
  bool ok = corners.size() >= 3;
  for (std::size_t i = 0; ok && i < corners.size(); ++i)
  {
    const std::uint32_t a = corners[i];
    const std::uint32_t b = corners[(i + 1) % corners.size()];
    ok = a < nv && std::find(corners.begin(), corners.begin() + i, a) == corners.begin() + i &&
      !directed.find(a, b).valid();
  }
  return ok;
}

void Manifold::add_face(const std::vector<std::uint32_t>& corners, DirectedEdges& directed)
{
  const FaceID f = this->new_face();
  const HalfEdgeID first(static_cast<std::uint32_t>(this->HE.size()));
  for (std::size_t i = 0; i < corners.size(); ++i)
  {
    const HalfEdgeID h = this->new_halfedge();
    this->HE[h.index].Vert = VertexID(corners[(i + 1) % corners.size()]);
    this->HE[h.index].Face = f;
    directed.add(corners[i], corners[(i + 1) % corners.size()], h);
    if (!this->VertOut[corners[i]].valid())
    {
      this->VertOut[corners[i]] = h;
    }
  }
  const std::uint32_t n = static_cast<std::uint32_t>(corners.size());
  for (std::uint32_t i = 0; i < n; ++i)
  {
    this->link(HalfEdgeID(first.index + i), HalfEdgeID(first.index + (i + 1) % n));
  }
  this->FaceLast[f.index] = first;
}

std::vector<std::pair<std::uint32_t, HalfEdgeID>> Manifold::add_border(
  const DirectedEdges& directed)
{
  // Opposite halfedges; a missing one becomes a border halfedge.
  const std::size_t interior = this->HE.size();
  std::vector<std::uint32_t> origin(interior);
  for (std::size_t i = 0; i < interior; ++i)
  {
    origin[i] = this->HE[this->HE[i].Prev.index].Vert.index;
  }
  // Border halfedges leaving each vertex, in creation order.
  std::vector<std::pair<std::uint32_t, HalfEdgeID>> outgoing;
  for (std::size_t i = 0; i < interior; ++i)
  {
    const HalfEdgeID h(static_cast<std::uint32_t>(i));
    if (this->HE[i].Opp.valid())
    {
      continue;
    }
    const std::uint32_t from = origin[i];
    const std::uint32_t to = this->HE[i].Vert.index;
    const HalfEdgeID twin = directed.find(to, from);
    if (twin.valid())
    {
      this->glue(h, twin);
      continue;
    }
    const HalfEdgeID b = this->new_halfedge();
    this->HE[b.index].Vert = VertexID(from);
    this->glue(h, b);
    outgoing.emplace_back(to, b);
    // A border vertex stores its outgoing border halfedge.
    this->VertOut[to] = b;
  }
  return outgoing;
}

void Manifold::link_border(
  std::vector<std::pair<std::uint32_t, HalfEdgeID>>& outgoing, std::size_t interior)
{
  // At a vertex where several fans of faces meet, the border halfedge
  // ending a fan continues with the border halfedge starting the next fan,
  // so that circulation around the vertex passes through all of its fans.
  std::sort(outgoing.begin(), outgoing.end());
  for (std::size_t first = 0; first < outgoing.size();)
  {
    std::size_t last = first;
    while (last < outgoing.size() && outgoing[last].first == outgoing[first].first)
    {
      ++last;
    }
    const std::size_t fans = last - first;
    for (std::size_t i = 0; i < fans; ++i)
    {
      // Walk the fan that starts with this border halfedge to the border
      // halfedge that ends it.
      HalfEdgeID g = this->next(this->opp(outgoing[first + i].second));
      for (std::size_t steps = 0; this->face(this->opp(g)).valid() && steps <= interior; ++steps)
      {
        g = this->next(this->opp(g));
      }
      this->link(this->opp(g), outgoing[first + (i + 1) % fans].second);
    }
    first = last;
  }
}

void Manifold::split_vertex_rings(std::size_t nv)
{
  // Faces that touch only at a vertex (without a border between them) give
  // the vertex several separate rings; each further ring gets a vertex of
  // its own at the same position.
  std::vector<char> seen(this->HE.size(), 0);
  for (std::size_t v = 0; v < nv; ++v)
  {
    this->circulate_vertex(VertexID(static_cast<std::uint32_t>(v)), [&](HalfEdgeID h) {
      seen[h.index] = 1;
      return true;
    });
  }
  for (std::size_t i = 0; i < this->HE.size(); ++i)
  {
    if (seen[i])
    {
      continue;
    }
    const HalfEdgeID h(static_cast<std::uint32_t>(i));
    const VertexID origin = this->vert(this->opp(h));
    const VertexID w = this->new_vertex(this->Positions[origin.index]);
    this->VertOut[w.index] = h;
    this->circulate_vertex(w, [&](HalfEdgeID g) {
      seen[g.index] = 1;
      this->HE[this->opp(g).index].Vert = w;
      return true;
    });
    this->set_outgoing(w, h);
  }
}

std::array<double, 3> Manifold::normal(FaceID f) const
{
  std::array<double, 3> n{ 0, 0, 0 };
  const HalfEdgeID start = this->FaceLast[f.index];
  HalfEdgeID h = start;
  std::size_t steps = 0;
  do
  {
    const Vec3f& a = this->Positions[this->vert(this->prev(h)).index];
    const Vec3f& b = this->Positions[this->vert(h).index];
    n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
    n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
    n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    h = this->next(h);
  } while (h != start && ++steps <= this->HE.size());
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l > 0)
  {
    n[0] /= l;
    n[1] /= l;
    n[2] /= l;
  }
  return n;
}

bool Manifold::connected(VertexID a, VertexID b) const
{
  bool found = false;
  this->circulate_vertex(a, [&](HalfEdgeID h) {
    found = this->vert(h) == b;
    return !found;
  });
  return found;
}

int Manifold::no_edges(FaceID f) const
{
  const HalfEdgeID start = this->FaceLast[f.index];
  HalfEdgeID h = start;
  int n = 0;
  do
  {
    ++n;
    h = this->next(h);
  } while (h != start && static_cast<std::size_t>(n) <= this->HE.size());
  return n;
}

void Manifold::set_outgoing(VertexID v, HalfEdgeID start)
{
  this->VertOut[v.index] = start;
  this->circulate_vertex(v, [&](HalfEdgeID h) {
    if (!this->face(h).valid())
    {
      this->VertOut[v.index] = h;
      return false;
    }
    return true;
  });
}

VertexID Manifold::split_edge(HalfEdgeID h)
{
  const HalfEdgeID ho = this->opp(h);
  const VertexID a = this->vert(ho);
  const VertexID b = this->vert(h);
  const Vec3f pa = this->Positions[a.index];
  const Vec3f pb = this->Positions[b.index];
  const VertexID v =
    this->new_vertex({ 0.5f * (pa[0] + pb[0]), 0.5f * (pa[1] + pb[1]), 0.5f * (pa[2] + pb[2]) });
  const HalfEdgeID hn = this->new_halfedge();  // v -> b, beside h
  const HalfEdgeID hon = this->new_halfedge(); // v -> a, beside ho
  this->HE[hn.index].Vert = b;
  this->HE[hn.index].Face = this->face(h);
  this->HE[hon.index].Vert = a;
  this->HE[hon.index].Face = this->face(ho);
  const HalfEdgeID nh = this->next(h);
  const HalfEdgeID nho = this->next(ho);
  this->link(hn, nh);
  this->link(h, hn);
  this->link(hon, nho);
  this->link(ho, hon);
  this->HE[h.index].Vert = v;
  this->HE[ho.index].Vert = v;
  this->glue(h, hon);
  this->glue(ho, hn);
  // On a border edge the new vertex keeps its border halfedge.
  if (!this->face(h).valid())
  {
    this->VertOut[v.index] = hn;
  }
  else
  {
    this->VertOut[v.index] = hon;
  }
  return v;
}

FaceID Manifold::split_face_by_edge(FaceID f, VertexID v0, VertexID v1)
{
  if (!this->in_use(f) || v0 == v1)
  {
    return InvalidFaceID;
  }
  HalfEdgeID h0, h1; // the face's halfedges ending at v0 and v1
  const HalfEdgeID start = this->FaceLast[f.index];
  HalfEdgeID h = start;
  std::size_t steps = 0;
  do
  {
    if (this->vert(h) == v0)
    {
      h0 = h;
    }
    if (this->vert(h) == v1)
    {
      h1 = h;
    }
    h = this->next(h);
  } while (h != start && ++steps <= this->HE.size());
  if (!h0.valid() || !h1.valid() || this->vert(this->next(h0)) == v1 ||
    this->vert(this->next(h1)) == v0)
  {
    return InvalidFaceID;
  }
  const FaceID g = this->new_face();
  const HalfEdgeID e1 = this->new_halfedge(); // v0 -> v1, in the new face
  const HalfEdgeID e2 = this->new_halfedge(); // v1 -> v0, stays in f
  this->HE[e1.index].Vert = v1;
  this->HE[e2.index].Vert = v0;
  this->glue(e1, e2);
  const HalfEdgeID n0 = this->next(h0);
  const HalfEdgeID n1 = this->next(h1);
  this->link(h1, e2);
  this->link(e2, n0);
  this->link(h0, e1);
  this->link(e1, n1);
  this->HE[e2.index].Face = f;
  this->FaceLast[f.index] = e2;
  this->FaceLast[g.index] = e1;
  h = e1;
  steps = 0;
  do
  {
    this->HE[h.index].Face = g;
    h = this->next(h);
  } while (h != e1 && ++steps <= this->HE.size());
  return g;
}

bool Manifold::precond_collapse_edge(HalfEdgeID h) const
{
  const HalfEdgeID ho = this->opp(h);
  const VertexID p = this->vert(ho);
  const VertexID q = this->vert(h);
  const FaceID fh = this->face(h);
  const FaceID fo = this->face(ho);

  auto collect = [&](VertexID v, std::vector<VertexID>& verts, std::vector<FaceID>& faces) {
    verts.clear();
    faces.clear();
    this->circulate_vertex(v, [&](HalfEdgeID g) {
      verts.push_back(this->vert(g));
      const FaceID f = this->face(g);
      if (f.valid() && f != fh && f != fo)
      {
        faces.push_back(f);
      }
      return true;
    });
  };
  std::vector<VertexID>& linkP = this->ScratchVerts0;
  std::vector<VertexID>& linkQ = this->ScratchVerts1;
  collect(p, linkP, this->ScratchFaces0);
  collect(q, linkQ, this->ScratchFaces1);
  const std::size_t sizes = linkP.size() + linkQ.size();

  // 1. No face around both vertices apart from the two at the edge.
  for (const FaceID f : this->ScratchFaces0)
  {
    if (Contains(this->ScratchFaces1, f))
    {
      return false;
    }
  }
  // 2. Apexes of triangles at the edge keep valence 3 or more; they are
  // the expected common neighbours.
  int apexes = 0;
  auto takeApex = [&](HalfEdgeID side) {
    const FaceID f = this->face(side);
    if (!f.valid() || this->no_edges(f) != 3)
    {
      return true;
    }
    const VertexID apex = this->vert(this->next(side));
    if (this->valency(apex) < 3)
    {
      return false;
    }
    linkP.erase(std::remove(linkP.begin(), linkP.end(), apex), linkP.end());
    linkQ.erase(std::remove(linkQ.begin(), linkQ.end(), apex), linkQ.end());
    ++apexes;
    return true;
  };
  if (!takeApex(h) || !takeApex(ho))
  {
    return false;
  }
  // 3. No other common neighbour.
  for (const VertexID v : linkP)
  {
    if (Contains(linkQ, v))
    {
      return false;
    }
  }
  // 4. Not an edge of a tetrahedron.
  if (apexes == 2 && sizes == 6)
  {
    return false;
  }
  // 5. Two border vertices may only be joined along a border edge.
  if (this->boundary(p) && this->boundary(q) && !this->boundary(h))
  {
    return false;
  }
  return true;
}

void Manifold::collapse_edge(HalfEdgeID h)
{
  const HalfEdgeID ho = this->opp(h);
  const VertexID p = this->vert(ho); // removed
  const VertexID q = this->vert(h);  // survives

  // Everything that ends at p ends at q afterwards.
  std::vector<HalfEdgeID>& incoming = this->ScratchHalfEdges;
  incoming.clear();
  this->circulate_vertex(p, [&](HalfEdgeID g) {
    incoming.push_back(this->opp(g));
    return true;
  });
  for (const HalfEdgeID g : incoming)
  {
    this->HE[g.index].Vert = q;
  }

  VertexID touched[2];
  // Removes `side` (one halfedge of the edge) from its loop: a triangle
  // disappears and its two other edges are glued, any other loop just
  // loses the halfedge.
  auto removeSide = [&](HalfEdgeID side, int slot) {
    const FaceID f = this->face(side);
    const HalfEdgeID n = this->next(side);
    const HalfEdgeID pr = this->prev(side);
    if (f.valid() && this->no_edges(f) == 3)
    {
      const HalfEdgeID on = this->opp(n);
      const HalfEdgeID op = this->opp(pr);
      const VertexID apex = this->vert(n);
      this->glue(on, op);
      // The vertices at the glued edge may have pointed at the removed
      // halfedges.
      if (this->VertOut[apex.index] == pr)
      {
        this->VertOut[apex.index] = on;
      }
      touched[slot] = apex;
      this->remove_halfedge(n);
      this->remove_halfedge(pr);
      this->remove_face(f);
      return;
    }
    this->link(pr, n);
    if (f.valid() && this->FaceLast[f.index] == side)
    {
      this->FaceLast[f.index] = n;
    }
    touched[slot] = InvalidVertexID;
  };
  // A halfedge leaving q that survives: in a triangle at h the edge p -> apex
  // (it leaves q once p is merged), otherwise the halfedge after h.
  const FaceID fh = this->face(h);
  const HalfEdgeID keep =
    (fh.valid() && this->no_edges(fh) == 3) ? this->opp(this->prev(h)) : this->next(h);
  removeSide(h, 0);
  removeSide(ho, 1);
  this->remove_halfedge(h);
  this->remove_halfedge(ho);
  this->remove_vertex(p);

  this->set_outgoing(q, keep);
  for (const VertexID v : touched)
  {
    if (v.valid())
    {
      this->set_outgoing(v, this->VertOut[v.index]);
    }
  }
}

bool Manifold::precond_flip_edge(HalfEdgeID h) const
{
  return this->precond_flip_edge(h, [this](VertexID v) { return this->valency(v); });
}

void Manifold::flip_edge(HalfEdgeID h)
{
  // h: c -> a in triangle (c, a, b); ho: a -> c in triangle (a, c, d).
  const HalfEdgeID ho = this->opp(h);
  const HalfEdgeID hn = this->next(h);   // a -> b
  const HalfEdgeID hp = this->prev(h);   // b -> c
  const HalfEdgeID hon = this->next(ho); // c -> d
  const HalfEdgeID hop = this->prev(ho); // d -> a
  const VertexID a = this->vert(h);
  const VertexID c = this->vert(ho);
  const VertexID b = this->vert(hn);
  const VertexID d = this->vert(hon);
  const FaceID f = this->face(h);
  const FaceID g = this->face(ho);

  // New triangles: (d, b, c) with h: d -> b, and (b, d, a) with ho: b -> d.
  this->HE[h.index].Vert = b;
  this->HE[ho.index].Vert = d;
  this->link(h, hp);
  this->link(hp, hon);
  this->link(hon, h);
  this->link(ho, hop);
  this->link(hop, hn);
  this->link(hn, ho);
  this->HE[hon.index].Face = f;
  this->HE[hn.index].Face = g;
  this->FaceLast[f.index] = h;
  this->FaceLast[g.index] = ho;
  if (this->VertOut[a.index] == ho)
  {
    this->VertOut[a.index] = hn;
  }
  if (this->VertOut[c.index] == h)
  {
    this->VertOut[c.index] = hon;
  }
}

void Manifold::cleanup()
{
  std::vector<std::uint32_t> vmap(this->VertOut.size(), VertexID::InvalidIndex);
  std::vector<std::uint32_t> fmap(this->FaceLast.size(), FaceID::InvalidIndex);
  std::vector<std::uint32_t> hmap(this->HE.size(), HalfEdgeID::InvalidIndex);
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < vmap.size(); ++i)
  {
    if (this->VertInUse[i])
    {
      vmap[i] = n++;
    }
  }
  n = 0;
  for (std::size_t i = 0; i < fmap.size(); ++i)
  {
    if (this->FaceInUse[i])
    {
      fmap[i] = n++;
    }
  }
  n = 0;
  for (std::size_t i = 0; i < hmap.size(); ++i)
  {
    if (this->HEInUse[i])
    {
      hmap[i] = n++;
    }
  }
  auto mapH = [&](HalfEdgeID h) { return h.valid() ? HalfEdgeID(hmap[h.index]) : h; };
  auto mapV = [&](VertexID v) { return v.valid() ? VertexID(vmap[v.index]) : v; };
  auto mapF = [&](FaceID f) { return f.valid() ? FaceID(fmap[f.index]) : f; };

  std::size_t w = 0;
  for (std::size_t i = 0; i < this->HE.size(); ++i)
  {
    if (!this->HEInUse[i])
    {
      continue;
    }
    HalfEdgeRecord r = this->HE[i];
    r.Next = mapH(r.Next);
    r.Prev = mapH(r.Prev);
    r.Opp = mapH(r.Opp);
    r.Vert = mapV(r.Vert);
    r.Face = mapF(r.Face);
    this->HE[w++] = r;
  }
  this->HE.resize(w);
  this->HEInUse.assign(w, 1);

  w = 0;
  for (std::size_t i = 0; i < this->VertOut.size(); ++i)
  {
    if (!this->VertInUse[i])
    {
      continue;
    }
    this->VertOut[w] = mapH(this->VertOut[i]);
    this->Positions[w] = this->Positions[i];
    ++w;
  }
  this->VertOut.resize(w);
  this->Positions.resize(w);
  this->VertInUse.assign(w, 1);

  w = 0;
  for (std::size_t i = 0; i < this->FaceLast.size(); ++i)
  {
    if (this->FaceInUse[i])
    {
      this->FaceLast[w++] = mapH(this->FaceLast[i]);
    }
  }
  this->FaceLast.resize(w);
  this->FaceInUse.assign(w, 1);
}

namespace
{
// Fewest edges of a face, and of a one-ring that is not worth a remark.
constexpr std::size_t FewestFaceEdges = 3;

// Whether every halfedge in use has its vertex and links in use.
bool ValidHalfEdges(const Manifold& m)
{
  for (std::size_t i = 0; i < m.allocated_halfedges(); ++i)
  {
    const HalfEdgeID h(static_cast<std::uint32_t>(i));
    if (!m.in_use(h))
    {
      continue;
    }
    if (!m.in_use(m.vert(h)))
    {
      orvane::LogDebug() << "Halfedge lacks vert";
      return false;
    }
    if (!m.in_use(m.next(h)))
    {
      orvane::LogDebug() << "Halfedge lacks next";
      return false;
    }
    if (!m.in_use(m.prev(h)))
    {
      orvane::LogDebug() << "Halfedge lacks prev";
      return false;
    }
    if (!m.in_use(m.opp(h)))
    {
      orvane::LogDebug() << "Halfedge lacks opp";
      return false;
    }
  }
  return true;
}

// Whether the one-ring of `v` circulates over halfedges in use and meets
// each neighbour once (in `ring`); remarks on rings with few edges.
bool ValidOneRing(const Manifold& m, VertexID v, std::vector<VertexID>& ring)
{
  ring.clear();
  const HalfEdgeID start = m.out(v);
  HalfEdgeID h = start;
  do
  {
    if (!m.in_use(h) || !m.in_use(m.opp(h)))
    {
      orvane::LogDebug() << "Vertex circulation produced invalid halfedge";
      return false;
    }
    // A sound one-ring holds fewer vertices than the mesh.
    if (ring.size() >= m.no_vertices())
    {
      orvane::LogDebug() << "Vertex loop contains more vertices than manifold";
      return false;
    }
    const VertexID n = m.vert(h);
    if (Contains(ring, n))
    {
      orvane::LogDebug() << "Vertex appears two times in one-ring of vertex";
      return false;
    }
    ring.push_back(n);
    h = m.next(m.opp(h));
  } while (h != start);

  const HalfEdgeID o = m.out(v);
  if (ring.size() < FewestFaceEdges && (!m.face(o).valid() || !m.face(m.opp(o)).valid()))
  {
    orvane::LogDebug() << "Boundary vertex contains only " << ring.size() << " incident edges";
  }
  else if (ring.size() == 1)
  {
    orvane::LogDebug() << "Vertex contains only a single incident edge";
  }
  return true;
}

// Whether the loop of face `f` holds halfedges of `f`, at least three and
// fewer than the mesh's edges.
bool ValidFaceLoop(const Manifold& m, FaceID f)
{
  const HalfEdgeID start = m.last(f);
  HalfEdgeID h = start;
  std::size_t edges = 0;
  do
  {
    if (!m.in_use(h) || m.face(h) != f)
    {
      orvane::LogDebug() << "Face is inconsistent, halfedge is not bound to face";
      return false;
    }
    ++edges;
    if (edges > m.no_halfedges() / 2)
    {
      orvane::LogDebug() << "Face loop contains more halfedges than manifold";
      return false;
    }
    h = m.prev(h);
  } while (h != start);
  if (edges < FewestFaceEdges)
  {
    orvane::LogDebug() << "Face contains less than 3 edges";
    return false;
  }
  return true;
}
} // namespace

bool valid(const Manifold& m)
{
  if (!ValidHalfEdges(m))
  {
    return false;
  }
  std::vector<VertexID> ring;
  for (std::size_t i = 0; i < m.allocated_vertices(); ++i)
  {
    const VertexID v(static_cast<std::uint32_t>(i));
    if (m.in_use(v) && !ValidOneRing(m, v, ring))
    {
      return false;
    }
  }
  for (std::size_t i = 0; i < m.allocated_faces(); ++i)
  {
    const FaceID f(static_cast<std::uint32_t>(i));
    if (m.in_use(f) && !ValidFaceLoop(m, f))
    {
      return false;
    }
  }
  return true;
}

} // namespace HMesh
