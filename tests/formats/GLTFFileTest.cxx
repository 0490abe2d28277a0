// glTF files made here: each kind of primitive and attribute in each
// container (.gltf with its buffer as a data: URI or a .bin file beside it,
// and .glb), node transforms through the hierarchy, and damaged or
// unsupported files refused with their reason.
#include "GLTFFile.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane_test;

namespace
{
std::string Base64(const std::string& bytes)
{
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3)
  {
    std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size())
      group |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(group >> 18) & 63];
    out += digits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[group & 63] : '=';
  }
  return out;
}

std::string Le32(std::uint32_t v)
{
  std::string out(4, '\0');
  for (int b = 0; b < 4; ++b)
    out[static_cast<std::size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
  return out;
}

// A glTF document put together in a test: one binary buffer, a view and an
// accessor for each array, and the meshes, nodes and scenes as JSON text.
struct Document
{
  std::string Binary;
  std::vector<std::string> Views, Accessors;
  std::vector<std::string> Meshes, Nodes;
  std::string Scenes;    ///< the "scenes" value, when there is one
  std::string TopLevel;  ///< further members, each followed by a comma
  std::string BinaryURI; ///< the buffer's file, when not a data: URI

  template<typename T>
  int Add(const std::vector<T>& values, int componentType, const std::string& type,
    const std::string& more = "")
  {
    while (this->Binary.size() % 4)
      this->Binary += '\0';
    const std::size_t offset = this->Binary.size();
    this->Binary.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    this->Views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
      ",\"byteLength\":" + std::to_string(values.size() * sizeof(T)) + "}");
    const std::size_t components = type == "SCALAR" ? 1 : static_cast<std::size_t>(type[3] - '0');
    this->Accessors.push_back("{\"bufferView\":" + std::to_string(this->Views.size() - 1) +
      ",\"componentType\":" + std::to_string(componentType) + ",\"count\":" +
      std::to_string(values.size() / components) + ",\"type\":\"" + type + "\"" + more + "}");
    return static_cast<int>(this->Accessors.size() - 1);
  }
  int Floats(const std::vector<float>& values, const std::string& type)
  {
    return this->Add(values, 5126, type);
  }

  // The JSON with the buffer as `uri` (none: the GLB's binary chunk).
  std::string Json(const std::string& uri) const
  {
    const auto list = [](const std::vector<std::string>& items) {
      std::string out = "[";
      for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
      return out + "]";
    };
    std::string json = "{\"asset\":{\"version\":\"2.0\"}," + this->TopLevel;
    if (!this->Scenes.empty())
      json += "\"scene\":0,\"scenes\":" + this->Scenes + ",";
    if (!this->Nodes.empty())
      json += "\"nodes\":" + list(this->Nodes) + ",";
    json += "\"meshes\":" + list(this->Meshes) + ",\"accessors\":" + list(this->Accessors) +
      ",\"bufferViews\":" + list(this->Views) +
      ",\"buffers\":[{\"byteLength\":" + std::to_string(this->Binary.size()) +
      (uri.empty() ? "" : ",\"uri\":\"" + uri + "\"") + "}]}";
    return json;
  }

  std::string Glb() const
  {
    std::string json = this->Json("");
    while (json.size() % 4)
      json += ' ';
    std::string binary = this->Binary;
    while (binary.size() % 4)
      binary += '\0';
    const std::size_t length = 12 + 8 + json.size() + 8 + binary.size();
    return "glTF" + Le32(2) + Le32(static_cast<std::uint32_t>(length)) +
      Le32(static_cast<std::uint32_t>(json.size())) + "JSON" + json +
      Le32(static_cast<std::uint32_t>(binary.size())) + std::string("BIN\0", 4) + binary;
  }
};

enum class Container
{
  DataURI,
  BinaryFile,
  GLB
};

const char* Name(Container c)
{
  return c == Container::DataURI ? "gltf with a data: URI"
    : c == Container::BinaryFile ? "gltf and bin"
                                 : "glb";
}

// Writes `doc` into `dir` in the way of `c`; returns the path to read.
std::string Write(const Document& doc, Container c, const TempDir& dir)
{
  if (c == Container::GLB)
  {
    WriteText(dir.File("scene.glb"), doc.Glb());
    return dir.File("scene.glb");
  }
  if (c == Container::BinaryFile)
  {
    WriteText(dir.File("scene data.bin"), doc.Binary);
    WriteText(dir.File("scene.gltf"), doc.Json("scene%20data.bin"));
  }
  else
  {
    WriteText(dir.File("scene.gltf"),
      doc.Json("data:application/octet-stream;base64," + Base64(doc.Binary)));
  }
  return dir.File("scene.gltf");
}

