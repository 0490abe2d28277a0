#include "PLYWriter.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvane
{
namespace
{
// Corners a face may have: its count is written as an unsigned byte.
constexpr std::size_t MaxFaceCorners = 255;
// Vertex records encoded in parallel before they are written.
constexpr vtkIdType VerticesPerBlock = 65536;
// The file is written in pieces of about this many bytes.
constexpr std::size_t WriteChunk = std::size_t(1) << 20;
// Property names hold the printable characters but the space.
constexpr unsigned char LastSpace = 32;
constexpr unsigned char LastPrintable = 126;

// The PLY value types written.
enum class Kind
{
  // The order must match the list of names in KindName, which is indexed by the number of the
  // enumerator.
  Float,
  Double,
  Int,
  UInt,
  Short,
  UShort,
  Char,
  UChar
};

// One property of an element: a name, a PLY type and where its values come
// from (a component of an array).
struct Column
{
  std::string Name;
  Kind Type = Kind::Float;
  // Not owned: the array must stay alive until the last record is written.
  vtkDataArray* Array = nullptr;
  int Component = 0;
};

// The PLY type an array is written as (64-bit integers as double).
Kind KindOf(int vtkType)
{
  switch (vtkType)
  {
    case VTK_SIGNED_CHAR:
    case VTK_CHAR:
      return Kind::Char;
    case VTK_UNSIGNED_CHAR:
      return Kind::UChar;
    case VTK_SHORT:
      return Kind::Short;
    case VTK_UNSIGNED_SHORT:
      return Kind::UShort;
    case VTK_INT:
      return Kind::Int;
    case VTK_UNSIGNED_INT:
      return Kind::UInt;
    case VTK_FLOAT:
      return Kind::Float;
    // 64-bit integers end up here. A double holds whole numbers exactly up to 2^53; larger ones
    // may be rounded.
    default:
      return Kind::Double;
  }
}

// Coordinates, normals and texture coordinates: double or float.
Kind RealKind(vtkDataArray* array)
{
  // An integer array becomes float here, where KindOf would keep an integer type.
  return array->GetDataType() == VTK_DOUBLE ? Kind::Double : Kind::Float;
}

const char* KindName(Kind kind)
{
  static const char* const names[] = { "float", "double", "int", "uint", "short", "ushort", "char",
    "uchar" };
  return names[static_cast<int>(kind)];
}

// PLY property names are single words.
std::string PropertyName(const std::string& name)
{
  std::string result = name.empty() ? std::string("array") : name;
  for (char& c : result)
  {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= LastSpace || u > LastPrintable)
    {
      c = '_';
    }
  }
  return result;
}

// Adds one column per component. The first keeps the plain name and the others get their number,
// so "v" with three components gives v, v_1 and v_2.
void AddArray(std::vector<Column>& columns, vtkDataArray* array, const std::string& name)
{
  const int components = array->GetNumberOfComponents();
  for (int c = 0; c < components; ++c)
  {
    columns.push_back(
      { c == 0 ? name : name + "_" + std::to_string(c), KindOf(array->GetDataType()), array, c });
  }
}

// The columns of the other arrays of point or cell data, skipping those
// already written; unnamed arrays take "scalars" or "array<i>".
void AddOtherArrays(std::vector<Column>& columns, vtkDataSetAttributes* data,
  const std::vector<vtkDataArray*>& written, std::vector<std::string>& taken)
{
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    vtkDataArray* array = data->GetArray(i);
    // GetArray returns null for arrays that are not numeric, such as string arrays. Arrays already
    // written are recognised by pointer, not by name.
    if (!array || std::find(written.begin(), written.end(), array) != written.end())
    {
      continue;
    }
    std::string name = array->GetName() && *array->GetName()
      ? PropertyName(array->GetName())
      : (array == data->GetScalars() ? "scalars" : "array" + std::to_string(i));
    // Each clash adds one underscore: since x, y and z are taken from the start, a point array
    // named "x" is written as "x_".
    while (std::find(taken.begin(), taken.end(), name) != taken.end())
    {
      name += "_";
    }
    taken.push_back(name);
    AddArray(columns, array, name);
  }
}

