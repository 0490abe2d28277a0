#include "CliRunner.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkFeatureEdges.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
using orvane_test::TempDir;

/// Points uniform on the unit sphere with a little radial noise, no normals.
vtkSmartPointer<vtkPolyData> SpherePoints(int n)
{
  std::mt19937 random(11);
  std::normal_distribution<double> gauss(0.0, 1.0);
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double v[3] = { gauss(random), gauss(random), gauss(random) };
    const double scale =
      (1 + 0.002 * gauss(random)) / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    points->InsertNextPoint(v[0] * scale, v[1] * scale, v[2] * scale);
    verts->InsertNextCell(1, &i);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(verts);
  return cloud;
}

void Write(vtkPolyData* data, const std::string& path)
{
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(data);
  writer->SetFileName(path.c_str());
  ASSERT_EQ(writer->Write(), 1);
}

vtkSmartPointer<vtkPolyData> Read(const std::string& path)
{
  vtkNew<vtkPolyDataReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  return reader->GetOutput();
}

vtkIdType BoundaryEdges(vtkPolyData* surface)
{
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(surface);
  edges->BoundaryEdgesOn();
  edges->FeatureEdgesOff();
  edges->NonManifoldEdgesOn();
  edges->ManifoldEdgesOff();
  edges->Update();
  return edges->GetOutput()->GetNumberOfLines();
}

bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}
} // namespace

TEST(ReconstructCli, WritesTheCroppedSurfaceAndTheOptionalResults)
{
  TempDir dir, streams;
  const std::string input = dir.File("scan.vtk");
  Write(SpherePoints(2500), input);
  // Made by the command.
  const std::string debug = dir.File("debug/run");

  const RunResult run = RunCli(
    { "reconstruct", input, "-o", dir.File("out.vtk"), "--input-type", "0", "--max-points", "2000",
      "--surface-out", dir.File("whole.vtk"), "--aggressive-out", dir.File("aggressive.vtk"),
      "--normals-out", dir.File("normals.vtk"), "--debug-level", "1", "--output-dir", debug },
    streams.Path());
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Progress and stage times go to standard error; standard output is for
  // data only.
  EXPECT_TRUE(run.Out.empty()) << run.Out;
  EXPECT_TRUE(Contains(run.Err, "Stage 3 (distance field) took ")) << run.Err;

  vtkSmartPointer<vtkPolyData> cropped = Read(dir.File("out.vtk"));
  EXPECT_GT(cropped->GetNumberOfPolys(), 1000);
  EXPECT_EQ(cropped->GetPointData()->GetScalars(), nullptr);
  for (vtkIdType i = 0; i < cropped->GetNumberOfPoints(); i += 97)
  {
    double p[3];
    cropped->GetPoint(i, p);
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.05);
  }
  vtkSmartPointer<vtkPolyData> whole = Read(dir.File("whole.vtk"));
  EXPECT_GT(whole->GetNumberOfPolys(), 1000);
  EXPECT_EQ(BoundaryEdges(whole), 0);
  EXPECT_GT(Read(dir.File("aggressive.vtk"))->GetNumberOfPolys(), 0);
  vtkSmartPointer<vtkPolyData> normals = Read(dir.File("normals.vtk"));
  EXPECT_NE(normals->GetPointData()->GetNormals(), nullptr);
  // Thinned to at most 2000 points before the reconstruction.
  EXPECT_GT(normals->GetNumberOfPoints(), 100);
  EXPECT_LE(normals->GetNumberOfPoints(), 2000);

  // Debug level 1: the cropped surfaces, named after the output file.
  std::vector<std::string> files = orvane_test::ListDir(debug);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
    (std::vector<std::string>{
      "out_MRFSurface_Aggresive_cropped.vtk", "out_MRFSurface_cropped.vtk" }));
}

