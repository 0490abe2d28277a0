#include "TextPointFiles.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace orvane
{
bool ParseTextNumber(std::string_view text, double& value)
{
  // from_chars takes no leading "+"; everything else is the C locale's
  // syntax whatever the process locale says.
  if (!text.empty() && text.front() == '+')
  {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+')
    {
      return false;
    }
  }
  if (text.empty())
  {
    return false;
  }
  const char* end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, value);
  if (result.ec == std::errc::result_out_of_range)
  {
    // Magnitudes beyond double's range are infinite, tiny ones zero; the
    // dispatch refuses non-finite coordinates with its own reason.
    const double sign = text.front() == '-' ? -1.0 : 1.0;
    const std::size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    value = tiny ? 0.0 * sign : sign * std::numeric_limits<double>::infinity();
    return result.ptr == end;
  }
  return result.ec == std::errc() && result.ptr == end;
}

void AppendTextNumber(std::string& out, double value, bool single)
{
  char buffer[64];
  const std::to_chars_result result = single
    ? std::to_chars(buffer, buffer + sizeof(buffer), static_cast<float>(value))
    : std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

namespace
{
bool IsSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text)
{
  while (!text.empty() && IsSpace(text.front()))
  {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsSpace(text.back()))
  {
    text.remove_suffix(1);
  }
  return text;
}

// The values of one line: split at `separator` (each value trimmed; an
// empty one is kept, and refused as a number), or at runs of white space
// when `separator` is a space.
void SplitFields(std::string_view line, char separator, std::vector<std::string_view>& fields)
{
  fields.clear();
  if (separator != ' ')
  {
    if (Trimmed(line).empty())
    {
      return;
    }
    std::size_t start = 0;
    for (;;)
    {
      const std::size_t end = line.find(separator, start);
      fields.push_back(
        Trimmed(line.substr(start, end == std::string_view::npos ? end : end - start)));
      if (end == std::string_view::npos)
      {
        return;
      }
      start = end + 1;
    }
  }
  std::size_t i = 0;
  while (i < line.size())
  {
    while (i < line.size() && IsSpace(line[i]))
    {
      ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && !IsSpace(line[i]))
    {
      ++i;
    }
    if (i > start)
    {
      fields.push_back(line.substr(start, i - start));
    }
  }
}

bool IsCount(std::string_view text)
{
  if (text.empty() || text.size() > 18)
  {
    return false;
  }
  for (char c : text)
  {
    if (c < '0' || c > '9')
    {
      return false;
    }
  }
  return true;
}

// Columns [first, first + 3) of every row are all whole numbers in 0-255
// with one above 1 (a colour of bytes), or all in 0-1 (`fractions`).
bool LooksLikeBytes(const std::vector<double>& values, std::size_t columns, std::size_t first)
{
  bool aboveOne = false;
  for (std::size_t row = 0; row < values.size(); row += columns)
  {
    for (std::size_t c = first; c < first + 3; ++c)
    {
      const double v = values[row + c];
      if (!(v >= 0.0 && v <= 255.0) || v != std::floor(v))
      {
        return false;
      }
      aboveOne = aboveOne || v > 1.0;
    }
  }
  return aboveOne;
}

bool AllFractions(const std::vector<double>& values, std::size_t columns, std::size_t first)
{
  for (std::size_t row = 0; row < values.size(); row += columns)
  {
    for (std::size_t c = first; c < first + 3; ++c)
    {
      const double v = values[row + c];
      if (!(v >= 0.0 && v <= 1.0))
      {
        return false;
      }
    }
  }
  return true;
}

std::string LineText(std::size_t line)
{
  return "line " + std::to_string(line);
}

std::string Quoted(std::string_view text)
{
  constexpr std::size_t shown = 40;
  std::string quoted(text.substr(0, shown));
  for (char& c : quoted)
  {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
    {
      c = '?';
    }
  }
  return "'" + quoted + (text.size() > shown ? "...'" : "'");
}
} // namespace

