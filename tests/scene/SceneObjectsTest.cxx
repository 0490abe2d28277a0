#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "TestData.h"

#include <vtkActor.h>
#include <vtkAxesActor.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include <sys/stat.h>

using namespace orvane;

using namespace orvane_test;

namespace
{
struct SceneFixture : ::testing::Test
{
  SceneFixture() { scene.InitScene(); }
  C3DScene scene;
};
} // namespace

using SceneObjects = SceneFixture;

TEST_F(SceneObjects, ScalarBarAppearsForOneComponentScalarsOnly)
{
  auto colours = MakeSquare();
  vtkNew<vtkUnsignedCharArray> rgb;
  rgb->SetNumberOfComponents(3);
  for (int i = 0; i < 4; ++i)
    rgb->InsertNextTuple3(10 * i, 0, 0);
  colours->GetPointData()->SetScalars(rgb);
  scene.NewResultObject(colours, "colours");
  EXPECT_FALSE(scene.IsScalarBarVisible());

  auto values = MakeSquare();
  SetScalars(values, { 0, 1, 2, 3 });
  scene.NewResultObject(values, "values");
  EXPECT_TRUE(scene.IsScalarBarVisible());
}

TEST_F(SceneObjects, ScalarColouringOnlyWhenScalarsVary)
{
  auto flat = MakeSquare();
  SetScalars(flat, { 2, 2, 2, 2 });
  auto varying = MakeSquare();
  SetScalars(varying, { 0, 1, 2, 5 });
  scene.NewResultObject(flat, "flat");
  scene.NewResultObject(varying, "varying");
  EXPECT_FALSE(scene.GetMapper(0)->GetScalarVisibility());
  EXPECT_TRUE(scene.GetMapper(1)->GetScalarVisibility());
  EXPECT_EQ(
    scene.GetMapper(1)->GetLookupTable(), static_cast<vtkScalarsToColors*>(scene.GetLookupTable()));
  double range[2];
  EXPECT_FALSE(scene.GetDisplayScalarRange(1, range));
  EXPECT_EQ(range[0], 0);
  EXPECT_EQ(range[1], 5);

  scene.RemoveScalars(1);
  EXPECT_FALSE(scene.GetDataScalarRange(1, range));
  EXPECT_FALSE(scene.GetMapper(1)->GetScalarVisibility());
}

TEST_F(SceneObjects, NewResultObjectCopiesTheGeometry)
{
  auto square = MakeSquare();
  scene.NewResultObject(square, "copy");
  square->GetPoints()->SetPoint(0, 9, 9, 9);
  double p[3];
  scene.GetSurface(0)->GetPolyData()->GetPoint(0, p);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(scene.GetSurfaceName(0), "copy");
  EXPECT_TRUE(scene.GetRenderer()->HasViewProp(scene.GetActor(0)));
}

TEST_F(SceneObjects, RemovingShiftsLaterObjectsDown)
{
  for (const char* name : { "a", "b", "c" })
    scene.NewResultObject(MakeSquare(), name);
  scene.RemoveSurface(1);
  ASSERT_EQ(scene.GetNumberOfObjects(), 2);
  EXPECT_EQ(scene.GetSurfaceName(1), "c");
  scene.RemoveAllSurfaces();
  EXPECT_EQ(scene.GetNumberOfObjects(), 0);
}

TEST_F(SceneObjects, BadIndicesReportOrReturnEmptyValues)
{
  scene.NewResultObject(MakeSquare(), "only");
  EXPECT_EQ(scene.RemoveSurface(1).Reason, "Selected object not valid!");
  EXPECT_EQ(scene.UndoSurface(7).Reason, "Selected object not valid!");
  std::string problem;
  EXPECT_FALSE(scene.WriteSurfaceFile(1, "/tmp/x.vtk", WriteOptions{}, &problem));
  EXPECT_EQ(problem, "Selected object not valid!");
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
  double range[2] = { 0, 0 };
  EXPECT_EQ(scene.GetSurfaceName(1), "");
  EXPECT_EQ(scene.GetSurfaceFileName(1), "");
  EXPECT_EQ(scene.GetActor(1), nullptr);
  EXPECT_EQ(scene.GetMapper(1), nullptr);
  EXPECT_FALSE(scene.CanUndo(1));
  EXPECT_FALSE(scene.HasNormals(1));
  EXPECT_FALSE(scene.GetDataScalarRange(1, range));
  EXPECT_FALSE(scene.GetDisplayScalarRange(1, range));
  scene.SetDisplayScalarRange(1, range);
  scene.RemoveNormals(1);
  scene.RemoveScalars(1);
}