TEST(ReconstructCli, TheInputTypeFollowsTheInput)
{
  // Points without normals reconstruct with the defaults: as points
  // without normals.
  TempDir dir, streams;
  const std::string input = dir.File("scan.vtk");
  Write(SpherePoints(2500), input);
  ASSERT_EQ(Read(input)->GetPointData()->GetNormals(), nullptr);
  const RunResult run = RunCli({ "reconstruct", input, "-o", dir.File("out.vtk") }, streams.Path());
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_GT(Read(dir.File("out.vtk"))->GetNumberOfPolys(), 1000);
}

TEST(ReconstructCli, FailuresExitWithOneAndWriteNothing)
{
  TempDir dir, streams;
  const std::string points = dir.File("points.vtk");
  Write(SpherePoints(300), points);
  // A tiny block of grid points: no planar neighbourhood, no normals.
  vtkNew<vtkPolyData> block;
  {
    vtkNew<vtkPoints> xyz;
    vtkNew<vtkCellArray> verts;
    for (vtkIdType i = 0; i < 27; ++i)
    {
      xyz->InsertNextPoint(double(i % 3), double((i / 3) % 3), double(i / 9));
      verts->InsertNextCell(1, &i);
    }
    block->SetPoints(xyz);
    block->SetVerts(verts);
  }
  Write(block, dir.File("block.vtk"));

  struct Case
  {
    std::vector<std::string> Args;
    std::string Error;
  };
  const std::vector<Case> cases = {
    // Input types that take the input's normals need them.
    { { points, "--input-type", "1" }, "Selected input does not have normals" },
    { { points, "--input-type", "5" }, "Selected input does not have normals" },
    { { dir.File("block.vtk"), "--input-type", "0" },
      "Could not calculate normals: less than 5 points in oriented normals cloud" },
    { { dir.File("missing.vtk"), "--input-type", "0" }, "Could not read" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Args.front() + " " + (c.Args.size() > 1 ? c.Args.back() : ""));
    std::vector<std::string> args = { "reconstruct" };
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), { "-o", dir.File("out.vtk"), "--surface-out", dir.File("whole.vtk") });
    const RunResult run = RunCli(args, streams.Path());
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_TRUE(Contains(run.Err, c.Error)) << run.Err;
    EXPECT_FALSE(orvane_test::FileExists(dir.File("out.vtk")));
    EXPECT_FALSE(orvane_test::FileExists(dir.File("whole.vtk")));
  }
}

TEST(ReconstructCli, UsageErrorsExitWithTwo)
{
  TempDir dir, streams;
  const std::string input = dir.File("points.vtk");
  Write(SpherePoints(50), input);
  const std::string out = dir.File("out.vtk");
  const std::vector<std::vector<std::string>> cases = {
    { input },
    { input, "-o", out, "--input-type", "6" },
    { input, "-o", out, "--prior", "thin-plate" },
    { input, "-o", out, "--points-per-distance", "0" },
    { input, "-o", out, "--triangle-size-factor", "nan" },
    { input, "-o", out, "--max-points", "-2" },
    { input, "-o", out, "--points-per-normal", "1000000000" },
    { input, "-o", out, "--debug-level", "2" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.back());
    std::vector<std::string> args = { "reconstruct" };
    args.insert(args.end(), c.begin(), c.end());
    const RunResult run = RunCli(args, streams.Path());
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_FALSE(orvane_test::FileExists(out));
  }

  const RunResult help = RunCli({ "reconstruct", "--help" }, streams.Path());
  EXPECT_EQ(help.Status, 0);
  for (const char* option : { "--output", "--input-type", "--prior", "--bloomenthal",
         "--largest-component", "--max-points", "--points-per-normal", "--points-per-distance",
         "--triangle-size-factor", "--no-recompute-normals", "--no-orient", "--debug-level",
         "--output-dir", "--surface-out", "--aggressive-out", "--normals-out" })
  {
    EXPECT_TRUE(Contains(help.Out, option)) << option;
  }
}
