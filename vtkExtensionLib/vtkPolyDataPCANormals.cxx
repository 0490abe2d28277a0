/*
 * Estimates a normal at every point of a cloud by fitting a plane to the points around it: the
 * eigenvector of their covariance with the smallest eigenvalue is the normal. RequestData first
 * has FitPlanes run the fits in parallel, through PCAWorker, into per-point arrays held in a local
 * Fits. The thresholds, loosened from the fits themselves if RobustThresholds is on, then sort the
 * points into outcomes, and BuildOutput writes the kept ones as vertices with normals and scalars.
 * The order matters: ClassifyFits fills the Counts from which BuildOutput sizes its arrays, and
 * BuildOutput gathers the neighbour statistics that LogOutcomes prints.
 */
#include "vtkPolyDataPCANormals.h"

#include "NearestNeighbourTable.h"
#include "PointNeighbourSearch.h"
#include "RobustStatistics.h"
#include "SMPBatches.h"
#include "SymmetricEigen3.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkTimerLog.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkPolyDataPCANormals);

namespace
{
// Outcome of the fit of one point, before the rejection thresholds.
enum FitStatus : unsigned char
{
  // The one outcome for which Normal, Distance and Ratio hold a result; for the others they keep
  // the zeros FitPlanes put there.
  Fitted,
  NoNeighbours,
  NoEigenvalues
};

// Fewest points found (the point itself among them) for a fit: the point
// and three neighbours.
constexpr vtkIdType MinimumFitPoints = 4;
// The variance along the normal is given in per cent of the total.
constexpr double Percent = 100.0;
// Robust thresholds: the median plus this many standard deviations, each
// this many median absolute deviations (for normally spread values).
constexpr double RobustDeviations = 6;
constexpr double MadToStandardDeviation = 1.4826;
// At most 25 %: a neighbourhood spread evenly in all three directions has
// 33 %, and no noise makes a volume a surface.
constexpr double MaxRobustRatio = 25.0;
// Progress at the end of the search set-up and of the fits.
constexpr double SearchProgressEnd = 0.2;
constexpr double FitsProgressEnd = 0.9;

// Results indexed by input point id, with three consecutive values per point in Normal. Threads
// write different elements of the same vectors at the same time, which byte-sized statuses allow
// and a packed vector<bool> would not.
struct PCAResult
{
  std::vector<unsigned char> Status;
  std::vector<double> Normal;
  std::vector<double> Distance;
  std::vector<double> Ratio;
  std::vector<vtkIdType> NeighbourCount;
};

// The parallel functor. It holds bare pointers to locals of FitPlanes, so it must not outlive that
// call. Search is null when Table is set, and the other way round.
struct PCAWorker
{
  const double* Points;
  const orvane::PointNeighbourSearch* Search;
  const orvane::NearestNeighbourTable* Table;
  bool RadiusMode;
  double SearchRadius;
  int PointsPerNormals;
  int MinimumNeighbours;
  PCAResult* Result;
  const vtkIdType* Order;

  struct Scratch
  {
    orvane::PointNeighbourSearch::Scratch Search;
    std::vector<vtkIdType> Ids;
  };
  // One scratch per thread, so that the id lists and search buffers are reused from point to point
  // without locking.
  vtkSMPThreadLocal<Scratch> Local;

  // Nothing to prepare here or to merge in Reduce: each result goes straight to its point's own
  // slot.
  void Initialize() {}

  void operator()(vtkIdType begin, vtkIdType end)
  {
    Scratch& scratch = this->Local.Local();
    for (vtkIdType k = begin; k < end; ++k)
    {
      // The range counts positions in the spatial order, not point ids; neighbouring positions lie
      // close together in space.
      const vtkIdType i = this->Order[k];
      this->Result->Status[i] = this->Estimate(i, scratch);
    }
  }

  void Reduce() {}

