#pragma once
// glTF 2.0 meshes (Khronos' transmission format): a JSON document that
// describes nodes, meshes and typed views (accessors) into binary buffers.
// A .gltf file is the JSON, its buffers are files beside it or base64 data:
// URIs; a .glb file is a binary container of the JSON and one buffer.

#include <vtkSmartPointer.h>

#include <cstddef>
#include <string>

class vtkPolyData;

namespace orvane
{
/// Reads a glTF 2.0 file, JSON (.gltf) or binary (.glb), told apart by
/// content, into one poly data holding every mesh primitive of the scene:
/// - the scene is the document's `scene`, else its first scene, else every
///   node without a parent, else (no nodes at all) every mesh once; each
///   node's mesh is placed by the product of the transforms (`matrix`, or
///   `translation`, `rotation`, `scale`) from the root down, computed in
///   double; a mesh used by several nodes appears once for each;
/// - primitives of mode 4 (triangles), 5 (strips) and 6 (fans) become
///   triangles (the zero-area stitches of strips are left out), modes 1, 2
///   and 3 (lines, loops, strips) lines and polylines, mode 0 one vertex
///   cell per point; a node whose transform mirrors (negative determinant)
///   has its triangles' order reversed so that they keep facing out;
/// - POSITION becomes the points (float); NORMAL the float array "Normals"
///   (transformed by the inverse transpose and normalised) when every
///   primitive has normals; TEXCOORD_0 the float array "TCoords" (s, 1 - t,
///   so that t runs up the image as in OBJ and PLY) when every primitive has
///   them; COLOR_0 the unsigned char array "RGB", or "RGBA" when a
///   primitive has alpha, as the active scalars (values as stored, 0-1 to
///   0-255; primitives without colours are white). Accessors may be of any
///   component type, normalised or not, and sparse. Materials, textures,
///   skins, morph targets and animations are not read.
///
/// Returns null with the reason in `why`, naming the part at fault
/// ("accessor 3", "primitive 0 of mesh 1", ...), for: a GLB container whose
/// lengths disagree with the file, JSON that does not parse or is not glTF
/// 2.0, an extension in `extensionsRequired` this reader does not support
/// (named; Draco or meshopt compression, GPU instancing, ...), a buffer file
/// that is missing or shorter than its byteLength, a URI of another scheme,
/// bad base64, a view or accessor beyond its buffer, an index beyond the
/// vertices of its primitive, a node hierarchy that is not a tree, more
/// geometry than the file's size can account for, and a scene without any
/// mesh ("no mesh").
vtkSmartPointer<vtkPolyData> ReadGLTFFile(const std::string& path, std::string& why);

/// The same from `size` bytes at `data`; buffer files are looked for in
/// `folder` (empty: the current folder).
vtkSmartPointer<vtkPolyData> ReadGLTFBytes(
  const char* data, std::size_t size, const std::string& folder, std::string& why);
} // namespace orvane