std::string Mesh(int position, int indices = -1, int mode = 4, const std::string& attributes = "")
{
  return "{\"primitives\":[" +
    std::string("{\"attributes\":{\"POSITION\":" + std::to_string(position) + attributes + "}") +
    (indices >= 0 ? ",\"indices\":" + std::to_string(indices) : "") +
    ",\"mode\":" + std::to_string(mode) + "}]}";
}

// A unit square of two triangles in the xy plane.
Document Square(int indexType)
{
  Document doc;
  const int position = doc.Floats({ 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0 }, "VEC3");
  int indices = -1;
  if (indexType == 5121)
    indices = doc.Add(std::vector<std::uint8_t>{ 0, 1, 2, 0, 2, 3 }, 5121, "SCALAR");
  else if (indexType == 5123)
    indices = doc.Add(std::vector<std::uint16_t>{ 0, 1, 2, 0, 2, 3 }, 5123, "SCALAR");
  else
    indices = doc.Add(std::vector<std::uint32_t>{ 0, 1, 2, 0, 2, 3 }, 5125, "SCALAR");
  doc.Meshes.push_back(Mesh(position, indices));
  return doc;
}

std::vector<vtkIdType> Cell(vtkCellArray* cells, vtkIdType index)
{
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  cells->GetCellAtId(index, size, ids);
  return std::vector<vtkIdType>(ids, ids + size);
}

void ExpectPoint(vtkPolyData* data, vtkIdType index, double x, double y, double z)
{
  const double* p = data->GetPoint(index);
  EXPECT_NEAR(p[0], x, 1e-6) << "point " << index;
  EXPECT_NEAR(p[1], y, 1e-6) << "point " << index;
  EXPECT_NEAR(p[2], z, 1e-6) << "point " << index;
}

struct GoodCase
{
  const char* What;
  std::function<Document()> Make;
  vtkIdType Points, Verts, Lines, Polys;
  std::function<void(vtkPolyData*)> Check;
};

