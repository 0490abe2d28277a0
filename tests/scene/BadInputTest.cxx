// Every reader path meets broken files: it must refuse them with a reason,
// never crash, hang or allocate memory for a count the file cannot hold.
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "SurfaceFileIO.h"
#include "SurfaceStatistics.h"
#include "TestData.h"

#include <Log.h>

#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSTLWriter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;

using namespace orvane_test;

namespace
{
// Writes 80 header bytes and the triangle count, least significant byte first whatever the
// machine's byte order: 4 becomes 04 00 00 00. The count is independent of what follows, so a test
// can promise triangles that the file does not hold.
std::string BinarySTLHeader(uint32_t triangles)
{
  std::string head(80, '\xff'); // bytes outside ASCII mark the file as binary
  for (int i = 0; i < 4; ++i)
    head.push_back(static_cast<char>((triangles >> (8 * i)) & 0xff));
  return head;
}

// Appends 50 bytes per triangle: twelve floats for the normal and three corners, then two zero
// bytes. Four triangles make 84 + 4 * 50 = 284 bytes, and the cases that cut a file short count on
// this layout.
std::string BinarySTL(int triangles)
{
  std::string file = BinarySTLHeader(static_cast<uint32_t>(triangles));
  for (int t = 0; t < triangles; ++t)
  {
    // The triangle's index goes into the z of its last corner, so no two triangles are the same.
    float values[12] = { 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, static_cast<float>(t) };
    file.append(reinterpret_cast<const char*>(values), sizeof(values));
    file.append(2, '\0');
  }
  return file;
}

// The count is passed as text, apart from the number of vertices written, so the header can claim
// -5 or 4000000000, the latter beyond an int. The vertices are raw floats in the machine's byte
// order, which has to be little-endian to match the header.
std::string BinaryPLY(const std::string& vertexCount, int vertices)
{
  std::string file = "ply\nformat binary_little_endian 1.0\nelement vertex " + vertexCount +
    "\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
  for (int i = 0; i < vertices; ++i)
  {
    float p[3] = { static_cast<float>(i), 0, 0 };
    file.append(reinterpret_cast<const char*>(p), sizeof(p));
  }
  return file;
}
} // namespace

// Name doubles as the file name in the temporary directory, so its extension goes with the format
// under test.
struct BadFile
{
  const char* Name;
  std::string Content;
};

// Test names and failure messages show the file name only.
void PrintTo(const BadFile& file, std::ostream* os)
{
  *os << file.Name;
}

class BadInput : public ::testing::TestWithParam<BadFile>
{
};

TEST_P(BadInput, IsRefusedWithAMessage)
{
  TempDir dir;
  const std::string path = dir.File(GetParam().Name);
  WriteText(path, GetParam().Content);
  C3DScene scene;
  scene.InitScene();

  // The first read hands over the reason and the second has to log that same text, so problem must
  // stay unchanged between them.
  std::string problem;
  EXPECT_FALSE(scene.ReadSurfaceFile(path, &problem));
  EXPECT_EQ(scene.GetNumberOfObjects(), 0);
  EXPECT_FALSE(problem.empty());

  // Without a place for the reason it goes to the log.
  orvane::RecordingLog log;
  EXPECT_FALSE(scene.ReadSurfaceFile(path));
  EXPECT_TRUE(log->Contains("Could not read: " + path + ": " + problem, orvane::LogLevel::Error))
    << log->Text();
}

// Some files break off at a chosen place: truncated.stl keeps 84 + 50 * 2 + 7 = 191 of 284 bytes,
// two whole triangles and 7 bytes of the third; short.stl ends after 60 bytes, inside the 80-byte
// header; truncated.ply promises 10 vertices and holds 3. The index cases point outside the data:
// 7 and 9 with three points, and -7, which in OBJ counts back from the latest vertex, with two.
INSTANTIATE_TEST_SUITE_P(Files, BadInput,
  ::testing::Values(BadFile{ "empty.vtk", "" }, BadFile{ "empty.stl", "" },
    BadFile{ "empty.ply", "" }, BadFile{ "empty.obj", "" }, BadFile{ "empty.vtp", "" },
    BadFile{ "garbage.vtk", std::string("\x01\x02\xff\xfe garbage \n\n", 16) },
    BadFile{ "garbage.vtp", "<VTKFile type=\"PolyData\"><Piece" },
    BadFile{ "truncated.stl", BinarySTL(4).substr(0, 84 + 50 * 2 + 7) },
    BadFile{ "hugecount.stl", BinarySTLHeader(0xffffffffu) + std::string(100, '\0') },
    BadFile{ "short.stl", BinarySTL(1).substr(0, 60) },
    BadFile{ "truncated.ply", BinaryPLY("10", 3) },
    BadFile{ "hugecount.ply", BinaryPLY("4000000000", 2) },
    BadFile{ "negative.ply", BinaryPLY("-5", 2) },
    BadFile{ "fractioncorner.ply",
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n0 1 0\n3 0 1.5 2\n" },
    // Found by fuzzing: VTK's reader crashed closing it.
    BadFile{ "noproperties.ply",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
      "property float z\nelement extra 3\nend_header\n0 0 0\n" },
    BadFile{ "fractioncount.ply",
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n0 1 0\n2.5 0 1 2\n" },
    BadFile{ "hugepoints.vtk",
      "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 2000000000000 float\n0 0 "
      "0\n" },
    BadFile{ "hugecells.vtk",
      "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
      "POLYGONS 900000000000 3600000000000\n3 0 1 2\n" },
    BadFile{ "badindex.vtk",
      "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
      "POLYGONS 1 4\n3 0 1 7\n" },
    BadFile{ "shortscalars.vtk",
      "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
      "POINT_DATA 3\nSCALARS s float 1\nLOOKUP_TABLE default\n1\n" },
    BadFile{ "hugepoints.vtp",
      "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"0.1\">\n<PolyData>\n"
      "<Piece NumberOfPoints=\"99999999999\" NumberOfVerts=\"0\" NumberOfLines=\"0\" "
      "NumberOfStrips=\"0\" NumberOfPolys=\"0\">\n</Piece>\n</PolyData>\n</VTKFile>\n" },
    BadFile{ "badindex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n" },
    BadFile{ "negative.obj", "v 0 0 0\nv 1 0 0\nf 1 2 -7\n" }),
  [](const ::testing::TestParamInfo<BadFile>& info) {
    // GoogleTest takes letters, digits and underscores in a test name, so empty.vtk becomes
    // empty_vtk. Keeping the extension tells it from empty_stl, as names must be unique. The cast
    // is needed because isalnum is undefined for negative values other than EOF.
    std::string name = info.param.Name;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)))
        c = '_';
    return name;
  });

