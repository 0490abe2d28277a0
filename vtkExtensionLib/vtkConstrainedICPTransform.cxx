#include "vtkConstrainedICPTransform.h"

#include "ClosestCellTree.h"
#include "PointNeighbourSearch.h"
#include "RegistrationHelpers.h"
#include "SMPBatches.h"
#include "vtkLandmarkTransformDirectQuart.h"
#include "vtkPolyDataPCANormals.h"
#include <CMultiTimer.h>
#include <Log.h>

#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkFeatureEdges.h>
#include <vtkLandmarkTransform.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkTransform.h>
#include <vtkTriangle.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkConstrainedICPTransform);

namespace
{
// Starts a stage of the process-wide timer and stops it at scope exit.
class TimedStage
{
public:
  explicit TimedStage(const char* name)
    : Name(name)
  {
    orvane::CMultiTimer::Instance().StartStage(this->Name, 1);
  }
  ~TimedStage() { orvane::CMultiTimer::Instance().StopStage(this->Name); }
  TimedStage(const TimedStage&) = delete;
  TimedStage& operator=(const TimedStage&) = delete;

private:
  const char* Name;
};

void Apply(const vtkMatrix4x4* matrix, const double in[3], double out[3])
{
  const double(*m)[4] = matrix->Element;
  for (int r = 0; r < 3; ++r)
  {
    out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2] + m[r][3];
  }
}

// Neighbours that describe a point of a cloud: its normal and its border.
constexpr int CloudNeighbours = 16;
// Angular gap between a cloud point's neighbours, seen in its tangent
// plane, beyond which its neighbourhood is one-sided (90 degrees).
constexpr double MaximumNeighbourGap = 0.5 * vtkMath::Pi();
// Fewest neighbours off the point itself that can surround it.
constexpr size_t MinimumSurroundingNeighbours = 3;
// Unknowns of a point-to-plane step: a small rotation and a translation.
constexpr int RigidDegreesOfFreedom = 6;
// Values per point-to-plane pair: the point, its match and the normal.
constexpr size_t ValuesPerPlanePair = 9;

// Robust standard deviations per median absolute deviation (normal noise).
constexpr double MADToSigma = 1.4826;
// The source counts as close enough for the offset tests when this share
// of its matches lie within this many target sample spacings.
constexpr double CloseQuantile = 0.25;
constexpr double CloseSpacings = 2;

// Positions kept for StopAtCycles: cycles of up to four steps are found.
constexpr size_t RecentPositions = 4;
// The overlap distance, in target sample spacings, when none is given.
constexpr double OverlapSpacings = 1;

// The coarse-to-fine schedule of the landmarks: up to FirstCoarseEnd of
// the iteration limit, every landmark whose index is a multiple of
// 1 / FirstCoarseShare of their number is used (FirstCoarseShare of them),
// and so on; past ThirdCoarseEnd all of them are.
constexpr double FirstCoarseShare = 0.03;
constexpr double FirstCoarseEnd = 0.1;
constexpr double SecondCoarseShare = 0.05;
constexpr double SecondCoarseEnd = 0.2;
constexpr double ThirdCoarseShare = 0.1;
constexpr double ThirdCoarseEnd = 0.3;

// Unit normals of a point cloud, three per point: its own point normals,
// or else PCA normals of its nearest points; zero where there is none.
std::vector<double> CloudNormals(vtkPolyData* cloud)
{
  const vtkIdType n = cloud->GetNumberOfPoints();
  std::vector<double> normals(3 * static_cast<size_t>(n), 0.0);
  vtkDataArray* given = cloud->GetPointData()->GetNormals();
  vtkSmartPointer<vtkPolyData> estimated;
  if (!given || given->GetNumberOfComponents() != 3 || given->GetNumberOfTuples() != n)
  {
    vtkNew<vtkPolyData> points;
    points->SetPoints(cloud->GetPoints());
    vtkNew<vtkPolyDataPCANormals> pca;
    pca->SetInputData(points);
    pca->SetSearchMode(1);
    pca->SetPointsPerNormals(CloudNeighbours);
    pca->KeepAllPointsOn();
    pca->Update();
    estimated = pca->GetOutput();
    given = estimated->GetPointData()->GetNormals();
    if (!given || given->GetNumberOfTuples() != n)
    {
      return normals;
    }
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    double* v = &normals[3 * static_cast<size_t>(i)];
    given->GetTuple(i, v);
    const double length = vtkMath::Norm(v);
    if (std::isfinite(length) && length > 0)
    {
      v[0] /= length;
      v[1] /= length;
      v[2] /= length;
    }
    else
    {
      v[0] = v[1] = v[2] = 0;
    }
  }
  return normals;
}

// The unit point normals of `data`, three per point; empty when it has
// none (or not one per point).
std::vector<double> UnitPointNormals(vtkPolyData* data)
{
  std::vector<double> unit;
  vtkDataArray* given = data ? data->GetPointData()->GetNormals() : nullptr;
  const vtkIdType n = data ? data->GetNumberOfPoints() : 0;
  if (!given || given->GetNumberOfComponents() != 3 || given->GetNumberOfTuples() != n || n == 0)
  {
    return unit;
  }
  unit.resize(3 * static_cast<size_t>(n));
  for (vtkIdType i = 0; i < n; ++i)
  {
    double* v = &unit[3 * static_cast<size_t>(i)];
    given->GetTuple(i, v);
    const double length = vtkMath::Norm(v);
    for (int k = 0; k < 3; ++k)
    {
      v[k] = std::isfinite(length) && length > 0 ? v[k] / length : 0.0;
    }
  }
  return unit;
}

