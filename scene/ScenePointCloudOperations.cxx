// Point-cloud operations of the scene: PCA normals and their parameter
// estimate, normals toward the camera, normals drawn as lines, random and
// even resampling, and the MRF surface reconstruction.

#include "C3DScene.h"

#include "CMRFSurfaceReconstruction.h"
#include "CSurfaceObject.h"
#include "SceneOperationSupport.h"

#include <Progress.h>

#include <vtkPolyDataRandomResamplePoint.h>
#include <vtkPolyDataResamplePoints.h>
#include <vtkPolyDataStatisticalOutlierRemoval.h>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkIdTypeArray.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkSMPTools.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>

namespace orvane
{
namespace
{
const char* const NotFinite = "Selected object has coordinates that are not finite numbers";
const char* const NoInputNormals = "Selected input does not have normals";

bool Finite(const double v[3])
{
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool FinitePoints(vtkPolyData* data)
{
  vtkPoints* points = data->GetPoints();
  if (!points)
  {
    return true;
  }
  std::atomic<bool> finite(true);
  vtkSMPTools::For(0, points->GetNumberOfPoints(), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end && finite; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      if (!Finite(p))
      {
        finite = false;
      }
    }
  });
  return finite;
}

// The point normals when there is a three-component normal for every point.
vtkDataArray* PointNormals(vtkPolyData* data)
{
  vtkDataArray* normals = data->GetPointData()->GetNormals();
  if (!normals || normals->GetNumberOfComponents() != 3 ||
    normals->GetNumberOfTuples() != data->GetNumberOfPoints())
  {
    return nullptr;
  }
  return normals;
}

// Why the object at `index` cannot be worked on (a bad position, or
// coordinates that are not finite numbers); "" when it can.
std::string PointObjectProblem(const C3DScene& scene, unsigned int index)
{
  CSurfaceObject* object = scene.GetSurface(index);
  if (!object)
  {
    return InvalidObject().Reason;
  }
  if (!FinitePoints(object->GetPolyData()))
  {
    return NotFinite;
  }
  return std::string();
}

vtkSmartPointer<vtkPolyData> CopyWithoutScalars(vtkPolyData* data)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->DeepCopy(data);
  copy->GetPointData()->SetScalars(nullptr);
  return copy;
}

// The estimated normals as the operations hand them on: the point scalars
// the estimation leaves (the voting's clique labels, or the PCA's plane
// distances without voting) are by-products of finding the normals, not
// data of the points, and go. Shares everything else with `normals`.
vtkSmartPointer<vtkPolyData> WithoutEstimationScalars(vtkPolyData* normals)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->ShallowCopy(normals);
  copy->GetPointData()->SetScalars(nullptr);
  return copy;
}

// One vertex or line cell per `size` consecutive point ids.
vtkSmartPointer<vtkCellArray> ConsecutiveCells(vtkIdType cells, vtkIdType size)
{
  vtkNew<vtkIdTypeArray> offsets;
  offsets->SetNumberOfValues(cells + 1);
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(cells * size);
  for (vtkIdType c = 0; c <= cells; ++c)
  {
    offsets->SetValue(c, c * size);
  }
  for (vtkIdType i = 0; i < cells * size; ++i)
  {
    connectivity->SetValue(i, i);
  }
  auto result = vtkSmartPointer<vtkCellArray>::New();
  result->SetData(offsets, connectivity);
  return result;
}

// `data` thinned evenly by index to `count` points; null when that fails.
// The thinning filter refuses an empty point set, whose thinned set is
// empty.
vtkSmartPointer<vtkPolyData> Thinned(vtkPolyData* data, int count)
{
  if (data->GetNumberOfPoints() == 0)
  {
    auto empty = vtkSmartPointer<vtkPolyData>::New();
    empty->SetPoints(vtkNew<vtkPoints>());
    return empty;
  }
  vtkNew<vtkPolyDataResamplePoints> thin;
  thin->SetNumberOfOutputPoints(count);
  thin->SetInputData(data);
  if (thin->GetExecutive()->Update() != 1)
  {
    return nullptr;
  }
  return thin->GetOutput();
}

