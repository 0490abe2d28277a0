// Registration and comparison operations of the scene: compare, ICP,
// closest points, projection and point merging. All of them read the
// objects in world coordinates.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "MatrixText.h"
#include "SceneOperationSupport.h"
#include "SurfaceStatistics.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkConstrainedICPTransform.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkLandmarkTransform.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataDifference.h>
#include <vtkPolyDataNormals.h>
#include <vtkPolyDataProjection.h>
#include <vtkSMPTools.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <RegistrationHelpers.h>

#include <Progress.h>

#include <vtkCallbackCommand.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <vector>

namespace orvane
{
namespace
{
// The distances of a comparison are the point array "Distance" in every
// format (unnamed, VTK files call them "scalars" and VTP files "Scalars_").
void NameDistances(vtkPolyData* compared)
{
  if (vtkDataArray* distances = compared->GetPointData()->GetScalars())
  {
    distances->SetName(DistanceArrayName);
  }
}
} // namespace

namespace
{

// The object's geometry with point normals (computed when it has none,
// without splitting and with consistent ordering), placed by its actor.
vtkSmartPointer<vtkPolyData> WorldCopyWithNormals(const CSurfaceObject& object)
{
  vtkSmartPointer<vtkPolyData> own = object.GetPolyData();
  if (!own->GetPointData()->GetNormals())
  {
    vtkNew<vtkPolyDataNormals> normals;
    normals->SetInputData(own);
    normals->SplittingOff();
    normals->ConsistencyOn();
    normals->Update();
    own = normals->GetOutput();
  }
  vtkNew<vtkTransform> placement;
  placement->SetMatrix(object.GetActor()->GetMatrix());
  vtkNew<vtkTransformPolyDataFilter> transform;
  transform->SetTransform(placement);
  transform->SetInputData(own);
  transform->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(transform->GetOutput());
  return result;
}

bool HasPolygons(const CSurfaceObject& object)
{
  return object.GetPolyData() && object.GetPolyData()->GetNumberOfPolys() > 0;
}

// Distances below this are raised to it: a point is kept when its nearest
// target point lies at most this far away.
constexpr double SmallestClosestPointDistance = 1e-8;

// The stop distance of an ICP run given none, as a share of the target's
// bounding-box diagonal.
constexpr double DefaultStopShareOfDiagonal = 1e-6;

// A source point that lies farther than this many target sample spacings
// off its match along the target's tangent plane lies beyond the target's
// border (or over a hole): its match is dropped.
constexpr double TangentialOffsetSpacings = 2;

// Point-to-point matching brings the surfaces together; once its steps
// are below this multiple of the stop distance it hands over to
// point-to-plane steps, which converge in few iterations.
constexpr double PointToPlaneSwitchFactor = 1000;
} // namespace

OperationOutcome C3DScene::CompareSurfaces(
  unsigned int source, unsigned int target, const CompareParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    return InvalidObjects();
  }
  CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();
  if (!HasPolygons(*targetObject))
  {
    return OperationOutcome::Failure("Target must be a triangulated surface");
  }
  vtkSmartPointer<vtkPolyData> targetWorld = WorldCopyWithNormals(*targetObject);
  vtkSmartPointer<vtkPolyData> sourceWorld = sourceObject->WorldCopy();

  OperationOutcome outcome;
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetSignedDistance(parameters.Signed);
  difference->SetExcludeEdgePoints(parameters.ExcludeEdgePoints);
  difference->SetInputData(sourceWorld);
  difference->SetTargetData(targetWorld);
  if (!RunFilter(difference, "The surfaces could not be compared", progress, outcome))
  {
    return outcome;
  }
  NameDistances(difference->GetOutput());
  const std::string name = sourceObject->GetName() + "_ComparedTo_" + targetObject->GetName();
  const int result =
    this->StoreScalarResult(sourceObject, difference->GetOutput(), parameters.Replace, true, name);
  outcome.AddStored("result", result, parameters.Replace);
  vtkPolyData* compared = this->Objects[result]->GetPolyData();
  outcome.Report = name + "\n" + BuildStatisticsText(compared, "\n", "");
  outcome.Figures = StatisticsFigures(compared);
  return outcome.Succeed();
}

