#include "vtkPolyDataTextReader.h"

#include "FormatsTextParsing.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

vtkStandardNewMacro(vtkPolyDataTextReader);

namespace
{
// The most fields any layout uses; values beyond are counted, not kept.
constexpr int MaxFields = 9;

// Counts the fields of `line` with the separator `separator` (0 for white
// space) and keeps the first MaxFields values.
long long SplitLine(const std::string& line, char separator, double values[MaxFields])
{
  const char* p = line.data();
  const char* const end = p + line.size();
  long long count = 0;
  if (separator == 0)
  {
    while (true)
    {
      while (p < end && orvane::formats::IsBlank(*p))
      {
        ++p;
      }
      double value;
      // The loop relies on ParseDouble moving p past the number it read. A failure, at the end of
      // the line or at other text, ends the count, so "1 2 abc 3" has two fields.
      if (!orvane::formats::ParseDouble(p, end, value))
      {
        return count;
      }
      if (count < MaxFields)
      {
        values[count] = value;
      }
      ++count;
    }
  }
  while (true)
  {
    const char* stop = p;
    while (stop < end && *stop != separator)
    {
      ++stop;
    }
    if (count < MaxFields)
    {
      values[count] = orvane::formats::LeadingNumber(p, stop);
    }
    // The field that reaches the end of the line counts too, even when it is empty: "1,,3" gives
    // 1, 0, 3, and "1,2,3," has four fields.
    ++count;
    if (stop == end)
    {
      return count;
    }
    p = stop + 1;
  }
}

unsigned char ColorComponent(double value)
{
  // Truncated toward zero as an integer conversion would, but kept within
  // the range of the colour type (the conversion of a value outside it, or
  // of NaN, is undefined).
  const double scaled = value * 255.0;
  // The negated test also catches NaN, for which every ordered comparison is false. A value of 0.5
  // scales to 127.5 and is stored as 127.
  if (!(scaled > 0.0))
  {
    return 0;
  }
  if (scaled >= 255.0)
  {
    return 255;
  }
  return static_cast<unsigned char>(scaled);
}
} // namespace

vtkPolyDataTextReader::vtkPolyDataTextReader()
{
  this->SetNumberOfInputPorts(0);
}

vtkPolyDataTextReader::~vtkPolyDataTextReader()
{
  // Setting null makes the string macro free its copy of the name.
  this->SetFileName(nullptr);
}

int vtkPolyDataTextReader::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  this->ReadFailure = false;
  int ok = 0;
  try
  {
    ok = this->ReadFile(output);
  }
  catch (const std::bad_alloc&)
  {
    output->Initialize();
    vtkErrorMacro("Not enough memory to read " << this->FileName);
    ok = 0;
  }
  this->ReadFailure = ok == 0;
  return ok;
}

namespace
{
// The layouts, by the number of values a line: x y z; x y z s;
// x y z nx ny nz; x y z nx ny nz s; x y z nx ny nz r g b; and the two that
// are read as nothing.
constexpr long long PositionFields = 3;
constexpr long long ScalarFields = 4;
constexpr long long NormalFields = 6;
constexpr long long NormalScalarFields = 7;
constexpr long long ColorFields = 9;
constexpr long long EmptyFields[] = { 5, 8 };

// The separator the first line chooses: a comma, else a semicolon, else a
// tab, else white space (0).
char DetectSeparator(const std::string& line)
{
  if (line.find(',') != std::string::npos)
  {
    return ',';
  }
  if (line.find(';') != std::string::npos)
  {
    return ';';
  }
  if (line.find('\t') != std::string::npos)
  {
    return '\t';
  }
  return 0;
}

// The arrays of one layout, filled line by line.
struct TextPoints
{
  explicit TextPoints(long long fields)
    : Fields(fields)
  {
    this->Points->SetDataTypeToDouble();
    if (fields == ScalarFields || fields == NormalScalarFields)
    {
      this->Scalars = vtkSmartPointer<vtkDoubleArray>::New();
    }
    if (fields >= NormalFields)
    {
      this->Normals = vtkSmartPointer<vtkDoubleArray>::New();
      this->Normals->SetNumberOfComponents(3);
      this->Normals->SetName("Normals");
    }
    if (fields == ColorFields)
    {
      this->Colors = vtkSmartPointer<vtkUnsignedCharArray>::New();
      this->Colors->SetNumberOfComponents(3);
      this->Colors->SetName("Colors");
    }
  }

  // Adds the point of one line's values.
  void Add(const double values[MaxFields])
  {
    const vtkIdType id = this->Points->InsertNextPoint(values);
    this->Verts->InsertNextCell(1, &id);
    if (this->Normals)
    {
      double n[3] = { values[3], values[4], values[5] };
      if (this->Fields == ColorFields && n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0)
      {
        this->ZeroNormalSeen = true;
      }
      if (!this->ZeroNormalSeen)
      {
        vtkMath::Normalize(n);
        this->Normals->InsertNextTuple(n);
      }
    }
    if (this->Scalars)
    {
      this->Scalars->InsertNextValue(values[this->Fields - 1]);
    }
    if (this->Colors)
    {
      const unsigned char rgb[3] = { ColorComponent(values[6]), ColorComponent(values[7]),
        ColorComponent(values[8]) };
      this->Colors->InsertNextTypedTuple(rgb);
    }
  }

  // Puts the points and their arrays into `output`.
  void Store(vtkPolyData* output) const
  {
    output->SetPoints(this->Points);
    output->SetVerts(this->Verts);
    if (this->Normals && !this->ZeroNormalSeen)
    {
      output->GetPointData()->SetNormals(this->Normals);
    }
    if (this->Scalars)
    {
      output->GetPointData()->SetScalars(this->Scalars);
    }
    if (this->Colors)
    {
      output->GetPointData()->SetScalars(this->Colors);
    }
  }

  const long long Fields;
  vtkSmartPointer<vtkPoints> Points = vtkSmartPointer<vtkPoints>::New();
  vtkSmartPointer<vtkCellArray> Verts = vtkSmartPointer<vtkCellArray>::New();
  vtkSmartPointer<vtkDoubleArray> Scalars;
  vtkSmartPointer<vtkDoubleArray> Normals;
  vtkSmartPointer<vtkUnsignedCharArray> Colors;
  // Normals are dropped once a line of the colour layout has (0, 0, 0).
  bool ZeroNormalSeen = false;
};
} // namespace

int vtkPolyDataTextReader::ReadFile(vtkPolyData* output)
{
  if (!this->FileName || !*this->FileName)
  {
    vtkErrorMacro("A FileName must be specified.");
    return 0;
  }
  std::ifstream in(this->FileName, std::ios::in | std::ios::binary);
  if (!in)
  {
    vtkErrorMacro("File " << this->FileName << " not found");
    return 0;
  }

  std::string line;
  if (!std::getline(in, line))
  {
    return 0;
  }
  const char separator = DetectSeparator(line);
  double values[MaxFields];
  const long long fields = SplitLine(line, separator, values);
  if (std::find(std::begin(EmptyFields), std::end(EmptyFields), fields) != std::end(EmptyFields))
  {
    return 1;
  }
  if (fields != PositionFields && fields != ScalarFields && fields != NormalFields &&
    fields != NormalScalarFields && fields != ColorFields)
  {
    return 0;
  }
  TextPoints read(fields);
  do
  {
    if (SplitLine(line, separator, values) != fields)
    {
      break;
    }
    read.Add(values);
  } while (std::getline(in, line));
  read.Store(output);
  return 1;
}

void vtkPolyDataTextReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
  os << indent << "ReadFailure: " << this->ReadFailure << "\n";
}