// The value below which the share `q` of `values` lies (reordered); 0 for
// none.
double Quantile(std::vector<double>& values, double q)
{
  if (values.empty())
  {
    return 0;
  }
  auto at =
    values.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The median of `values` (reordered; the upper one of an even number);
// 0 for none.
double Median(std::vector<double>& values)
{
  if (values.empty())
  {
    return 0;
  }
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Whether the neighbourhood of a cloud point is one-sided: its nearest
// points, seen in its tangent plane, leave an angular gap of more than 90
// degrees. Points without a normal count as border.
bool OneSided(const double p[3], const double normal[3], vtkPoints* points,
  const std::vector<vtkIdType>& neighbours, vtkIdType self, std::vector<double>& angles)
{
  if (vtkMath::Dot(normal, normal) == 0)
  {
    return true;
  }
  double n[3] = { normal[0], normal[1], normal[2] };
  double u[3], v[3];
  vtkMath::Perpendiculars(n, u, v, 0);
  angles.clear();
  for (vtkIdType id : neighbours)
  {
    if (id == self)
    {
      continue;
    }
    double q[3];
    points->GetPoint(id, q);
    const double d[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
    const double x = vtkMath::Dot(d, u), y = vtkMath::Dot(d, v);
    if (x != 0 || y != 0)
    {
      angles.push_back(std::atan2(y, x));
    }
  }
  if (angles.size() < MinimumSurroundingNeighbours)
  {
    return true;
  }
  std::sort(angles.begin(), angles.end());
  double gap = angles.front() + 2 * vtkMath::Pi() - angles.back();
  for (size_t k = 1; k < angles.size(); ++k)
  {
    gap = std::max(gap, angles[k] - angles[k - 1]);
  }
  return gap > MaximumNeighbourGap;
}

// One point-to-plane step (Chen and Medioni): the small rigid motion that
// minimises the sum of squared distances of the points p to the planes
// through their matches q with normals n, linearised in the rotation.
// `pairs` holds p, q, n for every pair. False when the pairs do not fix
// all six degrees of freedom.
bool PointToPlaneStep(const std::vector<double>& pairs, vtkMatrix4x4* step)
{
  double a[RigidDegreesOfFreedom][RigidDegreesOfFreedom] = {};
  double b[RigidDegreesOfFreedom] = {};
  const size_t count = pairs.size() / ValuesPerPlanePair;
  if (count < RigidDegreesOfFreedom)
  {
    return false;
  }
  for (size_t k = 0; k < count; ++k)
  {
    const double* p = &pairs[ValuesPerPlanePair * k];
    const double* q = p + 3;
    const double* n = p + 6;
    double row[RigidDegreesOfFreedom];
    vtkMath::Cross(p, n, row);
    row[3] = n[0];
    row[4] = n[1];
    row[5] = n[2];
    const double r = (q[0] - p[0]) * n[0] + (q[1] - p[1]) * n[1] + (q[2] - p[2]) * n[2];
    for (int i = 0; i < RigidDegreesOfFreedom; ++i)
    {
      b[i] += row[i] * r;
      for (int j = 0; j < RigidDegreesOfFreedom; ++j)
      {
        a[i][j] += row[i] * row[j];
      }
    }
  }
  double* rows[RigidDegreesOfFreedom] = { a[0], a[1], a[2], a[3], a[4], a[5] };
  int pivots[RigidDegreesOfFreedom];
  double scratch[RigidDegreesOfFreedom];
  if (vtkMath::LUFactorLinearSystem(rows, pivots, RigidDegreesOfFreedom, scratch) == 0)
  {
    return false;
  }
  vtkMath::LUSolveLinearSystem(rows, pivots, b, RigidDegreesOfFreedom);
  for (double v : b)
  {
    if (!std::isfinite(v))
    {
      return false;
    }
  }
  vtkNew<vtkTransform> motion;
  motion->PostMultiply();
  const double angle = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  if (angle > 0)
  {
    motion->RotateWXYZ(vtkMath::DegreesFromRadians(angle), b[0], b[1], b[2]);
  }
  motion->Translate(b[3], b[4], b[5]);
  step->DeepCopy(motion->GetMatrix());
  return true;
}

void Centroid(vtkPoints* points, double centroid[3])
{
  centroid[0] = centroid[1] = centroid[2] = 0;
  const vtkIdType n = points->GetNumberOfPoints();
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    for (int k = 0; k < 3; ++k)
    {
      centroid[k] += p[k];
    }
  }
  for (int k = 0; k < 3 && n > 0; ++k)
  {
    centroid[k] /= n;
  }
}
} // namespace

vtkConstrainedICPTransform::vtkConstrainedICPTransform()
  : LandmarkTransform(vtkLandmarkTransform::New())
  , CheckMatrix(vtkMatrix4x4::New())
{
}

vtkConstrainedICPTransform::~vtkConstrainedICPTransform()
{
  this->SetSource(nullptr);
  this->SetTarget(nullptr);
  this->LandmarkTransform->Delete();
  this->CheckMatrix->Delete();
}

void vtkConstrainedICPTransform::SetSource(vtkPolyData* source)
{
  vtkSetObjectBodyMacro(Source, vtkPolyData, source);
}

void vtkConstrainedICPTransform::SetTarget(vtkPolyData* target)
{
  vtkSetObjectBodyMacro(Target, vtkPolyData, target);
}

void vtkConstrainedICPTransform::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  if (this->Source)
  {
    os << indent << "Source: " << this->Source << "\n";
  }
  else
  {
    os << indent << "Source: (none)\n";
  }
  if (this->Target)
  {
    os << indent << "Target: " << this->Target << "\n";
  }
  else
  {
    os << indent << "Target: (none)\n";
  }
  os << indent << "MaximumNumberOfIterations: " << this->MaximumNumberOfIterations << "\n";
  os << indent << "CheckMeanDistance: " << this->CheckMeanDistance << "\n";
  os << indent << "MeanDistanceMode: " << (this->MeanDistanceMode ? "AbsoluteValue" : "RMS")
     << "\n";
  os << indent << "MaximumMeanDistance: " << this->MaximumMeanDistance << "\n";
  os << indent << "MaximumNumberOfLandmarks: " << this->MaximumNumberOfLandmarks << "\n";
  os << indent << "StartByMatchingCentroids: " << this->StartByMatchingCentroids << "\n";
  os << indent << "LocatorType: " << this->LocatorType << "\n";
  os << indent << "BorderDistance: " << this->BorderDistance << "\n";
  os << indent << "ExcludeBorder: " << this->ExcludeBorder << "\n";
  os << indent << "PointToPlane: " << this->PointToPlane << "\n";
  os << indent << "SwitchMeanDistance: " << this->SwitchMeanDistance << "\n";
  os << indent << "RejectOutliers: " << this->RejectOutliers << "\n";
  os << indent << "OutlierFactor: " << this->OutlierFactor << "\n";
  os << indent << "MaximumNormalAngle: " << this->MaximumNormalAngle << "\n";
  os << indent << "DropOnlyBeyondBorder: " << this->DropOnlyBeyondBorder << "\n";
  os << indent << "StrictIterationLimit: " << this->StrictIterationLimit << "\n";
  os << indent << "StopAtCycles: " << this->StopAtCycles << "\n";
  os << indent << "MaximumTangentialOffset: " << this->MaximumTangentialOffset << "\n";
  os << indent << "OverlapDistance: " << this->OverlapDistance << "\n";
  os << indent << "Converged: " << this->Converged << "\n";
  os << indent << "RMSDistance: " << this->RMSDistance << "\n";
  os << indent << "AbsoluteMeanDistance: " << this->AbsoluteMeanDistance << "\n";
  os << indent << "Overlap: " << this->Overlap << "\n";
  os << indent << "NumberOfIterations: " << this->NumberOfIterations << "\n";
  os << indent << "AbortRegistration: " << this->AbortRegistration << "\n";
  os << indent << "MeanDistance: " << this->MeanDistance << "\n";
  os << indent << "LandmarkTransform:\n";
  this->LandmarkTransform->PrintSelf(os, indent.GetNextIndent());
}

