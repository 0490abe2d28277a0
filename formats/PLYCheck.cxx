#include "PLYCheck.h"

#include "MappedFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

namespace orvane
{
namespace
{
// The PLY reader reads ASCII lines into a buffer of this size; longer lines
// would be split and misread.
constexpr std::size_t MaxLineLength = 4000;

enum class Type
{
  Invalid,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Float32,
  Float64
};

Type ParseType(const std::string& t)
{
  if (t == "char" || t == "int8")
    return Type::Int8;
  if (t == "uchar" || t == "uint8")
    return Type::UInt8;
  if (t == "short" || t == "int16")
    return Type::Int16;
  if (t == "ushort" || t == "uint16")
    return Type::UInt16;
  if (t == "int" || t == "int32")
    return Type::Int32;
  if (t == "uint" || t == "uint32")
    return Type::UInt32;
  if (t == "float" || t == "float32")
    return Type::Float32;
  if (t == "double" || t == "float64")
    return Type::Float64;
  return Type::Invalid;
}

// The same type as the header's API names it (Invalid never reaches here).
PLYValueType PublicType(Type t)
{
  switch (t)
  {
    case Type::Int8:
      return PLYValueType::Int8;
    case Type::UInt8:
      return PLYValueType::UInt8;
    case Type::Int16:
      return PLYValueType::Int16;
    case Type::UInt16:
      return PLYValueType::UInt16;
    case Type::Int32:
      return PLYValueType::Int32;
    case Type::UInt32:
      return PLYValueType::UInt32;
    case Type::Float32:
      return PLYValueType::Float32;
    default:
      return PLYValueType::Float64;
  }
}

std::size_t SizeOf(Type t)
{
  switch (t)
  {
    case Type::Int8:
    case Type::UInt8:
      return 1;
    case Type::Int16:
    case Type::UInt16:
      return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32:
      return 4;
    case Type::Float64:
      return 8;
    default:
      return 0;
  }
}

struct Property
{
  std::string Name;
  bool IsList = false;
  Type CountType = Type::Invalid;
  Type ValueType = Type::Invalid;
};

struct Element
{
  std::string Name;
  unsigned long long Count = 0;
  std::vector<Property> Properties;
};

// Splits a line into words the way the PLY reader does: at spaces and tabs
// only (other white space stays inside a word).
std::vector<std::string> Words(const std::string& line)
{
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size())
  {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
      ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t')
      ++at;
    if (at > start)
      words.push_back(line.substr(start, at - start));
  }
  return words;
}

// Decodes one binary value as a double (integers exactly up to 2^53).
double Decode(const unsigned char* p, Type t, bool bigEndian)
{
  unsigned char b[8];
  const std::size_t n = SizeOf(t);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = bigEndian ? p[n - 1 - i] : p[i];
  switch (t)
  {
    case Type::Int8:
      return static_cast<std::int8_t>(b[0]);
    case Type::UInt8:
      return b[0];
    case Type::Int16:
    {
      std::int16_t v;
      std::memcpy(&v, b, 2);
      return v;
    }
    case Type::UInt16:
    {
      std::uint16_t v;
      std::memcpy(&v, b, 2);
      return v;
    }
    case Type::Int32:
    {
      std::int32_t v;
      std::memcpy(&v, b, 4);
      return v;
    }
    case Type::UInt32:
    {
      std::uint32_t v;
      std::memcpy(&v, b, 4);
      return v;
    }
    case Type::Float32:
    {
      float v;
      std::memcpy(&v, b, 4);
      return v;
    }
    case Type::Float64:
    {
      double v;
      std::memcpy(&v, b, 8);
      return v;
    }
    default:
      return 0;
  }
}

// The value the reader's ASCII conversion makes of a word: integers through
// atoi, reals through atof.
double AsciiValue(const std::string& word, Type t)
{
  if (t == Type::Float32 || t == Type::Float64)
    return std::atof(word.c_str());
  return static_cast<double>(std::strtol(word.c_str(), nullptr, 10));
}

bool IsNumber(const std::string& word)
{
  char* stop = nullptr;
  std::strtod(word.c_str(), &stop);
  return stop != word.c_str() && *stop == '\0';
}

// A number without a fraction ("2", "2.0"; not "1.5"), which the reader's
// integer conversion reads as the number it is.
bool IsWholeNumber(const std::string& word)
{
  char* stop = nullptr;
  const double value = std::strtod(word.c_str(), &stop);
  return stop != word.c_str() && *stop == '\0' && std::isfinite(value) &&
    value == std::floor(value) && std::fabs(value) < 2147483648.0;
}

bool IsCornerList(const Element& e, const Property& p)
{
  return e.Name == "face" && p.IsList && (p.Name == "vertex_indices" || p.Name == "vertex_index");
}
} // namespace

