#pragma once
// Partial views of a surface in known poses, for the tests of alignment
// without a start pose (header only).

#include "RegistrationFixtures.h"

#include <vtkDoubleArray.h>
#include <vtkPointData.h>

#include <array>
#include <string>

namespace orvane_test
{
/// The points of `surface` (with point normals) that a sensor looking
/// along -`direction` sees on a nearly convex body: those whose normal makes
/// less than about 80 degrees with `direction`. Moved by `pose` (may be
/// null), as vertices, with their normals moved too when `withNormals`.
inline vtkSmartPointer<vtkPolyData> MakeView(
  vtkPolyData* surface, std::array<double, 3> direction, vtkLinearTransform* pose, bool withNormals)
{
  vtkMath::Normalize(direction.data());
  vtkDataArray* normals = surface->GetPointData()->GetNormals();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> viewNormals;
  viewNormals->SetNumberOfComponents(3);
  viewNormals->SetName("Normals");
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3], n[3];
    surface->GetPoint(i, p);
    normals->GetTuple(i, n);
    if (vtkMath::Dot(n, direction.data()) < 0.15)
    {
      continue;
    }
    if (pose)
    {
      pose->TransformPoint(p, p);
      pose->TransformNormal(n, n);
    }
    const vtkIdType id = points->InsertNextPoint(p);
    viewNormals->InsertNextTuple(n);
    vertices->InsertNextCell(1, &id);
  }
  auto view = vtkSmartPointer<vtkPolyData>::New();
  view->SetPoints(points);
  view->SetVerts(vertices);
  if (withNormals)
  {
    view->GetPointData()->SetNormals(viewNormals);
  }
  return view;
}

/// A rotation by `degrees` about `axis` through the centre of the lumpy
/// surface, then a shift.
inline vtkSmartPointer<vtkTransform> MakePose(
  double degrees, std::array<double, 3> axis, std::array<double, 3> shift)
{
  auto pose = vtkSmartPointer<vtkTransform>::New();
  pose->PostMultiply();
  pose->RotateWXYZ(degrees, axis.data());
  pose->Translate(shift.data());
  return pose;
}

/// `matrix` (row major 4x4) times `pose`'s matrix, row major.
inline std::array<double, 16> TimesPose(const double matrix[16], vtkLinearTransform* pose)
{
  std::array<double, 16> product{};
  vtkMatrix4x4* m = pose->GetMatrix();
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      for (int k = 0; k < 4; ++k)
      {
        product[static_cast<size_t>(4 * r + c)] += matrix[4 * r + k] * m->GetElement(k, c);
      }
    }
  }
  return product;
}
} // namespace orvane_test
