#include "vtkPolyDataOrientNormalsOutward.h"

#include "MinimumCut.h"
#include "NearestNeighbourTable.h"

#include <Log.h>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <numeric>
#include <queue>
#include <tuple>
#include <vector>

vtkStandardNewMacro(vtkPolyDataOrientNormalsOutward);

namespace
{
// The voxel size of the rays' grid is this many median nearest-point
// distances, so that a sampled surface fills its voxels without gaps.
constexpr double VoxelsPerSpacing = 2.0;
// The most voxels the grid may have; a larger grid takes larger voxels.
constexpr std::int64_t MaximumVoxels = std::int64_t(1) << 25;
// Each step of growing the voxels to fit that limit.
constexpr double VoxelGrowth = 1.25;
// Empty voxels around the points on every side of the grid.
constexpr int Margin = 2;
// A ray starts this many voxels from its point: beyond the point's own
// voxel and the voxels it was grown into.
constexpr double RayStart = 2.5;
// Two neighbours lie side by side when the step between them is within
// 30 degrees of the tangent plane: its part along the normal is at most
// this share of its length.
constexpr double SideBySide = 0.5;
// Parts are tied when their normals are within 60 degrees of parallel (or
// of antiparallel, then one is turned).
constexpr double TieCosine = 0.5;
// Across a gap the step between two parts' points must be within about 8.5
// degrees of their tangent planes: parts farther above or below each other
// are the two sides of a wall.
constexpr double GapSideBySide = 0.15;
// The ties across each larger gap weigh this much less than the last.
constexpr double FartherTies = 1e-6;
// The directions of the hull's extreme points.
constexpr int HullDirections = 162;
// A group's rays decide alone when their mean vote is at least this...
constexpr double StrongRays = 0.5;
// ... the hull decides when its mean vote is at least this ...
constexpr double HullVote = 0.05;
// ... and failing that the rays still do when their mean is at least this.
constexpr double WeakRays = 0.1;
// A part decides its own side when at least this many of its samples cast
// rays and their mean vote is StrongRays or more (a part of a closed
// object: its rays inward meet the other side), or, with a viewpoint, when
// the mean of its samples' views is at least PartView. The hull does not
// decide for a part alone: the rear of an open scan lies on the hull too,
// facing the wrong way.
constexpr double PartSamples = 8;
constexpr double PartView = 0.5;
// A part whose samples' rays mostly decide (at least ClosedShare of them:
// a part of a closed object, not an open scan whose rays mostly escape both
// ways) but speak for both sides, each side for at least MixedShare of the
// decided votes and at least MixedVotes of them, is cut in two where the
// evidence changes side (see SplitMixedParts).
constexpr double ClosedShare = 0.5;
constexpr double MixedShare = 0.2;
constexpr double MixedVotes = 16;
// In that cut a sample's vote weighs as much as this many joined pairs of
// neighbours, and the vote of an extreme point of the hull as much as
// HullWeight samples.
constexpr double VoteWeight = 4;
constexpr double HullWeight = 8;
// The ties between neighbouring parts are summed in blocks of this many
// points first.
constexpr vtkIdType TieBlock = 1 << 16;
// The extreme points are looked for in this many blocks of points, so that
// the reduction is the same for every number of threads.
constexpr vtkIdType HullBlocks = 256;

using Vector = std::array<double, 3>;

double Dot(const double* a, const double* b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The points and unit normals (zero where a point has none) as plain
// arrays.
struct Cloud
{
  vtkIdType Size = 0;
  // The input's own coordinates when they are doubles, else XYZ's.
  const double* Coordinates = nullptr;
  std::vector<double> XYZ;
  std::vector<double> Normal;
  const double* P(vtkIdType i) const { return this->Coordinates + 3 * i; }
  const double* N(vtkIdType i) const { return this->Normal.data() + 3 * i; }
  bool HasNormal(vtkIdType i) const
  {
    const double* m = this->N(i);
    return m[0] != 0 || m[1] != 0 || m[2] != 0;
  }
};

// Whether every coordinate is finite; the normals come out unit or zero.
bool ReadCloud(vtkPoints* points, vtkDataArray* normals, Cloud& cloud)
{
  cloud.Size = points->GetNumberOfPoints();
  auto* doubles = vtkDoubleArray::SafeDownCast(points->GetData());
  const bool shared = doubles && doubles->GetNumberOfComponents() == 3;
  if (shared)
  {
    cloud.Coordinates = doubles->GetPointer(0);
  }
  else
  {
    cloud.XYZ.resize(static_cast<size_t>(3 * cloud.Size));
    cloud.Coordinates = cloud.XYZ.data();
  }
  cloud.Normal.resize(static_cast<size_t>(3 * cloud.Size));
  std::atomic<bool> finite(true);
  vtkSMPTools::For(0, cloud.Size, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double copy[3];
      double* p = shared ? copy : cloud.XYZ.data() + 3 * i;
      double* m = cloud.Normal.data() + 3 * i;
      points->GetPoint(i, p);
      normals->GetTuple(i, m);
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      {
        finite = false;
      }
      const double length = std::sqrt(Dot(m, m));
      const double scale = std::isfinite(length) && length > 0 ? 1.0 / length : 0.0;
      for (int a = 0; a < 3; ++a)
      {
        m[a] *= scale;
      }
    }
  });
  return finite;
}

// The median distance from a point to its nearest other point at some
// distance (0 when every point has only twins).
double MedianSpacing(const Cloud& cloud, const orvane::NearestNeighbourTable& table)
{
  std::vector<double> distances(static_cast<size_t>(cloud.Size), 0.0);
  vtkSMPTools::For(0, cloud.Size, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const std::int32_t* row = table.Row(i);
      for (int e = 0; e < table.GetRowSize(); ++e)
      {
        const double* q = cloud.P(row[e]);
        const double* p = cloud.P(i);
        const double d2 = vtkMath::Distance2BetweenPoints(p, q);
        if (d2 > 0)
        {
          distances[static_cast<size_t>(i)] = std::sqrt(d2);
          break;
        }
      }
    }
  });
  distances.erase(std::remove(distances.begin(), distances.end(), 0.0), distances.end());
  if (distances.empty())
  {
    return 0;
  }
  auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
  std::nth_element(distances.begin(), middle, distances.end());
  return *middle;
}

// Union-find over point ids, joined by the smaller root.
class Sets
{
public:
  explicit Sets(vtkIdType n)
    : Parent(static_cast<size_t>(n))
  {
    std::iota(this->Parent.begin(), this->Parent.end(), vtkIdType(0));
  }
  vtkIdType Find(vtkIdType i)
  {
    while (this->Parent[static_cast<size_t>(i)] != i)
    {
      vtkIdType& up = this->Parent[static_cast<size_t>(i)];
      up = this->Parent[static_cast<size_t>(up)];
      i = up;
    }
    return i;
  }
  void Join(vtkIdType a, vtkIdType b)
  {
    a = this->Find(a);
    b = this->Find(b);
    if (a != b)
    {
      this->Parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }
  }

private:
  std::vector<vtkIdType> Parent;
};