namespace
{
// Called with every value of a property that is not a list: the element's
// position in the header, the instance, the property's position, the value.
using PLYVisitor = std::function<void(std::size_t, unsigned long long, std::size_t, double)>;

// Walks a PLY file; with `headerOnly` stops after the header (checked and
// handed to `header`).
bool WalkPLY(const std::string& path, std::string& why, std::vector<Element>* header,
  const PLYVisitor* visit, bool headerOnly = false)
{
  MappedFile file(path);
  if (!file.Data)
  {
    why = "cannot map the file";
    return false;
  }
  const char* const begin = file.Data;
  const char* const end = file.Data + file.Size;
  const char* cursor = begin;

  // Header ----------------------------------------------------------------
  auto nextLine = [&](std::string& line) -> bool {
    if (cursor >= end)
      return false;
    const char* eol = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
    const char* stop = eol ? eol : end;
    line.assign(cursor, stop);
    cursor = eol ? eol + 1 : end;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    return true;
  };

  std::string line;
  if (!nextLine(line) || line != "ply")
  {
    why = "the file does not start with \"ply\"";
    return false;
  }
  std::vector<Element> elements;
  bool binary = false, bigEndian = false, sawFormat = false, ended = false;
  while (nextLine(line))
  {
    if (line.size() >= MaxLineLength || std::any_of(line.begin(), line.end(), [](char c) {
          const unsigned char u = static_cast<unsigned char>(c);
          return u > 126 || (u < 32 && u != '\t');
        }))
    {
      why = "the PLY header has a malformed line";
      return false;
    }
    const std::vector<std::string> w = Words(line);
    if (w.empty())
    {
      why = "the PLY header has an empty line";
      return false;
    }
    if (w[0] == "comment" || w[0] == "obj_info")
      continue;
    if (w[0] == "format")
    {
      if (w.size() != 3 ||
        (w[1] != "ascii" && w[1] != "binary_little_endian" && w[1] != "binary_big_endian"))
      {
        why = "the PLY header has an unknown format";
        return false;
      }
      binary = w[1] != "ascii";
      bigEndian = w[1] == "binary_big_endian";
      sawFormat = true;
    }
    else if (w[0] == "element")
    {
      char* stop = nullptr;
      if (w.size() != 3 || w[2].empty() || w[2][0] == '-')
      {
        why = "the PLY header has a malformed element line";
        return false;
      }
      errno = 0;
      Element e;
      e.Name = w[1];
      e.Count = std::strtoull(w[2].c_str(), &stop, 10);
      // The reader keeps counts in an int.
      if (*stop != '\0' || errno != 0 || e.Count > 0x7fffffffULL)
      {
        why = "the PLY header has a bad count for element '" + w[1] + "'";
        return false;
      }
      elements.push_back(e);
    }
    else if (w[0] == "property")
    {
      if (elements.empty())
      {
        why = "the PLY header has a property outside any element";
        return false;
      }
      Property p;
      if (w.size() == 5 && w[1] == "list")
      {
        p.IsList = true;
        p.CountType = ParseType(w[2]);
        p.ValueType = ParseType(w[3]);
        p.Name = w[4];
        if (p.CountType == Type::Invalid || p.CountType == Type::Float32 ||
          p.CountType == Type::Float64 || p.ValueType == Type::Invalid)
        {
          why = "the PLY header has a list property with bad types";
          return false;
        }
      }
      else if (w.size() == 3 && w[1] != "list")
      {
        p.ValueType = ParseType(w[1]);
        p.Name = w[2];
        if (p.ValueType == Type::Invalid)
        {
          why = "the PLY header has a property of unknown type '" + w[1] + "'";
          return false;
        }
      }
      else
      {
        why = "the PLY header has a malformed property line";
        return false;
      }
      elements.back().Properties.push_back(p);
    }
    else if (w[0] == "end_header" && w.size() == 1)
    {
      ended = true;
      break;
    }
    else
    {
      why = "the PLY header has an unknown line '" + w[0] + "'";
      return false;
    }
  }
  if (!sawFormat || !ended)
  {
    why = "the PLY header is incomplete";
    return false;
  }

  // The reader reads the "vertex" and "face" elements in file order and does
  // not step over other elements, so those may only follow them; each of the
  // two may appear once.
  std::size_t lastKnown = 0, vertexElements = 0, faceElements = 0;
  for (std::size_t i = 0; i < elements.size(); ++i)
  {
    if (elements[i].Name == "vertex" || elements[i].Name == "face")
    {
      lastKnown = i;
      (elements[i].Name == "vertex" ? vertexElements : faceElements)++;
    }
  }
  if (vertexElements > 1 || faceElements > 1)
  {
    why = "the PLY header declares vertices or faces twice";
    return false;
  }
  for (std::size_t i = 0; i < lastKnown; ++i)
  {
    if (elements[i].Name != "vertex" && elements[i].Name != "face")
    {
      why = "the PLY element '" + elements[i].Name + "' comes before the vertices or faces";
      return false;
    }
  }

  // VTK's reader frees memory it never allocated when it closes a file with
  // an element that has no properties.
  for (const Element& e : elements)
  {
    if (e.Properties.empty())
    {
      why = "the PLY element '" + e.Name.substr(0, 40) + "' has no properties";
      return false;
    }
  }

  // The reader fails (and then stumbles over its own closed file) without
  // vertex coordinates.
  const auto vertexElement = std::find_if(
    elements.begin(), elements.end(), [](const Element& e) { return e.Name == "vertex"; });
  for (const char* coordinate : { "x", "y", "z" })
  {
    if (vertexElement == elements.end() ||
      std::none_of(vertexElement->Properties.begin(), vertexElement->Properties.end(),
        [coordinate](const Property& p) { return !p.IsList && p.Name == coordinate; }))
    {
      why = "the PLY file has no vertex coordinates";
      return false;
    }
  }

  if (header)
  {
    *header = elements;
  }
  if (headerOnly)
  {
    return true;
  }
  unsigned long long vertices = 0;
  for (const Element& e : elements)
  {
    if (e.Name == "vertex")
      vertices = e.Count;
    // The reader takes the corners of faces from one list property and
    // misreads faces that have none.
    if (e.Name == "face" && e.Count > 0 &&
      std::none_of(e.Properties.begin(), e.Properties.end(),
        [&e](const Property& p) { return IsCornerList(e, p); }))
    {
      why = "the PLY faces have no list of vertex indices";
      return false;
    }
  }

  // Body --------------------------------------------------------------------
  auto badCorner = [vertices](double v) {
    return !(v >= 0 && v < static_cast<double>(vertices)) || v != std::floor(v);
  };
  for (std::size_t ei = 0; ei < elements.size(); ++ei)
  {
    const Element& e = elements[ei];
    for (unsigned long long i = 0; i < e.Count; ++i)
    {
      if (binary)
      {
        for (std::size_t pi = 0; pi < e.Properties.size(); ++pi)
        {
          const Property& p = e.Properties[pi];
          if (!p.IsList)
          {
            if (static_cast<std::size_t>(end - cursor) < SizeOf(p.ValueType))
            {
              why = "the PLY data ends inside element '" + e.Name + "'";
              return false;
            }
            if (visit)
            {
              (*visit)(ei, i, pi,
                Decode(reinterpret_cast<const unsigned char*>(cursor), p.ValueType, bigEndian));
            }
            cursor += SizeOf(p.ValueType);
            continue;
          }
          if (static_cast<std::size_t>(end - cursor) < SizeOf(p.CountType))
          {
            why = "the PLY data ends inside element '" + e.Name + "'";
            return false;
          }
          const double n =
            Decode(reinterpret_cast<const unsigned char*>(cursor), p.CountType, bigEndian);
          cursor += SizeOf(p.CountType);
          const std::size_t item = SizeOf(p.ValueType);
          if (n < 0 || n > static_cast<double>(static_cast<std::size_t>(end - cursor) / item))
          {
            why = "a PLY list in element '" + e.Name + "' is longer than the data";
            return false;
          }
          const std::size_t count = static_cast<std::size_t>(n);
          if (IsCornerList(e, p))
          {
            for (std::size_t k = 0; k < count; ++k)
            {
              if (badCorner(Decode(reinterpret_cast<const unsigned char*>(cursor + k * item),
                    p.ValueType, bigEndian)))
              {
                why = "a PLY face refers to a vertex that does not exist";
                return false;
              }
            }
          }
          cursor += count * item;
        }
      }
      else
      {
        if (!nextLine(line))
        {
          why = "the PLY data ends before all of element '" + e.Name + "' is read";
          return false;
        }
        if (line.size() >= MaxLineLength || line.find('\0') != std::string::npos)
        {
          why = "the PLY data has a malformed line";
          return false;
        }
        const std::vector<std::string> w = Words(line);
        // The reader treats some words specially (names of properties);
        // data lines hold numbers only.
        if (!std::all_of(w.begin(), w.end(), IsNumber))
        {
          why = "a PLY line of element '" + e.Name + "' holds something other than numbers";
          return false;
        }
        std::size_t at = 0;
        for (std::size_t pi = 0; pi < e.Properties.size(); ++pi)
        {
          const Property& p = e.Properties[pi];
          if (at >= w.size())
          {
            why = "a PLY line of element '" + e.Name + "' has too few values";
            return false;
          }
          if (!p.IsList)
          {
            if (visit)
            {
              (*visit)(ei, i, pi, AsciiValue(w[at], p.ValueType));
            }
            ++at;
            continue;
          }
          if (!IsWholeNumber(w[at]))
          {
            why = "a PLY list in element '" + e.Name + "' has a count that is not a whole number";
            return false;
          }
          const double n = AsciiValue(w[at++], p.CountType);
          if (n < 0 || n > static_cast<double>(w.size() - at))
          {
            why = "a PLY list in element '" + e.Name + "' has too few values";
            return false;
          }
          const std::size_t count = static_cast<std::size_t>(n);
          if (IsCornerList(e, p))
          {
            for (std::size_t k = 0; k < count; ++k)
            {
              // The reader would take 1.5 as corner 1.
              if (!IsWholeNumber(w[at + k]) || badCorner(AsciiValue(w[at + k], p.ValueType)))
              {
                why = "a PLY face refers to a vertex that does not exist";
                return false;
              }
            }
          }
          at += count;
        }
      }
    }
  }
  return true;
}
} // namespace

