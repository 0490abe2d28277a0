// PCD files: each kind of data with each kind of field, organised clouds
// with empty places, files written by Open3D, damaged and inconsistent
// files, and the writer's round trip through the file dispatch.
#include "PCDFile.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>
#include <lzf.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane_test;

namespace
{
// A field of a test file: name, SIZE, TYPE, COUNT.
struct TestField
{
  std::string Name;
  int Size;
  char Type;
  int Count;
};

std::string HeaderText(const std::vector<TestField>& fields, const std::string& size,
  const std::string& height, const std::string& data)
{
  std::ostringstream out;
  out << "# .PCD v0.7\nVERSION 0.7\nFIELDS";
  for (const TestField& f : fields)
    out << " " << f.Name;
  out << "\nSIZE";
  for (const TestField& f : fields)
    out << " " << f.Size;
  out << "\nTYPE";
  for (const TestField& f : fields)
    out << " " << f.Type;
  out << "\nCOUNT";
  for (const TestField& f : fields)
    out << " " << f.Count;
  out << "\nWIDTH " << size << "\nHEIGHT " << height << "\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << size
      << "\nDATA " << data << "\n";
  return out.str();
}

// The bytes of one value of a field.
std::string Bytes(const TestField& f, double value)
{
  char out[8] = {};
  if (f.Type == 'F' && f.Size == 4)
  {
    const float v = static_cast<float>(value);
    std::memcpy(out, &v, 4);
  }
  else if (f.Type == 'F')
  {
    std::memcpy(out, &value, 8);
  }
  else if (f.Type == 'I')
  {
    const std::int64_t v = static_cast<std::int64_t>(value);
    std::memcpy(out, &v, static_cast<std::size_t>(f.Size));
  }
  else
  {
    const std::uint64_t v = static_cast<std::uint64_t>(value);
    std::memcpy(out, &v, static_cast<std::size_t>(f.Size));
  }
  return std::string(out, static_cast<std::size_t>(f.Size));
}

// A whole file: `rows` holds per point every value of every field in order
// (an "rgb" value is the packed integer).
std::string MakePCD(const std::vector<TestField>& fields,
  const std::vector<std::vector<double>>& rows, const std::string& data,
  const std::string& height = "1")
{
  std::string body;
  if (data == "ascii")
  {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    for (const auto& row : rows)
    {
      for (std::size_t v = 0; v < row.size(); ++v)
        out << (v ? " " : "") << row[v];
      out << "\n";
    }
    body = out.str();
  }
  else
  {
    // Point-major records, or for binary_compressed field-major columns.
    const bool columns = data == "binary_compressed";
    std::vector<std::string> perField(fields.size());
    for (const auto& row : rows)
    {
      std::size_t v = 0;
      std::string record;
      for (std::size_t f = 0; f < fields.size(); ++f)
      {
        for (int c = 0; c < fields[f].Count; ++c, ++v)
        {
          const TestField asStored = fields[f].Name == "rgb" && fields[f].Type == 'F'
            ? TestField{ "rgb", 4, 'U', 1 }
            : fields[f];
          (columns ? perField[f] : record) += Bytes(asStored, row[v]);
        }
      }
      body += record;
    }
    if (columns)
    {
      std::string raw;
      for (const std::string& column : perField)
        raw += column;
      std::vector<char> packed(raw.size() * 2 + 16);
      const unsigned size = lzf_compress(raw.data(), static_cast<unsigned>(raw.size()),
        packed.data(), static_cast<unsigned>(packed.size()));
      const std::uint32_t sizes[2] = { size, static_cast<std::uint32_t>(raw.size()) };
      body =
        std::string(reinterpret_cast<const char*>(sizes), 8) + std::string(packed.data(), size);
    }
  }
  return HeaderText(fields, std::to_string(rows.size()), height, data) + body;
}

vtkSmartPointer<vtkPolyData> Read(const std::string& bytes, std::string& why)
{
  return ReadPCDBytes(bytes.data(), bytes.size(), "test.pcd", why);
}

// Every kind of field: float points, normals, packed colour, a scalar, an
// unsigned label, a three-component descriptor, a short and padding.
const std::vector<TestField> AllKinds = { { "x", 4, 'F', 1 }, { "y", 4, 'F', 1 },
  { "z", 4, 'F', 1 }, { "normal_x", 4, 'F', 1 }, { "normal_y", 4, 'F', 1 },
  { "normal_z", 4, 'F', 1 }, { "rgb", 4, 'F', 1 }, { "intensity", 4, 'F', 1 },
  { "label", 4, 'U', 1 }, { "hist", 8, 'F', 3 }, { "ring", 2, 'I', 1 }, { "_", 1, 'U', 1 } };
const std::vector<std::vector<double>> AllKindsRows = {
  { 1.5, -2, 0.25, 0, 0, 1, 0xff8000, 0.5, 7, 1, 2, 3, -4, 0 },
  { -1, 4, 8, 1, 0, 0, 0x0000ff, 1.25, 4000000000.0, 0.125, -1, 1e10, 300, 9 },
};

TEST(PCDFile, EveryKindOfDataKeepsEveryField)
{
  for (const char* data : { "ascii", "binary", "binary_compressed" })
  {
    SCOPED_TRACE(data);
    std::string why;
    auto cloud = Read(MakePCD(AllKinds, AllKindsRows, data), why);
    ASSERT_TRUE(cloud) << why;
    ASSERT_EQ(cloud->GetNumberOfPoints(), 2);
    EXPECT_EQ(cloud->GetPoints()->GetDataType(), VTK_FLOAT);
    double p[3];
    cloud->GetPoint(1, p);
    EXPECT_EQ(p[0], -1);
    EXPECT_EQ(p[1], 4);
    EXPECT_EQ(p[2], 8);
    cloud->GetPoint(0, p);
    EXPECT_EQ(p[2], 0.25);
    vtkPointData* pd = cloud->GetPointData();
    ASSERT_TRUE(pd->GetNormals());
    EXPECT_EQ(pd->GetNormals()->GetComponent(1, 0), 1);
    EXPECT_EQ(pd->GetNormals()->GetComponent(0, 2), 1);
    vtkDataArray* rgb = pd->GetScalars();
    ASSERT_TRUE(rgb);
    EXPECT_STREQ(rgb->GetName(), "RGB");
    EXPECT_EQ(rgb->GetDataType(), VTK_UNSIGNED_CHAR);
    EXPECT_EQ(rgb->GetNumberOfComponents(), 3);
    EXPECT_EQ(rgb->GetTuple3(0)[0], 255);
    EXPECT_EQ(rgb->GetTuple3(0)[1], 128);
    EXPECT_EQ(rgb->GetTuple3(0)[2], 0);
    EXPECT_EQ(rgb->GetTuple3(1)[2], 255);
    struct Expected
    {
      const char* Name;
      int Type;
      int Components;
      int Component;
      double Second; // the value of the second point
    };
    for (const Expected& e : { Expected{ "intensity", VTK_FLOAT, 1, 0, 1.25 },
           Expected{ "label", VTK_UNSIGNED_INT, 1, 0, 4000000000.0 },
           Expected{ "hist", VTK_DOUBLE, 3, 2, 1e10 }, Expected{ "ring", VTK_SHORT, 1, 0, 300 } })
    {
      SCOPED_TRACE(e.Name);
      vtkDataArray* array = pd->GetArray(e.Name);
      ASSERT_TRUE(array);
      EXPECT_EQ(array->GetDataType(), e.Type);
      EXPECT_EQ(array->GetNumberOfComponents(), e.Components);
      EXPECT_EQ(array->GetComponent(1, e.Component), e.Second);
    }
    EXPECT_EQ(pd->GetArray("hist")->GetComponent(0, 1), 2);
    EXPECT_EQ(pd->GetArray("ring")->GetComponent(0, 0), -4);
    EXPECT_FALSE(pd->GetArray("_"));
    EXPECT_EQ(pd->GetNumberOfArrays(), 6); // normals, RGB and the four named
  }
}

TEST(PCDFile, DoubleCoordinatesStayDouble)
{
  const std::vector<TestField> fields = { { "x", 8, 'F', 1 }, { "y", 8, 'F', 1 },
    { "z", 8, 'F', 1 }, { "rgba", 4, 'U', 1 } };
  const double fine = 123456789.123456789;
  for (const char* data : { "ascii", "binary", "binary_compressed" })
  {
    SCOPED_TRACE(data);
    std::string why;
    auto cloud = Read(MakePCD(fields, { { fine, 0, -fine, 0x80102030 } }, data), why);
    ASSERT_TRUE(cloud) << why;
    EXPECT_EQ(cloud->GetPoints()->GetDataType(), VTK_DOUBLE);
    EXPECT_EQ(cloud->GetPoint(0)[0], fine);
    EXPECT_EQ(cloud->GetPoint(0)[2], -fine);
    vtkDataArray* rgba = cloud->GetPointData()->GetScalars();
    ASSERT_TRUE(rgba);
    EXPECT_STREQ(rgba->GetName(), "RGBA");
    ASSERT_EQ(rgba->GetNumberOfComponents(), 4);
    const double expected[4] = { 0x10, 0x20, 0x30, 0x80 };
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(rgba->GetComponent(0, c), expected[c]);
  }
}

TEST(PCDFile, FieldsNamedLikeTheReadersOwnArraysAllStay)
{
  // "RGBA" is renamed "pcd_RGBA", which the file already has; "Normals"
  // meets "pcd_Normals" the same way.
  const std::vector<TestField> fields = { { "x", 4, 'F', 1 }, { "y", 4, 'F', 1 },
    { "z", 4, 'F', 1 }, { "RGBA", 4, 'F', 1 }, { "pcd_RGBA", 4, 'F', 1 },
    { "pcd_Normals", 4, 'F', 1 }, { "Normals", 4, 'F', 1 } };
  std::string why;
  auto cloud = Read(MakePCD(fields, { { 0, 0, 0, 1, 2, 3, 4 } }, "binary"), why);
  ASSERT_TRUE(cloud) << why;
  vtkPointData* pd = cloud->GetPointData();
  EXPECT_EQ(pd->GetNumberOfArrays(), 4);
  for (const auto& [name, value] : std::vector<std::pair<const char*, double>>{
         { "pcd_RGBA_2", 1 }, { "pcd_RGBA", 2 }, { "pcd_Normals", 3 }, { "pcd_Normals_2", 4 } })
  {
    SCOPED_TRACE(name);
    ASSERT_TRUE(pd->GetArray(name));
    EXPECT_EQ(pd->GetArray(name)->GetComponent(0, 0), value);
  }
}

TEST(PCDFile, OrganisedCloudDropsItsEmptyPlaces)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TestField> fields = { { "x", 4, 'F', 1 }, { "y", 4, 'F', 1 },
    { "z", 4, 'F', 1 }, { "intensity", 2, 'U', 1 } };
  const std::vector<std::vector<double>> rows = { { 0, 0, 1, 10 }, { nan, nan, nan, 11 },
    { 2, 0, 1, 12 }, { 0, 1, nan, 13 }, { 1, 1, 1, 14 }, { 2, 1, 1, 15 } };
  for (const char* data : { "ascii", "binary", "binary_compressed" })
  {
    SCOPED_TRACE(data);
    std::string organised = MakePCD(fields, rows, data);
    organised.replace(organised.find("WIDTH 6"), 7, "WIDTH 3");
    organised.replace(organised.find("HEIGHT 1"), 8, "HEIGHT 2");
    std::string why;
    auto cloud = Read(organised, why);
    ASSERT_TRUE(cloud) << why;
    ASSERT_EQ(cloud->GetNumberOfPoints(), 4);
    vtkDataArray* intensity = cloud->GetPointData()->GetArray("intensity");
    const double kept[4] = { 10, 12, 14, 15 };
    for (vtkIdType i = 0; i < 4; ++i)
      EXPECT_EQ(intensity->GetComponent(i, 0), kept[i]);
    EXPECT_EQ(cloud->GetPoint(1)[0], 2);
  }
}

