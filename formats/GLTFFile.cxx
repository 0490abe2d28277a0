#include "GLTFFile.h"

#include "MappedFile.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace orvane
{
namespace
{
using Json = nlohmann::json;

constexpr std::uint32_t GLBMagic = 0x46546C67; // "glTF"
constexpr std::uint32_t GLBJSONChunk = 0x4E4F534A;
constexpr std::uint32_t GLBBinaryChunk = 0x004E4942;
constexpr std::size_t GLBHeaderSize = 12;
constexpr std::size_t GLBChunkHeaderSize = 8;

// Accessors without a buffer view are all zeros and cost no bytes, and one
// mesh may be placed by many nodes: the points and cell corners made are
// bounded by the bytes read, so that a small damaged file cannot ask for
// unbounded memory or time. Instancing a mesh up to this many times over is
// fine.
constexpr std::uint64_t ElementsPerInputByte = 64;
constexpr std::uint64_t SmallestElementBudget = std::uint64_t(1) << 24;

// Extensions that may be required without changing the geometry read here
// (materials, lights, texture images are not read), or that this reader
// handles (integer positions, normals and texture coordinates).
bool HarmlessExtension(const std::string& name)
{
  return name == "KHR_mesh_quantization" || name.rfind("KHR_materials_", 0) == 0 ||
    name == "KHR_lights_punctual" || name == "KHR_texture_basisu" || name == "EXT_texture_webp" ||
    name == "MSFT_texture_dds";
}

std::string ExtensionWhat(const std::string& name)
{
  if (name == "KHR_draco_mesh_compression")
    return " (Draco-compressed geometry)";
  if (name == "EXT_meshopt_compression" || name == "KHR_meshopt_compression")
    return " (meshopt-compressed buffers)";
  if (name == "EXT_mesh_gpu_instancing")
    return " (meshes placed by instancing attributes)";
  if (name == "KHR_texture_transform")
    return " (transformed texture coordinates)";
  return "";
}

// A refusal carries its reason up to the reader's boundary; it never leaves
// this file.
struct Refusal
{
  std::string Why;
};

[[noreturn]] void Refuse(std::string why)
{
  throw Refusal{ std::move(why) };
}

std::string N(std::uint64_t value)
{
  return std::to_string(value);
}

std::string Quoted(const std::string& text)
{
  return "'" + (text.size() > 60 ? text.substr(0, 60) + "..." : text) + "'";
}

std::uint32_t LittleEndian32(const char* p)
{
  unsigned char b[4];
  std::memcpy(b, p, 4);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
    std::uint32_t(b[3]) << 24;
}

struct Bytes
{
  const unsigned char* Data = nullptr;
  std::size_t Size = 0;
};

// JSON members by type, refused with the place when of another type.
const Json* Member(const Json& object, const char* key)
{
  if (!object.is_object())
    return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::uint64_t Whole(const Json& object, const char* key, std::uint64_t fallback,
  const std::string& where, bool required = false)
{
  const Json* value = Member(object, key);
  if (!value)
  {
    if (required)
      Refuse(where + " has no " + key);
    return fallback;
  }
  if (value->is_number_unsigned())
    return value->get<std::uint64_t>();
  if (value->is_number_float())
  {
    const double d = value->get<double>();
    if (d >= 0.0 && d == std::floor(d) && d < 9.0e18)
      return static_cast<std::uint64_t>(d);
  }
  Refuse(where + "'s " + key + " is not a whole number of at least 0");
}

const Json& List(const Json& object, const char* key, const std::string& where)
{
  static const Json empty = Json::array();
  const Json* value = Member(object, key);
  if (!value)
    return empty;
  if (!value->is_array())
    Refuse(where + "'s " + key + " is not a JSON array");
  return *value;
}

const Json& Object(const Json& list, std::size_t index, const std::string& where)
{
  const Json& value = list[index];
  if (!value.is_object())
    Refuse(where + " is not a JSON object");
  return value;
}

// An index member that must name an element of `list` (of `what`s).
std::size_t Reference(const Json& object, const char* key, const Json& list, const char* what,
  const std::string& where, bool required = true)
{
  const std::uint64_t index = Whole(object, key, list.size(), where, required);
  if (index >= list.size())
    Refuse(where + "'s " + key + " " + N(index) + " names no " + what + " (the file has " +
      N(list.size()) + ")");
  return static_cast<std::size_t>(index);
}

std::vector<double> Numbers(const Json& object, const char* key, std::size_t count,
  const std::vector<double>& fallback, const std::string& where)
{
  const Json* value = Member(object, key);
  if (!value)
    return fallback;
  if (!value->is_array() || value->size() != count)
    Refuse(where + "'s " + key + " is not an array of " + N(count) + " numbers");
  std::vector<double> numbers;
  for (const Json& v : *value)
  {
    if (!v.is_number())
      Refuse(where + "'s " + key + " is not an array of " + N(count) + " numbers");
    numbers.push_back(v.get<double>());
  }
  return numbers;
}

// Column-major 4x4 matrices, as glTF stores them.
using Matrix = std::array<double, 16>;

Matrix Identity()
{
  return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
}

Matrix Product(const Matrix& a, const Matrix& b)
{
  Matrix m{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return m;
}

Matrix LocalTransform(const Json& node, const std::string& where)
{
  if (Member(node, "matrix"))
  {
    const std::vector<double> m = Numbers(node, "matrix", 16, {}, where);
    Matrix matrix;
    std::copy(m.begin(), m.end(), matrix.begin());
    return matrix;
  }
  const std::vector<double> t = Numbers(node, "translation", 3, { 0, 0, 0 }, where);
  const std::vector<double> q = Numbers(node, "rotation", 4, { 0, 0, 0, 1 }, where);
  const std::vector<double> s = Numbers(node, "scale", 3, { 1, 1, 1 }, where);
  // The rotation of a unit quaternion (x, y, z, w); one that is not quite
  // unit is normalised.
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const double x = length > 0 ? q[0] / length : 0, y = length > 0 ? q[1] / length : 0,
               z = length > 0 ? q[2] / length : 0, w = length > 0 ? q[3] / length : 1;
  const double r[9] = { 1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
    2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 2 * (x * z + y * w),
    2 * (y * z - x * w), 1 - 2 * (x * x + y * y) };
  Matrix m = Identity();
  for (int c = 0; c < 3; ++c)
  {
    for (int row = 0; row < 3; ++row)
      m[c * 4 + row] = r[c * 3 + row] * s[c];
    m[12 + c] = t[c];
  }
  return m;
}

// A typed view of elements in a buffer: `Count` elements of `Components`
// values, `Stride` bytes apart from `Data`, or zeros without data; sparse
// values replace some elements.
struct Accessor
{
  const unsigned char* Data = nullptr;
  std::size_t Stride = 0;
  std::size_t ElementSize = 0;
  std::uint64_t Count = 0;
  int ComponentType = 0;
  int ComponentSize = 0;
  int Components = 0;
  bool Normalized = false;
  std::vector<std::uint32_t> SparseIndices;
  const unsigned char* SparseValues = nullptr;

  const unsigned char* Element(std::uint64_t i) const
  {
    if (!this->SparseIndices.empty())
    {
      const auto it = std::lower_bound(this->SparseIndices.begin(), this->SparseIndices.end(), i);
      if (it != this->SparseIndices.end() && *it == i)
        return this->SparseValues +
          static_cast<std::size_t>(it - this->SparseIndices.begin()) * this->ElementSize;
    }
    return this->Data ? this->Data + static_cast<std::size_t>(i) * this->Stride : nullptr;
  }

  template<typename T>
  static T Load(const unsigned char* p)
  {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
  }

  double Component(const unsigned char* p) const
  {
    switch (this->ComponentType)
    {
      case 5120:
      {
        const double v = Load<std::int8_t>(p);
        return this->Normalized ? std::max(v / 127.0, -1.0) : v;
      }
      case 5121:
      {
        const double v = Load<std::uint8_t>(p);
        return this->Normalized ? v / 255.0 : v;
      }
      case 5122:
      {
        const double v = Load<std::int16_t>(p);
        return this->Normalized ? std::max(v / 32767.0, -1.0) : v;
      }
      case 5123:
      {
        const double v = Load<std::uint16_t>(p);
        return this->Normalized ? v / 65535.0 : v;
      }
      case 5125:
      {
        const double v = Load<std::uint32_t>(p);
        return this->Normalized ? v / 4294967295.0 : v;
      }
      default:
        return Load<float>(p);
    }
  }

  void Get(std::uint64_t i, double* out) const
  {
    const unsigned char* p = this->Element(i);
    for (int c = 0; c < this->Components; ++c)
      out[c] = p ? this->Component(p + c * this->ComponentSize) : 0.0;
  }

  // An element of an index accessor (unsigned, not normalised).
  std::uint64_t Index(std::uint64_t i) const
  {
    const unsigned char* p = this->Element(i);
    if (!p)
      return 0;
    switch (this->ComponentType)
    {
      case 5121:
        return Load<std::uint8_t>(p);
      case 5123:
        return Load<std::uint16_t>(p);
      default:
        return Load<std::uint32_t>(p);
    }
  }
};

int ComponentSize(std::uint64_t type)
{
  switch (type)
  {
    case 5120:
    case 5121:
      return 1;
    case 5122:
    case 5123:
      return 2;
    case 5125:
    case 5126:
      return 4;
    default:
      return 0;
  }
}

// One primitive of a mesh, its accessors checked against each other.
struct Primitive
{
  std::string Where;
  int Mode = 4;
  const Accessor* Position = nullptr;
  const Accessor* Normal = nullptr;
  const Accessor* TexCoord = nullptr;
  const Accessor* Colour = nullptr;
  const Accessor* Indices = nullptr;
  std::uint64_t Elements = 0; ///< indices, or vertices when not indexed
  std::uint64_t Cells = 0;
  std::uint64_t Corners = 0; ///< cell corners, strips' stitches counted

  std::uint64_t Vertex(std::uint64_t k) const
  {
    return this->Indices ? this->Indices->Index(k) : k;
  }
};

struct Instance
{
  std::size_t Mesh = 0;
  Matrix World = Identity();
};

bool HasScheme(const std::string& uri)
{
  const std::size_t colon = uri.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0])))
    return false;
  for (std::size_t i = 0; i < colon; ++i)
  {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

int HexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& uri)
{
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i)
  {
    if (uri[i] == '%' && i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 &&
      HexValue(uri[i + 2]) >= 0)
    {
      out += static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
      i += 2;
    }
    else
    {
      out += uri[i];
    }
  }
  return out;
}

