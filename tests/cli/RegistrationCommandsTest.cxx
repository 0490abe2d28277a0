#include "RegistrationFixtures.h"
#include "TestData.h"

#include "CliRunner.h"

#include <gtest/gtest.h>

#include <vtkCubeSource.h>
#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkTriangleFilter.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace orvane_test;

namespace
{
class RegistrationCommands : public ::testing::Test
{
protected:
  std::string File(const std::string& name) const { return this->Dir.File(name); }

  void Write(const std::string& name, vtkPolyData* data) const
  {
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetFileName(this->File(name).c_str());
    writer->SetInputData(data);
    writer->SetFileTypeToBinary();
    ASSERT_EQ(writer->Write(), 1);
  }

  vtkSmartPointer<vtkPolyData> Read(const std::string& name) const
  {
    vtkNew<vtkPolyDataReader> reader;
    reader->SetFileName(this->File(name).c_str());
    reader->Update();
    auto data = vtkSmartPointer<vtkPolyData>::New();
    data->DeepCopy(reader->GetOutput());
    return data;
  }

  RunResult Run(const std::vector<std::string>& args) const
  {
    return RunCli(args, this->Streams.Path());
  }

  TempDir Dir;
  TempDir Streams;
};

vtkSmartPointer<vtkPolyData> MakeCube()
{
  vtkNew<vtkCubeSource> cube;
  cube->SetXLength(2);
  cube->SetYLength(2);
  cube->SetZLength(2);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(cube->GetOutputPort());
  triangles->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(triangles->GetOutput());
  return result;
}
} // namespace

TEST_F(RegistrationCommands, ICPRecoversAKnownRigidMotion)
{
  auto target = MakeLumpySurface(60, 30);
  auto motion = MakeRigidMotion(5, 0.03);
  Write("target.vtk", target);
  Write("source.vtk", SamplePoints(target, 2, motion));
  for (bool constrained : { true, false })
  {
    SCOPED_TRACE(constrained ? "constrained" : "standard");
    std::vector<std::string> args{ "icp", File("source.vtk"), File("target.vtk"), "-o",
      File("aligned.vtk"), "--landmarks", "2000", "--iterations", "400", "--max-mean-error", "1e-6",
      "--matrix-out", File("matrix.txt") };
    if (constrained)
    {
      args.push_back("--exclude-edge-points");
    }
    const RunResult run = Run(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Mean distance: "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Iterations: "), std::string::npos) << run.Out;

    std::ifstream in(File("matrix.txt"));
    vtkNew<vtkMatrix4x4> found;
    for (int i = 0; i < 16; ++i)
    {
      double value = 0;
      ASSERT_TRUE(in >> value);
      found->SetElement(i / 4, i % 4, value);
    }
    vtkNew<vtkMatrix4x4> product;
    vtkMatrix4x4::Multiply4x4(found, motion->GetMatrix(), product);
    double m[16];
    vtkMatrix4x4::DeepCopy(m, product);
    EXPECT_LT(RotationAngleDegrees(m), 0.01);
    EXPECT_LT(std::sqrt(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]), 1e-3);

    auto aligned = Read("aligned.vtk");
    ASSERT_GT(aligned->GetNumberOfPoints(), 0);
    EXPECT_LT(aligned->GetPointData()->GetScalars()->GetRange()[1], 1e-3);
  }
}

