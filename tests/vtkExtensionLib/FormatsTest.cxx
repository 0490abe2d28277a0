// The readers and writers of the program's own point formats: ARANZ, raw
// text points, text point lists and 3dMD text exports.
#include "InputFileChecks.h"
#include "TestData.h"

#include <vtk3DMDTxtReader.h>
#include <vtkARANZReader.h>
#include <vtkARANZWriter.h>
#include <vtkPolyDataTextReader.h>
#include <vtkRawPolyWriter.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTestErrorObserver.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

using namespace orvane;

using namespace orvane_test;

namespace
{
struct ReadResult
{
  bool Ok = false;
  vtkSmartPointer<vtkPolyData> Output;
  std::string Error;
};

template<typename Reader>
ReadResult Read(const std::string& path, bool normalsAsVectors = false)
{
  vtkNew<Reader> reader;
  vtkNew<vtkTest::ErrorObserver> errors;
  reader->AddObserver(vtkCommand::ErrorEvent, errors);
  reader->SetFileName(path.c_str());
  if constexpr (!std::is_same<Reader, vtkPolyDataTextReader>::value)
  {
    reader->SetReadNormalsAsVectors(normalsAsVectors ? 1 : 0);
  }
  ReadResult result;
  result.Ok = reader->GetExecutive()->Update() == 1;
  if constexpr (std::is_same<Reader, vtkPolyDataTextReader>::value)
  {
    EXPECT_EQ(reader->GetReadFailure(), !result.Ok);
  }
  result.Output = reader->GetOutput();
  result.Error = errors->GetError() ? errors->GetErrorMessage() : std::string();
  return result;
}

template<typename Writer>
std::pair<bool, std::string> Write(Writer* writer, vtkPolyData* data, const std::string& path)
{
  vtkNew<vtkTest::ErrorObserver> errors;
  writer->AddObserver(vtkCommand::ErrorEvent, errors);
  writer->SetInputData(data);
  writer->SetFileName(path.c_str());
  const bool ok =
    writer->Write() == 1 && writer->GetErrorCode() == vtkErrorCode::NoError && !errors->GetError();
  return { ok, errors->GetError() ? errors->GetErrorMessage() : std::string() };
}

vtkSmartPointer<vtkPolyData> CloudWithAttributes()
{
  // Double coordinates, so that the file's eight digits are the limit.
  auto cloud = MakePointCloud({ { 0, 0, 0 }, { 0, 0, 0 }, { -1, 2, 3 } });
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->InsertNextPoint(1.0 / 3.0, -2.5e-7, 123456.789);
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(-1, 2, 3);
  cloud->SetPoints(points);
  SetScalars(cloud, { 0.1, -2.0 / 3.0, 1e20 });
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  normals->SetName("Normals");
  normals->InsertNextTuple3(0, 0, 2);
  normals->InsertNextTuple3(1, 0, 0);
  normals->InsertNextTuple3(0, 1, 0);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

// Equal to eight significant digits.
void ExpectEightDigits(double expected, double actual)
{
  EXPECT_NEAR(actual, expected, std::abs(expected) * 1e-8 + 1e-300) << expected;
}
} // namespace

// --- ARANZ ----------------------------------------------------------------

TEST(ARANZ, WriteThenReadKeepsPointsValuesNormalsAndTriangles)
{
  TempDir dir;
  auto cloud = CloudWithAttributes();
  vtkNew<vtkARANZWriter> writer;
  ASSERT_TRUE(Write(writer.GetPointer(), cloud, dir.File("c.aranz")).first);
  const std::vector<std::string> lines = Lines(ReadBytes(dir.File("c.aranz")));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "%ARANZ-1.0");
  EXPECT_EQ(lines[1], "[index]");
  EXPECT_EQ(lines[2], "Location Double 3 3;");
  EXPECT_EQ(lines[3], "Value Double 3;");
  EXPECT_EQ(lines[4], "Gradient Double 3 3;");
  EXPECT_EQ(lines[5], "[ascii]");
  EXPECT_EQ(lines[6], "0.33333333"); // "%.8g"
  EXPECT_EQ(lines.size(), 6u + 9u + 3u + 9u);