class CheckedFile
{
public:
  explicit CheckedFile(const std::string& path)
    : File(std::fopen(path.c_str(), "wb"))
  {
    if (!this->File)
    {
      this->Error = errno;
    }
  }
  ~CheckedFile()
  {
    if (this->File)
    {
      std::fclose(this->File);
    }
  }
  // Collects the bytes and hands them to the file a megabyte at a time.
  void Write(const void* data, std::size_t size)
  {
    const char* bytes = static_cast<const char*>(data);
    if (size >= WriteChunk)
    {
      // Large pieces go to the file as they are.
      this->Flush();
      if (this->File && !this->Error && std::fwrite(bytes, 1, size, this->File) != size)
      {
        this->Error = errno ? errno : EIO;
      }
      return;
    }
    this->Buffer.insert(this->Buffer.end(), bytes, bytes + size);
    if (this->Buffer.size() >= WriteChunk)
    {
      this->Flush();
    }
  }
  void Flush()
  {
    if (this->File && !this->Error && !this->Buffer.empty() &&
      std::fwrite(this->Buffer.data(), 1, this->Buffer.size(), this->File) != this->Buffer.size())
    {
      this->Error = errno ? errno : EIO;
    }
    this->Buffer.clear();
  }
  void Write(const std::string& text) { this->Write(text.data(), text.size()); }
  template<typename T>
  void Value(T value)
  {
    this->Write(&value, sizeof(T));
  }
  // Closes the file; false with the reason on any failure on the way.
  bool Close(std::string& why)
  {
    this->Flush();
    if (this->File)
    {
      if (std::fflush(this->File) != 0 && !this->Error)
      {
        this->Error = errno ? errno : EIO;
      }
      if (std::fclose(this->File) != 0 && !this->Error)
      {
        this->Error = errno ? errno : EIO;
      }
      this->File = nullptr;
    }
    if (this->Error)
    {
      why = std::strerror(this->Error);
      return false;
    }
    return true;
  }

private:
  std::FILE* File = nullptr;
  int Error = 0;
  std::vector<char> Buffer;
};

// Must agree with the number of bytes EncodeValue puts out. The vertex blocks are sized and
// divided with these numbers, so a difference would make parallel ranges write into each other's
// bytes.
std::size_t SizeOf(Kind kind)
{
  switch (kind)
  {
    case Kind::Double:
      return 8;
    case Kind::Float:
    case Kind::Int:
    case Kind::UInt:
      return 4;
    case Kind::Short:
    case Kind::UShort:
      return 2;
    case Kind::Char:
    case Kind::UChar:
      return 1;
  }
  return 8;
}

template<typename T>
char* Put(char* out, T value)
{
  // A value can start at any address inside a record, so it is copied bytewise instead of stored
  // through a pointer of type T.
  std::memcpy(out, &value, sizeof(T));
  return out + sizeof(T);
}

// The bytes of one value of `column`, in the column's type, put at `out`;
// returns the end of them.
char* EncodeValue(char* out, const Column& column, vtkIdType tuple)
{
  // A double holds every float and every integer of up to 32 bits exactly, so the casts below give
  // back the original value for those array types.
  const double v = column.Array->GetComponent(tuple, column.Component);
  switch (column.Type)
  {
    case Kind::Float:
      return Put(out, static_cast<float>(v));
    case Kind::Double:
      return Put(out, v);
    case Kind::Int:
      return Put(out, static_cast<std::int32_t>(v));
    case Kind::UInt:
      return Put(out, static_cast<std::uint32_t>(v));
    case Kind::Short:
      return Put(out, static_cast<std::int16_t>(v));
    case Kind::UShort:
      return Put(out, static_cast<std::uint16_t>(v));
    case Kind::Char:
      return Put(out, static_cast<std::int8_t>(v));
    case Kind::UChar:
      return Put(out, static_cast<std::uint8_t>(v));
  }
  return out;
}

void WriteValue(CheckedFile& file, const Column& column, vtkIdType tuple)
{
  char bytes[8];
  file.Write(bytes, static_cast<std::size_t>(EncodeValue(bytes, column, tuple) - bytes));
}

// Little-endian machines write values as they are.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE floats");
} // namespace

