// Registration and comparison: compare, ICP, closest points, projection and
// point merging. All of them work on the objects as placed in the scene.

#include "OperationRegistry.h"

#include "C3DScene.h"

namespace orvane
{
namespace
{
InputDeclaration Source(const std::string& help)
{
  InputDeclaration input;
  input.Name = "source";
  input.Label = "Source object:";
  input.CommandLine = "SOURCE";
  input.Help = help;
  return input;
}

InputDeclaration Target(const std::string& help, bool surface)
{
  InputDeclaration input;
  input.Name = "target";
  input.Label = "Target object:";
  input.CommandLine = "TARGET";
  input.Help = help;
  if (surface)
  {
    input.Kind = ObjectKind::Surface;
    input.KindMessage = "Target must be a triangulated surface";
  }
  return input;
}

// Results of these operations carry what they measured (distances as
// scalars) next to the normals they had; files keep both.
OutputDeclaration Result(const std::string& help)
{
  OutputDeclaration output = ResultOutput(help);
  output.WithNormals = true;
  output.WithScalars = true;
  return output;
}

struct NoParameters
{
};
// The most landmarks ICP may pair up in one iteration.
constexpr double MaximumLandmarks = 1000000;
// A maximum mean error that asks for a millionth of the target's
// bounding-box diagonal.
constexpr double DiagonalMeanError = -1.0;

Operation CompareOperation()
{
  return OperationBuilder<CompareParameters>(
    "compare", "Compare", "Distances from a surface to a triangulated surface, with statistics")
    .Family("Registration")
    .Input(Source("Surface whose points are measured"))
    .Input(Target("Triangulated surface measured against", true))
    .Output(Result("File for the compared surface"))
    .Bool("replace", "Replace source surface with result", &CompareParameters::Replace,
      "Put the distances into the source object instead of a new one")
    .DialogOnly()
    .Bool("signed", "Signed comparison", &CompareParameters::Signed,
      "Signed comparison (negative behind the target)")
    .Bool("exclude-edge-points", "Exclude edge points (target must be a triangulated surface)",
      &CompareParameters::ExcludeEdgePoints,
      "Exclude edge points (target must be a triangulated surface)")
    .Body([](OperationRun& run, const CompareParameters& p) {
      return run.Scene.CompareSurfaces(run.Input(0), run.Input(1), p, run.GetProgress());
    });
}

// ICP's third input, the object the transform may be applied to instead,
// and the position that stands for none.
constexpr std::size_t OtherInput = 2;
constexpr int NoObject = -1;

Operation ICPOperation()
{
  InputDeclaration other;
  other.Name = "other";
  other.Label = "Other surface:";
  other.Help = "The object the transform is applied to (apply-to other)";
  other.Optional = true;
  other.OnCommandLine = false;
  OutputDeclaration matrix;
  matrix.Name = "matrix";
  matrix.Flag = "--matrix-out";
  matrix.Help = "File for the 4x4 matrix of the registration (four lines of four numbers)";
  matrix.IsText = true;
  return OperationBuilder<ICPParameters>(
    "icp", "ICP", "Register a surface rigidly onto another by iterative closest points")
    .Family("Registration")
    .Input(Source("Surface or point cloud to move"))
    .Input(Target("Surface or point cloud to register onto", false))
    .Input(other)
    .Output(Result("File for the aligned copy of the source"))
    .Output(matrix)
    .Bool("match-centroids", "Start by matching centroids",
      &ICPParameters::StartByMatchingCentroids, "Start by matching centroids")
    .Bool("exclude-edge-points", "Exclude edge points (target must be a polygonised surface)",
      &ICPParameters::ExcludeEdgePoints,
      "Also drop the matches at the target's border (its boundary edges; for a point cloud its "
      "points with a one-sided neighbourhood) whose source point lies beyond it")
    .Bool("calculate-errors",
      "Calculate registration errors (overwrite transformed surface scalars)",
      &ICPParameters::CalculateErrors,
      "Overwrite the transformed surface's scalars with its distances to the target")
    .Flag("--no-errors", true, "Do not calculate registration errors (keep the source's scalars)")
    .Bool("signed", "Signed comparison", &ICPParameters::Signed, "Signed comparison")
    .Int("landmarks", "Maximum number of landmarks", &ICPParameters::MaximumNumberOfLandmarks, 1,
      MaximumLandmarks, "Maximum number of landmarks")
    .Int("iterations", "Maximum number of iterations", &ICPParameters::MaximumNumberOfIterations, 1,
      std::nullopt,
      "Maximum number of iterations (all of them count, the point-to-plane refinement too)")
    .Real("max-mean-error", "Maximum mean error", &ICPParameters::MaximumMeanDistance,
      DiagonalMeanError, std::nullopt,
      "Stop when the landmarks move less than this from one iteration to the next (root "
      "mean square); -1: a millionth of the target's bounding-box diagonal")
    .Bool("reject-outliers", "Reject matches far beyond the others", &ICPParameters::RejectOutliers,
      "Drop, in every iteration, the matches more than three robust standard deviations (1.4826 "
      "times the median absolute deviation) beyond the median distance: the parts of partial "
      "scans that do not overlap")
    .Real("max-normal-angle", "Maximum angle between normals", &ICPParameters::MaximumNormalAngle,
      0, 180,
      "Drop the matches whose normals differ by more than this when both objects have point "
      "normals (180: no test)",
      "degrees")
    .Text("initial-matrix", "Start pose (matrix file)", &ICPParameters::InitialMatrixFile,
      "File with the start pose of the source, four lines of four numbers as --matrix-out "
      "writes them; the matrix written is then the whole pose")
    .FilePath()
    .Choice("apply-to", "Apply transform to:", &ICPParameters::ApplyTo,
      { { "source", "Source Surface" }, { "copy", "Copy of Source Surface" },
        { "other", "Other surface:" } },
      "The object the transform moves: the source, a copy of it, or the other object")
    .DialogOnly()
    .Body([](OperationRun& run, const ICPParameters& p) {
      const int other = run.Inputs.size() > OtherInput ? run.Inputs[OtherInput] : NoObject;
      return run.Scene.RegisterICP(run.Input(0), run.Input(1), other, p, run.GetProgress());
    });
}

Operation TransformOperation()
{
  OutputDeclaration matrix;
  matrix.Name = "matrix";
  matrix.Flag = "--matrix-out";
  matrix.Help = "File for the 4x4 matrix applied (four lines of four numbers)";
  matrix.IsText = true;
  OperationBuilder<TransformParameters> builder("transform", "Transform",
    "Move an object by a matrix file, or a rotation, translation and scale");
  builder.Family("Registration")
    .Input(ObjectInput("Object to move"))
    .Output(Result("File for the moved object"))
    .Output(matrix)
    .Bool("replace", "Replace source surface with result", &TransformParameters::Replace,
      "Move the object itself instead of making a moved copy")
    .DialogOnly()
    .Text("matrix", "Matrix file", &TransformParameters::MatrixFile,
      "File with a 4x4 matrix, four lines of four numbers as icp --matrix-out writes them; "
      "applied first")
    .FilePath()
    .Real("scale", "Scale", &TransformParameters::Scale, 0, std::nullopt,
      "Scale about the origin, applied after the matrix")
    .Above(0)
    .Vector("euler", "Euler angles (x, y, z)", &TransformParameters::EulerAngles,
      "Rotations about the x, then the y, then the z axis (fixed axes through the origin), "
      "after the scale");
  builder.Last().Unit = "degrees";
  builder
    .Vector("axis", "Rotation axis", &TransformParameters::Axis,
      "Axis through the origin of the rotation by --angle")
    .Real("angle", "Rotation angle", &TransformParameters::Angle, std::nullopt, std::nullopt,
      "Rotation about --axis, after the Euler angles", "degrees")
    .Vector(
      "translation", "Translation", &TransformParameters::Translation, "Translation, applied last");
  return builder.Body([](OperationRun& run, const TransformParameters& p) {
    return run.Scene.TransformObject(run.Input(0), p, run.GetProgress());
  });
}

Operation ClosestPointsOperation()
{
  return OperationBuilder<ClosestPointsParameters>("closest-points", "Find Closest Points",
    "Keep the points of an object that lie closest to another object")
    .Family("Registration")
    .Input(Source("Object whose points are kept"))
    .Input(Target("Object whose points select them", false))
    .Output(Result("File for the kept points"))
    .Bool("replace", "Replace source surface with result", &ClosestPointsParameters::Replace,
      "Change the source object itself instead of adding a new one")
    .DialogOnly()
    .Real("max-distance", "Maximum Distance:", &ClosestPointsParameters::MaximumDistance,
      std::nullopt, std::nullopt,
      "Maximum Distance: a source point is kept when it is the nearest source point of a "
      "target point at most this far away (smaller values count as 1e-8)")
    .Required()
    .Body([](OperationRun& run, const ClosestPointsParameters& p) {
      return run.Scene.FindClosestPoints(run.Input(0), run.Input(1), p, run.GetProgress());
    });
}

Operation ProjectOperation()
{
  OutputDeclaration displacements;
  displacements.Name = "displacements";
  displacements.Flag = "--displacements";
  displacements.Help =
    "Create displacement object: file for the displacement vectors (one point each)";
  displacements.WithNormals = true;
  displacements.WithScalars = true;
  displacements.EnablesParameter = "create-displacement-object";
  return OperationBuilder<ProjectParameters>("project", "Project one surface on another",
    "Move the points of a surface onto the closest points of another")
    .Family("Registration")
    .Input(Source("Surface to project"))
    .Input(Target("Surface projected onto", false))
    .Output(Result("File for the projected surface"))
    .Output(displacements)
    .Bool("replace", "Replace source surface with result", &ProjectParameters::Replace,
      "Change the source object itself instead of adding a new one")
    .DialogOnly()
    .Bool("create-displacement-object", "Create displacement object",
      &ProjectParameters::Displacements, "Also make an object of the displacement of every point")
    .DialogOnly()
    .Body([](OperationRun& run, const ProjectParameters& p) {
      return run.Scene.ProjectSurface(run.Input(0), run.Input(1), p, run.GetProgress());
    });
}

Operation MergePointsOperation()
{
  InputDeclaration first = Source("Point cloud / surface 1");
  first.Name = "first";
  first.Label = "Point cloud / surface 1";
  first.CommandLine = "A";
  InputDeclaration second = Source("Point cloud / surface 2");
  second.Name = "second";
  second.Label = "Point cloud / surface 2";
  second.CommandLine = "B";
  return OperationBuilder<NoParameters>(
    "merge-points", "Merge Points", "Merge the points of two objects into one point cloud")
    .Family("Registration")
    .Input(first)
    .Input(second)
    .Output(Result("File for the merged point cloud"))
    .Body([](OperationRun& run, const NoParameters&) {
      return run.Scene.MergePoints(run.Input(0), run.Input(1), run.GetProgress());
    });
}
} // namespace

void DeclareRegistrationOperations(std::vector<Operation>& operations)
{
  operations.push_back(CompareOperation());
  operations.push_back(ICPOperation());
  operations.push_back(TransformOperation());
  operations.push_back(ClosestPointsOperation());
  operations.push_back(ProjectOperation());
  operations.push_back(MergePointsOperation());
}
} // namespace orvane
