#include "CliRunner.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPLYReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSmartPointer.h>
#include <vtkSTLReader.h>
#include <vtkXMLPolyDataReader.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
std::string ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& content)
{
  std::ofstream(path, std::ios::binary) << content;
}

// Every entry below `root` with its content ("<dir>" for folders), to see
// that a failed command left no file behind and changed none.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
  {
    const std::string name = fs::relative(entry.path(), root).string();
    entries[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return entries;
}

vtkSmartPointer<vtkPolyData> MakePolyData(const std::vector<std::array<double, 3>>& points,
  const std::vector<std::vector<vtkIdType>>& cells, bool polys)
{
  vtkNew<vtkPoints> p;
  p->SetDataTypeToDouble();
  for (const auto& x : points)
  {
    p->InsertNextPoint(x.data());
  }
  vtkNew<vtkCellArray> c;
  for (const auto& cell : cells)
  {
    c->InsertNextCell(static_cast<vtkIdType>(cell.size()), cell.data());
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(p);
  if (polys)
  {
    data->SetPolys(c);
  }
  else
  {
    data->SetVerts(c);
  }
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetName("values");
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    scalars->InsertNextValue(static_cast<double>(i + 1));
  }
  data->GetPointData()->SetScalars(scalars);
  return data;
}

// Four points, one vertex each, scalars 1 2 3 4.
vtkSmartPointer<vtkPolyData> MakeCloud()
{
  return MakePolyData(
    { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 2, 0 }, { 0, 0, 3 } }, { { 0 }, { 1 }, { 2 }, { 3 } }, false);
}

// A closed tetrahedron: four points, four triangles. The coordinates are
// exact in single precision, so STL keeps them.
vtkSmartPointer<vtkPolyData> MakeTetrahedron()
{
  return MakePolyData({ { 0.5, 0, 0 }, { 1.25, 0, 0 }, { 0.5, 2.5, 0 }, { 0.5, 0, -0.75 } },
    { { 0, 2, 1 }, { 0, 1, 3 }, { 0, 3, 2 }, { 1, 2, 3 } }, true);
}

void WriteLegacy(const fs::path& path, vtkPolyData* data)
{
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(data);
  writer->SetFileName(path.c_str());
  ASSERT_EQ(writer->Write(), 1) << path;
}

template<typename Reader>
vtkSmartPointer<vtkPolyData> ReadWith(const fs::path& path)
{
  vtkNew<Reader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkSmartPointer<vtkPolyData> result = reader->GetOutput();
  return result;
}

// The points as a sorted list: STL files do not keep the point order.
std::vector<std::array<double, 3>> SortedPoints(vtkPolyData* data)
{
  std::vector<std::array<double, 3>> points;
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    std::array<double, 3> x;
    data->GetPoint(i, x.data());
    points.push_back(x);
  }
  std::sort(points.begin(), points.end());
  return points;
}

class CliTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string pattern = (fs::path(::testing::TempDir()) / "orvane-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    this->Root = pattern;
    this->Work = this->Root / "work";
    fs::create_directory(this->Work);
    WriteLegacy(this->Cloud(), MakeCloud());
    WriteLegacy(this->Tetrahedron(), MakeTetrahedron());
  }

  void TearDown() override { fs::remove_all(this->Root); }

  std::string In(const std::string& name) const { return (this->Work / name).string(); }
  std::string Cloud() const { return this->In("cloud.vtk"); }
  std::string Tetrahedron() const { return this->In("tetra.vtk"); }

  // Runs orvane-cli with `args`; its output streams go to files outside the
  // work folder.
  RunResult Run(const std::vector<std::string>& args) const { return RunCli(args, this->Root); }

  fs::path Root;
  fs::path Work;
};

// The report of cloud.vtk, worked out by hand: scalars 1..4 give mean 2.5,
// standard deviation sqrt(1.25), median (element 2 of 4) 3, RMS sqrt(7.5);
// the box is 1 x 2 x 3.
const std::string CloudReport = "cloud\n"
                                "Number of points: 4\n"
                                "Number of verts: 4\n"
                                "Number of pieces: 1\n"
                                "Scalars:\n"
                                " Min: 1\n"
                                " Max: 4\n"
                                " Average: 2.5\n"
                                " Sdev: 1.11803\n"
                                " Median: 3\n"
                                " RMS: 2.73861\n"
                                " 5% fractile: 1\n"
                                " 95% fractile: 4\n"
                                "\n"
                                "Bounds:\n"
                                " (xmin,xmax, ymin,ymax, zmin,zmax) = (0, 1, 0, 2, 0, 3)\n"
                                "Volume:6\n";

