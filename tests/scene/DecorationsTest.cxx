/*
 * Checks what the scene shows or edits besides its objects: scalar bar, axes, background, text,
 * colour presets, cut plane and marker sphere. The fixture links the scene's renderer to a window
 * and an interactor, to which the plane and sphere widgets are attached. A plane must be attached
 * before it can be saved, loaded or flipped, and a sphere before points can be painted; until then
 * the calls return a reason. Painting goes into the object's point scalars, so the tests read
 * those back.
 */
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "TestData.h"

#include <Log.h>

#include <vtkActor2D.h>
#include <vtkDataArray.h>
#include <vtkLookupTable.h>
#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataWriter.h>
#include <vtkRenderer.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkScalarBarActor.h>
#include <vtkSphereWidget.h>
#include <vtkTextActor.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane;

using namespace orvane_test;

namespace
{
// A render window and interactor that are never shown: widgets can be
// attached and moved without a display.
struct DecorationFixture : ::testing::Test
{
  DecorationFixture()
  {
    scene.InitScene();
    window->AddRenderer(scene.GetRenderer());
    interactor->SetRenderWindow(window);
  }
  C3DScene scene;
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderWindowInteractor> interactor;
  TempDir dir;
};

// Flattens the table to red, green, blue and alpha per entry, 256 * 4 = 1024 numbers for the
// scene's table, so that two states can be compared as a whole.
std::vector<double> TableValues(vtkLookupTable* table)
{
  std::vector<double> values;
  for (vtkIdType i = 0; i < table->GetNumberOfTableValues(); ++i)
  {
    double rgba[4];
    table->GetTableValue(i, rgba);
    values.insert(values.end(), rgba, rgba + 4);
  }
  return values;
}

void ExpectNear3(const double* a, const double* b)
{
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(a[k], b[k], 1e-9) << "component " << k;
}
} // namespace

using Decorations = DecorationFixture;

TEST_F(Decorations, StartState)
{
  EXPECT_FALSE(scene.IsScalarBarVisible());
  EXPECT_FALSE(scene.GetScalarBar()->GetVisibility());
  EXPECT_FALSE(scene.IsAxesVisible());
  EXPECT_FALSE(scene.IsGradientBackgroundVisible());
  EXPECT_FALSE(scene.GetTextActor()->GetVisibility());
  EXPECT_STREQ(scene.GetTextActor()->GetInput(), "Hello world!");
  // The bar shares the scene's table rather than a copy, so a preset applied to the table also
  // reaches the bar. The cast gives both pointers the same type.
  EXPECT_EQ(scene.GetScalarBar()->GetLookupTable(),
    static_cast<vtkScalarsToColors*>(scene.GetLookupTable()));
  EXPECT_EQ(scene.GetScalarBar()->GetMaximumNumberOfColors(), 255);
  // -1 means that there is no marker sphere; the value comes back when the sphere is removed.
  EXPECT_EQ(scene.GetMarkerRadius(), -1);
  EXPECT_EQ(scene.GetMarkerValue(), 1.0);

  scene.SetAxesVisible(true);
  scene.SetGradientBackgroundVisible(true);
  scene.SetText("picked", true);
  EXPECT_TRUE(scene.IsAxesVisible());
  EXPECT_TRUE(scene.IsGradientBackgroundVisible());
  EXPECT_STREQ(scene.GetTextActor()->GetInput(), "picked");
}

