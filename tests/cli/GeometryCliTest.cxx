#include "CliRunner.h"

#include <gtest/gtest.h>

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

vtkSmartPointer<vtkPolyData> Sphere(double radius, double cx, int resolution = 12)
{
  vtkNew<vtkSphereSource> source;
  source->SetRadius(radius);
  source->SetCenter(cx, 0, 0);
  source->SetThetaResolution(resolution);
  source->SetPhiResolution(resolution);
  source->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(source->GetOutput());
  return result;
}

// Points 0 ... n-1 along x, one vertex each, scalars equal to x.
vtkSmartPointer<vtkPolyData> Line(int n)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> scalars;
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->InsertNextPoint(static_cast<double>(i), 0, 0);
    verts->InsertNextCell(1, &i);
    scalars->InsertNextValue(static_cast<double>(i));
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  result->SetVerts(verts);
  result->GetPointData()->SetScalars(scalars);
  return result;
}

int BoundaryEdges(vtkPolyData* surface)
{
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(surface);
  edges->BoundaryEdgesOn();
  edges->FeatureEdgesOff();
  edges->NonManifoldEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  return static_cast<int>(edges->GetOutput()->GetNumberOfLines());
}

class GeometryCli : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string pattern = (fs::path(::testing::TempDir()) / "orvane-geometry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    this->Root = pattern;
  }
  void TearDown() override { fs::remove_all(this->Root); }

  std::string Path(const std::string& name) const { return (this->Root / name).string(); }

  std::string Write(const std::string& name, vtkPolyData* data) const
  {
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetInputData(data);
    writer->SetFileName(this->Path(name).c_str());
    EXPECT_EQ(writer->Write(), 1);
    return this->Path(name);
  }

  vtkSmartPointer<vtkPolyData> Read(const std::string& name) const
  {
    vtkNew<vtkPolyDataReader> reader;
    reader->SetFileName(this->Path(name).c_str());
    reader->Update();
    vtkSmartPointer<vtkPolyData> result = reader->GetOutput();
    return result;
  }

  RunResult Run(const std::vector<std::string>& args) const { return RunCli(args, this->Root); }

  fs::path Root;
};
} // namespace