// Whether neighbours i and j belong to one part: normals that agree and a
// step between them along the surface.
bool Joined(const Cloud& cloud, vtkIdType i, vtkIdType j, double cosine)
{
  const double* m = cloud.N(i);
  if (!cloud.HasNormal(j) || Dot(m, cloud.N(j)) <= cosine)
  {
    return false;
  }
  const double* p = cloud.P(i);
  const double* q = cloud.P(j);
  const double e[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
  const double length = std::sqrt(Dot(e, e));
  return std::abs(Dot(e, m)) <= SideBySide * length;
}

// The part of every point (-1 for a point without a normal), numbered by
// each part's first point.
// `joins` holds, per point, a bit for each entry of its row of the table
// that it joins.
std::vector<int> FindParts(const Cloud& cloud, const orvane::NearestNeighbourTable& table,
  int neighbours, double cosine, int& count, std::vector<std::uint64_t>& joins)
{
  const vtkIdType n = cloud.Size;
  const int row = std::min(table.GetRowSize(), neighbours + 1);
  // Which row entries join, found in parallel; joined in one pass after.
  joins.assign(static_cast<size_t>(n), 0);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      if (!cloud.HasNormal(i))
      {
        continue;
      }
      const std::int32_t* ids = table.Row(i);
      for (int e = 0; e < row && e < 64; ++e)
      {
        if (ids[e] != i && Joined(cloud, i, ids[e], cosine))
        {
          joins[static_cast<size_t>(i)] |= std::uint64_t(1) << e;
        }
      }
    }
  });
  Sets sets(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    const std::int32_t* ids = table.Row(i);
    for (int e = 0; e < row && e < 64; ++e)
    {
      if (joins[static_cast<size_t>(i)] >> e & 1)
      {
        sets.Join(i, ids[e]);
      }
    }
  }
  std::vector<int> part(static_cast<size_t>(n), -1);
  std::vector<int> ofRoot(static_cast<size_t>(n), -1);
  count = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (!cloud.HasNormal(i))
    {
      continue;
    }
    int& label = ofRoot[static_cast<size_t>(sets.Find(i))];
    if (label < 0)
    {
      label = count++;
    }
    part[static_cast<size_t>(i)] = label;
  }
  return part;
}

// A cell of the coarse grid by its three indices.
using Cell = std::array<std::int64_t, 3>;

// The sum of the normals, of the positions and the number of the points
// of one part in one cell of the coarse grid.
struct CellPart
{
  Cell Where;
  int Part;
  Vector Normal{ 0, 0, 0 };
  Vector Position{ 0, 0, 0 };
  vtkIdType Count = 0;
};

// Pieces of the parts (each the sums of its points' normals and positions,
// its number of points and its part) gathered by (cell, part) on a grid of
// cells of `size` from `origin`, each piece in the cell of its mean
// position; in that order.
std::vector<CellPart> GatherCells(
  const std::vector<CellPart>& pieces, const double origin[3], double size)
{
  std::vector<std::pair<std::pair<Cell, int>, size_t>> keys;
  keys.reserve(pieces.size());
  for (size_t x = 0; x < pieces.size(); ++x)
  {
    const CellPart& piece = pieces[x];
    Cell c;
    for (size_t a = 0; a < 3; ++a)
    {
      c[a] = static_cast<std::int64_t>(
        std::floor((piece.Position[a] / static_cast<double>(piece.Count) - origin[a]) / size));
    }
    keys.push_back({ { c, piece.Part }, x });
  }
  std::sort(keys.begin(), keys.end());
  std::vector<CellPart> cells;
  for (const auto& [key, x] : keys)
  {
    if (cells.empty() || cells.back().Where != key.first || cells.back().Part != key.second)
    {
      cells.push_back(CellPart{ key.first, key.second });
    }
    CellPart& entry = cells.back();
    for (size_t a = 0; a < 3; ++a)
    {
      entry.Normal[a] += pieces[x].Normal[a];
      entry.Position[a] += pieces[x].Position[a];
    }
    entry.Count += pieces[x].Count;
  }
  return cells;
}

// The tie of two parts' points in neighbouring cells: their mean normals'
// agreement weighted by the smaller count, when their normals are near
// parallel; 0 otherwise. Opposed normals tie only when the two lie side by
// side (within `sideBySide`), not above each other as the two sides of a
// wall do. With a `reach`, the tie weakens with the distance between the
// two as exp(-distance / reach).
double Tie(const CellPart& a, const CellPart& b, double sideBySide, double reach = 0)
{
  Vector ma = a.Normal;
  Vector mb = b.Normal;
  if (vtkMath::Normalize(ma.data()) == 0 || vtkMath::Normalize(mb.data()) == 0)
  {
    return 0;
  }
  const double agreement = Dot(ma.data(), mb.data());
  if (std::abs(agreement) < TieCosine)
  {
    return 0;
  }
  double d[3];
  for (size_t k = 0; k < 3; ++k)
  {
    d[k] =
      b.Position[k] / static_cast<double>(b.Count) - a.Position[k] / static_cast<double>(a.Count);
  }
  const double length = std::sqrt(Dot(d, d));
  if (agreement < 0 &&
    (std::abs(Dot(d, ma.data())) > sideBySide * length ||
      std::abs(Dot(d, mb.data())) > sideBySide * length))
  {
    return 0;
  }
  const double weakening = reach > 0 ? std::exp(-length / reach) : 1.0;
  return agreement * static_cast<double>(std::min(a.Count, b.Count)) * weakening;
}

// Two parts, the smaller first.
using PartPair = std::pair<int, int>;
// Ties by pair of parts, the pairs ascending and each once.
using Ties = std::vector<std::pair<PartPair, double>>;

bool Contains(const Ties& ties, const PartPair& key)
{
  const auto at = std::lower_bound(ties.begin(), ties.end(), key,
    [](const std::pair<PartPair, double>& t, const PartPair& k) { return t.first < k; });
  return at != ties.end() && at->first == key;
}

// A value gathered for a pair of parts, and its place in the gathering.
template<class Value>
struct Gathered
{
  PartPair Key;
  std::size_t Order;
  Value Amount;
};

// The sums of the values gathered for each pair, the pairs ascending: each
// pair's values added in the order they were gathered, as adding them one
// by one into a map would. `add(sum, value)` adds a value to a sum. The
// sort runs in parallel when `parallel` (the same sequence either way).
template<class Value, class Add>
std::vector<std::pair<PartPair, Value>> SumByPair(
  std::vector<Gathered<Value>>& values, Add add, bool parallel = true)
{
  // (pair, order) is unique: any sort gives the same sequence.
  auto before = [](const Gathered<Value>& a, const Gathered<Value>& b) {
    return a.Key < b.Key || (a.Key == b.Key && a.Order < b.Order);
  };
  if (parallel)
  {
    vtkSMPTools::Sort(values.begin(), values.end(), before);
  }
  else
  {
    std::sort(values.begin(), values.end(), before);
  }
  std::vector<std::pair<PartPair, Value>> sums;
  for (const Gathered<Value>& v : values)
  {
    if (sums.empty() || sums.back().first != v.Key)
    {
      sums.emplace_back(v.Key, Value{});
    }
    add(sums.back().second, v.Amount);
  }
  return sums;
}

// The union of two lists of ties with no pair in common, ascending.
Ties Merged(const Ties& a, const Ties& b)
{
  Ties all;
  all.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all),
    [](const std::pair<PartPair, double>& x, const std::pair<PartPair, double>& y) {
      return x.first < y.first;
    });
  return all;
}

