#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkDataArray;
class vtkDoubleArray;
class vtkPoints;

/**
 * Scatters ResamplePoints points on a surface: random points of the
 * surface's bounding box, enlarged by 5 model units on every side, are
 * moved to the closest point of the surface.
 *
 * The random points come from VTK's global generator (vtkMath::Random,
 * three draws per point in the order x, y, z). The filter never seeds it,
 * so successive runs in one process continue the sequence; seed it with
 * vtkMath::RandomSeed for a reproducible result. The points are not spread
 * uniformly over the area: parts of the surface that face large empty
 * regions of the box receive more points, and a surface point may occur
 * more than once.
 *
 * Input: one poly data with cells (usually triangles). Output: the points,
 * one vertex cell each, and with CreatePointNormals and input point normals
 * the three-component double array "Normals": the corner normals of the
 * closest triangle weighted by the barycentric coordinates of the closest
 * point (not normalised). A closest cell that is not a triangle reports
 * "Update: Only able to handle triangles" once per update; its point then
 * gets the corner normals weighted by that cell's own interpolation
 * weights, so that the normals stay in step with the points.
 *
 * Defaults: ResamplePoints = 1000 (clamped to 0 and above),
 * CreatePointNormals off.
 *
 * The closest points are found in parallel, in batches with a progress
 * report after each; once AbortExecute is raised the filter stops there and
 * leaves the output empty.
 */
class vtkPolyDataRandomResamplePoint : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataRandomResamplePoint* New();
  vtkTypeMacro(vtkPolyDataRandomResamplePoint, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetClampMacro(ResamplePoints, int, 0, VTK_INT_MAX);
  vtkGetMacro(ResamplePoints, int);

  vtkSetMacro(CreatePointNormals, int);
  vtkGetMacro(CreatePointNormals, int);
  vtkBooleanMacro(CreatePointNormals, int);

protected:
  vtkPolyDataRandomResamplePoint() = default;
  ~vtkPolyDataRandomResamplePoint() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  int ResamplePoints = 1000;
  int CreatePointNormals = 0;
  /// Margin added to every side of the bounding box, in model units.
  const double BoundsMargin = 5.0;

private:
  /// Places ResamplePoints random points on the input's cells (their
  /// closest points), into `points` and, with `cornerNormals`, their
  /// interpolated normals into `normals`. False after an error; `aborted`
  /// when the filter was stopped.
  bool PlaceSamples(vtkPolyData* input, vtkDataArray* cornerNormals, vtkPoints* points,
    vtkDoubleArray* normals, bool& aborted);

  vtkPolyDataRandomResamplePoint(const vtkPolyDataRandomResamplePoint&) = delete;
  void operator=(const vtkPolyDataRandomResamplePoint&) = delete;
};
