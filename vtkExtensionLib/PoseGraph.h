#pragma once
// The poses of several views from the relative poses of overlapping pairs,
// adjusted together so that loops of pairs close.
//
// Each pair (an edge) gives the rigid motion that moves one view onto
// another and a weight (its share of overlapping points, say). The poses
// start from a spanning tree of the heaviest edges from the first view and
// are then adjusted one view after the other, each to the weighted mean of
// what its edges and its neighbours' poses say of it (rotations averaged as
// quaternions, Markley et al. 2007, translations as a weighted mean), until
// no pose moves any more: a Gauss-Seidel iteration of the least-squares
// problem over all edges. The first view stays where it is. Edges that the
// adjusted poses contradict (a wrong pair closing a loop) are dropped.

#include <array>
#include <vector>

namespace orvane::registration
{
/// A row-major 4x4 rigid matrix.
using RigidMatrix = std::array<double, 16>;

struct PoseEdge
{
  int From = 0;
  int To = 0;
  /// Moves view From into the frame of view To.
  RigidMatrix Motion{};
  double Weight = 1;
};

/// How far the poses may disagree with an edge before it counts as wrong.
struct PoseGraphSettings
{
  /// At most this many sweeps of the adjustment.
  int Iterations = 500;
  /// An edge whose motion differs from what the adjusted poses make of it
  /// by more than this rotation (degrees) or translation (in the unit of
  /// the data) is wrong. Wrong edges are dropped one at a time, the one
  /// that differs most (relative to these limits) first, as long as the
  /// rest still joins every view it joined, and the poses adjusted again.
  double MaximumDegrees = 1;
  double MaximumShift = 1;
};

/// The poses of `views` views, each moving its view into the frame of view
/// 0, in `poses`; `placed[i]` false for views that no chain of edges joins
/// to view 0 (their pose is the identity); `used[e]` false for edges that
/// were ignored or dropped as wrong. Edges naming a view outside
/// [0, views), joining a view to itself or with a weight not above 0 are
/// ignored. False when some view is not placed.
bool SolvePoseGraph(int views, const std::vector<PoseEdge>& edges,
  const PoseGraphSettings& settings, std::vector<RigidMatrix>& poses, std::vector<bool>& placed,
  std::vector<bool>& used);

/// a * b for row-major rigid matrices, and the inverse of a rigid matrix.
RigidMatrix ComposeRigid(const RigidMatrix& a, const RigidMatrix& b);
RigidMatrix InvertRigid(const RigidMatrix& m);
} // namespace orvane::registration
