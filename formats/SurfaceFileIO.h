#pragma once
// Surface files by extension: the one dispatch that every file reaching the
// scene or the command line goes through.

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkImageData;
class vtkPolyData;

namespace orvane
{
class OutputSet;

/// The lower-cased text after the last "." of `path`; empty without a dot.
std::string FileExtension(const std::string& path);

/// The file name of `path` without directories and without its last
/// extension: "C:\data\Scan.V1.STL" and "/home/u/Scan.V1.STL" both give
/// "Scan.V1". Both "\" and "/" separate directories.
std::string BaseName(const std::string& path);

/// Points without any cell (a scanned point cloud read from PLY, say) get
/// one vertex cell each, so that they are drawn and survive filters that
/// keep only the points of cells; the (empty) cell arrays go. Data with
/// cells is left alone. Throws std::bad_alloc when the cells cannot be
/// allocated.
void GiveVertexCells(vtkPolyData* data);

/// Reads a surface file by its extension (vtk, vtp, stl, obj, ply, off,
/// the text point columns xyz, xyzn, xyzrgb, pwn and asc, pcd, las, gltf and
/// glb, and the program's own formats) into a new poly data, or returns null when the
/// file cannot be read, holds no usable data or has an unknown extension
/// (laz and e57 are known, and refused with how to convert them).
/// The file is checked before a reader sees it and the reader's output
/// before it is returned. The reason of a failure goes to `problem` when
/// given (never empty then: "Unknown extension abc (readable: 3dmtxt, ...)",
/// "no points could be read", the reader's or check's own words), else to
/// the log as "Could not read: " + path + ": " + reason.
vtkSmartPointer<vtkPolyData> ReadPolyDataByExtension(
  const std::string& path, std::string* problem = nullptr);

/// Options of a surface write.
struct SurfaceWriteOptions
{
  bool Binary = false;       ///< STL only: binary instead of ASCII
  bool WriteNormals = false; ///< raw text points only
  bool WriteScalars = false; ///< raw text points only
  /// OBJ only: the object's texture image. With texture coordinates, the
  /// OBJ file NAME.obj names a material library NAME.mtl whose one material
  /// shows this image, written beside it as NAME.png; without either, an
  /// OBJ file is written alone.
  vtkImageData* Texture = nullptr;
  /// Where the files that go beside the written one (the material library
  /// and texture of an OBJ file) are staged, for a caller that writes the
  /// file itself to a temporary staged in the same set: they are put in
  /// place with it by the set's Commit(), or removed with it. FinalPath is
  /// then the name the file will have, which names the files beside it.
  /// Without a set, the file and those beside it are put in place together
  /// by the write itself.
  OutputSet* SideOutputs = nullptr;
  std::string FinalPath;
};

/// Writes `polyData` by the extension of `path` (vtk, vtp, stl, ply, off,
/// obj, xyz, pcd, las, and the program's own formats); a format that cannot hold what the
/// object has (lines in OFF, polygons in XYZ) refuses it with the reason. The file is written
/// beside the target and renamed over it only when complete, so a failed write leaves an existing
/// file as it was. Returns false on failure or an unknown extension, with
/// the reason in `problem` when given, else in the log as "Could not write:
/// " + path + ": " + reason.
bool WritePolyDataWithOptions(const std::string& path, vtkPolyData* polyData,
  const SurfaceWriteOptions& options, std::string* problem = nullptr);

/// Reads `path` with the reader of `format` (an extension as above),
/// whatever the file's own name ends with.
vtkSmartPointer<vtkPolyData> ReadPolyDataAs(
  const std::string& path, const std::string& format, std::string* problem = nullptr);

/// Writes `path` with the writer of `format`, whatever the name ends with.
bool WritePolyDataAs(const std::string& path, const std::string& format, vtkPolyData* polyData,
  const SurfaceWriteOptions& options, std::string* problem = nullptr);

/// Whether a writer exists for `ext` (a lower-cased extension as
/// FileExtension gives), so that a path can be checked before any work.
bool CanWriteExtension(const std::string& ext);

/// The extensions that have a reader, lower case, in alphabetical order.
std::vector<std::string> ReadableExtensions();

/// The extensions that have a writer, lower case, in alphabetical order.
std::vector<std::string> WritableExtensions();
} // namespace orvane