  ReadResult back = Read<vtkARANZReader>(dir.File("c.aranz"));
  ASSERT_TRUE(back.Ok) << back.Error;
  ASSERT_EQ(back.Output->GetNumberOfPoints(), 3);
  EXPECT_EQ(back.Output->GetNumberOfVerts(), 3);
  for (vtkIdType i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      ExpectEightDigits(cloud->GetPoint(i)[k], back.Output->GetPoint(i)[k]);
  vtkDataArray* values = back.Output->GetPointData()->GetScalars();
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->GetName(), nullptr);
  EXPECT_EQ(values->GetNumberOfComponents(), 1);
  for (vtkIdType i = 0; i < 3; ++i)
    ExpectEightDigits(cloud->GetPointData()->GetScalars()->GetTuple1(i), values->GetTuple1(i));
  // The gradients come back as unit normals.
  vtkDataArray* normals = back.Output->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_EQ(normals->GetTuple3(0)[2], 1.0);
  EXPECT_EQ(normals->GetTuple3(2)[1], 1.0);

  // A quad and a strip go in as triangles, corners in order; lines are not
  // written (the file dispatch refuses them).
  auto mesh = MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 }, { 2, 0, 0 } });
  mesh->SetVerts(nullptr);
  vtkNew<vtkCellArray> polys;
  const vtkIdType quad[4] = { 0, 1, 2, 3 };
  polys->InsertNextCell(4, quad);
  mesh->SetPolys(polys);
  vtkNew<vtkCellArray> strips;
  const vtkIdType strip[4] = { 1, 4, 2, 3 };
  strips->InsertNextCell(4, strip);
  mesh->SetStrips(strips);
  ASSERT_TRUE(Write(writer.GetPointer(), mesh, dir.File("m.aranz")).first);
  ReadResult meshBack = Read<vtkARANZReader>(dir.File("m.aranz"));
  ASSERT_TRUE(meshBack.Ok) << meshBack.Error;
  EXPECT_EQ(meshBack.Output->GetNumberOfVerts(), 0);
  const std::vector<std::vector<vtkIdType>> expected = { { 0, 1, 2 }, { 0, 2, 3 }, { 1, 4, 2 },
    { 2, 4, 3 } };
  ASSERT_EQ(meshBack.Output->GetNumberOfPolys(), 4);
  for (vtkIdType c = 0; c < 4; ++c)
  {
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    meshBack.Output->GetPolys()->GetCellAtId(c, size, ids);
    EXPECT_EQ(std::vector<vtkIdType>(ids, ids + size), expected[c]) << c;
  }
}

namespace
{
struct DecimalComma : std::numpunct<char>
{
  char do_decimal_point() const override { return ','; }
};
} // namespace

TEST(ARANZ, NumbersDoNotDependOnTheLocale)
{
  // The desktop program may run with a locale whose decimal mark is a
  // comma; the files always use a point.
  const std::locale previous =
    std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
  TempDir dir;
  vtkNew<vtkARANZWriter> writer;
  const bool ok =
    Write(writer.GetPointer(), MakePointCloud({ { 1.5, 0, 0 } }), dir.File("l.aranz")).first;
  vtkNew<vtkRawPolyWriter> raw;
  const bool rawOk =
    Write(raw.GetPointer(), MakePointCloud({ { 1.5, 0, 0 } }), dir.File("l.txt")).first;
  ReadResult back = Read<vtkARANZReader>(dir.File("l.aranz"));
  std::locale::global(previous);
  ASSERT_TRUE(ok && rawOk);
  EXPECT_NE(ReadBytes(dir.File("l.aranz")).find("\n1.5\n"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir.File("l.txt")), "1.5 0 0\n");
  ASSERT_TRUE(back.Ok);
  EXPECT_DOUBLE_EQ(back.Output->GetPoint(0)[0], 1.5);
}