// The ties of every pair of parts whose points lie in the same or
// neighbouring cells of a coarse grid of cells of `size`: parts across a
// gap. With `group` (a group per part), only pairs of parts of different
// groups, looked for from the pieces outside the group with the most
// pieces: the groups still apart, however many pieces the one they join
// has.
Ties GapTies(const std::vector<CellPart>& pieces, const double bounds[6], double size,
  const std::vector<int>* group = nullptr)
{
  const double origin[3] = { bounds[0], bounds[2], bounds[4] };
  const std::vector<CellPart> cells = GatherCells(pieces, origin, size);
  auto groupOf = [group](
                   const CellPart& c) { return group ? (*group)[static_cast<size_t>(c.Part)] : 0; };
  int largest = -1;
  if (group)
  {
    std::vector<size_t> count;
    for (const CellPart& c : cells)
    {
      const size_t g = static_cast<size_t>(groupOf(c));
      count.resize(std::max(count.size(), g + 1), 0);
      ++count[g];
    }
    largest = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
  }
  std::vector<Gathered<double>> gathered;
  for (size_t x = 0; x < cells.size(); ++x)
  {
    const int gx = groupOf(cells[x]);
    if (group && gx == largest)
    {
      continue;
    }
    const Cell& here = cells[x].Where;
    for (std::int64_t dk = -1; dk <= 1; ++dk)
    {
      for (std::int64_t dj = -1; dj <= 1; ++dj)
      {
        for (std::int64_t di = -1; di <= 1; ++di)
        {
          const Cell there = { here[0] + di, here[1] + dj, here[2] + dk };
          if (!group && there < here)
          {
            continue; // each pair of cells once
          }
          auto y = std::lower_bound(cells.begin(), cells.end(), there,
            [](const CellPart& c, const Cell& key) { return c.Where < key; });
          for (; y != cells.end() && y->Where == there; ++y)
          {
            // Each pair once: from the first of the two in the list, or
            // from the one outside the largest group.
            const int gy = groupOf(*y);
            const bool fromHere = group ? gy == largest || &*y > &cells[x] : &*y > &cells[x];
            if (y->Part == cells[x].Part || !fromHere || (group && gy == gx))
            {
              continue;
            }
            const double tie = Tie(cells[x], *y, GapSideBySide, size);
            if (tie != 0)
            {
              const auto key = std::minmax(cells[x].Part, y->Part);
              gathered.push_back({ { key.first, key.second }, gathered.size(), tie });
            }
          }
        }
      }
    }
  }
  return SumByPair(gathered, [](double& sum, double v) { sum += v; });
}

// The ties of parts that are neighbours: over the steps from a point to a
// nearest point of another part, the agreement of the two normals where
// the step runs along the surface. Parts whose steps run mostly across it
// (the two sides of a thin wall) are not tied; nor are parts that no step
// joins (their ties are the gaps').
Ties NeighbourTies(const Cloud& cloud, const orvane::NearestNeighbourTable& table,
  const std::vector<int>& part, int neighbours, std::vector<PartPair>& touching)
{
  using Step = std::array<double, 3>; // tie, along, across
  auto add = [](Step& sum, const Step& v) {
    sum[0] += v[0];
    sum[1] += v[1];
    sum[2] += v[2];
  };
  // The steps of each block of points summed by pair on their own (in
  // parallel), then the blocks' sums in the blocks' order: the same sums
  // for every number of threads.
  const int row = std::min(table.GetRowSize(), neighbours + 1);
  const vtkIdType blocks = (cloud.Size + TieBlock - 1) / TieBlock;
  std::vector<std::vector<std::pair<PartPair, Step>>> blockSums(static_cast<size_t>(blocks));
  vtkSMPTools::For(0, blocks, [&](vtkIdType first, vtkIdType last) {
    std::vector<Gathered<Step>> gathered;
    for (vtkIdType block = first; block < last; ++block)
    {
      gathered.clear();
      const vtkIdType end = std::min(cloud.Size, (block + 1) * TieBlock);
      for (vtkIdType i = block * TieBlock; i < end; ++i)
      {
        const int a = part[static_cast<size_t>(i)];
        if (a < 0)
        {
          continue;
        }
        const std::int32_t* ids = table.Row(i);
        for (int e = 0; e < row; ++e)
        {
          const int b = part[static_cast<size_t>(ids[e])];
          if (b < 0 || b == a)
          {
            continue;
          }
          const double* p = cloud.P(i);
          const double* q = cloud.P(ids[e]);
          const double d[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
          const double agreement = Dot(cloud.N(i), cloud.N(ids[e]));
          Step step{ 0, 0, 0 };
          if (std::abs(Dot(d, cloud.N(i))) <= SideBySide * std::sqrt(Dot(d, d)))
          {
            step[0] = std::abs(agreement) >= TieCosine ? agreement : 0.0;
            step[1] = 1;
          }
          else
          {
            step[2] = 1;
          }
          gathered.push_back({ std::minmax(a, b), gathered.size(), step });
        }
      }
      blockSums[static_cast<size_t>(block)] = SumByPair(gathered, add, false);
    }
  });
  std::vector<Gathered<Step>> partial;
  for (auto& sums : blockSums)
  {
    for (const auto& sum : sums)
    {
      partial.push_back({ sum.first, partial.size(), sum.second });
    }
    sums = {};
  }
  const auto steps = SumByPair(partial, add);
  partial = {};
  Ties ties;
  touching.clear();
  touching.reserve(steps.size());
  for (const auto& step : steps)
  {
    touching.push_back(step.first);
    if (step.second[1] > step.second[2] && step.second[0] != 0)
    {
      ties.emplace_back(step.first, step.second[0]);
    }
  }
  return ties;
}

// The ties of every part, in the order of the list of ties, in one block.
class Adjacency
{
public:
  Adjacency(const Ties& ties, size_t parts)
    : Start(parts + 1, 0)
  {
    for (const auto& tie : ties)
    {
      ++this->Start[static_cast<size_t>(tie.first.first) + 1];
      ++this->Start[static_cast<size_t>(tie.first.second) + 1];
    }
    std::partial_sum(this->Start.begin(), this->Start.end(), this->Start.begin());
    this->Next.resize(this->Start.back());
    std::vector<size_t> fill(this->Start.begin(), this->Start.end() - 1);
    for (const auto& tie : ties)
    {
      this->Next[fill[static_cast<size_t>(tie.first.first)]++] = { tie.first.second, tie.second };
      this->Next[fill[static_cast<size_t>(tie.first.second)]++] = { tie.first.first, tie.second };
    }
  }

  struct Range
  {
    const std::pair<int, double>* First;
    const std::pair<int, double>* Last;
    const std::pair<int, double>* begin() const { return this->First; }
    const std::pair<int, double>* end() const { return this->Last; }
  };
  Range Of(int part) const
  {
    const size_t p = static_cast<size_t>(part);
    return { this->Next.data() + this->Start[p], this->Next.data() + this->Start[p + 1] };
  }

private:
  std::vector<size_t> Start;
  std::vector<std::pair<int, double>> Next;
};

// The sign each part takes relative to its group, and its group: the
// parts joined along the strongest ties first (a maximum spanning forest,
// found by joining sets over the ties from the strongest down), each
// part's sign the product of the ties' signs on its way to its group's
// largest part. Ties come in batches, each batch weaker than every tie
// before it (the ties across ever larger gaps), so that a batch only goes
// on joining what the earlier ones left apart.
class SignForest
{
public:
  explicit SignForest(size_t parts)
    : Parent(parts)
    , Flip(parts, 0)
  {
    std::iota(this->Parent.begin(), this->Parent.end(), 0);
  }

  // Joins the sets of the parts of `ties`, the strongest ties first (equal
  // strengths in the order of their pairs).
  void Add(const Ties& ties)
  {
    std::vector<size_t> order(ties.size());
    std::iota(order.begin(), order.end(), size_t(0));
    vtkSMPTools::Sort(order.begin(), order.end(), [&ties](size_t a, size_t b) {
      const double x = std::abs(ties[a].second), y = std::abs(ties[b].second);
      return x > y || (x == y && a < b);
    });
    for (const size_t k : order)
    {
      const auto& [key, tie] = ties[k];
      int fa = 0, fb = 0;
      const size_t ra = this->Find(static_cast<size_t>(key.first), fa);
      const size_t rb = this->Find(static_cast<size_t>(key.second), fb);
      if (ra == rb)
      {
        continue;
      }
      // The relative sign of the two parts is that of the tie.
      const int wanted = tie > 0 ? 0 : 1;
      this->Parent[rb] = ra;
      this->Flip[rb] = static_cast<char>(fa ^ fb ^ wanted);
    }
  }

  // Each part's group (numbered by their largest parts, largest first) and
  // its sign relative to that part.
  void Assign(const std::vector<vtkIdType>& sizes, std::vector<int>& sign, std::vector<int>& group,
    int& groups)
  {
    const size_t parts = sizes.size();
    std::vector<int> order(parts);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
      [&](int a, int b) { return sizes[static_cast<size_t>(a)] > sizes[static_cast<size_t>(b)]; });
    std::vector<int> groupOfRoot(parts, -1);
    std::vector<int> flipOfRoot(parts, 0);
    groups = 0;
    for (const int p : order)
    {
      int flip = 0;
      const size_t root = this->Find(static_cast<size_t>(p), flip);
      if (groupOfRoot[root] < 0)
      {
        groupOfRoot[root] = groups++;
        flipOfRoot[root] = flip;
      }
    }
    sign.assign(parts, 1);
    group.assign(parts, 0);
    for (size_t p = 0; p < parts; ++p)
    {
      int flip = 0;
      const size_t root = this->Find(p, flip);
      group[p] = groupOfRoot[root];
      sign[p] = (flip ^ flipOfRoot[root]) ? -1 : 1;
    }
  }

private:
  // The root of `p`'s set, and in `flip` whether p's sign is turned against
  // the root's; the path is shortened on the way.
  size_t Find(size_t p, int& flip)
  {
    size_t root = p;
    int total = 0;
    while (this->Parent[root] != root)
    {
      total ^= this->Flip[root];
      root = this->Parent[root];
    }
    flip = total;
    // Path compression, keeping every part's flip against the root.
    int along = total;
    while (this->Parent[p] != root && this->Parent[p] != p)
    {
      const size_t next = this->Parent[p];
      const int own = this->Flip[p];
      this->Parent[p] = root;
      this->Flip[p] = static_cast<char>(along);
      along ^= own;
      p = next;
    }
    return root;
  }

  std::vector<size_t> Parent;
  std::vector<char> Flip;
};

