// Geometry operations: cut and mirror by a plane, flip, merge, normals,
// smoothing, decimation, subdivision, feature edges, connectivity, scalar
// threshold, hole closing, and cropping by a box.

#include "OperationRegistry.h"

#include "C3DScene.h"

#include <vtkPlaneWidget.h>

#include <vector>

namespace orvane
{
namespace
{
InputDeclaration Object(ObjectKind kind = ObjectKind::Any, const std::string& help = "")
{
  return ObjectInput(help.empty() ? "Surface file to read" : help, kind);
}

OutputDeclaration Result(ObjectKind kind = ObjectKind::Any,
  const std::string& help = "File to write; its extension selects the format")
{
  return ResultOutput(help, kind);
}

// Without a cut plane, the plane z = 0 with its normal up the z axis.
const Vector3 DefaultPlaneOrigin{ 0, 0, 0 };
const Vector3 DefaultPlaneNormal{ 0, 0, 1 };

// The largest angle in degrees (a whole turn).
constexpr double FullTurn = 360.0;

// The most smoothing passes taken.
constexpr double MaximumSmoothingIterations = 1000000;

// The cut plane's placement when one is attached; the given default
// otherwise.
ParameterValue PlaneValue(const C3DScene& scene, bool normal, const Vector3& fallback)
{
  vtkPlaneWidget* plane = scene.GetCutPlane();
  if (!plane)
  {
    return fallback;
  }
  double v[3];
  if (normal)
  {
    plane->GetNormal(v);
  }
  else
  {
    plane->GetCenter(v);
  }
  return Vector3{ v[0], v[1], v[2] };
}

// The automatic plane: the cut plane's centre and normal when one is placed.
ParameterValue CutPlaneOrigin(
  const C3DScene& scene, const std::vector<int>&, const ParameterValues&)
{
  return PlaneValue(scene, false, DefaultPlaneOrigin);
}

ParameterValue CutPlaneNormal(
  const C3DScene& scene, const std::vector<int>&, const ParameterValues&)
{
  return PlaneValue(scene, true, DefaultPlaneNormal);
}

template<class P>
OperationBuilder<P>& PlaneParametersOf(OperationBuilder<P>& builder)
{
  // The program takes the plane placed in the view; elsewhere there is no
  // such plane, so the command line asks for both.
  return builder.Vector("origin", "Plane origin", &P::Origin, "A point of the plane (x y z)")
    .Automatic(CutPlaneOrigin, "the cut plane's centre when one is placed")
    .Required()
    .Vector("normal", "Plane normal", &P::Normal, "The plane's normal (x y z), not zero")
    .Automatic(CutPlaneNormal, "the cut plane's normal when one is placed")
    .Required();
}

Operation CutOperation()
{
  OperationBuilder<PlaneParameters> cut(
    "cut", "Cut", "Keep the part of an object on the side the plane's normal points to");
  cut.Family("Geometry").Input(Object()).Output(Result());
  PlaneParametersOf(cut);
  return cut.Body([](OperationRun& run, const PlaneParameters& p) {
    return run.Scene.CutWithPlane(run.Input(0), p, run.GetProgress());
  });
}

Operation MirrorOperation()
{
  OperationBuilder<PlaneParameters> mirror(
    "mirror", "Mirror", "Reflect an object in a plane into a new object");
  mirror.Family("Geometry").Input(Object()).Output(Result());
  PlaneParametersOf(mirror);
  return mirror.Body([](OperationRun& run, const PlaneParameters& p) {
    return run.Scene.MirrorInPlane(run.Input(0), p, run.GetProgress());
  });
}

Operation FlipOperation()
{
  return OperationBuilder<ReplaceParameters>(
    "flip", "Flip Object", "Mirror an object across the plane x = 0")
    .Family("Geometry")
    .Input(Object())
    .Output(Result())
    .Bool("replace", "Replace source with result", &ReplaceParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Body([](OperationRun& run, const ReplaceParameters& p) {
      return run.Scene.FlipObject(run.Input(0), p, run.GetProgress());
    });
}

Operation MergeOperation()
{
  InputDeclaration all = Object(ObjectKind::Any, "Files to merge, in this order");
  all.Name = "objects";
  all.AllObjects = true;
  return OperationBuilder<ReplaceParameters>(
    "merge", "Merge all sets", "Merge the points of all given files into one point cloud")
    .Family("Geometry")
    .Input(all)
    .Output(Result())
    .Body([](OperationRun& run, const ReplaceParameters&) {
      return run.Scene.MergeAllSets(run.GetProgress());
    });
}

Operation NormalsOperation()
{
  return OperationBuilder<NormalsParameters>(
    "normals", "Calculate Normals", "Compute point normals of a surface")
    .Family("Geometry")
    .Input(Object(ObjectKind::Surface))
    .Output(Result(ObjectKind::Surface))
    .Bool("replace", "Replace source with results", &NormalsParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Bool("split-sharp-edges", "Split sharp edges", &NormalsParameters::Split,
      "Split sharp edges (points on them get one normal per side)")
    .Real("sharp-edge-angle", "Sharp edge angle:", &NormalsParameters::Angle, 0.0, FullTurn,
      "Sharp edge angle in degrees", "degrees")
    .Bool("flip-normals", "Flip normals", &NormalsParameters::Flip, "Reverse the computed normals")
    .Body([](OperationRun& run, const NormalsParameters& p) {
      return run.Scene.CalculateNormals(run.Input(0), p, run.GetProgress());
    });
}

Operation SmoothOperation()
{
  return OperationBuilder<SmoothParameters>(
    "smooth", "Smooth", "Smooth a surface (windowed sinc or Laplacian)")
    .Family("Geometry")
    .Input(Object(ObjectKind::Surface))
    .Output(Result(ObjectKind::Surface))
    .Bool("replace", "Replace source with result", &SmoothParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Choice("method", "Method", &SmoothParameters::Method,
      { { "laplacian", "Laplacian" }, { "sinc", "Sinc" } }, "laplacian or sinc (windowed sinc)")
    .Int("iterations", "Number of Iterations", &SmoothParameters::Iterations, 0,
      MaximumSmoothingIterations, "Number of iterations")
    .Real("relaxation", "Relaxation Factor/Pass Band", &SmoothParameters::Relaxation, std::nullopt,
      std::nullopt, "Relaxation factor (laplacian) or pass band (sinc)")
    .Bool("boundary-smoothing", "Boundary Smoothing", &SmoothParameters::BoundarySmoothing,
      "Smooth boundary points")
    .Bool("feature-edge-smoothing", "Featureedge Smoothing",
      &SmoothParameters::FeatureEdgeSmoothing, "Smooth points on feature edges")
    .Real("feature-angle", "Feature Angle:", &SmoothParameters::FeatureAngle, 0.0, FullTurn,
      "Feature angle in degrees", "degrees")
    .Bool("error-scalars", "Generate Error Scalars", &SmoothParameters::ErrorScalars,
      "Store the distance each point moved as scalars")
    .Body([](OperationRun& run, const SmoothParameters& p) {
      return run.Scene.SmoothSurface(run.Input(0), p, run.GetProgress());
    });
}

Operation DecimateOperation()
{
  return OperationBuilder<DecimateParameters>(
    "decimate", "Decimate", "Reduce the number of triangles of a surface")
    .Family("Geometry")
    .Input(Object(ObjectKind::Surface))
    .Output(Result(ObjectKind::Surface))
    .Bool("replace", "Replace source with result", &DecimateParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Choice("method", "Method", &DecimateParameters::Method,
      { { "pro", "DecimatePro" }, { "quadric", "QuadraticDecimation" } },
      "pro (DecimatePro) or quadric")
    .Bool("preserve-topology", "Preserve topology", &DecimateParameters::PreserveTopology,
      "Keep the topology (DecimatePro)")
    .NegativeFlag("--no-preserve-topology")
    .Real("reduction", "Decimation factor (percent of polys to reduce away)",
      &DecimateParameters::Reduction, 0.0, 1.0,
      "Fraction of the triangles to remove (0.9 removes nine tenths)")
    .Body([](OperationRun& run, const DecimateParameters& p) {
      return run.Scene.DecimateSurface(run.Input(0), p, run.GetProgress());
    });
}

Operation SubdivideOperation()
{
  return OperationBuilder<SubdivideParameters>(
    "subdivide", "Subdivision", "Subdivide the triangles of a surface")
    .Family("Geometry")
    .Input(Object(ObjectKind::Surface))
    .Output(Result(ObjectKind::Surface))
    .Bool("replace", "Replace source with result", &SubdivideParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Choice("method", "Scheme", &SubdivideParameters::Method,
      { { "linear", "Linear" }, { "butterfly", "Butterfly" }, { "loop", "Loop" } },
      "linear, butterfly or loop")
    .Int("subdivisions", "Number of subdivisions", &SubdivideParameters::Subdivisions, 0,
      std::nullopt, "Number of subdivisions; 0 only triangulates")
    .Body([](OperationRun& run, const SubdivideParameters& p) {
      return run.Scene.SubdivideSurface(run.Input(0), p, run.GetProgress());
    });
}

Operation FeatureEdgesOperation()
{
  return OperationBuilder<FeatureEdgesParameters>(
    "feature-edges", "Feature Edges", "Extract boundary, non-manifold, manifold or sharp edges")
    .Family("Geometry")
    .Input(Object(ObjectKind::Surface))
    .Output(Result(ObjectKind::Cells))
    .Choice("type", "Edge type", &FeatureEdgesParameters::Type,
      { { "boundary", "Boundary" }, { "non-manifold", "Non-Manifold" }, { "manifold", "Manifold" },
        { "sharp", "Sharp" } },
      "boundary, non-manifold, manifold or sharp")
    .Real("feature-angle", "Feature angle (sharp edge)", &FeatureEdgesParameters::Angle, 0.0,
      FullTurn, "Feature angle of sharp edges, degrees", "degrees")
    .Body([](OperationRun& run, const FeatureEdgesParameters& p) {
      return run.Scene.ExtractFeatureEdges(run.Input(0), p, run.GetProgress());
    });
}

Operation ConnectivityOperation()
{
  OutputDeclaration regions = Result(
    ObjectKind::Cells, "File to write; with --mode all one file per region, named OUT_connect<i>");
  regions.Many = true;
  regions.ManySuffix = "_connect";
  return OperationBuilder<ConnectivityParameters>(
    "connectivity", "Connectivity", "Extract connected regions of a surface")
    .Family("Geometry")
    .Input(Object(ObjectKind::Cells))
    .Output(regions)
    .Choice("mode", "Regions", &ConnectivityParameters::Mode,
      { { "all", "All regions" }, { "largest", "Largest region" }, { "outer", "Outer region" } },
      "all (every region as its own object), largest or outer region")
    .Bool("replace", "Replace source with results (not valid for all regions mode)",
      &ConnectivityParameters::Replace, "Change the object itself (largest or outer region)")
    .DialogOnly()
    .Body([](OperationRun& run, const ConnectivityParameters& p) {
      return run.Scene.ExtractConnectivity(run.Input(0), p, run.GetProgress());
    });
}

Operation ThresholdOperation()
{
  InputDeclaration withScalars = Object(ObjectKind::Any, "Surface file with point scalars");
  withScalars.NeedsScalars = true;
  return OperationBuilder<ThresholdParameters>(
    "threshold", "Scalar Threshold", "Keep the part of a surface whose scalars lie in a band")
    .Family("Geometry")
    .Input(withScalars)
    .Output(Result())
    .Bool("replace", "Replace source with results", &ThresholdParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Real("low", "low value:", &ThresholdParameters::Low, std::nullopt, std::nullopt,
      "Keep points whose scalar is above this value")
    .Required()
    .Real("high", "high value:", &ThresholdParameters::High, std::nullopt, std::nullopt,
      "Keep points whose scalar is below this value")
    .Required()
    .Body([](OperationRun& run, const ThresholdParameters& p) {
      return run.Scene.ScalarThreshold(run.Input(0), p, run.GetProgress());
    });
}

Operation CloseHolesOperation()
{
  return OperationBuilder<ReplaceParameters>(
    "close-holes", "Close Holes", "Close the holes of a surface")
    .Family("Geometry")
    .Input(Object(ObjectKind::Surface))
    .Output(Result(ObjectKind::Surface))
    .Bool("replace", "Replace source with result", &ReplaceParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Body([](OperationRun& run, const ReplaceParameters& p) {
      return run.Scene.CloseHoles(run.Input(0), p, run.GetProgress());
    });
}

Operation CropBoxOperation()
{
  return OperationBuilder<CropBoxParameters>("crop-box", "Crop by Box",
    "Keep the points inside an axis-aligned box (or outside it), with the cells all of whose "
    "points are kept")
    .Family("Geometry")
    .Input(Object(ObjectKind::Any, "Point cloud or surface file to read"))
    .Output(Result())
    .Bool("replace", "Replace source with result", &CropBoxParameters::Replace,
      "Change the object itself instead of adding a new one")
    .DialogOnly()
    .Vector("min", "Box minimum", &CropBoxParameters::Minimum,
      "Smallest corner of the box (x y z), in world coordinates")
    .Required()
    .Vector("max", "Box maximum", &CropBoxParameters::Maximum,
      "Largest corner of the box (x y z), in world coordinates")
    .Required()
    .Bool("outside", "Keep the outside", &CropBoxParameters::Outside,
      "Keep the points outside the box instead (remove the box's contents)")
    .Body([](OperationRun& run, const CropBoxParameters& p) {
      return run.Scene.CropByBox(run.Input(0), p, run.GetProgress());
    });
}
} // namespace

void DeclareGeometryOperations(std::vector<Operation>& operations)
{
  operations.push_back(CutOperation());
  operations.push_back(MirrorOperation());
  operations.push_back(FlipOperation());
  operations.push_back(MergeOperation());
  operations.push_back(NormalsOperation());
  operations.push_back(SmoothOperation());
  operations.push_back(DecimateOperation());
  operations.push_back(SubdivideOperation());
  operations.push_back(FeatureEdgesOperation());
  operations.push_back(ConnectivityOperation());
  operations.push_back(ThresholdOperation());
  operations.push_back(CloseHolesOperation());
  operations.push_back(CropBoxOperation());
}
} // namespace orvane
