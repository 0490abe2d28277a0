// Every writer of the dispatch on a full disk: the write fails with a
// reason, the file that was there stays byte for byte, and no temporary is
// left beside it.
#include "FileSizeLimit.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane_test;

namespace
{
std::vector<std::string> FilesIn(const std::string& folder)
{
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str()))
  {
    while (dirent* entry = ::readdir(dir))
    {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
      {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  return names;
}
} // namespace

TEST(WriteFailures, AFullDiskLeavesTheOldFileAndNoTemporary)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(60);
  sphere->SetPhiResolution(60);
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputConnection(sphere->GetOutputPort());
  normals->Update();
  vtkPolyData* mesh = normals->GetOutput();
  // The same points as a cloud, for the formats that hold points only, and
  // without normals for those that hold no normals either.
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(mesh->GetPoints());
  cloud->GetPointData()->SetNormals(mesh->GetPointData()->GetNormals());
  GiveVertexCells(cloud);
  vtkNew<vtkPolyData> bare;
  bare->SetPoints(mesh->GetPoints());
  GiveVertexCells(bare);

  struct Case
  {
    std::string Name;
    bool Binary;
  };
  std::vector<Case> cases;
  for (const std::string& ext : WritableExtensions())
  {
    cases.push_back({ "out." + ext, false });
  }
  cases.push_back({ "out.stl", true });
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name + (c.Binary ? " binary" : ""));
    TempDir dir;
    const std::string target = dir.File(c.Name);
    SurfaceWriteOptions options;
    options.Binary = c.Binary;
    options.WriteNormals = true;
    std::string problem;
    // The first of mesh, cloud and bare points that the format holds.
    vtkPolyData* data = WritePolyDataWithOptions(target, mesh, options, &problem) ? mesh
      : WritePolyDataWithOptions(target, cloud, options, &problem)                ? cloud
                                                                                  : bare;
    const std::string old = "the file that was here\n";
    WriteText(target, old);
    bool written = true;
    {
      FileSizeLimit limit(8192);
      written = WritePolyDataWithOptions(target, data, options, &problem);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{ c.Name });
    // Without the limit the same write succeeds.
    EXPECT_TRUE(WritePolyDataWithOptions(target, data, options, &problem)) << problem;
  }
}
