#pragma once
/**
 * @class vtkARANZReader
 * @brief Reads the text variant of the ARANZ point-set format.
 *
 * An ARANZ file starts with the line "%ARANZ-1.0", then free lines up to a
 * line "[index]", then header lines that declare the sections ("Location
 * <type> <components> N;", "Value ...", "Gradient ...", "Tri <type>
 * <components> T;"), ended by a line starting with "[ascii]". The data
 * follows as white-space separated numbers: 3N coordinates, then N values
 * when "Value" is declared, then 3N gradient components when "Gradient" is
 * declared, then 3T zero-based point indices when "Tri" is declared. Line
 * ends may be LF or CR LF. The binary variant ("[binary]") is refused.
 *
 * Input ports: none. Output: one poly data with
 * - the N points and, when no triangles are declared, one vertex cell each;
 * - the values as unnamed one-component double point scalars;
 * - the gradients, normalised, as point normals "Normals" (three doubles);
 *   or, with ReadNormalsAsVectors on, N further points p(i) + g(i) (points
 *   N to 2N-1) and N line cells (i, N + i) instead, the values repeated for
 *   the end points;
 * - the triangles as polygons.
 *
 * Parameters: FileName (none), ReadNormalsAsVectors (0).
 *
 * Failures are reported with vtkErrorMacro and leave the output empty: no
 * file name, a file that cannot be opened, a wrong first line, no "[index]"
 * or "[ascii]" line ("Read error"), no point count ("Read error (nverts =
 * 0)"), a declared triangle section without count ("Read error (ntriangles
 * = 0)"), and data that ends early or holds something that is not a number.
 * A triangle that refers to a point outside 0 to N-1 is refused as well.
 * Counts in the header never reserve memory: the data grows as it is read,
 * so a file cannot make the reader allocate more than its own size allows.
 */

#include "vtkPolyDataAlgorithm.h"

class vtkARANZReader : public vtkPolyDataAlgorithm
{
public:
  static vtkARANZReader* New();
  vtkTypeMacro(vtkARANZReader, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// The file to read.
  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);
  ///@}

  ///@{
  /// Off (default): gradients become point normals. On: each gradient
  /// becomes a line from its point to the point plus the gradient.
  vtkSetMacro(ReadNormalsAsVectors, int);
  vtkGetMacro(ReadNormalsAsVectors, int);
  vtkBooleanMacro(ReadNormalsAsVectors, int);
  ///@}

protected:
  vtkARANZReader();
  ~vtkARANZReader() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  char* FileName = nullptr;
  int ReadNormalsAsVectors = 0;

private:
  int ReadFile(vtkPolyData* output);

  /// What the index of a file declares and what its body holds.
  struct Contents;
  // The phases of ReadFile, in order; each returns false after reporting
  // an error.
  /// Checks the header line and skips to the index.
  bool SkipToIndex(std::istream& in);
  /// Reads the index: the counts and the parts the body holds.
  bool ReadIndex(std::istream& in, Contents& contents);
  /// Reads the points and makes a vertex of each.
  bool ReadPoints(std::istream& in, Contents& contents);
  /// Reads the scalar of every point, when the file has them.
  bool ReadValues(std::istream& in, Contents& contents);
  /// Reads the gradients, as normals or as lines from the points.
  bool ReadGradients(std::istream& in, Contents& contents);
  /// Reads the triangles, checking their corners.
  bool ReadTriangles(std::istream& in, Contents& contents);
  /// Puts what was read into the output.
  static void StoreContents(const Contents& contents, vtkPolyData* output);

  vtkARANZReader(const vtkARANZReader&) = delete;
  void operator=(const vtkARANZReader&) = delete;
};
