#pragma once

#include <vtkSmartPointer.h>

#include <sstream>
#include <string>
#include <vector>

class vtkImageData;
class vtkPolyData;

namespace orvane
{
/// Reads a Wavefront OBJ file whose triangles are split into groups by
/// "usemtl" lines into one triangle mesh per group, with texture
/// coordinates, and loads the texture image ("map_Kd") of every material of
/// the MTL files that "mtllib" lines name.
///
/// Only this subset is read: "v x y z", "vt u v", "f a b c" (references v,
/// v/t, v/t/n or v//n, counted from 1), "usemtl name", "mtllib file" and, in
/// MTL files, "newmtl name" and "map_Kd image". Token lines must use single
/// spaces and exactly the number of values shown; keywords mtllib, newmtl
/// and map_Kd may be written in any letter case. Everything else (normals,
/// quads, groups, comments, ...) is ignored. Mesh b is paired with the image
/// of material b in MTL order.
///
/// Problems are appended to a message log (GetMessages) and never shown.
/// Faces that refer to a vertex or texture coordinate not defined before
/// them, or that use relative (negative) or zero indices, make the whole
/// read fail, so that the caller can fall back to a reader that refuses the
/// file with a reason. Every mesh's texture-coordinate array has exactly one
/// tuple per point.
class CCustomMultiTextureOBJImporter
{
public:
  CCustomMultiTextureOBJImporter();
  ~CCustomMultiTextureOBJImporter();
  CCustomMultiTextureOBJImporter(const CCustomMultiTextureOBJImporter&) = delete;
  CCustomMultiTextureOBJImporter& operator=(const CCustomMultiTextureOBJImporter&) = delete;

  /// Parses `path` and the MTL files it names, then loads the texture
  /// images. True when at least one mesh was made. Earlier results are
  /// discarded.
  bool ReadOBJFile(const std::string& path);

  int GetNumberOfMeshes() const;
  /// Mesh `b`, or null outside 0 to GetNumberOfMeshes() - 1.
  vtkPolyData* GetMesh(int b) const;
  /// The texture image of material `b`, or null when `b` is outside the
  /// material list or the image could not be loaded.
  vtkImageData* GetTextureImage(int b) const;
  /// The problems found while reading, in order.
  std::string GetMessages() const;

  struct Material
  {
    std::string Name;
    std::string ImageFile;
  };
  const std::vector<Material>& GetMaterials() const { return this->Materials; }

  /// Reads the materials of one MTL file (appended to the list). False when
  /// the file cannot be read or names no image.
  bool ReadMTLFile(const std::string& path);

private:
  void LoadTextureImages(const std::string& objPath);

  std::vector<Material> Materials;
  std::ostringstream Log;
  std::vector<vtkSmartPointer<vtkPolyData>> Meshes;
  std::vector<vtkSmartPointer<vtkImageData>> Images;
};
} // namespace orvane