// An occupancy grid of isotropic voxels.
struct Grid
{
  double Origin[3] = { 0, 0, 0 };
  double Size = 1;
  int Dims[3] = { 0, 0, 0 };
  std::vector<std::uint8_t> Occupied;

  std::int64_t Index(int i, int j, int k) const
  {
    return i + std::int64_t(this->Dims[0]) * (j + std::int64_t(this->Dims[1]) * k);
  }
  bool Inside(const int v[3]) const
  {
    return v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && v[0] < this->Dims[0] && v[1] < this->Dims[1] &&
      v[2] < this->Dims[2];
  }
};

// The grid of the points with voxels of at least `size`, every point's
// voxel and its 26 neighbours occupied.
Grid Occupancy(const Cloud& cloud, const double bounds[6], double size)
{
  Grid grid;
  grid.Size = size;
  for (;;)
  {
    std::int64_t total = 1;
    for (int a = 0; a < 3; ++a)
    {
      grid.Dims[a] = static_cast<int>(std::floor((bounds[2 * a + 1] - bounds[2 * a]) / grid.Size)) +
        1 + 2 * Margin;
      total *= grid.Dims[a];
    }
    if (total <= MaximumVoxels)
    {
      grid.Occupied.assign(static_cast<size_t>(total), 0);
      break;
    }
    grid.Size *= VoxelGrowth;
  }
  for (int a = 0; a < 3; ++a)
  {
    grid.Origin[a] = bounds[2 * a] - Margin * grid.Size;
  }
  for (vtkIdType id = 0; id < cloud.Size; ++id)
  {
    int v[3];
    for (int a = 0; a < 3; ++a)
    {
      v[a] = static_cast<int>(std::floor((cloud.P(id)[a] - grid.Origin[a]) / grid.Size));
    }
    for (int k = v[2] - 1; k <= v[2] + 1; ++k)
    {
      for (int j = v[1] - 1; j <= v[1] + 1; ++j)
      {
        for (int i = v[0] - 1; i <= v[0] + 1; ++i)
        {
          const int w[3] = { i, j, k };
          if (grid.Inside(w))
          {
            grid.Occupied[static_cast<size_t>(grid.Index(i, j, k))] = 1;
          }
        }
      }
    }
  }
  return grid;
}

// Whether the ray from `p` along the unit `d` leaves the grid without
// meeting an occupied voxel, once RayStart voxels away from `p` (a walk
// through the voxels it crosses, one at a time).
bool Escapes(const Grid& grid, const double p[3], const double d[3])
{
  double x[3];
  int v[3];
  int step[3];
  double next[3];
  double delta[3];
  const double infinity = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a)
  {
    x[a] = (p[a] - grid.Origin[a]) / grid.Size + RayStart * d[a];
    v[a] = static_cast<int>(std::floor(x[a]));
    step[a] = d[a] > 0 ? 1 : (d[a] < 0 ? -1 : 0);
    delta[a] = d[a] != 0 ? 1.0 / std::abs(d[a]) : infinity;
    next[a] = d[a] > 0 ? (v[a] + 1 - x[a]) / d[a] : (d[a] < 0 ? (v[a] - x[a]) / d[a] : infinity);
  }
  while (grid.Inside(v))
  {
    if (grid.Occupied[static_cast<size_t>(grid.Index(v[0], v[1], v[2]))])
    {
      return false;
    }
    const int a = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
    v[a] += step[a];
    next[a] += delta[a];
  }
  return true;
}

