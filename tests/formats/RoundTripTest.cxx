// What is written reads back with its data: every kind of array through
// the formats that hold them.
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <limits>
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
    ExpectSameArray(
      data->GetPoints()->GetData(), read->GetPoints()->GetData(), "points", tolerance);
    vtkPointData* in = data->GetPointData();
    vtkPointData* out = read->GetPointData();
    ExpectSameArray(in->GetNormals(), out->GetNormals(), "normals", tolerance);
    ExpectSameArray(in->GetScalars(), out->GetScalars(), "colours");
    ExpectSameArray(in->GetTCoords(), out->GetTCoords(), "texture coordinates", tolerance);
    for (const char* array : { "Distance", "Label", "Displacement" })
    {
      ExpectSameArray(in->GetArray(array), out->GetArray(array), array, tolerance);
    }
    ExpectSameArray(data->GetCellData()->GetArray("Area"), read->GetCellData()->GetArray("Area"),
      "Area", tolerance);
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
  ASSERT_TRUE(WritePolyDataWithOptions(dir.File("m.ply"), data, SurfaceWriteOptions(), &why))
    << why;
  vtkSmartPointer<vtkPolyData> read = ReadPolyDataByExtension(dir.File("m.ply"), &why);
  ASSERT_NE(read, nullptr) << why;
  ExpectSameArray(distances, read->GetPointData()->GetScalars(), "scalars");
  EXPECT_STREQ(read->GetPointData()->GetScalars()->GetName(), "scalars");
}

TEST(RoundTrip, NonFiniteNumbersFollowOneRulePerFormat)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->Update();
  TempDir dir;
  const double specials[] = { std::nan(""), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity() };

  // Arrays: VTP and PLY keep NaN and infinities exactly; a legacy .vtk
  // file cannot hold them, so writing one is refused and writes nothing.
  vtkNew<vtkPolyData> measured;
  measured->DeepCopy(sphere->GetOutput());
  vtkNew<vtkDoubleArray> values;
  values->SetName("Distance");
  for (vtkIdType i = 0; i < measured->GetNumberOfPoints(); ++i)
  {
    values->InsertNextValue(i < 3 ? specials[i] : 0.5 * i);
  }
  measured->GetPointData()->AddArray(values);
  for (const char* name : { "a.vtp", "a.ply" })
  {
    SCOPED_TRACE(name);
    std::string why;
    ASSERT_TRUE(WritePolyDataWithOptions(dir.File(name), measured, SurfaceWriteOptions(), &why))
      << why;
    vtkSmartPointer<vtkPolyData> read = ReadPolyDataByExtension(dir.File(name), &why);
    ASSERT_NE(read, nullptr) << why;
    vtkDataArray* back = read->GetPointData()->GetArray("Distance");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(std::isnan(back->GetComponent(0, 0)));
    EXPECT_EQ(back->GetComponent(1, 0), specials[1]);
    EXPECT_EQ(back->GetComponent(2, 0), specials[2]);
    EXPECT_EQ(back->GetComponent(5, 0), 2.5);
  }
  std::string why;
  EXPECT_FALSE(WritePolyDataWithOptions(dir.File("a.vtk"), measured, SurfaceWriteOptions(), &why));
  EXPECT_NE(why.find("not finite numbers"), std::string::npos) << why;
  EXPECT_TRUE(ReadBytes(dir.File("a.vtk")).empty());

  // Coordinates: refused by every writer and every reader.
  vtkNew<vtkPolyData> broken;
  broken->DeepCopy(sphere->GetOutput());
  broken->GetPoints()->SetPoint(4, 0.0, std::nan(""), 0.0);
  for (const char* name : { "b.vtk", "b.vtp", "b.ply", "b.stl", "b.txt", "b.aranz" })
  {
    SCOPED_TRACE(name);
    why.clear();
    EXPECT_FALSE(WritePolyDataWithOptions(dir.File(name), broken, SurfaceWriteOptions(), &why));
    EXPECT_NE(why.find("not a finite number"), std::string::npos) << why;
  }
  vtkNew<vtkXMLPolyDataWriter> direct;
  direct->SetInputData(broken);
  direct->SetFileName(dir.File("c.vtp").c_str());
  ASSERT_EQ(direct->Write(), 1);
  EXPECT_EQ(ReadPolyDataByExtension(dir.File("c.vtp"), &why), nullptr);
  EXPECT_NE(why.find("not a finite number"), std::string::npos) << why;

  // The smallest numbers are numbers: a legacy file with a subnormal is read.
  WriteText(dir.File("d.vtk"),
    "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 double\n"
    "0 0 0 1 0 0 0 1 4.9e-324\nPOLYGONS 1 4\n3 0 1 2\n");
  vtkSmartPointer<vtkPolyData> tiny = ReadPolyDataByExtension(dir.File("d.vtk"), &why);
  ASSERT_NE(tiny, nullptr) << why;
  EXPECT_GT(tiny->GetPoint(2)[2], 0.0);

  // A coordinate beyond single precision in an OBJ file is kept, not
  // clamped.
  WriteText(dir.File("e.obj"), "v 0 0 0\nv 1 0 1e308\nv 0 1 0\nf 1 2 3\n");
  C3DScene scene;
  ASSERT_TRUE(scene.ReadSurfaceFile(dir.File("e.obj"), &why)) << why;
  double bounds[6];
  scene.GetSurface(0)->GetPolyData()->GetBounds(bounds);
  EXPECT_EQ(bounds[5], 1e308);
}