TEST(ARANZ, ValuesOnlyForDoubleScalars)
{
  TempDir dir;
  for (int type : { VTK_INT, VTK_FLOAT })
  {
    auto cloud = MakePointCloud({ { 0, 0, 0 }, { 1, 1, 1 } });
    vtkSmartPointer<vtkDataArray> scalars;
    scalars.TakeReference(vtkDataArray::CreateDataArray(type));
    scalars->InsertNextTuple1(1);
    scalars->InsertNextTuple1(2);
    cloud->GetPointData()->SetScalars(scalars);
    vtkNew<vtkARANZWriter> writer;
    ASSERT_TRUE(Write(writer.GetPointer(), cloud, dir.File("s.aranz")).first);
    EXPECT_EQ(ReadBytes(dir.File("s.aranz")).find("Value"), std::string::npos);
  }
  // An empty point list is written with N = 0; no point list is refused.
  vtkNew<vtkPolyData> empty;
  empty->SetPoints(vtkNew<vtkPoints>());
  vtkNew<vtkARANZWriter> writer;
  ASSERT_TRUE(Write(writer.GetPointer(), empty, dir.File("e.aranz")).first);
  EXPECT_NE(ReadBytes(dir.File("e.aranz")).find("Location Double 3 0;"), std::string::npos);
  vtkNew<vtkPolyData> nothing;
  auto result = Write(writer.GetPointer(), nothing, dir.File("n.aranz"));
  EXPECT_FALSE(result.first);
  EXPECT_NE(result.second.find("No data to write!"), std::string::npos);
}

TEST(ARANZ, WriterFailuresSetErrorCodes)
{
  auto cloud = MakePointCloud({ { 0, 0, 0 } });
  vtkNew<vtkARANZWriter> writer;
  vtkNew<vtkTest::ErrorObserver> errors;
  writer->AddObserver(vtkCommand::ErrorEvent, errors);
  writer->SetInputData(cloud);
  writer->Write();
  EXPECT_EQ(writer->GetErrorCode(), vtkErrorCode::NoFileNameError);
  EXPECT_NE(errors->GetErrorMessage().find("Please specify FileName to write"), std::string::npos);
  writer->SetFileName("/nonexistent-folder/x.aranz");
  writer->Write();
  EXPECT_EQ(writer->GetErrorCode(), vtkErrorCode::CannotOpenFileError);
  EXPECT_NE(errors->GetErrorMessage().find("Couldn't open file: /nonexistent-folder/x.aranz"),
    std::string::npos);
  if (FileExists("/dev/full"))
  {
    vtkNew<vtkRawPolyWriter> raw;
    raw->AddObserver(vtkCommand::ErrorEvent, errors);
    raw->SetInputData(cloud);
    raw->SetFileName("/dev/full");
    raw->Write();
    EXPECT_EQ(raw->GetErrorCode(), vtkErrorCode::OutOfDiskSpaceError);
    EXPECT_NE(errors->GetErrorMessage().find("Ran out of disk space; deleting file: /dev/full"),
      std::string::npos);
  }
}

struct ARANZCase
{
  const char* Name;
  std::string Text;
  const char* Error; ///< expected error text; null when the read succeeds
};

class ARANZFiles : public ::testing::TestWithParam<ARANZCase>
{
};

TEST_P(ARANZFiles, ReadOrRefuse)
{
  TempDir dir;
  WriteText(dir.File("f.aranz"), GetParam().Text);
  ReadResult r = Read<vtkARANZReader>(dir.File("f.aranz"));
  if (GetParam().Error)
  {
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find(GetParam().Error), std::string::npos) << r.Error;
    EXPECT_EQ(r.Output->GetNumberOfPoints(), 0);
  }
  else
  {
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_GT(r.Output->GetNumberOfPoints(), 0);
  }
}

