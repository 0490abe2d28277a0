/*
 * Checks how a colour list is read from a text file and handed out to scene objects. The numbers
 * are taken three at a time, on a scale of 0 to 255, and actors get them divided by 255. One
 * cursor runs through the list and wraps at its end, so an object's colour depends on how many
 * were added before it.
 */
#include "C3DScene.h"
#include "CColorManager.h"
#include "CSurfaceObject.h"
#include "TestData.h"

#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>

#include <gtest/gtest.h>

using namespace orvane;

using namespace orvane_test;

namespace
{
std::array<double, 3> ActorColor(C3DScene& scene, unsigned int i)
{
  std::array<double, 3> c;
  scene.GetActor(i)->GetProperty()->GetDiffuseColor(c.data());
  return c;
}
} // namespace

TEST(ColorManager, ReadsWholeTriplesOnlyAndIgnoresLineBreaks)
{
  TempDir dir;
  struct Case
  {
    const char* Content;
    std::vector<CColorManager::Color> Expected;
  } cases[] = {
    { "255 0 0\n0 255\n0\n", { { 255, 0, 0 }, { 0, 255, 0 } } },
    { "255 0 0 0 255", { { 255, 0, 0 } } },
    { "1.5 2 300 x 1 2", { { 1.5, 2, 300 } } },
    { "", {} },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Content);
    WriteText(dir.File("colors.ini"), c.Content);
    CColorManager manager;
    // Reading succeeds when at least one whole triplet was found; leftover numbers are dropped, as
    // with the 0 255 that ends the second case. Values are kept as read, even 1.5 or 300.
    EXPECT_EQ(manager.ReadColorFile(dir.File("colors.ini")), !c.Expected.empty());
    EXPECT_EQ(manager.GetColors(), c.Expected);
  }
}

TEST(ColorManager, EmptyListGivesWhiteAndNormalisingDividesBy255)
{
  CColorManager manager;
  EXPECT_FALSE(manager.ReadColorFile("/nonexistent/ColorManager.ini"));
  EXPECT_EQ(manager.NextColor(false), (CColorManager::Color{ 255, 255, 255 }));
  EXPECT_EQ(manager.NextColor(true), (CColorManager::Color{ 1, 1, 1 }));
}

TEST(ColorManager, ObjectsCycleThroughColoursAcrossRemovals)
{
  TempDir dir;
  WriteText(dir.File("ColorManager.ini"), "255 0 0\n0 255 0\n0 0 255\n");
  C3DScene scene(dir.File("ColorManager.ini"));
  scene.InitScene();
  auto square = MakeSquare();
  // One object more than there are colours, so the fourth wraps round to red.
  for (int i = 0; i < 4; ++i)
  {
    scene.NewResultObject(square, "s");
  }
  EXPECT_EQ(ActorColor(scene, 0), (std::array<double, 3>{ 1, 0, 0 }));
  EXPECT_EQ(ActorColor(scene, 2), (std::array<double, 3>{ 0, 0, 1 }));
  EXPECT_EQ(ActorColor(scene, 3), (std::array<double, 3>{ 1, 0, 0 }));

  // The cursor is never reset: after a removal the next object takes the
  // colour after the last one handed out.
  scene.RemoveSurface(0);
  // Red, green, blue and red have been handed out, so green is next. The removal left three
  // objects, which puts the new one at index 3 again.
  scene.NewResultObject(square, "s");
  EXPECT_EQ(ActorColor(scene, 3), (std::array<double, 3>{ 0, 1, 0 }));
}
