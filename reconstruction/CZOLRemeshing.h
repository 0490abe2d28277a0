#pragma once

#include "Manifold.h"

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

  /// One projection of `mesh`'s vertices onto the zero level of `field`,
  /// moving a vertex only when the projection succeeds within `maxMove` (the
  /// average edge length). A vertex counts as on the level when |value| is
  /// at most 0.01, or a hundredth of `maxMove` when that is smaller.
  /// Returns the number of vertices that reached the level.
  static std::size_t ProjectOntoSurface(
    HMesh::Manifold& mesh, const CImplicitField& field, double maxMove);

private:
  int SplitLongEdges(float high);
  void CollapseShortEdges(float low, float high, int& done, int& refused);
  void CollapseBoundaryEdges(float low, float high, int& done, int& refused);
  void SmoothInterior();
  int SmoothBoundary();

  HMesh::Manifold Mesh;
  orvane::Progress* Handle = nullptr;
  bool LookAtEveryVertex = false;
};
} // namespace orvane
