#pragma once
// A direct decoder of the common PLY files (ASCII or binary of either byte
// order): what VTK's PLY reader and ReadPLYExtraProperties make of a file,
// in one pass over the mapped file with the vertices and edges decoded in
// parallel.

#include "PLYCheck.h"

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkPolyData;

namespace orvane
{
/// What DecodePLYFile made of a file.
enum class PLYDecoding
{
  Decoded,   ///< `data` and `extras` hold the file's contents
  NotCovered ///< a file this decoder does not take; nothing was produced
};

/// Decodes a PLY file that has passed CheckPLYStructure into `data`, the
/// poly data VTK's vtkPLYReader gives for it (single-precision points;
/// the point arrays "RGB" or "RGBA" (unsigned char, the active scalars),
/// "Normals" and "TCoords" (float); polygons from the faces'
/// "vertex_indices" or "vertex_index" list with the cell array "RGB" or
/// "RGBA"), and into `extras`, what ReadPLYExtraProperties gives (every
/// other vertex, face and edge value, exactly, and double coordinates).
/// The values come out the same as VTK's conversions make them, and the
/// same on any number of threads.
///
/// Covers files whose elements are "vertex" (at least one), then possibly
/// "face", then possibly "edge", without other elements; vertices and
/// edges without lists; faces with one list, their corners (whole-number
/// types, at most 255 corners a face); colours as unsigned char;
/// coordinates, normals and texture coordinates as float or double; no
/// face "intensity" or "texcoord"; no property named twice in an element.
/// Any other file gives NotCovered, as does any file while a
/// ScopedPLYDecodingOff lives.
///
/// Throws std::bad_alloc when the arrays cannot be allocated.
PLYDecoding DecodePLYFile(const std::string& path, vtkSmartPointer<vtkPolyData>& data,
  std::vector<PLYExtraProperty>& extras);

/// The reason an ASCII PLY file whose last line has no line break is
/// refused when DecodePLYFile does not cover it (see PLYLastLineIsUnended);
/// the files it covers are read whole.
extern const char* const PLYUnendedLine;

/// Why VTK's PLY reader cannot be given a file that passes
/// CheckPLYStructure, or empty: an ASCII file with a list property in its
/// vertices or faces other than the corners (the reader sizes such lists
/// from an unset type), or with a last line without a line break
/// (PLYUnendedLine).
std::string WhyVTKCannotReadPLY(const std::string& path);

/// While an object of this class lives (on any thread), DecodePLYFile takes
/// no file, so that PLY files are read through VTK's reader; for comparing
/// the two.
class ScopedPLYDecodingOff
{
public:
  ScopedPLYDecodingOff();
  ~ScopedPLYDecodingOff();
  ScopedPLYDecodingOff(const ScopedPLYDecodingOff&) = delete;
  ScopedPLYDecodingOff& operator=(const ScopedPLYDecodingOff&) = delete;
};
} // namespace orvane
