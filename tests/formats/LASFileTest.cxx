// LAS files: every point format in the versions that carry it, extra bytes
// in the records, georeferenced coordinates, the writer's choice of format
// and scale and its round trip, what the writer refuses, and damaged,
// compressed and foreign files. The files are built here byte by byte
// after the published record layouts, apart from the reader.
#include "LASFile.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane_test;

namespace
{
struct TestPoint
{
  std::int32_t X, Y, Z;
  std::uint16_t Intensity;
  int ReturnNumber, NumberOfReturns, Classification;
  int Synthetic, KeyPoint, Withheld, Overlap; ///< Overlap: formats 6 to 10
  int ScanDirection, Edge, Channel;           ///< Channel: formats 6 to 10
  int ScanAngle; ///< whole degrees, or 0.006 degree steps in formats 6 to 10
  int UserData;
  std::uint16_t PointSourceId;
  double GpsTime;
  std::uint16_t Red, Green, Blue, NIR;
};

// The record sizes and where GPS time, colours and NIR lie, by format.
const int RecordSizes[11] = { 20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67 };
const int GpsAt[11] = { -1, 20, -1, 20, 20, 20, 22, 22, 22, 22, 22 };
const int ColourAt[11] = { -1, -1, 20, 28, -1, 28, -1, 30, 30, -1, 30 };
const int NIRAt[11] = { -1, -1, -1, -1, -1, -1, -1, -1, 36, -1, 36 };

template<typename T>
void Put(std::string& bytes, std::size_t at, T value)
{
  std::memcpy(&bytes[at], &value, sizeof(T));
}

template<typename T>
T Get(const std::string& bytes, std::size_t at)
{
  T value;
  std::memcpy(&value, &bytes[at], sizeof(T));
  return value;
}

const double Scale[3] = { 0.001, 0.001, 0.01 };
const double Offset[3] = { 500000, 4500000, 0 };

// A LAS 1.`minor` file of `points` in `format`, each record followed by
// `extra` bytes (1, 2, 3, ...), with one variable-length record before
// the points.
std::string MakeLAS(int minor, int format, int extra, const std::vector<TestPoint>& points)
{
  const std::size_t header = minor >= 4 ? 375 : minor == 3 ? 235 : 227;
  const std::size_t vlr = 54 + 10;
  const std::size_t record = static_cast<std::size_t>(RecordSizes[format] + extra);
  std::string bytes(header + vlr + record * points.size(), '\0');
  std::memcpy(&bytes[0], "LASF", 4);
  bytes[24] = 1;
  bytes[25] = static_cast<char>(minor);
  Put<std::uint16_t>(bytes, 94, static_cast<std::uint16_t>(header));
  Put<std::uint32_t>(bytes, 96, static_cast<std::uint32_t>(header + vlr));
  Put<std::uint32_t>(bytes, 100, 1);
  bytes[104] = static_cast<char>(format);
  Put<std::uint16_t>(bytes, 105, static_cast<std::uint16_t>(record));
  // Formats 6 to 10 leave the legacy count 0.
  Put<std::uint32_t>(bytes, 107, format >= 6 ? 0 : static_cast<std::uint32_t>(points.size()));
  for (int c = 0; c < 3; ++c)
  {
    Put<double>(bytes, 131 + 8 * c, Scale[c]);
    Put<double>(bytes, 155 + 8 * c, Offset[c]);
  }
  if (minor >= 4)
  {
    Put<std::uint64_t>(bytes, 247, points.size());
  }
  std::memcpy(&bytes[header + 2], "SomeoneElse", 11);
  Put<std::uint16_t>(bytes, header + 20, 10);
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    const TestPoint& p = points[i];
    const std::size_t r = header + vlr + i * record;
    Put<std::int32_t>(bytes, r, p.X);
    Put<std::int32_t>(bytes, r + 4, p.Y);
    Put<std::int32_t>(bytes, r + 8, p.Z);
    Put<std::uint16_t>(bytes, r + 12, p.Intensity);
    if (format >= 6)
    {
      bytes[r + 14] = static_cast<char>(p.ReturnNumber | p.NumberOfReturns << 4);
      bytes[r + 15] = static_cast<char>(p.Synthetic | p.KeyPoint << 1 | p.Withheld << 2 |
        p.Overlap << 3 | p.Channel << 4 | p.ScanDirection << 6 | p.Edge << 7);
      bytes[r + 16] = static_cast<char>(p.Classification);
      bytes[r + 17] = static_cast<char>(p.UserData);
      Put<std::int16_t>(bytes, r + 18, static_cast<std::int16_t>(p.ScanAngle));
      Put<std::uint16_t>(bytes, r + 20, p.PointSourceId);
    }
    else
    {
      bytes[r + 14] = static_cast<char>(
        p.ReturnNumber | p.NumberOfReturns << 3 | p.ScanDirection << 6 | p.Edge << 7);
      bytes[r + 15] =
        static_cast<char>(p.Classification | p.Synthetic << 5 | p.KeyPoint << 6 | p.Withheld << 7);
      bytes[r + 16] = static_cast<char>(static_cast<std::int8_t>(p.ScanAngle));
      bytes[r + 17] = static_cast<char>(p.UserData);
      Put<std::uint16_t>(bytes, r + 18, p.PointSourceId);
    }
    if (GpsAt[format] >= 0)
      Put<double>(bytes, r + GpsAt[format], p.GpsTime);
    if (ColourAt[format] >= 0)
    {
      Put<std::uint16_t>(bytes, r + ColourAt[format], p.Red);
      Put<std::uint16_t>(bytes, r + ColourAt[format] + 2, p.Green);
      Put<std::uint16_t>(bytes, r + ColourAt[format] + 4, p.Blue);
    }
    if (NIRAt[format] >= 0)
      Put<std::uint16_t>(bytes, r + NIRAt[format], p.NIR);
    for (int b = 0; b < extra; ++b)
      bytes[r + static_cast<std::size_t>(RecordSizes[format] + b)] = static_cast<char>(b + 1 + i);
  }
  return bytes;
}