bool Positive(double value)
{
  return std::isfinite(value) && value > 0;
}

// The neighbourhood of Open3D's and PCL's usual normals; the reconstruction
// takes more to smooth its noise.
constexpr int PCANormalsMinimumNeighbours = 30;

// The pipeline's parameters for the normals of the PCA operation.
CMRFSurfaceReconstructionParameters PCAPipelineParameters(const PCANormalsParameters& p)
{
  CMRFSurfaceReconstructionParameters parameters;
  parameters.SetInputType(1);
  parameters.RecomputeNormals = true;
  parameters.OrientByVoting = p.OrientByVoting;
  parameters.UseInputNormalsInVoting = p.UseInputNormalsInVoting;
  parameters.LargestCliqueOnly = p.LargestCliqueOnly;
  parameters.PropagateOrientation = p.PropagateOrientation;
  parameters.KeepAllPoints = p.PropagateOrientation;
  parameters.MinimumNeighbours = PCANormalsMinimumNeighbours;
  parameters.ComputeStatistics = !p.Manual;
  if (p.Manual)
  {
    parameters.NormalRadius = p.NormalRadius;
    parameters.MaxPlaneDistance = p.MaxPlaneDistance;
    parameters.MinCliqueSize = p.MinCliqueSize;
    parameters.CliqueNeighbourDistance = p.CliqueNeighbourDistance;
  }
  else
  {
    parameters.NormalRadiusFactor = p.NormalRadiusFactor;
  }
  parameters.DetailFollowsNoise = p.DetailFollowsNoise;
  parameters.UseViewpoint = p.UseViewpoint;
  parameters.Viewpoint = p.Viewpoint;
  parameters.PointsPerNormal = p.PointsPerNormal;
  return parameters;
}

// The message of a failed pipeline call, or the pipeline's cancel.
OperationOutcome PipelineFailure(
  const std::string& message, const std::string& fallback, Progress* progress)
{
  if (IsCancelled(progress) || message == CancelledMessage)
  {
    return OperationOutcome::Cancel();
  }
  return OperationOutcome::Failure(message.empty() ? fallback : message);
}
} // namespace

namespace
{
// The outward orientation's counts as figures, and a report line when it
// could not decide the side of some points.
void ReportOutwardOrientation(
  const CMRFSurfaceReconstruction::OutwardOrientation& outward, OperationOutcome& outcome)
{
  outcome.Figures["outward-parts"] = outward.Parts;
  outcome.Figures["turned-points"] = static_cast<double>(outward.TurnedPoints);
  outcome.Figures["undecided-points"] = static_cast<double>(outward.UndecidedPoints);
  if (outward.UndecidedPoints > 0)
  {
    std::ostringstream out;
    out << "The outward side of " << outward.UndecidedPoints << " points in "
        << outward.UndecidedGroups
        << " separate parts could not be decided; they keep their consistent orientation\n";
    outcome.Report += out.str();
  }
}
} // namespace

