// Registration and comparison operations of the scene: compare, ICP,
// closest points, projection and point merging. All of them read the
// objects in world coordinates.
#include "C3DScene.h"

#include "CSurfaceObject.h"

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
#include <vector>

namespace orvane
{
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
} // namespace

bool C3DScene::CompareSurfaces(unsigned int source, unsigned int target, bool signedDistance,
  bool replace, bool excludeEdgePoints)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    this->Message("Selected objects not valid!");
    return false;
  }
  CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();
  if (!HasPolygons(*targetObject))
  {
    this->Message("Target must be a triangulated surface");
    return false;
  }
  vtkSmartPointer<vtkPolyData> targetWorld = WorldCopyWithNormals(*targetObject);
  vtkSmartPointer<vtkPolyData> sourceWorld = sourceObject->WorldCopy();

  vtkNew<vtkPolyDataDifference> difference;
  difference->SetSignedDistance(signedDistance);
  difference->SetExcludeEdgePoints(excludeEdgePoints);
  difference->SetInputData(sourceWorld);
  difference->SetTargetData(targetWorld);
  if (!this->RunFilter(difference, "The surfaces could not be compared"))
  {
    return false;
  }
  const std::string name = sourceObject->GetName() + "_ComparedTo_" + targetObject->GetName();
  this->StoreScalarResult(sourceObject, difference->GetOutput(), replace, true, name);
  return true;
}

bool C3DScene::RegisterICP(ICPSettings& settings)
{
  const bool validIndices = settings.SourceIndex >= 0 && settings.TargetIndex >= 0 &&
    this->ValidIndex(static_cast<unsigned int>(settings.SourceIndex)) &&
    this->ValidIndex(static_cast<unsigned int>(settings.TargetIndex));
  if (!validIndices)
  {
    this->Message("Selected objects not valid!");
    return false;
  }
  if (settings.ApplyMode == 0 || settings.ApplyMode == 1)
  {
    settings.OtherIndex = settings.SourceIndex;
  }
  // The dialog offers only existing objects; other callers get the same
  // message as for the other indices.
  if (settings.ApplyMode < 0 || settings.ApplyMode > 2 || settings.OtherIndex < 0 ||
    !this->ValidIndex(static_cast<unsigned int>(settings.OtherIndex)))
  {
    this->Message("Selected objects not valid!");
    return false;
  }
  CSurfaceObject* sourceObject = this->Objects[settings.SourceIndex].get();
  const CSurfaceObject* targetObject = this->Objects[settings.TargetIndex].get();
  CSurfaceObject* appliedObject = this->Objects[settings.OtherIndex].get();
  if (targetObject->GetPolyData()->GetNumberOfPoints() < 3)
  {
    this->Message("The target has too few points to register onto");
    return false;
  }
  if (settings.MaximumNumberOfLandmarks < 1)
  {
    this->Message("The maximum number of landmarks must be at least 1");
    return false;
  }

  vtkSmartPointer<vtkPolyData> sourceWorld = sourceObject->WorldCopy();
  vtkSmartPointer<vtkPolyData> targetWorld = WorldCopyWithNormals(*targetObject);
  vtkSmartPointer<vtkPolyData> appliedWorld = appliedObject->WorldCopy();

  double bounds[6];
  targetWorld->GetBounds(bounds);
  const double lower[3] = { bounds[0], bounds[2], bounds[4] };
  const double upper[3] = { bounds[1], bounds[3], bounds[5] };
  settings.StopDistance = settings.MaximumMeanDistance >= 0
    ? settings.MaximumMeanDistance
    : 1e-6 * std::sqrt(vtkMath::Distance2BetweenPoints(lower, upper));

  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(sourceWorld);
  icp->SetTarget(targetWorld);
  icp->CheckMeanDistanceOn();
  icp->SetMaximumMeanDistance(settings.StopDistance);
  // Point-to-point matching brings the surfaces together; once its steps
  // are below a thousandth of the stop distance's scale it hands over to
  // point-to-plane steps, which converge in few iterations.
  icp->SetSwitchMeanDistance(1000 * settings.StopDistance);
  icp->PointToPlaneOn();
  icp->SetExcludeBorder(settings.ExcludeEdgePoints);
  // Matches within about one sample spacing of the border are dropped,
  // whatever unit the data are in.
  const double spacing = orvane::registration::MedianSpacing(targetWorld);
  if (spacing > 0)
  {
    icp->SetBorderDistance(spacing);
  }
  icp->SetMaximumNumberOfIterations(settings.MaximumNumberOfIterations);
  icp->SetMaximumNumberOfLandmarks(settings.MaximumNumberOfLandmarks);
  icp->SetStartByMatchingCentroids(settings.StartByMatchingCentroids);
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  orvane::Progress* progress = this->GetProgress();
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
  if (orvane::IsCancelled(progress))
  {
    this->Message(orvane::CancelledMessage);
    return false;
  }
  if (icp->GetNumberOfIterations() == 0)
  {
    this->Message("The surfaces could not be registered");
    return false;
  }
  settings.NumberOfIterations = icp->GetNumberOfIterations();
  settings.RMSDistance = icp->GetRMSDistance();
  settings.MeanDistance = icp->GetAbsoluteMeanDistance();
  settings.Overlap = icp->GetOverlap();
  vtkLinearTransform* transform = icp;
  vtkMatrix4x4* matrix = transform->GetMatrix();
  for (int i = 0; i < 16; ++i)
  {
    settings.Matrix[i] = matrix->GetElement(i / 4, i % 4);
    if (!std::isfinite(settings.Matrix[i]))
    {
      this->Message("The surfaces could not be registered");
      return false;
    }
  }

  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetTransform(transform);
  move->SetInputData(appliedWorld);
  if (!this->RunFilter(move, "The transform could not be applied"))
  {
    return false;
  }
  vtkSmartPointer<vtkPolyData> result = move->GetOutput();
  if (settings.CalculateRegistrationErrors)
  {
    vtkNew<vtkPolyDataDifference> difference;
    difference->SetSignedDistance(settings.SignedComparison);
    difference->SetExcludeEdgePoints(settings.ExcludeEdgePoints);
    difference->SetInputData(result);
    difference->SetTargetData(targetWorld);
    if (!this->RunFilter(difference, "The registration errors could not be computed"))
    {
      return false;
    }
    result = difference->GetOutput();
  }

  const std::string name = appliedObject->GetName() + "_ICPAlignedTo_" + targetObject->GetName();
  if (settings.ApplyMode == 0)
  {
    this->ReplaceSource(sourceObject, result, true);
    sourceObject->SetName(name);
    sourceObject->UpdateScalarDisplay();
    this->SetScalarBarVisible(true);
    settings.ResultIndex = settings.SourceIndex;
  }
  else
  {
    this->NewResultObject(result, name);
    settings.ResultIndex = this->GetNumberOfSurfaces() - 1;
  }
  return true;
}

