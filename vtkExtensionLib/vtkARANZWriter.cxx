#include "vtkARANZWriter.h"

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

vtkStandardNewMacro(vtkARANZWriter);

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
  try
  {
    out << "%ARANZ-1.0\n[index]\n";
    out << "Location Double 3 " << n << ";\n";
    if (values)
    {
      out << "Value Double " << n << ";\n";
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
