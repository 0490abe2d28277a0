// What is written reads back with its data: every kind of array through
// the formats that hold them.
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace orvane;
using namespace orvane_test;

namespace
{
// A sphere with normals, colours, texture coordinates, a double and an int
// point array, a three-component vector and a float cell array.
vtkSmartPointer<vtkPolyData> Decorated()
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(12);
  sphere->SetPhiResolution(8);
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputConnection(sphere->GetOutputPort());
  normals->Update();
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->DeepCopy(normals->GetOutput());
  const vtkIdType n = data->GetNumberOfPoints();
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("RGB");
  colours->SetNumberOfComponents(3);
  vtkNew<vtkFloatArray> tcoords;
  tcoords->SetName("TCoords");
  tcoords->SetNumberOfComponents(2);
  vtkNew<vtkDoubleArray> distance;
  distance->SetName("Distance");
  vtkNew<vtkIntArray> label;
  label->SetName("Label");
  vtkNew<vtkDoubleArray> displacement;
  displacement->SetName("Displacement");
  displacement->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < n; ++i)
  {
    colours->InsertNextTuple3(i % 256, (3 * i) % 256, 255 - i % 256);
    tcoords->InsertNextTuple2(0.01 * i, 1.0 - 0.01 * i);
    distance->InsertNextValue(1.0 / 3.0 + i);
    label->InsertNextValue(static_cast<int>(i % 7) - 3);
    displacement->InsertNextTuple3(0.1 * i, -0.2 * i, 1e-12 * i);
  }
  data->GetPointData()->SetScalars(colours);
  data->GetPointData()->SetTCoords(tcoords);
  data->GetPointData()->AddArray(distance);
  data->GetPointData()->AddArray(label);
  data->GetPointData()->AddArray(displacement);
  vtkNew<vtkFloatArray> area;
  area->SetName("Area");
  for (vtkIdType c = 0; c < data->GetNumberOfCells(); ++c)
  {
    area->InsertNextValue(0.5f * static_cast<float>(c));
  }
  data->GetCellData()->AddArray(area);
  return data;
}

// Equal values, or within `relative` of them (ASCII legacy files print
// floats with six significant digits and doubles with eleven).
void ExpectSameArray(
  vtkDataArray* expected, vtkDataArray* read, const std::string& what, double relative = 0)
{
  ASSERT_NE(read, nullptr) << what << " was not read back";
  ASSERT_EQ(read->GetNumberOfTuples(), expected->GetNumberOfTuples()) << what;
  ASSERT_EQ(read->GetNumberOfComponents(), expected->GetNumberOfComponents()) << what;
  EXPECT_EQ(read->GetDataType(), expected->GetDataType()) << what;
  for (vtkIdType t = 0; t < expected->GetNumberOfTuples(); ++t)
  {
    for (int c = 0; c < expected->GetNumberOfComponents(); ++c)
    {
      const double e = expected->GetComponent(t, c);
      ASSERT_NEAR(read->GetComponent(t, c), e, relative * std::abs(e)) << what << " " << t;
    }
  }
}
} // namespace

TEST(RoundTrip, EveryArrayKindThroughVtkVtpAndPly)
{
  vtkSmartPointer<vtkPolyData> data = Decorated();
  TempDir dir;
  for (const char* name : { "r.vtk", "r.vtp", "r.ply" })
  {
    SCOPED_TRACE(name);
    const double tolerance = std::string(name) == "r.vtk" ? 1e-5 : 0.0;
    std::string why;
    ASSERT_TRUE(WritePolyDataWithOptions(dir.File(name), data, SurfaceWriteOptions(), &why)) << why;
    vtkSmartPointer<vtkPolyData> read = ReadPolyDataByExtension(dir.File(name), &why);
    ASSERT_NE(read, nullptr) << why;
    ASSERT_EQ(read->GetNumberOfPoints(), data->GetNumberOfPoints());
    ASSERT_EQ(read->GetNumberOfPolys(), data->GetNumberOfPolys());
    ExpectSameArray(data->GetPoints()->GetData(), read->GetPoints()->GetData(), "points", tolerance);
    vtkPointData* in = data->GetPointData();
    vtkPointData* out = read->GetPointData();
    ExpectSameArray(in->GetNormals(), out->GetNormals(), "normals", tolerance);
    ExpectSameArray(in->GetScalars(), out->GetScalars(), "colours");
    ExpectSameArray(in->GetTCoords(), out->GetTCoords(), "texture coordinates", tolerance);
    for (const char* array : { "Distance", "Label", "Displacement" })
    {
      ExpectSameArray(in->GetArray(array), out->GetArray(array), array, tolerance);
    }
    ExpectSameArray(
      data->GetCellData()->GetArray("Area"), read->GetCellData()->GetArray("Area"), "Area", tolerance);
  }
}

TEST(RoundTrip, PlyScalarsColourTheObject)
{
  // A measured object (an unnamed double array as its scalars) keeps them as
  // its colouring through a PLY file.
  vtkNew<vtkSphereSource> sphere;
  sphere->Update();
  vtkNew<vtkPolyData> data;
  data->DeepCopy(sphere->GetOutput());
  data->GetPointData()->SetNormals(nullptr);
  vtkNew<vtkDoubleArray> distances;
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    distances->InsertNextValue(0.25 * i);
  }
  data->GetPointData()->SetScalars(distances);
  TempDir dir;
  std::string why;
  ASSERT_TRUE(WritePolyDataWithOptions(dir.File("m.ply"), data, SurfaceWriteOptions(), &why)) << why;
  vtkSmartPointer<vtkPolyData> read = ReadPolyDataByExtension(dir.File("m.ply"), &why);
  ASSERT_NE(read, nullptr) << why;
  ExpectSameArray(distances, read->GetPointData()->GetScalars(), "scalars");
  EXPECT_STREQ(read->GetPointData()->GetScalars()->GetName(), "scalars");
}