TEST(PCDFile, FilesWrittenByOpen3D)
{
  // o3d.io.write_point_cloud(..., write_ascii=True/False, compressed=
  // False/True) of five points with normals and colours.
  const double points[5][3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 2, 0 }, { 0, 0, 3 },
    { 1.5, -2.25, 0.125 } };
  const double colours[5][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 },
    { 51, 102, 153 } };
  for (const char* name : { "open3d-ascii", "open3d-binary", "open3d-compressed" })
  {
    SCOPED_TRACE(name);
    std::string why;
    auto cloud =
      ReadPolyDataAs(std::string(ORVANE_FUZZ_FOLDER) + "/corpus-pcd/" + name + ".pcd", "pcd", &why);
    ASSERT_TRUE(cloud) << why;
    ASSERT_EQ(cloud->GetNumberOfPoints(), 5);
    EXPECT_EQ(cloud->GetNumberOfVerts(), 5);
    ASSERT_TRUE(cloud->GetPointData()->GetNormals());
    EXPECT_NEAR(cloud->GetPointData()->GetNormals()->GetComponent(4, 1), 0.8, 1e-7);
    vtkDataArray* rgb = cloud->GetPointData()->GetScalars();
    ASSERT_TRUE(rgb);
    for (vtkIdType i = 0; i < 5; ++i)
    {
      for (int c = 0; c < 3; ++c)
      {
        EXPECT_EQ(cloud->GetPoint(i)[c], points[i][c]);
        EXPECT_EQ(rgb->GetComponent(i, c), colours[i][c]);
      }
    }
  }
}