vtkMTimeType vtkConstrainedICPTransform::GetMTime()
{
  vtkMTimeType result = this->Superclass::GetMTime();
  if (this->Source)
  {
    result = std::max(result, this->Source->GetMTime());
  }
  if (this->Target)
  {
    result = std::max(result, this->Target->GetMTime());
  }
  return std::max(result, this->LandmarkTransform->GetMTime());
}

void vtkConstrainedICPTransform::Inverse()
{
  vtkPolyData* source = this->Source;
  this->Source = this->Target;
  this->Target = source;
  this->Modified();
}

vtkAbstractTransform* vtkConstrainedICPTransform::MakeTransform()
{
  return vtkConstrainedICPTransform::New();
}

void vtkConstrainedICPTransform::InternalDeepCopy(vtkAbstractTransform* transform)
{
  auto* other = static_cast<vtkConstrainedICPTransform*>(transform);
  this->SetSource(other->Source);
  this->SetTarget(other->Target);
  this->SetMaximumNumberOfIterations(other->MaximumNumberOfIterations);
  this->SetCheckMeanDistance(other->CheckMeanDistance);
  this->SetMeanDistanceMode(other->MeanDistanceMode);
  this->SetMaximumMeanDistance(other->MaximumMeanDistance);
  this->SetMaximumNumberOfLandmarks(other->MaximumNumberOfLandmarks);
  this->SetBorderDistance(other->BorderDistance);
  this->SetExcludeBorder(other->ExcludeBorder);
  this->SetPointToPlane(other->PointToPlane);
  this->SetSwitchMeanDistance(other->SwitchMeanDistance);
  this->SetRejectOutliers(other->RejectOutliers);
  this->SetOutlierFactor(other->OutlierFactor);
  this->SetMaximumNormalAngle(other->MaximumNormalAngle);
  this->SetDropOnlyBeyondBorder(other->DropOnlyBeyondBorder);
  this->SetStrictIterationLimit(other->StrictIterationLimit);
  this->SetStopAtCycles(other->StopAtCycles);
  this->SetMaximumTangentialOffset(other->MaximumTangentialOffset);
  this->SetOverlapDistance(other->OverlapDistance);
  this->Modified();
}

void vtkConstrainedICPTransform::LandmarkSampling(
  vtkIdType numberOfPoints, int maximumNumberOfLandmarks, vtkIdType& step, vtkIdType& count)
{
  step = 1;
  if (maximumNumberOfLandmarks > 0 && numberOfPoints > maximumNumberOfLandmarks)
  {
    step = numberOfPoints / maximumNumberOfLandmarks;
  }
  count = numberOfPoints / step;
}

void vtkConstrainedICPTransform::LandmarkSubset(
  vtkIdType count, int iteration, int maximumIterations, vtkIdType& stride, vtkIdType& subsetSize)
{
  const double l = static_cast<double>(count);
  const double m = static_cast<double>(maximumIterations);
  vtkIdType divisor = static_cast<vtkIdType>(FirstCoarseShare * l);
  if (iteration > FirstCoarseEnd * m)
  {
    divisor = static_cast<vtkIdType>(SecondCoarseShare * l);
  }
  if (iteration > SecondCoarseEnd * m)
  {
    divisor = static_cast<vtkIdType>(ThirdCoarseShare * l);
  }
  if (iteration > ThirdCoarseEnd * m)
  {
    divisor = count;
  }
  // Too few landmarks for a subset: use them all.
  if (divisor < 1)
  {
    divisor = count;
  }
  stride = count / divisor;
  subsetSize = count / stride;
}