TEST(RoundTrip, TextArraysOfObjFilesThroughLegacyFiles)
{
  // VTK's OBJ reader keeps the material names as a text array; a legacy
  // file written from it must read back.
  TempDir dir;
  WriteText(dir.File("q.obj"), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl red\nf 1 2 3 4\n");
  std::string why;
  vtkSmartPointer<vtkPolyData> quad = ReadPolyDataByExtension(dir.File("q.obj"), &why);
  ASSERT_NE(quad, nullptr) << why;
  ASSERT_TRUE(WritePolyDataWithOptions(dir.File("q.vtk"), quad, SurfaceWriteOptions(), &why))
    << why;
  ASSERT_NE(ReadBytes(dir.File("q.vtk")).find(" string\n"), std::string::npos);
  vtkSmartPointer<vtkPolyData> back = ReadPolyDataByExtension(dir.File("q.vtk"), &why);
  ASSERT_NE(back, nullptr) << why;
  EXPECT_EQ(back->GetNumberOfPolys(), 1);
  // A text array cut short is refused.
  std::string cut = ReadBytes(dir.File("q.vtk"));
  cut = cut.substr(0, cut.find(" string\n") + 8);
  WriteText(dir.File("cut.vtk"), cut);
  EXPECT_EQ(ReadPolyDataByExtension(dir.File("cut.vtk"), &why), nullptr);
  EXPECT_NE(why.find("text array"), std::string::npos) << why;
}

TEST(RoundTrip, DoubleCoordinatesStayExactThroughPly)
{
  // Far from the origin (geo-referenced scans) single precision would move
  // the points by centimetres, and 1e300 would not fit at all.
  vtkNew<vtkPolyData> data;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->InsertNextPoint(6378137.123456789, 0.1 + 1e-12, -3.0);
  points->InsertNextPoint(1e300, -1e-300, 2.5);
  points->InsertNextPoint(1.0, 2.0, 3.0);
  data->SetPoints(points);
  const vtkIdType triangle[3] = { 0, 1, 2 };
  vtkNew<vtkCellArray> polys;
  polys->InsertNextCell(3, triangle);
  data->SetPolys(polys);
  TempDir dir;
  std::string why;
  ASSERT_TRUE(WritePolyDataWithOptions(dir.File("d.ply"), data, SurfaceWriteOptions(), &why))
    << why;
  vtkSmartPointer<vtkPolyData> back = ReadPolyDataByExtension(dir.File("d.ply"), &why);
  ASSERT_NE(back, nullptr) << why;
  ExpectSameArray(points->GetData(), back->GetPoints()->GetData(), "points");
}

TEST(RoundTrip, LinesGoThroughPlyAsEdgesWithTheirCellValues)
{
  // Feature edges alone, and lines beside a triangle: the lines come back
  // as their segments, with the cell values of each (the triangle's after
  // the lines', as the cell order has them).
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 4; ++i)
  {
    points->InsertNextPoint(i, i % 2, 0);
  }
  struct Case
  {
    const char* Name;
    bool Triangle;
  };
  for (const Case& c : { Case{ "lines alone", false }, Case{ "lines and a triangle", true } })
  {
    SCOPED_TRACE(c.Name);
    vtkNew<vtkPolyData> data;
    data->SetPoints(points);
    vtkNew<vtkCellArray> lines;
    const vtkIdType polyline[3] = { 0, 1, 2 };
    lines->InsertNextCell(2, polyline);
    lines->InsertNextCell(2, polyline + 1);
    data->SetLines(lines);
    if (c.Triangle)
    {
      vtkNew<vtkCellArray> polys;
      const vtkIdType triangle[3] = { 1, 2, 3 };
      polys->InsertNextCell(3, triangle);
      data->SetPolys(polys);
    }
    vtkNew<vtkFloatArray> kind;
    kind->SetName("EdgeKind");
    for (vtkIdType k = 0; k < data->GetNumberOfCells(); ++k)
    {
      kind->InsertNextValue(static_cast<float>(k + 1));
    }
    data->GetCellData()->AddArray(kind);
    TempDir dir;
    std::string why;
    ASSERT_TRUE(WritePolyDataWithOptions(dir.File("e.ply"), data, SurfaceWriteOptions(), &why))
      << why;
    vtkSmartPointer<vtkPolyData> back = ReadPolyDataByExtension(dir.File("e.ply"), &why);
    ASSERT_NE(back, nullptr) << why;
    EXPECT_EQ(back->GetNumberOfLines(), 2);
    EXPECT_EQ(back->GetNumberOfPolys(), c.Triangle ? 1 : 0);
    vtkDataArray* values = back->GetCellData()->GetArray("EdgeKind");
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->GetNumberOfTuples(), back->GetNumberOfCells());
    for (vtkIdType k = 0; k < back->GetNumberOfCells(); ++k)
    {
      EXPECT_EQ(values->GetComponent(k, 0), static_cast<double>(k + 1));
    }
  }

  // An edge to a vertex the file does not have is refused.
  TempDir dir;
  {
    std::ofstream out(dir.File("bad.ply"));
    out << "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
           "property float z\nelement edge 1\nproperty int vertex1\nproperty int vertex2\n"
           "end_header\n0 0 0\n1 0 0\n0 99\n";
  }
  std::string why;
  EXPECT_EQ(ReadPolyDataByExtension(dir.File("bad.ply"), &why), nullptr);
  EXPECT_NE(why.find("edge 0 of the PLY file joins a vertex it does not have"), std::string::npos)
    << why;
}

