#include "vtkPolyDataOrientNormalsByVoting.h"

#include "NearestNeighbourTable.h"
#include "PointNeighbourSearch.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkTimerLog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <queue>

vtkStandardNewMacro(vtkPolyDataOrientNormalsByVoting);

vtkPolyDataOrientNormalsByVoting::vtkPolyDataOrientNormalsByVoting() = default;
vtkPolyDataOrientNormalsByVoting::~vtkPolyDataOrientNormalsByVoting() = default;

void vtkPolyDataOrientNormalsByVoting::SetReferencePolyData(vtkPolyData* reference)
{
  // Only a different pointer marks the filter modified; setting the same object again does not
  // cause a new run.
  if (this->ReferencePolyData != reference)
  {
    this->ReferencePolyData = reference;
    this->Modified();
  }
}

vtkPolyData* vtkPolyDataOrientNormalsByVoting::GetReferencePolyData()
{
  return this->ReferencePolyData;
}

namespace
{
// Progress of the filter at the end of each stage: the radius
// neighbourhoods, the cliques, their orientation, the propagation's rows.
constexpr double NeighbourhoodsProgressShare = 0.3;
constexpr double CliquesProgressStart = 0.3;
constexpr double CliquesProgressShare = 0.3;
constexpr double CliquesProgressEnd = 0.6;
constexpr double VoteProgressShare = 0.2;
constexpr double OrientationProgressEnd = 0.8;
constexpr double RowsProgressEnd = 0.85;
constexpr double PropagationProgressShare = 0.15;
// Progress is reported and the abort flag looked at after every batch of
// this many neighbour lookups (one per point) or orientations.
constexpr vtkIdType LookupsPerReport = 16384;
// Neighbourhoods of up to this many entries in all (512 MB) are found
// beforehand in parallel; larger ones one at a time as the cliques grow.
constexpr size_t NeighbourBudget = size_t(1) << 27;
// Points whose radius neighbourhoods are found in one parallel pass.
constexpr vtkIdType NeighbourhoodBlock = 65536;
// Cosines this close to the limit, or to zero, take the angle test itself.
constexpr double CosineMargin = 1e-9;
constexpr double RightAngle = 90;
constexpr double StraightAngle = 180;
// The member of the queue whose list and normal are asked for early, and
// how far into its list.
constexpr size_t PrefetchAhead = 8;
constexpr std::int32_t PrefetchListEntries = 16;
// Fewest members of a clique; single points stay unlabelled.
constexpr size_t MinimumCliqueMembers = 2;

// Writes through the raw pointer, so the caller has to call Modified afterwards. The ids must not
// repeat, since a second visit would turn a normal back.
void NegateNormals(vtkDoubleArray* normals, const std::vector<vtkIdType>& members)
{
  double* n = normals->GetPointer(0);
  for (vtkIdType id : members)
  {
    n[3 * id] = -n[3 * id];
    n[3 * id + 1] = -n[3 * id + 1];
    n[3 * id + 2] = -n[3 * id + 2];
  }
}

// One vertex cell per point, points 0..n-1.
vtkSmartPointer<vtkCellArray> VertexCells(vtkIdType n)
{
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(n);
  vtkNew<vtkIdTypeArray> offsets;
  offsets->SetNumberOfValues(n + 1);
  // Cell i spans the connectivity from offsets[i] up to offsets[i + 1], which is why there is one
  // offset more than there are cells: for n = 3 the connectivity is 0 1 2 and the offsets are 0 1
  // 2 3.
  for (vtkIdType i = 0; i < n; ++i)
  {
    connectivity->SetValue(i, i);
    offsets->SetValue(i, i);
  }
  offsets->SetValue(n, n);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(offsets, connectivity);
  return cells;
}
}

int vtkPolyDataOrientNormalsByVoting::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  this->Cliques.clear();
  if (!this->CheckInput(input, output))
  {
    return 0;
  }

  output->ShallowCopy(input);
  this->VotedPoints = 0;
  this->PropagatedPoints = 0;
  this->PointsWithoutNormal = 0;
  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();
  try
  {
    orvane::LogDebug() << "Computing cliques using a search radius of " << this->SearchRadius;
    vtkDataArray* inNormals = input->GetPointData()->GetNormals();
    if (!inNormals || inNormals->GetNumberOfComponents() != 3 ||
      inNormals->GetNumberOfTuples() != input->GetNumberOfPoints())
    {
      orvane::LogWarning() << "No normals to orient in the input";
    }
    else if (!this->OrientNormals(output, inNormals))
    {
      // Aborted: no output.
      output->Initialize();
      this->Cliques.clear();
      return 1;
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro(
      "Out of memory orienting the normals of " << input->GetNumberOfPoints() << " points");
    output->Initialize();
    this->Cliques.clear();
    return 0;
  }
  timer->StopTimer();
  orvane::LogDebug() << "Orient normals by voting took " << timer->GetElapsedTime() << " s";
  return 1;
}

bool vtkPolyDataOrientNormalsByVoting::CheckInput(vtkPolyData* input, vtkPolyData* output)
{
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output poly data");
    return false;
  }
  if (input->GetNumberOfPoints() < 1)
  {
    vtkErrorMacro("No points in input");
    return false;
  }
  if (!orvane::AllPointsFinite(input->GetPoints()))
  {
    vtkErrorMacro("Input has non-finite point coordinates");
    return false;
  }
  return true;
}

