#pragma once

#include <vtkPolyDataAlgorithm.h>

/**
 * Thins a point set to NumberOfOutputPoints points by taking every k-th
 * point with a fractional step.
 *
 * With N input points and M = NumberOfOutputPoints, the step is N / M and
 * the points taken are floor(t) for t = 0, step, 2 step, ... (the
 * accumulated t wraps around by N), so 10 points thinned to 4 give the
 * points 0, 2, 5 and 7. Each output point gets a one-point vertex cell.
 *
 * Input: one poly data; only its points, its point normals and double point
 * scalars are read. Output: the chosen points with vertex cells; the point
 * normals as the three-component double array "Normals" when the input has
 * normals; the point scalars as a double array with the input's number of
 * components when the input's scalars are stored as doubles. Input cells
 * and other attributes are dropped.
 *
 * When the input has fewer points than asked for, a note goes to standard
 * output and the output is a copy of the input. An input without points
 * makes the request fail.
 *
 * Default: NumberOfOutputPoints = 1000000 (clamped to 0 and above).
 */
class vtkPolyDataResamplePoints : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataResamplePoints* New();
  vtkTypeMacro(vtkPolyDataResamplePoints, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetClampMacro(NumberOfOutputPoints, int, 0, VTK_INT_MAX);
  vtkGetMacro(NumberOfOutputPoints, int);

protected:
  vtkPolyDataResamplePoints() = default;
  ~vtkPolyDataResamplePoints() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  int NumberOfOutputPoints = 1000000;

private:
  vtkPolyDataResamplePoints(const vtkPolyDataResamplePoints&) = delete;
  void operator=(const vtkPolyDataResamplePoints&) = delete;
};