void vtkConstrainedICPTransform::InternalUpdate()
{
  if (!this->Source || !this->Source->GetPoints() || this->Source->GetNumberOfPoints() == 0)
  {
    vtkErrorMacro("Can't execute with NULL or empty input");
    return;
  }
  if (!this->Target || !this->Target->GetPoints() || this->Target->GetNumberOfPoints() == 0)
  {
    vtkErrorMacro("Can't execute with NULL or empty target");
    return;
  }
  if (this->MaximumNumberOfLandmarks <= 0)
  {
    vtkErrorMacro("MaximumNumberOfLandmarks must be positive");
    return;
  }
  if (this->LocatorType != 0 && this->LocatorType != 1)
  {
    vtkErrorMacro("LocatorType must be 0 (point to surface) or 1 (point to point)");
    return;
  }
  if (!orvane::registration::HasFinitePoints(this->Source) ||
    !orvane::registration::HasFinitePoints(this->Target))
  {
    vtkErrorMacro("Source or target has non-finite point coordinates");
    return;
  }
  // Like VTK's executives with AbortExecute: a request to stop holds for
  // the run it was made in. The property is written directly so that
  // clearing it does not mark the transform as modified.
  this->AbortRegistration = false;
  this->Converged = 0;
  const int locatorType = this->LocatorType;
  bool finished = true;
  try
  {
    finished = this->Run();
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory for the registration");
  }
  if (!finished)
  {
    // The matrix was not touched; the switch of the matcher is taken back.
    this->LocatorType = locatorType;
    this->NumberOfIterations = 0;
  }
}

bool vtkConstrainedICPTransform::ReportProgress(double fraction)
{
  this->InvokeEvent(vtkCommand::ProgressEvent, &fraction);
  return !this->AbortRegistration;
}

// Where a landmark's match lies: the point matched (on the surface, or
// the foot on a cloud point's tangent plane), the target's unit normal
// there (zero when unknown), the distance to the closest surface point or
// nearest cloud point, how far the landmark lies off that point along the
// target's tangent plane, the target point whose normal the normal test
// takes, and whether the match lies at the target's border.
struct vtkConstrainedICPTransform::MatchResult
{
  double Point[3];
  double Normal[3];
  double Distance;
  double Tangential;
  vtkIdType NormalPoint;
  bool Border;
};

// What one registration works on: the target's border and search
// structures, the landmarks and the pairs of the current iteration.
struct vtkConstrainedICPTransform::RunState
{
  explicit RunState(vtkPolyData* target, double borderDistance, bool excludeBorder, bool maySwitch)
    : Target(target)
    , CloudTarget(target->GetNumberOfPolys() == 0 && target->GetNumberOfStrips() == 0)
    , Border2(borderDistance * borderDistance)
    , ExcludeBorder(excludeBorder)
    , MaySwitch(maySwitch)
    , BorderFlags(static_cast<size_t>(target->GetNumberOfPoints()), 0)
  {
  }

  // The match of `p` in the current mode (the normal is zero in
  // point-to-point mode).
  inline void Match(const double* p, MatchResult& match, bool pointToPoint) const;

  vtkPolyData* const Target;
  // A target without polygons is a point cloud: matched point to point
  // and point to plane.
  const bool CloudTarget;
  const double Border2;
  const bool ExcludeBorder;
  // Whether point-to-point matching is to hand over to point-to-surface.
  const bool MaySwitch;
  std::vector<double> TargetNormals;
  // The target's and the landmarks' own unit normals for the normal test;
  // empty when either has none (the test is then off).
  std::vector<double> OrientedTargetNormals;
  std::vector<double> LandmarkNormals;
  // The target's sample spacing (0 when unknown).
  double Spacing = 0;
  orvane::ClosestCellTree Border;
  std::vector<unsigned char> BorderFlags;
  orvane::ClosestCellTree Surface;
  orvane::registration::NearestPointTree PointTree;

  // The iteration limit as it was when the iterations began.
  int MaximumIterations = 0;

  // Landmarks: every Step-th source point, as given and as moved so far.
  vtkIdType Step = 1;
  vtkIdType Count = 0;
  std::vector<double> Current;
  std::vector<double> Unmoved;
  std::vector<double> Scratch;
  vtkNew<vtkTransform> Accumulate;

  // Landmark positions after the last iterations with all landmarks in
  // the current matching mode, oldest first, for StopAtCycles.
  std::vector<std::vector<double>> Recent;
  int RecentMode = -1;

  // Matches of the current iteration's subset of landmarks.
  std::vector<MatchResult> Found;
  std::vector<double> PlanePairs;
  vtkNew<vtkPoints> FinalUnmoved;
  vtkNew<vtkPoints> FinalMatched;
  vtkNew<vtkMatrix4x4> StepMatrix;
};

namespace
{
// The length of the part of `d` along the plane of unit normal `n` (all of
// it without a normal).
double TangentialLength(const double d[3], const double n[3])
{
  const double along = vtkMath::Dot(d, n);
  const double t[3] = { d[0] - along * n[0], d[1] - along * n[1], d[2] - along * n[2] };
  return vtkMath::Norm(t);
}
} // namespace