namespace
{
// The stop distance: the given one, or a share of the target's diagonal.
double StopDistance(const ICPParameters& parameters, vtkPolyData* target)
{
  if (parameters.MaximumMeanDistance >= 0)
  {
    return parameters.MaximumMeanDistance;
  }
  double bounds[6];
  target->GetBounds(bounds);
  const double lower[3] = { bounds[0], bounds[2], bounds[4] };
  const double upper[3] = { bounds[1], bounds[3], bounds[5] };
  return DefaultStopShareOfDiagonal * std::sqrt(vtkMath::Distance2BetweenPoints(lower, upper));
}

// The transform set up for the source and target (world copies) with its
// progress reaching `progress` and a cancel of it aborting the iterations.
void SetupICP(vtkConstrainedICPTransform* icp, vtkPolyData* source, vtkPolyData* target,
  const ICPParameters& parameters, double stopDistance)
{
  icp->SetSource(source);
  icp->SetTarget(target);
  icp->CheckMeanDistanceOn();
  icp->SetMaximumMeanDistance(stopDistance);
  icp->SetSwitchMeanDistance(PointToPlaneSwitchFactor * stopDistance);
  icp->PointToPlaneOn();
  icp->SetExcludeBorder(parameters.ExcludeEdgePoints);
  icp->DropOnlyBeyondBorderOn();
  icp->SetRejectOutliers(parameters.RejectOutliers);
  icp->StopAtCyclesOn();
  icp->SetMaximumNormalAngle(parameters.MaximumNormalAngle);
  icp->StrictIterationLimitOn();
  // Matches within about one sample spacing of the border are dropped,
  // whatever unit the data are in.
  const double spacing = orvane::registration::MedianSpacing(target);
  if (spacing > 0)
  {
    icp->SetBorderDistance(spacing);
    icp->SetMaximumTangentialOffset(TangentialOffsetSpacings * spacing);
  }
  icp->SetMaximumNumberOfIterations(parameters.MaximumNumberOfIterations);
  icp->SetMaximumNumberOfLandmarks(parameters.MaximumNumberOfLandmarks);
  icp->SetStartByMatchingCentroids(parameters.StartByMatchingCentroids);
  icp->GetLandmarkTransform()->SetModeToRigidBody();
}

// Runs the transform with its progress reported to `progress`, whose cancel
// aborts the iterations.
void RunICP(vtkConstrainedICPTransform* icp, Progress* progress)
{
  vtkNew<vtkCallbackCommand> observer;
  observer->SetClientData(progress);
  observer->SetCallback([](vtkObject* caller, unsigned long, void* clientData, void* callData) {
    auto* work = static_cast<orvane::Progress*>(clientData);
    if (callData)
    {
      work->Report(*static_cast<double*>(callData));
    }
    if (work->IsCancelled())
    {
      static_cast<vtkConstrainedICPTransform*>(caller)->AbortRegistrationOn();
    }
  });
  if (progress)
  {
    icp->AddObserver(vtkCommand::ProgressEvent, observer);
  }
  orvane::BeginStage(progress, "Registration");
  icp->Update();
  icp->RemoveObserver(observer);
}

// The run's matrix, report and figures into `outcome`.
void ReportICP(vtkConstrainedICPTransform* icp, const Matrix4& matrix, double stopDistance,
  OperationOutcome& outcome)
{
  const std::string text = FormatMatrixText(matrix);
  outcome.Texts["matrix"] = text;
  outcome.Figures["converged"] = icp->GetConverged() ? 1 : 0;
  outcome.Figures["rms-distance"] = icp->GetRMSDistance();
  outcome.Figures["mean-distance"] = icp->GetAbsoluteMeanDistance();
  outcome.Figures["overlap"] = icp->GetOverlap();
  outcome.Figures["iterations"] = icp->GetNumberOfIterations();
  outcome.Figures["stop-distance"] = stopDistance;
  std::ostringstream report;
  report << "Converged: "
         << (icp->GetConverged() ? "yes"
                                 : "no (the iteration limit was reached before the moves fell "
                                   "below the stop distance)")
         << "\n"
         << "RMS distance: " << icp->GetRMSDistance() << "\n"
         << "Mean distance: " << icp->GetAbsoluteMeanDistance() << "\n"
         << "Overlap: " << 100 * icp->GetOverlap() << " %\n"
         << "Iterations: " << icp->GetNumberOfIterations() << "\n"
         << "Matrix:\n"
         << text;
  outcome.Report = report.str();
}

// `data` moved by `matrix` (a copy).
vtkSmartPointer<vtkPolyData> Moved(vtkPolyData* data, const Matrix4& matrix)
{
  vtkNew<vtkTransform> transform;
  transform->SetMatrix(matrix.data());
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetTransform(transform);
  move->SetInputData(data);
  move->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(move->GetOutput());
  return result;
}
} // namespace