TEST_F(Decorations, PresetsSetTheTableAndRainbowComesBackExactly)
{
  vtkLookupTable* table = scene.GetLookupTable();
  const std::vector<double> start = TableValues(table);
  EXPECT_EQ(table->GetNumberOfTableValues(), 256);
  double rgba[4];
  table->GetTableValue(0, rgba);
  EXPECT_NEAR(rgba[2], 1.0, 1e-9); // rainbow starts blue

  struct Case
  {
    int Number;
    double Hue[2], Saturation[2], Value[2];
  } cases[] = {
    { 1, { 2.0 / 3, 0 }, { 0.7, 0.3 }, { 1, 0.93 } },
    { 2, { 0.3, 0.6 }, { 0, 0.8 }, { 0.5, 0.8 } },
    { 3, { 0, 2.0 / 3 }, { 1, 1 }, { 1, 1 } },
    { 4, { 50.0 / 360, 50.0 / 360 }, { 0, 0.85 }, { 0.5, 0.8 } },
    { 5, { 0, 1.0 / 6 }, { 1, 1 }, { 0.5, 1 } },
    { 6, { 0, 0 }, { 0, 0 }, { 0.2, 0.8 } },
  };
  // The presets are applied one over the other, so each has to set all three ranges itself. Preset
  // 6, for example, has saturation 0 at both ends and value 0.2 to 0.8, which is a grey ramp.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Number);
    scene.ApplyColorPreset(c.Number);
    EXPECT_DOUBLE_EQ(table->GetHueRange()[0], c.Hue[0]);
    EXPECT_DOUBLE_EQ(table->GetHueRange()[1], c.Hue[1]);
    EXPECT_DOUBLE_EQ(table->GetSaturationRange()[0], c.Saturation[0]);
    EXPECT_DOUBLE_EQ(table->GetSaturationRange()[1], c.Saturation[1]);
    EXPECT_DOUBLE_EQ(table->GetValueRange()[0], c.Value[0]);
    EXPECT_DOUBLE_EQ(table->GetValueRange()[1], c.Value[1]);
    EXPECT_NE(TableValues(table), start);
  }
  scene.ApplyColorPreset(5);
  scene.ApplyColorPreset(99); // unknown: only rebuilds
  EXPECT_DOUBLE_EQ(table->GetHueRange()[1], 1.0 / 6);
  scene.ApplyColorPreset(0);
  // Exact equality, without a tolerance: going back to the rainbow must undo all that the other
  // presets changed in the colours.
  EXPECT_EQ(TableValues(table), start);
}

TEST_F(Decorations, CutPlaneFilesRoundTripAndBadFilesLeaveThePlane)
{
  const std::string path = dir.File("plane.vtk");
  EXPECT_EQ(scene.SaveCutPlane(path).Reason, "No plane!");
  EXPECT_EQ(scene.LoadCutPlane(path).Reason, "No plane!");
  EXPECT_EQ(scene.FlipCutPlane().Reason, "No plane!");

  scene.NewResultObject(MakeSphere(2.0), "sphere");
  scene.AttachCutPlane(interactor, 0);
  ASSERT_TRUE(scene.HasCutPlane());
  vtkPlaneWidget* plane = scene.GetCutPlane();
  // The edges are (0, 2, 0) and (0.2, 0, 2), whose cross product is (4, 0, -0.4). The flip check
  // below needs this clear x part of the normal: with x = 0 a change of sign would not show.
  plane->SetOrigin(0.5, -1, -1);
  plane->SetPoint1(0.5, 1, -1);
  plane->SetPoint2(0.7, -1, 1);
  // Read back from the widget, so the later comparison is with what it held when saved, not with
  // the numbers passed in.
  double origin[3], p1[3], p2[3];
  plane->GetOrigin(origin);
  plane->GetPoint1(p1);
  plane->GetPoint2(p2);
  ASSERT_TRUE(scene.SaveCutPlane(path).Succeeded);

  // Moved away first, or a load that did nothing would pass.
  plane->SetOrigin(5, 5, 5);
  ASSERT_TRUE(scene.LoadCutPlane(path).Succeeded);
  ExpectNear3(plane->GetOrigin(), origin);
  ExpectNear3(plane->GetPoint1(), p1);
  ExpectNear3(plane->GetPoint2(), p2);

  // Four points, or no file: refused, the plane unchanged.
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 9, 9, 9 } }));
  writer->SetFileName(dir.File("four.vtk").c_str());
  writer->Write();
  EXPECT_EQ(
    scene.LoadCutPlane(dir.File("four.vtk")).Reason, "A plane file holds three points, not 4");
  {
    orvane::RecordingLog log;
    EXPECT_FALSE(scene.LoadCutPlane(dir.File("missing.vtk")).Succeeded);
    EXPECT_TRUE(
      log->Contains("Could not read: " + dir.File("missing.vtk"), orvane::LogLevel::Error));
  }
  ExpectNear3(plane->GetOrigin(), origin);

  double normal[3];
  plane->GetNormal(normal);
  scene.FlipCutPlane();
  double flipped[3];
  plane->GetNormal(flipped);
  EXPECT_NEAR(flipped[0], -normal[0], 1e-9);
  // Flipping twice must give the first normal again.
  scene.FlipCutPlane();
  ExpectNear3(plane->GetNormal(), normal);

  scene.RemoveCutPlane();
  EXPECT_FALSE(scene.HasCutPlane());
}