bool vtkPolyDataOrientNormalsByVoting::OrientNormals(vtkPolyData* output, vtkDataArray* inNormals)
{
  // The flips act on a copy: the input keeps its normals.
  vtkNew<vtkDoubleArray> normals;
  normals->DeepCopy(inNormals);
  normals->SetName(inNormals->GetName() ? inNormals->GetName() : "Normals");
  output->GetPointData()->SetNormals(normals);

  if (!this->GrowCliques(output, normals))
  {
    return false;
  }
  this->UpdateProgress(CliquesProgressEnd);

  bool voted = false;
  if (this->ReferencePolyData && !this->OrientByVote(output, normals, voted))
  {
    return false;
  }
  if (!voted)
  {
    this->OrientByCentroid(output, normals);
  }
  this->UpdateProgress(OrientationProgressEnd);
  if (this->GetAbortExecute())
  {
    return false;
  }

  if (this->PropagateOrientation && !(this->MinCliqueSize > 0 && this->LargestCliqueOnly))
  {
    return this->Propagate(output, normals);
  }
  if (this->MinCliqueSize > 0)
  {
    if (this->LargestCliqueOnly)
    {
      this->KeepLargestClique(output);
    }
    else
    {
      this->DropSmallCliques(output);
    }
  }
  return true;
}

namespace
{
// The points of `id`'s row in `table` within `radius` of x (its position),
// by increasing id, as PointNeighbourSearch::FindWithinRadius gives them;
// false when the row may not hold them all (its last point lies within the
// radius and the row is not the whole point set). The row is ordered by the
// same squared distances as measured here, so the points within are a
// prefix of it, found by bisection.
bool WithinFromTable(vtkPoints* points, const orvane::NearestNeighbourTable& table, vtkIdType id,
  const double x[3], double radius, std::vector<vtkIdType>& ids)
{
  const double radius2 = radius * radius;
  const int size = table.GetRowSize();
  // A last point exactly at the radius is refused as well, because others at the same distance may
  // have been cut off the row: with radius 2 and a last squared distance of 4, 4 > 4 is false and
  // the caller must search. The negated form also refuses a NaN distance.
  if (size == 0 || (!(table.LastDistance2(id) > radius2) && size < table.GetNumberOfPoints()))
  {
    return false;
  }
  const std::int32_t* row = table.Row(id);
  // Double coordinates are read in place; for other types the cast gives null and each point goes
  // through the buffer.
  vtkDoubleArray* data = vtkDoubleArray::FastDownCast(points->GetData());
  const double* coordinates = data ? data->GetPointer(0) : nullptr;
  auto within = [&](int j) {
    double buffer[3];
    const double* q = coordinates ? coordinates + 3 * static_cast<vtkIdType>(row[j]) : buffer;
    if (!coordinates)
    {
      points->GetPoint(row[j], buffer);
    }
    // As the tree measures it.
    const double dx = x[0] - q[0], dy = x[1] - q[1], dz = x[2] - q[2];
    return dx * dx + dy * dy + dz * dz <= radius2;
  };
  // The first point of the row beyond the radius lies in [low, high].
  int low = 0, high = size;
  // For distances 0, 1, 3, 5 and radius 2, middle 2 is outside and sets high to 2, then middle 1
  // is inside and sets low to 2, so the first two entries are taken.
  while (low < high)
  {
    const int middle = low + (high - low) / 2;
    if (within(middle))
    {
      low = middle + 1;
    }
    else
    {
      high = middle;
    }
  }
  ids.assign(row, row + low);
  // The row is ordered by distance. Sorting by id makes GrowCliques visit neighbours in the same
  // order whichever way they were found, and that order decides which point joins from where.
  std::sort(ids.begin(), ids.end());
  return true;
}

// The radius neighbourhoods of all points, found in parallel, one list per
// point (sorted by id, as the search returns them). The lists are found and
// stored in the search's spatial order, which keeps the queries fast on
// unordered clouds; each parallel task keeps the lists it found in one
// array of its own. Find fails when they would take more than `budget`
// entries or when the filter was aborted.
struct RadiusNeighbourhoods
{
  std::vector<vtkIdType> Row;             // point id -> row
  std::vector<const std::int32_t*> Begin; // row -> its list
  std::vector<std::int32_t> Count;        // row -> entries in its list
  std::vector<std::vector<std::int32_t>> Lists;

