// Point-cloud operations of the scene: PCA normals and their parameter
// estimate, normals toward the camera, normals drawn as lines, random and
// even resampling, and the MRF surface reconstruction.

#include "C3DScene.h"

#include "CMRFSurfaceReconstruction.h"
#include "CSurfaceObject.h"

#include <vtkPolyDataRandomResamplePoint.h>
#include <vtkPolyDataResamplePoints.h>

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
const char* const NotValid = "Selected object not valid!";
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

// The object at `index` when it is valid and has finite coordinates; null,
// after telling the user why, otherwise.
CSurfaceObject* PointObject(const C3DScene& scene, unsigned int index)
{
  CSurfaceObject* object = scene.GetSurface(index);
  if (!object)
  {
    scene.Message(NotValid);
    return nullptr;
  }
  if (!FinitePoints(object->GetPolyData()))
  {
    scene.Message(NotFinite);
    return nullptr;
  }
  return object;
}

vtkSmartPointer<vtkPolyData> CopyWithoutScalars(vtkPolyData* data)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->DeepCopy(data);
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

void HandBack(const CMRFSurfaceReconstructionParameters& parameters, double& searchRadius,
  double& maxPlaneDistance, int& minimumComponentSize, double& maxNeighbourDistance)
{
  searchRadius = parameters.NormalRadius;
  maxPlaneDistance = parameters.MaxPlaneDistance;
  minimumComponentSize = parameters.MinCliqueSize;
  maxNeighbourDistance = parameters.CliqueNeighbourDistance;
}
} // namespace

bool C3DScene::ComputePCANormals(unsigned int index, bool replace, bool connectedComponentAnalysis,
  bool keepLargestClique, bool useInputNormals, bool visualise, bool manualMode,
  double radiusFactor, double pointsPerNormal, double searchRadius, double maxPlaneDistance,
  int minimumComponentSize, double maxNeighbourDistance, bool propagate)
{
  CSurfaceObject* object = PointObject(*this, index);
  if (!object)
  {
    return false;
  }
  const bool validParameters = std::isfinite(pointsPerNormal) && pointsPerNormal <= INT_MAX &&
    (manualMode ? Positive(searchRadius) && Positive(maxPlaneDistance) &&
          minimumComponentSize >= 0 && Positive(maxNeighbourDistance)
                : Positive(radiusFactor));
  if (!validParameters)
  {
    this->Message("PCA parameters not valid!");
    return false;
  }
  if (useInputNormals && !PointNormals(object->GetPolyData()))
  {
    this->Message(NoInputNormals);
    return false;
  }

  CMRFSurfaceReconstructionParameters parameters;
  parameters.SetInputType(1);
  parameters.RecomputeNormals = true;
  parameters.OrientByVoting = connectedComponentAnalysis;
  parameters.UseInputNormalsInVoting = useInputNormals;
  parameters.LargestCliqueOnly = keepLargestClique ? 1 : 0;
  parameters.DebugLevel = 0;
  parameters.NormalSearchMode = 0;
  parameters.PropagateOrientation = propagate;
  parameters.KeepAllPoints = propagate;
  // The neighbourhood of Open3D's and PCL's usual normals; the reconstruction
  // takes more to smooth its noise.
  parameters.MinimumNeighbours = 30;
  if (manualMode)
  {
    parameters.ComputeStatistics = false;
    parameters.NormalRadius = searchRadius;
    parameters.MaxPlaneDistance = maxPlaneDistance;
    parameters.MinCliqueSize = minimumComponentSize;
    parameters.CliqueNeighbourDistance = maxNeighbourDistance;
  }
  else
  {
    parameters.ComputeStatistics = true;
    parameters.NormalRadiusFactor = radiusFactor;
  }
  // A count below one point keeps the radius search.
  const int pointsPerNormalCount = pointsPerNormal >= 1 ? static_cast<int>(pointsPerNormal) : 0;
  if (pointsPerNormalCount > 0)
  {
    parameters.NormalSearchMode = 1;
    parameters.PointsPerNormal = pointsPerNormalCount;
  }

  CMRFSurfaceReconstruction reconstruction;
  reconstruction.SetProgress(this->GetProgress());
  std::string message;
  if (!reconstruction.ComputeOrientedNormals(parameters, object->WorldCopy(), message) ||
    !reconstruction.GetNormalData())
  {
    this->Message(message.empty() ? "Could not calculate normals" : message);
    return false;
  }
  unsigned int shown = index;
  if (replace)
  {
    this->ReplaceSource(object, reconstruction.GetNormalData(), true);
  }
  else
  {
    this->NewResultObject(reconstruction.GetNormalData(), object->GetName() + "_PCANormals");
    shown = static_cast<unsigned int>(this->GetNumberOfSurfaces() - 1);
  }
  if (visualise)
  {
    this->VisualiseNormals(shown);
  }
  return true;
}

