#pragma once
// Point Cloud Data files (PCL's format): a text header (VERSION, FIELDS,
// SIZE, TYPE, COUNT, WIDTH, HEIGHT, VIEWPOINT, POINTS, DATA) followed by
// the points as text lines, as binary records, or as LZF-compressed
// columns.

#include <vtkSmartPointer.h>

#include <cstddef>
#include <string>

class vtkPolyData;

namespace orvane
{
/// Reads a PCD file whose data is `ascii`, `binary` or `binary_compressed`
/// into a point set (no cells) that keeps every field:
/// - x, y, z become the points, in double when all three are `F 8`, else in
///   float;
/// - normal_x, normal_y, normal_z become the "Normals" array (double when
///   all three are `F 8`, else float), set as the normals;
/// - rgb (packed 0x00RRGGBB in a float or an unsigned int) becomes the
///   three-component unsigned char array "RGB", rgba (0xAARRGGBB) the
///   four-component "RGBA"; either is set as the scalars;
/// - every other field (intensity, curvature, label, ...) becomes a point
///   array of its name, its type and its COUNT as components. Fields named
///   "_" are padding and are skipped.
/// Points with a NaN coordinate (the empty places of an organised cloud)
/// are dropped with their values; how many is logged. Numbers of text data
/// are read the same under every locale.
///
/// Returns null with `why` set for a file that is not a PCD file, a header
/// that is inconsistent (field lists of different lengths, unknown types or
/// sizes, WIDTH times HEIGHT other than POINTS, no x, y and z), data that
/// ends before POINTS points, or sizes beyond what the file can hold.
vtkSmartPointer<vtkPolyData> ReadPCDFile(const std::string& path, std::string& why);

/// The same from bytes in memory (`size` of them at `data`); `source`
/// names them in the log.
vtkSmartPointer<vtkPolyData> ReadPCDBytes(
  const char* data, std::size_t size, const std::string& source, std::string& why);

/// Writes a binary PCD file (little-endian) holding the points (x y z, F 4
/// or F 8 after their type), the normals (normal_x normal_y normal_z), the
/// colours of three- or four-component unsigned char scalars (rgb as a
/// packed float, or rgba as U 4) and every other point array as a field of
/// its name (characters other than letters, digits and "_" become "_"),
/// type and components (64-bit integers as I 8 or U 8). A PCD file holds
/// points only: data with lines, polygons or strips, or with cell arrays,
/// is refused with the reason in `why`, as is a failed write.
bool WritePCDFile(const std::string& path, vtkPolyData* data, std::string& why);
} // namespace orvane