inline void vtkConstrainedICPTransform::RunState::Match(
  const double* p, MatchResult& match, bool pointToPoint) const
{
  double* c = match.Point;
  double* normal = match.Normal;
  normal[0] = normal[1] = normal[2] = 0;
  if (pointToPoint || this->CloudTarget)
  {
    double d2 = 0;
    const vtkIdType id = this->PointTree.FindClosestPoint(p, d2);
    this->Target->GetPoints()->GetPoint(id, c);
    match.Distance = std::sqrt(d2);
    match.NormalPoint = id;
    match.Border = this->BorderFlags[id] != 0;
    const double d[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
    const double none[3] = { 0, 0, 0 };
    const double* n = !this->TargetNormals.empty()
      ? &this->TargetNormals[3 * static_cast<size_t>(id)]
      : !this->OrientedTargetNormals.empty()
      ? &this->OrientedTargetNormals[3 * static_cast<size_t>(id)]
      : none;
    match.Tangential = TangentialLength(d, n);
    if (!pointToPoint)
    {
      // The foot of p on the tangent plane of its nearest point.
      const double along = vtkMath::Dot(d, n);
      for (int a = 0; a < 3; ++a)
      {
        c[a] = p[a] - along * n[a];
        normal[a] = n[a];
      }
    }
    return;
  }
  orvane::ClosestCellTree::Result result;
  this->Surface.FindClosestPoint(p, result);
  std::copy(result.Point, result.Point + 3, c);
  match.Distance = std::sqrt(result.Distance2);
  match.NormalPoint = result.Triangle[0];
  if (result.Triangle[0] >= 0)
  {
    double a[3], b[3], d[3];
    this->Target->GetPoint(result.Triangle[0], a);
    this->Target->GetPoint(result.Triangle[1], b);
    this->Target->GetPoint(result.Triangle[2], d);
    vtkTriangle::ComputeNormal(a, b, d, normal);
  }
  const double offset[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
  match.Tangential = TangentialLength(offset, normal);
  match.Border = this->Border.Distance2(c) < this->Border2;
}

bool vtkConstrainedICPTransform::Run()
{
  if (!this->ReportProgress(0))
  {
    return false;
  }
  // Under the strict limit a run of fewer than two iterations has no room
  // for the hand-over.
  const bool maySwitch =
    this->LocatorType != 0 && !(this->StrictIterationLimit && this->MaximumNumberOfIterations < 2);
  RunState state(this->Target, this->BorderDistance, this->ExcludeBorder != 0, maySwitch);
  if (!(state.CloudTarget ? this->FlagCloudBorder(state) : this->FlagSurfaceBorder(state)))
  {
    return false;
  }
  this->BuildLocators(state);
  this->SampleLandmarks(state);
  this->MatchCentroids(state);
  state.Spacing = orvane::registration::MedianSpacing(state.Target);
  if (this->MaximumNormalAngle < 180)
  {
    // A cloud's estimated normals have no orientation to compare.
    vtkDataArray* given = state.Target->GetPointData()->GetNormals();
    const bool ownNormals = !state.CloudTarget ||
      (given && given->GetNumberOfComponents() == 3 &&
        given->GetNumberOfTuples() == state.Target->GetNumberOfPoints());
    std::vector<double> sourceNormals = UnitPointNormals(this->Source);
    if (ownNormals && !sourceNormals.empty())
    {
      state.OrientedTargetNormals = UnitPointNormals(state.Target);
    }
    if (!state.OrientedTargetNormals.empty())
    {
      state.LandmarkNormals.resize(3 * static_cast<size_t>(state.Count));
      for (vtkIdType j = 0; j < state.Count; ++j)
      {
        std::copy_n(&sourceNormals[3 * static_cast<size_t>(j * state.Step)], 3,
          &state.LandmarkNormals[3 * static_cast<size_t>(j)]);
      }
    }
  }

  state.MaximumIterations = this->MaximumNumberOfIterations;
  this->NumberOfIterations = 0;
  IterationEnd end = IterationEnd::Continue;
  while (end == IterationEnd::Continue)
  {
    end = this->Iterate(state);
  }
  if (end == IterationEnd::Stopped)
  {
    return false;
  }

  this->Matrix->DeepCopy(state.Accumulate->GetMatrix());
  this->MeasureResidual(state);
  this->ComputeCheckTransform(state);
  return true;
}

vtkConstrainedICPTransform::IterationEnd vtkConstrainedICPTransform::Iterate(RunState& state)
{
  const int maximumIterations = state.MaximumIterations;
  vtkIdType stride, subset;
  LandmarkSubset(state.Count, this->NumberOfIterations, maximumIterations, stride, subset);
  const bool allLandmarks = stride == 1 && subset == state.Count;

  vtkNew<vtkPoints> moving;
  vtkNew<vtkPoints> matched;
  vtkIdType borderPairs = 0;
  if (!this->MatchLandmarks(state, stride, subset, moving, matched, borderPairs))
  {
    return IterationEnd::Stopped;
  }
  const vtkIdType kept = moving->GetNumberOfPoints();
  if (this->DebugOutput)
  {
    orvane::LogDebug() << "# " << this->NumberOfIterations << " Points: " << subset
                       << " Borderpoints: " << borderPairs << " non-borders: " << kept;
  }
  vtkDebugMacro("Borderpoints: " << borderPairs << " non-borders: " << kept);
  this->FitStep(state, moving, matched);

  ++this->NumberOfIterations;
  vtkDebugMacro("Iteration: " << this->NumberOfIterations);
  // One more iteration may follow the limit after the switch to
  // point-to-surface matching, unless the limit is strict.
  const double planned =
    std::max(1, maximumIterations + (state.MaySwitch && !this->StrictIterationLimit ? 1 : 0));
  if (!this->ReportProgress(std::min(1.0, this->NumberOfIterations / planned)))
  {
    return IterationEnd::Stopped;
  }

  // A strict limit hands over one iteration early, so that the last
  // iteration refines and the limit still holds.
  const int limit = this->StrictIterationLimit && state.MaySwitch && this->LocatorType == 1
    ? maximumIterations - 1
    : maximumIterations;
  if (this->NumberOfIterations >= limit && this->SwitchOrStop(state))
  {
    if (this->DebugOutput)
    {
      orvane::LogDebug() << "ICP stopped since max iterations reached: " << maximumIterations;
    }
    return IterationEnd::Converged;
  }

  double sum = this->MoveLandmarks(state);
  if (this->StopAtCycles && allLandmarks)
  {
    sum = std::min(sum, this->SmallestReturn(state));
  }
  if (this->CheckMeanDistance && allLandmarks && this->MeanDistanceReached(state, sum))
  {
    this->Converged = 1;
    return IterationEnd::Converged;
  }
  return IterationEnd::Continue;
}

bool vtkConstrainedICPTransform::FlagCloudBorder(RunState& state)
{
  TimedStage stage("ICP CreateFeatureEdges");
  vtkPolyData* target = state.Target;
  state.TargetNormals = CloudNormals(target);
  vtkPoints* points = target->GetPoints();
  orvane::PointNeighbourSearch search(points);
  vtkSMPThreadLocal<orvane::PointNeighbourSearch::Scratch> scratch;
  vtkSMPThreadLocal<std::vector<vtkIdType>> found;
  vtkSMPThreadLocal<std::vector<double>> angles;
  const std::vector<double>& normals = state.TargetNormals;
  std::vector<unsigned char>& borderFlags = state.BorderFlags;
  auto goOn = [this](vtkIdType) { return !this->AbortRegistration; };
  if (!orvane::smp::ForInBatches(
        0, target->GetNumberOfPoints(),
        [&](vtkIdType begin, vtkIdType end) {
          for (vtkIdType i = begin; i < end; ++i)
          {
            double p[3];
            points->GetPoint(i, p);
            search.FindClosestN(p, CloudNeighbours + 1, found.Local(), scratch.Local());
            borderFlags[i] = OneSided(p, &normals[3 * static_cast<size_t>(i)], points,
                               found.Local(), i, angles.Local())
              ? 1
              : 0;
          }
        },
        goOn))
  {
    return false;
  }
  if (this->DebugOutput)
  {
    orvane::LogDebug() << "Border points " << std::count(borderFlags.begin(), borderFlags.end(), 1);
  }
  return true;
}

bool vtkConstrainedICPTransform::FlagSurfaceBorder(RunState& state)
{
  TimedStage stage("ICP CreateFeatureEdges");
  vtkDebugMacro("CreateFeatureEdges");
  vtkPolyData* target = state.Target;
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(target);
  edges->BoundaryEdgesOn();
  edges->NonManifoldEdgesOff();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->ColoringOff();
  edges->Update();
  if (this->DebugOutput)
  {
    orvane::LogDebug() << "Border edges " << edges->GetOutput()->GetNumberOfCells();
  }
  state.Border.Build(edges->GetOutput(), orvane::ClosestCellTree::Lines);
  vtkPoints* points = target->GetPoints();
  const orvane::ClosestCellTree& border = state.Border;
  const double border2 = state.Border2;
  std::vector<unsigned char>& borderFlags = state.BorderFlags;
  auto goOn = [this](vtkIdType) { return !this->AbortRegistration; };
  return orvane::smp::ForInBatches(
    0, target->GetNumberOfPoints(),
    [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType i = begin; i < end; ++i)
      {
        double p[3];
        points->GetPoint(i, p);
        borderFlags[i] = border.Distance2(p) < border2 ? 1 : 0;
      }
    },
    goOn);
}

void vtkConstrainedICPTransform::BuildLocators(RunState& state)
{
  TimedStage stage("Build Locator");
  if (!state.CloudTarget)
  {
    state.Surface.Build(state.Target);
  }
  if (this->LocatorType == 1 || state.CloudTarget)
  {
    state.PointTree.Build(state.Target);
  }
}

void vtkConstrainedICPTransform::SampleLandmarks(RunState& state)
{
  LandmarkSampling(
    this->Source->GetNumberOfPoints(), this->MaximumNumberOfLandmarks, state.Step, state.Count);
  if (state.Step > 1)
  {
    vtkDebugMacro("Landmarks step is now : " << state.Step);
  }
  const size_t values = 3 * static_cast<size_t>(state.Count);
  state.Current.resize(values);
  state.Unmoved.resize(values);
  state.Scratch.resize(values);
  for (vtkIdType j = 0; j < state.Count; ++j)
  {
    this->Source->GetPoint(j * state.Step, &state.Unmoved[3 * j]);
  }
  state.Current = state.Unmoved;
  state.Accumulate->PostMultiply();
  state.Accumulate->Identity();
  if (this->DebugOutput)
  {
    orvane::LogDebug() << "Constrained ICP with max iterations " << this->MaximumNumberOfIterations
                       << " Max landmarks " << this->MaximumNumberOfLandmarks << " max meanerror "
                       << this->MaximumMeanDistance;
  }
}

void vtkConstrainedICPTransform::MatchCentroids(RunState& state)
{
  if (!this->StartByMatchingCentroids)
  {
    if (this->DebugOutput)
    {
      orvane::LogDebug() << "ICP not matching centroids";
    }
    return;
  }
  TimedStage stage("ICP Match Centroids");
  if (this->DebugOutput)
  {
    orvane::LogDebug() << "Starting ICP by matching centroids";
  }
  double sourceCentroid[3], targetCentroid[3];
  Centroid(this->Source->GetPoints(), sourceCentroid);
  Centroid(state.Target->GetPoints(), targetCentroid);
  state.Accumulate->Translate(targetCentroid[0] - sourceCentroid[0],
    targetCentroid[1] - sourceCentroid[1], targetCentroid[2] - sourceCentroid[2]);
  for (vtkIdType j = 0; j < state.Count; ++j)
  {
    state.Accumulate->TransformPoint(&state.Unmoved[3 * j], &state.Current[3 * j]);
  }
}

bool vtkConstrainedICPTransform::MatchLandmarks(RunState& state, vtkIdType stride, vtkIdType subset,
  vtkPoints* moving, vtkPoints* matched, vtkIdType& borderPairs)
{
  TimedStage stage("ICP Closest Points");
  state.FinalUnmoved->Reset();
  state.FinalMatched->Reset();
  state.PlanePairs.clear();
  state.Found.resize(static_cast<size_t>(subset));
  const bool pointToPoint = this->LocatorType == 1;
  const RunState& matcher = state;
  const std::vector<double>& current = state.Current;
  std::vector<MatchResult>& found = state.Found;
  auto goOn = [this](vtkIdType) { return !this->AbortRegistration; };
  const bool complete = orvane::smp::ForInBatches(
    0, subset,
    [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType k = begin; k < end; ++k)
      {
        matcher.Match(&current[3 * static_cast<size_t>(k * stride)], found[k], pointToPoint);
      }
    },
    goOn);
  if (!complete)
  {
    return false;
  }
  this->CollectPairs(state, stride, subset, moving, matched, borderPairs);
  return true;
}