  bool Find(vtkAlgorithm* filter, vtkPoints* points, const orvane::PointNeighbourSearch* search,
    const orvane::NearestNeighbourTable* table, double radius, size_t budget)
  {
    const vtkIdType n = points->GetNumberOfPoints();
    if (n >= std::numeric_limits<std::int32_t>::max())
    {
      return false;
    }
    std::vector<vtkIdType> searchOrder;
    if (!table)
    {
      searchOrder = search->SpatialOrder();
    }
    const std::vector<vtkIdType>& order = table ? table->GetSpatialOrder() : searchOrder;
    this->Row.resize(n);
    for (vtkIdType k = 0; k < n; ++k)
    {
      this->Row[order[k]] = k;
    }
    this->Begin.assign(static_cast<size_t>(n), nullptr);
    this->Count.assign(static_cast<size_t>(n), 0);
    this->Lists.clear();
    std::mutex listsLock;
    std::atomic<size_t> total{ 0 };
    std::atomic<bool> over{ false };
    struct Local
    {
      orvane::PointNeighbourSearch::Scratch Search;
      std::vector<vtkIdType> Found;
      std::vector<std::int32_t> Ids;
      std::vector<size_t> Offsets;
    };
    vtkSMPThreadLocal<Local> locals;
    for (vtkIdType first = 0; first < n; first += NeighbourhoodBlock)
    {
      const vtkIdType last = std::min(n, first + NeighbourhoodBlock);
      vtkSMPTools::For(first, last, [&](vtkIdType begin, vtkIdType end) {
        if (over)
        {
          return;
        }
        Local& local = locals.Local();
        local.Ids.clear();
        local.Offsets.resize(static_cast<size_t>(end - begin));
        auto keep = [&](vtkIdType k, const vtkIdType* ids, size_t count) {
          local.Offsets[static_cast<size_t>(k - begin)] = local.Ids.size();
          this->Count[static_cast<size_t>(k)] = static_cast<std::int32_t>(count);
          local.Ids.insert(local.Ids.end(), ids, ids + count);
        };
        if (table)
        {
          // The points of a cell of the table's grid share their search.
          table->ForEachWithinRadius(begin, end, radius, keep, local.Search);
        }
        else
        {
          double x[3];
          for (vtkIdType k = begin; k < end; ++k)
          {
            points->GetPoint(order[k], x);
            search->FindWithinRadius(x, radius, local.Found, local.Search);
            keep(k, local.Found.data(), local.Found.size());
          }
        }
        if ((total += local.Ids.size()) > budget)
        {
          over = true;
          return;
        }
        std::vector<std::int32_t> lists(local.Ids.begin(), local.Ids.end());
        for (vtkIdType k = begin; k < end; ++k)
        {
          this->Begin[static_cast<size_t>(k)] =
            lists.data() + local.Offsets[static_cast<size_t>(k - begin)];
        }
        // Moving the array keeps its entries where they are.
        std::lock_guard<std::mutex> guard(listsLock);
        this->Lists.push_back(std::move(lists));
      });
      if (over)
      {
        *this = RadiusNeighbourhoods();
        return false;
      }
      filter->UpdateProgress(
        NeighbourhoodsProgressShare * static_cast<double>(last) / static_cast<double>(n));
      if (filter->GetAbortExecute())
      {
        return false;
      }
    }
    return true;
  }
};
}

namespace
{
// Whether the normals nq and nj (of dot product `dot`, clamped to [-1, 1])
// agree within `maxAngle` degrees up to their sign, and whether nj must be
// flipped to agree. The test is made by the cosine where it is clear by far;
// the few pairs near the limit (or near perpendicular) take the angle itself.
inline bool AgreeWithin(double dot, double cosLimit, double maxAngle, bool& flip)
{
  const double size = std::fabs(dot);
  flip = false;
  if (size > CosineMargin && size > cosLimit + CosineMargin)
  {
    flip = dot < 0;
    return true;
  }
  if (!(size > CosineMargin && size < cosLimit - CosineMargin))
  {
    double angle = vtkMath::DegreesFromRadians(std::acos(dot));
    if (std::fabs(angle) > RightAngle)
    {
      angle = std::fabs(angle - StraightAngle);
      flip = true;
    }
    return std::fabs(angle) <= maxAngle;
  }
  return false;
}

// Takes the unlabelled points of [begin, end) whose normals agree with nq
// into the clique `label` (and the queue `members`), flipped to agree.
template<typename Iterator>
inline void TakeIn(Iterator begin, Iterator end, const double* nq, int label, int* labels,
  double* nd, std::vector<vtkIdType>& members, double cosLimit, double maxAngle)
{
  for (; begin != end; ++begin)
  {
    const vtkIdType j = *begin;
    if (labels[j] != 0)
    {
      continue;
    }
    double* nj = nd + 3 * j;
    const double dot = std::max(-1.0, std::min(1.0, vtkMath::Dot(nq, nj)));
    bool flip;
    if (AgreeWithin(dot, cosLimit, maxAngle, flip))
    {
      labels[j] = label;
      members.push_back(j);
      if (flip)
      {
        nj[0] = -nj[0];
        nj[1] = -nj[1];
        nj[2] = -nj[2];
      }
    }
  }
}

// The growth of the cliques: each is a breadth-first walk over the radius
// neighbourhoods from its first point, taking in the unlabelled neighbours
// whose normals agree (flipped where they point the other way).
struct CliqueGrowth
{
  vtkAlgorithm* Filter;
  vtkPoints* Points;
  const orvane::NearestNeighbourTable* Table;
  const orvane::PointNeighbourSearch* Search;
  // The neighbourhoods found beforehand, or null when they are searched for
  // as the cliques grow.
  const RadiusNeighbourhoods* All;
  const double& Radius;
  double* Normals;
  double MaxAngle;
  double CosLimit;
  vtkIdType NumberOfPoints;
  std::vector<int> Labels;
  std::vector<vtkIdType> Members; // in the order they join: the queue
  orvane::PointNeighbourSearch::Scratch Scratch;
  std::vector<vtkIdType> Found;
  double NeighbourTotal = 0;
  vtkIdType Lookups = 0;

