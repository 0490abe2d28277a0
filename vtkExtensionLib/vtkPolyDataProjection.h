#pragma once
/**
 * @class vtkPolyDataProjection
 * @brief Moves every point of a source surface onto the closest point of a
 * target surface and records the displacements.
 *
 * Input port 0: the source (any poly data). Input port 1: the target
 * (SetTargetData / SetTargetConnection); closest points are searched on all
 * its cells.
 *
 * Output: the source's cells and point and cell data, with point i moved to
 * the closest target point c_i. GetDisplacementField(): a poly data with one
 * point per source point holding c_i - p_i as its coordinates and one vertex
 * cell per point, filled by every run.
 *
 * CreateDisplacementField (default 0) only tells callers whether to take the
 * displacement field.
 *
 * The per-point work runs in parallel (vtkSMPTools) on an exact closest-cell
 * tree; results do not depend on the number of threads. It runs in batches
 * with a progress report after each; once AbortExecute is raised the filter
 * stops there and leaves the output (and the displacement field) empty.
 */

#include <vtkPolyDataAlgorithm.h>

class vtkPolyDataProjection : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataProjection* New();
  vtkTypeMacro(vtkPolyDataProjection, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// The target surface (input port 1).
  void SetTargetData(vtkDataObject* target) { this->SetInputData(1, target); }
  void SetTargetConnection(vtkAlgorithmOutput* output) { this->SetInputConnection(1, output); }

  vtkSetMacro(CreateDisplacementField, int);
  vtkGetMacro(CreateDisplacementField, int);

  /// Displacement vectors of the last run (owned by the filter).
  vtkPolyData* GetDisplacementField() { return this->DisplacementField; }

protected:
  vtkPolyDataProjection();
  ~vtkPolyDataProjection() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;

  int CreateDisplacementField = 0;
  vtkPolyData* DisplacementField;

private:
  int Execute(vtkPolyData* source, vtkPolyData* target, vtkPolyData* output);

  vtkPolyDataProjection(const vtkPolyDataProjection&) = delete;
  void operator=(const vtkPolyDataProjection&) = delete;
};