// What speaks for each part's present orientation (positive) or against
// it: its rays, the hull's extreme points among its points, its samples'
// view of the viewpoint.
struct Evidence
{
  explicit Evidence(size_t size)
  {
    for (std::vector<double>* votes : { &this->Rays, &this->Keep, &this->Turn, &this->Samples,
           &this->Hull, &this->HullPoints, &this->View })
    {
      votes->assign(size, 0.0);
    }
  }
  // The same evidence gathered by `owner` (-1: dropped) into `size` entries.
  Evidence Gathered(const std::vector<int>& owner, size_t size) const
  {
    Evidence into(size);
    for (size_t x = 0; x < owner.size(); ++x)
    {
      if (owner[x] < 0)
      {
        continue;
      }
      const size_t to = static_cast<size_t>(owner[x]);
      into.Rays[to] += this->Rays[x];
      into.Keep[to] += this->Keep[x];
      into.Turn[to] += this->Turn[x];
      into.Samples[to] += this->Samples[x];
      into.Hull[to] += this->Hull[x];
      into.HullPoints[to] += this->HullPoints[x];
      into.View[to] += this->View[x];
    }
    return into;
  }
  std::vector<double> Rays;
  std::vector<double> Keep; // the samples whose ray along the normal alone escapes
  std::vector<double> Turn; // those whose ray against it alone escapes
  std::vector<double> Samples;
  std::vector<double> Hull;
  std::vector<double> HullPoints;
  std::vector<double> View;
};

// Up to `count` points of each patch (or part), spread over it by id.
std::vector<vtkIdType> SampleParts(const std::vector<int>& part,
  const std::vector<vtkIdType>& sizes, int count, std::vector<int>& sampledPart)
{
  std::vector<vtkIdType> stride(sizes.size());
  for (size_t p = 0; p < sizes.size(); ++p)
  {
    stride[p] = std::max<vtkIdType>(1, sizes[p] / count);
  }
  std::vector<vtkIdType> seen(sizes.size(), 0);
  std::vector<vtkIdType> samples;
  for (size_t i = 0; i < part.size(); ++i)
  {
    const int p = part[i];
    if (p < 0)
    {
      continue;
    }
    const vtkIdType k = seen[static_cast<size_t>(p)]++;
    if (k % stride[static_cast<size_t>(p)] == 0 && k / stride[static_cast<size_t>(p)] < count)
    {
      samples.push_back(static_cast<vtkIdType>(i));
      sampledPart.push_back(p);
    }
  }
  return samples;
}

// The ray votes of the parts' samples: +1 when only the ray along the
// normal escapes, -1 when only the one against it does.
void VoteByRays(const Cloud& cloud, const Grid& grid, const std::vector<vtkIdType>& samples,
  const std::vector<int>& sampledPart, Evidence& evidence)
{
  std::vector<int> votes(samples.size(), 0);
  vtkSMPTools::For(0, static_cast<vtkIdType>(samples.size()), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType s = begin; s < end; ++s)
    {
      const vtkIdType i = samples[static_cast<size_t>(s)];
      const double* m = cloud.N(i);
      const double against[3] = { -m[0], -m[1], -m[2] };
      votes[static_cast<size_t>(s)] = static_cast<int>(Escapes(grid, cloud.P(i), m)) -
        static_cast<int>(Escapes(grid, cloud.P(i), against));
    }
  });
  for (size_t s = 0; s < samples.size(); ++s)
  {
    const size_t at = static_cast<size_t>(sampledPart[s]);
    evidence.Rays[at] += votes[s];
    evidence.Keep[at] += votes[s] > 0 ? 1 : 0;
    evidence.Turn[at] += votes[s] < 0 ? 1 : 0;
    evidence.Samples[at] += 1;
  }
}

// The hull's votes: the point farthest along each of HullDirections
// directions should have its normal along it.
void VoteByHull(const Cloud& cloud, const std::vector<int>& part, Evidence& evidence)
{
  std::vector<Vector> directions(HullDirections);
  const double golden = vtkMath::Pi() * (3 - std::sqrt(5.0));
  for (int k = 0; k < HullDirections; ++k)
  {
    const double z = 1 - 2 * (k + 0.5) / HullDirections;
    const double r = std::sqrt(1 - z * z);
    directions[static_cast<size_t>(k)] = { r * std::cos(golden * k), r * std::sin(golden * k), z };
  }
  // The farthest point of each block along each direction, then of all
  // blocks in block order.
  const vtkIdType blocks = std::min<vtkIdType>(HullBlocks, cloud.Size);
  std::vector<vtkIdType> best(static_cast<size_t>(blocks * HullDirections), -1);
  vtkSMPTools::For(0, blocks, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType b = begin; b < end; ++b)
    {
      const vtkIdType from = b * cloud.Size / blocks;
      const vtkIdType to = (b + 1) * cloud.Size / blocks;
      for (int k = 0; k < HullDirections; ++k)
      {
        double most = -std::numeric_limits<double>::infinity();
        vtkIdType& chosen = best[static_cast<size_t>(b * HullDirections + k)];
        for (vtkIdType i = from; i < to; ++i)
        {
          const double along = Dot(cloud.P(i), directions[static_cast<size_t>(k)].data());
          if (part[static_cast<size_t>(i)] >= 0 && along > most)
          {
            most = along;
            chosen = i;
          }
        }
      }
    }
  });
  for (int k = 0; k < HullDirections; ++k)
  {
    const double* d = directions[static_cast<size_t>(k)].data();
    vtkIdType chosen = -1;
    double most = -std::numeric_limits<double>::infinity();
    for (vtkIdType b = 0; b < blocks; ++b)
    {
      const vtkIdType i = best[static_cast<size_t>(b * HullDirections + k)];
      if (i >= 0 && Dot(cloud.P(i), d) > most)
      {
        most = Dot(cloud.P(i), d);
        chosen = i;
      }
    }
    if (chosen >= 0)
    {
      const int p = part[static_cast<size_t>(chosen)];
      evidence.Hull[static_cast<size_t>(p)] += Dot(cloud.N(chosen), d);
      evidence.HullPoints[static_cast<size_t>(p)] += 1;
    }
  }
}

// The votes of the samples for facing `viewpoint`.
void VoteByViewpoint(const Cloud& cloud, const std::vector<vtkIdType>& samples,
  const std::vector<int>& sampledPart, const double viewpoint[3], Evidence& evidence)
{
  for (size_t s = 0; s < samples.size(); ++s)
  {
    const double* p = cloud.P(samples[s]);
    const double toward[3] = { viewpoint[0] - p[0], viewpoint[1] - p[1], viewpoint[2] - p[2] };
    const double facing = Dot(toward, cloud.N(samples[s]));
    evidence.View[static_cast<size_t>(sampledPart[s])] += facing > 0 ? 1 : (facing < 0 ? -1 : 0);
  }
}

// The patches: the points of one part within one cell of a grid of cells
// of `size` from `origin`. Each point's patch (-1 without a part), each
// patch's part and number of points.
struct Patches
{
  std::vector<int> OfPoint;
  std::vector<int> Part;
  std::vector<vtkIdType> Size;
};

// A point's place among the patches: its cell (by a number that orders
// the cells as their three indices do), its part, its side and itself.
struct PatchKey
{
  std::int64_t Cell;
  int Part;
  int Side;
  vtkIdType Point;
  bool operator<(const PatchKey& o) const
  {
    return std::tie(this->Cell, this->Part, this->Side, this->Point) <
      std::tie(o.Cell, o.Part, o.Side, o.Point);
  }
  bool SamePiece(const PatchKey& o) const { return this->Cell == o.Cell && this->Part == o.Part; }
};