  /// The `n` nearest points of point `pid` into scratch.Ids, from the table
  /// when it holds them; returns the squared distance of the farthest.
  double Nearest(vtkIdType pid, int n, Scratch& scratch) const
  {
    // When the cloud has fewer than n points, rows that hold the whole cloud are enough: with 5
    // points and n = 10, a row size of 5 passes.
    const double* p = this->Points + 3 * pid;
    if (this->Table &&
      this->Table->GetRowSize() >= std::min<vtkIdType>(n, this->Table->GetNumberOfPoints()))
    {
      // Relies on rows sorted nearest first: the leading entries are the nearest points and the
      // last one copied is the farthest.
      const std::int32_t* row = this->Table->Row(pid);
      const int count = static_cast<int>(std::min<vtkIdType>(n, this->Table->GetRowSize()));
      scratch.Ids.assign(row, row + count);
      // Leaves before row[count - 1] would read ahead of the row.
      if (count == 0)
      {
        return -1;
      }
      // As the tree measures it.
      const double* q = this->Points + 3 * static_cast<vtkIdType>(row[count - 1]);
      const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      return dx * dx + dy * dy + dz * dz;
    }
    this->Search->FindClosestN(p, n, scratch.Ids, scratch.Search);
    // Reads what the query just above left in the scratch, so no other query may come between the
    // two.
    return orvane::PointNeighbourSearch::LastDistance2(scratch.Search);
  }

  void WithinRadius(const double* p, Scratch& scratch) const
  {
    if (this->Table)
    {
      this->Table->FindWithinRadius(p, this->SearchRadius, scratch.Ids, scratch.Search);
    }
    else
    {
      this->Search->FindWithinRadius(p, this->SearchRadius, scratch.Ids, scratch.Search);
    }
  }

  // Fits one point and returns its FitStatus. It writes only the slots of pid, which is what lets
  // the threads run without locks.
  unsigned char Estimate(vtkIdType pid, Scratch& scratch) const
  {
    const double* p = this->Points + 3 * pid;
    if (this->RadiusMode && this->MinimumNeighbours > 0)
    {
      // The radius holds at least MinimumNeighbours points exactly when the
      // farthest of the MinimumNeighbours nearest lies within it.
      const double last = this->Nearest(pid, this->MinimumNeighbours, scratch);
      // When the test fails, the ids from Nearest stay in place and the fit uses them although
      // some lie outside the radius. With MinimumNeighbours 10 and the tenth point at distance 3
      // for a radius of 2, the ten nearest are used; a cloud of fewer than ten points is used
      // whole.
      if (static_cast<int>(scratch.Ids.size()) == this->MinimumNeighbours &&
        last <= this->SearchRadius * this->SearchRadius)
      {
        this->WithinRadius(p, scratch);
      }
    }
    else if (this->RadiusMode)
    {
      this->WithinRadius(p, scratch);
    }
    else
    {
      // PointsPerNormals counts the point itself, so 4 is the smallest setting that gives a fit.
      this->Nearest(pid, this->PointsPerNormals, scratch);
    }
    const vtkIdType found = static_cast<vtkIdType>(scratch.Ids.size());
    this->Result->NeighbourCount[pid] = found - 1;
    if (found < MinimumFitPoints)
    {
      return NoNeighbours;
    }

    // The point itself is left out of the centroid and the covariance, so that its distance to the
    // plane is measured against its neighbours alone.
    double centroid[3] = { 0, 0, 0 };
    // Counted rather than taken as found - 1, since among coincident points the query may return
    // others in place of pid. With at least four ids found, k is at least 3.
    int k = 0;
    for (vtkIdType id : scratch.Ids)
    {
      if (id == pid)
      {
        continue;
      }
      const double* q = this->Points + 3 * id;
      centroid[0] += q[0];
      centroid[1] += q[1];
      centroid[2] += q[2];
      ++k;
    }
    centroid[0] /= k;
    centroid[1] /= k;
    centroid[2] /= k;

    // Columns of the symmetric covariance matrix. Only the upper triangle is summed; the rest is
    // mirrored afterwards.
    double c0[3] = { 0, 0, 0 }, c1[3] = { 0, 0, 0 }, c2[3] = { 0, 0, 0 };
    for (vtkIdType id : scratch.Ids)
    {
      if (id == pid)
      {
        continue;
      }
      const double* q = this->Points + 3 * id;
      const double d[3] = { q[0] - centroid[0], q[1] - centroid[1], q[2] - centroid[2] };
      c0[0] += d[0] * d[0];
      c0[1] += d[0] * d[1];
      c0[2] += d[0] * d[2];
      c1[1] += d[1] * d[1];
      c1[2] += d[1] * d[2];
      c2[2] += d[2] * d[2];
    }
    // Mirrored before the division below, so that each of the nine entries is divided exactly
    // once.
    c1[0] = c0[1];
    c2[0] = c0[2];
    c2[1] = c1[2];
    for (int j = 0; j < 3; ++j)
    {
      c0[j] /= k;
      c1[j] /= k;
      c2[j] /= k;
    }
    const double covariance[3][3] = { { c0[0], c0[1], c0[2] }, { c1[0], c1[1], c1[2] },
      { c2[0], c2[1], c2[2] } };
    double eigenvalues[3];
    double n[3];
    if (!orvane::SmallestEigenvector(covariance, eigenvalues, n))
    {
      return NoEigenvalues;
    }
    const double sum = eigenvalues[0] + eigenvalues[1] + eigenvalues[2];
    // Written as a negation so that NaN is caught along with zero, the sum when all neighbours
    // coincide. It also guards the division for the ratio.
    if (!(sum > 0))
    {
      return NoEigenvalues;
    }
    std::copy(n, n + 3, &this->Result->Normal[3 * pid]);
    // eigenvalues[2] is taken as the smallest. Eigenvalues 6, 3 and 1 give 10 %; a perfect plane
    // gives 0 %.
    this->Result->Ratio[pid] = Percent * eigenvalues[2] / sum;
    // The offset from the centroid projected on the normal. The absolute value is needed because
    // the sign of an eigenvector is arbitrary; the normals are not oriented here.
    this->Result->Distance[pid] = std::fabs(
      (p[0] - centroid[0]) * n[0] + (p[1] - centroid[1]) * n[1] + (p[2] - centroid[2]) * n[2]);
    return Fitted;
  }
};

// Median plus six robust standard deviations of `values` (reordered).
double RobustUpperBound(std::vector<double>& values)
{
  // The factor is 6 * 1.4826 = 8.8956: a median of 2 with a deviation of 0.5 gives about 6.45.
  double median = 0, deviation = 0;
  orvane::MedianAndDeviation(values, median, deviation);
  return median + RobustDeviations * MadToStandardDeviation * deviation;
}
}

