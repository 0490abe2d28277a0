#pragma once
// vtkPolyDataMarkCoveredCells - marks the points of a surface that measured
// points cover.
//
// Input: poly data (typically a reconstructed surface). Source: any data set
// whose points are the measured points. Output: a copy of the input whose
// point scalars (one-component doubles, no name) are 1 where a source point
// lies within MarkRadius of the surface point (boundary included) and 0
// elsewhere. Without input points or without a Source the output is empty
// and the request still succeeds.
//
// Parameters and defaults: Source none (held with a reference),
// MarkRadius 1.0. The points are marked in parallel (vtkSMPTools).

#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h>

class vtkDataSet;

class vtkPolyDataMarkCoveredCells : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataMarkCoveredCells* New();
  vtkTypeMacro(vtkPolyDataMarkCoveredCells, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  virtual void SetSource(vtkDataSet* source);
  virtual vtkDataSet* GetSource();
  vtkSetMacro(MarkRadius, double);
  vtkGetMacro(MarkRadius, double);

protected:
  vtkPolyDataMarkCoveredCells();
  ~vtkPolyDataMarkCoveredCells() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  vtkSmartPointer<vtkDataSet> Source;
  double MarkRadius = 1.0;

private:
  vtkPolyDataMarkCoveredCells(const vtkPolyDataMarkCoveredCells&) = delete;
  void operator=(const vtkPolyDataMarkCoveredCells&) = delete;
};