TEST(RoundTrip, NumbersReadAndWriteAlikeUnderADecimalCommaLocale)
{
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
  {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed "
                    "(localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  TempDir dir;
  const std::string ply = dir.File("fraction.ply");
  std::ofstream(ply) << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                        "property float y\nproperty float z\nelement face 1\n"
                        "property list uchar int vertex_indices\nend_header\n"
                        "0.5 0 0\n1.5 0 0\n0 1.25 -2.75\n3 0 1 2\n";
  vtkSmartPointer<vtkPolyData> read = ReadPolyDataByExtension(ply);
  ASSERT_TRUE(read);
  double p[3];
  read->GetPoint(2, p);
  EXPECT_EQ(p[1], 1.25);
  EXPECT_EQ(p[2], -2.75);
  for (const char* name : { "s.vtk", "s.ply", "s.txt", "s.stl" })
  {
    SCOPED_TRACE(name);
    ASSERT_TRUE(WritePolyDataWithOptions(dir.File(name), read, SurfaceWriteOptions()));
    vtkSmartPointer<vtkPolyData> back = ReadPolyDataByExtension(dir.File(name));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetNumberOfPoints(), 3);
    back->GetPoint(2, p);
    EXPECT_EQ(p[1], 1.25);
    EXPECT_EQ(p[2], -2.75);
  }
  std::setlocale(LC_ALL, saved.c_str());
}
