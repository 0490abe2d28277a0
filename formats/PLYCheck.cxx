#include "PLYCheck.h"

#include "MappedFile.h"

#include <ClassicNumbers.h>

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
// Header lines hold printable ASCII and tabs only.
constexpr unsigned char FirstPrintable = 32;
constexpr unsigned char LastPrintable = 126;
// The reader keeps element counts in an int.
constexpr unsigned long long MaxElementCount = 0x7fffffffULL;
// Longest part of an element's name quoted in a message.
constexpr std::size_t MaxNameInMessage = 40;
// Whole numbers that the reader's integer conversion (an int) holds: below
// 2^31 in magnitude.
constexpr double IntLimit = 2147483648.0;

// Invalid marks a type word that is not known. The header checks refuse it as a value type, so
// values in the body have a size of at least one byte.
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

// Takes both spellings of a type, so "uchar" and "uint8" give the same result. The match is exact,
// case included; for other words the result is Invalid, which the caller has to test.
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
  return t == Type::Invalid ? 0 : PLYValueSize(PublicType(t));
}

// One property line of the header. For a list, ValueType is the type of the items; CountType is
// set only for lists and stays Invalid otherwise.
struct Property
{
  std::string Name;
  bool IsList = false;
  Type CountType = Type::Invalid;
  Type ValueType = Type::Invalid;
};