OperationOutcome C3DScene::RegisterICP(unsigned int source, unsigned int target, int other,
  const ICPParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    return InvalidObjects();
  }
  if (parameters.ApplyTo == 2 && other < 0)
  {
    return OperationOutcome::Failure("Choose the other surface to apply the transform to");
  }
  const int applied = parameters.ApplyTo == 2 ? other : static_cast<int>(source);
  if (parameters.ApplyTo < 0 || parameters.ApplyTo > 2 ||
    !this->ValidIndex(static_cast<unsigned int>(applied)))
  {
    return InvalidObjects();
  }
  CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();
  CSurfaceObject* appliedObject = this->Objects[static_cast<unsigned int>(applied)].get();
  if (targetObject->GetPolyData()->GetNumberOfPoints() < 3)
  {
    return OperationOutcome::Failure("The target has too few points to register onto");
  }
  if (parameters.MaximumNumberOfLandmarks < 1)
  {
    return OperationOutcome::Failure("The maximum number of landmarks must be at least 1");
  }

  Matrix4 start = parameters.InitialMatrix;
  std::string why;
  if (!parameters.InitialMatrixFile.empty() &&
    !ReadMatrixFile(parameters.InitialMatrixFile, start, why))
  {
    return OperationOutcome::Failure(why);
  }

  vtkSmartPointer<vtkPolyData> sourceWorld = Moved(sourceObject->WorldCopy(), start);
  vtkSmartPointer<vtkPolyData> targetWorld = WorldCopyWithNormals(*targetObject);
  vtkSmartPointer<vtkPolyData> appliedWorld = appliedObject->WorldCopy();

  const double stopDistance = StopDistance(parameters, targetWorld);
  vtkNew<vtkConstrainedICPTransform> icp;
  SetupICP(icp, sourceWorld, targetWorld, parameters, stopDistance);
  RunICP(icp, progress);
  if (orvane::IsCancelled(progress))
  {
    return OperationOutcome::Cancel();
  }
  if (icp->GetNumberOfIterations() == 0)
  {
    return OperationOutcome::Failure("The surfaces could not be registered");
  }
  vtkLinearTransform* registration = icp;
  vtkMatrix4x4* matrix = registration->GetMatrix();
  Matrix4 fitted;
  for (int i = 0; i < 16; ++i)
  {
    fitted[static_cast<size_t>(i)] = matrix->GetElement(i / 4, i % 4);
  }
  const Matrix4 elements = MultiplyMatrices(fitted, start);
  for (double element : elements)
  {
    if (!std::isfinite(element))
    {
      return OperationOutcome::Failure("The surfaces could not be registered");
    }
  }
  vtkNew<vtkTransform> transform;
  transform->SetMatrix(elements.data());

  OperationOutcome outcome;
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetTransform(transform);
  move->SetInputData(appliedWorld);
  if (!RunFilter(move, "The transform could not be applied", progress, outcome))
  {
    return outcome;
  }
  vtkSmartPointer<vtkPolyData> result = move->GetOutput();
  if (parameters.CalculateErrors)
  {
    vtkNew<vtkPolyDataDifference> difference;
    difference->SetSignedDistance(parameters.Signed);
    difference->SetExcludeEdgePoints(parameters.ExcludeEdgePoints);
    difference->SetInputData(result);
    difference->SetTargetData(targetWorld);
    if (!RunFilter(difference, "The registration errors could not be computed", progress, outcome))
    {
      return outcome;
    }
    result = difference->GetOutput();
    NameDistances(result);
  }

  const std::string name = appliedObject->GetName() + "_ICPAlignedTo_" + targetObject->GetName();
  if (parameters.ApplyTo == 0)
  {
    this->ReplaceSource(sourceObject, result, true);
    sourceObject->SetName(name);
    sourceObject->UpdateScalarDisplay();
    this->SetScalarBarVisible(true);
    outcome.AddChanged("result", static_cast<int>(source));
  }
  else
  {
    this->NewResultObject(result, name);
    outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  }
  ReportICP(icp, elements, stopDistance, outcome);
  if (parameters.CalculateErrors)
  {
    // The errors' statistics, as compare gives them.
    for (const auto& figure : StatisticsFigures(result))
    {
      if (figure.first.compare(0, 8, "scalars-") == 0)
      {
        outcome.Figures["errors-" + figure.first.substr(8)] = figure.second;
      }
    }
  }
  return outcome.Succeed();
}

