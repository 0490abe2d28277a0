#pragma once
/**
 * @class vtkRawPolyWriter
 * @brief Writes the points of a poly data set as plain text, one point per
 * line.
 *
 * Input: one poly data with at least one point. Each line holds "x y z",
 * then " nx ny nz" when the input has point normals and WriteNormals is on
 * (the stored normal, not renormalised), then " s" when the point scalars
 * are a double array and WriteScalars is on (a scalar array of several
 * components contributes its first component); numbers in printf's "%.8g"
 * form, lines ended by a line feed, no header. Cells are not written; other
 * scalar types are left out without a message. vtkPolyDataTextReader reads
 * the files back.
 *
 * Parameters: FileName (inherited, none), WriteScalars (0), WriteNormals (0).
 *
 * Errors: "No data to write!" (no points), "Please specify FileName to
 * write" (NoFileNameError), "Couldn't open file: <name>"
 * (CannotOpenFileError), "Ran out of disk space; deleting file: <name>"
 * (OutOfDiskSpaceError; the partial file is removed).
 */

#include "vtkPolyDataWriter.h"

class vtkRawPolyWriter : public vtkPolyDataWriter
{
public:
  static vtkRawPolyWriter* New();
  vtkTypeMacro(vtkRawPolyWriter, vtkPolyDataWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Append the point scalar (double arrays only) to each line.
  vtkSetMacro(WriteScalars, int);
  vtkGetMacro(WriteScalars, int);
  vtkBooleanMacro(WriteScalars, int);
  ///@}

  ///@{
  /// Append the point normal to each line.
  vtkSetMacro(WriteNormals, int);
  vtkGetMacro(WriteNormals, int);
  vtkBooleanMacro(WriteNormals, int);
  ///@}

protected:
  vtkRawPolyWriter() = default;
  ~vtkRawPolyWriter() override = default;

  void WriteData() override;

  int WriteScalars = 0;
  int WriteNormals = 0;

private:
  vtkRawPolyWriter(const vtkRawPolyWriter&) = delete;
  void operator=(const vtkRawPolyWriter&) = delete;
};