Patches FindPatches(
  const Cloud& cloud, const std::vector<int>& part, const double origin[3], double size)
{
  // The cells of the points (from the grid's origin, so none below 0) and
  // how many there are along each axis.
  auto cellOf = [&](vtkIdType i, int a) {
    return std::max<std::int64_t>(
      0, static_cast<std::int64_t>(std::floor((cloud.P(i)[a] - origin[a]) / size)));
  };
  std::array<std::int64_t, 3> count{ 1, 1, 1 };
  for (vtkIdType i = 0; i < cloud.Size; ++i)
  {
    for (int a = 0; a < 3; ++a)
    {
      count[static_cast<size_t>(a)] = std::max(count[static_cast<size_t>(a)], cellOf(i, a) + 1);
    }
  }
  // (cell, part, side, point); the side is set in a second pass.
  std::vector<PatchKey> keys;
  for (vtkIdType i = 0; i < cloud.Size; ++i)
  {
    if (part[static_cast<size_t>(i)] < 0)
    {
      continue;
    }
    const std::int64_t cell = (cellOf(i, 0) * count[1] + cellOf(i, 1)) * count[2] + cellOf(i, 2);
    keys.push_back({ cell, part[static_cast<size_t>(i)], 0, i });
  }
  vtkSMPTools::Sort(keys.begin(), keys.end());
  // The points of a part in a cell lie on one side or the other of their
  // mean plane: where a part folds back on itself within a cell (the two
  // faces at a thin edge), each face makes a patch of its own.
  for (size_t begin = 0, end = 0; begin < keys.size(); begin = end)
  {
    Vector centre{ 0, 0, 0 };
    Vector normal{ 0, 0, 0 };
    for (end = begin; end < keys.size() && keys[end].SamePiece(keys[begin]); ++end)
    {
      const vtkIdType i = keys[end].Point;
      for (size_t a = 0; a < 3; ++a)
      {
        centre[a] += cloud.P(i)[a];
        normal[a] += cloud.N(i)[a];
      }
    }
    for (size_t a = 0; a < 3; ++a)
    {
      centre[a] /= static_cast<double>(end - begin);
    }
    for (size_t k = begin; k < end; ++k)
    {
      const double* p = cloud.P(keys[k].Point);
      const double offset[3] = { p[0] - centre[0], p[1] - centre[1], p[2] - centre[2] };
      keys[k].Side = Dot(offset, normal.data()) > 0 ? 1 : 0;
    }
  }
  vtkSMPTools::Sort(keys.begin(), keys.end());
  Patches patches;
  patches.OfPoint.assign(static_cast<size_t>(cloud.Size), -1);
  for (size_t k = 0; k < keys.size(); ++k)
  {
    if (k == 0 || !keys[k - 1].SamePiece(keys[k]) || keys[k - 1].Side != keys[k].Side)
    {
      patches.Part.push_back(keys[k].Part);
      patches.Size.push_back(0);
    }
    patches.OfPoint[static_cast<size_t>(keys[k].Point)] = static_cast<int>(patches.Part.size()) - 1;
    ++patches.Size.back();
  }
  return patches;
}

// Each patch's sums of normals and positions, its number of points and its
// part, for GatherCells.
std::vector<CellPart> PatchPieces(const Cloud& cloud, const Patches& patches)
{
  std::vector<CellPart> pieces(patches.Part.size());
  for (size_t x = 0; x < pieces.size(); ++x)
  {
    pieces[x].Part = patches.Part[x];
  }
  for (vtkIdType i = 0; i < cloud.Size; ++i)
  {
    const int x = patches.OfPoint[static_cast<size_t>(i)];
    if (x < 0)
    {
      continue;
    }
    CellPart& piece = pieces[static_cast<size_t>(x)];
    for (size_t a = 0; a < 3; ++a)
    {
      piece.Normal[a] += cloud.N(i)[a];
      piece.Position[a] += cloud.P(i)[a];
    }
    ++piece.Count;
  }
  return pieces;
}

// Whether a part's rays speak for both sides (see MixedShare).
bool Mixed(const Evidence& evidence, int p)
{
  const size_t at = static_cast<size_t>(p);
  const double keep = evidence.Keep[at];
  const double turn = evidence.Turn[at];
  const double fewer = std::min(keep, turn);
  return keep + turn >= ClosedShare * evidence.Samples[at] && fewer >= MixedVotes &&
    fewer >= MixedShare * (keep + turn);
}

// Cuts each mixed part in two: its patches are the nodes of a graph, each
// tied to the side its evidence takes (its net ray votes and hull votes,
// weighted), and to its neighbouring patches of the part by the number of
// joined neighbour pairs between them. The minimum cut keeps a patch with
// its neighbours unless enough evidence speaks against them, and so
// separates the pieces of a part that a few neighbours joined across a
// thin edge. The patches on the side to be turned become a new part; its
// side and the kept side's go to `decided` (+1 keep, -1 turn).
void SplitMixedParts(const orvane::NearestNeighbourTable& table,
  const std::vector<std::uint64_t>& joins, int neighbours, Patches& patches,
  const Evidence& patchEvidence, std::vector<int>& part, int& parts, std::vector<int>& decided)
{
  const Evidence partEvidence = patchEvidence.Gathered(patches.Part, static_cast<size_t>(parts));
  std::vector<int> local(patches.Part.size(), -1);
  std::vector<std::vector<int>> members(static_cast<size_t>(parts));
  for (size_t x = 0; x < patches.Part.size(); ++x)
  {
    const int p = patches.Part[x];
    if (Mixed(partEvidence, p))
    {
      local[x] = static_cast<int>(members[static_cast<size_t>(p)].size());
      members[static_cast<size_t>(p)].push_back(static_cast<int>(x));
    }
  }
  // The joined pairs between the patches of mixed parts.
  std::map<std::pair<int, int>, double> pairs;
  const int row = std::min(table.GetRowSize(), neighbours + 1);
  for (size_t i = 0; i < joins.size(); ++i)
  {
    const int a = patches.OfPoint[i];
    if (!joins[i] || a < 0 || local[static_cast<size_t>(a)] < 0)
    {
      continue;
    }
    const std::int32_t* ids = table.Row(static_cast<vtkIdType>(i));
    for (int e = 0; e < row && e < 64; ++e)
    {
      const int b = patches.OfPoint[static_cast<size_t>(ids[e])];
      if ((joins[i] >> e & 1) && b != a && b >= 0)
      {
        pairs[std::minmax(a, b)] += 1;
      }
    }
  }
  std::vector<std::vector<std::tuple<int, int, double>>> partPairs(static_cast<size_t>(parts));
  for (const auto& pair : pairs)
  {
    partPairs[static_cast<size_t>(patches.Part[static_cast<size_t>(pair.first.first)])]
      .emplace_back(local[static_cast<size_t>(pair.first.first)],
        local[static_cast<size_t>(pair.first.second)], pair.second);
  }
  decided.assign(static_cast<size_t>(parts), 0);
  std::vector<int> newPart(patches.Part.size(), -1);
  const int before = parts;
  for (int p = 0; p < before; ++p)
  {
    const std::vector<int>& nodes = members[static_cast<size_t>(p)];
    if (nodes.empty())
    {
      continue;
    }
    const int source = static_cast<int>(nodes.size());
    const int sink = source + 1;
    orvane::MinimumCut cut(source + 2);
    for (size_t k = 0; k < nodes.size(); ++k)
    {
      const size_t x = static_cast<size_t>(nodes[k]);
      const double net = VoteWeight *
        (patchEvidence.Keep[x] - patchEvidence.Turn[x] + HullWeight * patchEvidence.Hull[x]);
      if (net > 0)
      {
        cut.AddEdge(source, static_cast<int>(k), net, 0);
      }
      else if (net < 0)
      {
        cut.AddEdge(static_cast<int>(k), sink, -net, 0);
      }
    }
    for (const auto& [a, b, count] : partPairs[static_cast<size_t>(p)])
    {
      cut.AddEdge(a, b, count, count);
    }
    cut.Run(source, sink);
    size_t turned = 0;
    for (size_t k = 0; k < nodes.size(); ++k)
    {
      turned += cut.InSourceSide(static_cast<int>(k)) ? 0 : 1;
    }
    decided[static_cast<size_t>(p)] = turned == nodes.size() ? -1 : 1;
    if (turned == 0 || turned == nodes.size())
    {
      continue;
    }
    for (size_t k = 0; k < nodes.size(); ++k)
    {
      if (!cut.InSourceSide(static_cast<int>(k)))
      {
        newPart[static_cast<size_t>(nodes[k])] = parts;
      }
    }
    decided.push_back(-1);
    ++parts;
  }
  for (size_t x = 0; x < patches.Part.size(); ++x)
  {
    if (newPart[x] >= 0)
    {
      patches.Part[x] = newPart[x];
    }
  }
  for (size_t i = 0; i < part.size(); ++i)
  {
    const int x = patches.OfPoint[i];
    if (x >= 0)
    {
      part[i] = patches.Part[static_cast<size_t>(x)];
    }
  }
}

