#include "AlignmentFixtures.h"
#include "TestData.h"

#include "CliRunner.h"

#include <gtest/gtest.h>

#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace orvane_test;

namespace
{
class AlignmentCommands : public ::testing::Test
{
protected:
  std::string File(const std::string& name) const { return this->Dir.File(name); }

  void Write(const std::string& name, vtkPolyData* data) const
  {
    std::filesystem::create_directories(std::filesystem::path(this->File(name)).parent_path());
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetFileName(this->File(name).c_str());
    writer->SetInputData(data);
    writer->SetFileTypeToBinary();
    ASSERT_EQ(writer->Write(), 1);
  }

  RunResult Run(const std::vector<std::string>& args) const
  {
    return RunCli(args, this->Streams.Path());
  }

  // The file as a matrix text: exactly four lines of four numbers.
  static void ReadMatrix(const std::string& path, double m[16])
  {
    std::ifstream in(path);
    std::string line;
    int rows = 0;
    while (std::getline(in, line))
    {
      ASSERT_LT(rows, 4) << "more than four lines in " << path;
      std::istringstream row(line);
      for (int c = 0; c < 4; ++c)
      {
        ASSERT_TRUE(row >> m[4 * rows + c]) << line;
      }
      std::string rest;
      EXPECT_FALSE(row >> rest) << line;
      ++rows;
    }
    ASSERT_EQ(rows, 4) << path;
  }

  TempDir Dir;
  TempDir Streams;
};

const double Directions[3][3] = { { 0, 0.1, 1 }, { 0.82, 0.1, 0.57 }, { 0.94, 0.1, -0.34 } };
} // namespace

// The matrices of the views go to the folder by file name, in the text ICP
// writes; they undo the poses the views were moved by.
TEST_F(AlignmentCommands, AlignViewsWritesTheMergedCloudAndAMatrixPerView)
{
  const vtkSmartPointer<vtkTransform> poses[] = { MakePose(0, { 0, 0, 1 }, { 0, 0, 0 }),
    MakePose(100, { 0, 1, 0.2 }, { 1, 2, 3 }), MakePose(170, { 1, 0, 0 }, { -3, 0, 1 }) };
  const std::string names[] = { "front", "side", "back" };
  std::vector<std::string> args{ "align-views" };
  for (int k = 0; k < 3; ++k)
  {
    vtkSmartPointer<vtkPolyData> surface = MakeLumpySurface(150 + 10 * k, 76 + 4 * k);
    Write(names[k] + ".vtk",
      MakeView(surface, { Directions[k][0], Directions[k][1], Directions[k][2] }, poses[k], true));
    args.push_back(File(names[k] + ".vtk"));
  }
  args.insert(args.end(), { "-o", File("merged.ply"), "--matrices-out", File("matrices") });
  const RunResult run = Run(args);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Overlapping pairs: "), std::string::npos) << run.Out;
  EXPECT_TRUE(FileExists(File("merged.ply")));
  EXPECT_EQ(ListDir(File("matrices")).size(), 3u);
  for (int k = 0; k < 3; ++k)
  {
    SCOPED_TRACE(names[k]);
    double m[16];
    ReadMatrix(File("matrices/" + names[k] + ".txt"), m);
    const std::array<double, 16> left = TimesPose(m, poses[k]);
    EXPECT_LT(RotationAngleDegrees(left.data()), 0.1);
    EXPECT_LT(std::sqrt(left[3] * left[3] + left[7] * left[7] + left[11] * left[11]), 2e-3);
  }
}

TEST_F(AlignmentCommands, AlignWritesItsMatrixAndRefusesClashingViewNames)
{
  vtkSmartPointer<vtkTransform> pose = MakePose(180, { 0, 1, 0 }, { 2, 0, 0 });
  Write("target.vtk", MakeView(MakeLumpySurface(150, 76), { 0, 0.1, 1 }, nullptr, false));
  Write("source.vtk", MakeView(MakeLumpySurface(170, 86), { 0.82, 0.1, 0.57 }, pose, false));
  RunResult run = Run({ "align", File("source.vtk"), File("target.vtk"), "-o", File("moved.vtk"),
    "--matrix-out", File("m.txt") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (const char* line : { "Coarse fitness: ", "RMS distance: ", "Overlap: ", "Iterations: " })
  {
    EXPECT_NE(run.Out.find(line), std::string::npos) << line << run.Out;
  }
  double m[16];
  ReadMatrix(File("m.txt"), m);
  EXPECT_LT(RotationAngleDegrees(TimesPose(m, pose).data()), 0.05);

  // Two views named alike would write one matrix file: refused before any
  // work, nothing written.
  Write("other/source.vtk", MakeView(MakeLumpySurface(150, 76), { 0, 0.1, 1 }, nullptr, false));
  run = Run({ "align-views", File("source.vtk"), File("other/source.vtk"), "-o", File("merged.vtk"),
    "--matrices-out", File("matrices") });
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("Two inputs would write source.txt"), std::string::npos) << run.Err;
  EXPECT_FALSE(FileExists(File("merged.vtk")));
  EXPECT_FALSE(FileExists(File("matrices")));
}