  // Grows the clique `label` from `seed`; false when the filter was aborted.
  bool Grow(vtkIdType seed, int label);
  // Searches the neighbours of `q` into Found.
  void FindNeighbours(vtkIdType q);
  // Reports progress after `lookups` lookups; false when aborted.
  bool ReportLookups(vtkIdType lookups) const;
};

void CliqueGrowth::FindNeighbours(vtkIdType q)
{
  double x[3];
  this->Points->GetPoint(q, x);
  if (!this->Table)
  {
    this->Search->FindWithinRadius(x, this->Radius, this->Found, this->Scratch);
  }
  else if (!WithinFromTable(this->Points, *this->Table, q, x, this->Radius, this->Found))
  {
    this->Table->FindWithinRadius(x, this->Radius, this->Found, this->Scratch);
  }
}

bool CliqueGrowth::ReportLookups(vtkIdType lookups) const
{
  this->Filter->UpdateProgress(CliquesProgressStart +
    CliquesProgressShare * static_cast<double>(lookups) /
      static_cast<double>(this->NumberOfPoints));
  return !this->Filter->GetAbortExecute();
}

bool CliqueGrowth::Grow(vtkIdType seed, int label)
{
  // The walk's state in locals, which the compiler keeps in registers.
  std::vector<vtkIdType>& members = this->Members;
  int* labels = this->Labels.data();
  double* nd = this->Normals;
  const RadiusNeighbourhoods* all = this->All;
  const double cosLimit = this->CosLimit;
  const double maxAngle = this->MaxAngle;
  double neighbourTotal = this->NeighbourTotal;
  vtkIdType lookups = this->Lookups;
  bool complete = true;
  members.assign(1, seed);
  for (size_t head = 0; head < members.size(); ++head)
  {
    const vtkIdType q = members[head];
    labels[q] = label;
    // The neighbours: a stored list read in place, or a search.
    const std::int32_t* stored = nullptr;
    const std::int32_t* storedEnd = nullptr;
    if (all)
    {
      const size_t r = static_cast<size_t>(all->Row[q]);
      stored = all->Begin[r];
      storedEnd = stored + all->Count[r];
#if defined(__GNUC__)
      // The lists lie in the order of space, the queue wanders through it:
      // the list and the normal of the member a few places ahead are asked
      // for early (their reads otherwise wait on memory). Written here, not
      // in a function of its own: the compiler takes a function that only
      // prefetches for one without effect and drops its calls.
      if (head + PrefetchAhead < members.size())
      {
        const vtkIdType member = members[head + PrefetchAhead];
        const size_t next = static_cast<size_t>(all->Row[member]);
        const std::int32_t* list = all->Begin[next];
        __builtin_prefetch(list);
        __builtin_prefetch(list + std::min<std::int32_t>(PrefetchListEntries, all->Count[next]));
        __builtin_prefetch(nd + 3 * member);
      }
#endif
    }
    else
    {
      this->FindNeighbours(q);
    }
    neighbourTotal += static_cast<double>(all ? storedEnd - stored : this->Found.size());
    if (++lookups % LookupsPerReport == 0 && !this->ReportLookups(lookups))
    {
      complete = false;
      break;
    }
    const double* nq = nd + 3 * q;
    if (all)
    {
      TakeIn(stored, storedEnd, nq, label, labels, nd, members, cosLimit, maxAngle);
    }
    else
    {
      TakeIn(this->Found.cbegin(), this->Found.cend(), nq, label, labels, nd, members, cosLimit,
        maxAngle);
    }
  }
  this->NeighbourTotal = neighbourTotal;
  this->Lookups = lookups;
  return complete;
}
} // namespace

bool vtkPolyDataOrientNormalsByVoting::GrowCliques(vtkPolyData* output, vtkDoubleArray* normals)
{
  vtkPoints* points = output->GetPoints();
  const vtkIdType n = points->GetNumberOfPoints();
  const orvane::NearestNeighbourTable* table = this->TableFor(points);
  std::unique_ptr<orvane::PointNeighbourSearch> ownSearch;
  if (!table)
  {
    ownSearch = std::make_unique<orvane::PointNeighbourSearch>(points);
  }
  RadiusNeighbourhoods all;
  const bool precomputed =
    all.Find(this, points, ownSearch.get(), table, this->SearchRadius, NeighbourBudget);
  if (this->GetAbortExecute())
  {
    return false;
  }

  const double maxAngle = this->NeighbourAngle;
  CliqueGrowth growth{ this, points, table, ownSearch.get(), precomputed ? &all : nullptr,
    this->SearchRadius, normals->GetPointer(0), maxAngle,
    std::cos(vtkMath::RadiansFromDegrees(maxAngle)), n, std::vector<int>(n, 0), {}, {}, {} };
  int label = 1;
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (growth.Labels[i] != 0)
    {
      continue;
    }
    if (!growth.Grow(i, label))
    {
      return false;
    }
    if (growth.Members.size() >= MinimumCliqueMembers)
    {
      this->Cliques.push_back(growth.Members);
      ++label;
    }
  }
  orvane::LogInfo() << "Found " << this->Cliques.size()
                    << " cliques. Average neighbours per neighbour lookup "
                    << (growth.Lookups > 0 ? growth.NeighbourTotal / growth.Lookups : 0.0)
                    << " lookups: " << growth.Lookups;

  normals->Modified();
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfValues(n);
  std::copy(growth.Labels.begin(), growth.Labels.end(), scalars->GetPointer(0));
  output->GetPointData()->SetScalars(scalars);
  return true;
}

bool vtkPolyDataOrientNormalsByVoting::OrientByVote(
  vtkPolyData* output, vtkDoubleArray* normals, bool& voted)
{
  voted = false;
  vtkPolyData* reference = this->ReferencePolyData;
  vtkDataArray* refNormals = reference->GetPointData()->GetNormals();
  if (!refNormals || refNormals->GetNumberOfComponents() != 3 ||
    refNormals->GetNumberOfTuples() != reference->GetNumberOfPoints() ||
    reference->GetNumberOfPoints() < 1)
  {
    orvane::LogWarning() << "No normals defined for reference poly data; orienting by the "
                            "centroid rule";
    return true;
  }
  if (!orvane::AllPointsFinite(reference->GetPoints()))
  {
    vtkWarningMacro("Reference has non-finite point coordinates; orienting by the centroid rule");
    return true;
  }
  orvane::PointNeighbourSearch search(reference->GetPoints());
  vtkPoints* points = output->GetPoints();
  const double* nd = normals->GetPointer(0);
  const double total = static_cast<double>(std::max<vtkIdType>(points->GetNumberOfPoints(), 1));
  vtkIdType visited = 0;
  for (const auto& clique : this->Cliques)
  {
    vtkIdType votesFor = 0, votesAgainst = 0;
    for (vtkIdType id : clique)
    {
      if (++visited % LookupsPerReport == 0)
      {
        this->UpdateProgress(
          CliquesProgressEnd + VoteProgressShare * static_cast<double>(visited) / total);
        if (this->GetAbortExecute())
        {
          return false;
        }
      }
      double x[3], rn[3];
      points->GetPoint(id, x);
      const vtkIdType nearest = search.FindClosest(x);
      refNormals->GetTuple(nearest, rn);
      if (vtkMath::Dot(nd + 3 * id, rn) < 0)
      {
        ++votesAgainst;
      }
      else
      {
        ++votesFor;
      }
    }
    if (votesFor < votesAgainst)
    {
      NegateNormals(normals, clique);
    }
  }
  normals->Modified();
  output->GetPointData()->SetNormals(normals);
  voted = true;
  return true;
}

