#include "vtkARANZReader.h"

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

#include <fstream>
#include <new>
#include <sstream>
#include <string>

vtkStandardNewMacro(vtkARANZReader);

namespace
{
const char* const Header = "%ARANZ-1.0";

// Reads one line and drops the CR of a CR LF line end.
bool ReadLine(std::istream& in, std::string& line)
{
  if (!std::getline(in, line))
  {
    return false;
  }
  if (!line.empty() && line.back() == '\r')
  {
    line.pop_back();
  }
  return true;
}

std::string FirstWord(const std::string& line)
{
  std::istringstream words(line);
  std::string word;
  words >> word;
  return word;
}

// The count of a "Location" or "Tri" line: the first word is the keyword,
// the next two are skipped, then comes an integer (ending at ";" or blank).
// Zero when the line holds none.
vtkIdType DeclaredCount(const std::string& line)
{
  std::istringstream words(line);
  words.imbue(std::locale::classic());
  std::string skipped;
  words >> skipped >> skipped >> skipped;
  long long count = 0;
  if (!(words >> count))
  {
    return 0;
  }
  return static_cast<vtkIdType>(count);
}
} // namespace

vtkARANZReader::vtkARANZReader()
{
  this->SetNumberOfInputPorts(0);
}

vtkARANZReader::~vtkARANZReader()
{
  this->SetFileName(nullptr);
}

int vtkARANZReader::RequestData(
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

int vtkARANZReader::ReadFile(vtkPolyData* output)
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
  in.imbue(std::locale::classic());

  std::string line;
  if (!ReadLine(in, line) || line != Header)
  {
    vtkErrorMacro("Not an ARANZ file. Missing header.");
    return 0;
  }
  bool indexFound = false;
  while (ReadLine(in, line))
  {
    if (line == "[index]")
    {
      indexFound = true;
      break;
    }
  }
  if (!indexFound)
  {
    vtkErrorMacro("Read error");
    return 0;
  }

  bool hasValues = false, hasGradients = false, hasTriangles = false;
  vtkIdType numberOfPoints = 0, numberOfTriangles = 0;
  bool dataFound = false;
  while (ReadLine(in, line))
  {
    const std::string word = FirstWord(line);
    if (word == "Location")
    {
      numberOfPoints = DeclaredCount(line);
    }
    else if (word == "Value")
    {
      hasValues = true;
    }
    else if (word == "Gradient")
    {
      hasGradients = true;
    }
    else if (word == "Tri")
    {
      hasTriangles = true;
      numberOfTriangles = DeclaredCount(line);
    }
    else if (word == "[binary]")
    {
      vtkErrorMacro("Binary format not supported");
      return 0;
    }
    if (line.compare(0, 7, "[ascii]") == 0)
    {
      dataFound = true;
      break;
    }
  }
  if (!dataFound)
  {
    vtkErrorMacro("Read error");
    return 0;
  }
  if (numberOfPoints <= 0)
  {
    vtkErrorMacro("Read error (nverts = " << numberOfPoints << ")");
    return 0;
  }
  if (hasTriangles && numberOfTriangles <= 0)
  {
    vtkErrorMacro("Read error (ntriangles = " << numberOfTriangles << ")");
    return 0;
  }

  // Nothing is reserved from the declared counts: every element is read
  // before it is stored, so a count larger than the file ends in a read
  // error after at most as many elements as the file holds.
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    double p[3];
    if (!(in >> p[0] >> p[1] >> p[2]))
    {
      vtkErrorMacro("Read error");
      return 0;
    }
    const vtkIdType id = points->InsertNextPoint(p);
    verts->InsertNextCell(1, &id);
  }

  vtkSmartPointer<vtkDoubleArray> values;
  if (hasValues)
  {
    values = vtkSmartPointer<vtkDoubleArray>::New();
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      double v;
      if (!(in >> v))
      {
        vtkErrorMacro("Read error (scalars)");
        return 0;
      }
      values->InsertNextValue(v);
    }
  }

  vtkSmartPointer<vtkDoubleArray> normals;
  vtkSmartPointer<vtkCellArray> lines;
  if (hasGradients)
  {
    if (this->ReadNormalsAsVectors)
    {
      lines = vtkSmartPointer<vtkCellArray>::New();
    }
    else
    {
      normals = vtkSmartPointer<vtkDoubleArray>::New();
      normals->SetNumberOfComponents(3);
      normals->SetName("Normals");
    }
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      double g[3];
      if (!(in >> g[0] >> g[1] >> g[2]))
      {
        vtkErrorMacro("Read error (gradient)");
        return 0;
      }
      if (normals)
      {
        vtkMath::Normalize(g);
        normals->InsertNextTuple(g);
      }
      else
      {
        double p[3];
        points->GetPoint(i, p);
        const vtkIdType line[2] = { i,
          points->InsertNextPoint(p[0] + g[0], p[1] + g[1], p[2] + g[2]) };
        lines->InsertNextCell(2, line);
        if (values)
        {
          values->InsertNextValue(values->GetValue(i));
        }
      }
    }
  }

  vtkSmartPointer<vtkCellArray> triangles;
  if (hasTriangles)
  {
    triangles = vtkSmartPointer<vtkCellArray>::New();
    for (vtkIdType t = 0; t < numberOfTriangles; ++t)
    {
      long long ids[3];
      if (!(in >> ids[0] >> ids[1] >> ids[2]))
      {
        vtkErrorMacro("Read error (triangles): the file holds " << t << " of " << numberOfTriangles
                                                                << " triangles");
        return 0;
      }
      vtkIdType cell[3];
      for (int k = 0; k < 3; ++k)
      {
        if (ids[k] < 0 || ids[k] >= numberOfPoints)
        {
          vtkErrorMacro("Read error (triangles): triangle " << t << " refers to point " << ids[k]
                                                            << " of " << numberOfPoints);
          return 0;
        }
        cell[k] = static_cast<vtkIdType>(ids[k]);
      }
      triangles->InsertNextCell(3, cell);
    }
  }

  output->SetPoints(points);
  if (!hasTriangles)
  {
    output->SetVerts(verts);
  }
  if (lines)
  {
    output->SetLines(lines);
  }
  if (values)
  {
    output->GetPointData()->SetScalars(values);
  }
  if (triangles)
  {
    output->SetPolys(triangles);
  }
  if (normals)
  {
    output->GetPointData()->SetNormals(normals);
  }
  return 1;
}

void vtkARANZReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
  os << indent << "ReadNormalsAsVectors: " << this->ReadNormalsAsVectors << "\n";
}
