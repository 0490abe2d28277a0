#include "InputFileChecks.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace
{
using Count = unsigned long long;

// Parses a non-negative decimal count; false for anything else (signs,
// garbage, overflow).
bool ParseCount(const std::string& token, Count& out)
{
  if (token.empty() || token.size() > 19)
  {
    return false;
  }
  Count value = 0;
  for (char c : token)
  {
    if (c < '0' || c > '9')
    {
      return false;
    }
    value = value * 10 + static_cast<Count>(c - '0');
  }
  out = value;
  return true;
}

// a * b <= limit without overflow.
bool ProductAtMost(Count a, Count b, Count limit)
{
  return b == 0 || a <= limit / b;
}

std::string TooLarge(const std::string& what, Count count, Count size)
{
  std::ostringstream os;
  os << "the file announces " << count << " " << what << " but holds only " << size << " bytes";
  return os.str();
}

// Binary STL: an 80-byte header, a 32-bit triangle count and 50 bytes per
// triangle. VTK decides between ASCII and binary by looking for bytes
// outside the ASCII range in the first 256 bytes; do the same.
bool CheckSTL(std::ifstream& in, Count size, std::string& why)
{
  char head[256];
  in.read(head, sizeof(head));
  std::streamsize got = in.gcount();
  bool binary = false;
  for (std::streamsize i = 0; i < got; ++i)
  {
    if (static_cast<unsigned char>(head[i]) > 127)
    {
      binary = true;
      break;
    }
  }
  if (!binary)
  {
    return true;
  }
  if (size < 84)
  {
    why = "the binary STL file is shorter than its 84-byte header";
    return false;
  }
  const unsigned char* c = reinterpret_cast<const unsigned char*>(head + 80);
  Count triangles = Count(c[0]) | (Count(c[1]) << 8) | (Count(c[2]) << 16) | (Count(c[3]) << 24);
  if (!ProductAtMost(triangles, 50, size - 84))
  {
    why = TooLarge("triangles", triangles, size);
    return false;
  }
  return true;
}

// PLY: element counts from the header against the bytes after it. A binary
// element needs at least the sum of its fixed property sizes (a list at
// least its count); an ASCII element at least one character and one
// separator per property.
bool CheckPLY(std::ifstream& in, Count size, std::string& why)
{
  auto typeSize = [](const std::string& t) -> int {
    if (t == "char" || t == "uchar" || t == "int8" || t == "uint8")
      return 1;
    if (t == "short" || t == "ushort" || t == "int16" || t == "uint16")
      return 2;
    if (t == "int" || t == "uint" || t == "float" || t == "int32" || t == "uint32" ||
      t == "float32")
      return 4;
    if (t == "double" || t == "float64")
      return 8;
    return 0;
  };
  struct Element
  {
    Count count = 0;
    Count minBytes = 0;
  };
  std::vector<Element> elements;
  bool binary = false;
  std::string line;
  Count headerBytes = 0;
  bool ended = false;
  int lines = 0;
  while (std::getline(in, line) && lines++ < 100000)
  {
    headerBytes += line.size() + 1;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "format")
    {
      std::string fmt;
      ls >> fmt;
      binary = fmt != "ascii";
    }
    else if (key == "element")
    {
      std::string name, count;
      ls >> name >> count;
      Element e;
      if (!ParseCount(count, e.count))
      {
        why = "the PLY header has a bad count for element '" + name + "'";
        return false;
      }
      elements.push_back(e);
    }
    else if (key == "property" && !elements.empty())
    {
      std::string type;
      ls >> type;
      Count bytes = 2;
      if (binary)
      {
        bytes = static_cast<Count>(typeSize(type == "list" ? (ls >> type, type) : type));
      }
      elements.back().minBytes += bytes;
    }
    else if (key == "end_header")
    {
      ended = true;
      break;
    }
  }
  if (!ended)
  {
    return true; // not a PLY header we understand: the reader will refuse it
  }
  const Count available = size > headerBytes ? size - headerBytes + 1 : 1;
  Count needed = 0;
  for (const Element& e : elements)
  {
    if (!ProductAtMost(e.count, std::max<Count>(e.minBytes, 1), available))
    {
      why = TooLarge("elements", e.count, size);
      return false;
    }
    needed += e.count * std::max<Count>(e.minBytes, 1);
    if (needed > available)
    {
      why = "the PLY header announces more elements than the file holds";
      return false;
    }
  }
  return true;
}

