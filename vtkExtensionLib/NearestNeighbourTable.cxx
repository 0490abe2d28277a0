#include "NearestNeighbourTable.h"

#include "SMPBatches.h"

#include <vtkPoints.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

namespace orvane
{
namespace
{
// Points per occupied cell the grid aims at, as a share of k: the 3 x 3 x 3
// block around a cell of a surface then holds the k nearest of nearly every
// point of the cell among some five times k candidates. At least a few per
// cell for small k: tinier cells cost more in looking them up than they
// save in candidates.
constexpr double OccupancyPerNeighbour = 0.4;
constexpr double LeastOccupancy = 4;
// Radius queries search blocks of up to (2 * 3 + 1)^3 cells; reaching
// farther they go to the tree.
constexpr int WidestRing = 3;
// The rows the 3 x 3 x 3 block leaves open are looked for in these wider
// blocks before the tree: a few isolated points would otherwise cost a
// tree over all points.
constexpr int WiderRings[] = { 2, 3, 5, 8, 12, 16 };
// The widest of them: the cells within the k-th distance a block found
// are ranked when they span at most a block of that width.
constexpr int WidestWiderRing = WiderRings[std::size(WiderRings) - 1];
// The squared k-th distance of a point is first looked for up to this
// multiple of that of the point before it in its cell.
constexpr double GuessFactor = 1.2;
// The share of the progress that the rows on the 3 x 3 x 3 blocks take.
constexpr double BlockRowsProgress = 0.9;
// The tree's reach for the rows left to it is widened by this share, so
// that rounding never leaves out a point as far as its k-th.
constexpr double TreeReachWidening = 1e-12;
// A point's id in the low 32 bits of its (curve, id) sort key.
constexpr int IdBits = 32;
constexpr std::int64_t IdMask = 0xffffffff;
// The cell size is corrected by the occupancy at most this many times,
// until the occupancy lies within this factor of its target.
constexpr int MaximumSizeRounds = 4;
constexpr double OccupancySlack = 2;
// Within a cell the points follow a curve through 2^CurveBits parts of it
// along each axis.
constexpr int CurveBits = 3;
constexpr int CurveParts = 1 << CurveBits;

struct Candidate
{
  double D2;
  std::int32_t Id;
  std::int32_t Index; // among the gathered candidates
  bool operator<(const Candidate& o) const { return D2 < o.D2 || (D2 == o.D2 && Id < o.Id); }
};

// The gathered candidates of one cell: [First, Last), inside the box from
// Low to High (widened a little against rounding; unbounded at the edges of
// the grid).
struct CellRange
{
  double Low[3], High[3];
  size_t First, Last;
};

struct Scratch
{
  std::vector<CellRange> Ranges;
  std::vector<std::int32_t> Ids;
  std::vector<double> X, Y, Z, D2, Within;
  std::vector<Candidate> Pairs;
  // Positions the 3 x 3 x 3 block left open, with the squared k-th
  // distance found there (infinite when it held fewer than k points).
  std::vector<std::pair<std::int32_t, double>> Deferred;
  std::vector<std::int32_t> Previous; // the last row, by candidate index
  std::vector<Candidate> Spread;      // SortCandidates' buckets
  std::vector<std::uint32_t> Counts;
};

/// Insertion sort, for candidates that are nearly in order.
inline void InsertionSort(Candidate* pairs, size_t count)
{
  for (size_t j = 1; j < count; ++j)
  {
    const Candidate c = pairs[j];
    size_t i = j;
    for (; i > 0 && c < pairs[i - 1]; --i)
    {
      pairs[i] = pairs[i - 1];
    }
    pairs[i] = c;
  }
}

/// Puts the `needed` first of `count` candidates, whose squared distances
/// lie in [0, top], in order by (distance, id) at the front (what follows
/// them is undefined). They are spread into buckets of equal width in
/// squared distance (on a surface the points within a radius grow with its
/// square, so they fall evenly, one or two to a bucket), and the buckets
/// are sorted on their own until they hold the needed: a point in a lower
/// bucket always lies nearer.
void SortCandidates(Candidate* pairs, size_t count, size_t needed, double top, Scratch& s)
{
  constexpr size_t fewest = 24;
  needed = std::min(needed, count);
  if (count <= fewest || !(top > 0))
  {
    if (count <= fewest)
    {
      InsertionSort(pairs, count);
    }
    else
    {
      std::partial_sort(pairs, pairs + needed, pairs + count);
    }
    return;
  }
  size_t buckets = 32;
  while (buckets < count && buckets < 4096)
  {
    buckets *= 2;
  }
  const double scale = static_cast<double>(buckets) / top;
  const double highest = static_cast<double>(buckets - 1);
  auto bucket = [&](double d2) {
    // Never decreasing with d2; beyond `top` (or not a number) the last.
    const double f = d2 * scale;
    return static_cast<size_t>(f < highest ? f : highest);
  };
  s.Counts.assign(buckets + 1, 0);
  s.Spread.resize(count);
  for (size_t j = 0; j < count; ++j)
  {
    ++s.Counts[bucket(pairs[j].D2) + 1];
  }
  for (size_t b = 0; b < buckets; ++b)
  {
    s.Counts[b + 1] += s.Counts[b];
  }
  Candidate* spread = s.Spread.data();
  for (size_t j = 0; j < count; ++j)
  {
    spread[s.Counts[bucket(pairs[j].D2)]++] = pairs[j];
  }
  // Counts[b] is now the end of bucket b. The buckets up to the one that
  // holds the last needed: few to a bucket, one insertion sort over them
  // all (nothing moves past the start of its bucket); otherwise each
  // crowded bucket on its own.
  size_t reach = 0, crowded = 0;
  for (size_t b = 0, begin = 0; b < buckets && begin < needed; ++b)
  {
    crowded = std::max(crowded, s.Counts[b] - begin);
    begin = reach = s.Counts[b];
  }
  if (crowded <= 16)
  {
    InsertionSort(spread, reach);
  }
  else
  {
    size_t begin = 0;
    for (size_t b = 0; b < buckets && begin < needed; ++b)
    {
      const size_t end = s.Counts[b];
      if (end - begin > 16)
      {
        std::sort(spread + begin, spread + end);
      }
      else
      {
        InsertionSort(spread + begin, end - begin);
      }
      begin = end;
    }
  }
  std::copy(spread, spread + needed, pairs);
}

/// Squared distance, as the tree measures it (query minus point, x + y + z).
inline double Distance2(const double* x, double px, double py, double pz)
{
  const double dx = x[0] - px, dy = x[1] - py, dz = x[2] - pz;
  return dx * dx + dy * dy + dz * dz;
}

/// The occupied cells of a block around a cell, each with its coordinates
/// and the range of its points; their points by position, coordinates
/// apart: what the radius queries of the block's points share.
struct NearBlock
{
  struct Near
  {
    long long C[3];
    size_t First, Last;
  };
  long long Low[3], High[3]; // the block's cells, unclamped
  std::vector<Near> Cells;
  std::vector<std::int32_t> Positions;
  std::vector<double> X, Y, Z;
  std::vector<std::int32_t> Found; // the positions within, of the last query
};
}

struct NearestNeighbourTable::Grid
{
  double Origin[3] = { 0, 0, 0 };
  double H = 1;
  long long Dims[3] = { 1, 1, 1 };
  std::vector<long long> Keys;  // occupied cells, increasing
  std::vector<vtkIdType> Start; // cell -> first position
  std::vector<double> XYZ;      // coordinates by position
  // The occupied cells of each row along x, y + Dims[1] * z: Keys[RowStart[r],
  // RowStart[r + 1]); empty when the rows would be many more than the points.
  std::vector<vtkIdType> RowStart;

