#pragma once
// The parameters of the scene's alignment operations
// (SceneAlignmentOperations.cxx), which register objects without a start
// pose. Each struct's initialisers are the operation's defaults.

namespace orvane
{
/// Alignment of a source onto a target from their shape descriptors, then
/// ICP.
struct AlignParameters
{
  /// Edge of the voxels the objects are thinned to before they are
  /// described; 0: the largest of the sizes that thin each object to about
  /// ThinnedPoints points.
  double VoxelSize = 0;
  /// The thinned size aimed at when VoxelSize is 0.
  int ThinnedPoints = 1500;
  /// The most RANSAC samples over the descriptor matches.
  int MaximumIterations = 100000;
  /// Seed of the samples; the same seed gives the same pose.
  int Seed = 0;
  /// Refines the coarse pose by ICP on all points.
  bool Refine = true;
  int MaximumNumberOfIterations = 100;
  int MaximumNumberOfLandmarks = 2000;
};

/// Registration of several views into the frame of the first: every pair
/// aligned as AlignParameters says, pairs that overlap kept, then all poses
/// adjusted together.
struct AlignViewsParameters : AlignParameters
{
  /// A pair overlaps when its coarse fitness and its overlap after the fine
  /// alignment (the share of the first view's points within half a voxel
  /// of the second) both reach this share.
  double MinimumFitness = 0.2;
};
} // namespace orvane