OperationOutcome C3DScene::ComputePCANormals(
  unsigned int index, const PCANormalsParameters& p, Progress* progress)
{
  const std::string problem = PointObjectProblem(*this, index);
  if (!problem.empty())
  {
    return OperationOutcome::Failure(problem);
  }
  CSurfaceObject* object = this->Objects[index].get();
  const bool validParameters = p.Manual ? Positive(p.NormalRadius) &&
      Positive(p.MaxPlaneDistance) && p.MinCliqueSize >= 0 && Positive(p.CliqueNeighbourDistance)
                                        : Positive(p.NormalRadiusFactor);
  if (!validParameters)
  {
    return OperationOutcome::Failure("PCA parameters not valid!");
  }
  if (p.UseInputNormalsInVoting && !PointNormals(object->GetPolyData()))
  {
    return OperationOutcome::Failure(NoInputNormals);
  }

  CMRFSurfaceReconstruction reconstruction;
  reconstruction.SetProgress(progress);
  std::string message;
  if (!reconstruction.ComputeOrientedNormals(
        PCAPipelineParameters(p), object->WorldCopy(), message) ||
    !reconstruction.GetNormalData())
  {
    return PipelineFailure(message, "Could not calculate normals", progress);
  }
  OperationOutcome outcome;
  int shown = static_cast<int>(index);
  if (p.Replace)
  {
    this->ReplaceSource(object, WithoutEstimationScalars(reconstruction.GetNormalData()), true);
    outcome.AddChanged("result", shown);
  }
  else
  {
    this->NewResultObject(
      WithoutEstimationScalars(reconstruction.GetNormalData()), object->GetName() + "_PCANormals");
    shown = this->GetNumberOfObjects() - 1;
    outcome.AddCreated("result", shown);
  }
  ReportOutwardOrientation(reconstruction.GetOutwardOrientation(), outcome);
  if (p.Visualise)
  {
    const OperationOutcome lines = this->VisualiseNormals(static_cast<unsigned int>(shown));
    if (!lines.Succeeded)
    {
      return lines;
    }
    outcome.AddCreated("lines", lines.Created.front());
  }
  return outcome.Succeed();
}

OperationOutcome C3DScene::EstimatePCAParameters(
  unsigned int index, const PCAEstimateParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  if (!Positive(parameters.NormalRadiusFactor))
  {
    return OperationOutcome::Failure("PCA parameters not valid!");
  }
  vtkPolyData* points = this->Objects[index]->GetPolyData();
  if (!FinitePoints(points))
  {
    return OperationOutcome::Failure(NotFinite);
  }
  CMRFSurfaceReconstructionParameters estimated;
  estimated.SetInputType(1);
  estimated.NormalRadiusFactor = parameters.NormalRadiusFactor;
  estimated.DetailFollowsNoise = parameters.DetailFollowsNoise;
  estimated.RecomputeNormals = true;
  estimated.ComputeStatistics = true;
  CMRFSurfaceReconstruction reconstruction;
  reconstruction.SetProgress(progress);
  if (!reconstruction.EstimateAdaptiveParameters(points, estimated))
  {
    return PipelineFailure(std::string(), "Could not compute adaptive parameters", progress);
  }
  OperationOutcome outcome;
  outcome.Figures["search-radius"] = estimated.NormalRadius;
  outcome.Figures["max-plane-distance"] = estimated.MaxPlaneDistance;
  outcome.Figures["min-component-size"] = estimated.MinCliqueSize;
  outcome.Figures["max-neighbour-distance"] = estimated.CliqueNeighbourDistance;
  // Named as the options that take them, so the lines can be passed back
  // with --manual.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::setprecision(10) << "search-radius " << estimated.NormalRadius << "\n"
      << "max-plane-distance " << estimated.MaxPlaneDistance << "\n"
      << "min-component-size " << estimated.MinCliqueSize << "\n"
      << "max-neighbour-distance " << estimated.CliqueNeighbourDistance << "\n";
  outcome.Report = out.str();
  return outcome.Succeed();
}

OperationOutcome C3DScene::NormalsFromCamera(unsigned int index)
{
  const std::string problem = PointObjectProblem(*this, index);
  if (!problem.empty())
  {
    return OperationOutcome::Failure(problem);
  }
  if (!this->Renderer)
  {
    return OperationOutcome::Failure("No camera to point the normals at");
  }
  ViewpointParameters camera;
  this->Renderer->GetActiveCamera()->GetPosition(camera.Viewpoint.data());
  return this->NormalsFromCamera(index, camera);
}