void vtkPolyDataOrientNormalsByVoting::OrientByCentroid(
  vtkPolyData* output, vtkDoubleArray* normals)
{
  vtkPoints* points = output->GetPoints();
  const double* nd = normals->GetPointer(0);
  std::vector<double> moved;
  for (const auto& clique : this->Cliques)
  {
    const size_t m = clique.size();
    moved.resize(6 * m);
    double cp[3] = { 0, 0, 0 }, cq[3] = { 0, 0, 0 };
    for (size_t k = 0; k < m; ++k)
    {
      double* p = &moved[6 * k];
      double* q = p + 3;
      points->GetPoint(clique[k], p);
      for (int a = 0; a < 3; ++a)
      {
        q[a] = p[a] + nd[3 * clique[k] + a];
        cp[a] += p[a];
        cq[a] += q[a];
      }
    }
    for (int a = 0; a < 3; ++a)
    {
      cp[a] /= m;
      cq[a] /= m;
    }
    double meanP = 0, meanQ = 0;
    for (size_t k = 0; k < m; ++k)
    {
      meanP += std::sqrt(vtkMath::Distance2BetweenPoints(&moved[6 * k], cp));
      meanQ += std::sqrt(vtkMath::Distance2BetweenPoints(&moved[6 * k + 3], cq));
    }
    meanP /= m;
    meanQ /= m;
    // Normals that point towards the centroid on average (the moved points
    // draw together) are turned outwards.
    if (meanP > meanQ)
    {
      NegateNormals(normals, clique);
    }
  }
  normals->Modified();
  output->GetPointData()->SetNormals(normals);
}

void vtkPolyDataOrientNormalsByVoting::KeepLargestClique(vtkPolyData* output)
{
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  if (!normals)
  {
    orvane::LogWarning() << "No normals; all cliques are kept";
    return;
  }
  const std::vector<vtkIdType>* largest = nullptr;
  for (const auto& clique : this->Cliques)
  {
    // The strict comparison keeps the first of several cliques of equal size.
    if (!largest || clique.size() > largest->size())
    {
      largest = &clique;
    }
  }
  if (!largest)
  {
    orvane::LogWarning() << "No clique found; nothing is kept";
    return;
  }
  const vtkIdType m = static_cast<vtkIdType>(largest->size());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(m);
  vtkNew<vtkDoubleArray> keptNormals;
  keptNormals->SetName("Normals");
  keptNormals->SetNumberOfComponents(3);
  keptNormals->SetNumberOfTuples(m);
  for (vtkIdType k = 0; k < m; ++k)
  {
    const vtkIdType id = (*largest)[k];
    points->SetPoint(k, output->GetPoint(id));
    keptNormals->SetTuple(k, normals->GetTuple(id));
  }
  // Initialize drops the output's points and normals, so everything needed from them has to be
  // copied before. Cliques still holds the old ids afterwards.
  output->Initialize();
  output->SetPoints(points);
  output->SetVerts(VertexCells(m));
  output->GetPointData()->SetNormals(keptNormals);
  orvane::LogInfo() << "Kept largest clique with " << m << " points";
}

// Keeps the cliques with more than MinCliqueSize points, packed one after the other and labelled
// anew from 0. With a minimum of 10, sizes 50, 8 and 20 give 70 points with the labels 0 and 1.
// Points outside any clique are dropped too.
void vtkPolyDataOrientNormalsByVoting::DropSmallCliques(vtkPolyData* output)
{
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  if (!normals)
  {
    orvane::LogWarning() << "No normals; all cliques are kept";
    return;
  }
  if (!vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars()))
  {
    orvane::LogWarning() << "No clique labels; all cliques are kept";
    return;
  }
  // Counts first so that the arrays can be sized once. The size test here and in the copy loop
  // must agree, or next would overrun the arrays or leave entries unset.
  vtkIdType total = 0;
  for (const auto& clique : this->Cliques)
  {
    if (static_cast<vtkIdType>(clique.size()) > this->MinCliqueSize)
    {
      total += static_cast<vtkIdType>(clique.size());
    }
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(total);
  vtkNew<vtkDoubleArray> keptNormals;
  keptNormals->SetName("Normals");
  keptNormals->SetNumberOfComponents(3);
  keptNormals->SetNumberOfTuples(total);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfValues(total);
  vtkIdType next = 0;
  int copied = 0, cut = 0;
  for (const auto& clique : this->Cliques)
  {
    if (static_cast<vtkIdType>(clique.size()) <= this->MinCliqueSize)
    {
      ++cut;
      continue;
    }
    for (vtkIdType id : clique)
    {
      points->SetPoint(next, output->GetPoint(id));
      keptNormals->SetTuple(next, normals->GetTuple(id));
      scalars->SetValue(next, copied);
      ++next;
    }
    ++copied;
  }
  output->Initialize();
  output->SetPoints(points);
  output->SetVerts(VertexCells(total));
  output->GetPointData()->SetScalars(scalars);
  output->GetPointData()->SetNormals(keptNormals);
  orvane::LogInfo() << "Cliques copied " << copied << " and cut " << cut;
}

