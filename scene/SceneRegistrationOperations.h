#pragma once
// The parameters of the scene's registration and comparison operations
// (SceneRegistrationOperations.cxx). Each struct's initialisers are the
// operation's defaults, as its declaration offers them.

namespace orvane
{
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