// The fits of all points, their outcomes after the thresholds, and the
// neighbour counts of the accepted ones.
struct vtkPolyDataPCANormals::Fits : PCAResult
{
  // The outcome after the thresholds, which also indexes Counts; Status keeps the bare result of
  // the fit.
  std::vector<unsigned char> Outcome;
  vtkIdType MinCount = std::numeric_limits<vtkIdType>::max();
  vtkIdType MaxCount = 0;
  vtkIdType SumCount = 0;
};

// Returns 0 for rejected input or when memory runs out, and 1 with an empty output when FitPlanes
// stops early.
int vtkPolyDataPCANormals::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!this->CheckInput(input, output))
  {
    return 0;
  }
  vtkPoints* points = input->GetPoints();

  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();
  const bool radiusMode = this->SearchMode == 0;
  if (radiusMode)
  {
    orvane::LogDebug() << "Compute local PCA by searching in a radius of " << this->SearchRadius;
  }
  else
  {
    orvane::LogDebug() << "Compute local PCA with the " << this->PointsPerNormals
                       << " nearest points";
  }

  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  // ClassifyFits only increments, so counts left from an earlier run would add up.
  std::fill(std::begin(this->Counts), std::end(this->Counts), 0);
  // The limits in force are kept apart from the set ones, so that robust thresholds never
  // overwrite the user's settings.
  this->UsedMaxPlaneDistance = this->MaxPlaneDistance;
  this->UsedMax3EigenValue = this->Max3EigenValue;
  try
  {
    Fits fits;
    if (!this->FitPlanes(points, n, fits))
    {
      // Half-finished fits are not passed on.
      output->Initialize();
      return 1;
    }
    this->UpdateProgress(FitsProgressEnd);
    if (this->RobustThresholds)
    {
      this->ChooseThresholds(fits, n);
    }
    this->ClassifyFits(fits, n);
    this->BuildOutput(points, n, fits, output);
    this->LogOutcomes(n, fits);
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Out of memory estimating normals of " << n << " points");
    output->Initialize();
    return 0;
  }

  timer->StopTimer();
  orvane::LogDebug() << "Creating PCA normals took " << timer->GetElapsedTime() << " s";
  return 1;
}