namespace
{
// The rotation part of `matrix`, row by row.
void RotationOf(vtkMatrix4x4* matrix, double rotation[9])
{
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      rotation[3 * r + c] = matrix->GetElement(r, c);
    }
  }
}
} // namespace

bool vtkConstrainedICPTransform::PassesTests(const RunState& state, vtkIdType landmark,
  const MatchResult& match, const double rotation[9], bool close) const
{
  if (state.ExcludeBorder && match.Border &&
    (!this->DropOnlyBeyondBorder ||
      (close && match.Tangential * match.Tangential >= state.Border2)))
  {
    return false;
  }
  if (close && this->MaximumTangentialOffset >= 0 &&
    match.Tangential > this->MaximumTangentialOffset)
  {
    return false;
  }
  if (state.LandmarkNormals.empty() || match.NormalPoint < 0)
  {
    return true;
  }
  const double* m = &state.LandmarkNormals[3 * static_cast<size_t>(landmark)];
  const double* n = &state.OrientedTargetNormals[3 * static_cast<size_t>(match.NormalPoint)];
  double turned[3];
  for (int r = 0; r < 3; ++r)
  {
    turned[r] = rotation[3 * r] * m[0] + rotation[3 * r + 1] * m[1] + rotation[3 * r + 2] * m[2];
  }
  // Points without a normal are not judged by it.
  if (vtkMath::Dot(m, m) == 0 || vtkMath::Dot(n, n) == 0)
  {
    return true;
  }
  return vtkMath::Dot(turned, n) >= std::cos(vtkMath::RadiansFromDegrees(this->MaximumNormalAngle));
}

