#include "vtk3DMDTxtReader.h"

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

#include <cstring>
#include <fstream>
#include <new>
#include <string>

vtkStandardNewMacro(vtk3DMDTxtReader);

namespace
{
constexpr int NumbersPerLine = 10;

// Labels and punctuation around the numbers of a vertex line.
bool IsReplaced(char c)
{
  return c != '\0' && std::strchr("abcdfghijklmnopqrstuvxyz()=,:;", c) != nullptr;
}

// Reads the ten numbers of a vertex line; false when the line holds fewer.
bool ParseVertexLine(std::string& line, double numbers[NumbersPerLine])
{
  for (char& c : line)
  {
    if (IsReplaced(c))
    {
      c = ' ';
    }
  }
  const char* p = line.data();
  const char* const end = p + line.size();
  for (int i = 0; i < NumbersPerLine; ++i)
  {
    while (p < end && orvane::formats::IsBlank(*p))
    {
      ++p;
    }
    if (!orvane::formats::ParseDouble(p, end, numbers[i]))
    {
      return false;
    }
    // A number must end at a blank or at the end of the line; "1.5x" where
    // x is not replaced is no number.
    if (p < end && !orvane::formats::IsBlank(*p))
    {
      return false;
    }
  }
  return true;
}
} // namespace

vtk3DMDTxtReader::vtk3DMDTxtReader()
{
  this->SetNumberOfInputPorts(0);
}

vtk3DMDTxtReader::~vtk3DMDTxtReader()
{
  this->SetFileName(nullptr);
}

int vtk3DMDTxtReader::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  try
  {
    return this->ReadFile(output);
  }
  catch (const std::bad_alloc&)
  {
    output->Initialize();
    vtkErrorMacro("Not enough memory to read " << this->FileName);
    return 0;
  }
}

int vtk3DMDTxtReader::ReadFile(vtkPolyData* output)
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
  long long lineNumber = 0;
  bool found = false;
  while (std::getline(in, line))
  {
    ++lineNumber;
    if (line.find("position") != std::string::npos)
    {
      found = true;
      break;
    }
  }
  if (!found)
  {
    vtkErrorMacro("Not a 3DMD. Missing data.");
    return 0;
  }

  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  auto normals = vtkSmartPointer<vtkDoubleArray>::New();
  normals->SetNumberOfComponents(3);
  normals->SetName("Normals");
  auto scalars = vtkSmartPointer<vtkDoubleArray>::New();
  scalars->SetNumberOfComponents(1);

  // A last line without a line end is read like the others.
  do
  {
    if (line.find("position") == std::string::npos)
    {
      break;
    }
    double numbers[NumbersPerLine];
    if (!ParseVertexLine(line, numbers))
    {
      vtkErrorMacro("Read error: vertex line " << lineNumber << " does not hold ten numbers");
      return 0;
    }
    const vtkIdType id = points->InsertNextPoint(numbers + 1);
    verts->InsertNextCell(1, &id);
    double n[3] = { numbers[4], numbers[5], numbers[6] };
    vtkMath::Normalize(n);
    normals->InsertNextTuple(n);
    scalars->InsertNextValue(numbers[7]);
    ++lineNumber;
  } while (std::getline(in, line));

  output->SetPoints(points);
  output->SetVerts(verts);
  output->GetPointData()->SetScalars(scalars);
  output->GetPointData()->SetNormals(normals);
  return 1;
}

void vtk3DMDTxtReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
  os << indent << "ReadNormalsAsVectors: " << this->ReadNormalsAsVectors << "\n";
}