TEST_F(CliTest, InfoPrintsNameAndReport)
{
  const RunResult r = this->Run({ "info", this->Cloud() });
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, CloudReport);
  EXPECT_EQ(r.Err, "");
}

TEST_F(CliTest, InfoReportsEveryFileInOrder)
{
  const RunResult both = this->Run({ "info", this->Cloud(), this->Tetrahedron() });
  const RunResult tetra = this->Run({ "info", this->Tetrahedron() });
  EXPECT_EQ(both.Status, 0) << both.Err;
  EXPECT_EQ(tetra.Out.rfind("tetra\nNumber of points: 4\nNumber of polys: 4\n", 0), 0u)
    << tetra.Out;
  EXPECT_EQ(both.Out, CloudReport + tetra.Out);
}

// An unreadable file fails the run but the files after it are still
// reported, and no diagnostic lands among the report lines.
TEST_F(CliTest, InfoGoesOnAfterAnUnreadableFile)
{
  struct Case
  {
    const char* Label;
    const char* Name;
    std::function<void(const std::string&)> Make;
    const char* Reason;
  };
  const Case cases[] = {
    { "missing file", "missing.vtk", [](const std::string&) {}, "No such file or directory" },
    { "unknown extension", "cloud.abc",
      [this](const std::string& path) { fs::copy_file(this->Cloud(), path); },
      "Unknown extension abc (readable: 3dmtxt, " },
    { "not a VTK file", "junk.vtk", [](const std::string& path) { WriteFile(path, "hello\n"); },
      "the file does not start with \"# vtk DataFile Version\"" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Label);
    const std::string bad = this->In(c.Name);
    c.Make(bad);
    const RunResult r = this->Run({ "info", bad, this->Cloud() });
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("Could not read " + bad + ": " + c.Reason), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, CloudReport);
  }
}

TEST_F(CliTest, ConvertWritesTheFormatOfTheExtension)
{
  const auto tetra = MakeTetrahedron();
  struct Case
  {
    const char* Label;
    const char* Output;
    std::vector<std::string> Flags;
    std::function<vtkSmartPointer<vtkPolyData>(const fs::path&)> ReadBack;
  };
  const Case cases[] = {
    { "binary STL", "out.stl", { "--binary" },
      [](const fs::path& p) {
        // 80-byte header, triangle count, 50 bytes per triangle.
        EXPECT_EQ(fs::file_size(p), 84u + 50u * 4u);
        return ReadWith<vtkSTLReader>(p);
      } },
    { "ASCII STL", "out.stl", {},
      [](const fs::path& p) {
        EXPECT_EQ(ReadFile(p).rfind("solid", 0), 0u);
        EXPECT_NE(fs::file_size(p), 84u + 50u * 4u);
        return ReadWith<vtkSTLReader>(p);
      } },
    { "PLY", "out.ply", {}, [](const fs::path& p) { return ReadWith<vtkPLYReader>(p); } },
    { "VTP", "out.vtp", {}, [](const fs::path& p) { return ReadWith<vtkXMLPolyDataReader>(p); } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Label);
    const std::string out = this->In(c.Output);
    fs::remove(out);
    std::vector<std::string> args{ "convert", this->Tetrahedron(), out };
    args.insert(args.end(), c.Flags.begin(), c.Flags.end());
    const RunResult r = this->Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    vtkSmartPointer<vtkPolyData> written = c.ReadBack(out);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->GetNumberOfPolys(), 4);
    EXPECT_EQ(SortedPoints(written), SortedPoints(tetra));
  }
  // Nothing but the results beside the input: no temporary file is left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(this->Work))
  {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(
    names, (std::vector<std::string>{ "cloud.vtk", "out.ply", "out.stl", "out.vtp", "tetra.vtk" }));
}

// VTK to VTP and back through the tool keeps the points in order and their
// scalars.
TEST_F(CliTest, ConvertRoundTripThroughVtpKeepsPoints)
{
  const std::string vtp = this->In("cloud.vtp");
  const std::string back = this->In("back.vtk");
  ASSERT_EQ(this->Run({ "convert", this->Cloud(), vtp }).Status, 0);
  const RunResult r = this->Run({ "convert", vtp, back });
  ASSERT_EQ(r.Status, 0) << r.Err;

  const auto original = MakeCloud();
  const auto result = ReadWith<vtkPolyDataReader>(back);
  ASSERT_EQ(result->GetNumberOfPoints(), original->GetNumberOfPoints());
  EXPECT_EQ(result->GetNumberOfVerts(), 4);
  vtkDataArray* scalars = result->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  for (vtkIdType i = 0; i < original->GetNumberOfPoints(); ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_EQ(result->GetPoint(i)[k], original->GetPoint(i)[k]) << "point " << i;
    }
    EXPECT_EQ(scalars->GetTuple1(i), static_cast<double>(i + 1));
  }
}