const std::string Head = "%ARANZ-1.0\n[index]\n";
INSTANTIATE_TEST_SUITE_P(Cases, ARANZFiles,
  ::testing::Values(
    ARANZCase{ "OnePerLine", Head + "Location Double 3 2;\n[ascii]\n0\n0\n0\n1\n1\n1\n", nullptr },
    ARANZCase{ "CRLFAndFreeLines",
      "%ARANZ-1.0\r\nsome text\r\n[index]\r\nLocation Double 3 1;\r\n[ascii]\r\n1 2 3\r\n",
      nullptr },
    ARANZCase{ "TrailingBlankInHeader",
      "%ARANZ-1.0 \n[index]\nLocation Double 3 1;\n[ascii]\n1 2 3\n",
      "Not an ARANZ file. Missing header." },
    ARANZCase{ "LowerCaseHeader", "%aranz-1.0\n[index]\nLocation Double 3 1;\n[ascii]\n1 2 3\n",
      "Not an ARANZ file. Missing header." },
    ARANZCase{ "NoIndex", "%ARANZ-1.0\nLocation Double 3 1;\n[ascii]\n1 2 3\n", "Read error" },
    ARANZCase{ "NoAscii", Head + "Location Double 3 1;\n1 2 3\n", "Read error" },
    ARANZCase{ "LocationWithoutCount", Head + "Location Double 3\n[ascii]\n1 2 3\n",
      "Read error (nverts = 0)" },
    ARANZCase{
      "NoLocation", Head + "Value Double 1;\n[ascii]\n1 2 3\n", "Read error (nverts = 0)" },
    ARANZCase{
      "NegativeCount", Head + "Location Double 3 -4;\n[ascii]\n1 2 3\n", "Read error (nverts" },
    ARANZCase{ "TriangleCountZero",
      Head + "Location Double 3 3;\nTri Int 3 0;\n[ascii]\n0 0 0 1 0 0 0 1 0\n",
      "Read error (ntriangles = 0)" },
    ARANZCase{ "Binary", Head + "Location Double 3 1;\n[binary]\n", "Binary format not supported" },
    ARANZCase{ "ShortPoints", Head + "Location Double 3 2;\n[ascii]\n1 2 3 4 5\n", "Read error" },
    ARANZCase{
      "HugeCount", Head + "Location Double 3 999999999999999;\n[ascii]\n1 2 3\n", "Read error" },
    ARANZCase{ "ShortValues",
      Head + "Location Double 3 2;\nValue Double 2;\n[ascii]\n0 0 0 1 1 1 5\n",
      "Read error (scalars)" },
    ARANZCase{ "ShortGradients",
      Head + "Location Double 3 1;\nGradient Double 3 1;\n[ascii]\n0 0 0 1 1\n",
      "Read error (gradient)" },
    ARANZCase{ "NotANumber", Head + "Location Double 3 1;\n[ascii]\n0 x 0\n", "Read error" },
    ARANZCase{ "ShortTriangles",
      Head + "Location Double 3 3;\nTri Int 3 2;\n[ascii]\n0 0 0 1 0 0 0 1 0\n0 1 2\n1 2\n",
      "Read error (triangles)" },
    ARANZCase{ "TriangleIndexOutOfRange",
      Head + "Location Double 3 3;\nTri Int 3 1;\n[ascii]\n0 0 0 1 0 0 0 1 0\n0 1 3\n",
      "refers to point 3 of 3" },
    ARANZCase{ "NegativeTriangleIndex",
      Head + "Location Double 3 3;\nTri Int 3 1;\n[ascii]\n0 0 0 1 0 0 0 1 0\n0 -1 2\n",
      "refers to point -1 of 3" }),
  [](const ::testing::TestParamInfo<ARANZCase>& info) { return std::string(info.param.Name); });

TEST(ARANZ, SectionsFollowTheFixedOrderWhateverTheHeaderOrder)
{
  TempDir dir;
  // Value declared before Location; gradients and triangles after.
  WriteText(dir.File("f.aranz"),
    Head +
      "Tri Int 3 1;\nGradient Double 3 3;\nValue Double 3;\nLocation Double 3 3;\nComment "
      "x\n[ascii]\n"
      "0 0 0  1 0 0  0 1 0\n10 20 30\n0 0 2  0 3 0  0 0 0\n0 1 2\n");
  ReadResult normals = Read<vtkARANZReader>(dir.File("f.aranz"));
  ASSERT_TRUE(normals.Ok) << normals.Error;
  vtkPolyData* out = normals.Output;
  EXPECT_EQ(out->GetNumberOfPoints(), 3);
  EXPECT_EQ(out->GetNumberOfVerts(), 0); // triangles declared: no vertex cells
  EXPECT_EQ(out->GetNumberOfPolys(), 1);
  EXPECT_DOUBLE_EQ(out->GetPointData()->GetScalars()->GetTuple1(2), 30);
  vtkDataArray* n = out->GetPointData()->GetNormals();
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->GetName(), "Normals");
  EXPECT_DOUBLE_EQ(n->GetComponent(0, 2), 1.0);
  EXPECT_DOUBLE_EQ(n->GetComponent(1, 1), 1.0);
  EXPECT_DOUBLE_EQ(n->GetComponent(2, 0), 0.0); // a zero gradient stays zero

  ReadResult vectors = Read<vtkARANZReader>(dir.File("f.aranz"), true);
  ASSERT_TRUE(vectors.Ok) << vectors.Error;
  out = vectors.Output;
  EXPECT_EQ(out->GetNumberOfPoints(), 6);
  EXPECT_EQ(out->GetNumberOfLines(), 3);
  EXPECT_EQ(out->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(out->GetPointData()->GetScalars()->GetNumberOfTuples(), 6);
  EXPECT_DOUBLE_EQ(out->GetPointData()->GetScalars()->GetTuple1(4), 20);
  EXPECT_DOUBLE_EQ(out->GetPoint(3)[2], 2.0); // (0,0,0) + (0,0,2)
  EXPECT_DOUBLE_EQ(out->GetPoint(4)[0], 1.0);
  EXPECT_DOUBLE_EQ(out->GetPoint(4)[1], 3.0);
  vtkNew<vtkIdList> line;
  out->GetLines()->GetCellAtId(1, line);
  EXPECT_EQ(line->GetId(0), 1);
  EXPECT_EQ(line->GetId(1), 4);
}

