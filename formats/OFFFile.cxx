#include "OFFFile.h"

#include "TextPointFiles.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace orvane
{
namespace
{
// The non-empty lines of a text, comments cut off, as white-space
// separated fields with their line numbers.
class Lines
{
public:
  explicit Lines(const std::string& text)
    : Text(text)
  {
  }

  bool Next()
  {
    while (this->Start < this->Text.size())
    {
      std::size_t end = this->Text.find('\n', this->Start);
      if (end == std::string::npos)
      {
        end = this->Text.size();
      }
      std::string_view line(this->Text.data() + this->Start, end - this->Start);
      this->Start = end + 1;
      ++this->Number;
      line = line.substr(0, line.find('#'));
      this->Fields.clear();
      std::size_t i = 0;
      while (i < line.size())
      {
        while (i < line.size() && IsSpace(line[i]))
        {
          ++i;
        }
        const std::size_t first = i;
        while (i < line.size() && !IsSpace(line[i]))
        {
          ++i;
        }
        if (i > first)
        {
          this->Fields.push_back(line.substr(first, i - first));
        }
      }
      if (!this->Fields.empty())
      {
        return true;
      }
    }
    return false;
  }

  // Whether any non-empty line is left (a rough bound for the counts).
  std::size_t RemainingLineFeeds() const
  {
    return static_cast<std::size_t>(
      std::count(
        this->Text.begin() + static_cast<std::ptrdiff_t>(std::min(this->Start, this->Text.size())),
        this->Text.end(), '\n') +
      1);
  }

  std::vector<std::string_view> Fields;
  std::size_t Number = 0;

private:
  static bool IsSpace(char c)
  {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  }
  const std::string& Text;
  std::size_t Start = 0;
};

std::string At(std::size_t line)
{
  return "line " + std::to_string(line) + ": ";
}

bool ParseIndex(std::string_view text, long long& value)
{
  double number = 0.0;
  if (text.find_first_not_of("0123456789+-") != std::string_view::npos ||
    !ParseTextNumber(text, number) || number != std::floor(number) || std::abs(number) > 1e15)
  {
    return false;
  }
  value = static_cast<long long>(number);
  return true;
}

bool IsWholeText(std::string_view text)
{
  return text.find_first_not_of("0123456789+-") == std::string_view::npos;
}

// Colour values read as text: whole numbers (and values above 1) are on
// 0-255, fractions on 0-1.
struct ColourValues
{
  std::vector<double> Values;
  int Components = 0;
  bool Bytes = true;
  bool AboveOne = false;

  void Add(std::string_view text, double value)
  {
    this->Values.push_back(value);
    this->Bytes = this->Bytes && IsWholeText(text);
    this->AboveOne = this->AboveOne || value > 1.0;
  }

  vtkSmartPointer<vtkUnsignedCharArray> Array() const
  {
    auto array = vtkSmartPointer<vtkUnsignedCharArray>::New();
    array->SetName("Colors");
    array->SetNumberOfComponents(this->Components);
    array->SetNumberOfTuples(static_cast<vtkIdType>(this->Values.size()) / this->Components);
    const bool scale = !this->Bytes && !this->AboveOne;
    for (std::size_t i = 0; i < this->Values.size(); ++i)
    {
      double v = scale ? std::round(this->Values[i] * 255.0) : std::round(this->Values[i]);
      v = std::isnan(v) ? 0.0 : std::min(255.0, std::max(0.0, v));
      array->SetValue(static_cast<vtkIdType>(i), static_cast<unsigned char>(v));
    }
    return array;
  }
};
} // namespace

vtkSmartPointer<vtkPolyData> ReadOFFFile(const std::string& path, std::string& why)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    why = "the file cannot be opened";
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Lines lines(text);
  if (!lines.Next())
  {
    why = "the file is empty";
    return nullptr;
  }
  // The keyword: [ST][C][N][4][n]OFF.
  std::string_view keyword = lines.Fields.front();
  const std::size_t headerLine = lines.Number;
  const auto take = [&keyword](std::string_view prefix) {
    if (keyword.substr(0, prefix.size()) == prefix && keyword.size() > prefix.size())
    {
      keyword.remove_prefix(prefix.size());
      return true;
    }
    return false;
  };
  const bool hasTCoords = take("ST");
  const bool hasColours = take("C");
  const bool hasNormals = take("N");
  if (keyword == "4OFF" || keyword == "nOFF" || keyword == "4nOFF")
  {
    why = "OFF files of other than three dimensions are not supported";
    return nullptr;
  }
  if (keyword != "OFF")
  {
    why = At(headerLine) + "the file does not start with OFF, COFF, NOFF or CNOFF";
    return nullptr;
  }
  std::vector<std::string_view> counts(lines.Fields.begin() + 1, lines.Fields.end());
  if (!counts.empty() && counts.front() == "BINARY")
  {
    why = "binary OFF files are not supported; write them as ASCII OFF, PLY or STL";
    return nullptr;
  }
  std::size_t countLine = headerLine;
  if (counts.empty())
  {
    if (!lines.Next())
    {
      why = "the file ends before the vertex and face counts";
      return nullptr;
    }
    counts = lines.Fields;
    countLine = lines.Number;
  }
  long long vertexCount = 0, faceCount = 0, edgeCount = 0;
  if (counts.size() < 2 || counts.size() > 3 || !ParseIndex(counts[0], vertexCount) ||
    !ParseIndex(counts[1], faceCount) ||
    (counts.size() == 3 && !ParseIndex(counts[2], edgeCount)) || vertexCount < 0 || faceCount < 0)
  {
    why = At(countLine) + "the counts \"vertices faces edges\" are not whole numbers";
    return nullptr;
  }
  // Every vertex and face takes a line of its own: counts beyond the
  // file's lines are refused before anything is allocated for them.
  const std::size_t available = lines.RemainingLineFeeds();
  if (static_cast<unsigned long long>(vertexCount) > available ||
    static_cast<unsigned long long>(faceCount) > available - static_cast<std::size_t>(vertexCount))
  {
    why = At(countLine) + "the header promises " + std::to_string(vertexCount) + " vertices and " +
      std::to_string(faceCount) + " faces, more than the file has lines";
    return nullptr;
  }
  if (vertexCount == 0)
  {
    why = "the file holds no vertices";
    return nullptr;
  }

  const std::size_t fixed = 3 + (hasNormals ? 3 : 0) + (hasTCoords ? 2 : 0);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(static_cast<vtkIdType>(vertexCount));
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> tcoords;
  tcoords->SetName("TCoords");
  tcoords->SetNumberOfComponents(2);
  ColourValues vertexColours;
  std::vector<double> values;
  for (long long v = 0; v < vertexCount; ++v)
  {
    if (!lines.Next())
    {
      why = "the file ends after " + std::to_string(v) + " of " + std::to_string(vertexCount) +
        " vertices";
      return nullptr;
    }
    const std::vector<std::string_view>& fields = lines.Fields;
    const std::size_t colours = fields.size() - std::min(fields.size(), fixed);
    if (fields.size() < fixed || (hasColours && colours != 3 && colours != 4) ||
      (!hasColours && colours != 0) ||
      (vertexColours.Components && static_cast<int>(colours) != vertexColours.Components))
    {
      why = At(lines.Number) + "a vertex holds " + std::to_string(fields.size()) +
        " values, not x y z" + (hasNormals ? " nx ny nz" : "") + (hasColours ? " r g b [a]" : "") +
        (hasTCoords ? " s t" : "");
      return nullptr;
    }
    values.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
      if (!ParseTextNumber(fields[i], values[i]))
      {
        why = At(lines.Number) + "'" + std::string(fields[i].substr(0, 40)) + "' is not a number";
        return nullptr;
      }
    }
    points->SetPoint(static_cast<vtkIdType>(v), values.data());
    std::size_t next = 3;
    if (hasNormals)
    {
      normals->InsertNextTuple(values.data() + next);
      next += 3;
    }
    if (hasColours)
    {
      vertexColours.Components = static_cast<int>(colours);
      for (std::size_t c = 0; c < colours; ++c)
      {
        vertexColours.Add(fields[next + c], values[next + c]);
      }
      next += colours;
    }
    if (hasTCoords)
    {
      tcoords->InsertNextTuple(values.data() + next);
    }
  }

  vtkNew<vtkIdTypeArray> offsets;
  vtkNew<vtkIdTypeArray> connectivity;
  offsets->InsertNextValue(0);
  ColourValues faceColours;
  bool everyFaceColoured = true;
  for (long long f = 0; f < faceCount; ++f)
  {
    if (!lines.Next())
    {
      why =
        "the file ends after " + std::to_string(f) + " of " + std::to_string(faceCount) + " faces";
      return nullptr;
    }
    const std::vector<std::string_view>& fields = lines.Fields;
    long long corners = 0;
    if (!ParseIndex(fields[0], corners) || corners < 3 ||
      static_cast<unsigned long long>(corners) > fields.size() - 1)
    {
      why = At(lines.Number) + "a face starts with its corner count (at least 3) and the corners";
      return nullptr;
    }
    for (long long c = 1; c <= corners; ++c)
    {
      long long index = 0;
      if (!ParseIndex(fields[static_cast<std::size_t>(c)], index) || index < 0 ||
        index >= vertexCount)
      {
        why = At(lines.Number) + "the corner '" +
          std::string(fields[static_cast<std::size_t>(c)].substr(0, 40)) +
          "' is not the index of one of the " + std::to_string(vertexCount) + " vertices";
        return nullptr;
      }
      connectivity->InsertNextValue(static_cast<vtkIdType>(index));
    }
    offsets->InsertNextValue(connectivity->GetNumberOfValues());
    // What follows the corners is the face's colour (3 or 4 values; a
    // single value names a colour map entry, which is not kept).
    const std::size_t rest = fields.size() - 1 - static_cast<std::size_t>(corners);
    if (everyFaceColoured && (rest == 3 || rest == 4) &&
      (faceColours.Components == 0 || faceColours.Components == static_cast<int>(rest)))
    {
      faceColours.Components = static_cast<int>(rest);
      for (std::size_t c = 0; c < rest; ++c)
      {
        const std::string_view field = fields[1 + static_cast<std::size_t>(corners) + c];
        double value = 0.0;
        if (!ParseTextNumber(field, value))
        {
          why = At(lines.Number) + "the face colour '" + std::string(field.substr(0, 40)) +
            "' is not a number";
          return nullptr;
        }
        faceColours.Add(field, value);
      }
    }
    else
    {
      everyFaceColoured = false;
    }
  }

  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  if (faceCount > 0)
  {
    vtkNew<vtkCellArray> polys;
    polys->SetData(offsets, connectivity);
    data->SetPolys(polys);
  }
  if (hasNormals)
  {
    data->GetPointData()->SetNormals(normals);
  }
  if (hasColours)
  {
    data->GetPointData()->SetScalars(vertexColours.Array());
  }
  if (hasTCoords)
  {
    data->GetPointData()->SetTCoords(tcoords);
  }
  if (faceCount > 0 && everyFaceColoured && faceColours.Components)
  {
    data->GetCellData()->SetScalars(faceColours.Array());
  }
  return data;
}

