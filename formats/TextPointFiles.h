#pragma once
// Point clouds as columns of text (.xyz, .xyzn, .xyzrgb, .pwn, .asc), as
// CGAL, MeshLab, CloudCompare and scanners write them: one point per line,
// x y z first, then normals, colours or further values.

#include <vtkSmartPointer.h>

#include <string>
#include <string_view>

class vtkPolyData;

namespace orvane
{
/// Reads a number written in the C locale's way ("-1.5e3", "+2", "nan")
/// whatever the process locale; the whole of `text` must be the number.
bool ParseTextNumber(std::string_view text, double& value);

/// Appends `value` in its shortest form that reads back exactly, in the C
/// locale's way; as a float (shorter) when `single` is set.
void AppendTextNumber(std::string& out, double value, bool single);

/// Reads a text point file. The layout comes from the content:
/// - text from "#" to the end of a line is a comment, empty lines are
///   skipped; values are separated by commas when the first line with
///   values has one, else by semicolons when it has one, else by white
///   space;
/// - a first line holding one whole number is the point count (as some
///   .pwn and .xyz files begin), which must match the points that follow;
/// - every point line holds the same number of values, at least 3:
///   x y z, then 3 values of a normal ("Normals") or of a colour ("Colors",
///   unsigned char RGB: whole numbers 0-255, or fractions 0-1 scaled to
///   0-255), then with a normal first 3 more of a colour, and what is left
///   as one array "Scalars" of as many components. Values 4-6 are a colour
///   when they are all whole numbers in 0-255 and one of them is above 1,
///   otherwise a normal; the extension may fix that: "xyzn" and "pwn" give
///   normals, "xyzrgb" colours.
/// Coordinates, normals and scalars are kept as doubles. The colours, else
/// the scalars, are the active scalars. No cells are made. Returns null
/// with the reason in `why` (with the line number where a line is at
/// fault) when the file cannot be read.
vtkSmartPointer<vtkPolyData> ReadTextPointFile(
  const std::string& path, const std::string& extension, std::string& why);

/// Why an XYZ file cannot hold `data`, or empty when it can: it holds the
/// points, the active point normals and the active point scalars, and
/// after colours (unsigned char RGB) one further point array; cells other
/// than one vertex per point and any other array are refused.
std::string XYZCannotHold(vtkPolyData* data);

/// Writes `data` as an XYZ file, one line per point: x y z, the normal when
/// the object has active point normals, then the components of its active
/// point scalars (colours as whole numbers) and the further array after
/// colours. Numbers are written in their
/// shortest exact form whatever the locale. Returns false with the reason
/// in `why`, including XYZCannotHold's.
bool WriteXYZFile(const std::string& path, vtkPolyData* data, std::string& why);
} // namespace orvane
