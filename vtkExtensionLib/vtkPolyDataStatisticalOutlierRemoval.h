#pragma once

#include <vtkPolyDataAlgorithm.h>

/**
 * Removes the points that lie far from their neighbours, compared with how
 * far the points of the set lie from theirs (statistical outlier removal,
 * as in PCL's StatisticalOutlierRemoval and Open3D's
 * remove_statistical_outlier).
 *
 * For every point, d is the mean distance to its NumberOfNeighbours nearest
 * other points. With m the mean of d over all points and s its sample
 * standard deviation, a point is an outlier when d > m + StandardDeviationFactor s.
 * The neighbours are found in parallel; the result does not depend on the
 * number of threads.
 *
 * Input: one poly data with finite coordinates. Output: the points that are
 * not outliers, in their order, with all their point data, and the cells
 * (vertices, lines, polygons, strips) all of whose points are kept, with
 * their cell data. An input with fewer than two points is copied as it is.
 * After a run, GetNumberOfRemovedPoints gives how many points went.
 *
 * Defaults: NumberOfNeighbours 20 (1 and above), StandardDeviationFactor 2
 * (0 and above).
 */
class vtkPolyDataStatisticalOutlierRemoval : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataStatisticalOutlierRemoval* New();
  vtkTypeMacro(vtkPolyDataStatisticalOutlierRemoval, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetClampMacro(NumberOfNeighbours, int, 1, VTK_INT_MAX);
  vtkGetMacro(NumberOfNeighbours, int);
  vtkSetClampMacro(StandardDeviationFactor, double, 0.0, VTK_DOUBLE_MAX);
  vtkGetMacro(StandardDeviationFactor, double);

  /// Points removed by the last run.
  vtkGetMacro(NumberOfRemovedPoints, vtkIdType);

protected:
  vtkPolyDataStatisticalOutlierRemoval() = default;
  ~vtkPolyDataStatisticalOutlierRemoval() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  int NumberOfNeighbours = 20;
  double StandardDeviationFactor = 2.0;
  vtkIdType NumberOfRemovedPoints = 0;

private:
  vtkPolyDataStatisticalOutlierRemoval(const vtkPolyDataStatisticalOutlierRemoval&) = delete;
  void operator=(const vtkPolyDataStatisticalOutlierRemoval&) = delete;
};