// One element line and the property lines below it. The properties keep the order of the file,
// because the body stores the values of each instance in that order.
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
    // Blanks at the end of a line leave an empty stretch here, which is not a word: " 3  0 1 "
    // gives "3", "0" and "1".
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
  // Puts the lowest byte first, which the copies below expect on a little-endian machine. The
  // big-endian bytes 01 02 of an int16 become 02 01 and are read as 258.
  for (std::size_t i = 0; i < n; ++i)
    b[i] = bigEndian ? p[n - 1 - i] : p[i];
  switch (t)
  {
    case Type::Int8:
      // The signed type turns the byte 0xFF into -1 instead of 255; the test for negative list
      // counts relies on that.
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
// atoi, reals through atof, both in the "C" locale (the reader runs under
// ScopedClassicNumbers).
double AsciiValue(const std::string& word, Type t)
{
  if (t == Type::Float32 || t == Type::Float64)
    return ClassicStrtod(word.c_str(), nullptr);
  return static_cast<double>(ClassicStrtol(word.c_str(), nullptr));
}

bool IsNumber(const std::string& word)
{
  char* stop = nullptr;
  ClassicStrtod(word.c_str(), &stop);
  return stop != word.c_str() && *stop == '\0';
}

// A number without a fraction ("2", "2.0"; not "1.5"), which the reader's
// integer conversion reads as the number it is.
bool IsWholeNumber(const std::string& word)
{
  char* stop = nullptr;
  const double value = ClassicStrtod(word.c_str(), &stop);
  return stop != word.c_str() && *stop == '\0' && std::isfinite(value) &&
    value == std::floor(value) && std::fabs(value) < IntLimit;
}

// VTK's reader replaces the first "vertex_index" of every header line by
// "vertex_indices" and drops the rest of the line: a property named
// "vertex_index" becomes the corner list, but other names holding those
// letters would change (into the corner list's name, say) and other lines
// would lose words. Only the two names of the corner list are let through.
bool RenamedByReader(const std::string& line, const std::vector<std::string>& w)
{
  const std::size_t at = line.find("vertex_index");
  if (at == std::string::npos)
  {
    return false;
  }
  const bool cornerName =
    w[0] == "property" && (w.back() == "vertex_index" || w.back() == "vertex_indices");
  return !cornerName || line.find("vertex_index", at + 1) != std::string::npos;
}

// Decides which lists have their items compared with the number of vertices. Other lists are
// checked for their length only.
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

// A walk over one PLY file: the header first, then every instance of every
// element. Each phase returns false with `Why` set at the first fault.
class PLYWalk
{
public:
  PLYWalk(const char* begin, const char* end, std::string& why, const PLYVisitor* visit)
    : Cursor(begin)
    , End(end)
    , Why(why)
    , Visit(visit)
  {
  }

  // Reads and checks the header's lines up to end_header.
  bool ReadHeader();
  // Checks what the reader expects of the elements as a whole.
  bool CheckElements() const;
  // Checks (and hands to the visitor) every instance of every element.
  bool WalkBody();

  std::vector<Element> Elements;
  // Where the walk has got to (after ReadHeader: the start of the body).
  const char* Position() const { return this->Cursor; }
  bool IsBinary() const { return this->Binary; }
  // Whether an ASCII element line ended at the end of the file without a
  // line break.
  bool Unended() const { return this->UnendedLine; }
  bool IsBigEndian() const { return this->BigEndian; }

private:
  // What a header line does to the walk of the header.
  enum class HeaderLine
  {
    Next,
    End,
    Fault
  };

  // The next line without its line break; false at the end of the file.
  bool NextLine(std::string& line);
  // Checks one header line and adds what it declares.
  HeaderLine ReadHeaderLine(const std::string& line);
  bool ReadElementLine(const std::vector<std::string>& w);
  bool ReadPropertyLine(const std::vector<std::string>& w);
  // The header's checks of the elements' order, properties and corners.
  bool CheckElementOrder() const;
  bool CheckElementProperties() const;
  bool CheckVertexCoordinates() const;
  bool CheckFaceCorners();
  // All instances of a binary element without lists, which have one size.
  bool SkipFixedSizeElement(std::size_t ei);
  // One instance of element `ei` in either encoding.
  bool WalkBinaryInstance(std::size_t ei, unsigned long long i);
  bool WalkAsciiInstance(std::size_t ei, unsigned long long i);
  // Whether `v` is not the index of a vertex.
  bool BadCorner(double v) const
  {
    return !(v >= 0 && v < static_cast<double>(this->Vertices)) || v != std::floor(v);
  }

  const char* Cursor;
  const char* const End;
  std::string& Why;
  const PLYVisitor* const Visit;
  std::string Line;
  bool Binary = false;
  bool BigEndian = false;
  bool SawFormat = false;
  bool UnendedLine = false;
  unsigned long long Vertices = 0;
};

bool PLYWalk::NextLine(std::string& line)
{
  if (this->Cursor >= this->End)
    return false;
  const char* eol =
    static_cast<const char*>(std::memchr(this->Cursor, '\n', this->End - this->Cursor));
  const char* stop = eol ? eol : this->End;
  line.assign(this->Cursor, stop);
  this->Cursor = eol ? eol + 1 : this->End;
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

bool PLYWalk::ReadHeader()
{
  if (!this->NextLine(this->Line) || this->Line != "ply")
  {
    this->Why = "the file does not start with \"ply\"";
    return false;
  }
  bool ended = false;
  while (this->NextLine(this->Line))
  {
    const HeaderLine kind = this->ReadHeaderLine(this->Line);
    if (kind == HeaderLine::Fault)
    {
      return false;
    }
    if (kind == HeaderLine::End)
    {
      ended = true;
      break;
    }
  }
  if (!this->SawFormat || !ended)
  {
    this->Why = "the PLY header is incomplete";
    return false;
  }
  return true;
}

PLYWalk::HeaderLine PLYWalk::ReadHeaderLine(const std::string& line)
{
  if (line.size() >= MaxLineLength || std::any_of(line.begin(), line.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u > LastPrintable || (u < FirstPrintable && u != '\t');
      }))
  {
    this->Why = "the PLY header has a malformed line";
    return HeaderLine::Fault;
  }
  const std::vector<std::string> w = Words(line);
  if (w.empty())
  {
    this->Why = "the PLY header has an empty line";
    return HeaderLine::Fault;
  }
  if (w[0] == "comment" || w[0] == "obj_info")
    return HeaderLine::Next;
  if (RenamedByReader(line, w))
  {
    this->Why = "the PLY header names something after 'vertex_index' in a way VTK's reader "
                "misreads: '" +
      w.back().substr(0, MaxNameInMessage) + "'";
    return HeaderLine::Fault;
  }
  if (w[0] == "format")
  {
    if (w.size() != 3 ||
      (w[1] != "ascii" && w[1] != "binary_little_endian" && w[1] != "binary_big_endian"))
    {
      this->Why = "the PLY header has an unknown format";
      return HeaderLine::Fault;
    }
    this->Binary = w[1] != "ascii";
    this->BigEndian = w[1] == "binary_big_endian";
    this->SawFormat = true;
    return HeaderLine::Next;
  }
  if (w[0] == "element")
    return this->ReadElementLine(w) ? HeaderLine::Next : HeaderLine::Fault;
  if (w[0] == "property")
    return this->ReadPropertyLine(w) ? HeaderLine::Next : HeaderLine::Fault;
  if (w[0] == "end_header" && w.size() == 1)
    return HeaderLine::End;
  this->Why = "the PLY header has an unknown line '" + w[0] + "'";
  return HeaderLine::Fault;
}

bool PLYWalk::ReadElementLine(const std::vector<std::string>& w)
{
  char* stop = nullptr;
  if (w.size() != 3 || w[2].empty() || w[2][0] == '-')
  {
    this->Why = "the PLY header has a malformed element line";
    return false;
  }
  errno = 0;
  Element e;
  e.Name = w[1];
  e.Count = std::strtoull(w[2].c_str(), &stop, 10);
  if (*stop != '\0' || errno != 0 || e.Count > MaxElementCount)
  {
    this->Why = "the PLY header has a bad count for element '" + w[1] + "'";
    return false;
  }
  this->Elements.push_back(e);
  return true;
}

bool PLYWalk::ReadPropertyLine(const std::vector<std::string>& w)
{
  if (this->Elements.empty())
  {
    this->Why = "the PLY header has a property outside any element";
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
      this->Why = "the PLY header has a list property with bad types";
      return false;
    }
  }
  else if (w.size() == 3 && w[1] != "list")
  {
    p.ValueType = ParseType(w[1]);
    p.Name = w[2];
    if (p.ValueType == Type::Invalid)
    {
      this->Why = "the PLY header has a property of unknown type '" + w[1] + "'";
      return false;
    }
  }
  else
  {
    this->Why = "the PLY header has a malformed property line";
    return false;
  }
  this->Elements.back().Properties.push_back(p);
  return true;
}