bool vtkPolyDataPCANormals::CheckInput(vtkPolyData* input, vtkPolyData* output)
{
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output poly data");
    return false;
  }
  // A NaN or infinite coordinate would spread through the centroid and covariance of every
  // neighbourhood that holds it.
  if (!orvane::AllPointsFinite(input->GetPoints()))
  {
    vtkErrorMacro("Input has non-finite point coordinates");
    return false;
  }
  if (this->SearchMode == 1 && this->PointsPerNormals < 1)
  {
    vtkErrorMacro("PointsPerNormals must be at least 1, not " << this->PointsPerNormals);
    return false;
  }
  return true;
}

bool vtkPolyDataPCANormals::FitPlanes(vtkPoints* points, vtkIdType n, Fits& fits)
{
  // These defaults reach the output for points without a fit, as Estimate writes normal, distance
  // and ratio only on success.
  fits.Status.assign(n, NoNeighbours);
  fits.Normal.assign(3 * static_cast<size_t>(n), 0.0);
  fits.Distance.assign(n, 0.0);
  fits.Ratio.assign(n, 0.0);
  fits.NeighbourCount.assign(n, 0);
  // Without points there is nothing to build a search on; RequestData goes on and produces an
  // empty output.
  if (n == 0)
  {
    return true;
  }
  const bool radiusMode = this->SearchMode == 0;
  // The table serves when it describes these points and its rows hold
  // as many nearest points as the fits take (radius queries it answers
  // at any row size).
  const int nearest = radiusMode ? this->MinimumNeighbours : this->PointsPerNormals;
  // Nearest repeats this row size test for each query. The two must stay in step, because no
  // search is built when the table is chosen and Nearest would then fall back on a null pointer.
  const orvane::NearestNeighbourTable* table = this->NeighbourTable &&
      this->NeighbourTable->Describes(points) &&
      this->NeighbourTable->GetRowSize() >= std::min<vtkIdType>(std::max(nearest, 0), n)
    ? this->NeighbourTable.get()
    : nullptr;
  std::unique_ptr<orvane::PointNeighbourSearch> ownSearch;
  std::vector<vtkIdType> ownOrder;
  if (!table)
  {
    ownSearch = std::make_unique<orvane::PointNeighbourSearch>(points);
    ownOrder = ownSearch->SpatialOrder();
  }
  // Every point writes only its own results, so the order of the
  // queries changes nothing but their speed.
  const std::vector<vtkIdType>& order = table ? table->GetSpatialOrder() : ownOrder;
  // A flat copy in double precision, whatever type the input stores, so the threads read a plain
  // array instead of calling into vtkPoints.
  std::vector<double> coordinates(3 * static_cast<size_t>(n));
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->GetPoint(i, &coordinates[3 * i]);
  }
  this->UpdateProgress(SearchProgressEnd);
  if (this->GetAbortExecute())
  {
    return false;
  }
  // Aggregate initialisation: the values follow the order of PCAWorker's fields, the last braces
  // being Local. A field added or moved there must be matched here.
  PCAWorker worker{ coordinates.data(), ownSearch.get(), table, radiusMode, this->SearchRadius,
    this->PointsPerNormals, this->MinimumNeighbours, &fits, order.data(), {} };
  return orvane::smp::ForWithProgress(this, 0, n, SearchProgressEnd, FitsProgressEnd, worker);
}