bool CheckPLYStructure(const std::string& path, std::string& why)
{
  return WalkPLY(path, why, nullptr, nullptr);
}

bool ReadPLYExtraProperties(
  const std::string& path, std::vector<PLYExtraProperty>& properties, std::string& why)
{
  properties.clear();
  std::vector<Element> header;
  if (!WalkPLY(path, why, &header, nullptr, true))
  {
    return false;
  }
  // What vtkPLYReader reads itself.
  static const char* const vertexKnown[] = { "x", "y", "z", "nx", "ny", "nz", "red", "green",
    "blue", "alpha", "u", "v", "texture_u", "texture_v" };
  static const char* const faceKnown[] = { "red", "green", "blue", "alpha" };
  // [element][property] -> position in `properties`, or -1
  std::vector<std::vector<int>> wanted(header.size());
  for (std::size_t ei = 0; ei < header.size(); ++ei)
  {
    const Element& e = header[ei];
    wanted[ei].assign(e.Properties.size(), -1);
    const bool vertex = e.Name == "vertex";
    if (!vertex && e.Name != "face")
    {
      continue;
    }
    for (std::size_t pi = 0; pi < e.Properties.size(); ++pi)
    {
      const Property& p = e.Properties[pi];
      const auto known = [&p](const char* name) { return p.Name == name; };
      // VTK's reader keeps coordinates in single precision: double ones
      // are read here as well, so that they can replace its points.
      const bool doubleCoordinate =
        vertex && p.ValueType == Type::Float64 && (p.Name == "x" || p.Name == "y" || p.Name == "z");
      const bool standard = !doubleCoordinate &&
        (vertex ? std::any_of(std::begin(vertexKnown), std::end(vertexKnown), known)
                : std::any_of(std::begin(faceKnown), std::end(faceKnown), known));
      if (p.IsList || standard)
      {
        continue;
      }
      PLYExtraProperty extra;
      extra.Element = e.Name;
      extra.Name = p.Name;
      extra.Type = PublicType(p.ValueType);
      extra.Values.resize(static_cast<std::size_t>(e.Count));
      wanted[ei][pi] = static_cast<int>(properties.size());
      properties.push_back(std::move(extra));
    }
  }
  if (properties.empty())
  {
    return true;
  }
  const PLYVisitor visit = [&](std::size_t ei, unsigned long long i, std::size_t pi, double v) {
    const int slot = wanted[ei][pi];
    if (slot >= 0)
    {
      properties[static_cast<std::size_t>(slot)].Values[static_cast<std::size_t>(i)] = v;
    }
  };
  return WalkPLY(path, why, nullptr, &visit);
}
} // namespace orvane