const GoodCase GoodCases[] = {
  { "u8 indices", [] { return Square(5121); }, 4, 0, 0, 2,
    [](vtkPolyData* d) {
      EXPECT_EQ(Cell(d->GetPolys(), 1), (std::vector<vtkIdType>{ 0, 2, 3 }));
      EXPECT_EQ(d->GetPoints()->GetDataType(), VTK_FLOAT);
      EXPECT_EQ(d->GetPointData()->GetNumberOfArrays(), 0);
    } },
  { "u16 indices", [] { return Square(5123); }, 4, 0, 0, 2,
    [](vtkPolyData* d) { ExpectPoint(d, 2, 1, 1, 0); } },
  { "u32 indices", [] { return Square(5125); }, 4, 0, 0, 2,
    [](vtkPolyData* d) {
      EXPECT_EQ(Cell(d->GetPolys(), 0), (std::vector<vtkIdType>{ 0, 1, 2 }));
    } },
  { "not indexed",
    [] {
      Document doc;
      doc.Meshes.push_back(Mesh(doc.Floats({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }, "VEC3")));
      return doc;
    },
    3, 0, 0, 1,
    [](vtkPolyData* d) {
      EXPECT_EQ(Cell(d->GetPolys(), 0), (std::vector<vtkIdType>{ 0, 1, 2 }));
    } },
  { "normals, texture coordinates and colours",
    [] {
      Document doc;
      const int position = doc.Floats({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }, "VEC3");
      const int normal = doc.Floats({ 0, 0, 1, 0, 0, 1, 0, 0, 1 }, "VEC3");
      const int uv = doc.Floats({ 0, 0, 1, 0, 0.25f, 1 }, "VEC2");
      const int colour =
        doc.Add(std::vector<std::uint8_t>{ 255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0 }, 5121,
          "VEC4", ",\"normalized\":true");
      doc.Meshes.push_back(Mesh(position, -1, 4,
        ",\"NORMAL\":" + std::to_string(normal) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
          ",\"COLOR_0\":" + std::to_string(colour)));
      return doc;
    },
    3, 0, 0, 1,
    [](vtkPolyData* d) {
      vtkDataArray* normals = d->GetPointData()->GetNormals();
      ASSERT_TRUE(normals);
      EXPECT_STREQ(normals->GetName(), "Normals");
      EXPECT_EQ(normals->GetComponent(1, 2), 1.0);
      vtkDataArray* tcoords = d->GetPointData()->GetTCoords();
      ASSERT_TRUE(tcoords);
      EXPECT_STREQ(tcoords->GetName(), "TCoords");
      // glTF's t runs down the image, VTK's up.
      EXPECT_FLOAT_EQ(tcoords->GetComponent(2, 0), 0.25f);
      EXPECT_FLOAT_EQ(tcoords->GetComponent(2, 1), 0.0f);
      EXPECT_FLOAT_EQ(tcoords->GetComponent(0, 1), 1.0f);
      vtkDataArray* colours = d->GetPointData()->GetScalars();
      ASSERT_TRUE(colours);
      EXPECT_STREQ(colours->GetName(), "RGBA");
      EXPECT_EQ(colours->GetDataType(), VTK_UNSIGNED_CHAR);
      EXPECT_EQ(colours->GetComponent(1, 1), 255);
      EXPECT_EQ(colours->GetComponent(1, 3), 128);
    } },
  { "float RGB colours on one primitive, none on the other",
    [] {
      Document doc;
      const int position = doc.Floats({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }, "VEC3");
      const int colour = doc.Floats({ 1, 0, 0, 0, 0.5f, 0, 2, -1, 0 }, "VEC3");
      doc.Meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" +
        std::to_string(position) + ",\"COLOR_0\":" + std::to_string(colour) +
        "}},{\"attributes\":{\"POSITION\":" + std::to_string(position) + "}}]}");
      return doc;
    },
    6, 0, 0, 2,
    [](vtkPolyData* d) {
      vtkDataArray* colours = d->GetPointData()->GetScalars();
      ASSERT_TRUE(colours);
      EXPECT_STREQ(colours->GetName(), "RGB");
      EXPECT_EQ(colours->GetComponent(1, 1), 128);
      EXPECT_EQ(colours->GetComponent(2, 0), 255); // clamped to 0-1
      EXPECT_EQ(colours->GetComponent(2, 1), 0);
      EXPECT_EQ(colours->GetComponent(4, 2), 255); // white without colours
      EXPECT_EQ(Cell(d->GetPolys(), 1), (std::vector<vtkIdType>{ 3, 4, 5 }));
    } },
  { "node transforms through the hierarchy, one mesh placed twice",
    [] {
      Document doc = Square(5123);
      // The parent moves by (10, 0, 0); its child turns 90 degrees about z
      // and scales by 2; a second root places the mesh as it is.
      doc.Nodes = { "{\"translation\":[10,0,0],\"children\":[1]}",
        "{\"rotation\":[0,0,0.70710678,0.70710678],\"scale\":[2,2,2],\"mesh\":0}", "{\"mesh\":0}" };
      doc.Scenes = "[{\"nodes\":[0,2]}]";
      return doc;
    },
    8, 0, 0, 4,
    [](vtkPolyData* d) {
      ExpectPoint(d, 1, 10, 2, 0);
      ExpectPoint(d, 2, 8, 2, 0);
      ExpectPoint(d, 6, 1, 1, 0);
      EXPECT_EQ(Cell(d->GetPolys(), 2), (std::vector<vtkIdType>{ 4, 5, 6 }));
    } },
  { "a mirroring matrix turns triangles and normals",
    [] {
      Document doc;
      const int position = doc.Floats({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }, "VEC3");
      const int normal = doc.Floats({ 0, 0, 1, 0, 0, 1, 0, 0, 1 }, "VEC3");
      doc.Meshes.push_back(Mesh(position, -1, 4, ",\"NORMAL\":" + std::to_string(normal)));
      doc.Nodes = { "{\"matrix\":[1,0,0,0, 0,1,0,0, 0,0,-3,0, 5,6,7,1],\"mesh\":0}" };
      return doc;
    },
    3, 0, 0, 1,
    [](vtkPolyData* d) {
      ExpectPoint(d, 1, 6, 6, 7);
      EXPECT_EQ(Cell(d->GetPolys(), 0), (std::vector<vtkIdType>{ 0, 2, 1 }));
      EXPECT_FLOAT_EQ(static_cast<float>(d->GetPointData()->GetNormals()->GetComponent(0, 2)), -1);
    } },
  { "strips and fans become triangles, without the stitches",
    [] {
      Document doc;
      const int position =
        doc.Floats({ 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0 }, "VEC3");
      // The strips 0 1 2 3 and 2 3 4 5 joined by zero-area triangles.
      const int strip =
        doc.Add(std::vector<std::uint16_t>{ 0, 1, 2, 3, 3, 2, 2, 3, 4, 5 }, 5123, "SCALAR");
      doc.Meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" +
        std::to_string(position) + "},\"indices\":" + std::to_string(strip) +
        ",\"mode\":5},{\"attributes\":{\"POSITION\":" + std::to_string(position) +
        "},\"mode\":6}]}");
      return doc;
    },
    12, 0, 0, 8,
    [](vtkPolyData* d) {
      const std::vector<std::vector<vtkIdType>> expected = { { 0, 1, 2 }, { 1, 3, 2 }, { 2, 3, 4 },
        { 3, 5, 4 }, { 7, 8, 6 }, { 8, 9, 6 }, { 9, 10, 6 }, { 10, 11, 6 } };
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Cell(d->GetPolys(), static_cast<vtkIdType>(i)), expected[i]) << "triangle " << i;
    } },
  { "lines, loops, line strips and points",
    [] {
      Document doc;
      const int position = doc.Floats({ 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0 }, "VEC3");
      std::string primitives;
      for (int mode : { 1, 2, 3, 0 })
        primitives += std::string(primitives.empty() ? "" : ",") +
          "{\"attributes\":{\"POSITION\":" + std::to_string(position) +
          "},\"mode\":" + std::to_string(mode) + "}";
      doc.Meshes.push_back("{\"primitives\":[" + primitives + "]}");
      return doc;
    },
    16, 4, 4, 0,
    [](vtkPolyData* d) {
      EXPECT_EQ(Cell(d->GetLines(), 1), (std::vector<vtkIdType>{ 2, 3 }));
      EXPECT_EQ(Cell(d->GetLines(), 2), (std::vector<vtkIdType>{ 4, 5, 6, 7, 4 }));
      EXPECT_EQ(Cell(d->GetLines(), 3), (std::vector<vtkIdType>{ 8, 9, 10, 11 }));
      EXPECT_EQ(Cell(d->GetVerts(), 3), (std::vector<vtkIdType>{ 15 }));
    } },
  { "quantised positions with sparse values",
    [] {
      Document doc;
      doc.TopLevel = "\"extensionsRequired\":[\"KHR_mesh_quantization\"],"
                     "\"extensionsUsed\":[\"KHR_mesh_quantization\"],";
      // Normalised shorts; the sparse part moves vertex 2 to (0, -1, 0).
      doc.Add(std::vector<std::int16_t>{ 0, -32767, 0 }, 5122, "VEC3");
      doc.Add(std::vector<std::uint8_t>{ 2 }, 5121, "SCALAR");
      const int index = static_cast<int>(doc.Views.size());
      doc.Add(std::vector<std::int16_t>{ 0, 0, 0, 32767, 0, 0, 0, 32767, 0 }, 5122, "VEC3",
        ",\"normalized\":true,\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":" +
          std::to_string(index - 1) + ",\"componentType\":5121},\"values\":{\"bufferView\":" +
          std::to_string(index - 2) + "}}");
      doc.Meshes.push_back(Mesh(static_cast<int>(doc.Accessors.size() - 1)));
      return doc;
    },
    3, 0, 0, 1,
    [](vtkPolyData* d) {
      ExpectPoint(d, 1, 1, 0, 0);
      ExpectPoint(d, 2, 0, -1, 0);
    } },
};