OperationOutcome C3DScene::NormalsFromCamera(
  unsigned int index, const ViewpointParameters& parameters, Progress*)
{
  const std::string problem = PointObjectProblem(*this, index);
  if (!problem.empty())
  {
    return OperationOutcome::Failure(problem);
  }
  CSurfaceObject* object = this->Objects[index].get();
  const double* camera = parameters.Viewpoint.data();
  if (!Finite(camera))
  {
    return OperationOutcome::Failure("The viewpoint is not a finite point");
  }

  // The direction is found in world coordinates (where the camera is) and
  // stored in object coordinates: the placement's linear part L maps object
  // normals to world normals by the inverse transpose, so a world direction
  // d is stored as L^T d. For a placement without rotation or scale that is
  // d itself.
  vtkMatrix4x4* placement = object->GetActor()->GetMatrix();
  double m[4][4];
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m[r][c] = placement->GetElement(r, c);
    }
  }
  vtkPolyData* data = object->GetPolyData();
  const vtkIdType n = data->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(n);
  double* out = normals->GetPointer(0);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double p[3];
      data->GetPoint(i, p);
      double d[3];
      for (int r = 0; r < 3; ++r)
      {
        d[r] = camera[r] - (m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3]);
      }
      double* normal = out + 3 * i;
      for (int c = 0; c < 3; ++c)
      {
        normal[c] = m[0][c] * d[0] + m[1][c] * d[1] + m[2][c] * d[2];
      }
      // A point at the camera has no direction to it.
      if (vtkMath::Normalize(normal) == 0.0)
      {
        normal[0] = normal[1] = normal[2] = 0.0;
      }
    }
  });
  data->GetPointData()->SetNormals(normals);
  data->Modified();
  OperationOutcome outcome;
  outcome.AddChanged("result", static_cast<int>(index));
  return outcome.Succeed();
}

OperationOutcome C3DScene::VisualiseNormals(unsigned int index, Progress*)
{
  const std::string problem = PointObjectProblem(*this, index);
  if (!problem.empty())
  {
    return OperationOutcome::Failure(problem);
  }
  CSurfaceObject* object = this->Objects[index].get();
  if (!PointNormals(object->GetPolyData()))
  {
    return OperationOutcome::Failure("No normals computed for object!");
  }
  vtkSmartPointer<vtkPolyData> world = object->WorldCopy();
  vtkDataArray* normals = world->GetPointData()->GetNormals();
  const vtkIdType n = world->GetNumberOfPoints();
  const double length = n > 0 ? 0.01 * world->GetLength() : 0.0;

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(2 * n);
  double* out = static_cast<vtkDoubleArray*>(points->GetData())->GetPointer(0);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double* from = out + 6 * i;
      double* to = from + 3;
      world->GetPoint(i, from);
      double m[3];
      normals->GetTuple(i, m);
      // A normal without a direction draws as a segment of length zero.
      if (!Finite(m) || vtkMath::Normalize(m) == 0.0)
      {
        m[0] = m[1] = m[2] = 0.0;
      }
      for (int d = 0; d < 3; ++d)
      {
        to[d] = from[d] + length * m[d];
      }
    }
  });
  vtkNew<vtkPolyData> lines;
  lines->SetPoints(points);
  lines->SetLines(ConsecutiveCells(n, 2));
  this->NewResultObject(lines, object->GetName() + "_LineNormals");
  OperationOutcome outcome;
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}