  void IndexRows(vtkIdType points)
  {
    const double rows = static_cast<double>(this->Dims[1]) * static_cast<double>(this->Dims[2]);
    this->RowStart.clear();
    if (rows > 2.0 * static_cast<double>(points) + 65536.0)
    {
      return;
    }
    const size_t count = static_cast<size_t>(rows);
    this->RowStart.assign(count + 1, 0);
    for (long long key : this->Keys)
    {
      ++this->RowStart[static_cast<size_t>(key / this->Dims[0]) + 1];
    }
    for (size_t r = 0; r < count; ++r)
    {
      this->RowStart[r + 1] += this->RowStart[r];
    }
  }

  /// Sets the cell size; false when the cells would be too many to number.
  bool SetCellSize(const double bounds[6], double h)
  {
    this->H = h;
    double cells = 1;
    for (int a = 0; a < 3; ++a)
    {
      this->Origin[a] = bounds[2 * a];
      const double side = std::floor((bounds[2 * a + 1] - bounds[2 * a]) / h) + 1;
      cells *= side;
      this->Dims[a] = static_cast<long long>(std::min(side, 1e18));
    }
    return cells < 1e17;
  }
  long long Coordinate(const double* p, int a) const
  {
    const double c = std::floor((p[a] - this->Origin[a]) / this->H);
    if (!(c > 0))
    {
      return 0;
    }
    return c >= static_cast<double>(this->Dims[a] - 1) ? this->Dims[a] - 1
                                                       : static_cast<long long>(c);
  }
  void Cell(const double* p, long long c[3]) const
  {
    for (int a = 0; a < 3; ++a)
    {
      c[a] = this->Coordinate(p, a);
    }
  }
  long long Key(long long x, long long y, long long z) const
  {
    return x + this->Dims[0] * (y + this->Dims[1] * z);
  }

  /// The cells a ball reaches along each axis (unclamped), its radius
  /// widened a little so that rounding never leaves out a point on its
  /// sphere.
  void BallCells(const double x[3], double radius, long long low[3], long long high[3]) const
  {
    for (int a = 0; a < 3; ++a)
    {
      const double offset = x[a] - this->Origin[a];
      const double reach = radius + 1e-9 * (std::fabs(offset) + radius + this->H);
      low[a] = static_cast<long long>(std::max(-1.0, std::floor((offset - reach) / this->H)));
      high[a] = static_cast<long long>(
        std::min(static_cast<double>(this->Dims[a]), std::floor((offset + reach) / this->H)));
    }
  }

  /// Calls visit(cell) for every occupied cell from `low` to `high`
  /// (inclusive, clamped to the grid), by increasing key: `cell` indexes
  /// Keys and Start.
  template<typename Visit>
  void ForOccupied(const long long low[3], const long long high[3], Visit&& visit) const
  {
    const long long z0 = std::max(low[2], 0LL), z1 = std::min(high[2], this->Dims[2] - 1);
    const long long y0 = std::max(low[1], 0LL), y1 = std::min(high[1], this->Dims[1] - 1);
    const long long x0 = std::max(low[0], 0LL), x1 = std::min(high[0], this->Dims[0] - 1);
    for (long long z = z0; z <= z1; ++z)
    {
      for (long long y = y0; y <= y1; ++y)
      {
        // The cells of a row along x have consecutive keys.
        const long long first = this->Key(x0, y, z), last = this->Key(x1, y, z);
        auto begin = this->Keys.begin(), end = this->Keys.end();
        if (!this->RowStart.empty())
        {
          const size_t row = static_cast<size_t>(y + this->Dims[1] * z);
          end = begin + this->RowStart[row + 1];
          begin += this->RowStart[row];
        }
        auto it = std::lower_bound(begin, end, first);
        for (; it != end && *it <= last; ++it)
        {
          visit(static_cast<size_t>(it - this->Keys.begin()));
        }
      }
    }
  }