bool PLYWalk::CheckElements() const
{
  return this->CheckElementOrder() && this->CheckElementProperties() &&
    this->CheckVertexCoordinates();
}

bool PLYWalk::CheckElementOrder() const
{
  // The reader reads the "vertex" and "face" elements in file order and does
  // not step over other elements, so those may only follow them; each of the
  // two may appear once.
  const std::vector<Element>& elements = this->Elements;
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
    this->Why = "the PLY header declares vertices or faces twice";
    return false;
  }
  for (std::size_t i = 0; i < lastKnown; ++i)
  {
    if (elements[i].Name != "vertex" && elements[i].Name != "face")
    {
      this->Why = "the PLY element '" + elements[i].Name + "' comes before the vertices or faces";
      return false;
    }
  }
  return true;
}

bool PLYWalk::CheckElementProperties() const
{
  // VTK's reader frees memory it never allocated when it closes a file with
  // an element that has no properties.
  for (const Element& e : this->Elements)
  {
    if (e.Properties.empty())
    {
      this->Why = "the PLY element '" + e.Name.substr(0, MaxNameInMessage) + "' has no properties";
      return false;
    }
  }
  return true;
}

bool PLYWalk::CheckVertexCoordinates() const
{
  // The reader fails (and then stumbles over its own closed file) without
  // vertex coordinates.
  const auto vertexElement = std::find_if(this->Elements.begin(), this->Elements.end(),
    [](const Element& e) { return e.Name == "vertex"; });
  for (const char* coordinate : { "x", "y", "z" })
  {
    if (vertexElement == this->Elements.end() ||
      std::none_of(vertexElement->Properties.begin(), vertexElement->Properties.end(),
        [coordinate](const Property& p) { return !p.IsList && p.Name == coordinate; }))
    {
      this->Why = "the PLY file has no vertex coordinates";
      return false;
    }
  }
  return true;
}

bool PLYWalk::CheckFaceCorners()
{
  for (const Element& e : this->Elements)
  {
    if (e.Name == "vertex")
      this->Vertices = e.Count;
    // The reader takes the corners of faces from one list property and
    // misreads faces that have none.
    if (e.Name == "face" && e.Count > 0 &&
      std::none_of(e.Properties.begin(), e.Properties.end(),
        [&e](const Property& p) { return IsCornerList(e, p); }))
    {
      this->Why = "the PLY faces have no list of vertex indices";
      return false;
    }
  }
  return true;
}

bool PLYWalk::WalkBody()
{
  if (!this->CheckFaceCorners())
  {
    return false;
  }
  for (std::size_t ei = 0; ei < this->Elements.size(); ++ei)
  {
    const Element& e = this->Elements[ei];
    if (this->Binary && !this->Visit &&
      std::none_of(
        e.Properties.begin(), e.Properties.end(), [](const Property& p) { return p.IsList; }))
    {
      if (!this->SkipFixedSizeElement(ei))
      {
        return false;
      }
      continue;
    }
    const unsigned long long count = e.Count;
    for (unsigned long long i = 0; i < count; ++i)
    {
      if (!(this->Binary ? this->WalkBinaryInstance(ei, i) : this->WalkAsciiInstance(ei, i)))
      {
        return false;
      }
    }
  }
  return true;
}

