#include "vtkConstrainedICPTransform.h"

#include <CMultiTimer.h>
#include <Log.h>
#include "ClosestCellTree.h"
#include "RegistrationHelpers.h"
#include "SMPBatches.h"
#include "vtkLandmarkTransformDirectQuart.h"

#include <vtkCommand.h>
#include <vtkFeatureEdges.h>
#include <vtkLandmarkTransform.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkTransform.h>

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

void vtkConstrainedICPTransform::LandmarkSubset(vtkIdType count, int iteration,
  int maximumIterations, vtkIdType& stride, vtkIdType& subsetSize)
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

  // Border flags of the target points.
  orvane::ClosestCellTree border;
  std::vector<unsigned char> borderFlags(static_cast<size_t>(targetPoints), 0);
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
    if (!orvane::smp::ForInBatches(0, targetPoints,
          [&](vtkIdType begin, vtkIdType end)
          {
            for (vtkIdType i = begin; i < end; ++i)
            {
              double p[3];
              points->GetPoint(i, p);
              borderFlags[i] = border.Distance2(p) < BorderDistance2 ? 1 : 0;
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
    surface.Build(target);
    if (this->LocatorType == 1)
    {
      pointTree.Build(target);
    }
  }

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
  std::vector<unsigned char> isBorder;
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
    {
      TimedStage stage("ICP Closest Points");
      matches.assign(3 * static_cast<size_t>(subset), 0);
      isBorder.assign(static_cast<size_t>(subset), 0);
      const bool pointToPoint = this->LocatorType == 1;
      const bool complete = orvane::smp::ForInBatches(0, subset,
        [&](vtkIdType begin, vtkIdType end)
        {
        for (vtkIdType k = begin; k < end; ++k)
        {
          const double* p = &current[3 * static_cast<size_t>(k * stride)];
          double* c = &matches[3 * static_cast<size_t>(k)];
          if (pointToPoint)
          {
            double d2;
            const vtkIdType id = pointTree.FindClosestPoint(p, d2);
            target->GetPoints()->GetPoint(id, c);
            isBorder[k] = borderFlags[id];
          }
          else
          {
            orvane::ClosestCellTree::Result result;
            surface.FindClosestPoint(p, result);
            std::copy(result.Point, result.Point + 3, c);
            isBorder[k] = border.Distance2(c) < BorderDistance2 ? 1 : 0;
          }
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
      this->LandmarkTransform->SetSourceLandmarks(moving);
      this->LandmarkTransform->SetTargetLandmarks(matched);
      this->LandmarkTransform->Update();
      accumulate->Concatenate(this->LandmarkTransform->GetMatrix());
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
      vtkMatrix4x4* fit = this->LandmarkTransform->GetMatrix();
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
      if (this->MaximumMeanDistance >= this->MeanDistance && switchOrStop())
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
