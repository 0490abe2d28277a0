#pragma once
/**
 * @class vtkARANZWriter
 * @brief Writes the points and values of a poly data set as an ARANZ text
 * file.
 *
 * Input: one poly data. Written: the header "%ARANZ-1.0", "[index]",
 * "Location Double 3 N;", "Value Double N;" when the point scalars are a
 * double array, "Gradient Double 3 N;" when the points have normals, "Tri
 * Int 3 T;" when there are polygons or strips, "[ascii]"; then the
 * coordinates, (if declared) one value per point, the normals as gradients
 * and the triangles' zero-based corners (polygons as fans from their first
 * corner, strips split into triangles), every number on its own line in
 * printf's "%.8g" form. A scalar array of several components contributes
 * its first component. Vertex cells (implied by a file without triangles),
 * lines, texture coordinates and scalars of other types are not written.
 * The file type is always ASCII.
 *
 * Parameters: FileName (inherited, none).
 *
 * Errors: "No data to write!" (input without a point list), "Please specify
 * FileName to write" (NoFileNameError), "Couldn't open file: <name>"
 * (CannotOpenFileError), "Ran out of disk space; deleting file: <name>"
 * (OutOfDiskSpaceError; the partial file is removed).
 */

#include "vtkPolyDataWriter.h"

class vtkARANZWriter : public vtkPolyDataWriter
{
public:
  static vtkARANZWriter* New();
  vtkTypeMacro(vtkARANZWriter, vtkPolyDataWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

protected:
  vtkARANZWriter();
  ~vtkARANZWriter() override = default;

  void WriteData() override;

private:
  vtkARANZWriter(const vtkARANZWriter&) = delete;
  void operator=(const vtkARANZWriter&) = delete;
};
