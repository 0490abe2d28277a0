#pragma once
/**
 * @class vtkPolyDataTextReader
 * @brief Reads a point cloud from a text file with one point per line.
 *
 * The first line chooses the field separator: "," when it holds a comma,
 * else ";" when it holds a semicolon, else a tab when it holds one, else
 * white space. With white space, a line's fields are the numbers read from
 * its start up to the first text that is not a number. With a separator
 * character, a line has one field more than separators; each field is read
 * as the number it starts with, and a field that is empty or does not start
 * with a number counts as 0.
 *
 * The first line's field count selects the layout, and every line (the
 * first included) is data, up to the first line with another field count:
 * - 3: x y z;
 * - 4: x y z s (s becomes unnamed one-component double point scalars);
 * - 6: x y z nx ny nz (point normals "Normals", normalised);
 * - 7: x y z nx ny nz s;
 * - 9: x y z nx ny nz r g b (normals unless some line has the normal
 *   (0, 0, 0); colours as point scalars "Colors", three unsigned chars,
 *   each value times 255, truncated and clamped to 0 to 255);
 * - 5 or 8: nothing is read; the update succeeds with an empty output;
 * - any other count: the update fails, without a message.
 * Every point gets a vertex cell of its own.
 *
 * Input ports: none. Output: one poly data.
 * Parameters: FileName (none). State: ReadFailure, true when the last update
 * failed.
 *
 * Errors: "A FileName must be specified.", "File <name> not found".
 */

#include "vtkPolyDataAlgorithm.h"

class vtkPolyDataTextReader : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataTextReader* New();
  vtkTypeMacro(vtkPolyDataTextReader, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// The file to read.
  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);
  ///@}

  /// True when the last update failed.
  bool GetReadFailure() const { return this->ReadFailure; }

protected:
  vtkPolyDataTextReader();
  ~vtkPolyDataTextReader() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  char* FileName = nullptr;
  bool ReadFailure = false;

private:
  int ReadFile(vtkPolyData* output);

  vtkPolyDataTextReader(const vtkPolyDataTextReader&) = delete;
  void operator=(const vtkPolyDataTextReader&) = delete;
};
