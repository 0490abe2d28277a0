#include "vtkRawPolyWriter.h"

#include "FormatsTextParsing.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdio>
#include <fstream>
#include <new>

vtkStandardNewMacro(vtkRawPolyWriter);

void vtkRawPolyWriter::WriteData()
{
  vtkPolyData* input = this->GetInput();
  vtkPoints* points = input ? input->GetPoints() : nullptr;
  if (!points || points->GetNumberOfPoints() < 1)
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
  orvane::formats::UseEightDigits(out);

  const vtkIdType n = points->GetNumberOfPoints();
  // Arrays that do not cover every point are left out.
  vtkDataArray* normals = this->WriteNormals ? input->GetPointData()->GetNormals() : nullptr;
  if (normals && (normals->GetNumberOfComponents() != 3 || normals->GetNumberOfTuples() < n))
  {
    normals = nullptr;
  }
  vtkDoubleArray* scalars = this->WriteScalars
    ? vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars())
    : nullptr;
  if (scalars && scalars->GetNumberOfTuples() < n)
  {
    scalars = nullptr;
  }
  try
  {
    for (vtkIdType i = 0; i < n && out; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      out << p[0] << ' ' << p[1] << ' ' << p[2];
      if (normals)
      {
        double v[3];
        normals->GetTuple(i, v);
        out << ' ' << v[0] << ' ' << v[1] << ' ' << v[2];
      }
      if (scalars)
      {
        out << ' ' << scalars->GetComponent(i, 0);
      }
      out << '\n';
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

void vtkRawPolyWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "WriteScalars: " << this->WriteScalars << "\n";
  os << indent << "WriteNormals: " << this->WriteNormals << "\n";
}