bool PLYWalk::SkipFixedSizeElement(std::size_t ei)
{
  const Element& e = this->Elements[ei];
  std::size_t size = 0;
  for (const Property& p : e.Properties)
  {
    size += SizeOf(p.ValueType);
  }
  const unsigned long long left = static_cast<unsigned long long>(this->End - this->Cursor);
  if (size > 0 && e.Count > left / size)
  {
    this->Why = "the PLY data ends inside element '" + e.Name + "'";
    return false;
  }
  this->Cursor += e.Count * size;
  return true;
}

bool PLYWalk::WalkBinaryInstance(std::size_t ei, unsigned long long i)
{
  const Element& e = this->Elements[ei];
  const char* const end = this->End;
  const char*& cursor = this->Cursor;
  for (std::size_t pi = 0; pi < e.Properties.size(); ++pi)
  {
    const Property& p = e.Properties[pi];
    if (!p.IsList)
    {
      if (static_cast<std::size_t>(end - cursor) < SizeOf(p.ValueType))
      {
        this->Why = "the PLY data ends inside element '" + e.Name + "'";
        return false;
      }
      if (this->Visit)
      {
        (*this->Visit)(ei, i, pi,
          Decode(reinterpret_cast<const unsigned char*>(cursor), p.ValueType, this->BigEndian));
      }
      cursor += SizeOf(p.ValueType);
      continue;
    }
    if (static_cast<std::size_t>(end - cursor) < SizeOf(p.CountType))
    {
      this->Why = "the PLY data ends inside element '" + e.Name + "'";
      return false;
    }
    const double n =
      Decode(reinterpret_cast<const unsigned char*>(cursor), p.CountType, this->BigEndian);
    cursor += SizeOf(p.CountType);
    const std::size_t item = SizeOf(p.ValueType);
    if (n < 0 || n > static_cast<double>(static_cast<std::size_t>(end - cursor) / item))
    {
      this->Why = "a PLY list in element '" + e.Name + "' is longer than the data";
      return false;
    }
    const std::size_t count = static_cast<std::size_t>(n);
    if (IsCornerList(e, p))
    {
      for (std::size_t k = 0; k < count; ++k)
      {
        if (this->BadCorner(Decode(reinterpret_cast<const unsigned char*>(cursor + k * item),
              p.ValueType, this->BigEndian)))
        {
          this->Why = "a PLY face refers to a vertex that does not exist";
          return false;
        }
      }
    }
    cursor += count * item;
  }
  return true;
}

bool PLYWalk::WalkAsciiInstance(std::size_t ei, unsigned long long i)
{
  const Element& e = this->Elements[ei];
  std::string& line = this->Line;
  if (!this->NextLine(line))
  {
    this->Why = "the PLY data ends before all of element '" + e.Name + "' is read";
    return false;
  }
  this->UnendedLine = this->Cursor == this->End && this->End[-1] != '\n';
  if (line.size() >= MaxLineLength || line.find('\0') != std::string::npos)
  {
    this->Why = "the PLY data has a malformed line";
    return false;
  }
  const std::vector<std::string> w = Words(line);
  // The reader treats some words specially (names of properties);
  // data lines hold numbers only.
  if (!std::all_of(w.begin(), w.end(), IsNumber))
  {
    this->Why = "a PLY line of element '" + e.Name + "' holds something other than numbers";
    return false;
  }
  std::size_t at = 0;
  for (std::size_t pi = 0; pi < e.Properties.size(); ++pi)
  {
    const Property& p = e.Properties[pi];
    if (at >= w.size())
    {
      this->Why = "a PLY line of element '" + e.Name + "' has too few values";
      return false;
    }
    if (!p.IsList)
    {
      if (this->Visit)
      {
        (*this->Visit)(ei, i, pi, AsciiValue(w[at], p.ValueType));
      }
      ++at;
      continue;
    }
    if (!IsWholeNumber(w[at]))
    {
      this->Why = "a PLY list in element '" + e.Name + "' has a count that is not a whole number";
      return false;
    }
    const double n = AsciiValue(w[at++], p.CountType);
    if (n < 0 || n > static_cast<double>(w.size() - at))
    {
      this->Why = "a PLY list in element '" + e.Name + "' has too few values";
      return false;
    }
    const std::size_t count = static_cast<std::size_t>(n);
    if (IsCornerList(e, p))
    {
      for (std::size_t k = 0; k < count; ++k)
      {
        // The reader would take 1.5 as corner 1.
        if (!IsWholeNumber(w[at + k]) || this->BadCorner(AsciiValue(w[at + k], p.ValueType)))
        {
          this->Why = "a PLY face refers to a vertex that does not exist";
          return false;
        }
      }
    }
    at += count;
  }
  return true;
}