  /// Calls visit(position) for every point of the cells from `low` to
  /// `high` (inclusive, clamped to the grid).
  template<typename Visit>
  void ForCells(const long long low[3], const long long high[3], Visit&& visit) const
  {
    this->ForOccupied(low, high, [&](size_t cell) {
      for (vtkIdType m = this->Start[cell]; m < this->Start[cell + 1]; ++m)
      {
        visit(m);
      }
    });
  }

  /// The candidates of the block within `ring` of c, by position.
  void Gather(const long long c[3], int ring, const std::vector<vtkIdType>& order, Scratch& s) const
  {
    const long long low[3] = { c[0] - ring, c[1] - ring, c[2] - ring };
    const long long high[3] = { c[0] + ring, c[1] + ring, c[2] + ring };
    this->Gather(low, high, order, s);
  }
  /// The candidates of the cells from `low` to `high`, by position.
  void Gather(const long long low[3], const long long high[3], const std::vector<vtkIdType>& order,
    Scratch& s) const
  {
    s.Ranges.clear();
    s.Ids.clear();
    s.X.clear();
    s.Y.clear();
    s.Z.clear();
    const double infinity = std::numeric_limits<double>::infinity();
    const long long plane = this->Dims[0] * this->Dims[1];
    this->ForOccupied(low, high, [&](size_t cell) {
      const long long key = this->Keys[cell];
      const long long c[3] = { key % this->Dims[0], (key % plane) / this->Dims[0], key / plane };
      CellRange range;
      for (int a = 0; a < 3; ++a)
      {
        const double side = this->Origin[a] + static_cast<double>(c[a]) * this->H;
        const double widen = 1e-9 * (std::fabs(side) + this->H);
        range.Low[a] = c[a] == 0 ? -infinity : side - widen;
        range.High[a] = c[a] == this->Dims[a] - 1 ? infinity : side + this->H + widen;
      }
      range.First = s.Ids.size();
      for (vtkIdType m = this->Start[cell]; m < this->Start[cell + 1]; ++m)
      {
        s.Ids.push_back(static_cast<std::int32_t>(order[static_cast<size_t>(m)]));
        s.X.push_back(this->XYZ[3 * static_cast<size_t>(m)]);
        s.Y.push_back(this->XYZ[3 * static_cast<size_t>(m) + 1]);
        s.Z.push_back(this->XYZ[3 * static_cast<size_t>(m) + 2]);
      }
      range.Last = s.Ids.size();
      s.Ranges.push_back(range);
    });
  }

  /// The occupied cells within `ring` of occupied cell `cell` and their
  /// points, into `block`.
  void GatherNearBlock(size_t cell, long long ring, NearBlock& block) const
  {
    long long c[3];
    this->Cell(this->XYZ.data() + 3 * static_cast<size_t>(this->Start[cell]), c);
    block.Cells.clear();
    block.Positions.clear();
    block.X.clear();
    block.Y.clear();
    block.Z.clear();
    for (int a = 0; a < 3; ++a)
    {
      block.Low[a] = c[a] - ring;
      block.High[a] = c[a] + ring;
    }
    const long long plane = this->Dims[0] * this->Dims[1];
    this->ForOccupied(block.Low, block.High, [&](size_t occupied) {
      const long long key = this->Keys[occupied];
      block.Cells.push_back(
        NearBlock::Near{ { key % this->Dims[0], (key % plane) / this->Dims[0], key / plane },
          block.Positions.size(), 0 });
      for (vtkIdType q = this->Start[occupied]; q < this->Start[occupied + 1]; ++q)
      {
        const double* p = this->XYZ.data() + 3 * static_cast<size_t>(q);
        block.Positions.push_back(static_cast<std::int32_t>(q));
        block.X.push_back(p[0]);
        block.Y.push_back(p[1]);
        block.Z.push_back(p[2]);
      }
      block.Cells.back().Last = block.Positions.size();
    });
    block.Found.resize(block.Positions.size());
  }

  /// Whether the cells from reach[0] to reach[1], clamped to the grid, lie
  /// within the block.
  bool Holds(const NearBlock& block, const long long reach[2][3]) const
  {
    bool inside = true;
    for (int a = 0; a < 3; ++a)
    {
      inside = inside && std::max(reach[0][a], 0LL) >= block.Low[a] &&
        std::min(reach[1][a], this->Dims[a] - 1) <= block.High[a];
    }
    return inside;
  }

  /// Squared distance from p to the border of the block within `ring` of
  /// c; sides at the edge of the grid have no points beyond them. Shrunk a
  /// little, so that rounding never admits a point outside.
  double Border2(const double* p, const long long c[3], int ring) const
  {
    double border = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a)
    {
      if (c[a] - ring > 0)
      {
        border =
          std::min(border, p[a] - (this->Origin[a] + static_cast<double>(c[a] - ring) * this->H));
      }
      if (c[a] + ring < this->Dims[a] - 1)
      {
        border =
          std::min(border, this->Origin[a] + static_cast<double>(c[a] + ring + 1) * this->H - p[a]);
      }
    }
    border = std::max(border, 0.0) * (1 - 1e-9);
    return border * border;
  }
};

