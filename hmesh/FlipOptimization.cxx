#include "FlipOptimization.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <thread>

namespace HMesh
{

namespace
{
using Vec3d = std::array<double, 3>;

Vec3d ToDouble(const Vec3f& p)
{
  return { p[0], p[1], p[2] };
}

Vec3d Sub(const Vec3d& a, const Vec3d& b)
{
  return { a[0] - b[0], a[1] - b[1], a[2] - b[2] };
}

double Dot(const Vec3d& a, const Vec3d& b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3d Cross(const Vec3d& a, const Vec3d& b)
{
  return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}

Vec3d Normalized(const Vec3d& a)
{
  const double l = std::sqrt(Dot(a, a));
  return l > 0 ? Vec3d{ a[0] / l, a[1] / l, a[2] / l } : Vec3d{ 0, 0, 0 };
}

Vec3d TriangleNormal(const Vec3d& a, const Vec3d& b, const Vec3d& c)
{
  return Normalized(Cross(Sub(b, a), Sub(c, a)));
}

// The valence a vertex aims at: on the border and inside.
constexpr int BoundaryValency = 4;
constexpr int InteriorValency = 6;
// The first evaluation of the edges runs on up to this many threads, on
// meshes of more than this many halfedges.
constexpr unsigned MaximumThreads = 8;
constexpr std::size_t ParallelHalfEdges = 20000;
// Times an edge may be queued again.
constexpr int MaximumRequeues = 9999;

struct Corners
{
  VertexID a, c, b, d; // edge a-c, opposite corners b and d
};

Corners EdgeCorners(const Manifold& m, HalfEdgeID h)
{
  const HalfEdgeID o = m.opp(h);
  return { m.vert(h), m.vert(o), m.vert(m.next(h)), m.vert(m.next(o)) };
}
} // namespace

namespace
{
// The valency change of the flip of the edge a-c with corners b and d, from
// the valences less their targets.
double ValencyChange(double da, double dc, double db, double dd)
{
  return (da - 1) * (da - 1) + (dc - 1) * (dc - 1) + (db + 1) * (db + 1) + (dd + 1) * (dd + 1) -
    da * da - dc * dc - db * db - dd * dd;
}
}

double ValencyEnergy::delta_energy(const Manifold& m, HalfEdgeID h) const
{
  const Corners k = EdgeCorners(m, h);
  auto delta = [&](VertexID v) {
    return m.valency(v) - (m.boundary(v) ? BoundaryValency : InteriorValency);
  };
  const double change = ValencyChange(delta(k.a), delta(k.c), delta(k.b), delta(k.d));
  return change < 0 && !this->keeps_facing(m, h) ? std::numeric_limits<double>::max() : change;
}

bool ValencyEnergy::keeps_facing(const Manifold& m, HalfEdgeID h) const
{
  if (!(this->Threshold > -1.0))
  {
    return true;
  }
  const Corners k = EdgeCorners(m, h);
  const Vec3d a = ToDouble(m.pos(k.a)), b = ToDouble(m.pos(k.b)), c = ToDouble(m.pos(k.c)),
              d = ToDouble(m.pos(k.d));
  // Now (c, a, b) and (a, c, d); after the flip (d, b, c) and (b, d, a).
  const Vec3d n1 = TriangleNormal(c, a, b), n2 = TriangleNormal(a, c, d);
  const Vec3d before = Normalized({ n1[0] + n2[0], n1[1] + n2[1], n1[2] + n2[2] });
  return Dot(TriangleNormal(d, b, c), before) > this->Threshold &&
    Dot(TriangleNormal(b, d, a), before) > this->Threshold;
}

double MinAngleEnergy::delta_energy(const Manifold& m, HalfEdgeID h) const
{
  const Corners k = EdgeCorners(m, h);
  const Vec3d a = ToDouble(m.pos(k.a)), b = ToDouble(m.pos(k.b)), c = ToDouble(m.pos(k.c)),
              d = ToDouble(m.pos(k.d));
  // Current triangles (c, a, b) and (a, c, d); after the flip (d, b, c)
  // and (b, d, a).
  const Vec3d n1 = TriangleNormal(d, b, c);
  const Vec3d n2 = TriangleNormal(b, d, a);
  if (!(Dot(n1, n2) > this->Threshold))
  {
    return std::numeric_limits<double>::max();
  }
  // The smallest cosine of the angles of each triangle (the cosine of its
  // largest angle), from the six unit edge vectors, each found once: the
  // unit vector of q - p is exactly minus that of p - q, so every cosine is
  // the one taken at its corner from that corner's own edge vectors.
  const Vec3d ab = Normalized(Sub(b, a)), bc = Normalized(Sub(c, b)), ca = Normalized(Sub(a, c));
  const Vec3d ad = Normalized(Sub(d, a)), cd = Normalized(Sub(d, c)), bd = Normalized(Sub(d, b));
  auto neg = [](const Vec3d& v) { return Vec3d{ -v[0], -v[1], -v[2] }; };
  // Triangles (c, a, b) and (a, c, d), each angle in turn from its first corner.
  const double before = std::min(std::min({ Dot(ca, neg(bc)), Dot(ab, neg(ca)), Dot(bc, neg(ab)) }),
    std::min({ Dot(neg(ca), ad), Dot(cd, ca), Dot(neg(ad), neg(cd)) }));
  // Triangles (d, b, c) and (b, d, a).
  const double after = std::min(std::min({ Dot(neg(bd), neg(cd)), Dot(bc, bd), Dot(cd, neg(bc)) }),
    std::min({ Dot(bd, neg(ab)), Dot(neg(ad), neg(bd)), Dot(ab, ad) }));
  return before - after;
}

double DihedralEnergy::energy(const Manifold& m, HalfEdgeID h) const
{
  const Corners k = EdgeCorners(m, h);
  const Vec3d a = ToDouble(m.pos(k.a)), b = ToDouble(m.pos(k.b)), c = ToDouble(m.pos(k.c)),
              d = ToDouble(m.pos(k.d));
  return 1.0 - Dot(TriangleNormal(c, a, b), TriangleNormal(a, c, d));
}

double DihedralEnergy::delta_energy(const Manifold& m, HalfEdgeID h) const
{
  const Corners k = EdgeCorners(m, h);
  const Vec3d a = ToDouble(m.pos(k.a)), b = ToDouble(m.pos(k.b)), c = ToDouble(m.pos(k.c)),
              d = ToDouble(m.pos(k.d));
  const double after = 1.0 - Dot(TriangleNormal(d, b, c), TriangleNormal(b, d, a));
  return after - this->energy(m, h);
}

namespace
{
// The greedy flips of priority_queue_optimization: the queue of changes,
// the stamps of the halfedges and, for the valency energy, the table of
// valences less their targets.
class FlipQueue
{
public:
  FlipQueue(Manifold& m, const EnergyFun& energy)
    : M(m)
    , Energy(energy)
    , Valency(dynamic_cast<const ValencyEnergy*>(&energy))
    , ValencyOnly(this->Valency != nullptr)
    , Touched(m.allocated_halfedges(), 0)
  {
    std::vector<Entry> storage;
    storage.reserve(m.allocated_halfedges() / 2);
    this->Heap = Heap_(std::greater<Entry>(), std::move(storage));
  }

