#pragma once
/**
 * @class vtkParallelPolyDataWriter
 * @brief Writes legacy .vtk poly data files byte for byte like
 * vtkPolyDataWriter, formatting the large arrays on several threads.
 *
 * Input: one poly data, as for vtkPolyDataWriter. With the ASCII file type
 * the points and the point and cell data arrays are turned into text in
 * chunks with vtkSMPTools (each chunk into its own buffer, in the digits of
 * the printf formats the legacy writer uses: "%g " for float, "%.11lg " for
 * double, "%d " for int, a line break after every ninth value of an array)
 * and the chunks are written in order, so the file is the same whatever the
 * number of threads. Headers, cells, field data of the data set and array metadata are
 * written by vtkDataWriter's own helpers.
 *
 * The fast path takes: points stored as float or double; point and cell
 * data made of contiguous float, double or int arrays whose tuple counts
 * match the points or cells, used as scalars (without a lookup table),
 * vectors, normals, texture coordinates or plain named arrays; array names
 * made of letters, digits, '_', '-' and '.'; no component names; the 5.1
 * file version; none of the attribute name overrides set. Anything else
 * (the binary file type included) is written by vtkPolyDataWriter itself,
 * so the bytes never depend on which path ran.
 *
 * Parameters: those of vtkPolyDataWriter. GetWroteInParallel() tells
 * whether the last Write() took the fast path.
 *
 * Errors: those of vtkPolyDataWriter; "Ran out of disk space; deleting file:
 * <name>" (OutOfDiskSpaceError) and "Out of memory while formatting <name>"
 * (OutOfDiskSpaceError) remove the partial file.
 */

#include "vtkPolyDataWriter.h"

class vtkDataArray;
class vtkDataSetAttributes;
class vtkPolyData;

class vtkParallelPolyDataWriter : public vtkPolyDataWriter
{
public:
  static vtkParallelPolyDataWriter* New();
  vtkTypeMacro(vtkParallelPolyDataWriter, vtkPolyDataWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// True when the last Write() formatted the data itself rather than
  /// handing it to vtkPolyDataWriter.
  vtkGetMacro(WroteInParallel, bool);

protected:
  vtkParallelPolyDataWriter() = default;
  ~vtkParallelPolyDataWriter() override = default;

  void WriteData() override;

  bool WroteInParallel = false;

private:
  bool CanWriteFast(vtkPolyData* input);
  bool CanWriteAttributes(vtkDataSetAttributes* data, vtkIdType count);
  bool WriteFast(ostream* fp, vtkPolyData* input);
  bool WriteAttributes(ostream* fp, vtkDataSetAttributes* data, const char* label, vtkIdType count);
  bool WriteValues(ostream* fp, vtkDataArray* array);

  vtkParallelPolyDataWriter(const vtkParallelPolyDataWriter&) = delete;
  void operator=(const vtkParallelPolyDataWriter&) = delete;
};