bool C3DScene::FindClosestPoints(
  unsigned int source, unsigned int target, bool replace, double maximumDistance)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    this->Message("Selected object not valid!");
    return false;
  }
  CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();
  vtkSmartPointer<vtkPolyData> s = sourceObject->WorldCopy();
  vtkSmartPointer<vtkPolyData> t = targetObject->WorldCopy();
  if (s->GetNumberOfLines() > 0 || s->GetNumberOfStrips() > 0 || t->GetNumberOfLines() > 0 ||
    t->GetNumberOfStrips() > 0)
  {
    this->Message("Lines and Strips will be lost in the resulting object");
  }

  // Nearest source point of every target point, searched in parallel; the
  // kept points are then numbered in target order.
  orvane::registration::NearestPointTree tree;
  tree.Build(s);
  const vtkIdType targetPoints = t->GetNumberOfPoints();
  std::vector<vtkIdType> nearest(static_cast<size_t>(targetPoints), -1);
  const double radius2 = maximumDistance * maximumDistance;
  if (!tree.IsEmpty())
  {
    vtkPoints* points = t->GetPoints();
    vtkSMPTools::For(0, targetPoints, [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType i = begin; i < end; ++i)
      {
        double p[3], d2 = 0;
        points->GetPoint(i, p);
        const vtkIdType id = tree.FindClosestPoint(p, d2);
        nearest[i] = id >= 0 && d2 <= radius2 ? id : -1;
      }
    });
  }

  vtkDataArray* sourceScalars = s->GetPointData()->GetScalars();
  const bool copyScalars = sourceScalars && sourceScalars->GetDataType() == VTK_DOUBLE;
  std::vector<vtkIdType> map(static_cast<size_t>(s->GetNumberOfPoints()), -1);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> scalars;
  for (vtkIdType i = 0; i < targetPoints; ++i)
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
    this->Message("Find Closest point resulted in zero points, new point cloud was not created!");
    return false;
  }
  vtkNew<vtkPolyData> output;
  output->SetPoints(points);
  if (copyScalars)
  {
    output->GetPointData()->SetScalars(scalars);
  }
  if (s->GetNumberOfPolys() > 0)
  {
    vtkNew<vtkCellArray> polygons;
    std::vector<vtkIdType> ids;
    auto iter = vtk::TakeSmartPointer(s->GetPolys()->NewIterator());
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
    output->SetPolys(polygons);
  }
  output->SetVerts(vertices);

  this->StoreResult(sourceObject, output, replace, true,
    sourceObject->GetName() + "_ClosestPointsTo_" + targetObject->GetName());
  return true;
}

bool C3DScene::ProjectSurface(
  unsigned int source, unsigned int target, bool createDisplacementObject, bool replace)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    this->Message("Selected objects not valid!");
    return false;
  }
  CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();
  vtkSmartPointer<vtkPolyData> targetWorld = WorldCopyWithNormals(*targetObject);
  vtkSmartPointer<vtkPolyData> sourceWorld = sourceObject->WorldCopy();

  vtkNew<vtkPolyDataProjection> projection;
  projection->SetCreateDisplacementField(createDisplacementObject);
  projection->SetInputData(sourceWorld);
  projection->SetTargetData(targetWorld);
  if (!this->RunFilter(projection, "The surface could not be projected"))
  {
    return false;
  }
  const std::string name = sourceObject->GetName() + "_ProjectedTo_" + targetObject->GetName();
  this->StoreScalarResult(sourceObject, projection->GetOutput(), replace, true, name);
  if (createDisplacementObject)
  {
    this->NewResultObject(projection->GetDisplacementField(), name + "_displacements");
  }
  return true;
}

bool C3DScene::MergePoints(unsigned int first, unsigned int second)
{
  if (!this->ValidIndex(first) || !this->ValidIndex(second))
  {
    this->Message("Selected objects not valid!");
    return false;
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
  return true;
}
} // namespace orvane