void vtkConstrainedICPTransform::CollectPairs(RunState& state, vtkIdType stride, vtkIdType subset,
  vtkPoints* moving, vtkPoints* matched, vtkIdType& borderPairs)
{
  const std::vector<double>& current = state.Current;
  std::vector<double>& planePairs = state.PlanePairs;
  double rotation[9];
  RotationOf(state.Accumulate->GetMatrix(), rotation);
  std::vector<unsigned char> pass(static_cast<size_t>(subset), 0);
  std::vector<double> distances;
  // While the source is still far off, a point may lie beyond the target's
  // border only because of that: the offset tests wait until the closer
  // matches (the first quartile, which the overlapping part holds even
  // when it is less than half) lie within a few sample spacings.
  for (const MatchResult& match : state.Found)
  {
    distances.push_back(match.Distance);
  }
  const bool close = Quantile(distances, CloseQuantile) <= CloseSpacings * state.Spacing;
  distances.clear();
  for (vtkIdType k = 0; k < subset; ++k)
  {
    pass[k] = this->PassesTests(state, k * stride, state.Found[k], rotation, false) ? 1 : 0;
    if (pass[k])
    {
      distances.push_back(state.Found[k].Distance);
    }
  }
  // Matches far beyond the others join parts that do not overlap.
  double farthest = std::numeric_limits<double>::infinity();
  if (this->RejectOutliers && !distances.empty())
  {
    std::vector<double> deviations = distances;
    const double median = Median(deviations);
    for (double& d : deviations)
    {
      d = std::abs(d - median);
    }
    const double spread = MADToSigma * Median(deviations);
    farthest = std::max(median + this->OutlierFactor * spread, state.Spacing);
  }
  for (vtkIdType k = 0; k < subset; ++k)
  {
    if (pass[k] && close)
    {
      pass[k] = this->PassesTests(state, k * stride, state.Found[k], rotation, true) ? 1 : 0;
    }
    borderPairs += pass[k] ? 0 : 1;
  }
  for (vtkIdType k = 0; k < subset; ++k)
  {
    const MatchResult& match = state.Found[k];
    if (!pass[k])
    {
      continue;
    }
    if (match.Distance > farthest)
    {
      ++borderPairs;
      continue;
    }
    const size_t j = static_cast<size_t>(k * stride);
    const double* normal = match.Normal;
    if (normal[0] != 0 || normal[1] != 0 || normal[2] != 0)
    {
      planePairs.insert(planePairs.end(), &current[3 * j], &current[3 * j] + 3);
      planePairs.insert(planePairs.end(), match.Point, match.Point + 3);
      planePairs.insert(planePairs.end(), normal, normal + 3);
    }
    moving->InsertNextPoint(&current[3 * j]);
    matched->InsertNextPoint(match.Point);
    state.FinalUnmoved->InsertNextPoint(&state.Unmoved[3 * j]);
    state.FinalMatched->InsertNextPoint(match.Point);
  }
}

void vtkConstrainedICPTransform::FitStep(RunState& state, vtkPoints* moving, vtkPoints* matched)
{
  TimedStage stage("ICP Update Transform");
  if (!(this->PointToPlane && this->LocatorType == 0 &&
        PointToPlaneStep(state.PlanePairs, state.StepMatrix)))
  {
    this->LandmarkTransform->SetSourceLandmarks(moving);
    this->LandmarkTransform->SetTargetLandmarks(matched);
    this->LandmarkTransform->Update();
    state.StepMatrix->DeepCopy(this->LandmarkTransform->GetMatrix());
  }
  state.Accumulate->Concatenate(state.StepMatrix);
}