// Two points whose fields all differ from 0 and from each other, within
// what legacy formats hold, or using what only formats 6 to 10 hold.
std::vector<TestPoint> TwoPoints(bool extended)
{
  TestPoint a{ 123, 456, 78912, 1000, 1, 2, 2, 1, 0, 0, 0, 1, 0, 0, -15, 7, 11, 1.5e8, 0x1234,
    0xAB00, 0xFFFF, 0 };
  TestPoint b{ -2000000000, 2000000000, -5, 65535, 2, 2, 31, 0, 1, 1, 0, 0, 1, 0, 90, 255, 65535,
    -3.25, 0x0100, 0x8000, 0x00FF, 0 };
  if (extended)
  {
    a.ReturnNumber = 9;
    a.NumberOfReturns = 15;
    a.Classification = 200;
    a.Overlap = 1;
    a.Channel = 2;
    a.ScanAngle = -5000; // -30 degrees
    a.NIR = 4321;
    b.Channel = 3;
    b.ScanAngle = 1; // 0.006 degrees
    b.NIR = 65535;
  }
  return { a, b };
}

vtkSmartPointer<vtkPolyData> ReadBytes(const std::string& bytes, std::string& why)
{
  return ReadLASBytes(bytes.data(), bytes.size(), why);
}

double Value(vtkPolyData* cloud, const char* name, vtkIdType i, int component = 0)
{
  vtkDataArray* array = cloud->GetPointData()->GetArray(name);
  return array ? array->GetComponent(i, component) : std::nan("");
}

