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
// The line of the index that starts the data (at its start; it may go on).
constexpr char AsciiSection[] = "[ascii]";
constexpr std::size_t AsciiSectionLength = sizeof(AsciiSection) - 1;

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

// What the index of a file declares and what its body holds.
struct vtkARANZReader::Contents
{
  bool HasValues = false;
  bool HasGradients = false;
  bool HasTriangles = false;
  vtkIdType NumberOfPoints = 0;
  vtkIdType NumberOfTriangles = 0;
  vtkSmartPointer<vtkPoints> Points;
  vtkSmartPointer<vtkCellArray> Verts;
  vtkSmartPointer<vtkDoubleArray> Values;
  vtkSmartPointer<vtkDoubleArray> Normals;
  vtkSmartPointer<vtkCellArray> Lines;
  vtkSmartPointer<vtkCellArray> Triangles;
};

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

  Contents contents;
  if (!this->SkipToIndex(in) || !this->ReadIndex(in, contents) || !this->ReadPoints(in, contents) ||
    !this->ReadValues(in, contents) || !this->ReadGradients(in, contents) ||
    !this->ReadTriangles(in, contents))
  {
    return 0;
  }
  StoreContents(contents, output);
  return 1;
}

bool vtkARANZReader::SkipToIndex(std::istream& in)
{
  std::string line;
  if (!ReadLine(in, line) || line != Header)
  {
    vtkErrorMacro("Not an ARANZ file. Missing header.");
    return false;
  }
  while (ReadLine(in, line))
  {
    if (line == "[index]")
    {
      return true;
    }
  }
  vtkErrorMacro("Read error");
  return false;
}

bool vtkARANZReader::ReadIndex(std::istream& in, Contents& contents)
{
  std::string line;
  bool dataFound = false;
  while (ReadLine(in, line))
  {
    const std::string word = FirstWord(line);
    if (word == "Location")
    {
      contents.NumberOfPoints = DeclaredCount(line);
    }
    else if (word == "Value")
    {
      contents.HasValues = true;
    }
    else if (word == "Gradient")
    {
      contents.HasGradients = true;
    }
    else if (word == "Tri")
    {
      contents.HasTriangles = true;
      contents.NumberOfTriangles = DeclaredCount(line);
    }
    else if (word == "[binary]")
    {
      vtkErrorMacro("Binary format not supported");
      return false;
    }
    if (line.compare(0, AsciiSectionLength, AsciiSection) == 0)
    {
      dataFound = true;
      break;
    }
  }
  if (!dataFound)
  {
    vtkErrorMacro("Read error");
    return false;
  }
  if (contents.NumberOfPoints <= 0)
  {
    vtkErrorMacro("Read error (nverts = " << contents.NumberOfPoints << ")");
    return false;
  }
  if (contents.HasTriangles && contents.NumberOfTriangles <= 0)
  {
    vtkErrorMacro("Read error (ntriangles = " << contents.NumberOfTriangles << ")");
    return false;
  }
  return true;
}

// Nothing is reserved from the declared counts: every element is read
// before it is stored, so a count larger than the file ends in a read
// error after at most as many elements as the file holds.

bool vtkARANZReader::ReadPoints(std::istream& in, Contents& contents)
{
  contents.Points = vtkSmartPointer<vtkPoints>::New();
  contents.Points->SetDataTypeToDouble();
  contents.Verts = vtkSmartPointer<vtkCellArray>::New();
  for (vtkIdType i = 0; i < contents.NumberOfPoints; ++i)
  {
    double p[3];
    if (!(in >> p[0] >> p[1] >> p[2]))
    {
      vtkErrorMacro("Read error");
      return false;
    }
    const vtkIdType id = contents.Points->InsertNextPoint(p);
    contents.Verts->InsertNextCell(1, &id);
  }
  return true;
}

bool vtkARANZReader::ReadValues(std::istream& in, Contents& contents)
{
  if (!contents.HasValues)
  {
    return true;
  }
  contents.Values = vtkSmartPointer<vtkDoubleArray>::New();
  for (vtkIdType i = 0; i < contents.NumberOfPoints; ++i)
  {
    double v;
    if (!(in >> v))
    {
      vtkErrorMacro("Read error (scalars)");
      return false;
    }
    contents.Values->InsertNextValue(v);
  }
  return true;
}

bool vtkARANZReader::ReadGradients(std::istream& in, Contents& contents)
{
  if (!contents.HasGradients)
  {
    return true;
  }
  if (this->ReadNormalsAsVectors)
  {
    contents.Lines = vtkSmartPointer<vtkCellArray>::New();
  }
  else
  {
    contents.Normals = vtkSmartPointer<vtkDoubleArray>::New();
    contents.Normals->SetNumberOfComponents(3);
    contents.Normals->SetName("Normals");
  }
  vtkPoints* points = contents.Points;
  vtkDoubleArray* values = contents.Values;
  for (vtkIdType i = 0; i < contents.NumberOfPoints; ++i)
  {
    double g[3];
    if (!(in >> g[0] >> g[1] >> g[2]))
    {
      vtkErrorMacro("Read error (gradient)");
      return false;
    }
    if (contents.Normals)
    {
      vtkMath::Normalize(g);
      contents.Normals->InsertNextTuple(g);
    }
    else
    {
      // The gradient as a line from its point.
      double p[3];
      points->GetPoint(i, p);
      const vtkIdType line[2] = { i,
        points->InsertNextPoint(p[0] + g[0], p[1] + g[1], p[2] + g[2]) };
      contents.Lines->InsertNextCell(2, line);
      if (values)
      {
        values->InsertNextValue(values->GetValue(i));
      }
    }
  }
  return true;
}

bool vtkARANZReader::ReadTriangles(std::istream& in, Contents& contents)
{
  if (!contents.HasTriangles)
  {
    return true;
  }
  const vtkIdType numberOfPoints = contents.NumberOfPoints;
  const vtkIdType numberOfTriangles = contents.NumberOfTriangles;
  contents.Triangles = vtkSmartPointer<vtkCellArray>::New();
  for (vtkIdType t = 0; t < numberOfTriangles; ++t)
  {
    long long ids[3];
    if (!(in >> ids[0] >> ids[1] >> ids[2]))
    {
      vtkErrorMacro("Read error (triangles): the file holds " << t << " of " << numberOfTriangles
                                                              << " triangles");
      return false;
    }
    vtkIdType cell[3];
    for (int k = 0; k < 3; ++k)
    {
      if (ids[k] < 0 || ids[k] >= numberOfPoints)
      {
        vtkErrorMacro("Read error (triangles): triangle " << t << " refers to point " << ids[k]
                                                          << " of " << numberOfPoints);
        return false;
      }
      cell[k] = static_cast<vtkIdType>(ids[k]);
    }
    contents.Triangles->InsertNextCell(3, cell);
  }
  return true;
}

void vtkARANZReader::StoreContents(const Contents& contents, vtkPolyData* output)
{
  output->SetPoints(contents.Points);
  if (!contents.HasTriangles)
  {
    output->SetVerts(contents.Verts);
  }
  if (contents.Lines)
  {
    output->SetLines(contents.Lines);
  }
  if (contents.Values)
  {
    output->GetPointData()->SetScalars(contents.Values);
  }
  if (contents.Triangles)
  {
    output->SetPolys(contents.Triangles);
  }
  if (contents.Normals)
  {
    output->GetPointData()->SetNormals(contents.Normals);
  }
}

void vtkARANZReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
  os << indent << "ReadNormalsAsVectors: " << this->ReadNormalsAsVectors << "\n";
}