bool vtkConstrainedICPTransform::SwitchOrStop(const RunState& state)
{
  // The switch to point-to-surface matching is made on LocatorType itself.
  if (state.MaySwitch && this->LocatorType == 1)
  {
    if (this->DebugOutput)
    {
      orvane::LogDebug() << "Switching to point to surface mode";
    }
    this->LocatorType = 0;
    this->Modified();
    return false;
  }
  return true;
}

double vtkConstrainedICPTransform::MoveLandmarks(RunState& state)
{
  double sum = 0;
  {
    TimedStage stage("ICP Move Mesh");
    vtkMatrix4x4* fit = state.StepMatrix;
    for (vtkIdType j = 0; j < state.Count; ++j)
    {
      const double* before = &state.Current[3 * j];
      double* after = &state.Scratch[3 * j];
      Apply(fit, before, after);
      if (this->CheckMeanDistance)
      {
        const double d2 = vtkMath::Distance2BetweenPoints(before, after);
        sum += this->MeanDistanceMode == 0 ? d2 : std::sqrt(d2);
      }
    }
  }
  state.Current.swap(state.Scratch);
  return sum;
}

double vtkConstrainedICPTransform::SmallestReturn(RunState& state)
{
  if (state.RecentMode != this->LocatorType)
  {
    state.Recent.clear();
    state.RecentMode = this->LocatorType;
  }
  // The newest entry is the position before this step, whose distance is
  // the step itself; the older ones close cycles of two or more steps.
  double smallest = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k + 1 < state.Recent.size(); ++k)
  {
    const std::vector<double>& before = state.Recent[k];
    double sum = 0;
    for (vtkIdType j = 0; j < state.Count; ++j)
    {
      const double d2 = vtkMath::Distance2BetweenPoints(&before[3 * j], &state.Current[3 * j]);
      sum += this->MeanDistanceMode == 0 ? d2 : std::sqrt(d2);
    }
    smallest = std::min(smallest, sum);
  }
  if (state.Recent.size() == RecentPositions)
  {
    state.Recent.erase(state.Recent.begin());
  }
  state.Recent.push_back(state.Current);
  return smallest;
}

bool vtkConstrainedICPTransform::MeanDistanceReached(const RunState& state, double sum)
{
  const vtkIdType count = state.Count;
  this->MeanDistance = this->MeanDistanceMode == 0 ? std::sqrt(sum / count) : sum / count;
  vtkDebugMacro("Mean distance: " << this->MeanDistance);
  if (this->DebugOutput)
  {
    orvane::LogDebug() << "Mean distance: " << this->MeanDistance;
  }
  // Point-to-point matching may hand over at a coarser threshold.
  const double threshold =
    state.MaySwitch && this->LocatorType == 1 && this->SwitchMeanDistance >= 0
    ? std::max(this->SwitchMeanDistance, this->MaximumMeanDistance)
    : this->MaximumMeanDistance;
  if (threshold >= this->MeanDistance && this->SwitchOrStop(state))
  {
    if (this->DebugOutput)
    {
      orvane::LogDebug() << "ICP stopped since mean distance reached: "
                         << this->MaximumMeanDistance;
    }
    return true;
  }
  return false;
}

void vtkConstrainedICPTransform::MeasureResidual(const RunState& state)
{
  // How well the result fits: every landmark moved by the final matrix,
  // matched as in the last iteration, kept when it lies near the target
  // and passes the border and normal tests.
  TimedStage stage("ICP Residual");
  const bool pointToPoint = this->LocatorType == 1;
  const vtkIdType count = state.Count;
  const std::vector<double>& unmoved = state.Unmoved;
  const double reach = this->OverlapDistance >= 0 ? this->OverlapDistance
    : state.Spacing > 0                           ? OverlapSpacings * state.Spacing
                                                  : std::numeric_limits<double>::infinity();
  std::vector<double> distance(static_cast<size_t>(count), 0.0);
  std::vector<unsigned char> kept(static_cast<size_t>(count), 0);
  vtkMatrix4x4* fitted = state.Accumulate->GetMatrix();
  double rotation[9];
  RotationOf(fitted, rotation);
  vtkSMPTools::For(0, count, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType j = begin; j < end; ++j)
    {
      double p[3];
      MatchResult match;
      Apply(fitted, &unmoved[3 * static_cast<size_t>(j)], p);
      state.Match(p, match, pointToPoint);
      distance[j] = std::sqrt(vtkMath::Distance2BetweenPoints(p, match.Point));
      kept[j] = distance[j] <= reach && this->PassesTests(state, j, match, rotation, true) ? 1 : 0;
    }
  });
  double sum = 0, sum2 = 0;
  vtkIdType inside = 0;
  for (vtkIdType j = 0; j < count; ++j)
  {
    if (kept[j])
    {
      sum += distance[j];
      sum2 += distance[j] * distance[j];
      ++inside;
    }
  }
  this->Overlap = count > 0 ? static_cast<double>(inside) / static_cast<double>(count) : 0.0;
  this->AbsoluteMeanDistance = inside > 0 ? sum / static_cast<double>(inside) : 0.0;
  this->RMSDistance = inside > 0 ? std::sqrt(sum2 / static_cast<double>(inside)) : 0.0;
}

void vtkConstrainedICPTransform::ComputeCheckTransform(const RunState& state)
{
  TimedStage stage("ICP Compute Final Transform");
  vtkNew<vtkLandmarkTransformDirectQuart> check;
  check->SetSourceLandmarks(state.FinalUnmoved);
  check->SetTargetLandmarks(state.FinalMatched);
  check->Update();
  this->CheckMatrix->DeepCopy(check->GetMatrix());
  std::copy(check->GetTranslation(), check->GetTranslation() + 3, this->Translation);
  std::copy(check->GetQuarternion(), check->GetQuarternion() + 4, this->Quarternion);

  // The end; a request to stop now comes too late to change anything.
  double done = 1;
  this->InvokeEvent(vtkCommand::ProgressEvent, &done);
}