TEST_F(Decorations, PaintingWritesTheMarkerValueInsideTheSphere)
{
  EXPECT_EQ(scene.PrepareMarkerPainting(0).Reason, "Selected object not valid!");

  // With radius 1 at the origin the first two points, at distances 0 and 0.1, are inside; the
  // third is about 17.3 away.
  auto cloud = MakePointCloud({ { 0, 0, 0 }, { 0.1, 0, 0 }, { 10, 10, 10 }, { 20, 20, 20 } });
  scene.NewResultObject(cloud, "cloud");
  // The object exists now, so the missing sphere becomes the reason. Above, both were missing and
  // the object was reported.
  EXPECT_EQ(scene.PrepareMarkerPainting(0).Reason, "No Sphere!");
  EXPECT_EQ(scene.PaintMarker(0).Reason, "No Sphere!");

  scene.AttachMarkerSphere(interactor, 0);
  scene.PrepareMarkerPainting(0);
  vtkDataArray* scalars = scene.GetSurface(0)->GetPolyData()->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  EXPECT_EQ(scalars->GetNumberOfComponents(), 1);
  // An object without scalars gets a zero for its points, so those never painted have a defined
  // value.
  EXPECT_EQ(scalars->GetTuple1(2), 0.0);
  EXPECT_TRUE(scene.GetTextActor()->GetVisibility());

  scene.GetMarkerSphere()->SetCenter(0, 0, 0);
  scene.SetMarkerRadius(1.0);
  EXPECT_DOUBLE_EQ(scene.GetMarkerRadius(), 1.0);
  scene.SetMarkerValue(5);
  scene.PaintMarker(0);
  scalars = scene.GetSurface(0)->GetPolyData()->GetPointData()->GetScalars();
  EXPECT_EQ(scalars->GetTuple1(0), 5);
  EXPECT_EQ(scalars->GetTuple1(1), 5);
  EXPECT_EQ(scalars->GetTuple1(2), 0);
  double range[2];
  // The display range has to follow the painted values: 0 from the untouched points, 5 from the
  // painted ones.
  scene.GetDisplayScalarRange(0, range);
  EXPECT_EQ(range[0], 0);
  EXPECT_EQ(range[1], 5);
  EXPECT_TRUE(scene.GetMapper(0)->GetScalarVisibility());

  scene.RemoveMarkerSphere();
  scene.EndMarkerPainting();
  EXPECT_FALSE(scene.GetTextActor()->GetVisibility());
  EXPECT_EQ(scene.GetMarkerRadius(), -1);
}

TEST_F(Decorations, PaintingKeepsColourScalarsBesideThePaintedValues)
{
  auto square = MakeSquare();
  vtkNew<vtkUnsignedCharArray> rgb;
  rgb->SetNumberOfComponents(3);
  for (int i = 0; i < 4; ++i)
    rgb->InsertNextTuple3(200, 100, 50);
  // Three unsigned chars per point are colours, whereas painting needs a single number per point.
  // The colours therefore have to move to an array named Colors when the painted values become the
  // scalars.
  square->GetPointData()->SetScalars(rgb);
  scene.NewResultObject(square, "coloured");
  scene.AttachMarkerSphere(interactor, 0);
  scene.PrepareMarkerPainting(0);
  vtkPointData* pd = scene.GetSurface(0)->GetPolyData()->GetPointData();
  EXPECT_EQ(pd->GetScalars()->GetNumberOfComponents(), 1);
  ASSERT_NE(pd->GetArray("Colors"), nullptr);
  EXPECT_EQ(pd->GetArray("Colors")->GetComponent(3, 0), 200);
}

TEST_F(Decorations, WidgetsAndPaintingCopeWithNonFiniteCoordinates)
{
  const double nan = std::nan(""), inf = HUGE_VAL;
  // Points 0 and 3 lie within 0.5 of the origin and get painted. Point 1 has no valid distance and
  // point 4 is about 8.7 away, so both must keep 0.
  auto cloud =
    MakePointCloud({ { 0, 0, 0 }, { nan, 0, 0 }, { 0, inf, 0 }, { 0.1, 0, 0 }, { 5, 5, 5 } });
  scene.NewResultObject(cloud, "odd");
  scene.AttachCutPlane(interactor, 0);
  scene.AttachMarkerSphere(interactor, 0);
  scene.PrepareMarkerPainting(0);
  scene.GetMarkerSphere()->SetCenter(0, 0, 0);
  scene.SetMarkerRadius(0.5);
  scene.SetMarkerValue(3);
  scene.PaintMarker(0);
  vtkDataArray* scalars = scene.GetSurface(0)->GetPolyData()->GetPointData()->GetScalars();
  EXPECT_EQ(scalars->GetTuple1(0), 3);
  EXPECT_EQ(scalars->GetTuple1(3), 3);
  EXPECT_EQ(scalars->GetTuple1(1), 0);
  EXPECT_EQ(scalars->GetTuple1(4), 0);
}