namespace
{
// An edge of the neighbour graph from an oriented point to one that is not;
// the heap hands out the best agreeing one first, ties by the ids, so the
// tree does not depend on the order in which edges were found.
struct PropagationEdge
{
  double Weight;
  vtkIdType Target;
  vtkIdType Source;
  // Used through std::greater, which puts the smallest edge on top of the queue: weight 0.1 leaves
  // before 0.4, and at equal weights target 3 leaves before target 7.
  bool operator>(const PropagationEdge& other) const
  {
    if (this->Weight != other.Weight)
    {
      return this->Weight > other.Weight;
    }
    if (this->Target != other.Target)
    {
      return this->Target > other.Target;
    }
    return this->Source > other.Source;
  }
};

// The k nearest points (the point itself left out) of every point in
// `points`, as rows of `k` ids padded with -1.
struct NearestRows
{
  // Used only when Table is null or its rows are too short, and may be null otherwise.
  const orvane::PointNeighbourSearch* Search;
  const orvane::NearestNeighbourTable* Table;
  vtkPoints* Points;
  const std::vector<vtkIdType>* Rows;
  int K;
  // Must already hold K entries for each id in Rows, because the tasks write into it in parallel,
  // each to its own rows.
  std::vector<vtkIdType>* Result;
  struct Scratch
  {
    orvane::PointNeighbourSearch::Scratch Search;
    std::vector<vtkIdType> Ids;
  };
  vtkSMPThreadLocal<Scratch> Local;

  void operator()(vtkIdType begin, vtkIdType end)
  {
    Scratch& scratch = this->Local.Local();
    double x[3];
    for (vtkIdType r = begin; r < end; ++r)
    {
      const vtkIdType id = (*this->Rows)[r];
      if (this->Table &&
        this->Table->GetRowSize() >=
          std::min<vtkIdType>(this->K + 1, this->Table->GetNumberOfPoints()))
      {
        const std::int32_t* nearest = this->Table->Row(id);
        scratch.Ids.assign(
          nearest, nearest + std::min<vtkIdType>(this->K + 1, this->Table->GetRowSize()));
      }
      else
      {
        this->Points->GetPoint(id, x);
        this->Search->FindClosestN(x, this->K + 1, scratch.Ids, scratch.Search);
      }
      vtkIdType* row = this->Result->data() + r * this->K;
      int used = 0;
      for (vtkIdType j : scratch.Ids)
      {
        if (j != id && used < this->K)
        {
          row[used++] = j;
        }
      }
      std::fill(row + used, row + this->K, -1);
    }
  }
};
}

namespace
{
// The propagation of the orientation from the kept cliques over the graph
// of the k nearest points: the best agreeing edge from an oriented point to
// one that is not comes first (a maximum spanning tree by agreement).
struct Propagation
{
  using Heap = std::priority_queue<PropagationEdge, std::vector<PropagationEdge>,
    std::greater<PropagationEdge>>;

  vtkAlgorithm* Filter;
  double* Normals;
  vtkIdType NumberOfPoints;
  int K;
  vtkIdType& PropagatedPoints;
  std::vector<char> HasNormal;
  std::vector<char> Oriented;
  std::vector<double> Labels;
  // The neighbour graph of the points still to orient (Todo; Row maps a
  // point to its place there, -1 for the others): their K nearest points,
  // and for each of them the points that have it among theirs.
  std::vector<vtkIdType> Todo;
  std::vector<vtkIdType> Row;
  std::vector<vtkIdType> Nearest;
  std::vector<vtkIdType> ReverseStart;
  std::vector<vtkIdType> Reverse;
  Heap Edges;
  vtkIdType Done = 0;

  // Flags the points with a usable normal; the number of those without.
  vtkIdType FlagNormals();
  // Orients the kept cliques (or else the largest), each a label of its
  // own; the seeds and the points they hold.
  void Seed(const std::vector<const std::vector<vtkIdType>*>& seeds, int& nextLabel,
    vtkIdType& votedPoints);
  // Lists the points still to orient.
  void ListTodo();
  // Finds the nearest rows of the points to orient; false when aborted.
  bool FindRows(vtkPoints* points, const orvane::NearestNeighbourTable* table);
  // Lists, for every point to orient, the points that have it as neighbour.
  void LinkReverse();
  // The edges from the points oriented so far.
  void PushSeedEdges();
  // Orients along the best edges until none is left; false when aborted.
  bool Grow();
  // Starts again from the largest cliques that nothing reached.
  bool OrientUnreachedCliques(const std::vector<std::vector<vtkIdType>>& cliques, int& nextLabel);
  // Starts again from single points, turned away from the centroid.
  bool OrientRemainingPoints(vtkPoints* points, int& nextLabel);