vtkSmartPointer<vtkPolyData> Read(const std::string& path, std::string& why)
{
  why.clear();
  vtkSmartPointer<vtkPolyData> data = ReadGLTFFile(path, why);
  EXPECT_EQ(data == nullptr, !why.empty()) << why;
  return data;
}
} // namespace

TEST(GLTFFile, EveryKindOfPrimitiveInEveryContainer)
{
  for (const GoodCase& c : GoodCases)
  {
    for (Container container : { Container::DataURI, Container::BinaryFile, Container::GLB })
    {
      SCOPED_TRACE(std::string(c.What) + ", " + Name(container));
      TempDir dir;
      std::string why;
      vtkSmartPointer<vtkPolyData> data = Read(Write(c.Make(), container, dir), why);
      ASSERT_TRUE(data) << why;
      EXPECT_EQ(data->GetNumberOfPoints(), c.Points);
      EXPECT_EQ(data->GetNumberOfVerts(), c.Verts);
      EXPECT_EQ(data->GetNumberOfLines(), c.Lines);
      EXPECT_EQ(data->GetNumberOfPolys(), c.Polys);
      c.Check(data);
    }
  }
}

TEST(GLTFFile, ReadThroughTheDispatchByExtension)
{
  TempDir dir;
  for (Container container : { Container::BinaryFile, Container::GLB })
  {
    SCOPED_TRACE(Name(container));
    std::string problem;
    vtkSmartPointer<vtkPolyData> data =
      ReadPolyDataByExtension(Write(Square(5123), container, dir), &problem);
    ASSERT_TRUE(data) << problem;
    EXPECT_EQ(data->GetNumberOfPolys(), 2);
  }
}