OperationOutcome C3DScene::RandomResample(
  unsigned int index, const ResampleParameters& parameters, Progress* progress)
{
  const std::string problem = PointObjectProblem(*this, index);
  if (!problem.empty())
  {
    return OperationOutcome::Failure(problem);
  }
  CSurfaceObject* object = this->Objects[index].get();
  if (parameters.Points < 0)
  {
    return OperationOutcome::Failure("Number of points not valid!");
  }
  vtkPolyData* data = object->GetPolyData();
  // Points are placed on cells; an empty object gives an empty point set.
  if (parameters.Points > 0 && data->GetNumberOfPoints() > 0 && data->GetNumberOfCells() == 0)
  {
    return OperationOutcome::Failure("Selected object has no cells to place points on");
  }
  if (parameters.Seed >= 0)
  {
    vtkMath::RandomSeed(parameters.Seed);
  }
  OperationOutcome outcome;
  vtkNew<vtkPolyDataRandomResamplePoint> resample;
  resample->SetResamplePoints(data->GetNumberOfPoints() > 0 ? parameters.Points : 0);
  resample->SetCreatePointNormals(parameters.CopyNormals);
  resample->SetInputData(object->WorldCopy());
  if (!RunFilter(resample, "The points could not be resampled", progress, outcome))
  {
    return outcome;
  }
  outcome.AddStored("result",
    this->StoreScalarResult(object, resample->GetOutput(), parameters.Replace, true,
      object->GetName() + "_PointResampled"),
    parameters.Replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::SubsamplePoints(
  unsigned int index, const SubsampleParameters& parameters, Progress*)
{
  const std::string problem = PointObjectProblem(*this, index);
  if (!problem.empty())
  {
    return OperationOutcome::Failure(problem);
  }
  CSurfaceObject* object = this->Objects[index].get();
  if (parameters.Points < 0)
  {
    return OperationOutcome::Failure("Number of points not valid!");
  }
  vtkSmartPointer<vtkPolyData> result = Thinned(object->WorldCopy(), parameters.Points);
  if (!result)
  {
    return OperationOutcome::Failure("The points could not be subsampled");
  }
  OperationOutcome outcome;
  outcome.AddStored("result",
    this->StoreScalarResult(
      object, result, parameters.Replace, true, object->GetName() + "_PointSubSampled"),
    parameters.Replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::RemoveOutliers(
  unsigned int index, const OutlierParameters& parameters, Progress* progress)
{
  const std::string problem = PointObjectProblem(*this, index);
  if (!problem.empty())
  {
    return OperationOutcome::Failure(problem);
  }
  CSurfaceObject* object = this->Objects[index].get();
  OperationOutcome outcome;
  vtkNew<vtkPolyDataStatisticalOutlierRemoval> removal;
  removal->SetNumberOfNeighbours(parameters.Neighbours);
  removal->SetStandardDeviationFactor(parameters.DeviationFactor);
  removal->SetInputData(object->WorldCopy());
  if (!RunFilter(removal, "The outliers could not be removed", progress, outcome))
  {
    return outcome;
  }
  const vtkIdType removed = removal->GetNumberOfRemovedPoints();
  const vtkIdType total = object->GetPolyData()->GetNumberOfPoints();
  outcome.AddStored("result",
    this->StoreResult(object, removal->GetOutput(), parameters.Replace, true,
      object->GetName() + "_OutliersRemoved"),
    parameters.Replace);
  outcome.Figures["removed-points"] = static_cast<double>(removed);
  outcome.Report =
    "Removed " + std::to_string(removed) + " of " + std::to_string(total) + " points\n";
  return outcome.Succeed();
}

namespace
{
// What is wrong with the reconstruction's parameters or its input, or "".
std::string ReconstructProblem(const ReconstructParameters& p, vtkPolyData* data)
{
  const struct
  {
    bool Valid;
    const char* Message;
  } checks[] = {
    { p.InputType >= 0 && p.InputType <= 5, "Input type not valid!" },
    { p.PriorType == 0 || p.PriorType == 1, "Prior not valid!" },
    { p.NumberOfDistances >= 1, "Points per distance estimate not valid!" },
    { Positive(p.TriangleSizeFactor), "Triangle size factor not valid!" },
    { p.DebugLevel <= 0 || !p.OutputDirectory.empty(),
      "Diagnostic files (debug level above 0) need an output folder" },
  };
  for (const auto& check : checks)
  {
    if (!check.Valid)
    {
      return check.Message;
    }
  }
  if (InputTypeNeedsNormals(p.InputType) && !PointNormals(data))
  {
    return NoInputNormals;
  }
  return std::string();
}
} // namespace

OperationOutcome C3DScene::ReconstructMRF(
  unsigned int index, const ReconstructParameters& parameters, Progress* progress)
{
  const std::string objectProblem = PointObjectProblem(*this, index);
  if (!objectProblem.empty())
  {
    return OperationOutcome::Failure(objectProblem);
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkPolyData* data = object->GetPolyData();
  const std::string problem = ReconstructProblem(parameters, data);
  if (!problem.empty())
  {
    return OperationOutcome::Failure(problem);
  }

  // The pipeline's own block, with what follows from the object: every
  // input type but bare points votes with the input's normals, and the
  // diagnostic files are named after the object unless named.
  CMRFSurfaceReconstructionParameters pipeline = parameters;
  pipeline.UseInputNormalsInVoting = parameters.InputType != 0;
  if (pipeline.DebugLevel > 0)
  {
    std::error_code error;
    std::filesystem::create_directories(pipeline.OutputDirectory, error);
    if (!std::filesystem::is_directory(pipeline.OutputDirectory))
    {
      return OperationOutcome::Failure("Could not create the folder " + pipeline.OutputDirectory);
    }
    if (pipeline.OutputDirectory.back() != '/')
    {
      pipeline.OutputDirectory += '/';
    }
    if (pipeline.OutputName.empty())
    {
      pipeline.OutputName = object->GetName();
    }
  }

  vtkSmartPointer<vtkPolyData> input = parameters.MaxPoints >= 0
    ? Thinned(data, parameters.MaxPoints)
    : vtkSmartPointer<vtkPolyData>(data);
  if (!input)
  {
    return OperationOutcome::Failure("The points could not be subsampled");
  }

  CMRFSurfaceReconstruction reconstruction;
  reconstruction.SetProgress(progress);
  std::string message;
  if (!reconstruction.Run(pipeline, input, message))
  {
    return PipelineFailure(message, "The surface could not be reconstructed", progress);
  }
  vtkPolyData* surface = reconstruction.GetSurface();
  vtkPolyData* cropped = reconstruction.GetCroppedSurface();
  vtkPolyData* aggressive = reconstruction.GetAggressiveCroppedSurface();
  vtkPolyData* normalData = reconstruction.GetNormalData();
  if (!cropped || (!parameters.Replace && (!surface || !aggressive || !normalData)))
  {
    return OperationOutcome::Failure("The surface could not be reconstructed");
  }

  OperationOutcome outcome;
  ReportOutwardOrientation(reconstruction.GetOutwardOrientation(), outcome);
  outcome.Figures["turned-inside-out"] = reconstruction.GetTurnedInsideOut() ? 1 : 0;
  if (reconstruction.GetTurnedInsideOut())
  {
    outcome.Report += "The distance field had the object inside out: its normals pointed "
                      "inward and were turned\n";
  }
  if (parameters.Replace)
  {
    this->ReplaceSource(object, CopyWithoutScalars(cropped), false);
    object->UpdateScalarDisplay();
    outcome.AddChanged("result", static_cast<int>(index));
    return outcome.Succeed();
  }
  const std::string name = object->GetName();
  const struct
  {
    const char* Role;
    vtkSmartPointer<vtkPolyData> Data;
    const char* Suffix;
    bool Visible;
  } made[] = {
    { "surface", surface, "_MRFSurface", false },
    { "result", CopyWithoutScalars(cropped), "_MRFSurface_Cropped", true },
    { "aggressive", aggressive, "_MRFSurface_AggresiveCrop", false },
    { "normals", WithoutEstimationScalars(normalData), "_NormalData", false },
  };
  for (const auto& part : made)
  {
    this->NewResultObject(part.Data, name + part.Suffix)->GetActor()->SetVisibility(part.Visible);
    outcome.AddCreated(part.Role, this->GetNumberOfObjects() - 1);
  }
  return outcome.Succeed();
}
} // namespace orvane
