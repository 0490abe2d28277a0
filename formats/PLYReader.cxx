#include "PLYReader.h"

#include "MappedFile.h"

#include <ClassicNumbers.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkTypeInt64Array.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <set>
#include <type_traits>

namespace orvane
{
namespace
{
std::atomic<int> DecodingOff{ 0 };

// VTK's reader counts the corners of a face in an unsigned char.
constexpr double MaxCorners = 255;
// Room for the longest ASCII line CheckPLYStructure lets through (shorter
// than 4000 bytes) and its terminating NUL.
constexpr std::size_t LineCapacity = 4096;
// The faces' corners reserved per face before the first is read.
constexpr vtkIdType CornersPerFaceGuess = 3;

bool IsReal(PLYValueType t)
{
  return t == PLYValueType::Float32 || t == PLYValueType::Float64;
}

bool HostIsBigEndian()
{
  const std::uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

// One binary value of type T, its bytes reversed when `swap` is set.
template<typename T>
inline double Load(const char* at, bool swap)
{
  char b[sizeof(T)];
  std::memcpy(b, at, sizeof(T));
  if (swap)
  {
    std::reverse(b, b + sizeof(T));
  }
  T v;
  std::memcpy(&v, b, sizeof(T));
  return static_cast<double>(v);
}

// One binary value as a double (exact for every PLY type).
inline double DecodeBinary(const char* at, PLYValueType t, bool swap)
{
  switch (t)
  {
    case PLYValueType::Int8:
      return Load<std::int8_t>(at, swap);
    case PLYValueType::UInt8:
      return Load<std::uint8_t>(at, swap);
    case PLYValueType::Int16:
      return Load<std::int16_t>(at, swap);
    case PLYValueType::UInt16:
      return Load<std::uint16_t>(at, swap);
    case PLYValueType::Int32:
      return Load<std::int32_t>(at, swap);
    case PLYValueType::UInt32:
      return Load<std::uint32_t>(at, swap);
    case PLYValueType::Float32:
      return Load<float>(at, swap);
    case PLYValueType::Float64:
      break;
  }
  return Load<double>(at, swap);
}

// One ASCII word as PLYCheck reads it: integers through strtol, reals
// through strtod, in the "C" locale. `whole` is the integer (VTK's reader
// takes integer words through atoi, which is strtol cut to an int).
double DecodeWord(const char* word, PLYValueType t, long& whole)
{
  if (IsReal(t))
  {
    whole = 0;
    return ClassicStrtod(word, nullptr);
  }
  whole = ClassicStrtol(word, nullptr);
  return static_cast<double>(whole);
}

// One property of an element and where its values go.
struct Column
{
  PLYValueType Type = PLYValueType::Float32;
  std::size_t Offset = 0;         ///< binary: bytes from the start of the record
  float* Floats = nullptr;        ///< VTK's single-precision copy ...
  int FloatStride = 0;            ///< ... one value every FloatStride floats
  unsigned char* Bytes = nullptr; ///< VTK's unsigned char copy (of unsigned char columns)
  int ByteStride = 0;
  double* Exact = nullptr; ///< the value of an extra property
};

// Hands value `i` of a column to its destinations; `whole` is the value as
// an integer, for the unsigned char copy.
inline void Store(const Column& c, vtkIdType i, double value, long whole)
{
  if (c.Floats)
  {
    c.Floats[i * c.FloatStride] = static_cast<float>(value);
  }
  if (c.Bytes)
  {
    c.Bytes[i * c.ByteStride] = static_cast<unsigned char>(whole);
  }
  if (c.Exact)
  {
    c.Exact[i] = value;
  }
}

// Splits a NUL-terminated line at spaces and tabs, as PLYCheck does,
// ending each word with a NUL.
void SplitWords(char* line, std::vector<const char*>& words)
{
  words.clear();
  char* at = line;
  while (*at != '\0')
  {
    while (*at == ' ' || *at == '\t')
    {
      ++at;
    }
    if (*at == '\0')
    {
      break;
    }
    words.push_back(at);
    while (*at != '\0' && *at != ' ' && *at != '\t')
    {
      ++at;
    }
    if (*at != '\0')
    {
      *at++ = '\0';
    }
  }
}

// The text of one line (from `start` to the line break, a CR before it
// dropped) copied into `buffer`; false when it does not fit.
bool CopyLine(const char* start, const char* end, char* buffer)
{
  const char* eol = static_cast<const char*>(std::memchr(start, '\n', end - start));
  const char* stop = eol ? eol : end;
  if (stop > start && stop[-1] == '\r')
  {
    --stop;
  }
  const std::size_t length = static_cast<std::size_t>(stop - start);
  if (length >= LineCapacity)
  {
    return false;
  }
  std::memcpy(buffer, start, length);
  buffer[length] = '\0';
  return true;
}

// The starts of the next `count` lines from `cursor`, which moves past
// them; false when the file ends before.
bool FindLines(
  const char*& cursor, const char* end, unsigned long long count, std::vector<const char*>& lines)
{
  lines.resize(static_cast<std::size_t>(count));
  for (unsigned long long i = 0; i < count; ++i)
  {
    if (cursor >= end)
    {
      return false;
    }
    lines[static_cast<std::size_t>(i)] = cursor;
    const char* eol = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
    cursor = eol ? eol + 1 : end;
  }
  return true;
}

const PLYProperty* Find(const PLYElement& e, const char* name)
{
  const auto it = std::find_if(e.Properties.begin(), e.Properties.end(),
    [name](const PLYProperty& p) { return p.Name == name; });
  return it == e.Properties.end() ? nullptr : &*it;
}

bool HasAll(const PLYElement& e, std::initializer_list<const char*> names)
{
  return std::all_of(names.begin(), names.end(), [&e](const char* n) { return Find(e, n); });
}

// The column of property `name` of an element (which has it).
Column& ColumnOf(const PLYElement& e, std::vector<Column>& columns, const char* name)
{
  return columns[static_cast<std::size_t>(Find(e, name) - e.Properties.data())];
}

template<typename Array>
vtkSmartPointer<Array> NewArray(const char* name, int components, vtkIdType tuples)
{
  auto array = vtkSmartPointer<Array>::New();
  array->SetName(name);
  array->SetNumberOfComponents(components);
  array->SetNumberOfTuples(tuples);
  if (array->GetNumberOfTuples() != tuples)
  {
    throw std::bad_alloc();
  }
  return array;
}

// Points the columns `names` (in that order) at the components of `array`.
template<typename T>
void Target(const PLYElement& e, std::vector<Column>& columns,
  std::initializer_list<const char*> names, T* values, int components)
{
  int component = 0;
  for (const char* name : names)
  {
    Column& c = ColumnOf(e, columns, name);
    if constexpr (std::is_same<T, float>::value)
    {
      c.Floats = values + component;
      c.FloatStride = components;
    }
    else
    {
      c.Bytes = values + component;
      c.ByteStride = components;
    }
    ++component;
  }
}

// The element layout this decoder takes (see the header), with the kinds
// of values VTK's conversions handle the same way as here.
bool Covered(const PLYHeader& header)
{
  const std::vector<PLYElement>& elements = header.Elements;
  if (elements.empty() || elements.size() > 3 || elements[0].Name != "vertex" ||
    elements[0].Count == 0)
  {
    return false;
  }
  const bool secondFits = elements.size() < 2 || elements[1].Name == "face" ||
    (elements[1].Name == "edge" && elements.size() == 2);
  if (!secondFits || (elements.size() == 3 && elements[2].Name != "edge"))
  {
    return false;
  }
  const auto types = [](const PLYElement& e, std::initializer_list<const char*> names, bool real) {
    return std::all_of(names.begin(), names.end(), [&](const char* n) {
      const PLYValueType t = Find(e, n)->ValueType;
      return real ? IsReal(t) : t == PLYValueType::UInt8;
    });
  };
  for (const PLYElement& e : elements)
  {
    std::set<std::string> names;
    std::size_t lists = 0;
    for (const PLYProperty& p : e.Properties)
    {
      lists += p.IsList ? 1 : 0;
      if (!names.insert(p.Name).second)
      {
        return false;
      }
    }
    if (e.Name == "face")
    {
      const PLYProperty* corners = Find(e, "vertex_indices");
      corners = corners ? corners : Find(e, "vertex_index");
      if (lists != 1 || !corners || !corners->IsList || IsReal(corners->ValueType) ||
        Find(e, "intensity"))
      {
        return false;
      }
      if (HasAll(e, { "red", "green", "blue" }) && !types(e, { "red", "green", "blue" }, false))
      {
        return false;
      }
      if (HasAll(e, { "red", "green", "blue", "alpha" }) && !types(e, { "alpha" }, false))
      {
        return false;
      }
    }
    else if (lists > 0)
    {
      return false;
    }
  }
  const PLYElement& v = elements[0];
  if (!types(v, { "x", "y", "z" }, true))
  {
    return false;
  }
  if (HasAll(v, { "nx", "ny", "nz" }) && !types(v, { "nx", "ny", "nz" }, true))
  {
    return false;
  }
  if (HasAll(v, { "u", "v" })
      ? !types(v, { "u", "v" }, true)
      : HasAll(v, { "texture_u", "texture_v" }) && !types(v, { "texture_u", "texture_v" }, true))
  {
    return false;
  }
  const bool rgb = HasAll(v, { "red", "green", "blue" });
  const bool diffuse = !rgb && HasAll(v, { "diffuse_red", "diffuse_green", "diffuse_blue" });
  if ((rgb && !types(v, { "red", "green", "blue" }, false)) ||
    (diffuse && !types(v, { "diffuse_red", "diffuse_green", "diffuse_blue" }, false)) ||
    ((rgb || diffuse) && Find(v, "alpha") && !types(v, { "alpha" }, false)))
  {
    return false;
  }
  return true;
}

// The columns of an element: their offsets in a binary record, and the
// extra properties among them (added to `extras`, their values allocated).
std::vector<Column> Columns(const PLYElement& e, std::vector<PLYExtraProperty>& extras)
{
  std::vector<Column> columns(e.Properties.size());
  std::size_t offset = 0;
  for (std::size_t k = 0; k < e.Properties.size(); ++k)
  {
    const PLYProperty& p = e.Properties[k];
    columns[k].Type = p.ValueType;
    columns[k].Offset = offset;
    offset += PLYValueSize(p.ValueType);
    if (IsPLYExtraProperty(e.Name, p))
    {
      PLYExtraProperty extra;
      extra.Element = e.Name;
      extra.Name = p.Name;
      extra.Type = p.ValueType;
      extra.Values.resize(static_cast<std::size_t>(e.Count));
      extras.push_back(std::move(extra));
    }
  }
  return columns;
}

// Points the columns of extra properties at their values (after `extras`
// has stopped growing).
void TargetExtras(
  const PLYElement& e, std::vector<Column>& columns, std::vector<PLYExtraProperty>& extras)
{
  for (PLYExtraProperty& extra : extras)
  {
    if (extra.Element == e.Name)
    {
      ColumnOf(e, columns, extra.Name.c_str()).Exact = extra.Values.data();
    }
  }
}

// The arrays VTK's reader makes of the vertices, with the columns pointed
// at them.
void VertexArrays(const PLYElement& v, std::vector<Column>& columns, vtkPolyData* data)
{
  const vtkIdType n = static_cast<vtkIdType>(v.Count);
  vtkPointData* pd = data->GetPointData();
  const bool rgb = HasAll(v, { "red", "green", "blue" });
  const bool diffuse = !rgb && HasAll(v, { "diffuse_red", "diffuse_green", "diffuse_blue" });
  if (rgb || diffuse)
  {
    const bool alpha = Find(v, "alpha") != nullptr;
    auto colours = NewArray<vtkUnsignedCharArray>(alpha ? "RGBA" : "RGB", alpha ? 4 : 3, n);
    unsigned char* values = colours->GetPointer(0);
    if (rgb)
    {
      Target(v, columns, { "red", "green", "blue" }, values, alpha ? 4 : 3);
    }
    else
    {
      Target(v, columns, { "diffuse_red", "diffuse_green", "diffuse_blue" }, values, alpha ? 4 : 3);
    }
    if (alpha)
    {
      Target(v, columns, { "alpha" }, values + 3, 4);
    }
    pd->SetScalars(colours);
  }
  if (HasAll(v, { "nx", "ny", "nz" }))
  {
    auto normals = NewArray<vtkFloatArray>("Normals", 3, n);
    Target(v, columns, { "nx", "ny", "nz" }, normals->GetPointer(0), 3);
    pd->SetNormals(normals);
  }
  const bool uv = HasAll(v, { "u", "v" });
  if (uv || HasAll(v, { "texture_u", "texture_v" }))
  {
    auto tcoords = NewArray<vtkFloatArray>("TCoords", 2, n);
    if (uv)
    {
      Target(v, columns, { "u", "v" }, tcoords->GetPointer(0), 2);
    }
    else
    {
      Target(v, columns, { "texture_u", "texture_v" }, tcoords->GetPointer(0), 2);
    }
    pd->SetTCoords(tcoords);
  }
  auto coordinates = NewArray<vtkFloatArray>("Points", 3, n);
  Target(v, columns, { "x", "y", "z" }, coordinates->GetPointer(0), 3);
  vtkNew<vtkPoints> points;
  points->SetData(coordinates);
  data->SetPoints(points);
}

// The decoding of one covered file, mapped.
class Decoder
{
public:
  Decoder(const MappedFile& file, const PLYHeader& header)
    : End(file.Data + file.Size)
    , Header(header)
    , Swap(header.BigEndian != HostIsBigEndian())
  {
  }

  // The fixed-size records (binary) or lines (ASCII) of an element from
  // the cursor on; false when the file does not hold them all.
  bool Fixed(const PLYElement& e, const std::vector<Column>& columns);
  // The faces from the cursor on into `polys`; false when the file does not
  // hold them or a face is not covered.
  bool Faces(
    const PLYElement& e, const std::vector<Column>& columns, vtkIdType points, vtkCellArray* polys);

  const char* Cursor = nullptr;

private:
  bool FixedBinary(const PLYElement& e, const std::vector<Column>& columns);
  bool FixedAscii(const PLYElement& e, const std::vector<Column>& columns);

  const char* const End;
  const PLYHeader& Header;
  const bool Swap;
};

bool Decoder::Fixed(const PLYElement& e, const std::vector<Column>& columns)
{
  return this->Header.Binary ? this->FixedBinary(e, columns) : this->FixedAscii(e, columns);
}

bool Decoder::FixedBinary(const PLYElement& e, const std::vector<Column>& columns)
{
  std::size_t record = 0;
  for (const PLYProperty& p : e.Properties)
  {
    record += PLYValueSize(p.ValueType);
  }
  const std::size_t left = static_cast<std::size_t>(this->End - this->Cursor);
  if (e.Count > left / record)
  {
    return false;
  }
  const char* const base = this->Cursor;
  this->Cursor += static_cast<std::size_t>(e.Count) * record;
  std::vector<const Column*> used;
  for (const Column& c : columns)
  {
    if (c.Floats || c.Bytes || c.Exact)
    {
      used.push_back(&c);
    }
  }
  const bool swap = this->Swap;
  vtkSMPTools::For(0, static_cast<vtkIdType>(e.Count), [&](vtkIdType first, vtkIdType last) {
    for (vtkIdType i = first; i < last; ++i)
    {
      const char* at = base + static_cast<std::size_t>(i) * record;
      for (const Column* c : used)
      {
        const double value = DecodeBinary(at + c->Offset, c->Type, swap);
        Store(*c, i, value, c->Bytes ? static_cast<long>(value) : 0);
      }
    }
  });
  return true;
}

bool Decoder::FixedAscii(const PLYElement& e, const std::vector<Column>& columns)
{
  std::vector<const char*> lines;
  if (!FindLines(this->Cursor, this->End, e.Count, lines))
  {
    return false;
  }
  std::atomic<bool> good(true);
  const char* const end = this->End;
  vtkSMPTools::For(0, static_cast<vtkIdType>(e.Count), [&](vtkIdType first, vtkIdType last) {
    char buffer[LineCapacity];
    std::vector<const char*> words;
    for (vtkIdType i = first; i < last; ++i)
    {
      if (!CopyLine(lines[static_cast<std::size_t>(i)], end, buffer))
      {
        good = false;
        return;
      }
      SplitWords(buffer, words);
      if (words.size() < columns.size())
      {
        good = false;
        return;
      }
      for (std::size_t k = 0; k < columns.size(); ++k)
      {
        const Column& c = columns[k];
        if (c.Floats || c.Bytes || c.Exact)
        {
          long whole = 0;
          const double value = DecodeWord(words[k], c.Type, whole);
          Store(c, i, value, whole);
        }
      }
    }
  });
  return good;
}

bool Decoder::Faces(
  const PLYElement& e, const std::vector<Column>& columns, vtkIdType points, vtkCellArray* polys)
{
  const vtkIdType faces = static_cast<vtkIdType>(e.Count);
  auto offsets = vtkSmartPointer<vtkTypeInt64Array>::New();
  offsets->SetNumberOfValues(faces + 1);
  auto connectivity = vtkSmartPointer<vtkTypeInt64Array>::New();
  if (offsets->GetNumberOfValues() != faces + 1 ||
    !connectivity->Allocate(CornersPerFaceGuess * faces))
  {
    throw std::bad_alloc();
  }
  vtkTypeInt64* offset = offsets->GetPointer(0);
  offset[0] = 0;
  const auto corner = [points, &connectivity](double v) {
    if (!(v >= 0 && v < static_cast<double>(points)) || v != std::floor(v))
    {
      return false;
    }
    // Grown here, since the array's own growth does not report a failure.
    const vtkIdType used = connectivity->GetNumberOfValues();
    if (used >= connectivity->GetSize() && !connectivity->Resize(2 * used + 1))
    {
      throw std::bad_alloc();
    }
    connectivity->InsertNextValue(static_cast<vtkTypeInt64>(v));
    return true;
  };
  char buffer[LineCapacity];
  std::vector<const char*> words;
  for (vtkIdType f = 0; f < faces; ++f)
  {
    double count = 0;
    if (this->Header.Binary)
    {
      for (std::size_t k = 0; k < e.Properties.size(); ++k)
      {
        const PLYProperty& p = e.Properties[k];
        const std::size_t size = PLYValueSize(p.IsList ? p.CountType : p.ValueType);
        if (static_cast<std::size_t>(this->End - this->Cursor) < size)
        {
          return false;
        }
        const double value =
          DecodeBinary(this->Cursor, p.IsList ? p.CountType : p.ValueType, this->Swap);
        this->Cursor += size;
        if (!p.IsList)
        {
          Store(columns[k], f, value, columns[k].Bytes ? static_cast<long>(value) : 0);
          continue;
        }
        const std::size_t item = PLYValueSize(p.ValueType);
        count = value;
        if (!(count >= 0 && count <= MaxCorners) ||
          count * static_cast<double>(item) > static_cast<double>(this->End - this->Cursor))
        {
          return false;
        }
        for (int c = 0; c < static_cast<int>(count); ++c, this->Cursor += item)
        {
          if (!corner(DecodeBinary(this->Cursor, p.ValueType, this->Swap)))
          {
            return false;
          }
        }
      }
    }
    else
    {
      const char* line = this->Cursor;
      if (line >= this->End || !CopyLine(line, this->End, buffer))
      {
        return false;
      }
      const char* eol = static_cast<const char*>(std::memchr(line, '\n', this->End - line));
      this->Cursor = eol ? eol + 1 : this->End;
      SplitWords(buffer, words);
      std::size_t at = 0;
      for (std::size_t k = 0; k < e.Properties.size(); ++k)
      {
        const PLYProperty& p = e.Properties[k];
        if (at >= words.size())
        {
          return false;
        }
        long whole = 0;
        const double value = DecodeWord(words[at++], p.IsList ? p.CountType : p.ValueType, whole);
        if (!p.IsList)
        {
          Store(columns[k], f, value, whole);
          continue;
        }
        count = value;
        if (!(count >= 0 && count <= MaxCorners) || count > static_cast<double>(words.size() - at))
        {
          return false;
        }
        for (int c = 0; c < static_cast<int>(count); ++c)
        {
          if (!corner(DecodeWord(words[at++], p.ValueType, whole)))
          {
            return false;
          }
        }
      }
    }
    offset[f + 1] = offset[f] + static_cast<vtkTypeInt64>(count);
  }
  polys->SetData(offsets, connectivity);
  return true;
}
} // namespace

const char* const PLYUnendedLine =
  "the last line of the PLY file has no line break, which VTK's PLY reader (needed for this "
  "file's contents) cannot read; end the file with a line break";

std::string WhyVTKCannotReadPLY(const std::string& path)
{
  {
    const MappedFile file(path);
    PLYHeader header;
    std::string why;
    if (!file.Data || !ReadPLYHeader(file.Data, file.Size, header, why) || header.Binary)
    {
      return "";
    }
    for (const PLYElement& e : header.Elements)
    {
      for (const PLYProperty& p : e.Properties)
      {
        const bool corners =
          e.Name == "face" && (p.Name == "vertex_indices" || p.Name == "vertex_index");
        if (p.IsList && !corners && (e.Name == "vertex" || e.Name == "face"))
        {
          return "VTK's PLY reader (needed for this file's contents) cannot read the list '" +
            p.Name + "' of the " + e.Name + " element of an ASCII file; write the file in binary";
        }
      }
    }
  }
  return PLYLastLineIsUnended(path) ? PLYUnendedLine : "";
}

ScopedPLYDecodingOff::ScopedPLYDecodingOff()
{
  ++DecodingOff;
}

ScopedPLYDecodingOff::~ScopedPLYDecodingOff()
{
  --DecodingOff;
}

PLYDecoding DecodePLYFile(const std::string& path, vtkSmartPointer<vtkPolyData>& data,
  std::vector<PLYExtraProperty>& extras)
{
  data = nullptr;
  extras.clear();
  if (DecodingOff.load() > 0)
  {
    return PLYDecoding::NotCovered;
  }
  const MappedFile file(path);
  PLYHeader header;
  std::string why;
  if (!file.Data || !ReadPLYHeader(file.Data, file.Size, header, why) || !Covered(header))
  {
    return PLYDecoding::NotCovered;
  }
  std::vector<std::vector<Column>> columns;
  for (const PLYElement& e : header.Elements)
  {
    columns.push_back(Columns(e, extras));
  }
  auto output = vtkSmartPointer<vtkPolyData>::New();
  vtkSmartPointer<vtkCellArray> polys;
  for (std::size_t ei = 0; ei < header.Elements.size(); ++ei)
  {
    const PLYElement& e = header.Elements[ei];
    TargetExtras(e, columns[ei], extras);
    if (e.Name == "vertex")
    {
      VertexArrays(e, columns[ei], output);
    }
    else if (e.Name == "face" && HasAll(e, { "red", "green", "blue" }))
    {
      // VTK's reader names the colours RGB or RGBA and asks for "RGB" as
      // the active scalars either way.
      const bool alpha = Find(e, "alpha") != nullptr;
      auto colours = NewArray<vtkUnsignedCharArray>(
        alpha ? "RGBA" : "RGB", alpha ? 4 : 3, static_cast<vtkIdType>(e.Count));
      Target(e, columns[ei], { "red", "green", "blue" }, colours->GetPointer(0), alpha ? 4 : 3);
      if (alpha)
      {
        Target(e, columns[ei], { "alpha" }, colours->GetPointer(0) + 3, 4);
      }
      output->GetCellData()->AddArray(colours);
      output->GetCellData()->SetActiveScalars("RGB");
    }
  }
  Decoder decoder(file, header);
  decoder.Cursor = file.Data + header.DataOffset;
  for (std::size_t ei = 0; ei < header.Elements.size(); ++ei)
  {
    const PLYElement& e = header.Elements[ei];
    if (e.Name == "face")
    {
      polys = vtkSmartPointer<vtkCellArray>::New();
      if (!decoder.Faces(e, columns[ei], output->GetNumberOfPoints(), polys))
      {
        extras.clear();
        return PLYDecoding::NotCovered;
      }
    }
    else if (!decoder.Fixed(e, columns[ei]))
    {
      extras.clear();
      return PLYDecoding::NotCovered;
    }
  }
  if (polys)
  {
    output->SetPolys(polys);
  }
  data = output;
  return PLYDecoding::Decoded;
}
} // namespace orvane