namespace
{
/// The `size` nearest gathered candidates of p, by (distance, id), into
/// s.Pairs[0, returned count). When `previous` names `size` candidates (by
/// their index among the gathered ones: the row of a point before, in the
/// same block) none farther than the farthest of them can be among the
/// nearest, so only the candidates up to that distance are ranked. Before
/// that, the candidates up to `guess2` (squared; 0 for none, doubled twice
/// when too few lie within it) are ranked alone, which is enough when at
/// least `size` lie within it. `kth` becomes the squared distance of the
/// last (-1 for none).
size_t Select(const double* p, Scratch& s, size_t size, const std::vector<std::int32_t>* previous,
  double guess2, double& kth)
{
  const size_t m = s.Ids.size();
  if (s.D2.size() < m)
  {
    s.D2.resize(m);
    s.Within.resize(m);
    s.Pairs.resize(m);
  }
  double* d2 = s.D2.data();
  const double* x = s.X.data();
  const double* y = s.Y.data();
  const double* z = s.Z.data();
  const double px = p[0], py = p[1], pz = p[2];
  Candidate* pairs = s.Pairs.data();
  // Most often the k-th distance of a point is at most the guess (a little
  // more than that of the point before): then the candidates up to the
  // guess, ranked, begin with the row. Cells whose box lies farther than
  // the guess hold none of them. A guess that holds too few is doubled,
  // twice.
  for (int attempt = 0; attempt < 3 && guess2 > 0; ++attempt, guess2 *= 2)
  {
    size_t kept = 0;
    for (const CellRange& range : s.Ranges)
    {
      const double gx = std::max({ 0.0, range.Low[0] - px, px - range.High[0] });
      const double gy = std::max({ 0.0, range.Low[1] - py, py - range.High[1] });
      const double gz = std::max({ 0.0, range.Low[2] - pz, pz - range.High[2] });
      if (gx * gx + gy * gy + gz * gz > guess2)
      {
        continue;
      }
      for (size_t j = range.First; j < range.Last; ++j)
      {
        // As Distance2 measures it.
        const double dx = px - x[j], dy = py - y[j], dz = pz - z[j];
        const double distance2 = dx * dx + dy * dy + dz * dz;
        pairs[kept] = Candidate{ distance2, s.Ids[j], static_cast<std::int32_t>(j) };
        kept += distance2 <= guess2 ? 1 : 0;
      }
    }
    if (kept >= size && size > 0)
    {
      SortCandidates(pairs, kept, size, guess2, s);
      kth = pairs[size - 1].D2;
      return size;
    }
  }
  for (size_t j = 0; j < m; ++j)
  {
    // As Distance2 measures it.
    const double dx = px - x[j], dy = py - y[j], dz = pz - z[j];
    d2[j] = dx * dx + dy * dy + dz * dz;
  }
  double bound2 = std::numeric_limits<double>::infinity();
  if (previous && previous->size() == size && size > 0)
  {
    bound2 = 0;
    for (std::int32_t j : *previous)
    {
      bound2 = std::max(bound2, d2[j]);
    }
  }
  // The size-th smallest distance among those within the bound (all when
  // there is none), then the candidates up to it by distance and id. The
  // copies are made without branches: most candidates are near the bound.
  double* within = s.Within.data();
  size_t count = 0;
  for (size_t j = 0; j < m; ++j)
  {
    within[count] = d2[j];
    count += d2[j] <= bound2 ? 1 : 0;
  }
  size = std::min(size, count);
  if (size == 0)
  {
    kth = -1;
    return 0;
  }
  std::nth_element(within, within + size - 1, within + count);
  kth = within[size - 1];
  size_t kept = 0;
  for (size_t j = 0; j < m; ++j)
  {
    pairs[kept] = Candidate{ d2[j], s.Ids[j], static_cast<std::int32_t>(j) };
    kept += d2[j] <= kth ? 1 : 0;
  }
  SortCandidates(pairs, kept, size, kth, s);
  return size;
}
}

namespace
{
/// The number of distinct keys of cells on a grid of `dims`: marked in a
/// byte per cell when the cells are not many more than the keys, otherwise
/// sorted.
size_t CountDistinct(const std::vector<long long>& keys, const long long dims[3])
{
  const double cells =
    static_cast<double>(dims[0]) * static_cast<double>(dims[1]) * static_cast<double>(dims[2]);
  const vtkIdType n = static_cast<vtkIdType>(keys.size());
  if (cells > 8.0 * static_cast<double>(n) + 1048576.0)
  {
    std::vector<long long> sorted = keys;
    vtkSMPTools::Sort(sorted.begin(), sorted.end());
    return static_cast<size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
  }
  const vtkIdType count = static_cast<vtkIdType>(cells);
  std::unique_ptr<std::atomic<unsigned char>[]> marks(
    new std::atomic<unsigned char>[static_cast<size_t>(count)]());
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      marks[static_cast<size_t>(keys[static_cast<size_t>(i)])].store(1, std::memory_order_relaxed);
    }
  });
  vtkSMPThreadLocal<size_t> sums(0);
  vtkSMPTools::For(0, count, [&](vtkIdType begin, vtkIdType end) {
    size_t& sum = sums.Local();
    for (vtkIdType c = begin; c < end; ++c)
    {
      sum += marks[static_cast<size_t>(c)].load(std::memory_order_relaxed);
    }
  });
  size_t distinct = 0;
  for (size_t sum : sums)
  {
    distinct += sum;
  }
  return distinct;
}
}

NearestNeighbourTable::~NearestNeighbourTable() = default;