int Base64Value(char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+' || c == '-')
    return 62;
  if (c == '/' || c == '_')
    return 63;
  return -1;
}

std::vector<unsigned char> Base64Decoded(
  const std::string& text, std::size_t begin, const std::string& where)
{
  std::size_t end = text.size();
  // Up to two "=" of padding at the end; without them the last group may
  // be short.
  while (end > begin && end + 2 > text.size() && text[end - 1] == '=')
    --end;
  if ((end - begin) % 4 == 1)
    Refuse(where + "'s base64 data ends in the middle of a byte");
  std::vector<unsigned char> out;
  out.reserve((end - begin) / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = begin; i < end; ++i)
  {
    const int value = Base64Value(text[i]);
    if (value < 0)
      Refuse(where + "'s base64 data holds " + Quoted(std::string(1, text[i])) + " at character " +
        N(i - begin) + ", which is not base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8)
    {
      held -= 8;
      out.push_back(static_cast<unsigned char>((bits >> held) & 0xFF));
    }
  }
  return out;
}

// The document and the bytes it refers to, loaded as they are needed.
class Document
{
public:
  Document(const Json& json, Bytes binary, bool hasBinary, std::string folder, std::size_t size)
    : J(json)
    , Binary(binary)
    , HasBinary(hasBinary)
    , Folder(std::move(folder))
    , InputBytes(size)
  {
    this->Buffers.resize(List(J, "buffers", "the file").size());
  }

  const Json& J;

  // Points and corners may be made up to this many from what was read.
  std::uint64_t Budget() const
  {
    return std::max(SmallestElementBudget, ElementsPerInputByte * this->InputBytes);
  }

  void Charge(std::uint64_t& spent, std::uint64_t elements, const std::string& what) const
  {
    spent += elements;
    if (elements > this->Budget() || spent > this->Budget())
      Refuse(what + " would make more than " + N(this->Budget()) +
        " points and cell corners, more than a file of " + N(this->InputBytes) +
        " bytes can account for");
  }

  const Accessor& GetAccessor(std::size_t index)
  {
    const auto found = this->Accessors.find(index);
    if (found != this->Accessors.end())
      return found->second;
    return this->Accessors.emplace(index, this->LoadAccessor(index)).first->second;
  }

private:
  Bytes Buffer(std::size_t index)
  {
    if (this->Buffers[index])
      return *this->Buffers[index];
    const std::string where = "buffer " + N(index);
    const Json& buffer = Object(List(J, "buffers", "the file"), index, where);
    const std::uint64_t length = Whole(buffer, "byteLength", 0, where, true);
    const Json* uri = Member(buffer, "uri");
    Bytes bytes;
    std::string source;
    if (!uri)
    {
      if (index != 0 || !this->HasBinary)
        Refuse(where + " has no uri, and the file holds no binary chunk for it");
      bytes = this->Binary;
      source = "the GLB binary chunk";
    }
    else
    {
      if (!uri->is_string())
        Refuse(where + "'s uri is not a string");
      const std::string& text = uri->get_ref<const std::string&>();
      if (text.rfind("data:", 0) == 0)
      {
        const std::size_t comma = text.find(',');
        if (comma == std::string::npos || comma < 12 || text.compare(comma - 7, 7, ";base64") != 0)
          Refuse(where + "'s data: URI is not base64 data");
        this->Decoded.push_back(Base64Decoded(text, comma + 1, where));
        bytes = { this->Decoded.back().data(), this->Decoded.back().size() };
        source = "data: URI";
      }
      else if (HasScheme(text))
      {
        Refuse(where + "'s uri " + Quoted(text) +
          " is neither a file beside the glTF file nor a data: URI");
      }
      else
      {
        const std::string name = PercentDecoded(text);
        const std::string path = this->Folder.empty() || (!name.empty() && name[0] == '/')
          ? name
          : this->Folder + "/" + name;
        struct stat st;
        if (name.empty() || name.find('\0') != std::string::npos ||
          ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
          Refuse(where + "'s file " + Quoted(name) + " is missing (looked for " + path + ")");
        this->Files.push_back(std::make_unique<MappedFile>(path));
        if (!this->Files.back()->Data)
          Refuse(where + "'s file " + Quoted(name) + " cannot be read or is empty");
        bytes = { reinterpret_cast<const unsigned char*>(this->Files.back()->Data),
          this->Files.back()->Size };
        source = "file " + Quoted(name);
      }
    }
    if (bytes.Size < length)
      Refuse(where + "'s byteLength is " + N(length) + ", and its " + source + " holds only " +
        N(bytes.Size) + " bytes");
    bytes.Size = static_cast<std::size_t>(length);
    this->InputBytes += bytes.Size;
    this->Buffers[index] = bytes;
    return bytes;
  }

  Bytes View(std::size_t index, std::size_t& stride)
  {
    const std::string where = "bufferView " + N(index);
    const Json& views = List(J, "bufferViews", "the file");
    const Json& view = Object(views, index, where);
    const std::size_t bufferIndex =
      Reference(view, "buffer", List(J, "buffers", "the file"), "buffer", where);
    const std::uint64_t offset = Whole(view, "byteOffset", 0, where);
    const std::uint64_t length = Whole(view, "byteLength", 0, where, true);
    stride = static_cast<std::size_t>(std::min<std::uint64_t>(
      Whole(view, "byteStride", 0, where), std::numeric_limits<std::uint32_t>::max()));
    const Bytes buffer = this->Buffer(bufferIndex);
    if (offset > buffer.Size || length > buffer.Size - offset)
      Refuse(where + " (bytes " + N(offset) + " to " + N(offset + length) +
        ") runs beyond buffer " + N(bufferIndex) + "'s " + N(buffer.Size) + " bytes");
    return { buffer.Data + offset, static_cast<std::size_t>(length) };
  }

  Accessor LoadAccessor(std::size_t index)
  {
    const std::string where = "accessor " + N(index);
    const Json& accessors = List(J, "accessors", "the file");
    const Json& json = Object(accessors, index, where);
    Accessor a;
    const std::uint64_t componentType = Whole(json, "componentType", 0, where, true);
    a.ComponentSize = ComponentSize(componentType);
    if (a.ComponentSize == 0)
      Refuse(where + "'s componentType " + N(componentType) + " is not one of glTF's");
    a.ComponentType = static_cast<int>(componentType);
    const Json* type = Member(json, "type");
    const std::string typeName = type && type->is_string() ? type->get<std::string>() : "";
    a.Components = typeName == "SCALAR" ? 1
      : typeName == "VEC2"              ? 2
      : typeName == "VEC3"              ? 3
      : typeName == "VEC4"              ? 4
                                        : 0;
    if (a.Components == 0)
      Refuse(where + "'s type " + Quoted(typeName) +
        " is not SCALAR, VEC2, VEC3 or VEC4, which the mesh attributes read here are");
    const Json* normalized = Member(json, "normalized");
    a.Normalized = normalized && normalized->is_boolean() && normalized->get<bool>();
    a.Count = Whole(json, "count", 0, where, true);
    if (a.Count == 0)
      Refuse(where + "'s count is 0");
    if (a.Count > this->Budget())
      Refuse(where + "'s count " + N(a.Count) + " is more than a file of " + N(this->InputBytes) +
        " bytes can account for");
    a.ElementSize = static_cast<std::size_t>(a.Components * a.ComponentSize);
    if (Member(json, "bufferView"))
    {
      const std::size_t viewIndex =
        Reference(json, "bufferView", List(J, "bufferViews", "the file"), "bufferView", where);
      std::size_t stride = 0;
      const Bytes view = this->View(viewIndex, stride);
      a.Stride = stride ? stride : a.ElementSize;
      if (a.Stride < a.ElementSize)
        Refuse("bufferView " + N(viewIndex) + "'s byteStride " + N(stride) + " is less than the " +
          N(a.ElementSize) + " bytes of an element of " + where);
      const std::uint64_t offset = Whole(json, "byteOffset", 0, where);
      if (offset > view.Size || view.Size - offset < a.ElementSize ||
        (a.Count - 1) > (view.Size - offset - a.ElementSize) / a.Stride)
        Refuse(where + " (" + N(a.Count) + " elements of " + N(a.ElementSize) +
          " bytes from byte " + N(offset) + ") runs beyond the " + N(view.Size) +
          " bytes of bufferView " + N(viewIndex));
      a.Data = view.Data + offset;
    }
    if (const Json* sparse = Member(json, "sparse"))
      this->LoadSparse(*sparse, a, where + "'s sparse");
    return a;
  }

  void LoadSparse(const Json& sparse, Accessor& a, const std::string& where)
  {
    const std::uint64_t count = Whole(sparse, "count", 0, where, true);
    if (count == 0 || count > a.Count)
      Refuse(where + " count " + N(count) + " is not between 1 and the accessor's " + N(a.Count));
    const Json* indices = Member(sparse, "indices");
    const Json* values = Member(sparse, "values");
    if (!indices || !values || !indices->is_object() || !values->is_object())
      Refuse(where + " lacks its indices or values");
    const Json& views = List(J, "bufferViews", "the file");
    std::size_t stride = 0;
    const Bytes indexView = this->View(
      Reference(*indices, "bufferView", views, "bufferView", where + " indices"), stride);
    const std::uint64_t indexType = Whole(*indices, "componentType", 0, where + " indices", true);
    const std::size_t indexSize = indexType == 5121 ? 1 : indexType == 5123 ? 2 : 4;
    if (indexType != 5121 && indexType != 5123 && indexType != 5125)
      Refuse(where + " indices' componentType " + N(indexType) + " is not an unsigned integer");
    const std::uint64_t indexOffset = Whole(*indices, "byteOffset", 0, where + " indices");
    if (indexOffset > indexView.Size || (indexView.Size - indexOffset) / indexSize < count)
      Refuse(where + " indices run beyond their bufferView");
    const Bytes valueView =
      this->View(Reference(*values, "bufferView", views, "bufferView", where + " values"), stride);
    const std::uint64_t valueOffset = Whole(*values, "byteOffset", 0, where + " values");
    if (valueOffset > valueView.Size || (valueView.Size - valueOffset) / a.ElementSize < count)
      Refuse(where + " values run beyond their bufferView");
    a.SparseValues = valueView.Data + valueOffset;
    a.SparseIndices.resize(static_cast<std::size_t>(count));
    const unsigned char* p = indexView.Data + indexOffset;
    for (std::size_t i = 0; i < a.SparseIndices.size(); ++i, p += indexSize)
    {
      std::uint32_t value = 0;
      if (indexSize == 1)
        value = Accessor::Load<std::uint8_t>(p);
      else if (indexSize == 2)
        value = Accessor::Load<std::uint16_t>(p);
      else
        value = Accessor::Load<std::uint32_t>(p);
      if (value >= a.Count || (i > 0 && value <= a.SparseIndices[i - 1]))
        Refuse(where + " index " + N(value) + " (entry " + N(i) +
          ") is not increasing or beyond the accessor's " + N(a.Count) + " elements");
      a.SparseIndices[i] = value;
    }
  }

  Bytes Binary;
  bool HasBinary = false;
  std::string Folder;
  std::uint64_t InputBytes = 0;
  std::vector<std::optional<Bytes>> Buffers;
  std::vector<std::unique_ptr<MappedFile>> Files;
  std::list<std::vector<unsigned char>> Decoded;
  std::map<std::size_t, Accessor> Accessors;
};

void CheckDocument(const Json& json)
{
  if (!json.is_object())
    Refuse("the JSON is not an object, so not a glTF document");
  const Json* asset = Member(json, "asset");
  const Json* version = asset ? Member(*asset, "version") : nullptr;
  if (!version || !version->is_string())
    Refuse("not a glTF file: the JSON has no asset.version");
  const std::string& text = version->get_ref<const std::string&>();
  if (text.rfind("2.", 0) != 0)
    Refuse("glTF " + Quoted(text) + " is not supported, only glTF 2.0");
  for (const Json& name : List(json, "extensionsRequired", "the file"))
  {
    if (!name.is_string())
      Refuse("the file's extensionsRequired holds something other than names");
    const std::string& extension = name.get_ref<const std::string&>();
    if (!HarmlessExtension(extension))
      Refuse("the file requires the glTF extension " + Quoted(extension) +
        ExtensionWhat(extension) +
        ", which this reader does not support; write the file again without it");
  }
}

// The meshes placed by the scene's nodes, with their world transforms.
std::vector<Instance> SceneInstances(const Json& json)
{
  const Json& nodes = List(json, "nodes", "the file");
  const Json& meshes = List(json, "meshes", "the file");
  std::vector<Instance> instances;
  if (nodes.empty())
  {
    for (std::size_t m = 0; m < meshes.size(); ++m)
      instances.push_back({ m, Identity() });
    return instances;
  }
  const std::size_t none = nodes.size();
  std::vector<std::size_t> parent(nodes.size(), none);
  for (std::size_t n = 0; n < nodes.size(); ++n)
  {
    const std::string where = "node " + N(n);
    const Json& node = Object(nodes, n, where);
    for (const Json& child : List(node, "children", where))
    {
      const std::uint64_t c = child.is_number_unsigned() ? child.get<std::uint64_t>() : none;
      if (c >= nodes.size())
        Refuse(where + "'s children name a node the file does not have");
      if (parent[c] != none || c == n)
        Refuse("node " + N(c) + " is a child of " +
          (c == n ? std::string("itself") : "both node " + N(parent[c]) + " and node " + N(n)) +
          "; the nodes do not form trees");
      parent[c] = n;
    }
  }
  std::vector<std::size_t> roots;
  const Json& scenes = List(json, "scenes", "the file");
  if (!scenes.empty())
  {
    const std::size_t s =
      Member(json, "scene") ? Reference(json, "scene", scenes, "scene", "the file") : 0;
    const std::string where = "scene " + N(s);
    for (const Json& root : List(Object(scenes, s, where), "nodes", where))
    {
      const std::uint64_t r = root.is_number_unsigned() ? root.get<std::uint64_t>() : none;
      if (r >= nodes.size())
        Refuse(where + "'s nodes name a node the file does not have");
      roots.push_back(static_cast<std::size_t>(r));
    }
  }
  else
  {
    for (std::size_t n = 0; n < nodes.size(); ++n)
      if (parent[n] == none)
        roots.push_back(n);
  }
  // Depth first without recursion: a chain of nodes may be long.
  std::vector<bool> visited(nodes.size(), false);
  std::vector<std::pair<std::size_t, Matrix>> stack;
  for (auto r = roots.rbegin(); r != roots.rend(); ++r)
    stack.emplace_back(*r, Identity());
  while (!stack.empty())
  {
    const auto [n, above] = stack.back();
    stack.pop_back();
    const std::string where = "node " + N(n);
    if (visited[n])
      Refuse(where + " is reached twice from the scene; the nodes do not form trees");
    visited[n] = true;
    const Json& node = nodes[n];
    const Matrix world = Product(above, LocalTransform(node, where));
    if (Member(node, "mesh"))
      instances.push_back({ Reference(node, "mesh", meshes, "mesh", where), world });
    const Json& children = List(node, "children", where);
    for (auto c = children.rbegin(); c != children.rend(); ++c)
      stack.emplace_back(static_cast<std::size_t>(c->get<std::uint64_t>()), world);
  }
  return instances;
}

class Reader
{
public:
  explicit Reader(Document& document)
    : Doc(document)
  {
  }

  vtkSmartPointer<vtkPolyData> Read()
  {
    const Json& meshes = List(Doc.J, "meshes", "the file");
    if (meshes.empty())
      Refuse("no mesh: the file holds none");
    const std::vector<Instance> instances = SceneInstances(Doc.J);
    // What the merged data holds, and how much of it.
    std::uint64_t points = 0, spent = 0;
    std::uint64_t cells[3] = { 0, 0, 0 }, corners[3] = { 0, 0, 0 };
    bool normals = true, tcoords = true, colours = false, alpha = false, any = false;
    for (const Instance& instance : instances)
    {
      for (const Primitive& p : this->Primitives(instance.Mesh))
      {
        Doc.Charge(spent, 1 + p.Position->Count + p.Corners, "the scene's meshes");
        any = true;
        points += p.Position->Count;
        const int kind = p.Mode == 0 ? 0 : p.Mode <= 3 ? 1 : 2;
        cells[kind] += p.Cells;
        corners[kind] += p.Corners;
        normals = normals && p.Normal;
        tcoords = tcoords && p.TexCoord;
        colours = colours || p.Colour;
        alpha = alpha || (p.Colour && p.Colour->Components == 4);
      }
    }
    if (!any)
      Refuse("no mesh: the scene places no mesh primitive with positions");

    vtkNew<vtkPoints> outPoints;
    outPoints->SetDataTypeToFloat();
    outPoints->SetNumberOfPoints(static_cast<vtkIdType>(points));
    float* xyz = static_cast<vtkFloatArray*>(outPoints->GetData())->GetPointer(0);
    vtkNew<vtkFloatArray> outNormals;
    outNormals->SetName("Normals");
    outNormals->SetNumberOfComponents(3);
    outNormals->SetNumberOfTuples(normals ? static_cast<vtkIdType>(points) : 0);
    vtkNew<vtkFloatArray> outTCoords;
    outTCoords->SetName("TCoords");
    outTCoords->SetNumberOfComponents(2);
    outTCoords->SetNumberOfTuples(tcoords ? static_cast<vtkIdType>(points) : 0);
    vtkNew<vtkUnsignedCharArray> outColours;
    outColours->SetName(alpha ? "RGBA" : "RGB");
    outColours->SetNumberOfComponents(alpha ? 4 : 3);
    outColours->SetNumberOfTuples(colours ? static_cast<vtkIdType>(points) : 0);
    const int colourComponents = alpha ? 4 : 3;

    CellList cellLists[3];
    for (int k = 0; k < 3; ++k)
      cellLists[k].Reserve(cells[k], corners[k]);

    std::uint64_t base = 0;
    for (const Instance& instance : instances)
    {
      const Matrix& m = instance.World;
      // Normals go by the cofactors of the upper 3x3 (its inverse
      // transpose up to the determinant), signed so that a mirror keeps
      // them pointing out.
      const double a[3][3] = { { m[0], m[4], m[8] }, { m[1], m[5], m[9] }, { m[2], m[6], m[10] } };
      double cof[3][3];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          cof[r][c] = a[(r + 1) % 3][(c + 1) % 3] * a[(r + 2) % 3][(c + 2) % 3] -
            a[(r + 1) % 3][(c + 2) % 3] * a[(r + 2) % 3][(c + 1) % 3];
      const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
      const bool mirrored = det < 0;
      for (const Primitive& p : this->Primitives(instance.Mesh))
      {
        double v[4];
        for (std::uint64_t i = 0; i < p.Position->Count; ++i)
        {
          const std::size_t out = static_cast<std::size_t>(base + i);
          p.Position->Get(i, v);
          for (int r = 0; r < 3; ++r)
            xyz[out * 3 + r] =
              static_cast<float>(m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r]);
          if (normals)
          {
            p.Normal->Get(i, v);
            double n[3];
            for (int r = 0; r < 3; ++r)
              n[r] = cof[r][0] * v[0] + cof[r][1] * v[1] + cof[r][2] * v[2];
            const double length =
              std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) * (mirrored ? -1.0 : 1.0);
            for (int r = 0; r < 3; ++r)
              outNormals->SetValue(static_cast<vtkIdType>(out * 3 + r),
                static_cast<float>(length != 0 ? n[r] / length : 0.0));
          }
          if (tcoords)
          {
            p.TexCoord->Get(i, v);
            outTCoords->SetValue(static_cast<vtkIdType>(out * 2), static_cast<float>(v[0]));
            outTCoords->SetValue(static_cast<vtkIdType>(out * 2 + 1), static_cast<float>(1 - v[1]));
          }
          if (colours)
          {
            v[0] = v[1] = v[2] = v[3] = 1.0;
            if (p.Colour)
              p.Colour->Get(i, v);
            for (int c = 0; c < colourComponents; ++c)
            {
              const double value = std::isnan(v[c]) ? 0.0 : std::min(1.0, std::max(0.0, v[c]));
              outColours->SetValue(static_cast<vtkIdType>(out * colourComponents + c),
                static_cast<unsigned char>(std::lround(value * 255.0)));
            }
          }
        }
        this->AddCells(p, static_cast<vtkIdType>(base), mirrored, cellLists);
        base += p.Position->Count;
      }
    }

    // Strips and fans may be nothing but zero-area stitches.
    if (cellLists[0].Offsets.size() + cellLists[1].Offsets.size() + cellLists[2].Offsets.size() ==
      3)
      Refuse("no mesh: the scene's primitives draw no triangle, line or point");

    auto data = vtkSmartPointer<vtkPolyData>::New();
    data->SetPoints(outPoints);
    if (cellLists[0].Offsets.size() > 1)
      data->SetVerts(cellLists[0].Cells());
    if (cellLists[1].Offsets.size() > 1)
      data->SetLines(cellLists[1].Cells());
    if (cellLists[2].Offsets.size() > 1)
      data->SetPolys(cellLists[2].Cells());
    if (normals)
      data->GetPointData()->SetNormals(outNormals);
    if (tcoords)
      data->GetPointData()->SetTCoords(outTCoords);
    if (colours)
      data->GetPointData()->SetScalars(outColours);
    return data;
  }

private:
  struct CellList
  {
    std::vector<vtkIdType> Offsets{ 0 };
    std::vector<vtkIdType> Connectivity;

    void Reserve(std::uint64_t cells, std::uint64_t corners)
    {
      this->Offsets.reserve(static_cast<std::size_t>(cells) + 1);
      this->Connectivity.reserve(static_cast<std::size_t>(corners));
    }

    void Close() { this->Offsets.push_back(static_cast<vtkIdType>(this->Connectivity.size())); }

    vtkSmartPointer<vtkCellArray> Cells() const
    {
      vtkNew<vtkIdTypeArray> offsets, connectivity;
      offsets->SetNumberOfValues(static_cast<vtkIdType>(this->Offsets.size()));
      std::copy(this->Offsets.begin(), this->Offsets.end(), offsets->GetPointer(0));
      connectivity->SetNumberOfValues(static_cast<vtkIdType>(this->Connectivity.size()));
      std::copy(this->Connectivity.begin(), this->Connectivity.end(), connectivity->GetPointer(0));
      auto cells = vtkSmartPointer<vtkCellArray>::New();
      cells->SetData(offsets, connectivity);
      return cells;
    }
  };

  void AddCells(const Primitive& p, vtkIdType base, bool mirrored, CellList* lists) const
  {
    const std::uint64_t e = p.Elements;
    const auto id = [&](std::uint64_t k) { return base + static_cast<vtkIdType>(p.Vertex(k)); };
    const auto triangle = [&](std::uint64_t i, std::uint64_t j, std::uint64_t k, bool stitch) {
      const vtkIdType a = id(i), b = id(j), c = id(k);
      if (stitch && (a == b || b == c || a == c))
        return;
      std::vector<vtkIdType>& out = lists[2].Connectivity;
      out.push_back(a);
      out.push_back(mirrored ? c : b);
      out.push_back(mirrored ? b : c);
      lists[2].Close();
    };
    switch (p.Mode)
    {
      case 0:
        for (std::uint64_t k = 0; k < e; ++k)
        {
          lists[0].Connectivity.push_back(id(k));
          lists[0].Close();
        }
        break;
      case 1:
        for (std::uint64_t k = 0; k + 1 < e; k += 2)
        {
          lists[1].Connectivity.push_back(id(k));
          lists[1].Connectivity.push_back(id(k + 1));
          lists[1].Close();
        }
        break;
      case 2:
      case 3:
        if (e >= 2)
        {
          for (std::uint64_t k = 0; k < e; ++k)
            lists[1].Connectivity.push_back(id(k));
          if (p.Mode == 2)
            lists[1].Connectivity.push_back(id(0));
          lists[1].Close();
        }
        break;
      case 4:
        for (std::uint64_t k = 0; k + 2 < e; k += 3)
          triangle(k, k + 1, k + 2, false);
        break;
      case 5:
        for (std::uint64_t k = 0; k + 2 < e; ++k)
          triangle(k, k + 1 + k % 2, k + 2 - k % 2, true);
        break;
      default:
        for (std::uint64_t k = 0; k + 2 < e; ++k)
          triangle(k + 1, k + 2, 0, true);
        break;
    }
  }

  const Accessor* Attribute(const Json& attributes, const char* name, std::uint64_t count,
    std::initializer_list<int> components, const std::string& where)
  {
    if (!Member(attributes, name))
      return nullptr;
    const Accessor& a = Doc.GetAccessor(Reference(attributes, name,
      List(Doc.J, "accessors", "the file"), "accessor", where + "'s attribute " + name));
    if (std::find(components.begin(), components.end(), a.Components) == components.end())
      Refuse(where + "'s " + name + " accessor has " + N(static_cast<std::uint64_t>(a.Components)) +
        " components, which a " + name + " attribute does not");
    if (count && a.Count != count)
      Refuse(where + "'s " + name + " accessor holds " + N(a.Count) +
        " elements, and its POSITION " + N(count));
    return &a;
  }

  // The primitives of a mesh that have positions, checked once.
  const std::vector<Primitive>& Primitives(std::size_t mesh)
  {
    const auto found = this->Meshes.find(mesh);
    if (found != this->Meshes.end())
      return found->second;
    std::vector<Primitive> primitives;
    const std::string meshWhere = "mesh " + N(mesh);
    const Json& json = Object(List(Doc.J, "meshes", "the file"), mesh, meshWhere);
    const Json& list = List(json, "primitives", meshWhere);
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      Primitive p;
      p.Where = "primitive " + N(i) + " of mesh " + N(mesh);
      const Json& primitive = Object(list, i, p.Where);
      const Json* attributes = Member(primitive, "attributes");
      if (!attributes || !attributes->is_object())
        Refuse(p.Where + " has no attributes");
      const Json* extensions = Member(primitive, "extensions");
      if (extensions && Member(*extensions, "KHR_draco_mesh_compression"))
      {
        // A Draco primitive may keep plain accessors besides as a fallback.
        const Json* position = Member(*attributes, "POSITION");
        const Json& accessors = List(Doc.J, "accessors", "the file");
        if (!position || !position->is_number_unsigned() ||
          position->get<std::uint64_t>() >= accessors.size() ||
          !Member(accessors[position->get<std::size_t>()], "bufferView"))
          Refuse(p.Where +
            " is Draco-compressed (KHR_draco_mesh_compression), which this reader does not "
            "support; write the file again without compression");
      }
      const std::uint64_t mode = Whole(primitive, "mode", 4, p.Where);
      if (mode > 6)
        Refuse(p.Where + "'s mode " + N(mode) + " is not one of glTF's 0 to 6");
      p.Mode = static_cast<int>(mode);
      p.Position = this->Attribute(*attributes, "POSITION", 0, { 3 }, p.Where);
      if (!p.Position)
        continue; // nothing to place
      const std::uint64_t vertices = p.Position->Count;
      p.Normal = this->Attribute(*attributes, "NORMAL", vertices, { 3 }, p.Where);
      p.TexCoord = this->Attribute(*attributes, "TEXCOORD_0", vertices, { 2 }, p.Where);
      p.Colour = this->Attribute(*attributes, "COLOR_0", vertices, { 3, 4 }, p.Where);
      p.Elements = vertices;
      if (Member(primitive, "indices"))
      {
        const std::string where = p.Where + "'s indices";
        p.Indices = &Doc.GetAccessor(
          Reference(primitive, "indices", List(Doc.J, "accessors", "the file"), "accessor", where));
        const int type = p.Indices->ComponentType;
        if (p.Indices->Components != 1 || (type != 5121 && type != 5123 && type != 5125))
          Refuse(where + " are not unsigned integer scalars");
        p.Elements = p.Indices->Count;
      }
      const std::uint64_t e = p.Elements;
      if ((p.Mode == 4 && e % 3 != 0) || (p.Mode == 1 && e % 2 != 0))
        Refuse(p.Where + " draws " + (p.Mode == 4 ? "triangles" : "line segments") + " from " +
          N(e) + " vertices, not a multiple of " + (p.Mode == 4 ? "3" : "2"));
      switch (p.Mode)
      {
        case 0:
          p.Cells = e;
          p.Corners = e;
          break;
        case 1:
          p.Cells = e / 2;
          p.Corners = e;
          break;
        case 2:
        case 3:
          p.Cells = e >= 2 ? 1 : 0;
          p.Corners = e >= 2 ? e + (p.Mode == 2 ? 1 : 0) : 0;
          break;
        case 4:
          p.Cells = e / 3;
          p.Corners = e;
          break;
        default:
          p.Cells = e >= 3 ? e - 2 : 0;
          p.Corners = 3 * p.Cells;
          break;
      }
      Doc.Charge(this->Checked, 1 + vertices + p.Corners, p.Where);
      if (p.Indices)
      {
        for (std::uint64_t k = 0; k < e; ++k)
        {
          const std::uint64_t index = p.Indices->Index(k);
          if (index >= vertices)
            Refuse(p.Where + "'s index " + N(index) + " (entry " + N(k) + ") is beyond its " +
              N(vertices) + " vertices");
        }
      }
      primitives.push_back(std::move(p));
    }
    return this->Meshes.emplace(mesh, std::move(primitives)).first->second;
  }

  Document& Doc;
  std::map<std::size_t, std::vector<Primitive>> Meshes;
  std::uint64_t Checked = 0;
};

