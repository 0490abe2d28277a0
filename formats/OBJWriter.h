#pragma once
// Wavefront OBJ files: the geometry of a poly data, with its point normals,
// texture coordinates and colours, and the material library that names a
// texture image.

#include <string>

class vtkPolyData;

namespace orvane
{
/// Why an OBJ file cannot hold `data`, or empty. OBJ holds points (with an
/// RGB colour each, as "v x y z r g b", which MeshLab and Open3D read),
/// point normals, texture coordinates, and either vertices and polylines
/// or polygons and triangle strips (as their triangles): VTK's OBJ reader
/// cannot read both kinds of cells from one file. Refused: no points, or
/// both kinds. Point and cell arrays other than those are not written.
std::string OBJCannotHold(vtkPolyData* data);

/// Writes `data` as OBJ to `path`: "v" lines with the points in their
/// shortest exact form (in the C locale, whatever the process locale),
/// followed by r g b in [0, 1] when the point scalars are unsigned char
/// colours (3 or 4 components; alpha is not kept); "vn" from the point
/// normals and "vt" from the point texture coordinates, one per point, so
/// that every reference is i, i/i, i//i or i/i/i with one index; "p" for
/// vertex cells (none when the vertices are one per point in point order,
/// a plain point cloud: readers give such points back as a cloud), "l"
/// for lines and polylines, "f" for polygons and the triangles of strips.
/// When `materialLibrary` is not empty the file names it ("mtllib") and
/// uses its material OBJMaterialName for every face. False with the reason
/// in `why`.
bool WriteOBJFile(
  const std::string& path, vtkPolyData* data, const std::string& materialLibrary, std::string& why);

/// The one material of the material libraries written beside OBJ files.
extern const char* const OBJMaterialName;

/// The text of a material library with the one material OBJMaterialName,
/// white, unlit by specular light, with `textureFile` (a file name beside
/// the library) as its diffuse map.
std::string OBJMaterialText(const std::string& textureFile);
} // namespace orvane
