#include "vtkTrapezoidSource.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>

vtkStandardNewMacro(vtkTrapezoidSource);

vtkTrapezoidSource::vtkTrapezoidSource(double xL, double yL, double zL)
  : XLength(std::fabs(xL))
  , YLength(std::fabs(yL))
  , ZLength(std::fabs(zL))
{
  this->SetNumberOfInputPorts(0);
}

int vtkTrapezoidSource::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  vtkPolyData* output = vtkPolyData::GetData(outputVector);

  const double x0 = this->Center[0] - this->XLength / 2.0;
  const double x1 = this->Center[0] + this->XLength / 2.0;
  const double y0 = this->Center[1] - this->YLength / 2.0;
  const double y1 = this->Center[1] + this->YLength / 2.0;
  const double z0 = this->Center[2] - this->ZLength / 2.0;
  const double z1 = this->Center[2] + this->ZLength / 2.0;
  // Horizontal inset of the top corners against the bottom corners.
  const double h = std::tan(vtkMath::RadiansFromDegrees(90.0 - this->Alpha)) * this->YLength;
  const double m = std::tan(vtkMath::RadiansFromDegrees(90.0 - this->Beta)) * this->YLength;
  const double alpha = vtkMath::RadiansFromDegrees(this->Alpha);
  const double beta = vtkMath::RadiansFromDegrees(this->Beta);

  struct Face
  {
    double Points[4][3];
    double Normal[3];
  };
  const Face faces[6] = {
    // bottom
    { { { x0, y0, z0 }, { x1, y0, z0 }, { x1, y0, z1 }, { x0, y0, z1 } }, { 0, -1, 0 } },
    // top
    { { { x0 + h, y1, z0 }, { x0 + h, y1, z1 }, { x1 - m, y1, z1 }, { x1 - m, y1, z0 } },
      { 0, 1, 0 } },
    // left side
    { { { x0, y0, z0 }, { x0, y0, z1 }, { x0 + h, y1, z1 }, { x0 + h, y1, z0 } },
      { -std::sin(alpha), std::cos(alpha), 0 } },
    // right side
    { { { x1, y0, z1 }, { x1, y0, z0 }, { x1 - m, y1, z0 }, { x1 - m, y1, z1 } },
      { std::sin(beta), std::cos(beta), 0 } },
    // front cap
    { { { x0, y0, z1 }, { x1, y0, z1 }, { x1 - m, y1, z1 }, { x0 + h, y1, z1 } }, { 0, 0, 1 } },
    // back cap
    { { { x1, y0, z0 }, { x0, y0, z0 }, { x0 + h, y1, z0 }, { x1 - m, y1, z0 } }, { 0, 0, -1 } },
  };
  const int numberOfFaces = this->Capping ? 6 : 4;

  vtkNew<vtkPoints> points;
  points->Allocate(4 * numberOfFaces);
  vtkNew<vtkFloatArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->Allocate(12 * numberOfFaces);
  vtkNew<vtkCellArray> polys;
  polys->AllocateExact(numberOfFaces, 4 * numberOfFaces);
  for (int f = 0; f < numberOfFaces; ++f)
  {
    vtkIdType ids[4];
    for (int i = 0; i < 4; ++i)
    {
      ids[i] = points->InsertNextPoint(faces[f].Points[i]);
      normals->InsertNextTuple(faces[f].Normal);
    }
    polys->InsertNextCell(4, ids);
  }
  polys->Squeeze();

  output->SetPoints(points);
  output->GetPointData()->SetNormals(normals);
  output->SetPolys(polys);
  return 1;
}

void vtkTrapezoidSource::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "X Length: " << this->XLength << "\n";
  os << indent << "Y Length: " << this->YLength << "\n";
  os << indent << "Z Length: " << this->ZLength << "\n";
  os << indent << "Alpha: " << this->Alpha << "\n";
  os << indent << "Beta: " << this->Beta << "\n";
  os << indent << "Center: (" << this->Center[0] << ", " << this->Center[1] << ", "
     << this->Center[2] << ")\n";
  os << indent << "Capping: " << (this->Capping ? "On\n" : "Off\n");
}