namespace
{
bool IsColourArray(vtkDataArray* array)
{
  return array && array->GetDataType() == VTK_UNSIGNED_CHAR &&
    (array->GetNumberOfComponents() == 3 || array->GetNumberOfComponents() == 4);
}

std::string Named(vtkAbstractArray* array)
{
  return std::string("'") + (array->GetName() ? array->GetName() : "") + "'";
}
} // namespace

std::string OFFCannotHold(vtkPolyData* data)
{
  if (!data || data->GetNumberOfPoints() == 0)
  {
    return "there are no points to write";
  }
  if (data->GetNumberOfLines() > 0)
  {
    return "an OFF file holds no lines, and the object has " +
      std::to_string(data->GetNumberOfLines()) + "; write .vtp or .vtk to keep them";
  }
  if (data->GetNumberOfStrips() > 0)
  {
    return "an OFF file holds no triangle strips, and the object has " +
      std::to_string(data->GetNumberOfStrips()) + "; write .ply or .vtp to keep them";
  }
  if (data->GetNumberOfVerts() > 0 &&
    (data->GetNumberOfPolys() > 0 || data->GetNumberOfVerts() != data->GetNumberOfPoints() ||
      data->GetVerts()->GetNumberOfConnectivityIds() != data->GetNumberOfPoints()))
  {
    return "an OFF file holds polygons or bare points, and the object has vertex cells that are "
           "not one per point of a point cloud; write .ply or .vtp to keep them";
  }
  vtkPointData* pointData = data->GetPointData();
  for (int a = 0; a < pointData->GetNumberOfArrays(); ++a)
  {
    vtkAbstractArray* array = pointData->GetAbstractArray(a);
    const bool normals = array == pointData->GetNormals() && array->GetNumberOfComponents() == 3;
    const bool colours = array == pointData->GetScalars() && IsColourArray(pointData->GetScalars());
    const bool tcoords = array == pointData->GetTCoords() && array->GetNumberOfComponents() == 2;
    if (!normals && !colours && !tcoords)
    {
      return "an OFF file holds point normals, colours and texture coordinates only, not the "
             "point array " +
        Named(array) + "; write .ply or .vtp to keep it";
    }
  }
  vtkCellData* cellData = data->GetCellData();
  for (int a = 0; a < cellData->GetNumberOfArrays(); ++a)
  {
    vtkAbstractArray* array = cellData->GetAbstractArray(a);
    if (array != cellData->GetScalars() || !IsColourArray(cellData->GetScalars()) ||
      data->GetNumberOfPolys() == 0)
    {
      return "an OFF file holds face colours only, not the cell array " + Named(array) +
        "; write .ply or .vtp to keep it";
    }
  }
  return std::string();
}