namespace
{
// The matrix of the transform operation: the file's matrix, then the
// scale, the Euler rotations, the axis rotation and the translation.
// False, with `why`, for parameters that make no transform.
bool TransformMatrix(const TransformParameters& parameters, Matrix4& matrix, std::string& why)
{
  matrix = IdentityMatrix();
  if (!parameters.MatrixFile.empty() && !ReadMatrixFile(parameters.MatrixFile, matrix, why))
  {
    return false;
  }
  if (!(parameters.Scale > 0) || !std::isfinite(parameters.Scale))
  {
    why = "The scale must be a positive number";
    return false;
  }
  const double* axis = parameters.Axis.data();
  if (parameters.Angle != 0 && !(vtkMath::Norm(axis) > 0))
  {
    why = "The rotation axis must not be zero";
    return false;
  }
  vtkNew<vtkTransform> steps;
  steps->PostMultiply();
  steps->SetMatrix(matrix.data());
  steps->Scale(parameters.Scale, parameters.Scale, parameters.Scale);
  steps->RotateX(parameters.EulerAngles[0]);
  steps->RotateY(parameters.EulerAngles[1]);
  steps->RotateZ(parameters.EulerAngles[2]);
  if (parameters.Angle != 0)
  {
    steps->RotateWXYZ(parameters.Angle, axis[0], axis[1], axis[2]);
  }
  steps->Translate(parameters.Translation.data());
  vtkMatrix4x4* result = steps->GetMatrix();
  for (int i = 0; i < 16; ++i)
  {
    matrix[static_cast<size_t>(i)] = result->GetElement(i / 4, i % 4);
    if (!std::isfinite(matrix[static_cast<size_t>(i)]))
    {
      why = "The transform is not finite";
      return false;
    }
  }
  return true;
}
} // namespace

OperationOutcome C3DScene::TransformObject(
  unsigned int object, const TransformParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(object))
  {
    return InvalidObject();
  }
  Matrix4 matrix;
  std::string why;
  if (!TransformMatrix(parameters, matrix, why))
  {
    return OperationOutcome::Failure(why);
  }
  CSurfaceObject* moved = this->Objects[object].get();
  vtkNew<vtkTransform> transform;
  transform->SetMatrix(matrix.data());
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetTransform(transform);
  move->SetInputData(moved->WorldCopy());
  OperationOutcome outcome;
  if (!RunFilter(move, "The transform could not be applied", progress, outcome))
  {
    return outcome;
  }
  outcome.AddStored("result",
    this->StoreResult(
      moved, move->GetOutput(), parameters.Replace, true, moved->GetName() + "_Transformed"),
    parameters.Replace);
  outcome.Texts["matrix"] = FormatMatrixText(matrix);
  outcome.Report = "Matrix:\n" + outcome.Texts["matrix"];
  return outcome.Succeed();
}