bool NearestNeighbourTable::Describes(vtkPoints* points) const
{
  return points && points == this->Source && points->GetMTime() == this->SourceTime &&
    points->GetNumberOfPoints() == this->NumberOfPoints;
}

const PointNeighbourSearch& NearestNeighbourTable::GetSearch() const
{
  std::call_once(
    this->TreeOnce, [this] { this->Tree = std::make_unique<PointNeighbourSearch>(this->Source); });
  return *this->Tree;
}

void NearestNeighbourTable::FindWithinRadius(const double x[3], double radius,
  std::vector<vtkIdType>& ids, PointNeighbourSearch::Scratch& scratch) const
{
  ids.clear();
  const double rings = this->Cells && radius >= 0 ? std::ceil(radius / this->Cells->H) : -1;
  if (!(rings >= 0 && rings <= WidestRing))
  {
    this->GetSearch().FindWithinRadius(x, radius, ids, scratch);
    return;
  }
  const Grid& grid = *this->Cells;
  const double radius2 = radius * radius;
  long long low[3], high[3];
  grid.BallCells(x, radius, low, high);
  grid.ForCells(low, high, [&](vtkIdType m) {
    const double* p = grid.XYZ.data() + 3 * static_cast<size_t>(m);
    if (Distance2(x, p[0], p[1], p[2]) <= radius2)
    {
      ids.push_back(this->Order[static_cast<size_t>(m)]);
    }
  });
  // The cells are visited by increasing position: on points numbered in
  // GridOrder the ids come sorted already.
  if (!std::is_sorted(ids.begin(), ids.end()))
  {
    std::sort(ids.begin(), ids.end());
  }
}

void NearestNeighbourTable::ForEachWithinRadius(vtkIdType begin, vtkIdType end, double radius,
  const std::function<void(vtkIdType, const vtkIdType*, size_t)>& visit,
  PointNeighbourSearch::Scratch& scratch) const
{
  begin = std::max<vtkIdType>(begin, 0);
  end = std::min(end, this->NumberOfPoints);
  std::vector<vtkIdType> ids;
  const double rings = this->Cells && radius >= 0 ? std::ceil(radius / this->Cells->H) : -1;
  if (!(rings >= 0 && rings <= WidestRing))
  {
    for (vtkIdType m = begin; m < end; ++m)
    {
      double x[3];
      this->Source->GetPoint(this->Order[static_cast<size_t>(m)], x);
      this->FindWithinRadius(x, radius, ids, scratch);
      visit(m, ids.data(), ids.size());
    }
    return;
  }
  const Grid& grid = *this->Cells;
  const long long ring = static_cast<long long>(rings);
  const double radius2 = radius * radius;
  NearBlock block;
  size_t cell = static_cast<size_t>(
    std::upper_bound(grid.Start.begin(), grid.Start.end(), begin) - grid.Start.begin() - 1);
  for (vtkIdType m = begin; m < end; ++cell)
  {
    const vtkIdType cellEnd = std::min(end, grid.Start[cell + 1]);
    grid.GatherNearBlock(cell, ring, block);
    const NearBlock::Near* nearBegin = block.Cells.data();
    const NearBlock::Near* nearEnd = nearBegin + block.Cells.size();
    const std::int32_t* positions = block.Positions.data();
    const double* xs = block.X.data();
    const double* ys = block.Y.data();
    const double* zs = block.Z.data();
    std::int32_t* within = block.Found.data();
    for (; m < cellEnd; ++m)
    {
      const double* x = grid.XYZ.data() + 3 * static_cast<size_t>(m);
      long long reach[2][3];
      grid.BallCells(x, radius, reach[0], reach[1]);
      if (!grid.Holds(block, reach))
      {
        // Rounding may reach a cell beyond the block: the query itself.
        this->FindWithinRadius(x, radius, ids, scratch);
        visit(m, ids.data(), ids.size());
        continue;
      }
      // The positions within the ball among the cells it reaches. The loop
      // is written here, on the block's arrays as locals, which keeps its
      // pointers in registers.
      size_t count = 0;
      for (const NearBlock::Near* near = nearBegin; near != nearEnd; ++near)
      {
        const NearBlock::Near& g = *near;
        if (g.C[0] < reach[0][0] || g.C[0] > reach[1][0] || g.C[1] < reach[0][1] ||
          g.C[1] > reach[1][1] || g.C[2] < reach[0][2] || g.C[2] > reach[1][2])
        {
          continue;
        }
        for (size_t j = g.First; j < g.Last; ++j)
        {
          // As Distance2 measures it.
          const double dx = x[0] - xs[j], dy = x[1] - ys[j], dz = x[2] - zs[j];
          within[count] = positions[j];
          count += dx * dx + dy * dy + dz * dz <= radius2 ? 1 : 0;
        }
      }
      ids.resize(count);
      for (size_t j = 0; j < count; ++j)
      {
        ids[j] = this->Order[static_cast<size_t>(within[j])];
      }
      // By increasing position: on points numbered in GridOrder the ids
      // come sorted already.
      if (!std::is_sorted(ids.begin(), ids.end()))
      {
        std::sort(ids.begin(), ids.end());
      }
      visit(m, ids.data(), ids.size());
    }
  }
}

