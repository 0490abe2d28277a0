// Point-cloud operations: PCA normals and their adaptive parameters,
// normals toward a viewpoint, normals drawn as lines, random and even
// resampling, and the MRF surface reconstruction.

#include "OperationRegistry.h"

#include "C3DScene.h"
#include "CMRFSurfaceReconstruction.h"
#include "CSurfaceObject.h"

#include <vtkCamera.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <limits>

namespace orvane
{
namespace
{
// The most points one normal may be fitted to.
constexpr double MaximumPointsPerNormal = 10000;
// A number of points per normal that asks for an adaptive search radius
// instead.
constexpr double AdaptiveRadius = -1;
// A seed that leaves VTK's random generator as it is.
constexpr double NoSeed = -1;
// A number of points to thin to that keeps them all.
constexpr double AllPoints = -1;
// The most nearest neighbours the outlier test measures for a point.
constexpr double MaximumOutlierNeighbours = 10000;
// The reconstruction's input types, from points with no normals (0) to a
// mesh with good normals (5); those two with good normals keep them.
constexpr double FirstInputType = 0;
constexpr double LastInputType = 5;
constexpr int PointsWithGoodNormals = 2;
constexpr int MeshWithGoodNormals = 5;
// The input types that follow the input when none is given.
constexpr int PointsWithoutNormals = 0;
constexpr int PointsWithNormals = 1;
constexpr int MeshWithoutNormals = 3;
constexpr int MeshWithNormals = 4;
// The most points of one distance estimate in a voxel.
constexpr double MaximumPointsPerDistance = 1000;
// The triangle size factor's range (above 1 smaller triangles).
constexpr double SmallestTriangleSizeFactor = 0.01;
constexpr double LargestTriangleSizeFactor = 100.0;
// The highest diagnostic level taken (3 already writes everything).
constexpr double MaximumDebugLevel = 10;
// The help of the viewpoint of the outward orientation.
constexpr const char* UseViewpointHelp =
  "Parts of the cloud whose outward side the rays do not decide (pieces of an open scan, a flat "
  "patch) face the viewpoint";
constexpr const char* ViewpointHelp =
  "The point the undecided parts face (x y z), in world coordinates, such as the scanner's "
  "position";
// The help of the normals' noise adaptation.
constexpr const char* FollowNoiseHelp =
  "The PCA neighbourhood follows the noise: the radius factor holds where the noise is half "
  "the point spacing or more, a quieter cloud takes smaller neighbourhoods (down to 1.5 "
  "spacings) so that fine detail keeps its normals";

InputDeclaration Points(const std::string& help = "Point cloud or surface file to read")
{
  return ObjectInput(help);
}

// Whether the first input has a normal for every point.
ParameterValue InputHasNormals(
  const C3DScene& scene, const std::vector<int>& inputs, const ParameterValues&)
{
  return !inputs.empty() && inputs[0] >= 0 &&
    scene.HasNormals(static_cast<unsigned int>(inputs[0]));
}

// The input type that follows the first input: a mesh (it has polygons)
// or points, with approximate normals when it has point normals, without
// them otherwise.
int InputTypeOf(const C3DScene& scene, const std::vector<int>& inputs)
{
  const CSurfaceObject* object = !inputs.empty() && inputs[0] >= 0
    ? scene.GetSurface(static_cast<unsigned int>(inputs[0]))
    : nullptr;
  if (!object || !object->GetPolyData())
  {
    return PointsWithNormals;
  }
  vtkPolyData* data = object->GetPolyData();
  const bool mesh = data->GetNumberOfPolys() + data->GetNumberOfStrips() > 0;
  const bool normals = scene.HasNormals(static_cast<unsigned int>(inputs[0]));
  return mesh ? (normals ? MeshWithNormals : MeshWithoutNormals)
              : (normals ? PointsWithNormals : PointsWithoutNormals);
}

ParameterValue InputType(
  const C3DScene& scene, const std::vector<int>& inputs, const ParameterValues&)
{
  return InputTypeOf(scene, inputs);
}

// Normals are recomputed and oriented unless the input type says they are
// good (points or mesh with good normals).
ParameterValue NotGoodNormals(
  const C3DScene& scene, const std::vector<int>& inputs, const ParameterValues& given)
{
  const auto type = given.find("input-type");
  const int inputType = type != given.end() && std::holds_alternative<int>(type->second)
    ? std::get<int>(type->second)
    : InputTypeOf(scene, inputs);
  return !(inputType == PointsWithGoodNormals || inputType == MeshWithGoodNormals);
}

struct NoParameters
{
};

Operation PCANormalsOperation()
{
  OutputDeclaration result =
    ResultOutput("File to write (required unless --estimate); its extension selects the format");
  result.WithNormals = true;
  OutputDeclaration lines;
  lines.Name = "lines";
  lines.Flag = "--visualise";
  lines.Help = "Also write the normals as line segments to this file";
  lines.Kind = ObjectKind::Cells;
  lines.EnablesParameter = "visualise";
  return OperationBuilder<PCANormalsParameters>(
    "pca-normals", "PCA Normals", "Estimate consistently oriented point normals by local PCA")
    .Family("Point cloud")
    .Input(Points())
    .Output(result)
    .Output(lines)
    .Bool("replace", "Replace source with results", &PCANormalsParameters::Replace,
      "Give the object itself the normals instead of adding a new one")
    .DialogOnly()
    .Bool("consistency", "Connected Component Analysis (consistency)",
      &PCANormalsParameters::OrientByVoting,
      "Orient the normals consistently by a connected component analysis")
    .Flag("--no-consistency", true,
      "Switch off the connected component analysis that orients the normals consistently")
    .Bool("largest-clique", "Keep only largest clique", &PCANormalsParameters::LargestCliqueOnly,
      "Keep only the largest consistently oriented component")
    .Bool("use-input-normals", "Use original normals in voting scheme",
      &PCANormalsParameters::UseInputNormalsInVoting,
      "Use the input's normals in the voting scheme")
    .NegativeFlag("--no-input-normals")
    .Automatic(InputHasNormals, "on when the input has point normals")
    .Bool("visualise", "Visualise normals after computing", &PCANormalsParameters::Visualise,
      "Also draw the normals as line segments")
    .DialogOnly()
    .Bool("propagate", "Orient every point (propagation)",
      &PCANormalsParameters::PropagateOrientation,
      "Keep every point: orient the points of small components from their neighbours; off: "
      "voting alone, dropping small components and the points the fit rejects")
    .Flag("--voting-only", true,
      "Orient by voting alone and drop small components and rejected points, as before "
      "propagation (for comparison)")
    .Bool("manual", "Manual parameters", &PCANormalsParameters::Manual,
      "Use the absolute parameters (search radius, max plane distance, minimum component "
      "size, max neighbour distance) instead of adaptive ones")
    .ValueLabels({ "Adaptive parameters", "Manual parameters" })
    .Real("radius-factor", "Radius factor", &PCANormalsParameters::NormalRadiusFactor, std::nullopt,
      std::nullopt, "Adaptive search radius as a multiple of the mean neighbour distance")
    .Above(0)
    .EnabledBy("manual", false)
    .Bool("follow-noise", "Neighbourhood follows the noise",
      &PCANormalsParameters::DetailFollowsNoise, FollowNoiseHelp)
    .NegativeFlag("--no-follow-noise")
    .EnabledBy("manual", false)
    .Bool(
      "use-viewpoint", "Face a viewpoint", &PCANormalsParameters::UseViewpoint, UseViewpointHelp)
    .Vector("viewpoint", "Viewpoint", &PCANormalsParameters::Viewpoint, ViewpointHelp)
    .EnabledBy("use-viewpoint")
    .Int("points-per-normal", "Points per normal", &PCANormalsParameters::PointsPerNormal,
      AdaptiveRadius, MaximumPointsPerNormal,
      "Points per normal (nearest-point search); -1 searches the radius")
    .Real("search-radius", "Search radius", &PCANormalsParameters::NormalRadius, std::nullopt,
      std::nullopt, "PCA search radius (--manual)")
    .Above(0)
    .EnabledBy("manual")
    .Real("max-plane-distance", "Max plane distance", &PCANormalsParameters::MaxPlaneDistance,
      std::nullopt, std::nullopt, "Largest distance of a point from its local plane (--manual)")
    .Above(0)
    .EnabledBy("manual")
    .Int("min-component-size", "Minimum component size", &PCANormalsParameters::MinCliqueSize, 0,
      std::nullopt, "Smallest consistently oriented component kept (--manual)")
    .EnabledBy("manual")
    .Real("max-neighbour-distance", "Max neighbour distance",
      &PCANormalsParameters::CliqueNeighbourDistance, std::nullopt, std::nullopt,
      "Largest distance between neighbours of one component (--manual)")
    .Above(0)
    .EnabledBy("manual")
    .Body([](OperationRun& run, const PCANormalsParameters& p) {
      return run.Scene.ComputePCANormals(run.Input(0), p, run.GetProgress());
    });
}

Operation PCAEstimateOperation()
{
  return OperationBuilder<PCAEstimateParameters>("pca-estimate", "Estimate PCA parameters",
    "Only print the estimated search radius, max plane distance, minimum component size and "
    "max neighbour distance on standard output; writes nothing")
    .Family("Point cloud")
    .CommandLine({ "pca-normals", "--estimate" })
    .Input(Points())
    .Real("radius-factor", "Radius factor", &PCAEstimateParameters::NormalRadiusFactor,
      std::nullopt, std::nullopt,
      "Adaptive search radius as a multiple of the mean neighbour distance")
    .Above(0)
    .Bool("follow-noise", "Neighbourhood follows the noise",
      &PCAEstimateParameters::DetailFollowsNoise, FollowNoiseHelp)
    .NegativeFlag("--no-follow-noise")
    .Body([](OperationRun& run, const PCAEstimateParameters& p) {
      return run.Scene.EstimatePCAParameters(run.Input(0), p, run.GetProgress());
    });
}

// The active camera's position, or the origin without a renderer.
ParameterValue CameraPosition(
  const C3DScene& scene, const std::vector<int>&, const ParameterValues&)
{
  double position[3] = { 0, 0, 0 };
  if (vtkRenderer* renderer = scene.GetRenderer())
  {
    renderer->GetActiveCamera()->GetPosition(position);
  }
  return ParameterValue(Vector3{ position[0], position[1], position[2] });
}

Operation NormalsFromCameraOperation()
{
  OutputDeclaration result = ResultOutput("File to write; its extension selects the format");
  result.WithNormals = true;
  return OperationBuilder<ViewpointParameters>("normals-from-camera", "Create normals from camera",
    "Give every point the unit normal toward a viewpoint (the camera)")
    .Family("Point cloud")
    .Input(Points())
    .Output(result)
    .Vector("viewpoint", "Camera position", &ViewpointParameters::Viewpoint,
      "The point the normals face (x y z), in world coordinates")
    .Automatic(CameraPosition, "the camera's position")
    .Required()
    .Body([](OperationRun& run, const ViewpointParameters& p) {
      return run.Scene.NormalsFromCamera(run.Input(0), p, run.GetProgress());
    });
}

Operation VisualiseNormalsOperation()
{
  InputDeclaration withNormals = Points("Point cloud or surface with point normals");
  withNormals.NeedsNormals = true;
  return OperationBuilder<NoParameters>(
    "visualise-normals", "Visualise Normals", "Draw the point normals as line segments")
    .Family("Point cloud")
    .Input(withNormals)
    .Output(ResultOutput("File for the line segments", ObjectKind::Cells))
    .Body([](OperationRun& run, const NoParameters&) {
      return run.Scene.VisualiseNormals(run.Input(0), run.GetProgress());
    });
}

Operation ResampleOperation()
{
  OutputDeclaration result = ResultOutput("File to write; its extension selects the format");
  result.WithNormals = true;
  return OperationBuilder<ResampleParameters>(
    "resample", "Random Resample", "Scatter random points on a surface")
    .Family("Point cloud")
    .Input(Points("Surface file to read"))
    .Output(result)
    .Bool("replace", "Replace source with result", &ResampleParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Int("points", "Number of points to use in resampling", &ResampleParameters::Points, 0,
      std::nullopt, "Number of points to use in resampling")
    .Bool("copy-normals", "Copy normals", &ResampleParameters::CopyNormals,
      "Interpolate the surface's normals at the new points")
    .NegativeFlag("--no-copy-normals")
    .Int("seed", "Random seed (-1 none)", &ResampleParameters::Seed, NoSeed,
      std::numeric_limits<int>::max(),
      "Seed VTK's random generator first, so that runs can be repeated; -1 does not seed")
    .Body([](OperationRun& run, const ResampleParameters& p) {
      return run.Scene.RandomResample(run.Input(0), p, run.GetProgress());
    });
}

Operation RemoveOutliersOperation()
{
  return OperationBuilder<OutlierParameters>("remove-outliers", "Remove Statistical Outliers",
    "Remove the points that lie far from their neighbours compared with the rest")
    .Family("Point cloud")
    .Input(Points("Point cloud or surface file to read"))
    .Output(ResultOutput("File to write; its extension selects the format"))
    .Bool("replace", "Replace source with result", &OutlierParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Int("neighbours", "Number of neighbours", &OutlierParameters::Neighbours, 1,
      MaximumOutlierNeighbours, "Nearest neighbours whose mean distance is measured for each point")
    .Real("deviations", "Standard deviation factor", &OutlierParameters::DeviationFactor, 0.0,
      std::nullopt,
      "A point goes when its mean neighbour distance exceeds the mean over all points by this "
      "many standard deviations")
    .Body([](OperationRun& run, const OutlierParameters& p) {
      return run.Scene.RemoveOutliers(run.Input(0), p, run.GetProgress());
    });
}

Operation SubsampleOperation()
{
  return OperationBuilder<SubsampleParameters>(
    "subsample", "Subsample point cloud", "Thin a point set to a number of points, evenly by index")
    .Family("Point cloud")
    .Input(Points("Point set or surface file to read"))
    .Output(ResultOutput("File to write; its extension selects the format"))
    .Bool("replace", "Replace source with result", &SubsampleParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Int("points", "Number of points to use in resampling", &SubsampleParameters::Points, 0,
      std::nullopt, "Number of points to keep")
    .Body([](OperationRun& run, const SubsampleParameters& p) {
      return run.Scene.SubsamplePoints(run.Input(0), p, run.GetProgress());
    });
}

Operation ReconstructOperation()
{
  OutputDeclaration cropped = ResultOutput(
    "File for the cropped surface; its extension selects the format", ObjectKind::Surface);
  cropped.NamesParameter = "output-name";
  OutputDeclaration surface;
  surface.Name = "surface";
  surface.Flag = "--surface-out";
  surface.Help = "Also write the closed surface before cropping to this file";
  surface.Kind = ObjectKind::Surface;
  OutputDeclaration aggressive;
  aggressive.Name = "aggressive";
  aggressive.Flag = "--aggressive-out";
  aggressive.Help =
    "Also write the aggressively cropped surface (only the covered parts) to this file";
  OutputDeclaration normals;
  normals.Name = "normals";
  normals.Flag = "--normals-out";
  normals.Help = "Also write the points with their oriented normals to this file";
  normals.WithNormals = true;
  return OperationBuilder<ReconstructParameters>("reconstruct",
    "Markov Random Field Surface Reconstruction",
    "Reconstruct a closed, cropped triangle surface from a point cloud or mesh")
    .Family("Point cloud")
    .Input(Points("Point cloud or mesh to reconstruct"))
    .Output(cropped)
    .Output(surface)
    .Output(aggressive)
    .Output(normals)
    .Bool("replace", "Replace source with results", &ReconstructParameters::Replace,
      "Make the cropped surface the object's geometry instead of adding four objects")
    .DialogOnly()
    .Int("input-type", "Input type", &ReconstructParameters::InputType, FirstInputType,
      LastInputType,
      "0 points with no normals, 1 points with approximate normals, 2 points with good "
      "normals, 3 mesh with no normals, 4 mesh with approximate normals, 5 mesh with good "
      "normals (types 1, 2, 4, 5 need point normals on the input)")
    .ValueLabels(
      { "Points with no normals", "Points with approximate normals", "Points with good normals",
        "Mesh with no normals", "Mesh with approximate normals", "Mesh with good normals" })
    .Automatic(InputType,
      "follows the input: 0 for points without normals, 1 with them; 3 for a mesh without "
      "normals, 4 with them")
    .Bool("recompute-normals", "Recompute normals and clean noise",
      &ReconstructParameters::RecomputeNormals,
      "Recompute normals by PCA and clean noise (types 0 and 1 always recompute; points with "
      "good normals keep them and are cleaned of noise all the same)")
    .NegativeFlag("--no-recompute-normals")
    .Automatic(NotGoodNormals, "on for input types 0, 1, 3, 4; off for 2, 5")
    .Bool("orient", "Connected Component Analysis (consistent normal directions)",
      &ReconstructParameters::OrientByVoting,
      "Connected component analysis for consistent normal directions (types 0 and 1 always "
      "orient)")
    .NegativeFlag("--no-orient")
    .Automatic(NotGoodNormals, "on for input types 0, 1, 3, 4; off for 2, 5")
    .Choice("prior", "Prior", &ReconstructParameters::PriorType,
      { { "spline", "Difference of Laplacians" }, { "membrane", "Membrane" } },
      "Prior of the distance field regularisation: spline (difference of Laplacians) or "
      "membrane")
    .Bool("largest-component", "Largest Component Only", &ReconstructParameters::LargestCliqueOnly,
      "Keep only the largest connected component of consistently oriented normals")
    .Bool("propagate", "Orient every point (propagation)",
      &ReconstructParameters::PropagateOrientation,
      "Orient the points of small components from their neighbours; off: voting alone, "
      "dropping small components")
    .Flag("--voting-only", true,
      "Orient the normals by voting alone and drop small components, as before propagation "
      "(for comparison)")
    .Bool("marching-cubes", "Marching cubes (not Bloomenthal)",
      &ReconstructParameters::UseMarchingCubes,
      "Extract the surface by marching cubes; off: the continuation polygoniser")
    .Flag("--bloomenthal", true,
      "Extract the surface with the continuation polygoniser instead of marching cubes")
    .Int("max-points", "Max number of points to use (-1 all points)",
      &ReconstructParameters::MaxPoints, AllPoints, std::numeric_limits<int>::max(),
      "Thin the input to at most this many points first (-1 all points)")
    .Bool("follow-noise", "Detail follows the noise", &ReconstructParameters::DetailFollowsNoise,
      "The normals' neighbourhoods and the finest voxels follow the noise: small ones for a "
      "quiet cloud, the usual ones (2.5 spacings, voxels of 2) where the noise is half the point "
      "spacing or more")
    .NegativeFlag("--no-follow-noise")
    .Bool(
      "use-viewpoint", "Face a viewpoint", &ReconstructParameters::UseViewpoint, UseViewpointHelp)
    .Vector("viewpoint", "Viewpoint", &ReconstructParameters::Viewpoint, ViewpointHelp)
    .EnabledBy("use-viewpoint")
    .Int("points-per-normal", "Points per normal (-1 adaptive radius)",
      &ReconstructParameters::PointsPerNormal, AdaptiveRadius, MaximumPointsPerNormal,
      "Points per PCA normal (-1: an adaptive search radius instead)")
    .Int("points-per-distance", "Points per distance estimate in a voxel",
      &ReconstructParameters::NumberOfDistances, 1, MaximumPointsPerDistance,
      "Points per distance estimate in a voxel")
    .Real("triangle-size-factor", "Triangle size factor (>1 smaller triangles)",
      &ReconstructParameters::TriangleSizeFactor, SmallestTriangleSizeFactor,
      LargestTriangleSizeFactor, "Triangle size factor (> 1 smaller triangles)")
    .Int("debug-level", "Diagnostic files", &ReconstructParameters::DebugLevel, 0,
      MaximumDebugLevel,
      "Write diagnostic files: 1 the cropped surfaces, 2 also statistics, normals, distance "
      "field and surface, 3 and above everything (needs --output-dir)")
    .CommandLineOnly()
    .EnabledBy("output-dir")
    .Text("output-dir", "Folder for diagnostic files", &ReconstructParameters::OutputDirectory,
      "Folder for the diagnostic files of --debug-level (made when missing)")
    .CommandLineOnly()
    .Text("output-name", "Name of diagnostic files", &ReconstructParameters::OutputName,
      "Diagnostic files are named this and a suffix; by default the name of the output file "
      "(-o) or of the object")
    .CommandLineOnly()
    .Body([](OperationRun& run, const ReconstructParameters& p) {
      return run.Scene.ReconstructMRF(run.Input(0), p, run.GetProgress());
    });
}
} // namespace

void DeclarePointCloudOperations(std::vector<Operation>& operations)
{
  operations.push_back(PCANormalsOperation());
  operations.push_back(PCAEstimateOperation());
  operations.push_back(NormalsFromCameraOperation());
  operations.push_back(VisualiseNormalsOperation());
  operations.push_back(ResampleOperation());
  operations.push_back(RemoveOutliersOperation());
  operations.push_back(SubsampleOperation());
  operations.push_back(ReconstructOperation());
}
} // namespace orvane
