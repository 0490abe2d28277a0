#include "InputFileChecks.h"

#include "LegacyVTKCheck.h"
#include "PLYCheck.h"
#include "XMLCheck.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace orvane
{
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
// triangle. VTK decides between ASCII and binary by the bytes it finds at
// the start of the file.
bool CheckSTL(std::ifstream& in, Count size, std::string& why)
{
  char head[256];
  in.read(head, sizeof(head));
  std::streamsize got = in.gcount();
  bool binary = false;
  for (std::streamsize i = 0; i < got; ++i)
  {
    // VTK looks for bytes that are not ASCII text; count control
    // characters too, so that any file it might take as binary is checked.
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if (c > 126 || (c < 32 && c != '\n' && c != '\r' && c != '\t'))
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

// OBJ: VTK's OBJ reader looks texture coordinates and normals up by the
// indices of the faces without checking them. Every reference of a face,
// line or point element must name an existing vertex, texture coordinate
// or normal (1 to the number defined in the file); relative (negative)
// references are not understood by that reader and are refused too. Only
// well-formed definition lines are counted, so that a line the reader
// skips never makes a reference look valid.
bool CheckOBJ(std::ifstream& in, std::string& why)
{
  long long defined[3] = { 0, 0, 0 };    // v, vt, vn
  long long referenced[3] = { 0, 0, 0 }; // the largest index used of each
  std::string line;
  while (std::getline(in, line))
  {
    if (line.find('\0') != std::string::npos)
    {
      why = "the OBJ file holds NUL bytes";
      return false;
    }
    std::istringstream ls(line);
    ls.imbue(std::locale::classic());
    std::string key;
    if (!(ls >> key))
    {
      continue;
    }
    if (key == "v" || key == "vt" || key == "vn")
    {
      const int needed = key == "vt" ? 2 : 3;
      double value;
      int got = 0;
      while (got < needed && ls >> value)
      {
        ++got;
      }
      if (got == needed)
      {
        ++defined[key == "v" ? 0 : (key == "vt" ? 1 : 2)];
      }
      continue;
    }
    if (key != "f" && key != "l" && key != "p")
    {
      continue;
    }
    std::string group;
    while (ls >> group)
    {
      // A reference is v, v/vt, v/vt/vn or v//vn. VTK's reader takes a
      // slash with nothing after it ("1/ 2") as the start of a texture
      // coordinate and reads on into the next reference.
      const auto slashes = std::count(group.begin(), group.end(), '/');
      if (slashes > 0 &&
        (slashes > 2 || group.front() == '/' || group.back() == '/' ||
          (slashes == 1 && group.find("//") != std::string::npos)))
      {
        why = "the OBJ file has a malformed reference " + group.substr(0, 40);
        return false;
      }
      std::size_t at = 0;
      for (int part = 0; part < 3 && at <= group.size(); ++part)
      {
        const std::size_t slash = group.find('/', at);
        const std::string text =
          group.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!text.empty())
        {
          char* stop = nullptr;
          errno = 0;
          const long long value = std::strtoll(text.c_str(), &stop, 10);
          if (stop == text.c_str())
          {
            break; // not a number: the reader stops reading the element here
          }
          if (errno != 0 || value < 1)
          {
            why = "the OBJ file has a relative, zero or out-of-range index";
            return false;
          }
          referenced[part] = std::max(referenced[part], value);
        }
        if (slash == std::string::npos)
        {
          break;
        }
        at = slash + 1;
      }
    }
  }
  for (int part = 0; part < 3; ++part)
  {
    if (referenced[part] > defined[part])
    {
      static const char* const what[] = { "vertex", "texture coordinate", "normal" };
      why = std::string("the OBJ file refers to a ") + what[part] + " that does not exist";
      return false;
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
  const Count limit = compressed
    ? (size > std::numeric_limits<Count>::max() / 8192 ? std::numeric_limits<Count>::max()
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
    return CheckPLYStructure(path, why);
  }
  if (extension == "vtk")
  {
    return CheckLegacyVTKStructure(path, why);
  }
  if (extension == "obj")
  {
    return CheckOBJ(in, why);
  }
  if (extension == "vtp" || extension == "vti")
  {
    return CheckXMLMarkup(path, why) && CheckXML(in, size, why);
  }
  if (extension == "pp")
  {
    return CheckXMLMarkup(path, why);
  }
  return true;
}

const char* const NonFiniteCoordinate = "a point coordinate is not a finite number";

bool AllFinite(vtkDataArray* array)
{
  if (!array)
  {
    return true;
  }
  auto finite = [](auto* typed) {
    const auto* first = typed->GetPointer(0);
    const auto* last = first + typed->GetNumberOfValues();
    return std::all_of(first, last, [](auto v) { return std::isfinite(v); });
  };
  if (auto* floats = vtkFloatArray::FastDownCast(array))
  {
    return finite(floats);
  }
  if (auto* doubles = vtkDoubleArray::FastDownCast(array))
  {
    return finite(doubles);
  }
  if (array->GetDataType() != VTK_FLOAT && array->GetDataType() != VTK_DOUBLE)
  {
    return true;
  }
  for (vtkIdType t = 0; t < array->GetNumberOfTuples(); ++t)
  {
    for (int c = 0; c < array->GetNumberOfComponents(); ++c)
    {
      if (!std::isfinite(array->GetComponent(t, c)))
      {
        return false;
      }
    }
  }
  return true;
}

bool AllFinite(vtkPoints* points)
{
  return !points || AllFinite(points->GetData());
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
    if (!cells)
    {
      continue;
    }
    if (!cells->IsValid())
    {
      why = "the cell lists are inconsistent";
      return false;
    }
    if (cells->GetNumberOfConnectivityIds() == 0)
    {
      continue;
    }
    auto outside = [numberOfPoints](auto* ids) {
      const auto* first = ids->GetPointer(0);
      const auto* last = first + ids->GetNumberOfValues();
      return std::any_of(
        first, last, [numberOfPoints](vtkTypeInt64 id) { return id < 0 || id >= numberOfPoints; });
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
  // Checked last: what comes before holds for the rest of the data.
  if (!AllFinite(polyData->GetPoints()))
  {
    why = NonFiniteCoordinate;
    return false;
  }
  return true;
}
} // namespace orvane
