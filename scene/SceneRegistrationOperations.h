#pragma once
// The parameters of the scene's registration and comparison operations
// (SceneRegistrationOperations.cxx). Each struct's initialisers are the
// operation's defaults, as its declaration offers them.

#include "MatrixText.h"

#include <array>
#include <string>

namespace orvane
{
/// The point array that holds the distances compare makes and the errors
/// of ICP, in every format.
constexpr const char* DistanceArrayName = "Distance";

/// Distances from the source's points to the target surface.
struct CompareParameters
{
  /// The distances go into the source object instead of a new one.
  bool Replace = false;
  /// Negative behind the target (against its normals).
  bool Signed = false;
  /// Points whose closest target point lies on the target's border get no
  /// distance.
  bool ExcludeEdgePoints = false;
};

/// Rigid registration of a source onto a target by iterative closest points
/// (vtkConstrainedICPTransform, point to point and then point to plane).
struct ICPParameters
{
  bool StartByMatchingCentroids = false;
  /// Drops matches on the target's border (its boundary edges, or for a
  /// point cloud its points with a one-sided neighbourhood), which suits
  /// partially overlapping scans.
  bool ExcludeEdgePoints = false;
  /// Drops, in every iteration, the matches far beyond the others (more
  /// than three robust standard deviations past the median distance), which
  /// join parts that do not overlap.
  bool RejectOutliers = true;
  /// Drops the matches whose normals differ by more than this, in degrees,
  /// when both objects have point normals; 180: no test.
  double MaximumNormalAngle = 90;
  /// Overwrites the moved object's scalars with its distances to the
  /// target.
  bool CalculateErrors = true;
  /// Those distances signed.
  bool Signed = false;
  int MaximumNumberOfLandmarks = 1000;
  int MaximumNumberOfIterations = 100;
  /// The run stops when the landmarks move less than this (root mean
  /// square) from one iteration to the next. Negative: a millionth of the
  /// target's bounding-box diagonal, so that the stop follows the scale of
  /// the data.
  double MaximumMeanDistance = -1;
  /// The object the transform moves: 0 the source itself, 1 a copy of the
  /// source, 2 another object.
  int ApplyTo = 1;
  /// The start pose: the source (and the object moved with it) is first
  /// moved by this matrix; the result is the registration's matrix times
  /// it. Callers that found a pose themselves set it here.
  Matrix4 InitialMatrix = IdentityMatrix();
  /// A file holding the start pose in the text form of MatrixText.h; when
  /// given it takes the place of InitialMatrix.
  std::string InitialMatrixFile;
};

/// A rigid or similarity transform of an object: the matrix of the file
/// (when given), then the scale about the origin, then the rotations by
/// the Euler angles (about x, then y, then z, all fixed axes), then the
/// rotation by Angle about Axis (through the origin), then the
/// translation.
struct TransformParameters
{
  /// The object itself is moved instead of a new one made.
  bool Replace = false;
  std::string MatrixFile;
  double Scale = 1;
  /// Degrees.
  std::array<double, 3> EulerAngles = { 0, 0, 0 };
  std::array<double, 3> Axis = { 0, 0, 1 };
  /// Degrees.
  double Angle = 0;
  std::array<double, 3> Translation = { 0, 0, 0 };
};

/// Keeps the source points that are the nearest source point of a target
/// point within MaximumDistance.
struct ClosestPointsParameters
{
  bool Replace = false;
  double MaximumDistance = 1e-8;
};

/// Moves the source's points onto the closest points of the target.
struct ProjectParameters
{
  bool Replace = false;
  /// Also makes an object of the displacement of every point.
  bool Displacements = false;
};
} // namespace orvane