void vtkPolyDataPCANormals::ChooseThresholds(const Fits& fits, vtkIdType n)
{
  std::vector<double> values;
  values.reserve(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (fits.Status[i] == Fitted)
    {
      values.push_back(fits.Ratio[i]);
    }
  }
  // The fits can only loosen the set limit, and never beyond 25 %. With 5 % set, a bound of 8
  // gives 8 and a bound of 40 gives 25; a set limit of 30 stays 30.
  this->UsedMax3EigenValue =
    std::max(this->Max3EigenValue, std::min(MaxRobustRatio, RobustUpperBound(values)));
  // The same buffer serves the distances; clearing it keeps its capacity.
  values.clear();
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (fits.Status[i] == Fitted)
    {
      values.push_back(fits.Distance[i]);
    }
  }
  // Also only loosened, but without a cap, since a distance depends on the units of the cloud.
  this->UsedMaxPlaneDistance = std::max(this->MaxPlaneDistance, RobustUpperBound(values));
  orvane::LogDebug() << "Thresholds from the fits: variance along the normal below "
                     << this->UsedMax3EigenValue << " %, distance to the plane below "
                     << this->UsedMaxPlaneDistance;
}

// The first test that applies names the outcome: a point both too thick and too far from its plane
// counts as TooThick. A value equal to its limit is rejected.
void vtkPolyDataPCANormals::ClassifyFits(Fits& fits, vtkIdType n)
{
  std::vector<unsigned char>& status = fits.Outcome;
  status.resize(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (fits.Status[i] == NoNeighbours)
    {
      status[i] = TooFewNeighbours;
    }
    else if (fits.Status[i] == NoEigenvalues)
    {
      status[i] = BadEigenvalues;
    }
    else if (fits.Ratio[i] >= this->UsedMax3EigenValue)
    {
      status[i] = TooThick;
    }
    else if (fits.Distance[i] >= this->UsedMaxPlaneDistance)
    {
      status[i] = TooFarFromPlane;
    }
    else
    {
      status[i] = Accepted;
    }
    // Each point is counted once, so the counts add up to n.
    ++this->Counts[status[i]];
  }
}

void vtkPolyDataPCANormals::BuildOutput(
  vtkPoints* points, vtkIdType n, Fits& fits, vtkPolyData* output)
{
  const std::vector<unsigned char>& status = fits.Outcome;
  const bool keepAll = this->KeepAllPoints != 0;
  // The arrays below are sized by this before the loop, so the loop must keep exactly as many
  // points as ClassifyFits counted.
  const vtkIdType kept = keepAll ? n : this->Counts[Accepted];

  // Every point in its order: the input's points serve as they are.
  const bool sharePoints = keepAll && points && points->GetDataType() == VTK_DOUBLE;
  // Stays empty when the input's points are shared. Points of another type, such as float, are
  // copied and stored as double.
  vtkNew<vtkPoints> outPoints;
  outPoints->SetDataTypeToDouble();
  outPoints->SetNumberOfPoints(sharePoints ? 0 : kept);
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(kept);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfValues(kept);
  vtkNew<vtkUnsignedCharArray> statusArray;
  statusArray->SetName("NormalStatus");
  statusArray->SetNumberOfValues(keepAll ? n : 0);
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(kept);
  vtkNew<vtkIdTypeArray> offsets;
  // One more than the cells, as each vertex cell ends where the next begins: three points give
  // offsets 0, 1, 2, 3 and connectivity 0, 1, 2.
  offsets->SetNumberOfValues(kept + 1);

  vtkIdType minCount = std::numeric_limits<vtkIdType>::max(), maxCount = 0, sumCount = 0;
  // The output index, which falls behind i as points are dropped: if only points 0 and 2 are
  // accepted, point 2 goes to slot 1.
  vtkIdType next = 0;
  double p[3];
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (!keepAll && status[i] != Accepted)
    {
      continue;
    }
    if (!sharePoints)
    {
      points->GetPoint(i, p);
      outPoints->SetPoint(next, p);
    }
    // With KeepAllPoints, a point rejected by a threshold still carries its fitted normal, while
    // one without a fit carries a zero vector.
    normals->SetTypedTuple(next, &fits.Normal[3 * i]);
    // Points without a fit get 0 here, the same as a perfect fit; NormalStatus tells them apart.
    scalars->SetValue(next, this->ScalarMode == 1 ? fits.Distance[i] : fits.Ratio[i]);
    connectivity->SetValue(next, next);
    offsets->SetValue(next, next);
    if (keepAll)
    {
      statusArray->SetValue(next, status[i]);
    }
    // The statistics cover accepted points only, even when all points are written.
    if (status[i] == Accepted)
    {
      const vtkIdType count = fits.NeighbourCount[i];
      minCount = std::min(minCount, count);
      maxCount = std::max(maxCount, count);
      sumCount += count;
    }
    ++next;
  }
  fits.MinCount = minCount;
  fits.MaxCount = maxCount;
  fits.SumCount = sumCount;
  offsets->SetValue(kept, kept);
  vtkNew<vtkCellArray> verts;
  verts->SetData(offsets, connectivity);

  // Must come before the setters, as it empties the output. Other point data of the input is not
  // carried over.
  output->Initialize();
  output->SetPoints(sharePoints ? points : outPoints.GetPointer());
  output->SetVerts(verts);
  output->GetPointData()->SetScalars(scalars);
  output->GetPointData()->SetNormals(normals);
  if (keepAll)
  {
    output->GetPointData()->AddArray(statusArray);
  }
}