vtkSmartPointer<vtkPolyData> ReadTextPointFile(
  const std::string& path, const std::string& extension, std::string& why)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    why = "the file cannot be opened";
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
  {
    why = "the file cannot be read";
    return nullptr;
  }

  std::vector<double> values;
  std::vector<std::string_view> fields;
  std::size_t columns = 0, firstPointLine = 0, countLine = 0;
  long long declared = -1;
  std::size_t lineNumber = 0;
  char separator = 0;
  for (std::size_t start = 0; start < text.size();)
  {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
    {
      end = text.size();
    }
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++lineNumber;
    line = line.substr(0, line.find('#'));
    if (separator == 0 && !Trimmed(line).empty())
    {
      // The first line with values decides: commas, else semicolons, else
      // white space.
      separator = line.find(',') != std::string_view::npos ? ','
        : line.find(';') != std::string_view::npos         ? ';'
                                                           : ' ';
    }
    SplitFields(line, separator, fields);
    if (fields.empty())
    {
      continue;
    }
    if (columns == 0 && declared < 0 && countLine == 0 && fields.size() == 1 &&
      IsCount(fields.front()))
    {
      declared = std::stoll(std::string(fields.front()));
      countLine = lineNumber;
      continue;
    }
    if (columns == 0)
    {
      if (fields.size() < 3)
      {
        why = LineText(lineNumber) + " holds " + std::to_string(fields.size()) +
          (fields.size() == 1 ? " value" : " values") + "; a point needs at least x y z";
        return nullptr;
      }
      columns = fields.size();
      firstPointLine = lineNumber;
    }
    else if (fields.size() != columns)
    {
      why = LineText(lineNumber) + " holds " + std::to_string(fields.size()) + " values where " +
        LineText(firstPointLine) + " holds " + std::to_string(columns);
      return nullptr;
    }
    for (std::string_view field : fields)
    {
      double value = 0.0;
      if (!ParseTextNumber(field, value))
      {
        why = LineText(lineNumber) + ": " +
          (field.empty() ? std::string("a value is missing") : Quoted(field) + " is not a number");
        return nullptr;
      }
      values.push_back(value);
    }
  }
  const std::size_t count = columns == 0 ? 0 : values.size() / columns;
  if (count == 0)
  {
    why = "the file holds no points";
    return nullptr;
  }
  if (declared >= 0 && static_cast<std::size_t>(declared) != count)
  {
    why = "the count on " + LineText(countLine) + " says " + std::to_string(declared) +
      " points, the file holds " + std::to_string(count);
    return nullptr;
  }

  // Which columns are what.
  const bool normalsByName = extension == "xyzn" || extension == "pwn";
  const bool coloursByName = extension == "xyzrgb";
  if ((normalsByName || coloursByName) && columns < 6)
  {
    why = "a ." + extension + " file holds at least 6 values per line, " +
      LineText(firstPointLine) + " holds " + std::to_string(columns);
    return nullptr;
  }
  std::size_t normalColumn = 0, colourColumn = 0, next = 3;
  if (columns >= 6)
  {
    if (coloursByName || (!normalsByName && LooksLikeBytes(values, columns, 3)))
    {
      colourColumn = 3;
    }
    else
    {
      normalColumn = 3;
      if (columns >= 9 && (LooksLikeBytes(values, columns, 6) || AllFractions(values, columns, 6)))
      {
        colourColumn = 6;
      }
    }
    next = colourColumn == 6 ? 9 : 6;
  }

  auto data = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(static_cast<vtkIdType>(count));
  for (std::size_t p = 0; p < count; ++p)
  {
    const double* row = values.data() + p * columns;
    points->SetPoint(static_cast<vtkIdType>(p), row);
  }
  data->SetPoints(points);
  if (normalColumn)
  {
    vtkNew<vtkDoubleArray> normals;
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    normals->SetNumberOfTuples(static_cast<vtkIdType>(count));
    for (std::size_t p = 0; p < count; ++p)
    {
      normals->SetTypedTuple(static_cast<vtkIdType>(p), values.data() + p * columns + normalColumn);
    }
    data->GetPointData()->SetNormals(normals);
  }
  if (colourColumn)
  {
    const bool fractions = !LooksLikeBytes(values, columns, colourColumn);
    vtkNew<vtkUnsignedCharArray> colours;
    colours->SetName("Colors");
    colours->SetNumberOfComponents(3);
    colours->SetNumberOfTuples(static_cast<vtkIdType>(count));
    for (std::size_t p = 0; p < count; ++p)
    {
      for (int c = 0; c < 3; ++c)
      {
        double v = values[p * columns + colourColumn + static_cast<std::size_t>(c)];
        v = fractions ? std::round(v * 255.0) : v;
        v = std::isnan(v) ? 0.0 : std::min(255.0, std::max(0.0, v));
        colours->SetTypedComponent(static_cast<vtkIdType>(p), c, static_cast<unsigned char>(v));
      }
    }
    data->GetPointData()->SetScalars(colours);
  }
  if (next < columns)
  {
    vtkNew<vtkDoubleArray> scalars;
    scalars->SetName("Scalars");
    scalars->SetNumberOfComponents(static_cast<int>(columns - next));
    scalars->SetNumberOfTuples(static_cast<vtkIdType>(count));
    for (std::size_t p = 0; p < count; ++p)
    {
      scalars->SetTypedTuple(static_cast<vtkIdType>(p), values.data() + p * columns + next);
    }
    if (colourColumn)
    {
      data->GetPointData()->AddArray(scalars);
    }
    else
    {
      data->GetPointData()->SetScalars(scalars);
    }
  }
  return data;
}

