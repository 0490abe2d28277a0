#pragma once
// Surfaces with known answers for the registration and comparison tests and
// benchmarks (header only, so that benchmarks can use it too).

#include <vtkCellArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <vtkLinearTransform.h>

#include <algorithm>
#include <cmath>

namespace orvane_test
{
/// A closed, lumpy, asymmetric surface about the size of a unit sphere (no
/// rotational symmetry, so a rigid registration onto it has one answer),
/// with outward point normals. About 2 * theta * (phi - 2) triangles.
inline vtkSmartPointer<vtkPolyData> MakeLumpySurface(int theta = 60, int phi = 30)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(theta);
  sphere->SetPhiResolution(phi);
  sphere->SetRadius(1.0);
  sphere->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(sphere->GetOutput());
  vtkPoints* points = surface->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double d[3];
    points->GetPoint(i, d);
    vtkMath::Normalize(d);
    // A body with two "ears" and a "tail" of different sizes.
    auto bump = [&](double x, double y, double z, double width) {
      const double e[3] = { x, y, z };
      return std::exp(-vtkMath::Distance2BetweenPoints(d, e) / width);
    };
    const double r = 1.0 + 0.3 * d[0] * d[1] + 0.2 * std::sin(3.0 * d[2]) +
      0.6 * bump(0.3, 0.2, 0.93, 0.04) + 0.45 * bump(-0.4, 0.3, 0.87, 0.06) +
      0.3 * bump(-0.8, -0.6, 0.0, 0.1);
    points->SetPoint(i, r * d[0], r * d[1], r * d[2]);
  }
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(surface);
  normals->SplittingOff();
  normals->ConsistencyOn();
  normals->AutoOrientNormalsOn();
  normals->Update();
  surface->DeepCopy(normals->GetOutput());
  return surface;
}

/// A transform rotating by `degrees` about a fixed oblique axis through the
/// origin, then translating by `shift` along (1, -2, 0.5) normalised.
inline vtkSmartPointer<vtkTransform> MakeRigidMotion(double degrees, double shift)
{
  auto transform = vtkSmartPointer<vtkTransform>::New();
  transform->PostMultiply();
  transform->RotateWXYZ(degrees, 0.3, -0.5, 0.8);
  double t[3] = { 1, -2, 0.5 };
  vtkMath::Normalize(t);
  transform->Translate(shift * t[0], shift * t[1], shift * t[2]);
  return transform;
}

/// Every `step`-th point of `surface` moved by `transform`, as vertices.
inline vtkSmartPointer<vtkPolyData> SamplePoints(
  vtkPolyData* surface, vtkIdType step, vtkLinearTransform* transform = nullptr)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); i += step)
  {
    double p[3];
    surface->GetPoint(i, p);
    if (transform)
    {
      transform->TransformPoint(p, p);
    }
    const vtkIdType id = points->InsertNextPoint(p);
    vertices->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  return cloud;
}

/// A triangulated grid in the plane z = `z` from (0, 0) to (size, size) with
/// `cells` squares per side, normals +z.
inline vtkSmartPointer<vtkPolyData> MakeGridPlane(double size, int cells, double z = 0)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (int j = 0; j <= cells; ++j)
  {
    for (int i = 0; i <= cells; ++i)
    {
      points->InsertNextPoint(size * i / cells, size * j / cells, z);
    }
  }
  vtkNew<vtkCellArray> triangles;
  for (int j = 0; j < cells; ++j)
  {
    for (int i = 0; i < cells; ++i)
    {
      const vtkIdType a = j * (cells + 1) + i;
      const vtkIdType t1[3] = { a, a + 1, a + cells + 2 };
      const vtkIdType t2[3] = { a, a + cells + 2, a + cells + 1 };
      triangles->InsertNextCell(3, t1);
      triangles->InsertNextCell(3, t2);
    }
  }
  auto plane = vtkSmartPointer<vtkPolyData>::New();
  plane->SetPoints(points);
  plane->SetPolys(triangles);
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(plane);
  normals->SplittingOff();
  normals->Update();
  plane->DeepCopy(normals->GetOutput());
  return plane;
}

/// Rotation angle in degrees of the 3x3 part of `m` (row major 4x4).
inline double RotationAngleDegrees(const double m[16])
{
  const double trace = m[0] + m[5] + m[10];
  const double c = std::max(-1.0, std::min(1.0, (trace - 1) / 2));
  return vtkMath::DegreesFromRadians(std::acos(c));
}
} // namespace orvane_test