TEST(ARANZ, FailedUpdateLeavesNoEarlierOutput)
{
  TempDir dir;
  WriteText(dir.File("good.aranz"), Head + "Location Double 3 1;\n[ascii]\n1 2 3\n");
  WriteText(dir.File("bad.aranz"), Head + "Location Double 3 2;\n[ascii]\n1 2 3\n");
  vtkNew<vtkARANZReader> reader;
  vtkNew<vtkTest::ErrorObserver> errors;
  reader->AddObserver(vtkCommand::ErrorEvent, errors);
  reader->SetFileName(dir.File("good.aranz").c_str());
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 1);
  reader->SetFileName(dir.File("bad.aranz").c_str());
  reader->Update();
  EXPECT_TRUE(errors->GetError());
  EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
}

TEST(ARANZ, ReaderWithoutFileNameOrFile)
{
  ReadResult none = Read<vtkARANZReader>("");
  EXPECT_NE(none.Error.find("A FileName must be specified."), std::string::npos);
  ReadResult missing = Read<vtkARANZReader>("/nonexistent/x.aranz");
  EXPECT_NE(missing.Error.find("File /nonexistent/x.aranz not found"), std::string::npos);
  vtkNew<vtkARANZReader> reader;
  std::ostringstream os;
  reader->Print(os);
  EXPECT_NE(os.str().find("File Name: (none)"), std::string::npos);
}

// --- Raw text points ------------------------------------------------------

TEST(RawTextPoints, ColumnsFollowTheOptionsAndReadBack)
{
  TempDir dir;
  auto cloud = CloudWithAttributes();
  struct Case
  {
    bool Normals, Scalars;
    size_t Columns;
  } cases[] = { { false, false, 3 }, { true, false, 6 }, { false, true, 4 }, { true, true, 7 } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Columns);
    vtkNew<vtkRawPolyWriter> writer;
    writer->SetWriteNormals(c.Normals);
    writer->SetWriteScalars(c.Scalars);
    ASSERT_TRUE(Write(writer.GetPointer(), cloud, dir.File("p.txt")).first);
    const std::vector<std::string> lines = Lines(ReadBytes(dir.File("p.txt")));
    ASSERT_EQ(lines.size(), 3u);
    std::istringstream first(lines[0]);
    std::vector<std::string> words{ std::istream_iterator<std::string>(first), {} };
    EXPECT_EQ(words.size(), c.Columns);
    EXPECT_EQ(words[0], "0.33333333");

    ReadResult back = Read<vtkPolyDataTextReader>(dir.File("p.txt"));
    ASSERT_TRUE(back.Ok);
    ASSERT_EQ(back.Output->GetNumberOfPoints(), 3);
    EXPECT_EQ(back.Output->GetNumberOfVerts(), 3);
    for (vtkIdType i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        ExpectEightDigits(cloud->GetPoint(i)[k], back.Output->GetPoint(i)[k]);
    vtkDataArray* normals = back.Output->GetPointData()->GetNormals();
    EXPECT_EQ(normals != nullptr, c.Normals);
    if (normals)
    {
      // The writer keeps the stored normal; the reader normalises it.
      EXPECT_EQ(words[5], "2");
      EXPECT_DOUBLE_EQ(normals->GetComponent(0, 2), 1.0);
    }
    vtkDataArray* scalars = back.Output->GetPointData()->GetScalars();
    EXPECT_EQ(scalars != nullptr, c.Scalars);
    if (scalars)
      for (vtkIdType i = 0; i < 3; ++i)
        ExpectEightDigits(cloud->GetPointData()->GetScalars()->GetTuple1(i), scalars->GetTuple1(i));
  }
}

