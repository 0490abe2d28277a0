#include "TestData.h"

#include "CliRunner.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace orvane_test;

namespace
{
class PCANormalsCommand : public ::testing::Test
{
protected:
  PCANormalsCommand()
  {
    // The points of a sphere of radius 10 (no cells, no normals) and a
    // cloud too small to estimate anything from.
    vtkSmartPointer<vtkPolyData> sphere = MakeSphere(10, 0, 0, 0, 40);
    vtkNew<vtkPolyData> cloud;
    cloud->SetPoints(sphere->GetPoints());
    this->Write("sphere.vtk", cloud);
    this->Write("few.vtk", MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }));
  }

  std::string File(const std::string& name) const { return this->Dir.File(name); }

  void Write(const std::string& name, vtkPolyData* data) const
  {
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetFileName(this->File(name).c_str());
    writer->SetInputData(data);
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

  // Fraction of the points of a result around the origin whose normal
  // points outward.
  double OutwardFraction(const std::string& name) const
  {
    vtkSmartPointer<vtkPolyData> result = this->Read(name);
    vtkDataArray* normals = result->GetPointData()->GetNormals();
    if (!normals || result->GetNumberOfPoints() == 0)
    {
      ADD_FAILURE() << name << " has no normals";
      return -1;
    }
    int outward = 0;
    for (vtkIdType i = 0; i < result->GetNumberOfPoints(); ++i)
      outward += vtkMath::Dot(result->GetPoint(i), normals->GetTuple3(i)) > 0 ? 1 : 0;
    return outward / static_cast<double>(result->GetNumberOfPoints());
  }

  RunResult Run(const std::vector<std::string>& args) const
  {
    return RunCli(args, this->Streams.Path());
  }

  TempDir Dir;
  TempDir Streams;
};
} // namespace

TEST_F(PCANormalsCommand, WritesConsistentNormalsAndTheirLines)
{
  const RunResult run = this->Run({ "pca-normals", File("sphere.vtk"), "-o", File("normals.vtk"),
    "--visualise", File("lines.vtk") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(run.Out.empty()) << run.Out;
  vtkSmartPointer<vtkPolyData> normals = this->Read("normals.vtk");
  // Every point of the input, in its order.
  vtkSmartPointer<vtkPolyData> input = this->Read("sphere.vtk");
  ASSERT_EQ(normals->GetNumberOfPoints(), input->GetNumberOfPoints());
  for (vtkIdType i = 0; i < input->GetNumberOfPoints(); i += 97)
    EXPECT_NEAR(normals->GetPoint(i)[2], input->GetPoint(i)[2], 1e-4);
  const double outward = this->OutwardFraction("normals.vtk");
  EXPECT_TRUE(outward > 0.99 || outward < 0.01) << outward;
  EXPECT_EQ(this->Read("lines.vtk")->GetNumberOfLines(), normals->GetNumberOfPoints());

  // Voting alone, for comparison, leaves out what it could not orient.
  const RunResult voting =
    this->Run({ "pca-normals", File("sphere.vtk"), "-o", File("voting.vtk"), "--voting-only" });
  ASSERT_EQ(voting.Status, 0) << voting.Err;
  EXPECT_LE(this->Read("voting.vtk")->GetNumberOfPoints(), input->GetNumberOfPoints());
}

TEST_F(PCANormalsCommand, FollowsTheInputNormalsByDefault)
{
  // The same points with outward and with inward normals: each result takes
  // the side of its input.
  vtkSmartPointer<vtkPolyData> sphere = MakeSphere(10, 0, 0, 0, 40);
  this->Write("outward.vtk", sphere);
  vtkDataArray* normals = sphere->GetPointData()->GetNormals();
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
    for (int d = 0; d < 3; ++d)
      normals->SetComponent(i, d, -normals->GetComponent(i, d));
  this->Write("inward.vtk", sphere);
  for (const std::string name : { "outward", "inward" })
  {
    SCOPED_TRACE(name);
    const RunResult run =
      this->Run({ "pca-normals", File(name + ".vtk"), "-o", File(name + "_pca.vtk") });
    ASSERT_EQ(run.Status, 0) << run.Err;
    const double outward = this->OutwardFraction(name + "_pca.vtk");
    EXPECT_EQ(outward > 0.99, name == "outward") << outward;
    EXPECT_EQ(outward < 0.01, name == "inward") << outward;
  }
}

TEST_F(PCANormalsCommand, EstimatePrintsTheParametersAndWritesNothing)
{
  const RunResult run = this->Run({ "pca-normals", File("sphere.vtk"), "--estimate",
    "--radius-factor", "3", "--no-follow-noise" });
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::map<std::string, double> values;
  std::istringstream lines(run.Out);
  std::string name;
  double value = 0;
  while (lines >> name >> value)
    values[name] = value;
  ASSERT_EQ(values.size(), 4u) << run.Out;
  EXPECT_GT(values["max-plane-distance"], 0);
  EXPECT_NEAR(values["search-radius"], 3 * values["max-plane-distance"], 1e-6);
  EXPECT_EQ(values["min-component-size"],
    static_cast<int>(0.01 * static_cast<double>(MakeSphere(10, 0, 0, 0, 40)->GetNumberOfPoints())));
  EXPECT_GE(values["max-neighbour-distance"], values["max-plane-distance"]);
  EXPECT_EQ(ListDir(this->Dir.Path()).size(), 2u);

  const RunResult few = this->Run({ "pca-normals", File("few.vtk"), "--estimate" });
  EXPECT_EQ(few.Status, 1);
  EXPECT_TRUE(few.Out.empty()) << few.Out;
  EXPECT_NE(few.Err.find("Could not compute adaptive parameters"), std::string::npos) << few.Err;
}

TEST_F(PCANormalsCommand, UsageErrorsAndFailures)
{
  const std::string in = File("sphere.vtk");
  const std::string out = File("out.vtk");
  const struct
  {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  } cases[] = {
    { { "pca-normals", in }, 2, "--output" },
    { { "pca-normals", in, "-o", out, "--search-radius", "3" }, 2, "--manual" },
    { { "pca-normals", in, "-o", out, "--estimate" }, 2, "--estimate writes no files" },
    { { "pca-normals", in, "--estimate", "--manual" }, 2, "cannot be used with --estimate" },
    { { "pca-normals", in, "-o", out, "--radius-factor", "nan" }, 2, "not a finite number" },
    { { "pca-normals", in, "-o", out, "--use-input-normals", "--no-input-normals" }, 2,
      "excludes" },
    { { "pca-normals", in, "-o", out, "--use-input-normals" }, 1,
      "Selected input does not have normals" },
    { { "pca-normals", File("missing.vtk"), "-o", out }, 1, "Could not read" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Args.back());
    const RunResult run = this->Run(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}
