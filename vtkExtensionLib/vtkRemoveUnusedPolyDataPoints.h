#pragma once

#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h>

#include <vector>

class vtkCellArray;

/**
 * Drops the points that no cell uses and renumbers the cells.
 *
 * The kept points keep their order: new ids are given in ascending order of
 * the old ids. Vertex, line, polygon and strip cells are rebuilt with the
 * new ids, in input order.
 *
 * Input: one poly data. Output: the used points, the cell arrays that the
 * input has, the point scalars as an unnamed double array (with the input's
 * number of components) when the input's scalars are stored as doubles, and
 * the point normals as the three-component double array "Normals" when the
 * input has normals. Other point and cell attributes are dropped.
 *
 * A cell that refers to a point the input does not have is an error; the
 * request then fails with an empty output.
 *
 * The number of used points goes to the log (Debug). No parameters.
 */
class vtkRemoveUnusedPolyDataPoints : public vtkPolyDataAlgorithm
{
public:
  static vtkRemoveUnusedPolyDataPoints* New();
  vtkTypeMacro(vtkRemoveUnusedPolyDataPoints, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

protected:
  vtkRemoveUnusedPolyDataPoints() = default;
  ~vtkRemoveUnusedPolyDataPoints() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

private:
  /// Copies the input's cell arrays of the four kinds into `cells` and
  /// marks the points they use; false when a cell refers to a point that
  /// does not exist.
  bool MarkUsedPoints(
    vtkPolyData* input, vtkSmartPointer<vtkCellArray> cells[], std::vector<unsigned char>& used);
  /// Puts the cells, renumbered, into `output`.
  void StoreCells(const vtkSmartPointer<vtkCellArray> cells[], const std::vector<vtkIdType>& newIds,
    vtkPolyData* output);

  vtkRemoveUnusedPolyDataPoints(const vtkRemoveUnusedPolyDataPoints&) = delete;
  void operator=(const vtkRemoveUnusedPolyDataPoints&) = delete;
};