vtkSmartPointer<vtkPolyData> ReadDocument(
  const char* data, std::size_t size, const std::string& folder)
{
  if (size == 0)
    Refuse("the file is empty");
  std::string_view text(data, size);
  Bytes binary;
  bool hasBinary = false;
  std::string container = "the JSON";
  if (size >= 4 && LittleEndian32(data) == GLBMagic)
  {
    container = "the GLB's JSON chunk";
    if (size < GLBHeaderSize)
      Refuse("the GLB header is cut short: the file holds " + N(size) + " of its 12 bytes");
    const std::uint32_t version = LittleEndian32(data + 4);
    if (version != 2)
      Refuse("GLB version " + N(version) + " is not supported, only 2");
    const std::uint32_t length = LittleEndian32(data + 8);
    if (length > size)
      Refuse("the GLB header gives a length of " + N(length) + " bytes, and the file holds " +
        N(size) + " (cut short?)");
    std::size_t pos = GLBHeaderSize;
    if (length < pos + GLBChunkHeaderSize)
      Refuse("the GLB file of " + N(length) + " bytes holds no JSON chunk");
    const std::uint32_t jsonLength = LittleEndian32(data + pos);
    if (LittleEndian32(data + pos + 4) != GLBJSONChunk)
      Refuse("the first chunk of the GLB file is not its JSON");
    if (jsonLength > length - pos - GLBChunkHeaderSize)
      Refuse("the GLB's JSON chunk of " + N(jsonLength) + " bytes runs beyond the file's " +
        N(length) + " bytes");
    text = std::string_view(data + pos + GLBChunkHeaderSize, jsonLength);
    pos += GLBChunkHeaderSize + jsonLength;
    // Chunks of unknown types are skipped; the binary chunk comes second.
    if (length >= GLBChunkHeaderSize && pos <= length - GLBChunkHeaderSize)
    {
      const std::uint32_t binaryLength = LittleEndian32(data + pos);
      if (LittleEndian32(data + pos + 4) == GLBBinaryChunk)
      {
        if (binaryLength > length - pos - GLBChunkHeaderSize)
          Refuse("the GLB's binary chunk of " + N(binaryLength) + " bytes runs beyond the file's " +
            N(length) + " bytes");
        binary = { reinterpret_cast<const unsigned char*>(data + pos + GLBChunkHeaderSize),
          binaryLength };
        hasBinary = true;
      }
    }
  }
  else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
  {
    text.remove_prefix(3);
  }
  Json json;
  try
  {
    json = Json::parse(text.data(), text.data() + text.size());
  }
  catch (const Json::exception& e)
  {
    std::string message = e.what();
    const std::size_t bracket = message.find("] ");
    Refuse(container +
      " does not parse: " + (bracket == std::string::npos ? message : message.substr(bracket + 2)));
  }
  CheckDocument(json);
  Document document(json, binary, hasBinary, folder, size);
  Reader reader(document);
  return reader.Read();
}
} // namespace

vtkSmartPointer<vtkPolyData> ReadGLTFBytes(
  const char* data, std::size_t size, const std::string& folder, std::string& why)
{
  try
  {
    return ReadDocument(data, size, folder);
  }
  catch (const Refusal& refusal)
  {
    why = refusal.Why;
  }
  catch (const Json::exception& e)
  {
    why = std::string("the JSON is not a glTF document: ") + e.what();
  }
  catch (const std::bad_alloc&)
  {
    why = "not enough memory";
  }
  return nullptr;
}

vtkSmartPointer<vtkPolyData> ReadGLTFFile(const std::string& path, std::string& why)
{
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
  {
    why = "the file cannot be opened";
    return nullptr;
  }
  if (st.st_size == 0)
  {
    why = "the file is empty";
    return nullptr;
  }
  const MappedFile file(path);
  if (!file.Data)
  {
    why = "the file cannot be opened";
    return nullptr;
  }
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  return ReadGLTFBytes(file.Data, file.Size, slash == 0 ? "/" : folder, why);
}
} // namespace orvane