// A failed conversion says why, leaves no file behind (not even a
// temporary one) and does not touch existing files.
TEST_F(CliTest, ConvertFailureLeavesFilesAlone)
{
  fs::create_directory(this->In("taken.stl"));
  WriteFile(this->In("plain"), "a file, not a folder\n");
  WriteFile(this->In("keep.xyz"), "keep me\n");
  struct Case
  {
    const char* Label;
    std::string Input;
    std::string Output;
    std::string Message;
    int Status;
  };
  // An output that cannot be written is a usage error found before the
  // input is read.
  const std::string tetra = this->Tetrahedron();
  const Case cases[] = {
    { "missing input", this->In("missing.vtk"), this->In("out.stl"),
      "Could not read " + this->In("missing.vtk") + ": No such file or directory", 1 },
    { "missing folder", tetra, this->In("absent/out.stl"),
      this->In("absent/out.stl") + ": the folder " + this->In("absent") + " does not exist", 2 },
    { "folder is a file", tetra, this->In("plain/out.stl"),
      this->In("plain/out.stl") + ": " + this->In("plain") + " is not a folder", 2 },
    { "output is a folder", tetra, this->In("taken.stl"),
      this->In("taken.stl") + ": " + this->In("taken.stl") + " is a folder", 2 },
    { "unknown output format", tetra, this->In("keep.abc"),
      this->In("keep.abc") + ": no format is written as .abc", 2 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Label);
    const auto before = Snapshot(this->Work);
    const RunResult r = this->Run({ "convert", c.Input, c.Output, "--binary" });
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(Snapshot(this->Work), before);
  }
}

TEST_F(CliTest, UsageErrorsExitWithTwo)
{
  const std::string tetra = this->Tetrahedron();
  const std::string out = this->In("out.stl");
  const std::vector<std::vector<std::string>> cases = {
    {},
    { "frobnicate" },
    { "info" },
    { "info", "--bogus", tetra },
    { "convert" },
    { "convert", tetra },
    { "convert", tetra, out, "extra.stl" },
    { "convert", tetra, out, "--bogus" },
    // A spelling and its opposite together.
    { "reconstruct", tetra, "-o", out, "--voting-only", "--propagate" },
    { "reconstruct", tetra, "-o", out, "--bloomenthal", "--marching-cubes" },
    // No hidden plane or camera: the command line asks for them.
    { "cut", tetra, "-o", out },
    { "mirror", tetra, "-o", out, "--origin", "0", "0", "0" },
    { "normals-from-camera", tetra, "-o", out },
  };
  for (const auto& args : cases)
  {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto before = Snapshot(this->Work);
    const RunResult r = this->Run(args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err, "");
    EXPECT_EQ(Snapshot(this->Work), before);
  }
}

TEST_F(CliTest, MisspeltWordsGetTheNearestNames)
{
  const std::string tetra = this->Tetrahedron();
  const struct
  {
    std::vector<std::string> Args;
    const char* Said; // empty: no suggestion
  } cases[] = {
    { { "recontruct", tetra }, "did you mean 'reconstruct'?" },
    { { "pca-normal", tetra }, "did you mean 'pca-normals'?" },
    { { "icp", tetra, tetra, "--iteration", "3" }, "--iteration: did you mean '--iterations'?" },
    { { "convert", tetra, this->In("o.ply"), "--binray" }, "did you mean '--binary'?" },
    { { "xyzzy", tetra }, "" },
    { { "info", "--colour", tetra }, "" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const RunResult r = this->Run(c.Args);
    EXPECT_EQ(r.Status, 2);
    if (*c.Said)
    {
      EXPECT_NE(r.Err.find(c.Said), std::string::npos) << r.Err;
    }
    else
    {
      EXPECT_EQ(r.Err.find("did you mean"), std::string::npos) << r.Err;
    }
  }
}

TEST_F(CliTest, HelpExitsWithZero)
{
  struct Case
  {
    std::vector<std::string> Args;
    std::vector<std::string> Mentions;
  };
  const Case cases[] = {
    { { "--help" }, { "info", "convert" } },
    { { "info", "--help" }, { "FILE" } },
    { { "convert", "--help" }, { "IN", "OUT", "--binary", "--write-normals", "--write-scalars" } },
    // Ranges from the declarations.
    { { "reconstruct", "--help" }, { "[0.01 to 100]", "[1 to 1000]" } },
    { { "icp", "--help" }, { "[at least 1]", "(degrees) [0 to 180]" } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const RunResult r = this->Run(c.Args);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    for (const std::string& word : c.Mentions)
    {
      EXPECT_NE(r.Out.find(word), std::string::npos) << word << " in\n" << r.Out;
    }
  }
}
} // namespace
