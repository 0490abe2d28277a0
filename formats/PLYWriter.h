#pragma once

#include <string>

class vtkPolyData;

namespace orvane
{
/// Writes poly data as a binary (little-endian) PLY file that keeps what it
/// holds: per vertex the coordinates, the normals (nx, ny, nz), colours
/// from three- or four-component unsigned char scalars (red, green, blue,
/// alpha), texture coordinates (texture_u, texture_v) and every other
/// point array as properties named after it (one per component, "name_1",
/// "name_2", ... after the first), in the type it is stored in (64-bit
/// integers as double); per face the corners and every cell array the same
/// way. Polygons and triangle strips (as triangles) become faces; vertices
/// are the points themselves; lines cannot be written and are reported.
///
/// Every write and the close are checked; on failure `why` says why.
/// ReadPolyDataAs reads these properties back as arrays of the same names.
bool WritePLYFile(const std::string& path, vtkPolyData* data, std::string& why);
} // namespace orvane