void vtkPolyDataPCANormals::LogOutcomes(vtkIdType n, const Fits& fits) const
{
  const vtkIdType accepted = this->Counts[Accepted];
  if (this->KeepAllPoints != 0)
  {
    // Points beyond a threshold do have a normal and are not counted here: of 100 points, 3 with
    // too few neighbours and 2 with bad eigenvalues leave 95 with normals.
    const vtkIdType withoutFit = this->Counts[TooFewNeighbours] + this->Counts[BadEigenvalues];
    orvane::LogInfo() << "Created " << n << " points, " << n - withoutFit << " with normals ("
                      << accepted << " within the thresholds) and " << withoutFit
                      << " without a normal";
  }
  else
  {
    orvane::LogInfo() << "Created " << accepted << " points with normals";
  }
  orvane::LogDebug() << "Points with not enough neighbours to use for normal calculation "
                     << this->Counts[TooFewNeighbours];
  orvane::LogDebug() << "Points with bad evals " << this->Counts[BadEigenvalues];
  orvane::LogDebug() << "Points where the 3rd Eigenvector explained more than "
                     << this->UsedMax3EigenValue << " % of the variation "
                     << this->Counts[TooThick];
  orvane::LogDebug() << "Points where the distance to the fitted plane was more than "
                     << this->UsedMaxPlaneDistance << " " << this->Counts[TooFarFromPlane];
  // With nothing accepted the average would divide by zero and MinCount would still hold its huge
  // starting value. The average is an integer division: 25 over 2 points prints 12.
  if (this->SearchMode == 0 && accepted > 0)
  {
    orvane::LogDebug() << "For the normals computed: min number of point used: " << fits.MinCount
                       << " max number " << fits.MaxCount << " average number "
                       << fits.SumCount / accepted;
  }
}

// Prints the thresholds as set, not the ones the last run used.
void vtkPolyDataPCANormals::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "PointsPerNormals: " << this->PointsPerNormals << "\n";
  os << indent << "MaxPlaneDistance: " << this->MaxPlaneDistance << "\n";
  os << indent << "Max3EigenValue: " << this->Max3EigenValue << "\n";
  os << indent << "ScalarMode: " << this->ScalarMode << "\n";
  os << indent << "SearchMode: " << this->SearchMode << "\n";
  os << indent << "MinimumNeighbours: " << this->MinimumNeighbours << "\n";
  os << indent << "RobustThresholds: " << this->RobustThresholds << "\n";
  os << indent << "KeepAllPoints: " << this->KeepAllPoints << "\n";
  os << indent << "NeighbourTable: " << (this->NeighbourTable ? "set" : "none") << "\n";
}

void vtkPolyDataPCANormals::SetNeighbourTable(
  std::shared_ptr<const orvane::NearestNeighbourTable> table)
{
  // Compares the pointers, not the contents, so setting the same table again does not make the
  // filter run anew. Whether the table fits the input is tested at each run in FitPlanes.
  if (table != this->NeighbourTable)
  {
    this->NeighbourTable = std::move(table);
    this->Modified();
  }
}