TEST(BadInputPaths, MissingDirectoryAndUnreadableFilesAreRefused)
{
  TempDir dir;
  ::mkdir(dir.File("folder.vtk").c_str(), 0700);
  WriteText(dir.File("secret.stl"), "solid x\nendsolid x\n");
  ::chmod(dir.File("secret.stl").c_str(), 0);
  C3DScene scene;
  scene.InitScene();
  // Four kinds of path: no such file, a directory with a file's extension, a file without read
  // permission, and an empty path.
  for (const std::string& path :
    { dir.File("missing.vtk"), dir.File("folder.vtk"), dir.File("secret.stl"), std::string() })
  {
    SCOPED_TRACE(path);
    std::string problem;
    EXPECT_FALSE(scene.ReadSurfaceFile(path, &problem));
    EXPECT_FALSE(problem.empty());
  }
  EXPECT_EQ(scene.GetNumberOfObjects(), 0);
}

// A NaN or infinite coordinate (here in a binary legacy file, which can
// hold one) is refused with the reason: no format keeps one, and every
// measure, search and picture of the object would be wrong.
TEST(BadInputPaths, NonFiniteCoordinatesAreRefused)
{
  TempDir dir;
  const double nan = std::nan(""), inf = HUGE_VAL;
  vtkNew<vtkPolyDataWriter> writer;
  // One bad value in each point, on a different axis each time: NaN in x, infinity in y, minus
  // infinity in z.
  writer->SetInputData(MakePointCloud({ { nan, 0, 0 }, { 1, inf, 0 }, { 0, 1, -inf } }));
  writer->SetFileTypeToBinary();
  writer->SetFileName(dir.File("nan.vtk").c_str());
  // Stop here if writing failed, or the refusal below would be about the file and not its
  // coordinates.
  ASSERT_TRUE(writer->Write());
  C3DScene scene;
  scene.InitScene();
  std::string problem;
  EXPECT_FALSE(scene.ReadSurfaceFile(dir.File("nan.vtk"), &problem));
  EXPECT_EQ(problem, "a point coordinate is not a finite number");
  EXPECT_EQ(scene.GetNumberOfObjects(), 0);
}

// Inputs the read fuzzer found (first byte: 0 vtk, 1 stl, 2 ply, 3 obj,
// 4 vtp; the rest is the file). Each must be read or refused cleanly, and
// whatever is accepted must be consistent enough for the statistics report.
TEST(BadInputPaths, FuzzerFindingsStayHarmless)
{
  const char* const extensions[] = { "vtk", "stl", "ply", "obj", "vtp" };
  const std::string corpus = ORVANE_FUZZ_CORPUS;
  TempDir dir;
  std::vector<std::string> names = ListDir(corpus);
  // Without this, an empty corpus directory would pass with nothing tried.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names)
  {
    SCOPED_TRACE(name);
    const std::string bytes = ReadBytes(corpus + "/" + name);
    ASSERT_FALSE(bytes.empty());
    // The cast keeps a byte of 128 or more from giving a negative index where char is signed. A
    // first byte of 7 gives 7 % 5 = 2, a ply file.
    const std::string path =
      dir.File(std::string("input.") + extensions[static_cast<unsigned char>(bytes[0]) % 5]);
    WriteText(path, bytes.substr(1));
    std::string problem;
    vtkSmartPointer<vtkPolyData> data = orvane::ReadPolyDataByExtension(path, &problem);
    EXPECT_TRUE(data || !problem.empty());
    if (data)
    {
      EXPECT_FALSE(BuildStatisticsText(data, "\n", "").empty());
    }
  }
}