void NearestNeighbourTable::Arrange(vtkPoints* points, size_t rowSize, double& cellSize, Grid& grid,
  std::vector<double>& xyz, std::vector<std::pair<long long, std::int64_t>>& byCell)
{
  const vtkIdType n = points->GetNumberOfPoints();
  const size_t count = static_cast<size_t>(n);
  xyz.resize(3 * count);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      points->GetPoint(i, xyz.data() + 3 * i);
    }
  });
  double bounds[6] = { xyz[0], xyz[0], xyz[1], xyz[1], xyz[2], xyz[2] };
  for (size_t i = 0; i < count; ++i)
  {
    for (int a = 0; a < 3; ++a)
    {
      bounds[2 * a] = std::min(bounds[2 * a], xyz[3 * i + a]);
      bounds[2 * a + 1] = std::max(bounds[2 * a + 1], xyz[3 * i + a]);
    }
  }
  double diagonal = 0;
  for (int a = 0; a < 3; ++a)
  {
    diagonal += (bounds[2 * a + 1] - bounds[2 * a]) * (bounds[2 * a + 1] - bounds[2 * a]);
  }
  diagonal = std::sqrt(diagonal);

  // The cell size: from the bounds as if the points filled them, then
  // corrected by the occupancy found (as on a surface, where it grows with
  // the square of the cell size) until it lies within a factor two.
  const double target =
    std::max(LeastOccupancy, OccupancyPerNeighbour * static_cast<double>(rowSize));
  const bool given = cellSize > 0;
  double h = given ? cellSize
    : diagonal > 0 ? diagonal / std::cbrt(std::max(1.0, static_cast<double>(n) / target))
                   : 1.0;
  std::vector<long long> keys(count);
  auto computeKeys = [&]() {
    while (!grid.SetCellSize(bounds, h))
    {
      h *= 2;
    }
    vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
      long long c[3];
      for (vtkIdType i = begin; i < end; ++i)
      {
        grid.Cell(xyz.data() + 3 * i, c);
        keys[static_cast<size_t>(i)] = grid.Key(c[0], c[1], c[2]);
      }
    });
  };
  for (int round = 0;; ++round)
  {
    computeKeys();
    if (given || round == MaximumSizeRounds || diagonal == 0)
    {
      break;
    }
    const double cells = static_cast<double>(CountDistinct(keys, grid.Dims));
    const double occupancy = static_cast<double>(n) / std::max(cells, 1.0);
    if (occupancy <= OccupancySlack * target &&
      (occupancy >= target / OccupancySlack || occupancy <= 1.0))
    {
      break;
    }
    h *= std::sqrt(target / occupancy);
  }
  cellSize = h;

  // The points by cell, and within a cell along a curve through
  // CurveParts^3 parts of it, so that points after each other lie close.
  {
    byCell.resize(count);
    vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType i = begin; i < end; ++i)
      {
        std::int64_t curve = 0;
        for (int a = 0; a < 3; ++a)
        {
          double f = (xyz[3 * i + a] - grid.Origin[a]) / grid.H;
          f -= std::floor(f);
          const int part = std::min(CurveParts - 1, std::max(0, static_cast<int>(f * CurveParts)));
          for (int bit = 0; bit < CurveBits; ++bit)
          {
            curve |= static_cast<std::int64_t>((part >> bit) & 1) << (3 * bit + a);
          }
        }
        byCell[static_cast<size_t>(i)] = { keys[static_cast<size_t>(i)], (curve << IdBits) | i };
      }
    });
    std::vector<long long>().swap(keys);
    vtkSMPTools::Sort(byCell.begin(), byCell.end());
  }
}

std::vector<vtkIdType> NearestNeighbourTable::GridOrder(vtkPoints* points, int k, double* cellSize)
{
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  std::vector<vtkIdType> order;
  if (k < 1 || n < 1 || n >= std::numeric_limits<std::int32_t>::max())
  {
    return order;
  }
  Grid grid;
  std::vector<double> xyz;
  std::vector<std::pair<long long, std::int64_t>> byCell;
  double h = 0;
  Arrange(points, static_cast<size_t>(std::min<vtkIdType>(k, n)), h, grid, xyz, byCell);
  if (cellSize)
  {
    *cellSize = h;
  }
  order.resize(static_cast<size_t>(n));
  for (size_t m = 0; m < order.size(); ++m)
  {
    order[m] = static_cast<vtkIdType>(byCell[m].second & IdMask);
  }
  return order;
}

// The phases of Build after the points are arranged: the table's cells,
// then its rows on the 3 x 3 x 3 blocks, on wider blocks and by the tree.
struct NearestNeighbourTable::Builder
{
  NearestNeighbourTable& Table;
  Grid& Cells;
  const size_t RowSize;
  vtkSMPThreadLocal<Scratch> Scratches;

  /// Files the points by position in Order, Position and the grid's cells.
  void FileCells(
    const std::vector<double>& xyz, const std::vector<std::pair<long long, std::int64_t>>& byCell);
  /// The row at position m: the first `size` of s.Pairs, the last at
  /// squared distance `last`.
  inline void Store(size_t m, const Scratch& s, size_t size, double last)
  {
    std::int32_t* row = this->Table.Ids.data() + this->RowSize * m;
    for (size_t j = 0; j < size; ++j)
    {
      row[j] = s.Pairs[j].Id;
    }
    this->Table.Last[m] = last;
  }
  /// The rows the 3 x 3 x 3 blocks settle; the others are deferred. False
  /// when stopped.
  bool FindBlockRows(const std::function<bool(double)>& afterBatch);
  /// The rows one block of cells settles, cells [begin, end).
  void FindBlockRows(vtkIdType begin, vtkIdType end, Scratch& s);
  /// The deferred positions of all threads, in order, with the squared
  /// k-th distance their block found.
  std::vector<std::pair<std::int32_t, double>> CollectDeferred();
  /// The rows of the deferred positions that wider blocks settle; the
  /// positions left for the tree.
  std::vector<std::int32_t> FindWiderRows(
    const std::vector<std::pair<std::int32_t, double>>& deferred);
  /// The row of deferred position m with the k-th distance `bound2` of
  /// its block, on wider blocks; false when they do not settle it.
  bool FindWiderRow(size_t m, double bound2, Scratch& s);
  /// The rows of the positions left, ranked among what the tree finds.
  void FindTreeRows(const std::vector<std::int32_t>& remaining);
};

