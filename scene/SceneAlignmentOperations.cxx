// Alignment operations of the scene: two objects, or many views, registered
// without a start pose. Shape descriptors and their consensus find a coarse
// pose (FeatureRegistration.h), ICP refines it, and many views are placed by
// a pose graph over their overlapping pairs (PoseGraph.h).
#include "C3DScene.h"
#include "MatrixText.h"

#include "CSurfaceObject.h"
#include "SceneOperationSupport.h"

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkConstrainedICPTransform.h>
#include <vtkDoubleArray.h>
#include <vtkLandmarkTransform.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <FeatureRegistration.h>
#include <PoseGraph.h>
#include <RegistrationHelpers.h>

#include <Progress.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>

namespace orvane
{
namespace
{
using registration::RigidMatrix;

// The ICP's stop distance as a share of the target's bounding-box
// diagonal, and the multiple of it below which point-to-point steps hand
// over to point-to-plane ones (as the ICP operation sets them).
constexpr double StopShareOfDiagonal = 1e-6;
constexpr double PointToPlaneSwitchFactor = 1000;

// The fine polish before the ICP pairs the points within these multiples
// of the voxel size in turn, at most FineIterations steps each, over at
// most FineSamples source points. The overlap of the final pose is the
// share of those points within OverlapDistance voxels of the target.
constexpr double FineDistances[] = { 1.0, 0.5, 0.25 };
constexpr int FineIterations = 50;
constexpr double OverlapDistance = 0.5;
constexpr int FineSamples = 20000;
// The ICP's pose is kept unless it lowers the share of overlapping points
// by more than this or raises their RMS distance by more than this factor.
constexpr double KeptShareLoss = 0.005;
constexpr double KeptRMSGrowth = 1.02;
// A pair whose pose the adjusted poses of all views contradict by more
// than this rotation (degrees) or this many voxels is taken as wrong.
constexpr double LoopDegrees = 1;
constexpr double LoopVoxels = 2;

// An object ready to be aligned: its points in world coordinates (with
// normals where it has polygons or normals of its own) and their thinned,
// described copy.
struct PreparedObject
{
  vtkSmartPointer<vtkPolyData> World;
  registration::FeatureCloud Cloud;
  /// Made when the object is first aligned onto.
  std::unique_ptr<registration::AlignmentTarget> Target;
};

vtkSmartPointer<vtkPolyData> WorldWithNormals(const CSurfaceObject& object)
{
  vtkSmartPointer<vtkPolyData> world = object.WorldCopy();
  if (!world->GetPointData()->GetNormals() && world->GetNumberOfPolys() > 0)
  {
    vtkNew<vtkPolyDataNormals> normals;
    normals->SetInputData(world);
    normals->SplittingOff();
    normals->ConsistencyOn();
    normals->ComputeCellNormalsOff();
    normals->Update();
    world = normals->GetOutput();
  }
  return world;
}

// The common voxel size of the objects: the given one, or the largest that
// thins one of them to about ThinnedPoints points.
double VoxelSize(const std::vector<PreparedObject>& objects, const AlignParameters& parameters)
{
  if (parameters.VoxelSize > 0)
  {
    return parameters.VoxelSize;
  }
  double voxel = 0;
  for (const PreparedObject& object : objects)
  {
    voxel = std::max(
      voxel, registration::SuggestVoxelSize(object.World->GetPoints(), parameters.ThinnedPoints));
  }
  return voxel;
}

// World copies of the objects, thinned and described; false with the
// reason in `outcome`.
bool Prepare(const std::vector<const CSurfaceObject*>& objects, const AlignParameters& parameters,
  Progress* progress, std::vector<PreparedObject>& prepared, double& voxel,
  OperationOutcome& outcome)
{
  BeginStage(progress, "Shape descriptors");
  prepared.clear();
  for (const CSurfaceObject* object : objects)
  {
    PreparedObject p;
    p.World = WorldWithNormals(*object);
    if (p.World->GetNumberOfPoints() < 3)
    {
      outcome = OperationOutcome::Failure(object->GetName() + " has too few points to align");
      return false;
    }
    if (!registration::HasFinitePoints(p.World))
    {
      outcome =
        OperationOutcome::Failure(object->GetName() + " has points with non-finite coordinates");
      return false;
    }
    prepared.push_back(std::move(p));
  }
  voxel = VoxelSize(prepared, parameters);
  if (!(voxel > 0))
  {
    outcome = OperationOutcome::Failure("The objects are too small to align (all points coincide)");
    return false;
  }
  registration::FeatureCloudSettings settings;
  settings.VoxelSize = voxel;
  const auto keepGoing = [progress] { return !IsCancelled(progress); };
  for (size_t k = 0; k < prepared.size(); ++k)
  {
    PreparedObject& p = prepared[k];
    if (!registration::BuildFeatureCloud(p.World->GetPoints(),
          p.World->GetPointData()->GetNormals(), settings, p.Cloud, keepGoing))
    {
      outcome = IsCancelled(progress)
        ? OperationOutcome::Cancel()
        : OperationOutcome::Failure("The objects could not be described");
      return false;
    }
    ReportProgress(progress, static_cast<double>(k + 1) / static_cast<double>(prepared.size()));
  }
  return true;
}

// What the refinement of a pair measured.
struct Refinement
{
  double RMSDistance = 0;
  double Overlap = 0;
  int Iterations = 0;
};

// Refines `pose` (which moves `source` onto `target`) by ICP on all points;
// false after a cancel or a failed run, which leaves `pose` as it was.
bool RefineByICP(vtkPolyData* source, vtkPolyData* target, const AlignParameters& parameters,
  Progress* progress, RigidMatrix& pose, Refinement& refinement)
{
  vtkNew<vtkMatrix4x4> start;
  start->DeepCopy(pose.data());
  vtkNew<vtkTransform> placement;
  placement->SetMatrix(start);
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetTransform(placement);
  move->SetInputData(source);
  move->Update();
  vtkNew<vtkPolyData> moved;
  moved->ShallowCopy(move->GetOutput());

  double bounds[6];
  target->GetBounds(bounds);
  const double lower[3] = { bounds[0], bounds[2], bounds[4] };
  const double upper[3] = { bounds[1], bounds[3], bounds[5] };
  const double stop =
    StopShareOfDiagonal * std::sqrt(vtkMath::Distance2BetweenPoints(lower, upper));
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(moved);
  icp->SetTarget(target);
  icp->CheckMeanDistanceOn();
  icp->SetMaximumMeanDistance(stop);
  icp->SetSwitchMeanDistance(PointToPlaneSwitchFactor * stop);
  icp->PointToPlaneOn();
  // The views overlap in part: matches on the target's border, where the
  // source runs on beyond it, are left out.
  icp->ExcludeBorderOn();
  const double spacing = registration::MedianSpacing(target);
  if (spacing > 0)
  {
    icp->SetBorderDistance(spacing);
  }
  icp->SetMaximumNumberOfIterations(parameters.MaximumNumberOfIterations);
  icp->SetMaximumNumberOfLandmarks(parameters.MaximumNumberOfLandmarks);
  icp->GetLandmarkTransform()->SetModeToRigidBody();

  vtkNew<vtkCallbackCommand> observer;
  observer->SetClientData(progress);
  observer->SetCallback([](vtkObject* caller, unsigned long, void* clientData, void* callData) {
    auto* work = static_cast<Progress*>(clientData);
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
  icp->Update();
  icp->RemoveObserver(observer);
  if (IsCancelled(progress) || icp->GetNumberOfIterations() == 0)
  {
    return false;
  }
  RigidMatrix step;
  vtkMatrix4x4* matrix = icp->GetMatrix();
  for (int i = 0; i < 16; ++i)
  {
    step[static_cast<size_t>(i)] = matrix->GetElement(i / 4, i % 4);
    if (!std::isfinite(step[static_cast<size_t>(i)]))
    {
      return false;
    }
  }
  pose = registration::ComposeRigid(step, pose);
  refinement.RMSDistance = icp->GetRMSDistance();
  refinement.Overlap = icp->GetOverlap();
  refinement.Iterations = icp->GetNumberOfIterations();
  return true;
}

// The result of aligning one object onto another.
struct PairAlignment
{
  bool Found = false;
  RigidMatrix Pose{};
  registration::FeatureAlignmentResult Coarse;
  /// After the fine polish and the ICP: the share of the source's points
  /// near the target and the RMS of their distances.
  double Overlap = 0;
  double RMSDistance = 0;
  bool Refined = false;
  bool ICPKept = false;
  Refinement ICP;
};

registration::FeatureAlignmentSettings CoarseSettings(const AlignParameters& parameters)
{
  registration::FeatureAlignmentSettings settings;
  settings.MaximumIterations = parameters.MaximumIterations;
  settings.Seed = static_cast<std::uint64_t>(static_cast<unsigned int>(parameters.Seed));
  return settings;
}

// The coarse alignment of `source` onto `target`; false after a cancel.
bool CoarsePair(const PreparedObject& source, const PreparedObject& target,
  const AlignParameters& parameters, Progress* progress, PairAlignment& pair)
{
  const auto keepGoing = [progress] { return !IsCancelled(progress); };
  pair.Coarse = registration::AlignFeatureClouds(
    source.Cloud, target.Cloud, CoarseSettings(parameters), keepGoing);
  if (IsCancelled(progress))
  {
    return false;
  }
  pair.Found = pair.Coarse.Found;
  std::copy(pair.Coarse.Matrix, pair.Coarse.Matrix + 16, pair.Pose.begin());
  return true;
}

// The fine alignment of a pair found coarsely: a point-to-plane polish on
// the points themselves, then ICP, whose pose is kept unless it fits worse.
// False after a cancel or a failed ICP (with the reason in `outcome`).
bool RefinePair(const PreparedObject& source, PreparedObject& target,
  const AlignParameters& parameters, Progress* progress, PairAlignment& pair,
  OperationOutcome& outcome)
{
  if (!target.Target)
  {
    target.Target = std::make_unique<registration::AlignmentTarget>(
      target.World->GetPoints(), target.World->GetPointData()->GetNormals());
  }
  const double voxel = source.Cloud.VoxelSize;
  std::vector<double> distances;
  for (double share : FineDistances)
  {
    distances.push_back(share * voxel);
  }
  vtkPoints* points = source.World->GetPoints();
  target.Target->Refine(points, distances, FineIterations, FineSamples, pair.Pose.data());
  target.Target->Measure(
    points, pair.Pose.data(), OverlapDistance * voxel, FineSamples, pair.Overlap, pair.RMSDistance);
  if (!parameters.Refine)
  {
    return true;
  }
  RigidMatrix refined = pair.Pose;
  if (!RefineByICP(source.World, target.World, parameters, progress, refined, pair.ICP))
  {
    outcome = IsCancelled(progress)
      ? OperationOutcome::Cancel()
      : OperationOutcome::Failure("The alignment could not be refined");
    return false;
  }
  pair.Refined = true;
  double overlap = 0, rms = 0;
  target.Target->Measure(
    points, refined.data(), OverlapDistance * voxel, FineSamples, overlap, rms);
  pair.ICPKept = overlap >= pair.Overlap - KeptShareLoss && rms <= KeptRMSGrowth * pair.RMSDistance;
  if (pair.ICPKept)
  {
    pair.Pose = refined;
    pair.Overlap = overlap;
    pair.RMSDistance = rms;
  }
  return true;
}

vtkSmartPointer<vtkPolyData> Moved(vtkPolyData* data, const RigidMatrix& pose)
{
  vtkNew<vtkMatrix4x4> matrix;
  matrix->DeepCopy(pose.data());
  vtkNew<vtkTransform> transform;
  transform->SetMatrix(matrix);
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetTransform(transform);
  move->SetInputData(data);
  move->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(move->GetOutput());
  return result;
}

std::string Percent(double share)
{
  std::ostringstream out;
  out << 100 * share << " %";
  return out.str();
}
} // namespace

OperationOutcome C3DScene::AlignObjects(
  unsigned int source, unsigned int target, const AlignParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    return InvalidObjects();
  }
  const CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();
  OperationOutcome outcome;
  std::vector<PreparedObject> prepared;
  double voxel = 0;
  if (!Prepare({ sourceObject, targetObject }, parameters, progress, prepared, voxel, outcome))
  {
    return outcome;
  }
  BeginStage(progress, "Alignment");
  PairAlignment pair;
  if (!CoarsePair(prepared[0], prepared[1], parameters, progress, pair))
  {
    return OperationOutcome::Cancel();
  }
  if (!pair.Found)
  {
    return OperationOutcome::Failure(
      "No alignment found: the objects share too few matching shapes at this voxel size");
  }
  BeginStage(progress, "Refinement");
  if (!RefinePair(prepared[0], prepared[1], parameters, progress, pair, outcome))
  {
    return outcome;
  }

  const std::string name = sourceObject->GetName() + "_AlignedTo_" + targetObject->GetName();
  this->NewResultObject(Moved(prepared[0].World, pair.Pose), name);
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  outcome.Texts["matrix"] = FormatMatrixText(pair.Pose);
  outcome.Figures["voxel-size"] = voxel;
  outcome.Figures["matches"] = static_cast<double>(pair.Coarse.Matches);
  outcome.Figures["inlier-matches"] = static_cast<double>(pair.Coarse.InlierMatches);
  outcome.Figures["coarse-fitness"] = pair.Coarse.Fitness;
  outcome.Figures["rms-distance"] = pair.RMSDistance;
  outcome.Figures["overlap"] = pair.Overlap;
  std::ostringstream report;
  report << "Voxel size: " << voxel << "\n"
         << "Matches: " << pair.Coarse.Matches << " (" << pair.Coarse.InlierMatches << " agree)\n"
         << "Coarse fitness: " << Percent(pair.Coarse.Fitness) << "\n"
         << "RMS distance: " << pair.RMSDistance << "\n"
         << "Overlap: " << Percent(pair.Overlap) << "\n";
  if (pair.Refined)
  {
    outcome.Figures["iterations"] = pair.ICP.Iterations;
    outcome.Figures["icp-kept"] = pair.ICPKept ? 1 : 0;
    report << "Iterations: " << pair.ICP.Iterations << "\n"
           << "ICP: " << (pair.ICPKept ? "kept" : "not kept, its pose fitted worse") << "\n";
  }
  outcome.Report = report.str();
  return outcome.Succeed();
}

OperationOutcome C3DScene::AlignViews(
  const std::vector<int>& views, const AlignViewsParameters& parameters, Progress* progress)
{
  if (views.size() < 2)
  {
    return OperationOutcome::Failure("Aligning views takes at least two objects");
  }
  std::vector<const CSurfaceObject*> objects;
  for (int view : views)
  {
    if (view < 0 || !this->ValidIndex(static_cast<unsigned int>(view)))
    {
      return InvalidObjects();
    }
    objects.push_back(this->Objects[static_cast<unsigned int>(view)].get());
  }
  OperationOutcome outcome;
  std::vector<PreparedObject> prepared;
  double voxel = 0;
  if (!Prepare(objects, parameters, progress, prepared, voxel, outcome))
  {
    return outcome;
  }

  // Every pair, coarse first; the refinement only for pairs that overlap.
  const int n = static_cast<int>(prepared.size());
  std::vector<registration::PoseEdge> edges;
  std::vector<std::string> pairLines;
  BeginStage(progress, "Alignment of the pairs");
  const int pairCount = n * (n - 1) / 2;
  int done = 0;
  for (int i = 0; i < n; ++i)
  {
    for (int j = i + 1; j < n; ++j, ++done)
    {
      ReportProgress(progress, static_cast<double>(done) / pairCount);
      PreparedObject& source = prepared[static_cast<size_t>(i)];
      PreparedObject& target = prepared[static_cast<size_t>(j)];
      PairAlignment pair;
      if (!CoarsePair(source, target, parameters, progress, pair))
      {
        return OperationOutcome::Cancel();
      }
      if (!pair.Found || pair.Coarse.Fitness < parameters.MinimumFitness)
      {
        continue;
      }
      if (!RefinePair(source, target, parameters, progress, pair, outcome))
      {
        return outcome;
      }
      if (pair.Overlap < parameters.MinimumFitness)
      {
        continue;
      }
      registration::PoseEdge edge;
      edge.From = i;
      edge.To = j;
      edge.Motion = pair.Pose;
      edge.Weight = pair.Overlap;
      edges.push_back(edge);
      std::ostringstream line;
      line << objects[static_cast<size_t>(i)]->GetName() << " onto "
           << objects[static_cast<size_t>(j)]->GetName() << ": coarse fitness "
           << Percent(pair.Coarse.Fitness) << ", RMS distance " << pair.RMSDistance << ", overlap "
           << Percent(pair.Overlap);
      pairLines.push_back(line.str());
    }
  }

  std::vector<RigidMatrix> poses;
  std::vector<bool> placed, used;
  registration::PoseGraphSettings graph;
  graph.MaximumDegrees = LoopDegrees;
  graph.MaximumShift = LoopVoxels * voxel;
  if (!registration::SolvePoseGraph(n, edges, graph, poses, placed, used))
  {
    std::string lonely;
    for (int k = 0; k < n; ++k)
    {
      if (!placed[static_cast<size_t>(k)])
      {
        lonely += (lonely.empty() ? "" : ", ") + objects[static_cast<size_t>(k)]->GetName();
      }
    }
    return OperationOutcome::Failure(
      "No overlap found that joins these views to the first: " + lonely);
  }

  // The merged cloud of all views as placed.
  bool withNormals = true;
  for (const PreparedObject& p : prepared)
  {
    withNormals = withNormals && p.World->GetPointData()->GetNormals();
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  normals->SetName("Normals");
  for (int k = 0; k < n; ++k)
  {
    vtkSmartPointer<vtkPolyData> moved =
      Moved(prepared[static_cast<size_t>(k)].World, poses[static_cast<size_t>(k)]);
    vtkDataArray* movedNormals = moved->GetPointData()->GetNormals();
    for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
    {
      points->InsertNextPoint(moved->GetPoint(i));
      if (withNormals)
      {
        normals->InsertNextTuple(movedNormals->GetTuple(i));
      }
    }
    outcome.Texts["matrices/" + std::to_string(k)] =
      FormatMatrixText(poses[static_cast<size_t>(k)]);
  }
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    vertices->InsertNextCell(1, &i);
  }
  vtkNew<vtkPolyData> merged;
  merged->SetPoints(points);
  merged->SetVerts(vertices);
  if (withNormals)
  {
    merged->GetPointData()->SetNormals(normals);
  }
  this->NewResultObject(merged, objects.front()->GetName() + "_AlignedViews");
  outcome.AddCreated("result", this->GetNumberOfObjects() - 1);
  outcome.Figures["voxel-size"] = voxel;
  outcome.Figures["pairs"] = static_cast<double>(edges.size());
  std::ostringstream report;
  report << "Voxel size: " << voxel << "\n"
         << "Overlapping pairs: " << edges.size() << "\n";
  for (size_t e = 0; e < edges.size(); ++e)
  {
    report << pairLines[e] << (used[e] ? "" : " (contradicts the others, not used)") << "\n";
  }
  outcome.Report = report.str();
  return outcome.Succeed();
}
} // namespace orvane