TEST(GLTFFile, BadFilesAreRefusedWithTheirReason)
{
  const Document square = Square(5123);
  const std::string glb = square.Glb();
  std::string longJSONChunk = glb;
  const std::string huge = Le32(0x7ffffff0);
  longJSONChunk.replace(12, 4, huge);
  Document beyondView = square;
  beyondView.Accessors[0].replace(beyondView.Accessors[0].find("\"count\":4"), 9, "\"count\":5");
  Document beyondVertices = square;
  beyondVertices.Binary[12 * 4 + 2 * 5] = 4; // the last index names vertex 4
  Document draco = square;
  draco.TopLevel = "\"extensionsRequired\":[\"KHR_draco_mesh_compression\"],";
  Document noMesh = square;
  noMesh.Meshes.clear();
  Document notATree = square;
  notATree.Nodes = { "{\"children\":[2]}", "{\"children\":[2]}", "{\"mesh\":0}" };
  Document zeros = square;
  zeros.Accessors.push_back("{\"componentType\":5126,\"count\":4000000000000,\"type\":\"VEC3\"}");
  zeros.Meshes = { Mesh(2) };
  Document version1 = square;
  version1.TopLevel = "\"asset\":{\"version\":\"1.0\"},";
  Document stitches;
  stitches.Meshes.push_back(Mesh(stitches.Floats({ 0, 0, 0, 1, 0, 0 }, "VEC3"),
    stitches.Add(std::vector<std::uint16_t>{ 0, 0, 1, 1 }, 5123, "SCALAR"), 5));
  const std::string dataURI = "data:application/octet-stream;base64,";

  struct Case
  {
    const char* What;
    std::string Bytes; ///< the file, JSON or GLB
    std::string Bin;   ///< a buffer file beside it, "scene.bin", when not empty
    const char* Reason;
  };
  const Case cases[] = {
    { "a GLB file cut short", glb.substr(0, glb.size() / 2), "", "cut short" },
    { "a GLB header alone", glb.substr(0, 9), "", "GLB header is cut short" },
    { "a JSON chunk beyond the file", longJSONChunk, "",
      "JSON chunk of 2147483632 bytes runs beyond" },
    { "an accessor beyond its view", beyondView.Glb(), "",
      "accessor 0 (5 elements of 12 bytes from byte 0) runs beyond the 48 bytes of bufferView 0" },
    { "an index beyond the vertices", beyondVertices.Glb(), "",
      "primitive 0 of mesh 0's index 4 (entry 5) is beyond its 4 vertices" },
    { "a missing buffer file", square.Json("scene.bin"), "",
      "buffer 0's file 'scene.bin' is missing" },
    { "a buffer file too short", square.Json("scene.bin"), square.Binary.substr(0, 20),
      "buffer 0's byteLength is 60, and its file 'scene.bin' holds only 20 bytes" },
    { "bad base64", square.Json(dataURI + "AAAA*AAA"), "",
      "'*' at character 4, which is not base64" },
    { "base64 too short", square.Json(dataURI + Base64(square.Binary.substr(0, 30))), "",
      "holds only 30 bytes" },
    { "a URL", square.Json("https://example.com/scene.bin"), "", "neither a file beside" },
    { "required Draco compression", draco.Glb(), "",
      "requires the glTF extension 'KHR_draco_mesh_compression' (Draco-compressed geometry)" },
    { "no meshes", noMesh.Glb(), "", "no mesh" },
    { "a strip of stitches only", stitches.Glb(), "", "no mesh: the scene's primitives draw no" },
    { "a node with two parents", notATree.Glb(), "",
      "node 2 is a child of both node 0 and node 1" },
    { "zeros beyond what the file holds", zeros.Glb(), "",
      "accessor 2's count 4000000000000 is more than" },
    { "glTF 1.0", version1.Json(dataURI + Base64(square.Binary)), "", "only glTF 2.0" },
    { "JSON that does not parse", "{\"asset\":{\"version\":\"2.0\"},", "",
      "the JSON does not parse" },
    { "not glTF", "{\"meshes\":[]}", "", "no asset.version" },
    { "empty", "", "", "the file is empty" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteText(dir.File("scene.gltf"), c.Bytes);
    if (!c.Bin.empty())
      WriteText(dir.File("scene.bin"), c.Bin);
    std::string why;
    EXPECT_FALSE(Read(dir.File("scene.gltf"), why));
    EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
  }
}
