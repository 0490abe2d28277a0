#pragma once
// Object File Format (Geomview's OFF, as CGAL, MeshLab and the Princeton
// shape benchmark write it): a header, the vertices one per line, then the
// faces one per line as a corner count and the corners' vertex indices.

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

namespace orvane
{
/// Reads an ASCII OFF file. The header keyword is OFF with the prefixes
/// "C" (a colour after each vertex), "N" (a normal after each vertex) and
/// "ST" (texture coordinates after each vertex) in that order (COFF, NOFF,
/// CNOFF, STOFF, ...); the counts "vertices faces [edges]" follow on the
/// same or the next line. A vertex line holds x y z [nx ny nz] [r g b [a]]
/// [s t]; colours of whole numbers are 0-255, others 0-1. A face line
/// holds its corner count (3 or more), the corners and optionally a colour
/// of 3 or 4 values. "#" starts a comment anywhere. Points are doubles;
/// normals "Normals" (double), texture coordinates "TCoords" (double),
/// vertex colours "Colors" (unsigned char, RGB or RGBA, active scalars);
/// face colours become the cell array "Colors" when every face has one.
/// Returns null with the reason in `why` (with the line number where a
/// line is at fault) otherwise; binary OFF and 4-dimensional OFF are
/// refused by name.
vtkSmartPointer<vtkPolyData> ReadOFFFile(const std::string& path, std::string& why);

/// Why an OFF file cannot hold `data`, or empty when it can: it holds the
/// points, polygons (or no cells, or one vertex cell per point), the active
/// point normals, unsigned char RGB or RGBA point colours as the active
/// scalars, active texture coordinates and such colours as the active cell
/// scalars; lines, strips and any other array are refused.
std::string OFFCannotHold(vtkPolyData* data);

/// Writes `data` as an ASCII OFF file (COFF, NOFF, STOFF, ... by what it
/// holds), numbers in their shortest exact form whatever the locale.
/// Returns false with the reason in `why`, including OFFCannotHold's.
bool WriteOFFFile(const std::string& path, vtkPolyData* data, std::string& why);
} // namespace orvane