namespace
{
// The vertex properties: coordinates, then normals, colours and texture
// coordinates when there are such arrays, then the other point arrays.
std::vector<Column> VertexColumns(vtkPolyData* data)
{
  std::vector<Column> vertex;
  std::vector<vtkDataArray*> written;
  std::vector<std::string> taken = { "x", "y", "z" };
  vtkDataArray* coordinates = data->GetPoints()->GetData();
  const Kind coordinateType = RealKind(coordinates);
  for (int c = 0; c < 3; ++c)
  {
    vertex.push_back({ taken[static_cast<std::size_t>(c)], coordinateType, coordinates, c });
  }
  vtkPointData* pointData = data->GetPointData();
  if (vtkDataArray* normals = pointData->GetNormals())
  {
    if (normals->GetNumberOfComponents() == 3)
    {
      const Kind type = RealKind(normals);
      vertex.push_back({ "nx", type, normals, 0 });
      vertex.push_back({ "ny", type, normals, 1 });
      vertex.push_back({ "nz", type, normals, 2 });
      written.push_back(normals);
      taken.insert(taken.end(), { "nx", "ny", "nz" });
    }
  }
  vtkDataArray* scalars = pointData->GetScalars();
  if (scalars && scalars->GetDataType() == VTK_UNSIGNED_CHAR &&
    (scalars->GetNumberOfComponents() == 3 || scalars->GetNumberOfComponents() == 4))
  {
    static const char* const channels[] = { "red", "green", "blue", "alpha" };
    for (int c = 0; c < scalars->GetNumberOfComponents(); ++c)
    {
      vertex.push_back({ channels[c], Kind::UChar, scalars, c });
      taken.push_back(channels[c]);
    }
    written.push_back(scalars);
  }
  if (vtkDataArray* coordinates2 = pointData->GetTCoords())
  {
    if (coordinates2->GetNumberOfComponents() == 2)
    {
      const Kind type = RealKind(coordinates2);
      vertex.push_back({ "texture_u", type, coordinates2, 0 });
      vertex.push_back({ "texture_v", type, coordinates2, 1 });
      written.push_back(coordinates2);
      taken.insert(taken.end(), { "texture_u", "texture_v" });
    }
  }
  AddOtherArrays(vertex, pointData, written, taken);
  return vertex;
}

// The faces: polygons, then strips as triangles, with the cell each comes
// from (for the cell data).
void CollectFaces(
  vtkPolyData* data, std::vector<std::vector<vtkIdType>>& faces, std::vector<vtkIdType>& faceCells)
{
  vtkIdType cell = data->GetNumberOfVerts() + data->GetNumberOfLines();
  vtkNew<vtkIdList> ids;
  vtkCellArray* polys = data->GetPolys();
  for (polys->InitTraversal(); polys->GetNextCell(ids); ++cell)
  {
    faces.emplace_back(ids->begin(), ids->end());
    faceCells.push_back(cell);
  }
  vtkCellArray* strips = data->GetStrips();
  for (strips->InitTraversal(); strips->GetNextCell(ids); ++cell)
  {
    for (vtkIdType k = 0; k + 2 < ids->GetNumberOfIds(); ++k)
    {
      // Every other triangle of a strip is turned to keep one orientation.
      if (k % 2 == 0)
        faces.push_back({ ids->GetId(k), ids->GetId(k + 1), ids->GetId(k + 2) });
      else
        faces.push_back({ ids->GetId(k + 1), ids->GetId(k), ids->GetId(k + 2) });
      faceCells.push_back(cell);
    }
  }
}

// The edges: each line cell as its segments, with the cell each comes from.
void CollectEdges(vtkPolyData* data, std::vector<std::array<vtkIdType, 2>>& edges,
  std::vector<vtkIdType>& edgeCells)
{
  vtkIdType cell = data->GetNumberOfVerts();
  vtkNew<vtkIdList> ids;
  vtkCellArray* lines = data->GetLines();
  for (lines->InitTraversal(); lines->GetNextCell(ids); ++cell)
  {
    for (vtkIdType k = 0; k + 1 < ids->GetNumberOfIds(); ++k)
    {
      edges.push_back({ ids->GetId(k), ids->GetId(k + 1) });
      edgeCells.push_back(cell);
    }
  }
}

// The header for `points` vertices, `faces` faces and `edges` edges with
// these columns (the edges' cell values are the faces' columns).
std::string Header(vtkIdType points, const std::vector<Column>& vertex, std::size_t faces,
  const std::vector<Column>& face, std::size_t edges)
{
  std::string header = "ply\nformat binary_little_endian 1.0\ncomment Written by Orvane\n";
  header += "element vertex " + std::to_string(points) + "\n";
  for (const Column& c : vertex)
  {
    header += std::string("property ") + KindName(c.Type) + " " + c.Name + "\n";
  }
  header += "element face " + std::to_string(faces) + "\n";
  header += "property list uchar int vertex_indices\n";
  for (const Column& c : face)
  {
    header += std::string("property ") + KindName(c.Type) + " " + c.Name + "\n";
  }
  if (edges > 0)
  {
    header += "element edge " + std::to_string(edges) + "\n";
    header += "property int vertex1\nproperty int vertex2\n";
    for (const Column& c : face)
    {
      header += std::string("property ") + KindName(c.Type) + " " + c.Name + "\n";
    }
  }
  header += "end_header\n";
  return header;
}

// The edge records: the two corners, then the cell values.
void WriteEdges(CheckedFile& file, const std::vector<std::array<vtkIdType, 2>>& edges,
  const std::vector<vtkIdType>& edgeCells, const std::vector<Column>& face)
{
  for (std::size_t e = 0; e < edges.size(); ++e)
  {
    file.Value(static_cast<std::int32_t>(edges[e][0]));
    file.Value(static_cast<std::int32_t>(edges[e][1]));
    for (const Column& c : face)
    {
      WriteValue(file, c, edgeCells[e]);
    }
  }
}

// The vertex records have one size: blocks of them are encoded in parallel
// (each point into its own bytes), then written in order.
void WriteVertices(CheckedFile& file, const std::vector<Column>& vertex, vtkIdType points)
{
  std::size_t record = 0;
  for (const Column& c : vertex)
  {
    record += SizeOf(c.Type);
  }
  std::vector<char> bytes;
  for (vtkIdType first = 0; first < points; first += VerticesPerBlock)
  {
    const vtkIdType last = std::min(points, first + VerticesPerBlock);
    bytes.resize(static_cast<std::size_t>(last - first) * record);
    vtkSMPTools::For(first, last, [&](vtkIdType begin, vtkIdType end) {
      char* out = bytes.data() + static_cast<std::size_t>(begin - first) * record;
      for (vtkIdType p = begin; p < end; ++p)
      {
        for (const Column& c : vertex)
        {
          out = EncodeValue(out, c, p);
        }
      }
    });
    file.Write(bytes.data(), bytes.size());
  }
}

// The face records: the corner count and corners, then the cell values.
void WriteFaces(CheckedFile& file, const std::vector<std::vector<vtkIdType>>& faces,
  const std::vector<vtkIdType>& faceCells, const std::vector<Column>& face)
{
  for (std::size_t f = 0; f < faces.size(); ++f)
  {
    file.Value(static_cast<std::uint8_t>(faces[f].size()));
    for (vtkIdType corner : faces[f])
    {
      file.Value(static_cast<std::int32_t>(corner));
    }
    for (const Column& c : face)
    {
      WriteValue(file, c, faceCells[f]);
    }
  }
}
} // namespace