std::shared_ptr<const NearestNeighbourTable> NearestNeighbourTable::Build(
  vtkPoints* points, int k, const std::function<bool(double)>& afterBatch, double cellSize)
{
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  if (k < 0 || n < 1 || n >= std::numeric_limits<std::int32_t>::max())
  {
    return nullptr;
  }
  std::shared_ptr<NearestNeighbourTable> table(new NearestNeighbourTable);
  table->NumberOfPoints = n;
  table->RowSize = static_cast<int>(std::min<vtkIdType>(k, n));
  table->Source = points;
  table->SourceTime = points->GetMTime();
  if (k == 0)
  {
    table->Order = table->GetSearch().SpatialOrder();
    return table;
  }
  const size_t count = static_cast<size_t>(n);
  const size_t rowSize = static_cast<size_t>(table->RowSize);

  table->Cells = std::make_unique<Grid>();
  Builder builder{ *table, *table->Cells, rowSize, {} };
  {
    std::vector<double> xyz;
    std::vector<std::pair<long long, std::int64_t>> byCell;
    Arrange(points, rowSize, cellSize, builder.Cells, xyz, byCell);
    builder.FileCells(xyz, byCell);
  }

  table->Ids.assign(rowSize * count, -1);
  table->Last.assign(count, 0.0);
  if (!builder.FindBlockRows(afterBatch))
  {
    return nullptr;
  }
  // The points the block may have failed, in order: the cells within their
  // k-th distance in the block, or wider blocks, then the tree (all points
  // as far as its k-th, ranked by distance and id).
  const std::vector<std::pair<std::int32_t, double>> deferred = builder.CollectDeferred();
  const std::vector<std::int32_t> remaining = builder.FindWiderRows(deferred);
  table->Found.Block = n - static_cast<vtkIdType>(deferred.size());
  table->Found.WiderBlock = static_cast<vtkIdType>(deferred.size() - remaining.size());
  table->Found.Tree = static_cast<vtkIdType>(remaining.size());
  if (!remaining.empty())
  {
    builder.FindTreeRows(remaining);
  }
  if (afterBatch && !afterBatch(1.0))
  {
    return nullptr;
  }
  return table;
}

void NearestNeighbourTable::Builder::FileCells(
  const std::vector<double>& xyz, const std::vector<std::pair<long long, std::int64_t>>& byCell)
{
  NearestNeighbourTable& table = this->Table;
  Grid& grid = this->Cells;
  const vtkIdType n = table.NumberOfPoints;
  const size_t count = static_cast<size_t>(n);
  table.Order.resize(count);
  table.Position.resize(count);
  grid.XYZ.resize(3 * count);
  for (size_t m = 0; m < count; ++m)
  {
    if (m == 0 || byCell[m].first != byCell[m - 1].first)
    {
      grid.Keys.push_back(byCell[m].first);
      grid.Start.push_back(static_cast<vtkIdType>(m));
    }
  }
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType m = begin; m < end; ++m)
    {
      const vtkIdType id = static_cast<vtkIdType>(byCell[static_cast<size_t>(m)].second & IdMask);
      table.Order[static_cast<size_t>(m)] = id;
      table.Position[static_cast<size_t>(id)] = static_cast<std::int32_t>(m);
      std::copy(xyz.begin() + 3 * id, xyz.begin() + 3 * id + 3, grid.XYZ.begin() + 3 * m);
    }
  });
  grid.Start.push_back(n);
  grid.IndexRows(n);
}

bool NearestNeighbourTable::Builder::FindBlockRows(const std::function<bool(double)>& afterBatch)
{
  const vtkIdType cells = static_cast<vtkIdType>(this->Cells.Keys.size());
  return smp::ForInBatches(
    0, cells,
    [&](
      vtkIdType begin, vtkIdType end) { this->FindBlockRows(begin, end, this->Scratches.Local()); },
    [&](vtkIdType done) {
      return !afterBatch ||
        afterBatch(BlockRowsProgress * static_cast<double>(done) /
          static_cast<double>(std::max<vtkIdType>(cells, 1)));
    });
}

void NearestNeighbourTable::Builder::FindBlockRows(vtkIdType begin, vtkIdType end, Scratch& s)
{
  const Grid& grid = this->Cells;
  const size_t rowSize = this->RowSize;
  // The k-th distance of the point before (points after each other,
  // also across cells, lie close) guesses that of the next.
  double guess2 = 0;
  for (vtkIdType cell = begin; cell < end; ++cell)
  {
    const vtkIdType first = grid.Start[static_cast<size_t>(cell)];
    const vtkIdType last = grid.Start[static_cast<size_t>(cell) + 1];
    long long c[3];
    grid.Cell(grid.XYZ.data() + 3 * static_cast<size_t>(first), c);
    grid.Gather(c, 1, this->Table.Order, s);
    // The row of the point before in the cell bounds the k-th distance
    // of the next.
    s.Previous.clear();
    for (vtkIdType m = first; m < last; ++m)
    {
      const double* p = grid.XYZ.data() + 3 * static_cast<size_t>(m);
      double kth = 0;
      const size_t size = Select(p, s, rowSize, &s.Previous, guess2, kth);
      guess2 = kth * GuessFactor;
      s.Previous.resize(size);
      for (size_t j = 0; j < size; ++j)
      {
        s.Previous[j] = s.Pairs[j].Index;
      }
      if (size == rowSize && kth < grid.Border2(p, c, 1))
      {
        this->Store(static_cast<size_t>(m), s, size, kth);
      }
      else
      {
        s.Deferred.emplace_back(static_cast<std::int32_t>(m),
          size == rowSize ? kth : std::numeric_limits<double>::infinity());
      }
    }
  }
}