TEST(PCDFile, BadFilesAreRefusedWithTheirReason)
{
  const std::vector<TestField> xyz = { { "x", 4, 'F', 1 }, { "y", 4, 'F', 1 }, { "z", 4, 'F', 1 } };
  const std::string binary = MakePCD(xyz, { { 1, 2, 3 }, { 4, 5, 6 } }, "binary");
  // Numbers of several characters, so that a line cut short is still in
  // the size text needs at the least.
  const std::string ascii = MakePCD(xyz, { { 10.5, 20.5, 30.5 }, { 40.5, 50.5, 60.5 } }, "ascii");
  const std::string compressed = MakePCD(xyz, { { 1, 2, 3 }, { 4, 5, 6 } }, "binary_compressed");
  const auto edit = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::size_t body = compressed.find("DATA binary_compressed\n") + 23;
  std::string claimsTooMuch = compressed;
  const std::uint32_t huge = 0x7fffffff;
  std::memcpy(&claimsTooMuch[body + 4], &huge, 4);
  std::string damaged = compressed;
  damaged[body + 8] = static_cast<char>(0xff);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* What;
    std::string Bytes;
    const char* Reason;
  };
  const Case cases[] = {
    { "not a PCD file", "ply\nformat ascii 1.0\n", "not a PCD file" },
    { "no DATA line", binary.substr(0, binary.find("DATA")), "ends without a DATA line" },
    { "fields and sizes disagree", edit(binary, "SIZE 4 4 4", "SIZE 4 4"),
      "do not name the same number of fields" },
    { "unknown type", edit(binary, "TYPE F F F", "TYPE F Q F"), "TYPE other than I, U or F" },
    { "odd size", edit(binary, "SIZE 4 4 4", "SIZE 4 3 4"), "SIZE other than 1, 2, 4 or 8" },
    { "float of two bytes", edit(binary, "SIZE 4 4 4", "SIZE 4 2 4"), "is a float of 2 bytes" },
    { "zero count", edit(binary, "COUNT 1 1 1", "COUNT 1 0 1"), "COUNT that is not between" },
    { "field twice", edit(binary, "FIELDS x y z", "FIELDS x y x"), "'x' appears twice" },
    { "no z", edit(binary, "FIELDS x y z", "FIELDS x y w"), "no x, y and z fields" },
    { "unknown header line", edit(binary, "HEIGHT 1", "HEIGHT 1\nCOLOUR red"),
      "unknown line 'COLOUR'" },
    { "points not width times height", edit(binary, "POINTS 2", "POINTS 3"),
      "POINTS (3) is not WIDTH times HEIGHT (2 x 1)" },
    { "too many points",
      edit(edit(binary, "POINTS 2", "POINTS 4611686018427387904"), "WIDTH 2",
        "WIDTH 4611686018427387904"),
      "declares too many points" },
    { "unknown data", edit(binary, "DATA binary", "DATA zip"), "DATA is not ascii" },
    { "binary truncated", binary.substr(0, binary.size() - 1), "ends after 1 of its 2 points" },
    { "binary far too short",
      edit(edit(binary, "POINTS 2", "POINTS 1000000000000"), "WIDTH 2", "WIDTH 1000000000000"),
      "ends after 2 of its 1000000000000 points" },
    { "ascii truncated", ascii.substr(0, ascii.size() - 6), "does not hold the 3 values" },
    { "ascii missing line",
      edit(ascii, "POINTS 2", "POINTS 3").replace(ascii.find("WIDTH 2"), 7, "WIDTH 3"),
      "ends after 2 of its 3 points" },
    { "ascii far too short",
      edit(edit(ascii, "POINTS 2", "POINTS 1000000000000"), "WIDTH 2", "WIDTH 1000000000000"),
      "too short for its 1000000000000 points" },
    { "ascii decimal comma", edit(ascii, "50.5", "50,5"),
      "'50,5' is not a value of the field 'y'" },
    { "ascii out of range",
      MakePCD({ { "x", 4, 'F', 1 }, { "y", 4, 'F', 1 }, { "z", 4, 'F', 1 }, { "l", 1, 'U', 1 } },
        { { 1, 2, 3, 300 } }, "ascii"),
      "'300' is not a value of the field 'l' (U1)" },
    { "compressed sizes cut", compressed.substr(0, body + 5), "ends before the sizes" },
    { "compressed wrong size",
      edit(compressed, "POINTS 2", "POINTS 1").replace(compressed.find("WIDTH 2"), 7, "WIDTH 1"),
      "unpacks to 24 bytes where its points need 12" },
    { "compressed truncated", compressed.substr(0, compressed.size() - 2),
      "compressed data ends after" },
    { "compressed claims too much", claimsTooMuch, "unpacks to 2147483647 bytes" },
    { "compressed damaged", damaged, "compressed data is damaged" },
    { "all points empty", MakePCD(xyz, { { nan, 0, 0 } }, "binary"),
      "none of the PCD file's points" },
    { "no points", MakePCD(xyz, {}, "binary"), "holds no points" },
    { "no points of text", MakePCD(xyz, {}, "ascii"), "holds no points" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    std::string why;
    EXPECT_FALSE(Read(c.Bytes, why));
    EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
  }
}

