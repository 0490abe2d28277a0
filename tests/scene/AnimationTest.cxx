/*
 * Checks the waveform generator against tabulated values and the scene's animation step against
 * hand-worked point positions. A wave is given its step count, mode and amplitude, then read one
 * value per call until it reports the cycle as done. The scene test passes scale factors straight
 * to the step, without a wave, and follows the animated object through the index that the first
 * step writes back.
 */
#include "C3DScene.h"
#include "CAnimationFunctions.h"
#include "CSurfaceObject.h"
#include "TestData.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orvane;

using namespace orvane_test;

TEST(AnimationFunctions, WaveformsOverOneCycle)
{
  // Values holds Steps + 1 entries, because both ends of the cycle are sampled: 4 steps give
  // phases 0, 0.25, 0.5, 0.75 and 1. They are for amplitude 1, and the loop scales them by 2. Mode
  // 9 stands for an unknown mode, which yields zero throughout.
  struct Case
  {
    int Mode;
    int Steps;
    std::vector<double> Values;
  };
  const double h = std::sqrt(0.5);
  const std::vector<Case> cases = {
    { 0, 4, { -1, -0.5, 0, 0.5, 1 } },
    { 1, 4, { 0, 0.25, 0.5, 0.75, 1 } },
    { 2, 4, { 0, 1, 0, -1, 0 } },
    { 2, 8, { 0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5, 0 } },
    { 3, 8, { 0, h, 1, h, 0, -h, -1, -h, 0 } },
    { 4, 4, { 0, 0.5, 1, 0.5, 0 } },
    { 5, 4, { 0, 0.5, 1, 0.5, 0 } },
    { 9, 4, { 0, 0, 0, 0, 0 } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE("mode " + std::to_string(c.Mode) + ", " + std::to_string(c.Steps) + " steps");
    CAnimationFunctions wave;
    wave.Init(c.Steps);
    wave.SetMode(c.Mode);
    wave.SetAmplitude(2.0);
    for (size_t i = 0; i < c.Values.size(); ++i)
    {
      EXPECT_FALSE(wave.IsCycleDone()) << i;
      EXPECT_NEAR(wave.NextValue(), 2.0 * c.Values[i], 1e-12) << i;
    }
    // The call that passes phase 1 completes the cycle; the next one starts
    // again at phase 0.
    EXPECT_TRUE(wave.IsCycleDone());
    EXPECT_EQ(wave.GetPhase(), 0.0);
    EXPECT_NEAR(wave.NextValue(), 2.0 * c.Values[0], 1e-12);
  }
}

TEST(AnimationFunctions, PositiveSineStaysAboveZeroAndInitRestarts)
{
  CAnimationFunctions wave;
  EXPECT_EQ(wave.GetMode(), 2);
  EXPECT_EQ(wave.GetStepsPerCycle(), 60);
  wave.SetMode(5);
  double highest = -1;
  int calls = 0;
  while (!wave.IsCycleDone())
  {
    const double v = wave.NextValue();
    EXPECT_GE(v, 0.0);
    highest = std::max(highest, v);
    ++calls;
  }
  EXPECT_NEAR(highest, 1.0, 1e-12);
  // Sixty steps of 1/60 do not add up exactly in floating point, so the cycle may take one call
  // more or less. Steps of 1/4 and 1/8, as in the test above, are exact.
  EXPECT_TRUE(calls == 60 || calls == 61) << calls;
  wave.Init(0); // no steps per cycle: treated as one
  EXPECT_FALSE(wave.IsCycleDone());
  EXPECT_EQ(wave.GetStepsPerCycle(), 1);
  wave.NextValue();
  wave.NextValue();
  EXPECT_TRUE(wave.IsCycleDone());
}

TEST(AnimateStep, FirstStepCreatesTheObjectThenPointsMove)
{
  C3DScene scene;
  scene.InitScene();
  scene.NewResultObject(MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 } }), "face");
  scene.NewResultObject(MakePointCloud({ { 0, 0, 1 }, { 0, 2, 0 } }), "face_displacements");
  scene.NewResultObject(MakePointCloud({ { 0, 0, 1 } }), "other");

  // This index marks that there is no animated object yet; the first step stores the index of the
  // one it creates, 3.
  unsigned int animated = 10000000;
  EXPECT_TRUE(scene.AnimateStep(0, 1, animated, 0.5).Succeeded);
  ASSERT_EQ(animated, 3u);
  EXPECT_EQ(scene.GetSurfaceName(3), "face_animated");
  vtkPoints* points = scene.GetSurface(3)->GetPolyData()->GetPoints();
  EXPECT_EQ(points->GetPoint(1)[0], 1.0);
  EXPECT_EQ(points->GetPoint(1)[1], 0.0);

  // From the second step on, a point is its source plus the scale times its displacement: point 1
  // is (1, 0, 0) + 0.5 * (0, 2, 0) = (1, 1, 0). The pointer taken earlier sees the change, so the
  // points are edited in place.
  EXPECT_TRUE(scene.AnimateStep(0, 1, animated, 0.5).Succeeded);
  EXPECT_EQ(points->GetPoint(0)[2], 0.5);
  EXPECT_EQ(points->GetPoint(1)[0], 1.0);
  EXPECT_EQ(points->GetPoint(1)[1], 1.0);

  // A displacement object of another size leaves the animated one alone.
  EXPECT_EQ(scene.AnimateStep(0, 2, animated, 2.0).Reason,
    "The source, the displacements and the animated object differ in their points");
  EXPECT_EQ(points->GetPoint(1)[1], 1.0);
  // Bad indices.
  EXPECT_EQ(scene.AnimateStep(0, 7, animated, 2.0).Reason, "Selected objects not valid!");
  // 4 equals the object count, one past the last index, and is refused rather than taken as a
  // request for a new object.
  unsigned int atEnd = 4;
  EXPECT_EQ(scene.AnimateStep(0, 1, atEnd, 2.0).Reason, "Selected objects not valid!");
  EXPECT_EQ(scene.AnimateStep(9, 1, animated, 2.0).Reason, "Selected objects not valid!");
  EXPECT_EQ(scene.GetNumberOfObjects(), 4);
}