bool C3DScene::EstimatePCAParameters(unsigned int index, double radiusFactor, double& searchRadius,
  double& maxPlaneDistance, int& minimumComponentSize, double& maxNeighbourDistance)
{
  if (!this->ValidIndex(index))
  {
    this->Message(NotValid);
    return false;
  }
  CMRFSurfaceReconstructionParameters parameters;
  parameters.SetInputType(1);
  parameters.NormalRadiusFactor = radiusFactor;
  parameters.RecomputeNormals = true;
  parameters.DebugLevel = 0;
  parameters.ComputeStatistics = true;

  vtkPolyData* points = this->Objects[index]->GetPolyData();
  bool estimated = false;
  if (!Positive(radiusFactor))
  {
    this->Message("PCA parameters not valid!");
  }
  else if (!FinitePoints(points))
  {
    this->Message(NotFinite);
  }
  else
  {
    CMRFSurfaceReconstruction reconstruction;
    reconstruction.SetProgress(this->GetProgress());
    estimated = reconstruction.EstimateAdaptiveParameters(points, parameters);
    if (!estimated)
    {
      this->Message("Could not compute adaptive parameters");
    }
  }
  HandBack(parameters, searchRadius, maxPlaneDistance, minimumComponentSize, maxNeighbourDistance);
  return estimated;
}

bool C3DScene::NormalsFromCamera(unsigned int index)
{
  if (!this->Renderer)
  {
    if (PointObject(*this, index))
    {
      this->Message("No camera to point the normals at");
    }
    return false;
  }
  double camera[3];
  this->Renderer->GetActiveCamera()->GetPosition(camera);
  return this->NormalsFromCamera(index, camera);
}