namespace
{
// Beside colours as the active scalars, the one other numeric point array
// that an XYZ file holds after them (as the reader gives it); null when
// there is none or the scalars are not colours.
vtkDataArray* FurtherValues(vtkPointData* pointData)
{
  vtkDataArray* scalars = pointData->GetScalars();
  if (!scalars || scalars->GetDataType() != VTK_UNSIGNED_CHAR ||
    scalars->GetNumberOfComponents() != 3)
  {
    return nullptr;
  }
  vtkDataArray* further = nullptr;
  for (int a = 0; a < pointData->GetNumberOfArrays(); ++a)
  {
    vtkDataArray* array = pointData->GetArray(a);
    if (array && array != scalars && array != pointData->GetNormals())
    {
      if (further)
      {
        return nullptr;
      }
      further = array;
    }
  }
  return further;
}
} // namespace

std::string XYZCannotHold(vtkPolyData* data)
{
  if (!data || data->GetNumberOfPoints() == 0)
  {
    return "there are no points to write";
  }
  const auto cells = [](vtkIdType n, const char* what) {
    return "an XYZ file holds points only, and the object has " + std::to_string(n) + " " + what;
  };
  if (data->GetNumberOfPolys() > 0)
  {
    return cells(data->GetNumberOfPolys(), "polygons; write .ply, .off or .vtp to keep them");
  }
  if (data->GetNumberOfStrips() > 0)
  {
    return cells(data->GetNumberOfStrips(), "triangle strips; write .ply or .vtp to keep them");
  }
  if (data->GetNumberOfLines() > 0)
  {
    return cells(data->GetNumberOfLines(), "lines; write .vtp or .vtk to keep them");
  }
  if (data->GetNumberOfVerts() > 0 &&
    (data->GetNumberOfVerts() != data->GetNumberOfPoints() ||
      data->GetVerts()->GetNumberOfConnectivityIds() != data->GetNumberOfPoints()))
  {
    return "an XYZ file holds points only, and the vertex cells of the object are not one per "
           "point; write .ply or .vtp to keep them";
  }
  vtkPointData* pointData = data->GetPointData();
  vtkDataArray* further = FurtherValues(pointData);
  for (int a = 0; a < pointData->GetNumberOfArrays(); ++a)
  {
    vtkAbstractArray* array = pointData->GetAbstractArray(a);
    if (array != pointData->GetNormals() && array != pointData->GetScalars() && array != further)
    {
      return std::string("an XYZ file holds one normal and one set of scalars per point, not "
                         "the point array '") +
        (array->GetName() ? array->GetName() : "") + "'; write .ply or .vtp to keep it";
    }
  }
  if (pointData->GetNormals() && pointData->GetNormals()->GetNumberOfComponents() != 3)
  {
    return "the normals of the object do not have three components";
  }
  if (data->GetCellData()->GetNumberOfArrays() > 0)
  {
    return std::string("an XYZ file holds no cell values, and the object has the cell array '") +
      (data->GetCellData()->GetAbstractArray(0)->GetName()
          ? data->GetCellData()->GetAbstractArray(0)->GetName()
          : "") +
      "'; write .ply or .vtp to keep it";
  }
  return std::string();
}

bool WriteXYZFile(const std::string& path, vtkPolyData* data, std::string& why)
{
  why = XYZCannotHold(data);
  if (!why.empty())
  {
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
  {
    why = "the file cannot be opened for writing";
    return false;
  }
  vtkPoints* points = data->GetPoints();
  vtkDataArray* normals = data->GetPointData()->GetNormals();
  vtkDataArray* scalars = data->GetPointData()->GetScalars();
  vtkDataArray* further = FurtherValues(data->GetPointData());
  const bool singlePoints = points->GetDataType() == VTK_FLOAT;
  const bool singleNormals = normals && normals->GetDataType() == VTK_FLOAT;
  const bool singleScalars = scalars && scalars->GetDataType() == VTK_FLOAT;
  std::string line;
  bool ok = true;
  for (vtkIdType p = 0; p < data->GetNumberOfPoints() && ok; ++p)
  {
    line.clear();
    double x[3];
    points->GetPoint(p, x);
    for (int c = 0; c < 3; ++c)
    {
      line += c ? " " : "";
      AppendTextNumber(line, x[c], singlePoints);
    }
    if (normals)
    {
      for (int c = 0; c < 3; ++c)
      {
        line += ' ';
        AppendTextNumber(line, normals->GetComponent(p, c), singleNormals);
      }
    }
    if (scalars)
    {
      for (int c = 0; c < scalars->GetNumberOfComponents(); ++c)
      {
        line += ' ';
        AppendTextNumber(line, scalars->GetComponent(p, c), singleScalars);
      }
    }
    for (int c = 0; further && c < further->GetNumberOfComponents(); ++c)
    {
      line += ' ';
      AppendTextNumber(line, further->GetComponent(p, c), further->GetDataType() == VTK_FLOAT);
    }
    line += '\n';
    ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  }
  ok = std::fclose(file) == 0 && ok;
  if (!ok)
  {
    why = "writing the file failed";
  }
  return ok;
}
} // namespace orvane