// The side a part's own evidence gives it: +1 to keep its orientation, -1
// to turn, 0 when its evidence does not decide.
int OwnSign(const Evidence& evidence, int p, bool viewpoint)
{
  const size_t at = static_cast<size_t>(p);
  const double samples = evidence.Samples[at];
  const double rays = samples > 0 ? evidence.Rays[at] / samples : 0;
  if (samples >= PartSamples && std::abs(rays) >= StrongRays)
  {
    return rays > 0 ? 1 : -1;
  }
  const double view = samples > 0 ? evidence.View[at] / samples : 0;
  if (viewpoint && std::abs(view) >= PartView)
  {
    return view > 0 ? 1 : -1;
  }
  return 0;
}

// The final sign of the parts that decide their own side, and of the parts
// tied to them: from all of those at once along the strongest ties, each
// part taking the side of the part it is reached from. Parts reached from
// none keep 0.
std::vector<int> SpreadOwnSigns(const Ties& ties, const std::vector<int>& own)
{
  const size_t parts = own.size();
  const Adjacency adjacent(ties, parts);
  std::vector<int> final = own;
  using Step = std::tuple<double, int, int, int>; // |tie|, -to, from, sign of tie
  std::priority_queue<Step> steps;
  auto push = [&](int from) {
    for (const auto& next : adjacent.Of(from))
    {
      if (final[static_cast<size_t>(next.first)] == 0)
      {
        steps.emplace(std::abs(next.second), -next.first, from, next.second > 0 ? 1 : -1);
      }
    }
  };
  for (size_t p = 0; p < parts; ++p)
  {
    if (own[p] != 0)
    {
      push(static_cast<int>(p));
    }
  }
  while (!steps.empty())
  {
    const auto [strength, to, from, agreement] = steps.top();
    steps.pop();
    (void)strength;
    if (final[static_cast<size_t>(-to)] != 0)
    {
      continue;
    }
    final[static_cast<size_t>(-to)] = final[static_cast<size_t>(from)] * agreement;
    push(-to);
  }
  return final;
}

// The sign of a group from the evidence of its parts (each counted with
// its sign in the group); 0 when nothing decides.
int GroupSign(const Evidence& evidence, const std::vector<int>& members,
  const std::vector<int>& sign, bool viewpoint, vtkIdType points)
{
  double rays = 0, samples = 0, hull = 0, hullPoints = 0, view = 0;
  for (const int p : members)
  {
    const double s = sign[static_cast<size_t>(p)];
    rays += s * evidence.Rays[static_cast<size_t>(p)];
    samples += evidence.Samples[static_cast<size_t>(p)];
    hull += s * evidence.Hull[static_cast<size_t>(p)];
    hullPoints += evidence.HullPoints[static_cast<size_t>(p)];
    view += s * evidence.View[static_cast<size_t>(p)];
  }
  const double meanRays = samples > 0 ? rays / samples : 0;
  const double meanHull = hullPoints > 0 ? hull / hullPoints : 0;
  orvane::LogDebug() << "Outward group of " << members.size() << " parts, " << points
                     << " points: rays " << meanRays << " (" << samples << " samples), hull "
                     << meanHull << " (" << hullPoints << " points), view " << view;
  if (std::abs(meanRays) >= StrongRays)
  {
    return meanRays > 0 ? 1 : -1;
  }
  if (std::abs(meanHull) >= HullVote)
  {
    return meanHull > 0 ? 1 : -1;
  }
  if (std::abs(meanRays) >= WeakRays)
  {
    return meanRays > 0 ? 1 : -1;
  }
  if (viewpoint && view != 0)
  {
    return view > 0 ? 1 : -1;
  }
  return 0;
}
} // namespace

vtkPolyDataOrientNormalsOutward::vtkPolyDataOrientNormalsOutward() = default;

vtkPolyDataOrientNormalsOutward::~vtkPolyDataOrientNormalsOutward() = default;

void vtkPolyDataOrientNormalsOutward::SetNeighbourTable(
  std::shared_ptr<const orvane::NearestNeighbourTable> table)
{
  if (table != this->NeighbourTable)
  {
    this->NeighbourTable = std::move(table);
    this->Modified();
  }
}

void vtkPolyDataOrientNormalsOutward::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "VoxelSize: " << this->VoxelSize << "\n";
  os << indent << "SamplesPerPatch: " << this->SamplesPerPatch << "\n";
  os << indent << "PatchVoxels: " << this->PatchVoxels << "\n";
  os << indent << "PartNeighbours: " << this->PartNeighbours << "\n";
  os << indent << "PartAngle: " << this->PartAngle << "\n";
  os << indent << "BridgeCells: " << this->BridgeCells << "\n";
  os << indent << "UseViewpoint: " << this->UseViewpoint << "\n";
  os << indent << "Viewpoint: " << this->Viewpoint[0] << " " << this->Viewpoint[1] << " "
     << this->Viewpoint[2] << "\n";
  os << indent << "NumberOfParts: " << this->NumberOfParts << "\n";
  os << indent << "NumberOfGroups: " << this->NumberOfGroups << "\n";
  os << indent << "NumberOfUndecidedGroups: " << this->NumberOfUndecidedGroups << "\n";
}