TEST(PCDFile, WrittenAndReadBackThroughTheDispatch)
{
  TempDir dir;
  vtkNew<vtkPolyData> cloud;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->InsertNextPoint(0.1, 0.2, 123456789.25);
  points->InsertNextPoint(-1, 2, 3);
  points->InsertNextPoint(4, 5, 6);
  cloud->SetPoints(points);
  vtkNew<vtkFloatArray> normals;
  normals->SetName("n");
  normals->SetNumberOfComponents(3);
  for (float v : { 0.f, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0.f, 0.f })
    normals->InsertNextValue(v);
  cloud->GetPointData()->SetNormals(normals);
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("Colors");
  colours->SetNumberOfComponents(4);
  for (int v = 0; v < 12; ++v)
    colours->InsertNextValue(static_cast<unsigned char>(v * 20));
  cloud->GetPointData()->SetScalars(colours);
  vtkNew<vtkIntArray> pairs;
  pairs->SetName("two ids");
  pairs->SetNumberOfComponents(2);
  for (int v = 0; v < 6; ++v)
    pairs->InsertNextValue(-v * 1000);
  cloud->GetPointData()->AddArray(pairs);
  vtkNew<vtkDoubleArray> curvature;
  curvature->SetName("curvature");
  for (double v : { 0.5, 1e-300, -7.0 })
    curvature->InsertNextValue(v);
  cloud->GetPointData()->AddArray(curvature);

  std::string why;
  const std::string path = dir.File("cloud.pcd");
  ASSERT_TRUE(WritePolyDataWithOptions(path, cloud, SurfaceWriteOptions(), &why)) << why;
  auto back = ReadPolyDataByExtension(path, &why);
  ASSERT_TRUE(back) << why;
  ASSERT_EQ(back->GetNumberOfPoints(), 3);
  EXPECT_EQ(back->GetPoints()->GetDataType(), VTK_DOUBLE);
  vtkPointData* pd = back->GetPointData();
  ASSERT_TRUE(pd->GetNormals());
  EXPECT_EQ(pd->GetNormals()->GetDataType(), VTK_FLOAT);
  vtkDataArray* rgba = pd->GetScalars();
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->GetNumberOfComponents(), 4);
  vtkDataArray* twoIds = pd->GetArray("two_ids");
  ASSERT_TRUE(twoIds);
  EXPECT_EQ(twoIds->GetDataType(), VTK_INT);
  EXPECT_EQ(twoIds->GetNumberOfComponents(), 2);
  ASSERT_TRUE(pd->GetArray("curvature"));
  EXPECT_EQ(pd->GetArray("curvature")->GetDataType(), VTK_DOUBLE);
  for (vtkIdType i = 0; i < 3; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_EQ(back->GetPoint(i)[c], cloud->GetPoint(i)[c]);
      EXPECT_EQ(pd->GetNormals()->GetComponent(i, c), normals->GetComponent(i, c));
    }
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(rgba->GetComponent(i, c), colours->GetComponent(i, c));
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(twoIds->GetComponent(i, c), pairs->GetComponent(i, c));
    EXPECT_EQ(pd->GetArray("curvature")->GetComponent(i, 0), curvature->GetValue(i));
  }

  // What a PCD file cannot hold is refused, and nothing is left behind.
  const std::string mesh = dir.File("mesh.pcd");
  EXPECT_FALSE(WritePolyDataWithOptions(mesh, MakeSquare(), SurfaceWriteOptions(), &why));
  EXPECT_NE(why.find("holds points only"), std::string::npos) << why;
  EXPECT_FALSE(FileExists(mesh));
}
} // namespace