  inline void Push(vtkIdType source, vtkIdType target);
  // Edges from a newly oriented point to its neighbours still to orient.
  inline void Settle(vtkIdType x);
};

vtkIdType Propagation::FlagNormals()
{
  vtkIdType without = 0;
  for (vtkIdType i = 0; i < this->NumberOfPoints; ++i)
  {
    const double* ni = this->Normals + 3 * i;
    this->HasNormal[i] = std::isfinite(vtkMath::Dot(ni, ni)) && vtkMath::Dot(ni, ni) > 0;
    without += this->HasNormal[i] ? 0 : 1;
  }
  return without;
}

void Propagation::Seed(
  const std::vector<const std::vector<vtkIdType>*>& seeds, int& nextLabel, vtkIdType& votedPoints)
{
  for (const auto* clique : seeds)
  {
    for (vtkIdType id : *clique)
    {
      this->Oriented[id] = 1;
      this->Labels[id] = nextLabel;
    }
    votedPoints += static_cast<vtkIdType>(clique->size());
    ++nextLabel;
  }
}

void Propagation::ListTodo()
{
  for (vtkIdType i = 0; i < this->NumberOfPoints; ++i)
  {
    if (this->HasNormal[i] && !this->Oriented[i])
    {
      this->Row[i] = static_cast<vtkIdType>(this->Todo.size());
      this->Todo.push_back(i);
    }
  }
}

bool Propagation::FindRows(vtkPoints* points, const orvane::NearestNeighbourTable* table)
{
  const int k = this->K;
  const vtkIdType m = static_cast<vtkIdType>(this->Todo.size());
  const bool fromTable =
    table && table->GetRowSize() >= std::min<vtkIdType>(k + 1, table->GetNumberOfPoints());
  std::unique_ptr<orvane::PointNeighbourSearch> ownSearch;
  if (!fromTable)
  {
    ownSearch = std::make_unique<orvane::PointNeighbourSearch>(points);
  }
  this->Nearest.resize(static_cast<size_t>(m) * k);
  NearestRows rows{ fromTable ? nullptr : ownSearch.get(), fromTable ? table : nullptr, points,
    &this->Todo, k, &this->Nearest, {} };
  vtkSMPTools::For(0, m, rows);
  this->Filter->UpdateProgress(RowsProgressEnd);
  return !this->Filter->GetAbortExecute();
}

void Propagation::LinkReverse()
{
  const int k = this->K;
  const vtkIdType m = static_cast<vtkIdType>(this->Todo.size());
  this->ReverseStart.assign(m + 1, 0);
  for (vtkIdType v : this->Nearest)
  {
    if (v >= 0 && this->Row[v] >= 0)
    {
      ++this->ReverseStart[this->Row[v] + 1];
    }
  }
  std::partial_sum(
    this->ReverseStart.begin(), this->ReverseStart.end(), this->ReverseStart.begin());
  this->Reverse.resize(this->ReverseStart[m]);
  std::vector<vtkIdType> fill(this->ReverseStart.begin(), this->ReverseStart.end() - 1);
  for (vtkIdType r = 0; r < m; ++r)
  {
    for (int j = 0; j < k; ++j)
    {
      const vtkIdType v = this->Nearest[r * k + j];
      if (v >= 0 && this->Row[v] >= 0)
      {
        this->Reverse[fill[this->Row[v]]++] = this->Todo[r];
      }
    }
  }
}

inline void Propagation::Push(vtkIdType source, vtkIdType target)
{
  if (this->HasNormal[target] && !this->Oriented[target])
  {
    const double agreement =
      std::fabs(vtkMath::Dot(this->Normals + 3 * source, this->Normals + 3 * target));
    this->Edges.push({ 1.0 - agreement, target, source });
  }
}

inline void Propagation::Settle(vtkIdType x)
{
  const vtkIdType r = this->Row[x];
  if (r < 0)
  {
    return;
  }
  const int k = this->K;
  for (int j = 0; j < k; ++j)
  {
    const vtkIdType v = this->Nearest[r * k + j];
    if (v >= 0)
    {
      this->Push(x, v);
    }
  }
  for (vtkIdType e = this->ReverseStart[r]; e < this->ReverseStart[r + 1]; ++e)
  {
    this->Push(x, this->Reverse[e]);
  }
}

void Propagation::PushSeedEdges()
{
  const int k = this->K;
  const vtkIdType m = static_cast<vtkIdType>(this->Todo.size());
  for (vtkIdType r = 0; r < m; ++r)
  {
    for (int j = 0; j < k; ++j)
    {
      const vtkIdType v = this->Nearest[r * k + j];
      if (v >= 0 && this->Oriented[v])
      {
        this->Push(v, this->Todo[r]);
      }
    }
  }
}

bool Propagation::Grow()
{
  const vtkIdType m = static_cast<vtkIdType>(this->Todo.size());
  double* nd = this->Normals;
  while (!this->Edges.empty())
  {
    const PropagationEdge edge = this->Edges.top();
    this->Edges.pop();
    if (this->Oriented[edge.Target])
    {
      continue;
    }
    double* nt = nd + 3 * edge.Target;
    if (vtkMath::Dot(nd + 3 * edge.Source, nt) < 0)
    {
      nt[0] = -nt[0];
      nt[1] = -nt[1];
      nt[2] = -nt[2];
    }
    this->Oriented[edge.Target] = 1;
    this->Labels[edge.Target] = this->Labels[edge.Source];
    ++this->PropagatedPoints;
    this->Settle(edge.Target);
    if (++this->Done % LookupsPerReport == 0)
    {
      this->Filter->UpdateProgress(RowsProgressEnd +
        PropagationProgressShare * static_cast<double>(this->Done) / static_cast<double>(m));
      if (this->Filter->GetAbortExecute())
      {
        return false;
      }
    }
  }
  return true;
}

bool Propagation::OrientUnreachedCliques(
  const std::vector<std::vector<vtkIdType>>& cliques, int& nextLabel)
{
  std::vector<const std::vector<vtkIdType>*> bySize;
  for (const auto& clique : cliques)
  {
    bySize.push_back(&clique);
  }
  std::stable_sort(bySize.begin(), bySize.end(),
    [](const auto* a, const auto* b) { return a->size() > b->size(); });
  for (const auto* clique : bySize)
  {
    const bool untouched = std::none_of(
      clique->begin(), clique->end(), [&](vtkIdType id) { return this->Oriented[id] != 0; });
    if (!untouched)
    {
      continue;
    }
    for (vtkIdType id : *clique)
    {
      this->Oriented[id] = 1;
      this->Labels[id] = nextLabel;
      ++this->PropagatedPoints;
    }
    ++nextLabel;
    for (vtkIdType id : *clique)
    {
      this->Settle(id);
    }
    if (!this->Grow())
    {
      return false;
    }
  }
  return true;
}

bool Propagation::OrientRemainingPoints(vtkPoints* points, int& nextLabel)
{
  const vtkIdType n = this->NumberOfPoints;
  double centroid[3] = { 0, 0, 0 };
  for (vtkIdType i = 0; i < n; ++i)
  {
    double x[3];
    points->GetPoint(i, x);
    for (int a = 0; a < 3; ++a)
    {
      centroid[a] += x[a] / static_cast<double>(n);
    }
  }
  for (vtkIdType i : this->Todo)
  {
    if (this->Oriented[i])
    {
      continue;
    }
    double x[3];
    points->GetPoint(i, x);
    double* ni = this->Normals + 3 * i;
    const double outward[3] = { x[0] - centroid[0], x[1] - centroid[1], x[2] - centroid[2] };
    if (vtkMath::Dot(ni, outward) < 0)
    {
      ni[0] = -ni[0];
      ni[1] = -ni[1];
      ni[2] = -ni[2];
    }
    this->Oriented[i] = 1;
    this->Labels[i] = nextLabel++;
    ++this->PropagatedPoints;
    this->Settle(i);
    if (!this->Grow())
    {
      return false;
    }
  }
  return true;
}
} // namespace