// Walks a PLY file; with `headerOnly` stops after the header (checked and
// handed to `header`). `unended` tells whether an ASCII element line ended
// at the end of the file without a line break.
bool WalkPLY(const std::string& path, std::string& why, std::vector<Element>* header,
  const PLYVisitor* visit, bool headerOnly = false, bool* unended = nullptr)
{
  MappedFile file(path);
  if (!file.Data)
  {
    why = "cannot map the file";
    return false;
  }
  PLYWalk walk(file.Data, file.Data + file.Size, why, visit);
  if (!walk.ReadHeader() || !walk.CheckElements())
  {
    return false;
  }
  if (header)
  {
    *header = walk.Elements;
  }
  if (headerOnly)
  {
    return true;
  }
  const bool walked = walk.WalkBody();
  if (unended)
  {
    *unended = walk.Unended();
  }
  return walked;
}
} // namespace

bool ReadPLYHeader(const char* data, std::size_t size, PLYHeader& header, std::string& why)
{
  PLYWalk walk(data, data + size, why, nullptr);
  if (!walk.ReadHeader() || !walk.CheckElements())
  {
    return false;
  }
  header = PLYHeader();
  header.Binary = walk.IsBinary();
  header.BigEndian = walk.IsBigEndian();
  header.DataOffset = static_cast<std::size_t>(walk.Position() - data);
  for (const Element& e : walk.Elements)
  {
    PLYElement element;
    element.Name = e.Name;
    element.Count = e.Count;
    for (const Property& p : e.Properties)
    {
      PLYProperty property;
      property.Name = p.Name;
      property.IsList = p.IsList;
      if (p.IsList)
      {
        property.CountType = PublicType(p.CountType);
      }
      property.ValueType = PublicType(p.ValueType);
      element.Properties.push_back(property);
    }
    header.Elements.push_back(std::move(element));
  }
  return true;
}

std::size_t PLYValueSize(PLYValueType type)
{
  switch (type)
  {
    case PLYValueType::Int8:
    case PLYValueType::UInt8:
      return 1;
    case PLYValueType::Int16:
    case PLYValueType::UInt16:
      return 2;
    case PLYValueType::Int32:
    case PLYValueType::UInt32:
    case PLYValueType::Float32:
      return 4;
    case PLYValueType::Float64:
      break;
  }
  return 8;
}

// Without a header to fill or a visitor to call, the walk does nothing but check.
bool CheckPLYStructure(const std::string& path, std::string& why)
{
  return WalkPLY(path, why, nullptr, nullptr);
}

bool PLYLastLineIsUnended(const std::string& path)
{
  {
    // Only a file that does not end with a line break can have such a line.
    const MappedFile file(path);
    if (!file.Data || file.Data[file.Size - 1] == '\n')
    {
      return false;
    }
  }
  std::string why;
  bool unended = false;
  return WalkPLY(path, why, nullptr, nullptr, false, &unended) && unended;
}

bool IsPLYExtraProperty(const std::string& element, const PLYProperty& p)
{
  // What vtkPLYReader reads itself.
  static const char* const vertexKnown[] = { "x", "y", "z", "nx", "ny", "nz", "red", "green",
    "blue", "alpha", "u", "v", "texture_u", "texture_v" };
  static const char* const faceKnown[] = { "red", "green", "blue", "alpha" };
  const bool vertex = element == "vertex";
  if (p.IsList || (!vertex && element != "face" && element != "edge"))
  {
    return false;
  }
  const auto known = [&p](const char* name) { return p.Name == name; };
  // VTK's reader keeps coordinates in single precision: double ones are
  // read here as well, so that they can replace its points.
  const bool doubleCoordinate = vertex && p.ValueType == PLYValueType::Float64 &&
    (p.Name == "x" || p.Name == "y" || p.Name == "z");
  // VTK's reader reads no edges: all their values are taken here.
  const bool standard = !doubleCoordinate && element != "edge" &&
    (vertex ? std::any_of(std::begin(vertexKnown), std::end(vertexKnown), known)
            : std::any_of(std::begin(faceKnown), std::end(faceKnown), known));
  return !standard;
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
  // [element][property] -> position in `properties`, or -1
  std::vector<std::vector<int>> wanted(header.size());
  for (std::size_t ei = 0; ei < header.size(); ++ei)
  {
    const Element& e = header[ei];
    wanted[ei].assign(e.Properties.size(), -1);
    for (std::size_t pi = 0; pi < e.Properties.size(); ++pi)
    {
      const Property& p = e.Properties[pi];
      PLYProperty described;
      described.Name = p.Name;
      described.IsList = p.IsList;
      described.ValueType = PublicType(p.ValueType);
      if (!IsPLYExtraProperty(e.Name, described))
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