int vtkPolyDataOrientNormalsOutward::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0], 0);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  this->NumberOfParts = this->NumberOfGroups = this->NumberOfUndecidedGroups = 0;
  this->NumberOfTurnedPoints = this->NumberOfUndecidedPoints = 0;
  if (!input || !output)
  {
    vtkErrorMacro("A point set with normals is needed");
    return 0;
  }
  const vtkIdType n = input->GetNumberOfPoints();
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  if (n == 0)
  {
    output->ShallowCopy(input);
    return 1;
  }
  if (!normals || normals->GetNumberOfComponents() != 3 || normals->GetNumberOfTuples() != n)
  {
    vtkErrorMacro("The input has no normal for every point");
    return 0;
  }
  try
  {
    Cloud cloud;
    if (!ReadCloud(input->GetPoints(), normals, cloud))
    {
      vtkErrorMacro("The input has coordinates that are not finite numbers");
      return 0;
    }
    std::shared_ptr<const orvane::NearestNeighbourTable> table = this->NeighbourTable;
    if (!table || !table->Describes(input->GetPoints()) ||
      table->GetRowSize() < std::min<vtkIdType>(this->PartNeighbours + 1, n))
    {
      table = orvane::NearestNeighbourTable::Build(input->GetPoints(), this->PartNeighbours + 1);
    }
    if (!table)
    {
      vtkErrorMacro("The nearest points could not be found");
      return 0;
    }
    this->UpdateProgress(0.2);
    double bounds[6];
    input->GetPoints()->GetBounds(bounds);
    const double diagonal = std::sqrt((bounds[1] - bounds[0]) * (bounds[1] - bounds[0]) +
      (bounds[3] - bounds[2]) * (bounds[3] - bounds[2]) +
      (bounds[5] - bounds[4]) * (bounds[5] - bounds[4]));
    double spacing = MedianSpacing(cloud, *table);
    if (!(spacing > 0))
    {
      spacing = diagonal > 0 ? diagonal / 100 : 1.0;
    }

    int parts = 0;
    std::vector<std::uint64_t> joins;
    std::vector<int> part = FindParts(cloud, *table, this->PartNeighbours,
      std::cos(vtkMath::RadiansFromDegrees(this->PartAngle)), parts, joins);
    this->UpdateProgress(0.3);

    // The evidence, gathered by patches.
    const Grid grid =
      Occupancy(cloud, bounds, this->VoxelSize > 0 ? this->VoxelSize : VoxelsPerSpacing * spacing);
    Patches patches = FindPatches(cloud, part, grid.Origin, this->PatchVoxels * grid.Size);
    Evidence patchEvidence(patches.Part.size());
    std::vector<int> sampledPatch;
    const std::vector<vtkIdType> samples =
      SampleParts(patches.OfPoint, patches.Size, this->SamplesPerPatch, sampledPatch);
    VoteByRays(cloud, grid, samples, sampledPatch, patchEvidence);
    this->UpdateProgress(0.6);
    VoteByHull(cloud, patches.OfPoint, patchEvidence);
    if (this->UseViewpoint)
    {
      VoteByViewpoint(cloud, samples, sampledPatch, this->Viewpoint, patchEvidence);
    }
    std::vector<int> own;
    SplitMixedParts(*table, joins, this->PartNeighbours, patches, patchEvidence, part, parts, own);
    this->UpdateProgress(0.7);

    std::vector<vtkIdType> sizes(static_cast<size_t>(parts), 0);
    for (const int p : part)
    {
      if (p >= 0)
      {
        ++sizes[static_cast<size_t>(p)];
      }
    }
    std::vector<int> sign;
    std::vector<int> group;
    int groups = 0;
    const std::vector<CellPart> pieces = PatchPieces(cloud, patches);
    std::vector<PartPair> touching;
    Ties ties = NeighbourTies(cloud, *table, part, this->PartNeighbours, touching);
    auto touch = [&touching](const PartPair& key) {
      return std::binary_search(touching.begin(), touching.end(), key);
    };
    {
      Ties gaps = GapTies(pieces, bounds, this->BridgeCells * spacing);
      gaps.erase(std::remove_if(gaps.begin(), gaps.end(),
                   [&](const std::pair<PartPair, double>& gap) { return touch(gap.first); }),
        gaps.end());
      ties = Merged(ties, gaps);
    }
    SignForest forest(static_cast<size_t>(parts));
    forest.Add(ties);
    forest.Assign(sizes, sign, group, groups);
    // Groups still apart (the pieces of a scan far from each other) are
    // tied across ever larger gaps, each scale's ties far weaker than the
    // last's so that they never outweigh the ties within a group. Parts that
    // touch but were not tied (the two sides of a wall) stay apart.
    double weight = 1;
    for (double reach = 2 * this->BridgeCells * spacing; groups > 1 && reach < 2 * diagonal;
         reach *= 2)
    {
      weight *= FartherTies;
      Ties added;
      for (const auto& gap : GapTies(pieces, bounds, reach, &group))
      {
        if (!Contains(ties, gap.first) && !touch(gap.first))
        {
          added.emplace_back(gap.first, weight * gap.second);
        }
      }
      if (!added.empty())
      {
        forest.Add(added);
        forest.Assign(sizes, sign, group, groups);
        ties = Merged(ties, added);
      }
    }
    this->UpdateProgress(0.8);

    // Each part's side: its own where its evidence decides, else that of
    // the parts tied to it, else its group's.
    const Evidence evidence = patchEvidence.Gathered(patches.Part, static_cast<size_t>(parts));
    std::vector<std::vector<int>> members(static_cast<size_t>(groups));
    for (int p = 0; p < parts; ++p)
    {
      members[static_cast<size_t>(group[static_cast<size_t>(p)])].push_back(p);
      int& decided = own[static_cast<size_t>(p)];
      if (decided == 0)
      {
        decided = OwnSign(evidence, p, this->UseViewpoint);
      }
    }
    std::vector<int> final = SpreadOwnSigns(ties, own);
    for (int g = 0; g < groups; ++g)
    {
      if (final[static_cast<size_t>(members[static_cast<size_t>(g)].front())] != 0)
      {
        continue; // a part of the group decided its side
      }
      vtkIdType points = 0;
      for (const int p : members[static_cast<size_t>(g)])
      {
        points += sizes[static_cast<size_t>(p)];
      }
      int decided =
        GroupSign(evidence, members[static_cast<size_t>(g)], sign, this->UseViewpoint, points);
      if (decided == 0)
      {
        ++this->NumberOfUndecidedGroups;
        this->NumberOfUndecidedPoints += points;
        decided = 1;
      }
      for (const int p : members[static_cast<size_t>(g)])
      {
        final[static_cast<size_t>(p)] = sign[static_cast<size_t>(p)] * decided;
      }
    }
    vtkNew<vtkDoubleArray> oriented;
    oriented->DeepCopy(normals);
    oriented->SetName("Normals");
    for (vtkIdType i = 0; i < n; ++i)
    {
      const int p = part[static_cast<size_t>(i)];
      if (p >= 0 && final[static_cast<size_t>(p)] < 0)
      {
        double* m = oriented->GetPointer(3 * i);
        m[0] = -m[0];
        m[1] = -m[1];
        m[2] = -m[2];
        ++this->NumberOfTurnedPoints;
      }
    }
    this->NumberOfParts = parts;
    this->NumberOfGroups = groups;
    output->ShallowCopy(input);
    output->GetPointData()->SetNormals(oriented);
    orvane::LogInfo() << "Outward orientation: " << parts << " parts in " << groups << " groups, "
                      << this->NumberOfTurnedPoints << " points turned, "
                      << this->NumberOfUndecidedGroups << " groups undecided ("
                      << this->NumberOfUndecidedPoints << " points)";
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory to orient " << n << " normals outward");
    return 0;
  }
  this->UpdateProgress(1.0);
  return 1;
}
