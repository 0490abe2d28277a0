#pragma once
/**
 * @class vtk3DMDTxtReader
 * @brief Reads the vertex listing that 3dMD scanners export as text.
 *
 * Lines before the first line containing "position" are skipped; from that
 * line on, every line is a vertex line up to the first line without
 * "position". In a vertex line every character of
 * "abcdfghijklmnopqrstuvxyz()=,:;" becomes a space (not "e", the exponent
 * mark, nor "w"); the rest must hold ten white-space separated numbers:
 * vertex number (unused), x y z, normal nx ny nz (normalised), the point's
 * scalar, one unused real and one unused integer. Further numbers are
 * ignored.
 *
 * Input ports: none. Output: one poly data with the points in line order,
 * one vertex cell each, point normals "Normals" (three doubles) and unnamed
 * one-component double point scalars.
 *
 * Parameters: FileName (none), ReadNormalsAsVectors (0; stored and printed
 * only, reading does not depend on it).
 *
 * Errors (output left empty): "A FileName must be specified.", "File <name>
 * not found", "Not a 3DMD. Missing data." (no line contains "position"),
 * and a vertex line that does not hold ten numbers (reported with its line
 * number; no partial cloud is produced).
 */

#include "vtkPolyDataAlgorithm.h"

class vtk3DMDTxtReader : public vtkPolyDataAlgorithm
{
public:
  static vtk3DMDTxtReader* New();
  vtkTypeMacro(vtk3DMDTxtReader, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// The file to read.
  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);
  ///@}

  ///@{
  /// Kept for symmetry with vtkARANZReader; has no effect on reading.
  vtkSetMacro(ReadNormalsAsVectors, int);
  vtkGetMacro(ReadNormalsAsVectors, int);
  vtkBooleanMacro(ReadNormalsAsVectors, int);
  ///@}

protected:
  vtk3DMDTxtReader();
  ~vtk3DMDTxtReader() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  char* FileName = nullptr;
  int ReadNormalsAsVectors = 0;

private:
  int ReadFile(vtkPolyData* output);

  vtk3DMDTxtReader(const vtk3DMDTxtReader&) = delete;
  void operator=(const vtk3DMDTxtReader&) = delete;
};
