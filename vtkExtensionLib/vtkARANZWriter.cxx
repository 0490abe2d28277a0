#include "vtkARANZWriter.h"

#include "FormatsTextParsing.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkARANZWriter);

namespace
{
// The triangles of the polygons (fans from each first corner) and strips
// of `input`, in cell order.
std::vector<std::array<vtkIdType, 3>> Triangles(vtkPolyData* input)
{
  std::vector<std::array<vtkIdType, 3>> triangles;
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  auto polys = vtk::TakeSmartPointer(input->GetPolys()->NewIterator());
  for (polys->GoToFirstCell(); !polys->IsDoneWithTraversal(); polys->GoToNextCell())
  {
    polys->GetCurrentCell(size, ids);
    for (vtkIdType k = 1; k + 1 < size; ++k)
    {
      triangles.push_back({ ids[0], ids[k], ids[k + 1] });
    }
  }
  auto strips = vtk::TakeSmartPointer(input->GetStrips()->NewIterator());
  for (strips->GoToFirstCell(); !strips->IsDoneWithTraversal(); strips->GoToNextCell())
  {
    strips->GetCurrentCell(size, ids);
    for (vtkIdType k = 0; k + 2 < size; ++k)
    {
      if (k % 2 == 0)
      {
        triangles.push_back({ ids[k], ids[k + 1], ids[k + 2] });
      }
      else
      {
        triangles.push_back({ ids[k + 1], ids[k], ids[k + 2] });
      }
    }
  }
  return triangles;
}
} // namespace

vtkARANZWriter::vtkARANZWriter()
{
  this->SetFileTypeToASCII();
}

void vtkARANZWriter::WriteData()
{
  vtkPolyData* input = this->GetInput();
  vtkPoints* points = input ? input->GetPoints() : nullptr;
  if (!points)
  {
    vtkErrorMacro("No data to write!");
    return;
  }
  if (!this->FileName || !*this->FileName)
  {
    vtkErrorMacro("Please specify FileName to write");
    this->SetErrorCode(vtkErrorCode::NoFileNameError);
    return;
  }
  std::ofstream out(this->FileName, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out)
  {
    vtkErrorMacro("Couldn't open file: " << this->FileName);
    this->SetErrorCode(vtkErrorCode::CannotOpenFileError);
    return;
  }
  vtkDebugMacro("Writing ASCII ARANZ file");
  orvane::formats::UseEightDigits(out);

  const vtkIdType n = points->GetNumberOfPoints();
  vtkDoubleArray* values = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  if (values && values->GetNumberOfTuples() < n)
  {
    values = nullptr; // an array that does not cover every point is not written
  }
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  if (normals && (normals->GetNumberOfTuples() < n || normals->GetNumberOfComponents() != 3))
  {
    normals = nullptr;
  }
  try
  {
    const std::vector<std::array<vtkIdType, 3>> triangles = Triangles(input);
    out << "%ARANZ-1.0\n[index]\n";
    out << "Location Double 3 " << n << ";\n";
    if (values)
    {
      out << "Value Double " << n << ";\n";
    }
    if (normals)
    {
      out << "Gradient Double 3 " << n << ";\n";
    }
    if (!triangles.empty())
    {
      out << "Tri Int 3 " << triangles.size() << ";\n";
    }
    out << "[ascii]\n";
    for (vtkIdType i = 0; i < n && out; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      out << p[0] << '\n' << p[1] << '\n' << p[2] << '\n';
    }
    if (values)
    {
      for (vtkIdType i = 0; i < n && out; ++i)
      {
        out << values->GetComponent(i, 0) << '\n';
      }
    }
    if (normals)
    {
      for (vtkIdType i = 0; i < n && out; ++i)
      {
        double g[3];
        normals->GetTuple(i, g);
        out << g[0] << '\n' << g[1] << '\n' << g[2] << '\n';
      }
    }
    for (const std::array<vtkIdType, 3>& t : triangles)
    {
      if (!out)
      {
        break;
      }
      out << t[0] << '\n' << t[1] << '\n' << t[2] << '\n';
    }
    out.flush();
  }
  catch (const std::bad_alloc&)
  {
    out.setstate(std::ios::badbit);
  }
  out.close();
  if (out.fail())
  {
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    vtkErrorMacro("Ran out of disk space; deleting file: " << this->FileName);
    std::remove(this->FileName);
  }
}

void vtkARANZWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}
