// Text point columns (.xyz and its kin) and OFF meshes through the file
// dispatch: what each layout reads as, the bad inputs and their messages,
// what the writers keep and what they refuse.
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace orvane;
using namespace orvane_test;

namespace
{
// What a read gives: the counts, the first point, and the first tuple of
// the normals, the colours and the scalars (empty when absent).
struct Expected
{
  using Values = std::vector<double>;
  Expected(vtkIdType points = 0, vtkIdType polys = 0, Values first = {}, Values normal = {},
    Values colour = {}, Values scalars = {}, Values faceColour = {})
    : Points(points)
    , Polys(polys)
    , FirstPoint(std::move(first))
    , Normal(std::move(normal))
    , Colour(std::move(colour))
    , Scalars(std::move(scalars))
    , FaceColour(std::move(faceColour))
  {
  }
  vtkIdType Points = 0;
  vtkIdType Polys = 0;
  std::vector<double> FirstPoint;
  std::vector<double> Normal;
  std::vector<double> Colour;
  std::vector<double> Scalars;
  std::vector<double> FaceColour;
};

std::vector<double> FirstTuple(vtkDataArray* array)
{
  std::vector<double> tuple;
  for (int c = 0; array && c < array->GetNumberOfComponents(); ++c)
  {
    tuple.push_back(array->GetComponent(0, c));
  }
  return tuple;
}

void ExpectRead(vtkPolyData* data, const Expected& e)
{
  ASSERT_TRUE(data);
  EXPECT_EQ(data->GetNumberOfPoints(), e.Points);
  EXPECT_EQ(data->GetNumberOfPolys(), e.Polys);
  // A point set without polygons is drawn through one vertex per point.
  EXPECT_EQ(data->GetNumberOfVerts(), e.Polys ? 0 : e.Points);
  EXPECT_EQ(FirstTuple(data->GetPoints()->GetData()), e.FirstPoint);
  EXPECT_EQ(FirstTuple(data->GetPointData()->GetNormals()), e.Normal);
  vtkDataArray* scalars = data->GetPointData()->GetScalars();
  vtkDataArray* colours =
    scalars && scalars->GetDataType() == VTK_UNSIGNED_CHAR ? scalars : nullptr;
  EXPECT_EQ(FirstTuple(colours), e.Colour);
  EXPECT_EQ(FirstTuple(data->GetPointData()->GetArray("Scalars")), e.Scalars);
  EXPECT_EQ(FirstTuple(data->GetCellData()->GetScalars()), e.FaceColour);
}

struct ReadCase
{
  const char* Label;
  const char* Name;
  std::string Text;
  Expected Result;
  const char* Problem; // non-empty: the read fails with this reason
};

TEST(PointColumns, ReaderTable)
{
  const ReadCase cases[] = {
    { "bare points", "a.xyz", "1 2 3\n4 5 6\n", { 2, 0, { 1, 2, 3 } }, "" },
    { "count line and normals", "a.pwn", "2\n1 2 3 0 0 1\n4 5 6 0 1 0\n",
      { 2, 0, { 1, 2, 3 }, { 0, 0, 1 } }, "" },
    { "comments, blank lines, tabs, CR LF", "a.xyz", "# scan\n\n1\t2\t3\r\n# more\n4 5 6 # end\n",
      { 2, 0, { 1, 2, 3 } }, "" },
    { "comma separated", "a.asc", "1.5, 2, 3\n4,5,6\n", { 2, 0, { 1.5, 2, 3 } }, "" },
    { "signs and exponents", "a.asc", "+1e0 -2.5E+1 3.\n", { 1, 0, { 1, -25, 3 } }, "" },
    { "colour bytes", "a.xyz", "1 2 3 255 128 0\n4 5 6 0 0 1\n",
      { 2, 0, { 1, 2, 3 }, {}, { 255, 128, 0 } }, "" },
    { "whole numbers up to 1 are a normal", "a.xyz", "1 2 3 0 0 1\n",
      { 1, 0, { 1, 2, 3 }, { 0, 0, 1 } }, "" },
    { "xyzrgb fractions", "a.xyzrgb", "1 2 3 1 0.5 0\n", { 1, 0, { 1, 2, 3 }, {}, { 255, 128, 0 } },
      "" },
    { "xyzn fixes normals", "a.xyzn", "1 2 3 0 200 0\n", { 1, 0, { 1, 2, 3 }, { 0, 200, 0 } }, "" },
    { "normals then colours", "a.xyz", "1 2 3 0 0 1 10 20 30\n",
      { 1, 0, { 1, 2, 3 }, { 0, 0, 1 }, { 10, 20, 30 } }, "" },
    { "one scalar", "a.xyz", "1 2 3 0.5\n", { 1, 0, { 1, 2, 3 }, {}, {}, { 0.5 } }, "" },
    { "normals and two scalars", "a.xyz", "1 2 3 0 0 1 7 8\n",
      { 1, 0, { 1, 2, 3 }, { 0, 0, 1 }, {}, { 7, 8 } }, "" },
    { "ragged line", "a.xyz", "1 2 3\n\n1 2 3 4\n", {},
      "line 3 holds 4 values where line 1 holds 3" },
    { "not a number", "a.xyz", "1 2 3\n1 x 3\n", {}, "line 2: 'x' is not a number" },
    { "comma decimals", "a.xyz", "1,5 2,5 3,5\n", {}, "line 1: '5 2' is not a number" },
    { "empty field", "a.asc", "1,,3\n", {}, "line 1: a value is missing" },
    { "count that does not match", "a.pwn", "3\n1 2 3 0 0 1\n", {},
      "the count on line 1 says 3 points, the file holds 1" },
    { "too few values", "a.xyz", "1 2\n", {},
      "line 1 holds 2 values; a point needs at least x y z" },
    { "only comments", "a.xyz", "# nothing\n", {}, "the file holds no points" },
    { "count only", "a.xyz", "5\n", {}, "the file holds no points" },
    { "xyzn without normals", "a.xyzn", "1 2 3\n", {},
      "a .xyzn file holds at least 6 values per line, line 1 holds 3" },
  };
  for (const ReadCase& c : cases)
  {
    SCOPED_TRACE(c.Label);
    TempDir dir;
    WriteText(dir.File(c.Name), c.Text);
    std::string problem;
    vtkSmartPointer<vtkPolyData> data = ReadPolyDataByExtension(dir.File(c.Name), &problem);
    if (*c.Problem)
    {
      EXPECT_FALSE(data);
      EXPECT_EQ(problem, c.Problem);
      continue;
    }
    EXPECT_EQ(problem, "");
    ExpectRead(data, c.Result);
  }
}

TEST(OFF, ReaderTable)
{
  const std::string square = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
  const ReadCase cases[] = {
    { "triangles", "a.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n",
      { 4, 2, { 0, 0, 0 } }, "" },
    { "counts on the header line, comments, a pentagon", "a.OFF",
      "# made by hand\nOFF 5 1 # counts\n0 0 0\n1 0 0 # a corner\n2 1 0\n1 2 0\n0 1 0\n\n"
      "5 0 1 2 3 4\n",
      { 5, 1, { 0, 0, 0 } }, "" },
    { "COFF bytes with alpha", "a.off",
      "COFF\n3 1 0\n0 0 0 255 0 0 128\n1 0 0 0 255 0 128\n"
      "0 1 0 0 0 255 128\n3 0 1 2\n",
      { 3, 1, { 0, 0, 0 }, {}, { 255, 0, 0, 128 } }, "" },
    { "COFF fractions", "a.off", "COFF\n3 1 0\n0 0 0 1 0.5 0\n1 0 0 0 0 0\n0 1 0 0 0 0\n3 0 1 2\n",
      { 3, 1, { 0, 0, 0 }, {}, { 255, 128, 0 } }, "" },
    { "NOFF", "a.off", "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n",
      { 3, 1, { 0, 0, 0 }, { 0, 0, 1 } }, "" },
    { "CNOFF", "a.off",
      "CNOFF\n3 1 0\n0 0 0 0 0 1 9 8 7\n1 0 0 0 0 1 0 0 0\n0 1 0 0 0 1 0 0 0\n"
      "3 0 1 2\n",
      { 3, 1, { 0, 0, 0 }, { 0, 0, 1 }, { 9, 8, 7 } }, "" },
    { "face colours", "a.off",
      "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2 255 0 0\n"
      "3 0 2 3 0 255 0\n",
      { 4, 2, { 0, 0, 0 }, {}, {}, {}, { 255, 0, 0 } }, "" },
    { "points only", "a.off", "OFF\n2 0 0\n1 2 3\n4 5 6\n", { 2, 0, { 1, 2, 3 } }, "" },
    { "not OFF", "a.off", "PLY\n", {},
      "line 1: the file does not start with OFF, COFF, NOFF or CNOFF" },
    { "binary", "a.off", "OFF BINARY\n", {},
      "binary OFF files are not supported; write them as ASCII OFF, PLY or STL" },
    { "four dimensions", "a.off", "4OFF\n", {},
      "OFF files of other than three dimensions are not supported" },
    { "bad counts", "a.off", "OFF\n4 x 0\n", {},
      "line 2: the counts \"vertices faces edges\" are not whole numbers" },
    { "counts beyond the file", "a.off", "OFF\n1000000 0 0\n0 0 0\n", {},
      "line 2: the header promises 1000000 vertices and 0 faces, more than the file has lines" },
    { "vertices end early", "a.off", "OFF\n3 0 0\n0 0 0\n\n\n\n", {},
      "the file ends after 1 of 3 vertices" },
    { "faces end early", "a.off", "OFF\n4 2 0\n" + square + "3 0 1 2\n", {},
      "the file ends after 1 of 2 faces" },
    { "short vertex", "a.off", "OFF\n4 0 0\n0 0\n" + square, {},
      "line 3: a vertex holds 2 values, not x y z" },
    { "vertex not a number", "a.off", "OFF\n1 0 0\n0 a 0\n", {}, "line 3: 'a' is not a number" },
    { "corner out of range", "a.off", "OFF\n4 1 0\n" + square + "3 0 1 9\n", {},
      "line 7: the corner '9' is not the index of one of the 4 vertices" },
    { "two-corner face", "a.off", "OFF\n4 1 0\n" + square + "2 0 1\n", {},
      "line 7: a face starts with its corner count (at least 3) and the corners" },
    { "no vertices", "a.off", "OFF\n0 0 0\n", {}, "the file holds no vertices" },
  };
  for (const ReadCase& c : cases)
  {
    SCOPED_TRACE(c.Label);
    TempDir dir;
    WriteText(dir.File(c.Name), c.Text);
    std::string problem;
    vtkSmartPointer<vtkPolyData> data = ReadPolyDataByExtension(dir.File(c.Name), &problem);
    if (*c.Problem)
    {
      EXPECT_FALSE(data);
      EXPECT_EQ(problem, c.Problem);
      continue;
    }
    EXPECT_EQ(problem, "");
    ExpectRead(data, c.Result);
  }
}

// Every tuple of `a` equals `b`'s, compared in the precision `a` holds.
void ExpectSameArray(vtkDataArray* a, vtkDataArray* b)
{
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_EQ(a->GetNumberOfTuples(), b->GetNumberOfTuples());
  ASSERT_EQ(a->GetNumberOfComponents(), b->GetNumberOfComponents());
  for (vtkIdType t = 0; t < a->GetNumberOfTuples(); ++t)
  {
    for (int c = 0; c < a->GetNumberOfComponents(); ++c)
    {
      if (a->GetDataType() == VTK_FLOAT)
      {
        ASSERT_EQ(
          static_cast<float>(a->GetComponent(t, c)), static_cast<float>(b->GetComponent(t, c)));
      }
      else
      {
        ASSERT_EQ(a->GetComponent(t, c), b->GetComponent(t, c));
      }
    }
  }
}

vtkSmartPointer<vtkUnsignedCharArray> Colours(vtkIdType n, int components)
{
  auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
  colours->SetName("Colors");
  colours->SetNumberOfComponents(components);
  colours->SetNumberOfTuples(n);
  for (vtkIdType i = 0; i < n * components; ++i)
  {
    colours->SetValue(i, static_cast<unsigned char>((i * 37 + 11) % 256));
  }
  return colours;
}

// A sphere with float normals and texture coordinates, double points
// (with digits a short form cannot round), and RGB point colours.
vtkSmartPointer<vtkPolyData> DecoratedSphere()
{
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(9);
  source->SetPhiResolution(7);
  source->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  source->SetRadius(1.0 / 3.0);
  source->Update();
  auto sphere = vtkSmartPointer<vtkPolyData>::New();
  sphere->DeepCopy(source->GetOutput());
  const vtkIdType n = sphere->GetNumberOfPoints();
  vtkNew<vtkFloatArray> tcoords;
  tcoords->SetName("TCoords");
  tcoords->SetNumberOfComponents(2);
  tcoords->SetNumberOfTuples(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    tcoords->SetTuple2(i, 0.1 * static_cast<double>(i), 1.0 / static_cast<double>(i + 3));
  }
  sphere->GetPointData()->SetTCoords(tcoords);
  sphere->GetPointData()->SetScalars(Colours(n, 3));
  return sphere;
}

vtkSmartPointer<vtkPolyData> ReadBack(vtkPolyData* data, const std::string& path)
{
  std::string problem;
  EXPECT_TRUE(WritePolyDataWithOptions(path, data, SurfaceWriteOptions{}, &problem)) << problem;
  vtkSmartPointer<vtkPolyData> back = ReadPolyDataByExtension(path, &problem);
  EXPECT_TRUE(back) << problem;
  return back;
}

TEST(PointColumnsAndOFF, WritersKeepWhatTheObjectHas)
{
  TempDir dir;
  // A mesh through OFF: points exactly, the polygons, normals, colours and
  // texture coordinates; then with RGBA face colours instead.
  vtkSmartPointer<vtkPolyData> sphere = DecoratedSphere();
  vtkSmartPointer<vtkPolyData> back = ReadBack(sphere, dir.File("sphere.off"));
  ASSERT_TRUE(back);
  ExpectSameArray(sphere->GetPoints()->GetData(), back->GetPoints()->GetData());
  ASSERT_EQ(back->GetNumberOfPolys(), sphere->GetNumberOfPolys());
  vtkNew<vtkIdList> a, b;
  for (vtkIdType c = 0; c < sphere->GetNumberOfCells(); ++c)
  {
    sphere->GetCellPoints(c, a);
    back->GetCellPoints(c, b);
    ASSERT_EQ(a->GetNumberOfIds(), b->GetNumberOfIds());
    for (vtkIdType k = 0; k < a->GetNumberOfIds(); ++k)
    {
      ASSERT_EQ(a->GetId(k), b->GetId(k));
    }
  }
  ExpectSameArray(sphere->GetPointData()->GetNormals(), back->GetPointData()->GetNormals());
  ExpectSameArray(sphere->GetPointData()->GetTCoords(), back->GetPointData()->GetTCoords());
  ExpectSameArray(sphere->GetPointData()->GetScalars(), back->GetPointData()->GetScalars());
  EXPECT_EQ(back->GetPointData()->GetNumberOfArrays(), 3);

  sphere->GetPointData()->Initialize();
  sphere->GetCellData()->SetScalars(Colours(sphere->GetNumberOfCells(), 4));
  back = ReadBack(sphere, dir.File("faces.off"));
  ASSERT_TRUE(back);
  ExpectSameArray(sphere->GetCellData()->GetScalars(), back->GetCellData()->GetScalars());
  EXPECT_EQ(back->GetPointData()->GetNumberOfArrays(), 0);

  // Point clouds through XYZ and OFF: normals and colours, or normals and
  // scalars of several components; a bare cloud through OFF.
  vtkSmartPointer<vtkPolyData> cloud =
    MakePointCloud({ { 0.1, 0.2, 0.3 }, { 1.0 / 3.0, -2e-7, 5e8 }, { -1, 0, 1 } });
  vtkNew<vtkPoints> exact;
  exact->SetDataTypeToDouble();
  exact->InsertNextPoint(0.1, 0.2, 0.3);
  exact->InsertNextPoint(1.0 / 3.0, -2e-7, 5e8);
  exact->InsertNextPoint(-1, 0, 1);
  cloud->SetPoints(exact);
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(3);
  normals->SetTuple3(0, 0, 0, 1);
  normals->SetTuple3(1, 0.6, 0.8, 0);
  normals->SetTuple3(2, 1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0);
  cloud->GetPointData()->SetNormals(normals);
  cloud->GetPointData()->SetScalars(Colours(3, 3));
  for (const char* name : { "cloud.xyz", "cloud.off" })
  {
    SCOPED_TRACE(name);
    back = ReadBack(cloud, dir.File(name));
    ASSERT_TRUE(back);
    ExpectSameArray(cloud->GetPoints()->GetData(), back->GetPoints()->GetData());
    EXPECT_EQ(back->GetNumberOfVerts(), 3);
    ExpectSameArray(cloud->GetPointData()->GetNormals(), back->GetPointData()->GetNormals());
    ExpectSameArray(cloud->GetPointData()->GetScalars(), back->GetPointData()->GetScalars());
  }
  vtkNew<vtkFloatArray> values;
  values->SetName("Scalars");
  values->SetNumberOfComponents(2);
  values->SetNumberOfTuples(3);
  for (vtkIdType i = 0; i < 6; ++i)
  {
    values->SetValue(i, 0.1f * static_cast<float>(i * i));
  }
  // Colours and further values after them.
  cloud->GetPointData()->AddArray(values);
  back = ReadBack(cloud, dir.File("colours-and-values.xyz"));
  ASSERT_TRUE(back);
  ExpectSameArray(cloud->GetPointData()->GetScalars(), back->GetPointData()->GetScalars());
  ExpectSameArray(values, back->GetPointData()->GetArray("Scalars"));
  cloud->GetPointData()->SetScalars(values);
  cloud->GetPointData()->RemoveArray("Colors");
  back = ReadBack(cloud, dir.File("values.xyz"));
  ASSERT_TRUE(back);
  ExpectSameArray(values, back->GetPointData()->GetScalars());
  ExpectSameArray(cloud->GetPointData()->GetNormals(), back->GetPointData()->GetNormals());

  cloud->GetPointData()->Initialize();
  back = ReadBack(cloud, dir.File("bare.off"));
  ASSERT_TRUE(back);
  EXPECT_EQ(ReadBytes(dir.File("bare.off")).substr(0, 10), "OFF\n3 0 0\n");
  ExpectSameArray(cloud->GetPoints()->GetData(), back->GetPoints()->GetData());
}

TEST(PointColumnsAndOFF, WritersRefuseWhatTheyCannotHold)
{
  vtkSmartPointer<vtkPolyData> lines = MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 } });
  lines->SetVerts(nullptr);
  vtkNew<vtkCellArray> segments;
  const vtkIdType segment[] = { 0, 1 };
  segments->InsertNextCell(2, segment);
  lines->SetLines(segments);
  vtkSmartPointer<vtkPolyData> square = MakeSquare();
  vtkSmartPointer<vtkPolyData> measured = MakeSquare();
  vtkNew<vtkDoubleArray> curvature;
  curvature->SetName("curvature");
  curvature->SetNumberOfTuples(measured->GetNumberOfPoints());
  curvature->FillValue(0.5);
  measured->GetPointData()->AddArray(curvature);
  vtkSmartPointer<vtkPolyData> cloud = MakePointCloud({ { 0, 0, 0 } });
  vtkNew<vtkDoubleArray> extra;
  extra->SetName("time");
  extra->SetNumberOfTuples(1);
  cloud->GetPointData()->AddArray(extra);
  struct Case
  {
    const char* Name;
    vtkPolyData* Data;
    std::string Problem;
  } cases[] = {
    { "lines.off", lines,
      "an OFF file holds no lines, and the object has 1; write .vtp or .vtk to "
      "keep them" },
    { "lines.xyz", lines,
      "an XYZ file holds points only, and the object has 1 lines; write .vtp or .vtk to keep "
      "them" },
    { "lines.stl", lines,
      "an STL file holds triangles only, and the object has 1 lines; write .vtp or .vtk to keep "
      "them" },
    { "cloud.stl", cloud,
      "an STL file holds triangles only, and the object has none (1 points); write .ply, .vtp or "
      ".xyz to keep them" },
    { "square.xyz", square,
      "an XYZ file holds points only, and the object has 2 polygons; write .ply, .off or .vtp to "
      "keep them" },
    { "measured.off", measured,
      "an OFF file holds point normals, colours and texture coordinates only, not the point array "
      "'curvature'; write .ply or .vtp to keep it" },
    { "cloud.xyz", cloud,
      "an XYZ file holds one normal and one set of scalars per point, not the point array 'time'; "
      "write .ply or .vtp to keep it" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    std::string problem;
    EXPECT_FALSE(
      WritePolyDataWithOptions(dir.File(c.Name), c.Data, SurfaceWriteOptions{}, &problem));
    EXPECT_EQ(problem, c.Problem);
    EXPECT_FALSE(FileExists(dir.File(c.Name)));
  }
}
} // namespace
