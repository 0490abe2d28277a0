// Every writer of the dispatch on a full disk: the write fails with a
// reason, the file that was there stays byte for byte, and no temporary is
// left beside it.
#include "FileSizeLimit.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkNew.h>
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
  vtkPolyData* data = normals->GetOutput();

  const struct
  {
    const char* Name;
    bool Binary;
  } cases[] = { { "out.vtk", false }, { "out.vtp", false }, { "out.stl", false },
    { "out.stl", true }, { "out.ply", false }, { "out.aranz", false }, { "out.txt", false } };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.Name) + (c.Binary ? " binary" : ""));
    TempDir dir;
    const std::string target = dir.File(c.Name);
    const std::string old = "the file that was here\n";
    WriteText(target, old);
    SurfaceWriteOptions options;
    options.Binary = c.Binary;
    options.WriteNormals = true;
    std::string problem;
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