TEST_F(GeometryCli, CreateWritesEachShapeWithItsDefaults)
{
  struct Case
  {
    std::vector<std::string> Args;
    vtkIdType Points;
    vtkIdType Polys;
    double XMax;
  };
  const std::vector<Case> cases = {
    { { "create", "cube" }, 24, 6, 5 },
    { { "create", "cylinder", "--radius", "5", "--height", "10", "--resolution", "20",
        "--capping" },
      -1, 22, 5 },
    { { "create", "cylinder" }, -1, 50, 10 },
    { { "create", "trapezoid" }, 24, 6, 5 },
    { { "create", "trapezoid", "--no-capping", "--x-length", "4", "--y-length", "1", "--alpha",
        "45", "--beta", "45" },
      16, 4, 2 },
    { { "create", "sphere", "--center", "1", "0", "0" }, 20 * 18 + 2, -1, 2 },
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> args = c.Args;
    SCOPED_TRACE(args[1] + " " + std::to_string(args.size()));
    args.insert(args.end(), { "-o", this->Path("shape.vtk") });
    const RunResult run = this->Run(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    vtkSmartPointer<vtkPolyData> shape = this->Read("shape.vtk");
    if (c.Points >= 0)
    {
      EXPECT_EQ(shape->GetNumberOfPoints(), c.Points);
    }
    if (c.Polys >= 0)
    {
      EXPECT_EQ(shape->GetNumberOfPolys(), c.Polys);
    }
    double bounds[6];
    shape->GetBounds(bounds);
    EXPECT_NEAR(bounds[1], c.XMax, 0.02);
  }
}

TEST_F(GeometryCli, UsageErrorsAndFailuresHaveTheirExitStatus)
{
  const std::string sphere = this->Write("sphere.vtk", Sphere(1, 0));
  const std::string out = this->Path("out.vtk");
  struct Case
  {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  };
  const std::vector<Case> cases = {
    { { "create", "-o", out }, 2, "" },
    { { "create", "pyramid", "-o", out }, 2, "" },
    { { "create", "cylinder", "-o", out, "--radius", "nan" }, 2, "not a finite number" },
    { { "decimate", sphere, "-o", out, "--reduction", "90" }, 2, "" },
    { { "smooth", sphere, "-o", out, "--method", "gauss" }, 2, "" },
    { { "threshold", sphere, "-o", out, "--low", "1" }, 2, "--high" },
    { { "normals", sphere }, 2, "--output" },
    { { "normals", this->Path("missing.vtk"), "-o", out }, 1, "Could not read" },
    { { "threshold", sphere, "-o", out, "--low", "0", "--high", "1" }, 1,
      "Selected object does not contain scalar values" },
    { { "subdivide", sphere, "-o", out, "--subdivisions", "30" }, 1,
      "Number of subdivisions not valid!" },
    // A closed sphere has no boundary edges: nothing to write is a failure.
    { { "feature-edges", sphere, "-o", out }, 1, "The object has no edges of this type" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
    const RunResult run = this->Run(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(GeometryCli, HelpListsTheOptions)
{
  const RunResult run = this->Run({ "decimate", "--help" });
  ASSERT_EQ(run.Status, 0);
  for (const char* option : { "--method", "--reduction", "--preserve-topology", "--output" })
    EXPECT_NE(run.Out.find(option), std::string::npos) << option;
  const RunResult top = this->Run({ "--help" });
  for (const char* command :
    { "close-holes", "resample", "subsample", "normals", "smooth", "decimate", "subdivide",
      "feature-edges", "connectivity", "threshold", "flip", "merge", "create" })
    EXPECT_NE(top.Out.find(command), std::string::npos) << command;
}

TEST_F(GeometryCli, SurfaceOperationsWriteTheirResult)
{
  const std::string sphere = this->Write("sphere.vtk", Sphere(1, 3));
  const vtkIdType triangles = Sphere(1, 3)->GetNumberOfPolys();
  struct Case
  {
    std::vector<std::string> Args;
    std::function<void(vtkPolyData*)> Check;
  };
  const std::vector<Case> cases = {
    { { "normals", "--flip-normals" },
      [](vtkPolyData* r) { EXPECT_NE(r->GetPointData()->GetNormals(), nullptr); } },
    { { "smooth", "--iterations", "5" },
      [&](vtkPolyData* r) { EXPECT_EQ(r->GetNumberOfPolys(), triangles); } },
    { { "decimate", "--reduction", "0.5" },
      [&](vtkPolyData* r) { EXPECT_LT(r->GetNumberOfPolys(), triangles * 3 / 4); } },
    { { "decimate", "--method", "pro", "--reduction", "0.5" },
      [&](vtkPolyData* r) { EXPECT_LT(r->GetNumberOfPolys(), triangles); } },
    { { "subdivide", "--subdivisions", "0" },
      [&](vtkPolyData* r) { EXPECT_EQ(r->GetNumberOfPolys(), triangles); } },
    { { "subdivide", "--method", "loop", "--subdivisions", "2" },
      [&](vtkPolyData* r) { EXPECT_EQ(r->GetNumberOfPolys(), 16 * triangles); } },
    { { "feature-edges", "--type", "manifold" },
      [](vtkPolyData* r) { EXPECT_GT(r->GetNumberOfLines(), 0); } },
    { { "flip" },
      [](vtkPolyData* r) {
        double bounds[6];
        r->GetBounds(bounds);
        EXPECT_NEAR(bounds[1], -2, 0.02);
      } },
    { { "close-holes" },
      [&](vtkPolyData* r) {
        EXPECT_EQ(r->GetNumberOfPolys(), triangles);
        EXPECT_EQ(BoundaryEdges(r), 0);
      } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Args[0] + " " + std::to_string(c.Args.size()));
    std::vector<std::string> args = { c.Args[0], sphere, "-o", this->Path("result.vtk") };
    args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
    const RunResult run = this->Run(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    c.Check(this->Read("result.vtk"));
  }
}

TEST_F(GeometryCli, PointSetCommands)
{
  const std::string line = this->Write("line.vtk", Line(10));
  ASSERT_EQ(
    this->Run({ "subsample", line, "-o", this->Path("thin.vtk"), "--points", "4" }).Status, 0);
  vtkSmartPointer<vtkPolyData> thin = this->Read("thin.vtk");
  ASSERT_EQ(thin->GetNumberOfPoints(), 4);
  const double expected[4] = { 0, 2, 5, 7 };
  for (vtkIdType i = 0; i < 4; ++i)
    EXPECT_EQ(thin->GetPoint(i)[0], expected[i]);

  const std::string sphere = this->Write("sphere.vtk", Sphere(1, 0));
  auto resample = [&](const std::string& name, const std::string& seed) {
    const RunResult run =
      this->Run({ "resample", sphere, "-o", this->Path(name), "--points", "50", "--seed", seed });
    EXPECT_EQ(run.Status, 0) << run.Err;
    return ReadFile(this->Path(name));
  };
  const std::string a = resample("a.vtk", "3");
  EXPECT_EQ(resample("b.vtk", "3"), a);
  EXPECT_NE(resample("c.vtk", "4"), a);
  vtkSmartPointer<vtkPolyData> points = this->Read("a.vtk");
  EXPECT_EQ(points->GetNumberOfPoints(), 50);
  EXPECT_NE(points->GetPointData()->GetNormals(), nullptr);
  ASSERT_EQ(this->Run({ "resample", line, "-o", this->Path("d.vtk") }).Status, 0);

  const RunResult merged = this->Run({ "merge", line, sphere, "-o", this->Path("merged.vtk") });
  ASSERT_EQ(merged.Status, 0) << merged.Err;
  vtkSmartPointer<vtkPolyData> all = this->Read("merged.vtk");
  EXPECT_EQ(all->GetNumberOfPoints(), 10 + Sphere(1, 0)->GetNumberOfPoints());
  EXPECT_EQ(all->GetNumberOfVerts(), all->GetNumberOfPoints());
  EXPECT_EQ(all->GetNumberOfPolys(), 0);
}

TEST_F(GeometryCli, ConnectivityWritesOneFilePerRegion)
{
  vtkNew<vtkAppendPolyData> append;
  append->AddInputData(Sphere(1, 0));
  append->AddInputData(Sphere(1, 5, 20));
  append->AddInputData(Sphere(1, 10));
  append->Update();
  const std::string pieces = this->Write("pieces.vtk", append->GetOutput());

  const RunResult run = this->Run({ "connectivity", pieces, "-o", this->Path("part.vtk") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (int i = 0; i < 3; ++i)
  {
    vtkSmartPointer<vtkPolyData> part = this->Read("part_connect" + std::to_string(i) + ".vtk");
    double bounds[6];
    part->GetBounds(bounds);
    EXPECT_NEAR(bounds[4], -1, 1e-6);
    EXPECT_NEAR((bounds[0] + bounds[1]) / 2, 5.0 * i, 0.1);
  }
  EXPECT_FALSE(fs::exists(this->Path("part.vtk")));

  ASSERT_EQ(
    this->Run({ "connectivity", pieces, "-o", this->Path("largest.vtk"), "--mode", "largest" })
      .Status,
    0);
  EXPECT_EQ(this->Read("largest.vtk")->GetNumberOfPoints(), Sphere(1, 5, 20)->GetNumberOfPoints());
}

TEST_F(GeometryCli, ThresholdKeepsTheBandAndReportsAnEmptyOne)
{
  vtkSmartPointer<vtkPolyData> sphere = Sphere(1, 0);
  vtkNew<vtkDoubleArray> heights;
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
    heights->InsertNextValue(sphere->GetPoint(i)[2]);
  sphere->GetPointData()->SetScalars(heights);
  const std::string input = this->Write("heights.vtk", sphere);

  RunResult run = this->Run(
    { "threshold", input, "-o", this->Path("band.vtk"), "--low", "-0.5", "--high", "0.5" });
  ASSERT_EQ(run.Status, 0) << run.Err;
  double bounds[6];
  this->Read("band.vtk")->GetBounds(bounds);
  EXPECT_NEAR(bounds[4], -0.5, 1e-6);
  EXPECT_NEAR(bounds[5], 0.5, 1e-6);

  run =
    this->Run({ "threshold", input, "-o", this->Path("none.vtk"), "--low", "2", "--high", "3" });
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("Thresholding resulted in zero points, new point cloud was not created!"),
    std::string::npos);
  EXPECT_FALSE(fs::exists(this->Path("none.vtk")));
}