TEST_F(RegistrationCommands, MatrixFilesRoundTripThroughICPAndTransform)
{
  // The matrix icp writes moves the source, through transform, onto the
  // copy icp wrote; given back to icp as the start pose it is kept.
  auto target = MakeLumpySurface(60, 30);
  Write("target.vtk", target);
  Write("source.vtk", SamplePoints(target, 2, MakeRigidMotion(20, 0.1)));
  RunResult run = Run({ "icp", File("source.vtk"), File("target.vtk"), "-o", File("aligned.vtk"),
    "--no-errors", "--matrix-out", File("icp.txt") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Converged: yes\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Matrix:\n" + ReadBytes(File("icp.txt"))), std::string::npos) << run.Out;

  run = Run({ "transform", File("source.vtk"), "--matrix", File("icp.txt"), "-o", File("moved.vtk"),
    "--matrix-out", File("transform.txt") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadBytes(File("transform.txt")), ReadBytes(File("icp.txt")));
  auto aligned = Read("aligned.vtk");
  auto moved = Read("moved.vtk");
  ASSERT_EQ(moved->GetNumberOfPoints(), aligned->GetNumberOfPoints());
  for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); i += 97)
  {
    double p[3], q[3];
    moved->GetPoint(i, p);
    aligned->GetPoint(i, q);
    EXPECT_LT(std::sqrt(vtkMath::Distance2BetweenPoints(p, q)), 1e-6) << i;
  }

  run = Run({ "icp", File("source.vtk"), File("target.vtk"), "-o", File("again.vtk"),
    "--initial-matrix", File("icp.txt"), "--iterations", "1", "--matrix-out", File("again.txt") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::ifstream first(File("icp.txt")), second(File("again.txt"));
  for (int i = 0; i < 16; ++i)
  {
    double a = 0, b = 0;
    ASSERT_TRUE(first >> a);
    ASSERT_TRUE(second >> b);
    EXPECT_NEAR(a, b, 1e-5) << i;
  }
  EXPECT_NE(run.Out.find("Iterations: 1\n"), std::string::npos) << run.Out;
}

TEST_F(RegistrationCommands, CompareWritesSignedDistancesAndPrintsTheReport)
{
  Write("cube.vtk", MakeCube());
  Write("points.vtk", MakePointCloud({ { 0, 0, 2 }, { 0, 0, 0.5 }, { 3, 0, 0 } }));
  const RunResult run =
    Run({ "compare", File("points.vtk"), File("cube.vtk"), "-o", File("out.vtk"), "--signed" });
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.rfind("points_ComparedTo_cube\n", 0), 0u) << run.Out;
  auto out = Read("out.vtk");
  ASSERT_EQ(out->GetNumberOfPoints(), 3);
  vtkDataArray* scalars = out->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  EXPECT_NEAR(scalars->GetTuple1(0), 1, 1e-6);
  EXPECT_NEAR(scalars->GetTuple1(1), -0.5, 1e-6);
  EXPECT_NEAR(scalars->GetTuple1(2), 2, 1e-6);
}

TEST_F(RegistrationCommands, ProjectClosestPointsAndMergeWriteTheirResults)
{
  Write("high.vtk", MakeGridPlane(2, 4, 1.0));
  Write("low.vtk", MakeGridPlane(10, 5, 0.0));
  RunResult run = Run({ "project", File("high.vtk"), File("low.vtk"), "-o", File("p.vtk"),
    "--displacements", File("d.vtk") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Read("p.vtk")->GetBounds()[5], 0.0);
  auto displacements = Read("d.vtk");
  ASSERT_EQ(displacements->GetNumberOfPoints(), 25);
  EXPECT_EQ(displacements->GetPoint(7)[2], -1.0);

  run = Run({ "closest-points", File("low.vtk"), File("high.vtk"), "-o", File("c.vtk"),
    "--max-distance", "1.5" });
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Grid points (0,0), (2,0), (0,2), (2,2) of the coarse plane are the
  // nearest ones of the fine plane's points.
  EXPECT_EQ(Read("c.vtk")->GetNumberOfPoints(), 4);

  run = Run({ "merge-points", File("high.vtk"), File("low.vtk"), "-o", File("m.vtk") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  auto merged = Read("m.vtk");
  EXPECT_EQ(merged->GetNumberOfPoints(), 25 + 36);
  EXPECT_NE(merged->GetPointData()->GetNormals(), nullptr);
}

TEST_F(RegistrationCommands, UsageAndOperationErrors)
{
  Write("cube.vtk", MakeCube());
  Write("points.vtk", MakePointCloud({ { 0, 0, 2 } }));
  WriteText(File("bad.txt"), "1 0 0 0\n0 1 0\n0 0 1 0\n0 0 0 1\n");
  const struct
  {
    std::vector<std::string> Args;
    int Status;
    std::string Message;
  } cases[] = {
    { { "compare", File("points.vtk"), File("cube.vtk") }, 2, "--output" },
    { { "icp", File("points.vtk"), File("cube.vtk"), "-o", File("x.vtk"), "--landmarks", "0" }, 2,
      "--landmarks" },
    { { "closest-points", File("cube.vtk"), File("points.vtk"), "-o", File("x.vtk") }, 2,
      "--max-distance" },
    { { "compare", File("cube.vtk"), File("points.vtk"), "-o", File("x.vtk") }, 1,
      "Target must be a triangulated surface" },
    { { "icp", File("cube.vtk"), File("points.vtk"), "-o", File("x.vtk") }, 1,
      "The target has too few points to register onto" },
    { { "project", File("missing.vtk"), File("cube.vtk"), "-o", File("x.vtk") }, 1,
      "Could not read" },
    { { "closest-points", File("cube.vtk"), File("points.vtk"), "-o", File("x.vtk"),
        "--max-distance", "0.001" },
      1, "Find Closest point resulted in zero points, new point cloud was not created!" },
    { { "icp", File("cube.vtk"), File("cube.vtk"), "-o", File("x.vtk"), "--initial-matrix",
        File("bad.txt") },
      1, "The matrix file " + File("bad.txt") + " is not a 4x4 matrix: line 2 has 3 numbers" },
    { { "transform", File("cube.vtk"), "-o", File("x.vtk"), "--matrix", File("missing.txt") }, 1,
      "Could not open the matrix file " + File("missing.txt") },
    { { "transform", File("cube.vtk"), "-o", File("x.vtk"), "--scale", "0" }, 2, "--scale" },
    { { "icp", File("cube.vtk"), File("cube.vtk"), "-o", File("x.vtk"), "--iterations", "0" }, 2,
      "--iterations" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Args[0] + " " + c.Message);
    const RunResult run = Run(c.Args);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    EXPECT_FALSE(FileExists(File("x.vtk")));
  }
}