std::vector<std::pair<std::int32_t, double>> NearestNeighbourTable::Builder::CollectDeferred()
{
  std::vector<std::pair<std::int32_t, double>> deferred;
  for (Scratch& s : this->Scratches)
  {
    deferred.insert(deferred.end(), s.Deferred.begin(), s.Deferred.end());
    std::vector<std::pair<std::int32_t, double>>().swap(s.Deferred);
  }
  std::sort(deferred.begin(), deferred.end());
  return deferred;
}

std::vector<std::int32_t> NearestNeighbourTable::Builder::FindWiderRows(
  const std::vector<std::pair<std::int32_t, double>>& deferred)
{
  std::vector<char> byTree(deferred.size(), 0);
  vtkSMPTools::For(0, static_cast<vtkIdType>(deferred.size()), [&](vtkIdType begin, vtkIdType end) {
    Scratch& s = this->Scratches.Local();
    for (vtkIdType d = begin; d < end; ++d)
    {
      const size_t m = static_cast<size_t>(deferred[static_cast<size_t>(d)].first);
      const double bound2 = deferred[static_cast<size_t>(d)].second;
      byTree[static_cast<size_t>(d)] = this->FindWiderRow(m, bound2, s) ? 0 : 1;
    }
  });
  std::vector<std::int32_t> remaining;
  for (size_t d = 0; d < deferred.size(); ++d)
  {
    if (byTree[d])
    {
      remaining.push_back(deferred[d].first);
    }
  }
  return remaining;
}

bool NearestNeighbourTable::Builder::FindWiderRow(size_t m, double bound2, Scratch& s)
{
  const Grid& grid = this->Cells;
  const std::vector<vtkIdType>& order = this->Table.Order;
  const size_t rowSize = this->RowSize;
  const double* p = grid.XYZ.data() + 3 * m;
  long long c[3];
  grid.Cell(p, c);
  // The k nearest lie no farther than the k-th of the block: they are
  // among the points of the cells the ball of that radius reaches,
  // ranked up to it.
  long long low[3], high[3];
  grid.BallCells(p, std::sqrt(bound2), low, high);
  if (bound2 < std::numeric_limits<double>::infinity() &&
    std::max({ high[0] - low[0], high[1] - low[1], high[2] - low[2] }) <= 2 * WidestWiderRing)
  {
    grid.Gather(low, high, order, s);
    double kth = 0;
    const size_t size = Select(p, s, rowSize, nullptr, bound2, kth);
    this->Store(m, s, size, kth);
    return true;
  }
  for (int ring : WiderRings)
  {
    grid.Gather(c, ring, order, s);
    double kth = 0;
    const size_t size = Select(p, s, rowSize, nullptr, 0, kth);
    if (size == rowSize && kth < grid.Border2(p, c, ring))
    {
      this->Store(m, s, size, kth);
      return true;
    }
  }
  return false;
}

void NearestNeighbourTable::Builder::FindTreeRows(const std::vector<std::int32_t>& remaining)
{
  const NearestNeighbourTable& table = this->Table;
  const Grid& grid = this->Cells;
  const size_t rowSize = this->RowSize;
  const PointNeighbourSearch& search = table.GetSearch();
  vtkSMPThreadLocal<PointNeighbourSearch::Scratch> treeScratches;
  vtkSMPTools::For(
    0, static_cast<vtkIdType>(remaining.size()), [&](vtkIdType begin, vtkIdType end) {
      Scratch& s = this->Scratches.Local();
      PointNeighbourSearch::Scratch& local = treeScratches.Local();
      std::vector<vtkIdType> ids;
      for (vtkIdType r = begin; r < end; ++r)
      {
        const size_t m = static_cast<size_t>(remaining[static_cast<size_t>(r)]);
        const double* p = grid.XYZ.data() + 3 * m;
        // Everything as near as the k-th of the tree's answer, ranked.
        search.FindClosestN(p, table.RowSize, ids, local);
        const double reach2 = PointNeighbourSearch::LastDistance2(local);
        search.FindWithinRadius(p, std::sqrt(reach2) * (1 + TreeReachWidening), ids, local);
        s.Ids.clear();
        s.X.clear();
        s.Y.clear();
        s.Z.clear();
        for (vtkIdType id : ids)
        {
          const double* q = grid.XYZ.data() + 3 * static_cast<size_t>(table.Position[id]);
          s.Ids.push_back(static_cast<std::int32_t>(id));
          s.X.push_back(q[0]);
          s.Y.push_back(q[1]);
          s.Z.push_back(q[2]);
        }
        const double infinity = std::numeric_limits<double>::infinity();
        s.Ranges.assign(1,
          CellRange{ { -infinity, -infinity, -infinity }, { infinity, infinity, infinity }, 0,
            s.Ids.size() });
        double kth = 0;
        const size_t size = Select(p, s, rowSize, nullptr, 0, kth);
        this->Store(m, s, size, kth);
      }
    });
}
} // namespace orvane