namespace
{
// The nearest point of `source` of every point of `target` within
// `maximumDistance`, -1 for none; searched in parallel.
std::vector<vtkIdType> NearestSourcePoints(
  vtkPolyData* source, vtkPolyData* target, double maximumDistance)
{
  orvane::registration::NearestPointTree tree;
  tree.Build(source);
  const vtkIdType targetPoints = target->GetNumberOfPoints();
  std::vector<vtkIdType> nearest(static_cast<size_t>(targetPoints), -1);
  const double radius2 = maximumDistance * maximumDistance;
  if (tree.IsEmpty())
  {
    return nearest;
  }
  vtkPoints* points = target->GetPoints();
  vtkSMPTools::For(0, targetPoints, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double p[3], d2 = 0;
      points->GetPoint(i, p);
      const vtkIdType id = tree.FindClosestPoint(p, d2);
      nearest[i] = id >= 0 && d2 <= radius2 ? id : -1;
    }
  });
  return nearest;
}

// The polygons of `source` all of whose points `map` keeps, renumbered.
vtkSmartPointer<vtkCellArray> KeptPolygons(vtkPolyData* source, const std::vector<vtkIdType>& map)
{
  auto polygons = vtkSmartPointer<vtkCellArray>::New();
  std::vector<vtkIdType> ids;
  auto iter = vtk::TakeSmartPointer(source->GetPolys()->NewIterator());
  for (iter->GoToFirstCell(); !iter->IsDoneWithTraversal(); iter->GoToNextCell())
  {
    vtkIdType npts;
    const vtkIdType* pts;
    iter->GetCurrentCell(npts, pts);
    ids.clear();
    for (vtkIdType k = 0; k < npts && map[pts[k]] >= 0; ++k)
    {
      ids.push_back(map[pts[k]]);
    }
    if (static_cast<vtkIdType>(ids.size()) == npts)
    {
      polygons->InsertNextCell(npts, ids.data());
    }
  }
  return polygons;
}

// The source points that `nearest` names, numbered in target order, with
// a vertex each, their double scalars and the polygons all of whose points
// are kept; null when none is named.
vtkSmartPointer<vtkPolyData> ClosestSourcePoints(
  vtkPolyData* s, vtkPolyData* t, const std::vector<vtkIdType>& nearest)
{
  vtkDataArray* sourceScalars = s->GetPointData()->GetScalars();
  const bool copyScalars = sourceScalars && sourceScalars->GetDataType() == VTK_DOUBLE;
  std::vector<vtkIdType> map(static_cast<size_t>(s->GetNumberOfPoints()), -1);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> scalars;
  for (vtkIdType i = 0; i < t->GetNumberOfPoints(); ++i)
  {
    const vtkIdType id = nearest[i];
    if (id < 0 || map[id] >= 0)
    {
      continue;
    }
    map[id] = points->InsertNextPoint(s->GetPoint(id));
    vertices->InsertNextCell(1, &map[id]);
    if (copyScalars)
    {
      scalars->InsertNextValue(sourceScalars->GetComponent(id, 0));
    }
  }
  if (points->GetNumberOfPoints() == 0)
  {
    return nullptr;
  }
  auto output = vtkSmartPointer<vtkPolyData>::New();
  output->SetPoints(points);
  if (copyScalars)
  {
    output->GetPointData()->SetScalars(scalars);
  }
  if (s->GetNumberOfPolys() > 0)
  {
    output->SetPolys(KeptPolygons(s, map));
  }
  output->SetVerts(vertices);
  return output;
}
} // namespace

