#pragma once

// vtkRemoveNonManifoldCells - drops every triangle at a non-manifold edge
//
// Input: poly data of triangles (port 0). Output: the same points (all of
// them, same ids, including points that no cell uses) and the triangles
// none of whose edges is shared by more than two triangles. Point and cell
// arrays are not carried over. No parameters.
//
// A non-triangle cell is an error ("Only handles triangles"); the output
// then stays empty. The number of removed triangles goes to the log (Info)
// and is available from GetNumberOfRemovedCells().

#include <vtkPolyDataAlgorithm.h>

class vtkRemoveNonManifoldCells : public vtkPolyDataAlgorithm
{
public:
  static vtkRemoveNonManifoldCells* New();
  vtkTypeMacro(vtkRemoveNonManifoldCells, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Triangles removed by the last run.
  vtkGetMacro(NumberOfRemovedCells, vtkIdType);

  static void CollectRevisions(ostream& os);

protected:
  vtkRemoveNonManifoldCells() = default;
  ~vtkRemoveNonManifoldCells() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

private:
  vtkRemoveNonManifoldCells(const vtkRemoveNonManifoldCells&) = delete;
  void operator=(const vtkRemoveNonManifoldCells&) = delete;

  vtkIdType NumberOfRemovedCells = 0;
};