TEST_F(SceneObjects, UndoRestoresGeometryNameAndPlacementOnce)
{
  scene.NewResultObject(MakeSquare(), "square");
  CSurfaceObject* object = scene.GetSurface(0);
  object->SetFullFileName("/data/square.vtk");
  object->GetActor()->SetPosition(1, 2, 3);
  object->GetActor()->RotateZ(30);
  vtkNew<vtkMatrix4x4> before;
  before->DeepCopy(object->GetActor()->GetMatrix());
  EXPECT_FALSE(scene.CanUndo(0));

  object->MakeBackup();
  // What an operation on the object does: new geometry, name and placement.
  scene.ReplaceSource(object, MakeSphere(), true);
  object->SetName("square_cut");
  object->SetFullFileName("");
  ASSERT_TRUE(scene.CanUndo(0));

  scene.UndoSurface(0);
  EXPECT_EQ(object->GetPolyData()->GetNumberOfPoints(), 4);
  EXPECT_EQ(scene.GetSurfaceName(0), "square");
  EXPECT_EQ(scene.GetSurfaceFileName(0), "/data/square.vtk");
  vtkMatrix4x4* after = object->GetActor()->GetMatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(after->GetElement(r, c), before->GetElement(r, c), 1e-12);
  EXPECT_FALSE(scene.CanUndo(0));
}

TEST_F(SceneObjects, WorldCopyAppliesThePlacementAndReplaceSourceResetsIt)
{
  scene.NewResultObject(MakeSquare(), "square");
  CSurfaceObject* object = scene.GetSurface(0);
  object->GetActor()->SetPosition(10, 0, 0);
  vtkSmartPointer<vtkPolyData> world = object->WorldCopy();
  double p[3];
  world->GetPoint(1, p);
  EXPECT_DOUBLE_EQ(p[0], 11);
  object->GetPolyData()->GetPoint(1, p);
  EXPECT_DOUBLE_EQ(p[0], 1);

  scene.ReplaceSource(object, world, true);
  object->WorldCopy()->GetPoint(1, p);
  EXPECT_DOUBLE_EQ(p[0], 11); // drawn where it was before
  EXPECT_TRUE(object->GetActor()->GetMatrix()->IsIdentity());
}

TEST_F(SceneObjects, AxesLengthIsHalfTheLargestExtentIncludingTheOrigin)
{
  scene.UpdateAxesLength(); // no objects: nothing happens
  auto cloud = MakePointCloud({ { 10, 0, 0 }, { 12, 1, 1 } });
  scene.NewResultObject(cloud, "far");
  double length[3];
  scene.GetAxes()->GetTotalLength(length);
  EXPECT_DOUBLE_EQ(length[0], 6);
  EXPECT_DOUBLE_EQ(length[2], 6);
  const double* b = scene.GetSceneBounds();
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 12);
}

TEST_F(SceneObjects, NonFiniteCoordinatesDoNotBreakTheScene)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto cloud = MakePointCloud({ { 1, 2, 3 }, { nan, 0, 0 }, { 0, inf, 0 }, { 2, 2, 2 } });
  SetScalars(cloud, { nan, 1, 2, 3 });
  scene.NewResultObject(cloud, "odd");
  double length[3];
  scene.GetAxes()->GetTotalLength(length);
  EXPECT_TRUE(std::isfinite(length[0]));
  EXPECT_FALSE(scene.GetSurfaceValuesText(0).empty());
  EXPECT_TRUE(scene.GetSurface(0)->WorldCopy()->GetNumberOfPoints() == 4);
}

// Settings files: the user's own first, then the one beside the program,
// then the system's.
TEST(SettingsFiles, TheUsersOwnComesFirst)
{
  TempDir dir;
  const std::string user = dir.File("config");
  const std::string program = dir.File("bin/");
  ASSERT_EQ(::mkdir(program.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(user.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((user + "/orvane").c_str(), 0700), 0);
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);

  // None: the name beside the program (reading it finds nothing).
  EXPECT_EQ(FindSettingsFile("Test.ini", program), program + "Test.ini");
  // The installation's: <prefix>/etc/orvane for a program in <prefix>/bin.
  ASSERT_EQ(::mkdir(dir.File("etc").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.File("etc/orvane").c_str(), 0700), 0);
  WriteText(dir.File("etc/orvane/Test.ini"), "installed");
  EXPECT_EQ(FindSettingsFile("Test.ini", program), program + "../etc/orvane/Test.ini");
  WriteText(program + "Test.ini", "beside");
  EXPECT_EQ(FindSettingsFile("Test.ini", program), program + "Test.ini");
  WriteText(user + "/orvane/Test.ini", "user");
  EXPECT_EQ(FindSettingsFile("Test.ini", program), user + "/orvane/Test.ini");

  if (saved)
  {
    ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
  }
  else
  {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}