bool C3DScene::NormalsFromCamera(unsigned int index, const double camera[3])
{
  CSurfaceObject* object = PointObject(*this, index);
  if (!object)
  {
    return false;
  }
  if (!Finite(camera))
  {
    this->Message("The viewpoint is not a finite point");
    return false;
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
  return true;
}

bool C3DScene::VisualiseNormals(unsigned int index)
{
  CSurfaceObject* object = PointObject(*this, index);
  if (!object)
  {
    return false;
  }
  if (!PointNormals(object->GetPolyData()))
  {
    this->Message("No normals computed for object!");
    return false;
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
  return true;
}

bool C3DScene::RandomResample(
  unsigned int index, bool replace, int numberOfPoints, bool copyNormals)
{
  CSurfaceObject* object = PointObject(*this, index);
  if (!object)
  {
    return false;
  }
  if (numberOfPoints < 0)
  {
    this->Message("Number of points not valid!");
    return false;
  }
  vtkPolyData* data = object->GetPolyData();
  // Points are placed on cells; an empty object gives an empty point set.
  if (numberOfPoints > 0 && data->GetNumberOfPoints() > 0 && data->GetNumberOfCells() == 0)
  {
    this->Message("Selected object has no cells to place points on");
    return false;
  }
  vtkNew<vtkPolyDataRandomResamplePoint> resample;
  resample->SetResamplePoints(data->GetNumberOfPoints() > 0 ? numberOfPoints : 0);
  resample->SetCreatePointNormals(copyNormals);
  resample->SetInputData(object->WorldCopy());
  if (!this->RunFilter(resample, "The points could not be resampled"))
  {
    return false;
  }
  this->StoreScalarResult(
    object, resample->GetOutput(), replace, true, object->GetName() + "_PointResampled");
  return true;
}

bool C3DScene::SubsamplePoints(unsigned int index, bool replace, int numberOfPoints)
{
  CSurfaceObject* object = PointObject(*this, index);
  if (!object)
  {
    return false;
  }
  if (numberOfPoints < 0)
  {
    this->Message("Number of points not valid!");
    return false;
  }
  vtkSmartPointer<vtkPolyData> result = Thinned(object->WorldCopy(), numberOfPoints);
  if (!result)
  {
    this->Message("The points could not be subsampled");
    return false;
  }
  this->StoreScalarResult(object, result, replace, true, object->GetName() + "_PointSubSampled");
  return true;
}

bool C3DScene::ReconstructMRF(unsigned int index, bool replace, bool recomputeNormals, int prior,
  bool largestComponentOnly, bool marchingCubes, bool connectedComponentAnalysis, int inputType,
  int maxNumberOfPoints, int pointsPerNormal, int pointsPerDistanceEstimate,
  double triangleSizeFactor)
{
  return this->ReconstructMRF(index, replace, recomputeNormals, prior, largestComponentOnly,
    marchingCubes, connectedComponentAnalysis, inputType, maxNumberOfPoints, pointsPerNormal,
    pointsPerDistanceEstimate, triangleSizeFactor, ReconstructionOptions());
}

bool C3DScene::ReconstructMRF(unsigned int index, bool replace, bool recomputeNormals, int prior,
  bool largestComponentOnly, bool marchingCubes, bool connectedComponentAnalysis, int inputType,
  int maxNumberOfPoints, int pointsPerNormal, int pointsPerDistanceEstimate,
  double triangleSizeFactor, const ReconstructionOptions& files)
{
  CSurfaceObject* object = PointObject(*this, index);
  if (!object)
  {
    return false;
  }
  const struct
  {
    bool Valid;
    const char* Message;
  } checks[] = {
    { inputType >= 0 && inputType <= 5, "Input type not valid!" },
    { prior == 0 || prior == 1, "Prior not valid!" },
    { pointsPerDistanceEstimate >= 1, "Points per distance estimate not valid!" },
    { Positive(triangleSizeFactor), "Triangle size factor not valid!" },
  };
  for (const auto& check : checks)
  {
    if (!check.Valid)
    {
      this->Message(check.Message);
      return false;
    }
  }
  const bool needsNormals = InputTypeNeedsNormals(inputType);
  vtkPolyData* data = object->GetPolyData();
  if (needsNormals && !PointNormals(data))
  {
    this->Message(NoInputNormals);
    return false;
  }

  CMRFReconstructionChoices choices;
  choices.InputType = inputType;
  choices.RecomputeNormals = recomputeNormals;
  choices.OrientByVoting = connectedComponentAnalysis;
  choices.PriorType = prior;
  choices.LargestComponentOnly = largestComponentOnly;
  choices.UseMarchingCubes = marchingCubes;
  choices.PointsPerNormal = pointsPerNormal;
  choices.PointsPerDistance = pointsPerDistanceEstimate;
  choices.TriangleSizeFactor = triangleSizeFactor;
  choices.PropagateOrientation = files.PropagateOrientation;
  CMRFSurfaceReconstructionParameters parameters = MakeReconstructionParameters(choices);
  if (files.DebugLevel > 0)
  {
    std::error_code error;
    std::filesystem::create_directories(files.OutputDirectory, error);
    if (files.OutputDirectory.empty() || !std::filesystem::is_directory(files.OutputDirectory))
    {
      this->Message("Could not create the folder " + files.OutputDirectory);
      return false;
    }
    parameters.DebugLevel = files.DebugLevel;
    parameters.OutputDirectory = files.OutputDirectory;
    if (parameters.OutputDirectory.back() != '/')
    {
      parameters.OutputDirectory += '/';
    }
    parameters.OutputName = files.OutputName.empty() ? object->GetName() : files.OutputName;
  }

  vtkSmartPointer<vtkPolyData> input =
    maxNumberOfPoints >= 0 ? Thinned(data, maxNumberOfPoints) : vtkSmartPointer<vtkPolyData>(data);
  if (!input)
  {
    this->Message("The points could not be subsampled");
    return false;
  }

  CMRFSurfaceReconstruction reconstruction;
  reconstruction.SetProgress(this->GetProgress());
  std::string message;
  if (!reconstruction.Run(parameters, input, message))
  {
    this->Message(message.empty() ? "The surface could not be reconstructed" : message);
    return false;
  }
  vtkPolyData* surface = reconstruction.GetSurface();
  vtkPolyData* cropped = reconstruction.GetCroppedSurface();
  vtkPolyData* aggressive = reconstruction.GetAggressiveCroppedSurface();
  vtkPolyData* normalData = reconstruction.GetNormalData();
  if (!cropped || (!replace && (!surface || !aggressive || !normalData)))
  {
    this->Message("The surface could not be reconstructed");
    return false;
  }

  if (replace)
  {
    this->ReplaceSource(object, CopyWithoutScalars(cropped), false);
    object->UpdateScalarDisplay();
    return true;
  }
  const std::string name = object->GetName();
  this->NewResultObject(surface, name + "_MRFSurface")->GetActor()->VisibilityOff();
  this->NewResultObject(CopyWithoutScalars(cropped), name + "_MRFSurface_Cropped");
  this->NewResultObject(aggressive, name + "_MRFSurface_AggresiveCrop")
    ->GetActor()
    ->VisibilityOff();
  this->NewResultObject(normalData, name + "_NormalData")->GetActor()->VisibilityOff();
  return true;
}
} // namespace orvane