TEST(RawTextPoints, OnlyDoubleScalarsAreWrittenAndEmptyInputIsRefused)
{
  TempDir dir;
  auto cloud = MakePointCloud({ { 1, 2, 3 } });
  vtkNew<vtkFloatArray> floats;
  floats->InsertNextValue(7);
  cloud->GetPointData()->SetScalars(floats);
  vtkNew<vtkRawPolyWriter> writer;
  writer->WriteScalarsOn();
  ASSERT_TRUE(Write(writer.GetPointer(), cloud, dir.File("f.txt")).first);
  EXPECT_EQ(ReadBytes(dir.File("f.txt")), "1 2 3\n");

  vtkNew<vtkPolyData> empty;
  empty->SetPoints(vtkNew<vtkPoints>());
  auto result = Write(writer.GetPointer(), empty, dir.File("e.txt"));
  EXPECT_FALSE(result.first);
  EXPECT_NE(result.second.find("No data to write!"), std::string::npos);
}

// --- Text point lists -----------------------------------------------------

struct TextCase
{
  const char* Name;
  std::string Text;
  bool Ok;
  vtkIdType Points;
  const char* Arrays; ///< "s" scalars, "n" normals, "c" colours
};

class TextPointFiles : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(TextPointFiles, LayoutFollowsTheFirstLine)
{
  TempDir dir;
  WriteText(dir.File("p.csv"), GetParam().Text);
  ReadResult r = Read<vtkPolyDataTextReader>(dir.File("p.csv"));
  ASSERT_EQ(r.Ok, GetParam().Ok);
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  if (!r.Ok)
    return;
  vtkPolyData* out = r.Output;
  EXPECT_EQ(out->GetNumberOfPoints(), GetParam().Points);
  EXPECT_EQ(out->GetNumberOfVerts(), GetParam().Points);
  const std::string arrays = GetParam().Arrays;
  vtkDataArray* scalars = out->GetPointData()->GetScalars();
  vtkDataArray* normals = out->GetPointData()->GetNormals();
  EXPECT_EQ(normals != nullptr, arrays.find('n') != std::string::npos);
  const bool colours = arrays.find('c') != std::string::npos;
  EXPECT_EQ(scalars != nullptr, colours || arrays.find('s') != std::string::npos);
  if (scalars && !colours)
  {
    EXPECT_EQ(scalars->GetDataType(), VTK_DOUBLE);
    EXPECT_EQ(scalars->GetNumberOfComponents(), 1);
    EXPECT_EQ(scalars->GetName(), nullptr);
  }
  if (colours)
  {
    ASSERT_NE(scalars, nullptr);
    EXPECT_EQ(scalars->GetDataType(), VTK_UNSIGNED_CHAR);
    EXPECT_STREQ(scalars->GetName(), "Colors");
  }
  std::string why;
  EXPECT_TRUE(CheckPolyDataConsistency(out, why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Layouts, TextPointFiles,
  ::testing::Values(TextCase{ "ThreeBlank", "1.5 2 3\n4 5 6\n", true, 2, "" },
    TextCase{ "FourComma", "1,2,3,0.5\n4,5,6,7\n", true, 2, "s" },
    TextCase{ "SixSemicolon", "1;2;3;0;0;2\n4;5;6;1;0;0\n", true, 2, "n" },
    TextCase{ "SevenTab", "1\t2\t3\t0\t0\t2\t9\n", true, 1, "ns" },
    TextCase{ "NineBlank", "0 0 0 0 0 2 1 0.5 0\n1 1 1 0 1 0 0 0 1\n", true, 2, "nc" },
    TextCase{ "NineWithZeroNormal", "0 0 0 0 0 2 1 0.5 0\n1 1 1 0 0 0 0 0 1\n", true, 2, "c" },
    TextCase{ "CommaWinsOverTab", "1\t2,3\t4,5\t6\n", true, 1, "" },
    TextCase{ "FiveFields", "1 2 3 4 5\n", true, 0, "" },
    TextCase{ "EightFields", "1,2,3,4,5,6,7,8\n", true, 0, "" },
    TextCase{ "TwoFields", "1 2\n", false, 0, "" },
    TextCase{ "TenFields", "1 2 3 4 5 6 7 8 9 10\n", false, 0, "" },
    TextCase{ "BlankHeaderWords", "x y z\n1 2 3\n", false, 0, "" },
    TextCase{ "CommaHeaderWords", "x,y,z\n1,2,3\n4,5,6\n", true, 3, "" },
    TextCase{ "StopsAtOtherCount", "1 2 3\n4 5 6\n1 2 3 4\n7 8 9\n", true, 2, "" },
    TextCase{ "EmptyFieldsCountAsZero", "1,,3\n4,5,\n", true, 2, "" },
    TextCase{ "CRLF", "1 2 3\r\n4 5 6\r\n", true, 2, "" },
    TextCase{ "LastLineWithoutLineEnd", "1 2 3\n4 5 6", true, 2, "" },
    TextCase{ "TrailingEmptyLine", "1 2 3\n\n4 5 6\n", true, 1, "" }),
  [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.Name); });

TEST(TextPoints, ValuesNormalsAndColours)
{
  TempDir dir;
  WriteText(dir.File("n.dat"), "0 0 0 0 0 2 1 0.5 0\n1 2 3 0 3 0 2 -1 nan\n");
  ReadResult r = Read<vtkPolyDataTextReader>(dir.File("n.dat"));
  ASSERT_TRUE(r.Ok);
  vtkDataArray* normals = r.Output->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_DOUBLE_EQ(normals->GetComponent(0, 2), 1.0);
  EXPECT_DOUBLE_EQ(normals->GetComponent(1, 1), 1.0);
  vtkDataArray* colours = r.Output->GetPointData()->GetScalars();
  EXPECT_EQ(colours->GetComponent(0, 0), 255);
  EXPECT_EQ(colours->GetComponent(0, 1), 127); // 127.5 truncated
  EXPECT_EQ(colours->GetComponent(0, 2), 0);
  // Values outside 0 to 1 are clamped, not wrapped.
  EXPECT_EQ(colours->GetComponent(1, 0), 255);
  EXPECT_EQ(colours->GetComponent(1, 1), 0);
  EXPECT_EQ(colours->GetComponent(1, 2), 0);

  WriteText(dir.File("c.csv"), "x,y,z\n1.5,2,3\n");
  r = Read<vtkPolyDataTextReader>(dir.File("c.csv"));
  ASSERT_TRUE(r.Ok);
  EXPECT_DOUBLE_EQ(r.Output->GetPoint(0)[0], 0.0);
  EXPECT_DOUBLE_EQ(r.Output->GetPoint(1)[0], 1.5);

  ReadResult missing = Read<vtkPolyDataTextReader>("/nonexistent/p.txt");
  EXPECT_FALSE(missing.Ok);
  EXPECT_NE(missing.Error.find("File /nonexistent/p.txt not found"), std::string::npos);
  ReadResult none = Read<vtkPolyDataTextReader>("");
  EXPECT_NE(none.Error.find("A FileName must be specified."), std::string::npos);
}

// --- 3dMD text ------------------------------------------------------------

TEST(ThreeDMD, VertexLinesGivePointsNormalsAndScalars)
{
  TempDir dir;
  WriteText(dir.File("s.3dmtxt"),
    "3dMD export\nVertices: 3\n"
    "12 position (1.5, 2, 3) normal (0, 0, 2) 0.25 4 7\n"
    "position: 13 (1.5e-3, -2, 3) normal (3, 0, 0) 0.5 4 7\n"
    "14 position (0, 0, 0) normal (0, 0, 0) 1 4 7\n"
    "faces follow\n"
    "15 position (9, 9, 9) normal (0, 0, 1) 1 4 7\n");
  ReadResult r = Read<vtk3DMDTxtReader>(dir.File("s.3dmtxt"));
  ASSERT_TRUE(r.Ok) << r.Error;
  vtkPolyData* out = r.Output;
  ASSERT_EQ(out->GetNumberOfPoints(), 3);
  EXPECT_EQ(out->GetNumberOfVerts(), 3);
  EXPECT_DOUBLE_EQ(out->GetPoint(0)[0], 1.5);
  EXPECT_DOUBLE_EQ(out->GetPoint(1)[0], 1.5e-3);
  EXPECT_DOUBLE_EQ(out->GetPoint(1)[1], -2);
  vtkDataArray* normals = out->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_DOUBLE_EQ(normals->GetComponent(0, 2), 1.0);
  EXPECT_DOUBLE_EQ(normals->GetComponent(1, 0), 1.0);
  vtkDataArray* scalars = out->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  EXPECT_EQ(scalars->GetName(), nullptr);
  EXPECT_DOUBLE_EQ(scalars->GetTuple1(0), 0.25);
  EXPECT_DOUBLE_EQ(scalars->GetTuple1(1), 0.5);
}

TEST(ThreeDMD, MalformedFiles)
{
  TempDir dir;
  struct Case
  {
    const char* Text;
    bool Ok;
    const char* Error;
    vtkIdType Points;
  } cases[] = {
    { "no vertices here\n", false, "Not a 3DMD. Missing data.", 0 },
    { "12 position (1, 2, 3) normal (0, 0, 1) 0.5\n", false,
      "vertex line 1 does not hold ten numbers", 0 },
    { "h\n1 position (1, 2, 3) normal (0, 0, 1) 0.5 4 7\n2 position (1, 2, #3) normal (0, 0, 1) "
      "0.5 4 7\n",
      false, "vertex line 3", 0 },
    // A last line without a line end is read like the others.
    { "1 position (1, 2, 3) normal (0, 0, 1) 0.5 4 7\n2 position (4, 5, 6) normal (0, 0, 1) 0.5 4 "
      "7",
      true, "", 2 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Text);
    WriteText(dir.File("m.3dmtxt"), c.Text);
    ReadResult r = Read<vtk3DMDTxtReader>(dir.File("m.3dmtxt"));
    EXPECT_EQ(r.Ok, c.Ok);
    EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
    EXPECT_EQ(r.Output->GetNumberOfPoints(), c.Points);
  }
  ReadResult missing = Read<vtk3DMDTxtReader>("/nonexistent/m.3dmtxt");
  EXPECT_NE(missing.Error.find("File /nonexistent/m.3dmtxt not found"), std::string::npos);
  vtkNew<vtk3DMDTxtReader> reader;
  std::ostringstream os;
  reader->Print(os);
  EXPECT_NE(os.str().find("File Name: (none)"), std::string::npos);
}

// --- Fuzzer findings ------------------------------------------------------

// Inputs the fuzz targets of these readers kept (see tests/fuzz): each must
// be read into consistent poly data or refused, never crash.
TEST(FuzzerFindings, ReadOrRefusedCleanly)
{
  const std::string folder = ORVANE_FUZZ_FOLDER;
  struct Corpus
  {
    const char* Folder;
    std::function<vtkSmartPointer<vtkPolyData>(const std::string&, const std::string&)> Read;
  } corpora[] = {
    { "corpus-aranz",
      [](const std::string& bytes, const std::string& path) {
        WriteText(path, bytes.substr(1));
        vtkNew<vtkARANZReader> reader;
        reader->SetFileName(path.c_str());
        reader->SetReadNormalsAsVectors(bytes[0] & 1);
        reader->Update();
        return vtkSmartPointer<vtkPolyData>(reader->GetOutput());
      } },
    { "corpus-text",
      [](const std::string& bytes, const std::string& path) {
        WriteText(path, bytes);
        vtkNew<vtkPolyDataTextReader> reader;
        reader->SetFileName(path.c_str());
        reader->Update();
        return vtkSmartPointer<vtkPolyData>(reader->GetOutput());
      } },
    { "corpus-3dmd",
      [](const std::string& bytes, const std::string& path) {
        WriteText(path, bytes);
        vtkNew<vtk3DMDTxtReader> reader;
        reader->SetFileName(path.c_str());
        reader->Update();
        return vtkSmartPointer<vtkPolyData>(reader->GetOutput());
      } },
  };
  TempDir dir;
  vtkObject::GlobalWarningDisplayOff();
  for (const Corpus& corpus : corpora)
  {
    for (const std::string& name : ListDir(folder + "/" + corpus.Folder))
    {
      SCOPED_TRACE(std::string(corpus.Folder) + "/" + name);
      const std::string bytes = ReadBytes(folder + "/" + corpus.Folder + "/" + name);
      if (bytes.empty())
        continue;
      vtkSmartPointer<vtkPolyData> out = corpus.Read(bytes, dir.File("input"));
      std::string why;
      // Non-finite coordinates are refused where files are read (the
      // readers hand them on as they are); the rest must hold.
      EXPECT_TRUE(out->GetNumberOfPoints() == 0 || CheckPolyDataConsistency(out, why) ||
        why == NonFiniteCoordinate)
        << why;
    }
  }
  vtkObject::GlobalWarningDisplayOn();
}