  // Fills the valence table (valency energy only).
  void CountExcess();
  // The first evaluation of every interior edge, in parallel where the
  // energy allows it.
  void EvaluateInitial();
  // Queues every interior edge whose flip lowers the energy.
  void EnqueueAll();
  // Takes the best flips until none is left; their number.
  int Flip();

private:
  struct Entry
  {
    double Change;
    HalfEdgeID H;
    int Stamp;
    bool operator>(const Entry& o) const
    {
      return Change > o.Change || (Change == o.Change && o.H < H);
    }
  };
  using Heap_ = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

  // The valence of a vertex less its target, circulated.
  int ExcessOf(VertexID v) const
  {
    return this->M.valency(v) - (this->M.boundary(v) ? BoundaryValency : InteriorValency);
  }
  // The energy change of the flip of h.
  double ChangeOf(HalfEdgeID h) const
  {
    if (this->ValencyOnly)
    {
      const Corners k = EdgeCorners(this->M, h);
      const double change = ValencyChange(this->Excess[k.a.index], this->Excess[k.c.index],
        this->Excess[k.b.index], this->Excess[k.d.index]);
      return change < 0 && !this->Valency->keeps_facing(this->M, h)
        ? std::numeric_limits<double>::max()
        : change;
    }
    return this->Energy.delta_energy(this->M, h);
  }
  // Stamps h and queues its flip when it lowers the energy; `first` takes
  // the change from the first evaluation.
  void Enqueue(HalfEdgeID h, bool first);
  // Updates the table after the flip of h and queues the edges around it.
  void AfterFlip(HalfEdgeID h);

