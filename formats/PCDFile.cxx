#include "PCDFile.h"

#include "MappedFile.h"
#include "PointCloudWriting.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkUnsignedCharArray.h>

#include <lzf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace orvane
{
namespace
{
// The most components a field may have (PCL's largest descriptors have a
// few hundred).
constexpr std::uint64_t MaxCount = std::uint64_t(1) << 20;
// An LZF back reference gives at most 264 bytes from 3: no valid stream
// expands its input more than this many times.
constexpr std::uint64_t MaxLZFExpansion = 88;
// Points parsed between two releases of the mapped pages already read.
constexpr std::size_t ReleaseBytes = std::size_t(32) << 20;
// Points of one parallel piece.
constexpr vtkIdType PointsPerPiece = 16384;
// Bytes written at a time.
constexpr vtkIdType PointsPerWrite = 65536;

// The value types of PCD fields.
enum class Layout
{
  Ascii,
  Binary,
  Compressed
};

struct Field
{
  std::string Name;
  int Size = 4;
  char Type = 'F';
  int Count = 1;
  std::size_t Offset = 0; ///< bytes before it in a record
};

struct Header
{
  std::vector<Field> Fields;
  std::uint64_t Width = 0;
  std::uint64_t Height = 1;
  std::uint64_t Points = 0;
  Layout Data = Layout::Binary;
  std::size_t RecordSize = 0;
  std::size_t DataStart = 0; ///< the first byte after the DATA line
};

std::vector<std::string> Words(const char* begin, const char* end)
{
  std::vector<std::string> words;
  const char* p = begin;
  while (p < end)
  {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
    {
      ++p;
    }
    const char* start = p;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\r')
    {
      ++p;
    }
    if (p > start)
    {
      words.emplace_back(start, p);
    }
  }
  return words;
}

bool Unsigned(const std::string& word, std::uint64_t& value)
{
  const char* end = word.data() + word.size();
  auto result = std::from_chars(word.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

bool ParseHeader(const char* data, std::size_t size, Header& header, std::string& why)
{
  std::vector<std::string> fields, sizes, types, counts;
  bool haveWidth = false, havePoints = false, haveData = false, first = true;
  std::size_t pos = 0;
  while (pos < size && !haveData)
  {
    const char* lineBegin = data + pos;
    const void* newline = std::memchr(lineBegin, '\n', size - pos);
    const char* lineEnd = newline ? static_cast<const char*>(newline) : data + size;
    pos = static_cast<std::size_t>(lineEnd - data) + (newline ? 1 : 0);
    if (std::memchr(lineBegin, '\0', static_cast<std::size_t>(lineEnd - lineBegin)))
    {
      why = "the PCD header holds a NUL byte";
      return false;
    }
    std::vector<std::string> words = Words(lineBegin, lineEnd);
    if (words.empty() || words[0][0] == '#')
    {
      continue;
    }
    const std::string key = words[0];
    words.erase(words.begin());
    const bool known = key == "VERSION" || key == "FIELDS" || key == "SIZE" || key == "TYPE" ||
      key == "COUNT" || key == "WIDTH" || key == "HEIGHT" || key == "VIEWPOINT" ||
      key == "POINTS" || key == "DATA";
    if (!known)
    {
      why = first ? "not a PCD file: it does not begin with a PCD header"
                  : "the PCD header holds an unknown line '" + key.substr(0, 40) + "'";
      return false;
    }
    first = false;
    auto number = [&](std::uint64_t& value) {
      if (words.size() != 1 || !Unsigned(words[0], value))
      {
        why = "the PCD header's " + key + " is not one whole number";
        return false;
      }
      return true;
    };
    if (key == "FIELDS")
    {
      fields = words;
    }
    else if (key == "SIZE")
    {
      sizes = words;
    }
    else if (key == "TYPE")
    {
      types = words;
    }
    else if (key == "COUNT")
    {
      counts = words;
    }
    else if (key == "WIDTH")
    {
      haveWidth = true;
      if (!number(header.Width))
        return false;
    }
    else if (key == "HEIGHT")
    {
      if (!number(header.Height))
        return false;
    }
    else if (key == "POINTS")
    {
      havePoints = true;
      if (!number(header.Points))
        return false;
    }
    else if (key == "VIEWPOINT")
    {
      if (words.size() != 7)
      {
        why = "the PCD header's VIEWPOINT does not hold 7 numbers";
        return false;
      }
    }
    else if (key == "DATA")
    {
      haveData = true;
      const std::string kind = words.size() == 1 ? words[0] : std::string();
      if (kind == "ascii")
        header.Data = Layout::Ascii;
      else if (kind == "binary")
        header.Data = Layout::Binary;
      else if (kind == "binary_compressed")
        header.Data = Layout::Compressed;
      else
      {
        why = "the PCD header's DATA is not ascii, binary or binary_compressed";
        return false;
      }
    }
  }
  if (!haveData)
  {
    why = first ? "not a PCD file: it does not begin with a PCD header"
                : "the PCD header ends without a DATA line";
    return false;
  }
  header.DataStart = pos;
  if (fields.empty())
  {
    why = "the PCD header has no FIELDS";
    return false;
  }
  if (sizes.size() != fields.size() || types.size() != fields.size() ||
    (!counts.empty() && counts.size() != fields.size()))
  {
    why = "the PCD header's FIELDS, SIZE, TYPE and COUNT do not name the same number of fields";
    return false;
  }
  std::set<std::string> names;
  std::uint64_t record = 0;
  for (std::size_t f = 0; f < fields.size(); ++f)
  {
    Field field;
    field.Name = fields[f];
    std::uint64_t fieldSize = 0, count = 1;
    if (!Unsigned(sizes[f], fieldSize) ||
      (fieldSize != 1 && fieldSize != 2 && fieldSize != 4 && fieldSize != 8))
    {
      why = "the PCD field '" + field.Name + "' has a SIZE other than 1, 2, 4 or 8";
      return false;
    }
    field.Size = static_cast<int>(fieldSize);
    field.Type = types[f].size() == 1 ? types[f][0] : '?';
    if (field.Type != 'I' && field.Type != 'U' && field.Type != 'F')
    {
      why = "the PCD field '" + field.Name + "' has a TYPE other than I, U or F";
      return false;
    }
    if (field.Type == 'F' && field.Size != 4 && field.Size != 8)
    {
      why = "the PCD field '" + field.Name + "' is a float of " + sizes[f] + " bytes";
      return false;
    }
    if (!counts.empty() && (!Unsigned(counts[f], count) || count < 1 || count > MaxCount))
    {
      why = "the PCD field '" + field.Name + "' has a COUNT that is not between 1 and " +
        std::to_string(MaxCount);
      return false;
    }
    field.Count = static_cast<int>(count);
    if (field.Name != "_" && !names.insert(field.Name).second)
    {
      why = "the PCD field '" + field.Name + "' appears twice";
      return false;
    }
    field.Offset = static_cast<std::size_t>(record);
    record += fieldSize * count; // at most 2^23 per field, and fewer fields than header bytes
    header.Fields.push_back(field);
  }
  header.RecordSize = static_cast<std::size_t>(record);
  if (!haveWidth && !havePoints)
  {
    why = "the PCD header has neither WIDTH nor POINTS";
    return false;
  }
  if (!haveWidth)
  {
    header.Width = header.Points;
    header.Height = 1;
  }
  if (header.Height != 0 &&
    header.Width > std::numeric_limits<std::uint64_t>::max() / header.Height)
  {
    why = "the PCD header's WIDTH times HEIGHT is too large";
    return false;
  }
  if (!havePoints)
  {
    header.Points = header.Width * header.Height;
  }
  if (header.Points != header.Width * header.Height)
  {
    why = "the PCD header's POINTS (" + std::to_string(header.Points) +
      ") is not WIDTH times HEIGHT (" + std::to_string(header.Width) + " x " +
      std::to_string(header.Height) + ")";
    return false;
  }
  if (header.Points > static_cast<std::uint64_t>(std::numeric_limits<vtkIdType>::max() / 8) ||
    (header.RecordSize > 0 &&
      header.Points > std::numeric_limits<std::size_t>::max() / header.RecordSize / 2))
  {
    why = "the PCD header declares too many points (" + std::to_string(header.Points) + ")";
    return false;
  }
  return true;
}

// Where the values of one field land.
enum class Sink
{
  Point,  ///< a coordinate: component Component of the points
  Normal, ///< a component of the normals
  Colour, ///< packed rgb or rgba
  Array,  ///< an array of its own, copied as it is
  Skip    ///< padding
};

struct Column
{
  const Field* Source = nullptr;
  Sink Target = Sink::Skip;
  int Component = 0;
  vtkDataArray* Array = nullptr;
};

int VTKTypeOf(const Field& field)
{
  switch (field.Type)
  {
    case 'F':
      return field.Size == 8 ? VTK_DOUBLE : VTK_FLOAT;
    case 'I':
      return field.Size == 1 ? VTK_SIGNED_CHAR
        : field.Size == 2    ? VTK_SHORT
        : field.Size == 4    ? VTK_INT
                             : VTK_TYPE_INT64;
    default:
      return field.Size == 1 ? VTK_UNSIGNED_CHAR
        : field.Size == 2    ? VTK_UNSIGNED_SHORT
        : field.Size == 4    ? VTK_UNSIGNED_INT
                             : VTK_TYPE_UINT64;
  }
}

template<typename T>
T Load(const char* p)
{
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// Converts one scalar column of any type into a component of a float or
// double array.
template<typename Source, typename Target>
void ConvertColumn(
  const char* base, std::size_t stride, Target* out, int component, vtkIdType begin, vtkIdType end)
{
  for (vtkIdType i = begin; i < end; ++i)
  {
    out[3 * i + component] =
      static_cast<Target>(Load<Source>(base + static_cast<std::size_t>(i) * stride));
  }
}

template<typename Target>
void ConvertField(const Field& field, const char* base, std::size_t stride, Target* out,
  int component, vtkIdType begin, vtkIdType end)
{
  switch (VTKTypeOf(field))
  {
    case VTK_FLOAT:
      return ConvertColumn<float>(base, stride, out, component, begin, end);
    case VTK_DOUBLE:
      return ConvertColumn<double>(base, stride, out, component, begin, end);
    case VTK_SIGNED_CHAR:
      return ConvertColumn<std::int8_t>(base, stride, out, component, begin, end);
    case VTK_SHORT:
      return ConvertColumn<std::int16_t>(base, stride, out, component, begin, end);
    case VTK_INT:
      return ConvertColumn<std::int32_t>(base, stride, out, component, begin, end);
    case VTK_TYPE_INT64:
      return ConvertColumn<std::int64_t>(base, stride, out, component, begin, end);
    case VTK_UNSIGNED_CHAR:
      return ConvertColumn<std::uint8_t>(base, stride, out, component, begin, end);
    case VTK_UNSIGNED_SHORT:
      return ConvertColumn<std::uint16_t>(base, stride, out, component, begin, end);
    case VTK_UNSIGNED_INT:
      return ConvertColumn<std::uint32_t>(base, stride, out, component, begin, end);
    default:
      return ConvertColumn<std::uint64_t>(base, stride, out, component, begin, end);
  }
}

// Fills the arrays of `columns` for points [begin, end); point i of field
// f starts at bases[f] + i * strides[f].
void FillPoints(const std::vector<Column>& columns, const std::vector<const char*>& bases,
  const std::vector<std::size_t>& strides, vtkIdType begin, vtkIdType end)
{
  for (std::size_t c = 0; c < columns.size(); ++c)
  {
    const Column& column = columns[c];
    const char* base = bases[c];
    const std::size_t stride = strides[c];
    switch (column.Target)
    {
      case Sink::Point:
      case Sink::Normal:
        if (column.Array->GetDataType() == VTK_DOUBLE)
        {
          ConvertField(*column.Source, base, stride,
            static_cast<double*>(column.Array->GetVoidPointer(0)), column.Component, begin, end);
        }
        else
        {
          ConvertField(*column.Source, base, stride,
            static_cast<float*>(column.Array->GetVoidPointer(0)), column.Component, begin, end);
        }
        break;
      case Sink::Colour:
      {
        unsigned char* out = static_cast<unsigned char*>(column.Array->GetVoidPointer(0));
        const int components = column.Array->GetNumberOfComponents();
        for (vtkIdType i = begin; i < end; ++i)
        {
          const std::uint32_t packed =
            Load<std::uint32_t>(base + static_cast<std::size_t>(i) * stride);
          unsigned char* rgba = out + components * i;
          rgba[0] = static_cast<unsigned char>((packed >> 16) & 0xff);
          rgba[1] = static_cast<unsigned char>((packed >> 8) & 0xff);
          rgba[2] = static_cast<unsigned char>(packed & 0xff);
          if (components == 4)
          {
            rgba[3] = static_cast<unsigned char>(packed >> 24);
          }
        }
        break;
      }
      case Sink::Array:
      {
        const std::size_t bytes = static_cast<std::size_t>(column.Source->Size) *
          static_cast<std::size_t>(column.Source->Count);
        char* out = static_cast<char*>(column.Array->GetVoidPointer(0));
        if (bytes == stride)
        {
          std::memcpy(out + static_cast<std::size_t>(begin) * bytes,
            base + static_cast<std::size_t>(begin) * stride,
            static_cast<std::size_t>(end - begin) * bytes);
        }
        else
        {
          for (vtkIdType i = begin; i < end; ++i)
          {
            std::memcpy(out + static_cast<std::size_t>(i) * bytes,
              base + static_cast<std::size_t>(i) * stride, bytes);
          }
        }
        break;
      }
      case Sink::Skip:
        break;
    }
  }
}

// Parses one text value into its place in a record.
bool ParseValue(const char* begin, const char* end, const Field& field, bool colour, char* out)
{
  if (begin < end && *begin == '+')
  {
    ++begin;
  }
  if (field.Type == 'F')
  {
    if (colour && field.Size == 4)
    {
      // Packed colours are written either as the float of their bits or as
      // the unsigned integer itself.
      std::uint32_t packed = 0;
      auto asInteger = std::from_chars(begin, end, packed);
      if (asInteger.ec == std::errc() && asInteger.ptr == end)
      {
        std::memcpy(out, &packed, 4);
        return true;
      }
    }
    double value = 0;
    auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
    {
      return false;
    }
    if (field.Size == 8)
    {
      std::memcpy(out, &value, 8);
    }
    else
    {
      const float single = static_cast<float>(value);
      std::memcpy(out, &single, 4);
    }
    return true;
  }
  const unsigned bits = 8u * static_cast<unsigned>(field.Size);
  if (field.Type == 'I')
  {
    std::int64_t value = 0;
    auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
    {
      return false;
    }
    if (bits < 64)
    {
      const std::int64_t limit = std::int64_t(1) << (bits - 1);
      if (value < -limit || value >= limit)
      {
        return false;
      }
    }
    // Little-endian: the low bytes of the 64-bit value are the value.
    std::memcpy(out, &value, static_cast<std::size_t>(field.Size));
    return true;
  }
  std::uint64_t value = 0;
  auto result = std::from_chars(begin, end, value);
  if (result.ec != std::errc() || result.ptr != end || (bits < 64 && (value >> bits) != 0))
  {
    return false;
  }
  std::memcpy(out, &value, static_cast<std::size_t>(field.Size));
  return true;
}

// Text data into binary records of the header's layout.
bool ParseAscii(const char* data, std::size_t size, const Header& header, const std::string& source,
  std::vector<char>& records, std::string& why)
{
  std::size_t values = 0;
  for (const Field& field : header.Fields)
  {
    values += static_cast<std::size_t>(field.Count);
  }
  const std::size_t points = static_cast<std::size_t>(header.Points);
  // Every value takes a character and a separator (the last of the file
  // may go without).
  if (points > 0 && (values == 0 || points > (size + 1) / 2 / values))
  {
    why = "the PCD file is too short for its " + std::to_string(points) + " points of text";
    return false;
  }
  records.assign(points * header.RecordSize, 0);
  std::size_t pos = 0, point = 0, line = 0;
  while (point < points)
  {
    if (pos >= size)
    {
      why = "the PCD data ends after " + std::to_string(point) + " of its " +
        std::to_string(points) + " points";
      return false;
    }
    const char* lineBegin = data + pos;
    const void* newline = std::memchr(lineBegin, '\n', size - pos);
    const char* lineEnd = newline ? static_cast<const char*>(newline) : data + size;
    pos = static_cast<std::size_t>(lineEnd - data) + 1;
    ++line;
    const char* p = lineBegin;
    char* record = records.data() + point * header.RecordSize;
    std::size_t seen = 0;
    bool blank = true;
    for (const Field& field : header.Fields)
    {
      const bool colour = field.Name == "rgb" || field.Name == "rgba";
      for (int c = 0; c < field.Count; ++c)
      {
        while (p < lineEnd && (*p == ' ' || *p == '\t' || *p == '\r'))
        {
          ++p;
        }
        const char* start = p;
        while (p < lineEnd && *p != ' ' && *p != '\t' && *p != '\r')
        {
          ++p;
        }
        if (p == start)
        {
          break;
        }
        blank = false;
        ++seen;
        if (!ParseValue(start, p, field, colour,
              record + field.Offset + static_cast<std::size_t>(c * field.Size)))
        {
          why = "line " + std::to_string(line) + " of the PCD data: '" +
            std::string(start, std::min<std::size_t>(static_cast<std::size_t>(p - start), 40)) +
            "' is not a value of the field '" + field.Name + "' (" + field.Type +
            std::to_string(field.Size) + ")";
          return false;
        }
      }
    }
    while (p < lineEnd && (*p == ' ' || *p == '\t' || *p == '\r'))
    {
      ++p;
    }
    if (blank && seen == 0)
    {
      continue;
    }
    if (seen != values || p != lineEnd)
    {
      why = "line " + std::to_string(line) + " of the PCD data does not hold the " +
        std::to_string(values) + " values of its fields";
      return false;
    }
    ++point;
  }
  for (; pos < size; ++pos)
  {
    if (!std::isspace(static_cast<unsigned char>(data[pos])))
    {
      LogWarning() << source << ": text after the " << points
                   << " points of the PCD header is left out";
      break;
    }
  }
  return true;
}

// Drops the points with a coordinate that is not finite, and their values.
void DropNonFinite(vtkPolyData* cloud, const Header& header, const std::string& source)
{
  vtkDataArray* coordinates = cloud->GetPoints()->GetData();
  const vtkIdType n = coordinates->GetNumberOfTuples();
  std::vector<char> keep(static_cast<std::size_t>(n), 1);
  vtkIdType kept = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    const bool finite = std::isfinite(coordinates->GetComponent(i, 0)) &&
      std::isfinite(coordinates->GetComponent(i, 1)) &&
      std::isfinite(coordinates->GetComponent(i, 2));
    keep[static_cast<std::size_t>(i)] = finite ? 1 : 0;
    kept += finite ? 1 : 0;
  }
  std::vector<vtkDataArray*> arrays{ coordinates };
  for (int a = 0; a < cloud->GetPointData()->GetNumberOfArrays(); ++a)
  {
    arrays.push_back(cloud->GetPointData()->GetArray(a));
  }
  for (vtkDataArray* array : arrays)
  {
    const std::size_t bytes = static_cast<std::size_t>(array->GetNumberOfComponents()) *
      static_cast<std::size_t>(array->GetDataTypeSize());
    char* values = static_cast<char*>(array->GetVoidPointer(0));
    std::size_t to = 0;
    for (std::size_t i = 0; i < keep.size(); ++i)
    {
      if (keep[i])
      {
        if (to != i)
        {
          std::memcpy(values + to * bytes, values + i * bytes, bytes);
        }
        ++to;
      }
    }
    array->SetNumberOfTuples(kept);
  }
  cloud->GetPoints()->Modified();
  LogInfo() << source << ": " << (n - kept) << " of the " << n << " points (" << header.Width
            << " x " << header.Height << ") have no finite coordinates and are left out";
}

bool HasNonFinite(vtkDataArray* coordinates)
{
  const vtkIdType values = coordinates->GetNumberOfValues();
  if (coordinates->GetDataType() == VTK_DOUBLE)
  {
    const double* p = static_cast<const double*>(coordinates->GetVoidPointer(0));
    return std::any_of(p, p + values, [](double v) { return !std::isfinite(v); });
  }
  const float* p = static_cast<const float*>(coordinates->GetVoidPointer(0));
  return std::any_of(p, p + values, [](float v) { return !std::isfinite(v); });
}

vtkSmartPointer<vtkPolyData> ReadPCD(const char* data, std::size_t size, const std::string& source,
  const MappedFile* mapped, std::string& why)
{
  Header header;
  if (!ParseHeader(data, size, header, why))
  {
    return nullptr;
  }
  const auto find = [&header](const char* name) -> const Field* {
    for (const Field& field : header.Fields)
    {
      if (field.Name == name && field.Count == 1)
      {
        return &field;
      }
    }
    return nullptr;
  };
  const Field* xyz[3] = { find("x"), find("y"), find("z") };
  if (!xyz[0] || !xyz[1] || !xyz[2])
  {
    why = "the PCD file has no x, y and z fields (of COUNT 1)";
    return nullptr;
  }
  if (header.Points == 0)
  {
    why = "the PCD file holds no points";
    return nullptr;
  }
  const Field* normal[3] = { find("normal_x"), find("normal_y"), find("normal_z") };
  const bool hasNormals = normal[0] && normal[1] && normal[2];
  const vtkIdType n = static_cast<vtkIdType>(header.Points);
  const auto isDouble = [](const Field* const* three) {
    return std::all_of(
      three, three + 3, [](const Field* f) { return f->Type == 'F' && f->Size == 8; });
  };

  // The data: binary records in place, text parsed into records, or
  // decompressed columns.
  const char* body = data + header.DataStart;
  const std::size_t available = size - header.DataStart;
  const std::size_t needed = static_cast<std::size_t>(header.Points) * header.RecordSize;
  std::vector<char> decoded;
  const char* values = body;
  bool columnMajor = false;
  if (header.Data == Layout::Binary)
  {
    if (available < needed)
    {
      why = "the PCD data ends after " +
        std::to_string(header.RecordSize ? available / header.RecordSize : 0) + " of its " +
        std::to_string(header.Points) + " points";
      return nullptr;
    }
  }
  else if (header.Data == Layout::Ascii)
  {
    if (!ParseAscii(body, available, header, source, decoded, why))
    {
      return nullptr;
    }
    values = decoded.data();
  }
  else
  {
    if (available < 8)
    {
      why = "the PCD data ends before the sizes of its compressed data";
      return nullptr;
    }
    const std::uint32_t compressed = Load<std::uint32_t>(body);
    const std::uint32_t uncompressed = Load<std::uint32_t>(body + 4);
    if (uncompressed != needed)
    {
      why = "the PCD compressed data unpacks to " + std::to_string(uncompressed) +
        " bytes where its points need " + std::to_string(needed);
      return nullptr;
    }
    if (compressed > available - 8)
    {
      why = "the PCD compressed data ends after " + std::to_string(available - 8) + " of its " +
        std::to_string(compressed) + " bytes";
      return nullptr;
    }
    if (uncompressed > (std::uint64_t(compressed) + 1) * MaxLZFExpansion)
    {
      why = "the PCD compressed data claims more bytes (" + std::to_string(uncompressed) +
        ") than its " + std::to_string(compressed) + " bytes can unpack to";
      return nullptr;
    }
    decoded.resize(needed);
    if (needed > 0 &&
      lzf_decompress(body + 8, compressed, decoded.data(), static_cast<unsigned>(needed)) != needed)
    {
      why = "the PCD compressed data is damaged (it does not unpack to its " +
        std::to_string(needed) + " bytes)";
      return nullptr;
    }
    values = decoded.data();
    columnMajor = true;
  }

  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  points->SetDataType(isDouble(xyz) ? VTK_DOUBLE : VTK_FLOAT);
  points->SetNumberOfPoints(n);
  cloud->SetPoints(points);
  std::vector<Column> columns;
  for (const Field& field : header.Fields)
  {
    Column column;
    column.Source = &field;
    if (field.Name == "_")
    {
      continue;
    }
    for (int c = 0; c < 3; ++c)
    {
      if (&field == xyz[c])
      {
        column.Target = Sink::Point;
        column.Component = c;
        column.Array = points->GetData();
      }
      else if (hasNormals && &field == normal[c])
      {
        column.Target = Sink::Normal;
        column.Component = c;
      }
    }
    if (column.Target == Sink::Normal)
    {
      if (!cloud->GetPointData()->GetNormals())
      {
        vtkSmartPointer<vtkDataArray> normals;
        normals.TakeReference(
          vtkDataArray::CreateDataArray(isDouble(normal) ? VTK_DOUBLE : VTK_FLOAT));
        normals->SetName("Normals");
        normals->SetNumberOfComponents(3);
        normals->SetNumberOfTuples(n);
        cloud->GetPointData()->SetNormals(normals);
      }
      column.Array = cloud->GetPointData()->GetNormals();
    }
    else if (column.Target == Sink::Skip && (field.Name == "rgb" || field.Name == "rgba") &&
      field.Size == 4 && field.Count == 1 && field.Type != 'I')
    {
      const bool alpha = field.Name == "rgba";
      vtkNew<vtkUnsignedCharArray> colours;
      colours->SetName(alpha ? "RGBA" : "RGB");
      colours->SetNumberOfComponents(alpha ? 4 : 3);
      colours->SetNumberOfTuples(n);
      cloud->GetPointData()->AddArray(colours);
      if (!cloud->GetPointData()->GetScalars())
      {
        cloud->GetPointData()->SetActiveScalars(colours->GetName());
      }
      column.Target = Sink::Colour;
      column.Array = colours;
    }
    else if (column.Target == Sink::Skip)
    {
      // Names the reader gives arrays of its own are kept apart, and so is a
      // field whose name is that of another one after such a renaming
      // ("RGBA" beside "pcd_RGBA").
      vtkSmartPointer<vtkDataArray> array;
      array.TakeReference(vtkDataArray::CreateDataArray(VTKTypeOf(field)));
      std::string name = field.Name == "RGB" || field.Name == "RGBA" || field.Name == "Normals"
        ? "pcd_" + field.Name
        : field.Name;
      for (int k = 2; cloud->GetPointData()->GetAbstractArray(name.c_str()) ||
           std::any_of(header.Fields.begin(), header.Fields.end(),
             [&](const Field& other) { return &other != &field && other.Name == name; });
           ++k)
      {
        name = (field.Name == "RGB" || field.Name == "RGBA" || field.Name == "Normals"
                   ? "pcd_" + field.Name
                   : field.Name) +
          "_" + std::to_string(k);
      }
      array->SetName(name.c_str());
      array->SetNumberOfComponents(field.Count);
      array->SetNumberOfTuples(n);
      cloud->GetPointData()->AddArray(array);
      column.Target = Sink::Array;
      column.Array = array;
    }
    columns.push_back(column);
  }
  std::vector<const char*> bases;
  std::vector<std::size_t> strides;
  for (const Column& column : columns)
  {
    const Field& field = *column.Source;
    const std::size_t bytes =
      static_cast<std::size_t>(field.Size) * static_cast<std::size_t>(field.Count);
    bases.push_back(
      values + (columnMajor ? field.Offset * static_cast<std::size_t>(n) : field.Offset));
    strides.push_back(columnMajor ? bytes : header.RecordSize);
  }

  // Pieces of the mapped file that have been read are given back as the
  // reading goes on, so that the file and the arrays are not both held.
  const bool release = mapped && values == body;
  const vtkIdType perRound = release
    ? std::max<vtkIdType>(PointsPerPiece,
        static_cast<vtkIdType>(ReleaseBytes / std::max<std::size_t>(header.RecordSize, 1)))
    : std::max<vtkIdType>(n, 1);
  const long page = ::sysconf(_SC_PAGESIZE);
  for (vtkIdType first = 0; first < n; first += perRound)
  {
    const vtkIdType last = std::min(n, first + perRound);
    vtkSMPTools::For(first, last, PointsPerPiece,
      [&](vtkIdType begin, vtkIdType end) { FillPoints(columns, bases, strides, begin, end); });
    if (release && page > 0)
    {
      const std::size_t done =
        header.DataStart + static_cast<std::size_t>(last) * header.RecordSize;
      const std::size_t pages =
        done / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
      ::madvise(const_cast<char*>(mapped->Data), pages, MADV_DONTNEED);
    }
  }
  decoded = std::vector<char>();
  points->Modified();

  if (HasNonFinite(points->GetData()))
  {
    DropNonFinite(cloud, header, source);
  }
  if (cloud->GetNumberOfPoints() == 0)
  {
    why = "none of the PCD file's points has finite coordinates";
    return nullptr;
  }
  return cloud;
}

// ---- writing

struct OutColumn
{
  std::string Name;
  char Type = 'F';
  int Size = 4;
  int Count = 1;
  const char* Values = nullptr; ///< point i at Values + i * Size * Count
  int Colours = 0;              ///< 3 or 4: packed from unsigned chars
};

bool TypeFor(int vtkType, char& type, int& size)
{
  switch (vtkType)
  {
    case VTK_FLOAT:
      type = 'F';
      size = 4;
      return true;
    case VTK_DOUBLE:
      type = 'F';
      size = 8;
      return true;
    case VTK_CHAR:
    case VTK_SIGNED_CHAR:
      type = 'I';
      size = 1;
      return true;
    case VTK_UNSIGNED_CHAR:
      type = 'U';
      size = 1;
      return true;
    case VTK_SHORT:
      type = 'I';
      size = 2;
      return true;
    case VTK_UNSIGNED_SHORT:
      type = 'U';
      size = 2;
      return true;
    case VTK_INT:
      type = 'I';
      size = 4;
      return true;
    case VTK_UNSIGNED_INT:
      type = 'U';
      size = 4;
      return true;
    case VTK_LONG:
    case VTK_LONG_LONG:
    case VTK_ID_TYPE:
      type = 'I';
      size = 8;
      return sizeof(long) == 8 || vtkType != VTK_LONG;
    case VTK_UNSIGNED_LONG:
    case VTK_UNSIGNED_LONG_LONG:
      type = 'U';
      size = 8;
      return sizeof(unsigned long) == 8 || vtkType != VTK_UNSIGNED_LONG;
    default:
      return false;
  }
}

std::string FieldName(const char* name, std::set<std::string>& taken)
{
  std::string base = name ? name : "";
  for (char& c : base)
  {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
    {
      c = '_';
    }
  }
  if (base.empty())
  {
    base = "array";
  }
  std::string candidate = base;
  for (int k = 2; !taken.insert(candidate).second; ++k)
  {
    candidate = base + "_" + std::to_string(k);
  }
  return candidate;
}

} // namespace

vtkSmartPointer<vtkPolyData> ReadPCDBytes(
  const char* data, std::size_t size, const std::string& source, std::string& why)
{
  return ReadPCD(data, size, source, nullptr, why);
}

vtkSmartPointer<vtkPolyData> ReadPCDFile(const std::string& path, std::string& why)
{
  MappedFile file(path);
  if (!file.Data)
  {
    why = "the file is empty or cannot be read";
    return nullptr;
  }
  return ReadPCD(file.Data, file.Size, path, &file, why);
}

bool WritePCDFile(const std::string& path, vtkPolyData* data, std::string& why)
{
  why = PointCloudCannotHold(data, "PCD");
  if (!why.empty())
  {
    return false;
  }
  const vtkIdType n = data->GetNumberOfPoints();
  std::vector<vtkSmartPointer<vtkDataArray>> held;
  std::vector<OutColumn> columns;
  std::set<std::string> taken{ "x", "y", "z", "normal_x", "normal_y", "normal_z", "rgb", "rgba",
    "_" };
  const auto addXYZ = [&](vtkDataArray* array, const char* const names[3]) {
    const int type = array->GetDataType() == VTK_FLOAT ? VTK_FLOAT : VTK_DOUBLE;
    vtkSmartPointer<vtkDataArray> values = ContiguousArray(array, type);
    held.push_back(values);
    OutColumn column;
    column.Name = std::string(names[0]) + " " + names[1] + " " + names[2];
    column.Size = type == VTK_FLOAT ? 4 : 8;
    column.Count = 3;
    column.Values = static_cast<const char*>(values->GetVoidPointer(0));
    columns.push_back(column);
  };
  static const char* const xyz[3] = { "x", "y", "z" };
  static const char* const nxyz[3] = { "normal_x", "normal_y", "normal_z" };
  addXYZ(data->GetPoints()->GetData(), xyz);
  vtkPointData* pointData = data->GetPointData();
  vtkDataArray* normals = pointData->GetNormals();
  if (normals && normals->GetNumberOfComponents() == 3)
  {
    addXYZ(normals, nxyz);
  }
  else
  {
    normals = nullptr;
  }
  vtkDataArray* scalars = pointData->GetScalars();
  if (scalars && scalars->GetDataType() == VTK_UNSIGNED_CHAR &&
    (scalars->GetNumberOfComponents() == 3 || scalars->GetNumberOfComponents() == 4))
  {
    vtkSmartPointer<vtkDataArray> values = ContiguousArray(scalars, VTK_UNSIGNED_CHAR);
    held.push_back(values);
    OutColumn column;
    column.Colours = scalars->GetNumberOfComponents();
    column.Name = column.Colours == 4 ? "rgba" : "rgb";
    column.Type = column.Colours == 4 ? 'U' : 'F';
    column.Values = static_cast<const char*>(values->GetVoidPointer(0));
    columns.push_back(column);
  }
  else
  {
    scalars = nullptr;
  }
  for (int a = 0; a < pointData->GetNumberOfArrays(); ++a)
  {
    vtkAbstractArray* abstract = pointData->GetAbstractArray(a);
    vtkDataArray* array = pointData->GetArray(a);
    if (array == normals || array == scalars)
    {
      continue;
    }
    const std::string name = abstract->GetName() ? abstract->GetName() : "";
    OutColumn column;
    if (!array || !TypeFor(array->GetDataType(), column.Type, column.Size))
    {
      why = "a PCD file cannot hold the point array '" + name + "' of type " +
        abstract->GetDataTypeAsString() + "; write .vtp to keep it";
      return false;
    }
    vtkSmartPointer<vtkDataArray> values = ContiguousArray(array, array->GetDataType());
    held.push_back(values);
    column.Name = FieldName(abstract->GetName(), taken);
    column.Count = array->GetNumberOfComponents();
    column.Values = static_cast<const char*>(values->GetVoidPointer(0));
    columns.push_back(column);
  }

  std::string fields, sizes, types, counts;
  std::size_t record = 0;
  for (const OutColumn& column : columns)
  {
    // Points and normals are three fields of one column.
    const int fieldsOfColumn = column.Name.find(' ') != std::string::npos ? 3 : 1;
    const int count = fieldsOfColumn == 3 ? 1 : column.Count;
    fields += " " + column.Name;
    for (int f = 0; f < fieldsOfColumn; ++f)
    {
      sizes += " " + std::to_string(column.Colours ? 4 : column.Size);
      types += std::string(" ") + column.Type;
      counts += " " + std::to_string(count);
    }
    record += static_cast<std::size_t>(column.Colours ? 4 : column.Size * column.Count);
  }
  const std::string header = "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS" +
    fields + "\nSIZE" + sizes + "\nTYPE" + types + "\nCOUNT" + counts + "\nWIDTH " +
    std::to_string(n) + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + std::to_string(n) +
    "\nDATA binary\n";

  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file)
  {
    why = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
  std::vector<char> block(static_cast<std::size_t>(std::min(n, PointsPerWrite)) * record);
  for (vtkIdType first = 0; ok && first < n; first += PointsPerWrite)
  {
    const vtkIdType last = std::min(n, first + PointsPerWrite);
    vtkSMPTools::For(first, last, [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType i = begin; i < end; ++i)
      {
        char* out = block.data() + static_cast<std::size_t>(i - first) * record;
        for (const OutColumn& column : columns)
        {
          if (column.Colours)
          {
            const unsigned char* c = reinterpret_cast<const unsigned char*>(column.Values) +
              static_cast<std::size_t>(i) * static_cast<std::size_t>(column.Colours);
            std::uint32_t packed = (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
            if (column.Colours == 4)
            {
              packed |= std::uint32_t(c[3]) << 24;
            }
            std::memcpy(out, &packed, 4);
            out += 4;
          }
          else
          {
            const std::size_t bytes = static_cast<std::size_t>(column.Size * column.Count);
            std::memcpy(out, column.Values + static_cast<std::size_t>(i) * bytes, bytes);
            out += bytes;
          }
        }
      }
    });
    const std::size_t bytes = static_cast<std::size_t>(last - first) * record;
    ok = std::fwrite(block.data(), 1, bytes, file.get()) == bytes;
  }
  return CloseWrittenFile(file.release(), ok, why);
}
} // namespace orvane