// Every point array of `a` is in `b`, of the same type and values.
void ExpectSameArrays(vtkPolyData* a, vtkPolyData* b)
{
  ASSERT_EQ(a->GetPointData()->GetNumberOfArrays(), b->GetPointData()->GetNumberOfArrays());
  for (int k = 0; k < a->GetPointData()->GetNumberOfArrays(); ++k)
  {
    vtkDataArray* x = a->GetPointData()->GetArray(k);
    vtkDataArray* y = b->GetPointData()->GetArray(x->GetName());
    ASSERT_TRUE(y) << x->GetName();
    EXPECT_EQ(x->GetDataType(), y->GetDataType()) << x->GetName();
    ASSERT_EQ(x->GetNumberOfValues(), y->GetNumberOfValues()) << x->GetName();
    for (vtkIdType v = 0; v < x->GetNumberOfValues(); ++v)
    {
      const int n = x->GetNumberOfComponents();
      EXPECT_EQ(x->GetComponent(v / n, static_cast<int>(v % n)),
        y->GetComponent(v / n, static_cast<int>(v % n)))
        << x->GetName() << " " << v;
    }
  }
}

struct FormatCase
{
  int Format;
  int Minor;
  int Extra;
  int Written; ///< the format the writer chooses for what was read
};

const FormatCase FormatCases[] = {
  { 0, 0, 0, 0 },
  { 1, 1, 0, 1 },
  { 2, 2, 0, 2 },
  { 3, 2, 3, 3 },
  { 4, 3, 0, 1 },
  { 5, 3, 0, 3 },
  { 1, 4, 0, 1 },
  { 6, 4, 0, 6 },
  { 7, 4, 2, 7 },
  { 8, 4, 0, 8 },
  { 9, 4, 0, 6 },
  { 10, 4, 1, 8 },
};
} // namespace

TEST(LASFile, EveryFormatAndVersionKeepsEveryField)
{
  for (const FormatCase& c : FormatCases)
  {
    SCOPED_TRACE("format " + std::to_string(c.Format) + " in LAS 1." + std::to_string(c.Minor) +
      " with " + std::to_string(c.Extra) + " extra bytes");
    const bool extended = c.Format >= 6;
    const std::vector<TestPoint> points = TwoPoints(extended);
    std::string why;
    auto cloud = ReadBytes(MakeLAS(c.Minor, c.Format, c.Extra, points), why);
    ASSERT_TRUE(cloud) << why;
    ASSERT_EQ(cloud->GetNumberOfPoints(), 2);
    EXPECT_EQ(cloud->GetPoints()->GetDataType(), VTK_DOUBLE);
    EXPECT_EQ(cloud->GetNumberOfCells(), 0);
    for (vtkIdType i = 0; i < 2; ++i)
    {
      const TestPoint& p = points[static_cast<std::size_t>(i)];
      const double* xyz = cloud->GetPoint(i);
      const std::int32_t raw[3] = { p.X, p.Y, p.Z };
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(xyz[k], raw[k] * Scale[k] + Offset[k]);
      EXPECT_EQ(Value(cloud, "Intensity", i), p.Intensity);
      EXPECT_EQ(Value(cloud, "ReturnNumber", i), p.ReturnNumber);
      EXPECT_EQ(Value(cloud, "NumberOfReturns", i), p.NumberOfReturns);
      EXPECT_EQ(Value(cloud, "Classification", i), p.Classification);
      EXPECT_EQ(Value(cloud, "ClassificationFlags", i),
        p.Synthetic + 2 * p.KeyPoint + 4 * p.Withheld + 8 * p.Overlap);
      EXPECT_EQ(Value(cloud, "ScanFlags", i), p.ScanDirection + 2 * p.Edge + 4 * p.Channel);
      EXPECT_FLOAT_EQ(Value(cloud, "ScanAngle", i), p.ScanAngle * (extended ? 0.006 : 1.0));
      EXPECT_EQ(Value(cloud, "UserData", i), p.UserData);
      EXPECT_EQ(Value(cloud, "PointSourceId", i), p.PointSourceId);
      if (GpsAt[c.Format] >= 0)
      {
        EXPECT_EQ(Value(cloud, "GpsTime", i), p.GpsTime);
      }
      if (ColourAt[c.Format] >= 0)
      {
        // 16-bit colours by their high byte.
        EXPECT_EQ(Value(cloud, "RGB", i, 0), p.Red >> 8);
        EXPECT_EQ(Value(cloud, "RGB", i, 1), p.Green >> 8);
        EXPECT_EQ(Value(cloud, "RGB", i, 2), p.Blue >> 8);
      }
      if (NIRAt[c.Format] >= 0)
      {
        EXPECT_EQ(Value(cloud, "NIR", i), p.NIR);
      }
      for (int b = 0; b < c.Extra; ++b)
        EXPECT_EQ(Value(cloud, "ExtraBytes", i, b), b + 1 + i);
    }
    vtkPointData* pd = cloud->GetPointData();
    EXPECT_EQ(pd->GetArray("GpsTime") != nullptr, GpsAt[c.Format] >= 0);
    EXPECT_EQ(pd->GetArray("RGB") != nullptr, ColourAt[c.Format] >= 0);
    EXPECT_EQ(pd->GetScalars() == pd->GetArray("RGB"), true);
    EXPECT_EQ(pd->GetArray("NIR") != nullptr, NIRAt[c.Format] >= 0);
    EXPECT_EQ(pd->GetArray("ExtraBytes") != nullptr, c.Extra > 0);
    for (const char* name : { "Intensity", "ReturnNumber", "Classification", "ScanAngle" })
      EXPECT_TRUE(pd->GetArray(name)) << name;
    EXPECT_EQ(pd->GetArray("Intensity")->GetDataType(), VTK_UNSIGNED_SHORT);
    EXPECT_EQ(pd->GetArray("Classification")->GetDataType(), VTK_UNSIGNED_CHAR);
  }
}