OperationOutcome C3DScene::FindClosestPoints(
  unsigned int source, unsigned int target, const ClosestPointsParameters& parameters, Progress*)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    return InvalidObject();
  }
  OperationOutcome outcome;
  const double maximumDistance = std::max(parameters.MaximumDistance, SmallestClosestPointDistance);
  CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();
  vtkSmartPointer<vtkPolyData> s = sourceObject->WorldCopy();
  vtkSmartPointer<vtkPolyData> t = targetObject->WorldCopy();
  if (s->GetNumberOfLines() > 0 || s->GetNumberOfStrips() > 0 || t->GetNumberOfLines() > 0 ||
    t->GetNumberOfStrips() > 0)
  {
    outcome.Messages.push_back("Lines and Strips will be lost in the resulting object");
  }

  vtkSmartPointer<vtkPolyData> output =
    ClosestSourcePoints(s, t, NearestSourcePoints(s, t, maximumDistance));
  if (!output)
  {
    return OperationOutcome::Failure(
      "Find Closest point resulted in zero points, new point cloud was not created!");
  }
  outcome.AddStored("result",
    this->StoreResult(sourceObject, output, parameters.Replace, true,
      sourceObject->GetName() + "_ClosestPointsTo_" + targetObject->GetName()),
    parameters.Replace);
  return outcome.Succeed();
}

OperationOutcome C3DScene::ProjectSurface(
  unsigned int source, unsigned int target, const ProjectParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    return InvalidObjects();
  }
  OperationOutcome outcome;
  CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();
  vtkSmartPointer<vtkPolyData> targetWorld = WorldCopyWithNormals(*targetObject);
  vtkSmartPointer<vtkPolyData> sourceWorld = sourceObject->WorldCopy();

  vtkNew<vtkPolyDataProjection> projection;
  projection->SetCreateDisplacementField(parameters.Displacements);
  projection->SetInputData(sourceWorld);
  projection->SetTargetData(targetWorld);
  if (!RunFilter(projection, "The surface could not be projected", progress, outcome))
  {
    return outcome;
  }
  const std::string name = sourceObject->GetName() + "_ProjectedTo_" + targetObject->GetName();
  outcome.AddStored("result",
    this->StoreScalarResult(sourceObject, projection->GetOutput(), parameters.Replace, true, name),
    parameters.Replace);
  if (parameters.Displacements)
  {
    this->NewResultObject(projection->GetDisplacementField(), name + "_displacements");
    outcome.AddCreated("displacements", this->GetNumberOfObjects() - 1);
  }
  return outcome.Succeed();
}

OperationOutcome C3DScene::MergePoints(unsigned int first, unsigned int second, Progress*)
{
  if (!this->ValidIndex(first) || !this->ValidIndex(second))
  {
    return InvalidObjects();
  }
  vtkSmartPointer<vtkPolyData> f = this->Objects[first]->WorldCopy();
  vtkSmartPointer<vtkPolyData> g = this->Objects[second]->WorldCopy();
  vtkDataArray* fNormals = f->GetPointData()->GetNormals();
  vtkDataArray* gNormals = g->GetPointData()->GetNormals();
  const bool withNormals = fNormals && gNormals;

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  normals->SetName("Normals");
  for (vtkPolyData* data : { f.Get(), g.Get() })
  {
    vtkDataArray* dataNormals = data->GetPointData()->GetNormals();
    for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
    {
      const vtkIdType id = points->InsertNextPoint(data->GetPoint(i));
      vertices->InsertNextCell(1, &id);
      if (withNormals)
      {
        normals->InsertNextTuple(dataNormals->GetTuple(i));
      }
    }
  }
  vtkNew<vtkPolyData> output;
  output->SetPoints(points);
  output->SetVerts(vertices);
  if (withNormals)
  {
    output->GetPointData()->SetNormals(normals);
  }
  this->NewResultObject(
    output, this->Objects[first]->GetName() + "_MergedWith_" + this->Objects[second]->GetName());
  OperationOutcome outcome;
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  return outcome.Succeed();
}
} // namespace orvane
