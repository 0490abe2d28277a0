#pragma once
// The parameters of the scene's alignment by corresponding point pairs
// (ScenePointPairAlignment.cxx).

#include "SceneRegistrationOperations.h"

#include <array>
#include <vector>

namespace orvane
{
/// A point on the source and the point of the target it corresponds to,
/// both in world coordinates (through the objects' placements).
struct PointPair
{
  std::array<double, 3> Source = { 0, 0, 0 };
  std::array<double, 3> Target = { 0, 0, 0 };
};

/// Rigid alignment of a source onto a target from three or more point
/// pairs (vtkLandmarkTransformDirectQuart in rigid-body mode), optionally
/// refined by ICP.
struct PointPairParameters
{
  /// The moved geometry replaces the source's own (with an undo copy)
  /// instead of going into a new object.
  bool Replace = false;
  /// After the pairs, an ICP run of the moved object onto the target
  /// starts from their pose.
  bool RefineWithICP = false;
  /// The ICP run's settings; it always moves the aligned object itself
  /// (ApplyTo is not read).
  ICPParameters ICP;
};
} // namespace orvane