bool vtkPolyDataOrientNormalsByVoting::Propagate(vtkPolyData* output, vtkDoubleArray* normals)
{
  vtkPoints* points = output->GetPoints();
  const vtkIdType n = points->GetNumberOfPoints();
  Propagation state{ this, normals->GetPointer(0), n, this->PropagationNeighbours,
    this->PropagatedPoints, std::vector<char>(n), std::vector<char>(n, 0),
    std::vector<double>(n, -1.0), {}, std::vector<vtkIdType>(n, -1), {}, {}, {}, {}, 0 };
  this->PointsWithoutNormal += state.FlagNormals();

  // The kept cliques are the seeds.
  std::vector<const std::vector<vtkIdType>*> seeds;
  const std::vector<vtkIdType>* largest = nullptr;
  for (const auto& clique : this->Cliques)
  {
    if (this->MinCliqueSize <= 0 || static_cast<vtkIdType>(clique.size()) > this->MinCliqueSize)
    {
      seeds.push_back(&clique);
    }
    if (!largest || clique.size() > largest->size())
    {
      largest = &clique;
    }
  }
  if (seeds.empty() && largest)
  {
    seeds.push_back(largest);
  }
  int nextLabel = 0;
  state.Seed(seeds, nextLabel, this->VotedPoints);

  state.ListTodo();
  if (!state.Todo.empty())
  {
    if (!state.FindRows(points, this->TableFor(points)))
    {
      return false;
    }
    state.LinkReverse();
    state.PushSeedEdges();
    // Parts that no kept clique reached: their largest cliques first, then
    // single points, turned away from the centroid of the cloud.
    if (!state.Grow() || !state.OrientUnreachedCliques(this->Cliques, nextLabel) ||
      !state.OrientRemainingPoints(points, nextLabel))
    {
      return false;
    }
  }

  normals->Modified();
  output->GetPointData()->SetNormals(normals);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfValues(n);
  std::copy(state.Labels.begin(), state.Labels.end(), scalars->GetPointer(0));
  output->GetPointData()->SetScalars(scalars);
  orvane::LogInfo() << "Oriented " << this->VotedPoints << " points in " << seeds.size()
                    << " cliques by voting and " << this->PropagatedPoints
                    << " by propagation from their neighbours; " << this->PointsWithoutNormal
                    << " points have no normal";
  return true;
}

void vtkPolyDataOrientNormalsByVoting::SetNeighbourTable(
  std::shared_ptr<const orvane::NearestNeighbourTable> table)
{
  if (table != this->NeighbourTable)
  {
    this->NeighbourTable = std::move(table);
    this->Modified();
  }
}

// Null tells the caller to build a search of its own, either because no table is set or because it
// belongs to other points. The pointer is not owned by the caller and is valid only while
// NeighbourTable holds the table.
const orvane::NearestNeighbourTable* vtkPolyDataOrientNormalsByVoting::TableFor(
  vtkPoints* points) const
{
  return this->NeighbourTable && this->NeighbourTable->Describes(points)
    ? this->NeighbourTable.get()
    : nullptr;
}

void vtkPolyDataOrientNormalsByVoting::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "NeighbourAngle: " << this->NeighbourAngle << "\n";
  os << indent << "MinCliqueSize: " << this->MinCliqueSize << "\n";
  os << indent << "LargestCliqueOnly: " << this->LargestCliqueOnly << "\n";
  os << indent << "PropagateOrientation: " << this->PropagateOrientation << "\n";
  os << indent << "PropagationNeighbours: " << this->PropagationNeighbours << "\n";
  os << indent << "ReferencePolyData: " << this->ReferencePolyData.Get() << "\n";
  os << indent << "NeighbourTable: " << (this->NeighbourTable ? "set" : "none") << "\n";
}