  Manifold& M;
  const EnergyFun& Energy;
  // The valency energy reads each vertex's valence less its target from a
  // table, kept up to date at the four corners of every flip (the only
  // vertices whose neighbourhood a flip changes): the same values as
  // circulating each time, at a fraction of the cost.
  const ValencyEnergy* Valency;
  const bool ValencyOnly;
  std::vector<int> Excess;
  std::vector<int> Touched;
  std::vector<double> Initial;
  Heap_ Heap;
};

void FlipQueue::CountExcess()
{
  if (!this->ValencyOnly)
  {
    return;
  }
  this->Excess.assign(this->M.allocated_vertices(), 0);
  for (std::size_t i = 0; i < this->M.allocated_vertices(); ++i)
  {
    const VertexID v(static_cast<std::uint32_t>(i));
    if (this->M.in_use(v))
    {
      this->Excess[i] = this->ExcessOf(v);
    }
  }
}

void FlipQueue::EvaluateInitial()
{
  // Through each edge's halfedge of lower index (the one EnqueueAll
  // queues).
  const Manifold& m = this->M;
  const std::size_t halfedges = m.allocated_halfedges();
  const unsigned threads =
    std::max(1u, std::min(MaximumThreads, std::thread::hardware_concurrency()));
  if (!((this->ValencyOnly || this->Energy.concurrent()) && threads > 1 &&
        halfedges > ParallelHalfEdges))
  {
    return;
  }
  this->Initial.assign(halfedges, 0.0);
  auto evaluate = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
    {
      const HalfEdgeID h(static_cast<std::uint32_t>(i));
      if (m.in_use(h) && !m.boundary(h) && m.opp(h).index > i)
      {
        this->Initial[i] = this->ChangeOf(h);
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t part = (halfedges + threads - 1) / threads;
  for (unsigned t = 1; t < threads; ++t)
  {
    workers.emplace_back(
      evaluate, std::min(halfedges, t * part), std::min(halfedges, (t + 1) * part));
  }
  evaluate(0, std::min(halfedges, part));
  for (std::thread& worker : workers)
  {
    worker.join();
  }
}

void FlipQueue::Enqueue(HalfEdgeID h, bool first)
{
  if (this->M.boundary(h))
  {
    return;
  }
  const double change =
    first && !this->Initial.empty() ? this->Initial[h.index] : this->ChangeOf(h);
  const HalfEdgeID o = this->M.opp(h);
  const int before = this->Touched[h.index];
  const int stamp = ++this->Touched[h.index];
  ++this->Touched[o.index];
  if (change < 0 && before < MaximumRequeues)
  {
    this->Heap.push({ change, h, stamp });
  }
}

void FlipQueue::EnqueueAll()
{
  for (std::size_t i = 0; i < this->M.allocated_halfedges(); ++i)
  {
    const HalfEdgeID h(static_cast<std::uint32_t>(i));
    if (this->M.in_use(h) && this->Touched[i] == 0)
    {
      this->Enqueue(h, true);
    }
  }
}

int FlipQueue::Flip()
{
  Manifold& m = this->M;
  // The valence of a vertex from the table, for the flip precondition.
  auto excessValency = [this](VertexID v) {
    return this->Excess[v.index] + (this->M.boundary(v) ? BoundaryValency : InteriorValency);
  };
  int flips = 0;
  while (!this->Heap.empty())
  {
    const Entry e = this->Heap.top();
    this->Heap.pop();
    if (e.Stamp != this->Touched[e.H.index] ||
      !(this->ValencyOnly ? m.precond_flip_edge(e.H, excessValency) : m.precond_flip_edge(e.H)))
    {
      continue;
    }
    m.flip_edge(e.H);
    ++flips;
    this->AfterFlip(e.H);
  }
  return flips;
}

void FlipQueue::AfterFlip(HalfEdgeID h)
{
  const Manifold& m = this->M;
  const HalfEdgeID o = m.opp(h);
  const VertexID corners[4] = { m.vert(h), m.vert(o), m.vert(m.next(h)), m.vert(m.next(o)) };
  if (this->ValencyOnly)
  {
    // The new edge joins the first two corners, the old one joined the
    // other two; the border stays as it was.
    ++this->Excess[corners[0].index];
    ++this->Excess[corners[1].index];
    --this->Excess[corners[2].index];
    --this->Excess[corners[3].index];
  }
  for (const VertexID v : corners)
  {
    m.circulate_vertex(v, [&](HalfEdgeID g) {
      this->Enqueue(g, false);
      return true;
    });
  }
}
} // namespace

int priority_queue_optimization(Manifold& m, const EnergyFun& energy)
{
  FlipQueue queue(m, energy);
  queue.CountExcess();
  queue.EvaluateInitial();
  queue.EnqueueAll();
  return queue.Flip();
}

} // namespace HMesh