bool WriteOFFFile(const std::string& path, vtkPolyData* data, std::string& why)
{
  why = OFFCannotHold(data);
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
  vtkPointData* pointData = data->GetPointData();
  vtkDataArray* normals = pointData->GetNormals();
  vtkDataArray* colours = pointData->GetScalars();
  vtkDataArray* tcoords = pointData->GetTCoords();
  vtkDataArray* faceColours = data->GetCellData()->GetScalars();
  const auto single = [](vtkDataArray* array) { return array->GetDataType() == VTK_FLOAT; };
  std::string out = std::string(tcoords ? "ST" : "") + (colours ? "C" : "") + (normals ? "N" : "") +
    "OFF\n" + std::to_string(data->GetNumberOfPoints()) + " " +
    std::to_string(data->GetNumberOfPolys()) + " 0\n";
  bool ok = true;
  const auto flush = [&]() {
    ok = ok && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    out.clear();
  };
  const bool singlePoints = data->GetPoints()->GetDataType() == VTK_FLOAT;
  for (vtkIdType p = 0; p < data->GetNumberOfPoints() && ok; ++p)
  {
    const double* x = data->GetPoint(p);
    for (int c = 0; c < 3; ++c)
    {
      out += c ? " " : "";
      AppendTextNumber(out, x[c], singlePoints);
    }
    if (normals)
    {
      for (int c = 0; c < 3; ++c)
      {
        out += ' ';
        AppendTextNumber(out, normals->GetComponent(p, c), single(normals));
      }
    }
    if (colours)
    {
      for (int c = 0; c < colours->GetNumberOfComponents(); ++c)
      {
        out += ' ' + std::to_string(static_cast<int>(colours->GetComponent(p, c)));
      }
    }
    if (tcoords)
    {
      for (int c = 0; c < 2; ++c)
      {
        out += ' ';
        AppendTextNumber(out, tcoords->GetComponent(p, c), single(tcoords));
      }
    }
    out += '\n';
    if (out.size() > (1 << 16))
    {
      flush();
    }
  }
  vtkCellArray* polys = data->GetPolys();
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  vtkIdType face = 0;
  for (polys->InitTraversal(); ok && polys->GetNextCell(size, ids); ++face)
  {
    out += std::to_string(size);
    for (vtkIdType c = 0; c < size; ++c)
    {
      out += ' ' + std::to_string(ids[c]);
    }
    if (faceColours)
    {
      // Cell data of a poly data runs over vertices, lines, polygons and
      // strips in that order; only polygons are here.
      for (int c = 0; c < faceColours->GetNumberOfComponents(); ++c)
      {
        out += ' ' + std::to_string(static_cast<int>(faceColours->GetComponent(face, c)));
      }
    }
    out += '\n';
    if (out.size() > (1 << 16))
    {
      flush();
    }
  }
  flush();
  ok = std::fclose(file) == 0 && ok;
  if (!ok)
  {
    why = "writing the file failed";
  }
  return ok;
}
} // namespace orvane