// Legacy VTK: every count that follows a keyword at the start of a line
// must fit into the file (at least one byte per value). Data lines never
// start with these keywords, so a plain scan over the lines finds them.
bool CheckLegacyVTK(std::ifstream& in, Count size, std::string& why)
{
  static const char* const keywords[] = { "POINTS", "VERTICES", "LINES", "POLYGONS",
    "TRIANGLE_STRIPS", "POINT_DATA", "CELL_DATA", "CELLS", "FIELD", "METADATA" };
  std::string line;
  while (std::getline(in, line))
  {
    if (line.empty() || !std::isupper(static_cast<unsigned char>(line[0])))
    {
      continue;
    }
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (std::none_of(std::begin(keywords), std::end(keywords),
          [&key](const char* k) { return key == k; }))
    {
      continue;
    }
    std::string token;
    if (key == "FIELD")
    {
      ls >> token; // the field's name, then the number of arrays
    }
    int perValue = key == "POINTS" ? 3 : 1;
    while (ls >> token)
    {
      Count count;
      if (!ParseCount(token, count))
      {
        break;
      }
      if (!ProductAtMost(count, perValue, size))
      {
        why = TooLarge("values after " + key, count, size);
        return false;
      }
      perValue = 1;
    }
  }
  return true;
}

// VTK XML: the element counts of a piece against the file size. Compressed
// data may be much smaller than what it expands to, so allow the largest
// ratio the supported compressors reach.
bool CheckXML(std::ifstream& in, Count size, std::string& why)
{
  std::string head(65536, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const bool compressed = head.find("compressor=") != std::string::npos;
  const Count limit = compressed ? (size > std::numeric_limits<Count>::max() / 8192
                                       ? std::numeric_limits<Count>::max()
                                       : size * 8192)
                                 : size;
  static const char* const attributes[] = { "NumberOfPoints=\"", "NumberOfVerts=\"",
    "NumberOfLines=\"", "NumberOfStrips=\"", "NumberOfPolys=\"", "NumberOfTuples=\"" };
  for (const char* attribute : attributes)
  {
    std::string::size_type pos = 0;
    while ((pos = head.find(attribute, pos)) != std::string::npos)
    {
      pos += std::strlen(attribute);
      std::string::size_type end = head.find('"', pos);
      if (end == std::string::npos)
      {
        break;
      }
      Count count;
      if (ParseCount(head.substr(pos, end - pos), count) && count > limit)
      {
        why = TooLarge(std::string(attribute, std::strlen(attribute) - 2), count, size);
        return false;
      }
    }
  }
  return true;
}
} // namespace

bool CheckInputFile(const std::string& path, const std::string& extension, std::string& why)
{
  struct stat st;
  if (path.empty())
  {
    why = "no file name";
    return false;
  }
  if (::stat(path.c_str(), &st) != 0)
  {
    why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode))
  {
    why = "it is a directory";
    return false;
  }
  if (!S_ISREG(st.st_mode))
  {
    why = "it is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    why = std::strerror(errno);
    return false;
  }
  const Count size = static_cast<Count>(st.st_size);
  if (size == 0)
  {
    why = "the file is empty";
    return false;
  }
  if (extension == "stl")
  {
    return CheckSTL(in, size, why);
  }
  if (extension == "ply")
  {
    return CheckPLY(in, size, why);
  }
  if (extension == "vtk")
  {
    return CheckLegacyVTK(in, size, why);
  }
  if (extension == "vtp" || extension == "vti")
  {
    return CheckXML(in, size, why);
  }
  return true;
}

bool CheckPolyDataConsistency(vtkPolyData* polyData, std::string& why)
{
  if (!polyData)
  {
    why = "no data";
    return false;
  }
  const vtkIdType numberOfPoints = polyData->GetNumberOfPoints();
  vtkCellArray* cellArrays[] = { polyData->GetVerts(), polyData->GetLines(), polyData->GetPolys(),
    polyData->GetStrips() };
  for (vtkCellArray* cells : cellArrays)
  {
    if (!cells || cells->GetNumberOfConnectivityIds() == 0)
    {
      continue;
    }
    auto outside = [numberOfPoints](auto* ids) {
      const auto* first = ids->GetPointer(0);
      const auto* last = first + ids->GetNumberOfValues();
      return std::any_of(first, last, [numberOfPoints](vtkTypeInt64 id) {
        return id < 0 || id >= numberOfPoints;
      });
    };
    const bool bad = cells->IsStorage64Bit() ? outside(cells->GetConnectivityArray64())
                                             : outside(cells->GetConnectivityArray32());
    if (bad)
    {
      why = "a cell refers to a point that does not exist";
      return false;
    }
  }
  for (int which = 0; which < 2; ++which)
  {
    vtkDataSetAttributes* attributes = which == 0
      ? static_cast<vtkDataSetAttributes*>(polyData->GetPointData())
      : static_cast<vtkDataSetAttributes*>(polyData->GetCellData());
    const vtkIdType expected = which == 0 ? numberOfPoints : polyData->GetNumberOfCells();
    for (int a = 0; a < attributes->GetNumberOfArrays(); ++a)
    {
      vtkAbstractArray* array = attributes->GetAbstractArray(a);
      if (array && array->GetNumberOfTuples() < expected)
      {
        why = std::string("the ") + (which == 0 ? "point" : "cell") + " array '" +
          (array->GetName() ? array->GetName() : "") + "' is shorter than the data set";
        return false;
      }
    }
  }
  return true;
}