TEST(LASFile, FieldsZeroEverywhereMakeNoArrayAndEightBitColoursStay)
{
  TestPoint p{};
  p.X = 1;
  p.Red = 200;
  p.Green = 0;
  p.Blue = 17;
  TestPoint q = p;
  q.Red = 255;
  std::string why;
  auto cloud = ReadBytes(MakeLAS(2, 3, 0, { p, q }), why);
  ASSERT_TRUE(cloud) << why;
  // Only the colours differ from 0; written as 8-bit values, they stay.
  ASSERT_EQ(cloud->GetPointData()->GetNumberOfArrays(), 1);
  EXPECT_EQ(Value(cloud, "RGB", 0, 0), 200);
  EXPECT_EQ(Value(cloud, "RGB", 0, 2), 17);
  EXPECT_EQ(Value(cloud, "RGB", 1, 0), 255);
}

TEST(LASFile, WrittenAndReadBackWithTheSamePointsAndArrays)
{
  TempDir dir;
  for (const FormatCase& c : FormatCases)
  {
    SCOPED_TRACE("format " + std::to_string(c.Format) + " in LAS 1." + std::to_string(c.Minor));
    std::string why;
    auto cloud = ReadBytes(MakeLAS(c.Minor, c.Format, c.Extra, TwoPoints(c.Format >= 6)), why);
    ASSERT_TRUE(cloud) << why;
    const std::string path = dir.File("cloud.las");
    ASSERT_TRUE(WritePolyDataWithOptions(path, cloud, SurfaceWriteOptions(), &why)) << why;
    const std::string bytes = orvane_test::ReadBytes(path);
    ASSERT_GE(bytes.size(), 227u);
    EXPECT_EQ(static_cast<int>(bytes[104]), c.Written);
    EXPECT_EQ(static_cast<int>(bytes[25]), c.Written >= 6 ? 4 : 2);
    auto back = ReadPolyDataByExtension(path, &why);
    ASSERT_TRUE(back) << why;
    ASSERT_EQ(back->GetNumberOfPoints(), 2);
    EXPECT_EQ(back->GetNumberOfVerts(), 2);
    // The file's scale and offset are used again: the points come back
    // exactly.
    for (vtkIdType i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(back->GetPoint(i)[k], cloud->GetPoint(i)[k]);
    ExpectSameArrays(cloud, back);
  }
}

TEST(LASFile, WriterChoosesFormatAndScaleFromWhatTheObjectHas)
{
  TempDir dir;
  // Georeferenced coordinates, held in double.
  auto cloud = MakePointCloud({ { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } });
  vtkNew<vtkPoints> geo;
  geo->SetDataTypeToDouble();
  geo->InsertNextPoint(500000.123, 4500000.456, 123.789);
  geo->InsertNextPoint(501000.5, 4500999.25, -20.125);
  geo->InsertNextPoint(500400, 4500500, 0);
  cloud->SetPoints(geo);
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("Colors");
  colours->SetNumberOfComponents(3);
  for (int v = 0; v < 9; ++v)
    colours->InsertNextValue(static_cast<unsigned char>(v * 30));
  cloud->GetPointData()->SetScalars(colours);
  vtkNew<vtkDoubleArray> time;
  time->SetName("GpsTime");
  for (double t : { 1.0e9 + 0.123456, 2.5, -1.0 })
    time->InsertNextValue(t);
  cloud->GetPointData()->AddArray(time);
  vtkNew<vtkFloatArray> intensity; // another type, whole values
  intensity->SetName("Intensity");
  for (float v : { 0.f, 300.f, 65535.f })
    intensity->InsertNextValue(v);
  cloud->GetPointData()->AddArray(intensity);

  struct Case
  {
    const char* What;
    double Angle; ///< the third point's scan angle
    int Format;
  };
  const Case cases[] = {
    { "whole degrees: LAS 1.2", 12, 3 },
    { "a fraction of a degree: LAS 1.4", 0.6, 7 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    vtkNew<vtkFloatArray> angle;
    angle->SetName("ScanAngle");
    for (double v : { -90.0, 0.0, c.Angle })
      angle->InsertNextValue(static_cast<float>(v));
    cloud->GetPointData()->AddArray(angle);
    std::string why;
    const std::string path = dir.File("geo.las");
    ASSERT_TRUE(WritePolyDataWithOptions(path, cloud, SurfaceWriteOptions(), &why)) << why;
    const std::string bytes = orvane_test::ReadBytes(path);
    EXPECT_EQ(static_cast<int>(bytes[104]), c.Format);
    // The extents 1000.5, 999.5 and 143.9 take steps of 10^-6, 10^-6 and
    // 10^-7 from the minimum.
    EXPECT_DOUBLE_EQ(Get<double>(bytes, 131), 1e-6);
    EXPECT_DOUBLE_EQ(Get<double>(bytes, 147), 1e-7);
    EXPECT_EQ(Get<double>(bytes, 155), 500000.123);
    EXPECT_EQ(Get<double>(bytes, 171), -20.125);
    auto back = ReadPolyDataByExtension(path, &why);
    ASSERT_TRUE(back) << why;
    for (vtkIdType i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(back->GetPoint(i)[k], cloud->GetPoint(i)[k], 1e-6);
    for (vtkIdType i = 0; i < 3; ++i)
    {
      EXPECT_EQ(Value(back, "GpsTime", i), time->GetValue(i));
      EXPECT_EQ(Value(back, "Intensity", i), intensity->GetValue(i));
      EXPECT_NEAR(Value(back, "ScanAngle", i), angle->GetValue(i), 1e-5);
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Value(back, "RGB", i, k), colours->GetComponent(i, k));
    }
  }
}

TEST(LASFile, WriterRefusesWhatALASFileCannotHold)
{
  TempDir dir;
  const auto withArray = [](vtkDataArray* array, bool scalars = false) {
    auto cloud = MakePointCloud({ { 0, 0, 0 }, { 1, 1, 1 } });
    if (scalars)
      cloud->GetPointData()->SetScalars(array);
    else
      cloud->GetPointData()->AddArray(array);
    return cloud;
  };
  const auto doubles = [](const char* name, std::vector<double> values, int components = 1) {
    auto array = vtkSmartPointer<vtkDoubleArray>::New();
    array->SetName(name);
    array->SetNumberOfComponents(components);
    for (double v : values)
      array->InsertNextValue(v);
    return array;
  };
  auto rgba = vtkSmartPointer<vtkUnsignedCharArray>::New();
  rgba->SetName("Colors");
  rgba->SetNumberOfComponents(4);
  for (int v = 0; v < 8; ++v)
    rgba->InsertNextValue(static_cast<unsigned char>(v));
  auto lines = MakePointCloud({ { 0, 0, 0 }, { 1, 1, 1 } });
  vtkNew<vtkCellArray> segment;
  const vtkIdType ends[2] = { 0, 1 };
  segment->InsertNextCell(2, ends);
  lines->SetLines(segment);
  auto normals = doubles("Normals", { 0, 0, 1, 0, 1, 0 }, 3);
  auto withNormals = withArray(normals);
  withNormals->GetPointData()->SetNormals(normals);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* What;
    vtkSmartPointer<vtkPolyData> Data;
    const char* Reason;
  };
  const Case cases[] = {
    { "a mesh", MakeSphere(), "holds points only, and this object has" },
    { "lines", lines, "write .ply or .vtp to keep them" },
    { "normals", withNormals, "cannot hold the point array 'Normals'" },
    { "another array", withArray(doubles("curvature", { 0.5, 1 })),
      "cannot hold the point array 'curvature'; write .ply, .pcd or .vtp" },
    { "intensity too large", withArray(doubles("Intensity", { 1, 70000 })),
      "whole numbers from 0 to 65535 only" },
    { "fractional class", withArray(doubles("Classification", { 2.5, 1 })),
      "whole numbers from 0 to 255 only" },
    { "two-component user data", withArray(doubles("UserData", { 1, 2, 3, 4 }, 2)),
      "one value a point" },
    { "scan angle not a number", withArray(doubles("ScanAngle", { 1, nan })), "finite angles" },
    { "scan angle beyond the field", withArray(doubles("ScanAngle", { 0, 200 })),
      "angles up to 196.6 degrees" },
    { "colours with alpha", withArray(rgba, true), "as RGB (three unsigned chars)" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    std::string why;
    const std::string path = dir.File("refused.las");
    EXPECT_FALSE(WritePolyDataWithOptions(path, c.Data, SurfaceWriteOptions(), &why));
    EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
    EXPECT_FALSE(FileExists(path));
  }
  auto far = MakePointCloud({ { 0, 0, 0 } });
  far->GetPoints()->SetPoint(0, std::numeric_limits<double>::infinity(), 0, 0);
  std::string why;
  EXPECT_FALSE(WriteLASFile(dir.File("inf.las"), far, why));
  EXPECT_NE(why.find("not a finite number"), std::string::npos) << why;
}

TEST(LASFile, ParallelReadingGivesWhatSerialReadingGives)
{
  std::vector<TestPoint> points(100000);
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    TestPoint& p = points[i];
    p = TestPoint{};
    p.X = static_cast<std::int32_t>(i * 7919 % 100003);
    p.Y = static_cast<std::int32_t>(i);
    p.Z = -static_cast<std::int32_t>(i * 31);
    p.Intensity = static_cast<std::uint16_t>(i);
    p.ReturnNumber = static_cast<int>(i % 16);
    p.GpsTime = 0.5 * static_cast<double>(i);
    p.Red = static_cast<std::uint16_t>(i * 13);
  }
  const std::string bytes = MakeLAS(4, 7, 0, points);
  std::string why;
  const std::string backend = vtkSMPTools::GetBackend() ? vtkSMPTools::GetBackend() : "";
  vtkSMPTools::SetBackend("Sequential");
  auto serial = ReadBytes(bytes, why);
  vtkSMPTools::SetBackend(backend.c_str());
  auto parallel = ReadBytes(bytes, why);
  ASSERT_TRUE(serial && parallel) << why;
  ASSERT_EQ(parallel->GetNumberOfPoints(), 100000);
  auto* a = static_cast<double*>(serial->GetPoints()->GetData()->GetVoidPointer(0));
  auto* b = static_cast<double*>(parallel->GetPoints()->GetData()->GetVoidPointer(0));
  EXPECT_EQ(std::memcmp(a, b, 3 * 100000 * sizeof(double)), 0);
  ExpectSameArrays(serial, parallel);
}

TEST(LASFile, BadFilesAreRefusedWithTheirReason)
{
  const std::string legacy = MakeLAS(2, 1, 0, TwoPoints(false));
  const std::string wide = MakeLAS(4, 6, 0, TwoPoints(true));
  const auto with = [](std::string bytes, std::size_t at, auto value) {
    Put(bytes, at, value);
    return bytes;
  };
  std::string lasZipRecord = legacy;
  std::memcpy(&lasZipRecord[227 + 2], "laszip encoded\0\0", 16);
  std::string e57 = "ASTM-E57";
  e57.resize(1024, '\0');
  struct Case
  {
    const char* What;
    std::string Bytes;
    const char* Reason;
  };
  const Case cases[] = {
    { "not LAS", "ply\nformat ascii 1.0\n", "not a LAS file" },
    { "E57", e57, "E57 scans cannot be read here; convert them to .las" },
    { "header cut short", legacy.substr(0, 200), "header is cut short (200 of at least 227" },
    { "major version 2", with(legacy, 24, std::uint8_t(2)), "LAS 2.2 is not a version read here" },
    { "version 1.5", with(legacy, 25, std::uint8_t(5)), "LAS 1.5 is not a version read here" },
    { "1.4 header of 1.2's size", with(wide, 94, std::uint16_t(227)),
      "claims 227 bytes where it has at least 375" },
    { "header larger than the file", with(legacy, 94, std::uint16_t(60000)),
      "header is cut short" },
    { "points beyond the file", with(legacy, 96, std::uint32_t(1u << 30)),
      "offset to the points (1073741824) lies outside" },
    { "points inside the header", with(legacy, 96, std::uint32_t(100)), "lies outside" },
    { "format 11", with(legacy, 104, std::uint8_t(11)), "point format 11 is not one read here" },
    { "LAZ by its format", with(legacy, 104, std::uint8_t(0x81)), "LAZ (compressed LAS)" },
    { "LAZ by its record", lasZipRecord, "`laszip -i in.laz -o out.las`" },
    { "record shorter than its format", with(legacy, 105, std::uint16_t(20)),
      "are 20 bytes long, shorter than the format's 28" },
    { "no points", with(legacy, 107, std::uint32_t(0)), "holds no points" },
    { "no points in 1.4", with(wide, 247, std::uint64_t(0)), "holds no points" },
    { "truncated", legacy.substr(0, legacy.size() - 1), "ends after 1 of its 2 points" },
    { "far too many points", with(legacy, 107, std::uint32_t(0xFFFFFFFF)),
      "ends after 2 of its 4294967295 points" },
    { "far too many 64-bit points", with(wide, 247, std::uint64_t(1) << 62),
      "ends after 2 of its 4611686018427387904 points" },
    { "zero scale", with(legacy, 139, 0.0), "y scale or offset is zero" },
    { "offset not a number", with(legacy, 171, std::numeric_limits<double>::quiet_NaN()),
      "z scale or offset is not a finite number" },
    { "scale too large", with(legacy, 131, 1e308), "x scale or offset is not a finite number" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    std::string why;
    EXPECT_FALSE(ReadBytes(c.Bytes, why));
    EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
  }
}

TEST(LASFile, CompressedAndE57FilesAreRefusedByTheDispatch)
{
  TempDir dir;
  struct Case
  {
    const char* Name;
    const char* Reason;
  };
  const Case cases[] = {
    { "scan.laz",
      "decompress it to .las first (for example `laszip -i in.laz -o out.las` or "
      "`pdal translate in.laz out.las`)" },
    { "scan.E57", "`pdal translate in.e57 out.las`" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    WriteText(dir.File(c.Name), MakeLAS(2, 0, 0, TwoPoints(false)));
    std::string why;
    EXPECT_FALSE(ReadPolyDataByExtension(dir.File(c.Name), &why));
    EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
  }
}
