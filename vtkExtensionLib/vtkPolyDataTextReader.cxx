/*
 * Turns a text file of points into poly data whose layout is fixed by the first line. RequestData
 * wraps ReadFile, turns an allocation failure into an error and records the outcome in
 * ReadFailure. ReadFile takes the separator and field count from the first line, creates just the
 * arrays that layout needs, then passes line after line through SplitLine until the count changes.
 * The arrays are attached to the output after the last line, when it is known whether the normals
 * are usable.
 */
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

#include <cmath>
#include <fstream>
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

int vtkPolyDataTextReader::ReadFile(vtkPolyData* output)
{
  if (!this->FileName || !*this->FileName)
  {
    vtkErrorMacro("A FileName must be specified.");
    return 0;
  }
  // Binary mode turns off line-end translation, so a CR before the line feed stays at the end of
  // the line on every platform.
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
  // The separator is chosen once and kept: if the first line holds a comma, semicolons or tabs do
  // not split fields anywhere in the file.
  char separator = 0;
  if (line.find(',') != std::string::npos)
  {
    separator = ',';
  }
  else if (line.find(';') != std::string::npos)
  {
    separator = ';';
  }
  else if (line.find('\t') != std::string::npos)
  {
    separator = '\t';
  }
  double values[MaxFields];
  const long long fields = SplitLine(line, separator, values);
  if (fields == 5 || fields == 8)
  {
    return 1;
  }
  if (fields != 3 && fields != 4 && fields != 6 && fields != 7 && fields != 9)
  {
    return 0;
  }

  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  vtkSmartPointer<vtkDoubleArray> scalars;
  if (fields == 4 || fields == 7)
  {
    scalars = vtkSmartPointer<vtkDoubleArray>::New();
  }
  vtkSmartPointer<vtkDoubleArray> normals;
  if (fields >= 6)
  {
    normals = vtkSmartPointer<vtkDoubleArray>::New();
    normals->SetNumberOfComponents(3);
    normals->SetName("Normals");
  }
  vtkSmartPointer<vtkUnsignedCharArray> colors;
  if (fields == 9)
  {
    colors = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colors->SetNumberOfComponents(3);
    colors->SetName("Colors");
  }

  bool zeroNormalSeen = false;
  // The first line is still in `line` and is split again here, because it is data too; the getline
  // at the bottom fetches the next one.
  do
  {
    // Checked before anything is stored, so a line adds a whole point or nothing. A blank line has
    // at most one field and therefore ends the reading without an error.
    if (SplitLine(line, separator, values) != fields)
    {
      break;
    }
    const vtkIdType id = points->InsertNextPoint(values);
    verts->InsertNextCell(1, &id);
    if (normals)
    {
      double n[3] = { values[3], values[4], values[5] };
      // One zero normal in the nine-field layout gives up the normals of the whole file: no more
      // are appended, and the array, now shorter than the points, is not attached below. With six
      // or seven fields a zero normal is kept, since Normalize leaves a zero vector as it is.
      if (fields == 9 && n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0)
      {
        zeroNormalSeen = true;
      }
      if (!zeroNormalSeen)
      {
        vtkMath::Normalize(n);
        normals->InsertNextTuple(n);
      }
    }
    if (scalars)
    {
      // The scalar is the last field: values[3] in the four-field layout, values[6] in the
      // seven-field one.
      scalars->InsertNextValue(values[fields - 1]);
    }
    if (colors)
    {
      const unsigned char rgb[3] = { ColorComponent(values[6]), ColorComponent(values[7]),
        ColorComponent(values[8]) };
      colors->InsertNextTypedTuple(rgb);
    }
  } while (std::getline(in, line));

  output->SetPoints(points);
  output->SetVerts(verts);
  if (normals && !zeroNormalSeen)
  {
    output->GetPointData()->SetNormals(normals);
  }
  if (scalars)
  {
    output->GetPointData()->SetScalars(scalars);
  }
  // This cannot replace the scalars set above: those exist for four or seven fields, the colours
  // for nine.
  if (colors)
  {
    output->GetPointData()->SetScalars(colors);
  }
  return 1;
}

void vtkPolyDataTextReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
  os << indent << "ReadFailure: " << this->ReadFailure << "\n";
}
