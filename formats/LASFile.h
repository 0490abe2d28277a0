#pragma once
// LAS point clouds (the ASPRS LiDAR exchange format, versions 1.0 to 1.4):
// a binary public header, variable-length records, then fixed-length point
// records whose coordinates are 32-bit integers scaled and offset per axis.
// Compressed LAS (LAZ) and E57 scans are recognised and refused with a
// way to convert them.

#include <vtkSmartPointer.h>

#include <cstddef>
#include <string>

class vtkPolyData;

namespace orvane
{
/// Reads an uncompressed LAS file (versions 1.0 to 1.4, point data record
/// formats 0 to 10) into a point set without cells:
/// - the points, in double, are X * scale + offset per axis, computed in
///   double so that georeferenced coordinates keep their precision;
/// - the fields become point arrays: "Intensity" and "PointSourceId"
///   (unsigned short), "ReturnNumber", "NumberOfReturns", "Classification"
///   and "UserData" (unsigned char), "ClassificationFlags" (unsigned char:
///   1 synthetic, 2 key-point, 4 withheld, 8 overlap), "ScanFlags"
///   (unsigned char: 1 scan direction, 2 edge of flight line, the scanner
///   channel of formats 6 to 10 times 4), "ScanAngle" in degrees (signed
///   char, whole degrees, in formats 0 to 5; float, of the 0.006 degree
///   steps, in formats 6 to 10), "GpsTime" (double) where the format has
///   it, "NIR" (unsigned
///   short) for formats 8 and 10;
/// - the colours of formats 2, 3, 5, 7, 8 and 10 become the three-component
///   unsigned char array "RGB", set as the scalars: 16-bit colours are
///   taken by their high byte, and a file whose colour values are all 255
///   or less (written as 8-bit values) keeps them as they are;
/// - bytes of a point record beyond its format become the unsigned char
///   array "ExtraBytes" with one component per byte.
/// A field that is 0 in every point of the file (no colours, no GPS time,
/// user data never set) makes no array; the writer writes 0 for a missing
/// array. The waveform packet fields of formats 4, 5, 9 and 10 are skipped.
/// The scale and offset are kept as the field data arrays "LASScale" and
/// "LASOffset" (three doubles each), which the writer uses again.
///
/// Returns null with `why` set for a file that is not LAS, a LAZ file
/// (with how to decompress it), a version or point format outside those
/// above, a header cut short or whose sizes and offsets do not fit the
/// file, a point record shorter than its format, a zero or non-finite
/// scale, no points, or points that end beyond the end of the file.
vtkSmartPointer<vtkPolyData> ReadLASFile(const std::string& path, std::string& why);

/// The same from bytes in memory (`size` of them at `data`).
vtkSmartPointer<vtkPolyData> ReadLASBytes(const char* data, std::size_t size, std::string& why);

/// Why a LAZ (compressed LAS) file is not read, with how to decompress it.
std::string LAZRefusal();

/// Why an E57 file is not read, with how to convert it to LAS.
std::string E57Refusal();

/// Writes an uncompressed LAS file of the points and of the point arrays
/// that ReadLASFile makes (of any numeric type, as long as their values fit
/// their fields). The point format is the smallest that holds them: LAS 1.2
/// with format 0 (neither GPS time nor colours), 1 (GPS time), 2 (colours)
/// or 3 (both); LAS 1.4 with format 6, 7 (colours) or 8 (colours and
/// "NIR") when a value needs it (more than 7 returns, a classification
/// above 31, the overlap flag, a scanner channel, a scan angle that is not
/// a whole number of degrees, "NIR", more than 2^32 - 1 points). The colours
/// are the "RGB" array or else three-component unsigned char scalars,
/// written as 16-bit values (c * 257). "ExtraBytes" is written after the
/// fields of each record.
///
/// Coordinates: with the "LASScale" and "LASOffset" field data of a file
/// read before, when every point fits 32-bit integers with them; otherwise
/// the offset is the minimum of the bounds and the scale of each axis the
/// smallest power of ten that keeps its extent within 2 * 10^9 steps (at
/// least 10^-9), so that a coordinate is kept to half that step (a point
/// 500000.123 m east of its origin in a 1 km tile to 0.5 micrometre).
///
/// A LAS file holds points only: data with lines, polygons or strips, cell
/// arrays, normals or other point arrays, values outside their fields, or
/// non-finite coordinates are refused with the reason in `why` (naming a
/// format that keeps them), as is a failed write.
bool WriteLASFile(const std::string& path, vtkPolyData* data, std::string& why);
} // namespace orvane
