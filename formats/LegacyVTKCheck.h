#pragma once

#include <string>

namespace orvane
{
/// Walks a whole legacy VTK poly data file (ASCII or binary) and checks that
/// every section is complete and well-formed before VTK's legacy reader sees
/// it. That reader carries on after a failed read with a closed stream and
/// crashes, so a file with a short section, a number it cannot parse or a
/// count it cannot hold must never reach it.
///
/// Understood: POINTS; VERTICES, LINES, POLYGONS and TRIANGLE_STRIPS in the
/// classic (count-prefixed) and the OFFSETS/CONNECTIVITY form; POINT_DATA
/// and CELL_DATA with SCALARS, COLOR_SCALARS, LOOKUP_TABLE, VECTORS,
/// NORMALS, TEXTURE_COORDINATES, TENSORS, TENSORS6, GLOBAL_IDS,
/// PEDIGREE_IDS and FIELD arrays of numeric types; METADATA blocks.
/// Anything else (other data sets, string or bit arrays) is refused.
bool CheckLegacyVTKStructure(const std::string& path, std::string& why);
} // namespace orvane
