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
  if (angles.size() < 3)
  {
    return true;
  }
  std::sort(angles.begin(), angles.end());
  double gap = angles.front() + 2 * vtkMath::Pi() - angles.back();
  for (size_t k = 1; k < angles.size(); ++k)
  {
    gap = std::max(gap, angles[k] - angles[k - 1]);
  }
  return gap > 0.5 * vtkMath::Pi();
}

// One point-to-plane step (Chen and Medioni): the small rigid motion that
// minimises the sum of squared distances of the points p to the planes
// through their matches q with normals n, linearised in the rotation.
// `pairs` holds p, q, n for every pair. False when the pairs do not fix
// all six degrees of freedom.
bool PointToPlaneStep(const std::vector<double>& pairs, vtkMatrix4x4* step)
{
  double a[6][6] = {};
  double b[6] = {};
  const size_t count = pairs.size() / 9;
  if (count < 6)
  {
    return false;
  }
  for (size_t k = 0; k < count; ++k)
  {
    const double* p = &pairs[9 * k];
    const double* q = p + 3;
    const double* n = p + 6;
    double row[6];
    vtkMath::Cross(p, n, row);
    row[3] = n[0];
    row[4] = n[1];
    row[5] = n[2];
    const double r = (q[0] - p[0]) * n[0] + (q[1] - p[1]) * n[1] + (q[2] - p[2]) * n[2];
    for (int i = 0; i < 6; ++i)
    {
      b[i] += row[i] * r;
      for (int j = 0; j < 6; ++j)
      {
        a[i][j] += row[i] * row[j];
      }
    }
  }
  double* rows[6] = { a[0], a[1], a[2], a[3], a[4], a[5] };
  int pivots[6];
  double scratch[6];
  if (vtkMath::LUFactorLinearSystem(rows, pivots, 6, scratch) == 0)
  {
    return false;
  }
  vtkMath::LUSolveLinearSystem(rows, pivots, b, 6);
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
  vtkIdType divisor = static_cast<vtkIdType>(0.03 * l);
  if (iteration > 0.1 * m)
  {
    divisor = static_cast<vtkIdType>(0.05 * l);
  }
  if (iteration > 0.2 * m)
  {
    divisor = static_cast<vtkIdType>(0.1 * l);
  }
  if (iteration > 0.3 * m)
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

bool vtkConstrainedICPTransform::Run()
{
  vtkPolyData* target = this->Target;
  const vtkIdType targetPoints = target->GetNumberOfPoints();
  if (!this->ReportProgress(0))
  {
    return false;
  }
  auto goOn = [this](vtkIdType) { return !this->AbortRegistration; };

  // A target without polygons is a point cloud: matched point to point
  // and point to plane.
  const bool cloudTarget = target->GetNumberOfPolys() == 0 && target->GetNumberOfStrips() == 0;
  const double border2 = this->BorderDistance * this->BorderDistance;
  const bool excludeBorder = this->ExcludeBorder != 0;
  std::vector<double> targetNormals;

  // Border flags of the target points.
  orvane::ClosestCellTree border;
  std::vector<unsigned char> borderFlags(static_cast<size_t>(targetPoints), 0);
  if (cloudTarget)
  {
    TimedStage stage("ICP CreateFeatureEdges");
    targetNormals = CloudNormals(target);
    vtkPoints* points = target->GetPoints();
    orvane::PointNeighbourSearch search(points);
    vtkSMPThreadLocal<orvane::PointNeighbourSearch::Scratch> scratch;
    vtkSMPThreadLocal<std::vector<vtkIdType>> found;
    vtkSMPThreadLocal<std::vector<double>> angles;
    if (!orvane::smp::ForInBatches(
          0, targetPoints,
          [&](vtkIdType begin, vtkIdType end) {
            for (vtkIdType i = begin; i < end; ++i)
            {
              double p[3];
              points->GetPoint(i, p);
              search.FindClosestN(p, CloudNeighbours + 1, found.Local(), scratch.Local());
              borderFlags[i] = OneSided(p, &targetNormals[3 * static_cast<size_t>(i)], points,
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
      orvane::LogDebug() << "Border points "
                         << std::count(borderFlags.begin(), borderFlags.end(), 1);
    }
  }
  else
  {
    TimedStage stage("ICP CreateFeatureEdges");
    vtkDebugMacro("CreateFeatureEdges");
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
    border.Build(edges->GetOutput(), orvane::ClosestCellTree::Lines);
    vtkPoints* points = target->GetPoints();
    if (!orvane::smp::ForInBatches(
          0, targetPoints,
          [&](vtkIdType begin, vtkIdType end) {
            for (vtkIdType i = begin; i < end; ++i)
            {
              double p[3];
              points->GetPoint(i, p);
              borderFlags[i] = border.Distance2(p) < border2 ? 1 : 0;
            }
          },
          goOn))
    {
      return false;
    }
  }

  orvane::ClosestCellTree surface;
  orvane::registration::NearestPointTree pointTree;
  const bool maySwitch = this->LocatorType != 0;
  {
    TimedStage stage("Build Locator");
    if (!cloudTarget)
    {
      surface.Build(target);
    }
    if (this->LocatorType == 1 || cloudTarget)
    {
      pointTree.Build(target);
    }
  }
  // The match of `p` in the current mode: the point `c`, the target's unit
  // normal there (zero when unknown, and in point-to-point mode) and
  // whether it lies at the target's border.
  auto match = [&](const double* p, double* c, double* normal, bool pointToPoint) -> bool {
    normal[0] = normal[1] = normal[2] = 0;
    if (pointToPoint || cloudTarget)
    {
      double d2;
      const vtkIdType id = pointTree.FindClosestPoint(p, d2);
      target->GetPoints()->GetPoint(id, c);
      if (!pointToPoint)
      {
        // The foot of p on the tangent plane of its nearest point.
        const double* n = &targetNormals[3 * static_cast<size_t>(id)];
        const double along = (p[0] - c[0]) * n[0] + (p[1] - c[1]) * n[1] + (p[2] - c[2]) * n[2];
        for (int a = 0; a < 3; ++a)
        {
          c[a] = p[a] - along * n[a];
          normal[a] = n[a];
        }
      }
      return borderFlags[id] != 0;
    }
    orvane::ClosestCellTree::Result result;
    surface.FindClosestPoint(p, result);
    std::copy(result.Point, result.Point + 3, c);
    if (result.Triangle[0] >= 0)
    {
      double a[3], b[3], d[3];
      target->GetPoint(result.Triangle[0], a);
      target->GetPoint(result.Triangle[1], b);
      target->GetPoint(result.Triangle[2], d);
      vtkTriangle::ComputeNormal(a, b, d, normal);
    }
    return border.Distance2(c) < border2;
  };

  const vtkIdType n = this->Source->GetNumberOfPoints();
  vtkIdType step, count;
  LandmarkSampling(n, this->MaximumNumberOfLandmarks, step, count);
  if (step > 1)
  {
    vtkDebugMacro("Landmarks step is now : " << step);
  }
  std::vector<double> current(3 * static_cast<size_t>(count));
  std::vector<double> unmoved(3 * static_cast<size_t>(count));
  std::vector<double> scratch(3 * static_cast<size_t>(count));
  for (vtkIdType j = 0; j < count; ++j)
  {
    this->Source->GetPoint(j * step, &unmoved[3 * j]);
  }
  current = unmoved;

  vtkNew<vtkTransform> accumulate;
  accumulate->PostMultiply();
  accumulate->Identity();
  if (this->DebugOutput)
  {
    orvane::LogDebug() << "Constrained ICP with max iterations " << this->MaximumNumberOfIterations
                       << " Max landmarks " << this->MaximumNumberOfLandmarks << " max meanerror "
                       << this->MaximumMeanDistance;
  }

  if (this->StartByMatchingCentroids)
  {
    TimedStage stage("ICP Match Centroids");
    if (this->DebugOutput)
    {
      orvane::LogDebug() << "Starting ICP by matching centroids";
    }
    double sourceCentroid[3], targetCentroid[3];
    Centroid(this->Source->GetPoints(), sourceCentroid);
    Centroid(target->GetPoints(), targetCentroid);
    accumulate->Translate(targetCentroid[0] - sourceCentroid[0],
      targetCentroid[1] - sourceCentroid[1], targetCentroid[2] - sourceCentroid[2]);
    for (vtkIdType j = 0; j < count; ++j)
    {
      accumulate->TransformPoint(&unmoved[3 * j], &current[3 * j]);
    }
  }
  else if (this->DebugOutput)
  {
    orvane::LogDebug() << "ICP not matching centroids";
  }

  vtkNew<vtkPoints> finalUnmoved;
  vtkNew<vtkPoints> finalMatched;
  std::vector<double> matches;
  std::vector<double> matchNormals;
  std::vector<double> planePairs;
  std::vector<unsigned char> isBorder;
  vtkNew<vtkMatrix4x4> stepMatrix;
  const int maximumIterations = this->MaximumNumberOfIterations;
  this->NumberOfIterations = 0;
  // The switch to point-to-surface matching is made on LocatorType itself.
  auto switchOrStop = [&]() {
    if (maySwitch && this->LocatorType == 1)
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
  };

  while (true)
  {
    vtkIdType stride, subset;
    LandmarkSubset(count, this->NumberOfIterations, maximumIterations, stride, subset);
    const bool allLandmarks = stride == 1 && subset == count;

    vtkNew<vtkPoints> moving;
    vtkNew<vtkPoints> matched;
    finalUnmoved->Reset();
    finalMatched->Reset();
    vtkIdType borderPairs = 0;
    planePairs.clear();
    {
      TimedStage stage("ICP Closest Points");
      matches.assign(3 * static_cast<size_t>(subset), 0);
      matchNormals.assign(3 * static_cast<size_t>(subset), 0);
      isBorder.assign(static_cast<size_t>(subset), 0);
      const bool pointToPoint = this->LocatorType == 1;
      const bool complete = orvane::smp::ForInBatches(
        0, subset,
        [&](vtkIdType begin, vtkIdType end) {
          for (vtkIdType k = begin; k < end; ++k)
          {
            const double* p = &current[3 * static_cast<size_t>(k * stride)];
            double* c = &matches[3 * static_cast<size_t>(k)];
            double* normal = &matchNormals[3 * static_cast<size_t>(k)];
            isBorder[k] = match(p, c, normal, pointToPoint) && excludeBorder ? 1 : 0;
          }
        },
        goOn);
      if (!complete)
      {
        return false;
      }
      for (vtkIdType k = 0; k < subset; ++k)
      {
        if (isBorder[k])
        {
          ++borderPairs;
          continue;
        }
        const size_t j = static_cast<size_t>(k * stride);
        const double* normal = &matchNormals[3 * static_cast<size_t>(k)];
        if (normal[0] != 0 || normal[1] != 0 || normal[2] != 0)
        {
          planePairs.insert(planePairs.end(), &current[3 * j], &current[3 * j] + 3);
          planePairs.insert(planePairs.end(), &matches[3 * static_cast<size_t>(k)],
            &matches[3 * static_cast<size_t>(k)] + 3);
          planePairs.insert(planePairs.end(), normal, normal + 3);
        }
        moving->InsertNextPoint(&current[3 * j]);
        matched->InsertNextPoint(&matches[3 * static_cast<size_t>(k)]);
        finalUnmoved->InsertNextPoint(&unmoved[3 * j]);
        finalMatched->InsertNextPoint(&matches[3 * static_cast<size_t>(k)]);
      }
    }
    const vtkIdType kept = moving->GetNumberOfPoints();
    if (this->DebugOutput)
    {
      orvane::LogDebug() << "# " << this->NumberOfIterations << " Points: " << subset
                         << " Borderpoints: " << borderPairs << " non-borders: " << kept;
    }
    vtkDebugMacro("Borderpoints: " << borderPairs << " non-borders: " << kept);

    {
      TimedStage stage("ICP Update Transform");
      if (!(this->PointToPlane && this->LocatorType == 0 &&
            PointToPlaneStep(planePairs, stepMatrix)))
      {
        this->LandmarkTransform->SetSourceLandmarks(moving);
        this->LandmarkTransform->SetTargetLandmarks(matched);
        this->LandmarkTransform->Update();
        stepMatrix->DeepCopy(this->LandmarkTransform->GetMatrix());
      }
      accumulate->Concatenate(stepMatrix);
    }

    ++this->NumberOfIterations;
    vtkDebugMacro("Iteration: " << this->NumberOfIterations);
    // One more iteration may follow the limit after the switch to
    // point-to-surface matching.
    const double planned = maximumIterations + (maySwitch ? 1 : 0);
    if (!this->ReportProgress(std::min(1.0, this->NumberOfIterations / planned)))
    {
      return false;
    }

    if (this->NumberOfIterations >= maximumIterations)
    {
      if (switchOrStop())
      {
        if (this->DebugOutput)
        {
          orvane::LogDebug() << "ICP stopped since max iterations reached: " << maximumIterations;
        }
        break;
      }
    }

    double sum = 0;
    {
      TimedStage stage("ICP Move Mesh");
      vtkMatrix4x4* fit = stepMatrix;
      for (vtkIdType j = 0; j < count; ++j)
      {
        const double* before = &current[3 * j];
        double* after = &scratch[3 * j];
        Apply(fit, before, after);
        if (this->CheckMeanDistance)
        {
          const double d2 = vtkMath::Distance2BetweenPoints(before, after);
          sum += this->MeanDistanceMode == 0 ? d2 : std::sqrt(d2);
        }
      }
    }
    current.swap(scratch);

    if (this->CheckMeanDistance && allLandmarks)
    {
      this->MeanDistance = this->MeanDistanceMode == 0 ? std::sqrt(sum / count) : sum / count;
      vtkDebugMacro("Mean distance: " << this->MeanDistance);
      if (this->DebugOutput)
      {
        orvane::LogDebug() << "Mean distance: " << this->MeanDistance;
      }
      // Point-to-point matching may hand over at a coarser threshold.
      const double threshold = maySwitch && this->LocatorType == 1 && this->SwitchMeanDistance >= 0
        ? std::max(this->SwitchMeanDistance, this->MaximumMeanDistance)
        : this->MaximumMeanDistance;
      if (threshold >= this->MeanDistance && switchOrStop())
      {
        if (this->DebugOutput)
        {
          orvane::LogDebug() << "ICP stopped since mean distance reached: "
                             << this->MaximumMeanDistance;
        }
        break;
      }
    }
  }

  this->Matrix->DeepCopy(accumulate->GetMatrix());

  // How well the result fits: every landmark moved by the final matrix,
  // matched as in the last iteration.
  {
    TimedStage stage("ICP Residual");
    const bool pointToPoint = this->LocatorType == 1;
    std::vector<double> distance(static_cast<size_t>(count), 0.0);
    std::vector<unsigned char> dropped(static_cast<size_t>(count), 0);
    vtkMatrix4x4* fitted = accumulate->GetMatrix();
    vtkSMPTools::For(0, count, [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType j = begin; j < end; ++j)
      {
        double p[3], c[3], normal[3];
        Apply(fitted, &unmoved[3 * static_cast<size_t>(j)], p);
        dropped[j] = match(p, c, normal, pointToPoint) && excludeBorder ? 1 : 0;
        distance[j] = std::sqrt(vtkMath::Distance2BetweenPoints(p, c));
      }
    });
    double sum = 0, sum2 = 0;
    vtkIdType kept = 0;
    for (vtkIdType j = 0; j < count; ++j)
    {
      if (!dropped[j])
      {
        sum += distance[j];
        sum2 += distance[j] * distance[j];
        ++kept;
      }
    }
    this->Overlap = count > 0 ? static_cast<double>(kept) / static_cast<double>(count) : 0.0;
    this->AbsoluteMeanDistance = kept > 0 ? sum / static_cast<double>(kept) : 0.0;
    this->RMSDistance = kept > 0 ? std::sqrt(sum2 / static_cast<double>(kept)) : 0.0;
  }

  TimedStage stage("ICP Compute Final Transform");
  vtkNew<vtkLandmarkTransformDirectQuart> check;
  check->SetSourceLandmarks(finalUnmoved);
  check->SetTargetLandmarks(finalMatched);
  check->Update();
  this->CheckMatrix->DeepCopy(check->GetMatrix());
  std::copy(check->GetTranslation(), check->GetTranslation() + 3, this->Translation);
  std::copy(check->GetQuarternion(), check->GetQuarternion() + 4, this->Quarternion);

  // The end; a request to stop now comes too late to change anything.
  double done = 1;
  this->InvokeEvent(vtkCommand::ProgressEvent, &done);
  return true;
}