bool WritePLYFile(const std::string& path, vtkPolyData* data, std::string& why)
{
  const std::uint16_t probe = 1;
  if (*reinterpret_cast<const unsigned char*>(&probe) != 1)
  {
    why = "PLY files are written on little-endian machines only";
    return false;
  }
  if (!data || !data->GetPoints())
  {
    why = "nothing to write";
    return false;
  }
  const vtkIdType points = data->GetNumberOfPoints();
  const std::vector<Column> vertex = VertexColumns(data);

  std::vector<std::vector<vtkIdType>> faces;
  std::vector<vtkIdType> faceCells;
  CollectFaces(data, faces, faceCells);
  for (const auto& face : faces)
  {
    if (face.size() > MaxFaceCorners)
    {
      why = "a polygon has more than 255 corners";
      return false;
    }
  }
  // Lines go in as their segments, an "edge" element after the faces.
  std::vector<std::array<vtkIdType, 2>> edges;
  std::vector<vtkIdType> edgeCells;
  CollectEdges(data, edges, edgeCells);
  // Cell arrays go with the faces and the edges; without either (a point
  // set) there is nothing to hold them.
  std::vector<Column> face;
  std::vector<std::string> faceTaken = { "vertex_indices", "vertex1", "vertex2" };
  if (!faces.empty() || !edges.empty())
  {
    AddOtherArrays(face, data->GetCellData(), {}, faceTaken);
  }
  else if (data->GetCellData()->GetNumberOfArrays() > 0)
  {
    LogWarning() << "PLY files hold cell values only for polygons and lines: the cell arrays "
                    "are not written";
  }

  CheckedFile file(path);
  file.Write(Header(points, vertex, faces.size(), face, edges.size()));
  WriteVertices(file, vertex, points);
  WriteFaces(file, faces, faceCells, face);
  WriteEdges(file, edges, edgeCells, face);
  return file.Close(why);
}
} // namespace orvane
