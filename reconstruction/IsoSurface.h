#pragma once

#include <string>

class vtkImageData;
class vtkImplicitFunction;
class vtkPolyData;

namespace orvane
{
class Progress;

/// Turns a distance volume (positive inside) into a triangle surface at
/// level 0 and, with `remesh`, into a regular closed mesh.
///
/// `function` evaluates the volume (a `vtkImplicitVolume` over `volume`).
/// With `useMarchingCubes` the function is sampled on trunc(f·n) points per
/// axis over the volume bounds and contoured at 0; otherwise the
/// continuation polygoniser walks cubes of size h/f (h the x spacing) from
/// the centre of the volume and finds the sheet through its start point
/// only. With `remesh` the raw surface is checked for non-manifold edges,
/// repaired once with `vtkRemoveNonManifoldCells` when `fixNonManifold` is
/// on, remeshed (`CZOLRemeshing`) and given consistent point normals.
///
/// Returns 0 on failure (`message` says why: bad arguments, "Bloomenthal
/// fail " + the polygoniser's reason, or a surface of fewer than 3 points),
/// 1 on success, 2 when the raw or repaired surface is returned because
/// remeshing or repair was not possible. `message` may also carry the
/// non-manifold report or "Remeshed surface after removal of non-manifold
/// edges". What happens goes to the log (problems that do not stop the
/// work as warnings).
///
/// With `progress` the sampling and the remeshing report their share, the
/// remeshing in a stage "Remeshing" of its own, and a cancel of the handle
/// ends the work soon with result 0, `message` "Cancelled" and an empty
/// `output`.
int ExtractIsoSurface(vtkImageData* volume, vtkImplicitFunction* function, vtkPolyData* output,
  bool useMarchingCubes, double sizeFactor, bool remesh, bool fixNonManifold, std::string& message,
  orvane::Progress* progress = nullptr);

/// The part of `ExtractIsoSurface` after the extraction: with `remesh` off
/// `output` becomes a copy of `raw` (result 1); otherwise the non-manifold
/// check, the repair attempt and the remeshing as described there.
int FinishIsoSurface(vtkImplicitFunction* function, vtkPolyData* raw, vtkPolyData* output,
  bool remesh, bool fixNonManifold, std::string& message, orvane::Progress* progress = nullptr);
} // namespace orvane
