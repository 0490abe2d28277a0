#pragma once

#include "Manifold.h"

#include <vector>

class vtkImplicitFunction;
class vtkPolyData;

namespace orvane
{
class CImplicitField;
class Progress;

/// Remeshes a surface towards edges between 0.8 and 4/3 of its average edge
/// length L, keeping it on the zero level of an implicit function (the
/// distance volume; positive inside).
///
/// Ten iterations of: splitting edges of length >= 4/3·L at their midpoint,
/// collapsing interior edges shorter than 0.8·L (the surviving vertex placed
/// by the smaller quadric error), collapsing short edges on straight
/// borders, valence-equalising flips, mean-of-neighbours smoothing of
/// interior vertices and of straight border vertices, flips that lower the
/// largest angle, and projection of every vertex onto the zero level.
/// The counts of every iteration go to the log (Debug). With a progress
/// handle (SetProgress) each iteration reports its share, and a cancel is
/// looked at between the operations of an iteration.
class CZOLRemeshing
{
public:
  virtual ~CZOLRemeshing() = default;

  /// False (with the warning "VTK2ZOL:  no points in VTK data") when
  /// `input` has no points, or false with `output` untouched when the
  /// progress handle was cancelled; otherwise fills `output` (points in
  /// vertex order, one polygon per face) and returns true. An input that the
  /// half-edge mesh finds invalid is remeshed anyway.
  bool RemeshSurface(vtkImplicitFunction* function, vtkPolyData* input, vtkPolyData* output);

  /// Progress and cancel of RemeshSurface (null: none). The handle's stage
  /// is not changed; fractions go from 0 to 1 over the iterations.
  void SetProgress(orvane::Progress* progress) { this->Handle = progress; }

  /// The short-edge collapses look again only at the vertices near the
  /// collapses since their last look (the default), or at every vertex in
  /// every pass (on: slower, the same mesh; for comparison).
  void SetLookAtEveryVertex(bool every) { this->LookAtEveryVertex = every; }

  /// The self-intersecting triangle pairs of the last remeshed surface
  /// before the repair, and those that remain.
  std::size_t GetSelfIntersectionsFound() const { return this->Found; }
  std::size_t GetSelfIntersectionsRemaining() const { return this->Remaining; }

  /// One projection of `mesh`'s vertices onto the zero level of `field`,
  /// moving a vertex only when the projection succeeds within `maxMove` (the
  /// average edge length) and the move leaves its triangles facing the way
  /// the surface does (see MoveKeepingFacing). A vertex counts as on the
  /// level when |value| is at most 0.01, or a hundredth of `maxMove` when
  /// that is smaller. Returns the number of vertices that reached the level.
  static std::size_t ProjectOntoSurface(
    HMesh::Manifold& mesh, const CImplicitField& field, double maxMove);

  /// The way the faces of `mesh` turn against `field`: 1 when their normals
  /// (by their loops) point outwards (against the field's values) on the
  /// whole, else -1.
  static double FacingSign(const HMesh::Manifold& mesh, const CImplicitField& field);

  /// Moves every vertex v of `mesh` with move[v] set to target[v], except
  /// where that would turn a triangle over or make it degenerate: a
  /// triangle whose normal would be at a cosine of 0.2 or less from the
  /// surface's (the outward gradient of `field` at its centroid, times
  /// `facing`), or whose quality (4 sqrt(3) area over the sum of its
  /// squared edges) would fall below 0.02, unless it was that bad before
  /// and gets no worse, keeps all its corners where they are (move cleared)
  /// and the triangles around them are looked at again. The result does not
  /// depend on the order of the vertices or the thread count. Returns the
  /// number of moves refused.
  static std::size_t MoveKeepingFacing(HMesh::Manifold& mesh, const CImplicitField& field,
    double facing, const std::vector<HMesh::Vec3f>& target, std::vector<char>& move);

  /// Takes the self-intersecting triangle pairs of `mesh` apart by local
  /// edits: for each pair, the collapses, flips and splits of the two
  /// triangles' edges and the moves of their corners to the mean of their
  /// neighbours (on the zero level of `field`, or not) are tried on the
  /// triangles around them, and the one that leaves the fewest crossing
  /// pairs there is made, when that is fewer than before, it makes no
  /// degenerate triangle (quality below 0.02, unless it removes a worse
  /// one) and turns no more triangles away from the surface (see
  /// MoveKeepingFacing, `facing` as there) than it removes. Collapses keep
  /// to the mesh's precondition; border vertices stay. Sweeps over the
  /// pairs left, while edits are made (at most four). The result does not
  /// depend on the thread count. Returns the number of pairs that remain;
  /// `found` (when given) gets the number there were.
  static std::size_t UntangleSelfIntersections(HMesh::Manifold& mesh, const CImplicitField& field,
    double facing, std::size_t* found = nullptr);

private:
  static std::size_t ProjectOntoSurface(
    HMesh::Manifold& mesh, const CImplicitField& field, double maxMove, double facing);
  int SplitLongEdges(float high);
  void CollapseShortEdges(float low, float high, int& done, int& refused);
  void CollapseBoundaryEdges(float low, float high, int& done, int& refused);
  std::size_t SmoothInterior(const CImplicitField& field);
  std::size_t RepairSelfIntersections(const CImplicitField& field);
  int SmoothBoundary();

  HMesh::Manifold Mesh;
  // FacingSign of the mesh being remeshed (no operation changes it).
  double Facing = 1;
  std::size_t Found = 0;
  std::size_t Remaining = 0;
  orvane::Progress* Handle = nullptr;
  bool LookAtEveryVertex = false;
};
} // namespace orvane
