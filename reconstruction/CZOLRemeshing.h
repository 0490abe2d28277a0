#pragma once

#include "Manifold.h"

class vtkImplicitFunction;
class vtkPolyData;
class CImplicitField;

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
/// Progress goes to the standard output, one line per iteration.
class CZOLRemeshing
{
public:
  virtual ~CZOLRemeshing() = default;

  /// False (with "VTK2ZOL:  no points in VTK data" on the error stream) when
  /// `input` has no points; otherwise fills `output` (points in vertex
  /// order, one polygon per face) and returns true. An input that the
  /// half-edge mesh finds invalid is remeshed anyway.
  bool RemeshSurface(vtkImplicitFunction* function, vtkPolyData* input, vtkPolyData* output);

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
};
