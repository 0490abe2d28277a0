/*
 * Checks point-pair fitting, iterative surface registration, a closest-point tree and two
 * surface-comparison filters against answers that are known beforehand. Many cases build small
 * geometry that can be worked out by hand, run Update and compare matrices, iteration counts or
 * distances; others take VTK's own transform or a brute-force scan over all cells as the
 * reference. The helpers at the top serve several sections: they turn error events into searchable
 * text, compare matrices and make points or closed shapes. The SMP backend is process-wide state,
 * so the case that switches it sets it again before checking its results.
 */
#include "RegistrationFixtures.h"
#include "TestData.h"

#include <ClosestCellTree.h>
#include <CMultiTimer.h>
#include <vtkConstrainedICPTransform.h>
#include <vtkLandmarkTransformDirectQuart.h>
#include <vtkPolyDataDifference.h>
#include <vtkPolyDataProjection.h>

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkCell.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkCubeSource.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkSMPTools.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace orvane;

using namespace orvane_test;

namespace
{
// Collects the messages of ErrorEvents of one object.
struct ErrorRecorder
{
  // Messages pile up over several Updates, so one recorder can serve a test that provokes
  // different errors one after the other. Each is copied into a string because the event passes
  // only a bare char pointer.
  std::vector<std::string> Messages;
  vtkNew<vtkCallbackCommand> Callback;
  // The callback keeps a raw pointer to this recorder and the observer is not removed on
  // destruction. The observed object must therefore raise no error once the recorder is gone.
  explicit ErrorRecorder(vtkObject* object)
  {
    this->Callback->SetClientData(this);
    this->Callback->SetCallback([](vtkObject*, unsigned long, void* self, void* data) {
      static_cast<ErrorRecorder*>(self)->Messages.emplace_back(static_cast<const char*>(data));
    });
    object->AddObserver(vtkCommand::ErrorEvent, this->Callback);
  }
  // Looks for a substring, since VTK's error macro surrounds the message with the source position,
  // class name and object address, which a test cannot predict.
  bool Saw(const std::string& text) const
  {
    for (const std::string& m : this->Messages)
    {
      if (m.find(text) != std::string::npos)
      {
        return true;
      }
    }
    return false;
  }
};

// A new vtkPoints stores single precision. The landmark cases use integers and quarters such as
// 1.75, which a float holds exactly, so tolerances of 1e-12 still work.
vtkSmartPointer<vtkPoints> Points(std::initializer_list<std::array<double, 3>> list)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const auto& p : list)
  {
    points->InsertNextPoint(p.data());
  }
  return points;
}

// The expected array is in row-major order: i = 7 becomes row 1, column 3, the y translation. The
// translation therefore sits at indices 3, 7 and 11.
void ExpectMatrixNear(vtkMatrix4x4* m, const double expected[16], double tolerance)
{
  for (int i = 0; i < 16; ++i)
  {
    EXPECT_NEAR(m->GetElement(i / 4, i % 4), expected[i], tolerance) << "element " << i;
  }
}

// A closed cube [-1, 1]^3 of triangles with outward normals.
vtkSmartPointer<vtkPolyData> MakeCube()
{
  // The cube source gives each face its own corner points with that face's normal, and the
  // triangle filter then splits the six quads into twelve triangles.
  vtkNew<vtkCubeSource> cube;
  cube->SetXLength(2);
  cube->SetYLength(2);
  cube->SetZLength(2);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(cube->GetOutputPort());
  triangles->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  // The deep copy detaches the mesh from the source and filter, which are destroyed when the
  // function returns.
  result->DeepCopy(triangles->GetOutput());
  return result;
}

vtkSmartPointer<vtkPolyData> RandomCloud(int count, double range, unsigned seed)
{
  // A fixed seed makes the cloud repeatable within one build. C++ leaves the evaluation order of
  // the three arguments below open, so another compiler may assign the draws to x, y and z
  // differently; tests must not rely on particular coordinates.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-range, range);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (int i = 0; i < count; ++i)
  {
    points->InsertNextPoint(uniform(generator), uniform(generator), uniform(generator));
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  return cloud;
}
} // namespace

// --- vtkLandmarkTransformDirectQuart ----------------------------------------

TEST(LandmarkTransformDirectQuart, EqualSetsGiveIdentityAndUnitQuaternion)
{
  vtkNew<vtkLandmarkTransformDirectQuart> fit;
  EXPECT_EQ(fit->GetMode(), VTK_LANDMARK_SIMILARITY);
  auto points = Points({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 2, 0 }, { 0, 0, 3 }, { 1, 1, 1 } });
  fit->SetSourceLandmarks(points);
  fit->SetTargetLandmarks(points);
  fit->Update();
  const double identity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  ExpectMatrixNear(fit->GetMatrix(), identity, 1e-12);
  // Index 3 is the scalar part w. The absolute value is taken because q and -q describe the same
  // rotation, so either sign is a correct identity.
  EXPECT_NEAR(std::abs(fit->GetQuarternion()[3]), 1.0, 1e-12);
  EXPECT_NEAR(fit->GetQuarternion()[0], 0.0, 1e-12);
  EXPECT_NEAR(fit->GetTranslation()[0], 0.0, 1e-12);
}

TEST(LandmarkTransformDirectQuart, OnePairTranslatesAndKeepsTheQuaternion)
{
  vtkNew<vtkLandmarkTransformDirectQuart> fit;
  fit->SetSourceLandmarks(Points({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }));
  fit->SetTargetLandmarks(Points({ { 0, 0, 0 }, { 0, 1, 0 }, { -1, 0, 0 } }));
  fit->Update();
  // The values are copied before the second Update, so that the later comparison is against the
  // old numbers and not against whatever the getter then points to.
  const double q[4] = { fit->GetQuarternion()[0], fit->GetQuarternion()[1],
    fit->GetQuarternion()[2], fit->GetQuarternion()[3] };
  EXPECT_NEAR(std::abs(q[2]), std::sqrt(0.5), 1e-9); // a quarter turn about z

  // With one pair there is nothing to fix a rotation, so the matrix must be a pure translation:
  // (2, 0, 3) - (1, 2, 3) = (1, -2, 0). The quaternion must still hold the quarter turn of the
  // first fit, which shows that this path leaves it alone.
  fit->SetSourceLandmarks(Points({ { 1, 2, 3 } }));
  fit->SetTargetLandmarks(Points({ { 2, 0, 3 } }));
  fit->Update();
  const double expected[16] = { 1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 1, 0, 0, 0, 0, 1 };
  ExpectMatrixNear(fit->GetMatrix(), expected, 1e-12);
  for (int k = 0; k < 4; ++k)
  {
    EXPECT_EQ(fit->GetQuarternion()[k], q[k]);
  }
}

TEST(LandmarkTransformDirectQuart, TwoPairsTurnTheSegmentBySmallestRotation)
{
  struct Case
  {
    const char* Name;
    std::array<double, 3> TargetEnd;
    double Angle; // degrees
  };
  const Case cases[] = {
    { "quarter turn", { 0, 1, 0 }, 90 },
    { "half turn", { -1, 0, 0 }, 180 },
    { "same direction", { 2, 0, 0 }, 0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkNew<vtkLandmarkTransformDirectQuart> fit;
    // Rigid mode keeps the scale at 1. In the "same direction" case the target segment is twice as
    // long, and the transformed unit vector must still have length 1 to match the normalized
    // expectation.
    fit->SetModeToRigidBody();
    fit->SetSourceLandmarks(Points({ { 0, 0, 0 }, { 1, 0, 0 } }));
    fit->SetTargetLandmarks(Points({ { 0, 0, 0 }, c.TargetEnd }));
    fit->Update();
    double direction[3] = { 1, 0, 0 };
    fit->TransformVector(direction, direction);
    double expected[3] = { c.TargetEnd[0], c.TargetEnd[1], c.TargetEnd[2] };
    vtkMath::Normalize(expected);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(direction[k], expected[k], 1e-12);
    }
    // The turn angle is 2 * acos(|w|): w = sqrt(0.5) gives 90 degrees, w = 0 gives 180 and w = 1
    // gives 0. The min keeps a w that rounding pushed just above 1 inside the domain of acos.
    const double w = fit->GetQuarternion()[3];
    EXPECT_NEAR(
      vtkMath::DegreesFromRadians(2 * std::acos(std::min(1.0, std::abs(w)))), c.Angle, 1e-6);
    // For opposite directions the axis is not unique, since any one perpendicular to x turns the
    // segment around. So only the x component of the axis is checked.
    if (c.Angle == 180)
    {
      // The axis is perpendicular to the source direction.
      EXPECT_NEAR(fit->GetQuarternion()[0], 0.0, 1e-12);
    }
  }
}

TEST(LandmarkTransformDirectQuart, ScaleTwoOnlyUnderSimilarity)
{
  auto source = Points({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } });
  // Scaled by 2 about the centroid (0.25, 0.25, 0.25).
  auto target = Points({ { -0.25, -0.25, -0.25 }, { 1.75, -0.25, -0.25 }, { -0.25, 1.75, -0.25 },
    { -0.25, -0.25, 1.75 } });
  for (int mode : { VTK_LANDMARK_RIGIDBODY, VTK_LANDMARK_SIMILARITY })
  {
    SCOPED_TRACE(mode);
    vtkNew<vtkLandmarkTransformDirectQuart> fit;
    fit->SetMode(mode);
    fit->SetSourceLandmarks(source);
    fit->SetTargetLandmarks(target);
    fit->Update();
    // Scaling by s about a centroid c gives the translation c - s * c. For s = 2 that is 0.25 -
    // 0.5 = -0.25 on each axis, and for s = 1 it is 0, because both sets share the centroid.
    const double s = mode == VTK_LANDMARK_RIGIDBODY ? 1 : 2;
    const double expected[16] = { s, 0, 0, 0.25 - 0.25 * s, 0, s, 0, 0.25 - 0.25 * s, 0, 0, s,
      0.25 - 0.25 * s, 0, 0, 0, 1 };
    ExpectMatrixNear(fit->GetMatrix(), expected, 1e-12);
  }
}

TEST(LandmarkTransformDirectQuart, RecoversARigidMotionAndMatchesVTK)
{
  auto surface = MakeLumpySurface(20, 10);
  auto motion = MakeRigidMotion(37, 0.8);
  // Both samplings use the same surface and step, so point i of the source corresponds to point i
  // of the target. The fit pairs landmarks by index and depends on this.
  auto source = SamplePoints(surface, 7);
  auto target = SamplePoints(surface, 7, motion);
  vtkNew<vtkLandmarkTransformDirectQuart> fit;
  fit->SetModeToRigidBody();
  fit->SetSourceLandmarks(source->GetPoints());
  fit->SetTargetLandmarks(target->GetPoints());
  fit->Update();
  vtkNew<vtkLandmarkTransform> reference;
  reference->SetModeToRigidBody();
  reference->SetSourceLandmarks(source->GetPoints());
  reference->SetTargetLandmarks(target->GetPoints());
  reference->Update();
  double expected[16];
  vtkMatrix4x4::DeepCopy(expected, motion->GetMatrix());
  // Two references are used: the motion that produced the target, and VTK's own landmark fit of
  // the same pairs.
  ExpectMatrixNear(fit->GetMatrix(), expected, 1e-9);
  double vtkResult[16];
  vtkMatrix4x4::DeepCopy(vtkResult, reference->GetMatrix());
  ExpectMatrixNear(fit->GetMatrix(), vtkResult, 1e-9);
  for (int k = 0; k < 3; ++k)
  {
    EXPECT_NEAR(fit->GetTranslation()[k], expected[4 * k + 3], 1e-9);
  }
}

TEST(LandmarkTransformDirectQuart, DifferentCountsAreAnErrorAndKeepTheMatrix)
{
  vtkNew<vtkLandmarkTransformDirectQuart> fit;
  fit->SetSourceLandmarks(Points({ { 0, 0, 0 } }));
  fit->SetTargetLandmarks(Points({ { 1, 0, 0 } }));
  fit->Update();
  // The recorder is attached after the valid fit, so it sees only the errors of the second Update.
  // The x translation of 1 checked at the end comes from that first fit and shows that a refused
  // update does not reset the matrix.
  ErrorRecorder errors(fit);
  fit->SetTargetLandmarks(Points({ { 1, 0, 0 }, { 2, 0, 0 } }));
  fit->Update();
  EXPECT_TRUE(
    errors.Saw("Update: Source and Target Landmarks contain a different number of points"));
  EXPECT_EQ(fit->GetMatrix()->GetElement(0, 3), 1.0);
}

// --- vtkConstrainedICPTransform ------------------------------------------------

TEST(ConstrainedICP, LandmarkStepAndSubsetSizes)
{
  vtkIdType step, count;
  // The step is the integer quotient of points and limit, and the count is points / step: 1000 /
  // 200 = 5, then 1000 / 5 = 200.
  vtkConstrainedICPTransform::LandmarkSampling(1000, 200, step, count);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(count, 200);
  // The limit is not a hard cap. 1100 / 200 rounds down to 5, and 1100 / 5 gives 220 landmarks,
  // which is 20 above the requested 200.
  vtkConstrainedICPTransform::LandmarkSampling(1100, 200, step, count);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(count, 220);
  // With fewer points than the limit the quotient would be 0, so the step must be held at 1 and
  // every point becomes a landmark.
  vtkConstrainedICPTransform::LandmarkSampling(150, 200, step, count);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(count, 150);

  // L = 200, M = 50: 6 landmarks in iterations 0-5, 10 in 6-10, 20 in 11-15,
  // all from 16 on.
  for (int i = 0; i < 25; ++i)
  {
    vtkIdType stride, size;
    vtkConstrainedICPTransform::LandmarkSubset(200, i, 50, stride, size);
    const vtkIdType expected = i <= 5 ? 6 : i <= 10 ? 10 : i <= 15 ? 20 : 200;
    EXPECT_EQ(size, expected) << "iteration " << i;
    // The last landmark visited has index stride * (size - 1), which must stay below the 200
    // available or the subset would read past the end.
    EXPECT_EQ(stride * (size - 1) < 200, true);
  }
  // Fewer than 34 landmarks: the coarse iterations use them all.
  vtkIdType stride, size;
  vtkConstrainedICPTransform::LandmarkSubset(20, 0, 50, stride, size);
  EXPECT_EQ(stride, 1);
  EXPECT_EQ(size, 20);
}

TEST(ConstrainedICP, IdenticalSurfacesGiveIdentityAfterEighteenIterations)
{
  auto surface = MakeLumpySurface(40, 20);
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(surface);
  icp->SetTarget(surface);
  icp->CheckMeanDistanceOn();
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->Update();
  const double identity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  ExpectMatrixNear(icp->GetMatrix(), identity, 1e-12);
  // The count includes the switch to point-to-surface matching. Iterations 0 to 16 lead up to the
  // first one that uses all landmarks, which makes 17, and the run after the switch adds one more.
  EXPECT_EQ(icp->GetNumberOfIterations(), 18);
  EXPECT_EQ(icp->GetMeanDistance(), 0.0);
  EXPECT_EQ(icp->GetLocatorType(), 0); // switched to point-to-surface
  ExpectMatrixNear(icp->GetCheckMatrix(), identity, 1e-9);

  orvane::CMultiTimer::StageInfo stage;
  ASSERT_TRUE(orvane::CMultiTimer::Instance().GetStage("ICP Closest Points", stage));
  // The timer is a singleton that other tests in the same process may also feed, so only a lower
  // bound can be checked.
  EXPECT_GE(stage.NumberOfMeasurements, 18);

  // A later run starts point-to-surface and never switches: the mean
  // distance stops it at the first iteration with all landmarks.
  icp->Modified();
  // Modified makes the transform execute again although no input changed. The locator type left by
  // the first run carries over, which saves the one iteration spent after the switch: 17 instead
  // of 18.
  icp->Update();
  EXPECT_EQ(icp->GetNumberOfIterations(), 17);
}

TEST(ConstrainedICP, PropertyChecks)
{
  vtkNew<vtkConstrainedICPTransform> icp;
  // Values outside the range 0 to 1 are clamped to the nearer end, not rejected: 5 becomes 1 and
  // -3 becomes 0.
  icp->SetMeanDistanceMode(5);
  EXPECT_EQ(icp->GetMeanDistanceMode(), 1);
  icp->SetMeanDistanceMode(-3);
  EXPECT_EQ(icp->GetMeanDistanceMode(), 0);

  auto surface = MakeLumpySurface(10, 6);
  icp->SetSource(surface);
  icp->SetTarget(surface);
  ErrorRecorder errors(icp);
  icp->SetMaximumNumberOfLandmarks(0);
  // The bad landmark limit must stop the run before its first iteration, so the iteration count
  // stays at 0.
  icp->Update();
  EXPECT_TRUE(errors.Saw("MaximumNumberOfLandmarks must be positive"));
  EXPECT_EQ(icp->GetNumberOfIterations(), 0);

  // A valid limit is restored first; otherwise the earlier check would end the run again and the
  // empty target would never be reached.
  icp->SetMaximumNumberOfLandmarks(200);
  vtkNew<vtkPolyData> empty;
  icp->SetTarget(empty);
  icp->Update();
  EXPECT_TRUE(errors.Saw("Can't execute with NULL or empty target"));
}

TEST(ConstrainedICP, BorderPairsNeverContribute)
{
  // Target: the square [0, 10]^2 at z = 0. Source: interior grid points
  // lifted to z = 1, plus points beyond the border whose closest target
  // points lie on it; those would pull the fit in x if they counted.
  auto target = MakeGridPlane(10, 10);
  vtkNew<vtkPoints> points;
  for (int j = 2; j <= 8; ++j)
  {
    for (int i = 2; i <= 8; ++i)
    {
      points->InsertNextPoint(i, j, 1);
    }
    // Both outer columns have their closest target points on the edge x = 0, so their pairs would
    // add a pull of 3 or 3.5 in x. The expected matrix has no x translation, only -1 in z.
    points->InsertNextPoint(-3, j, 1);
    points->InsertNextPoint(-3.5, j + 0.5, 1);
  }
  vtkNew<vtkPolyData> source;
  source->SetPoints(points);
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(source);
  icp->SetTarget(target);
  icp->SetMaximumNumberOfIterations(20);
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->Update();
  const double expected[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1 };
  ExpectMatrixNear(icp->GetMatrix(), expected, 1e-9);
}

TEST(ConstrainedICP, BorderExclusionCanKeepThePointsOverTheSurface)
{
  // Target: the square [0, 10]^2 at z = 0. Source: a grid over it lifted
  // to z = 1 whose first column lies over the target's border edge, and a
  // column beyond the border. Only the points beyond the border lie off the
  // target along its plane; the fit is exact either way.
  auto target = MakeGridPlane(10, 10);
  vtkNew<vtkPoints> points;
  for (int j = 2; j <= 8; ++j)
  {
    for (int i = 0; i <= 8; ++i)
    {
      points->InsertNextPoint(i, j, 1);
    }
    points->InsertNextPoint(-3, j + 0.5, 1);
  }
  vtkNew<vtkPolyData> source;
  source->SetPoints(points);
  // Each of the 7 rows has 9 points over the square and 1 beyond it, 70 in all. By default the
  // column at x = 0 is dropped along with the outer one, leaving 56; with the option on only the 7
  // outer points go, leaving 63.
  const struct
  {
    bool OnlyBeyond;
    double Overlap;
  } cases[] = { { false, 56.0 / 70 }, { true, 63.0 / 70 } };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.OnlyBeyond);
    vtkNew<vtkConstrainedICPTransform> icp;
    icp->SetSource(source);
    icp->SetTarget(target);
    icp->SetBorderDistance(0.3);
    icp->SetDropOnlyBeyondBorder(c.OnlyBeyond);
    icp->SetMaximumNumberOfIterations(20);
    icp->GetLandmarkTransform()->SetModeToRigidBody();
    icp->Update();
    const double expected[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1 };
    ExpectMatrixNear(icp->GetMatrix(), expected, 1e-9);
    EXPECT_DOUBLE_EQ(icp->GetOverlap(), c.Overlap);
    EXPECT_NEAR(icp->GetRMSDistance(), 0, 1e-9);
  }
}

TEST(ConstrainedICP, StrictLimitCountsEveryIteration)
{
  // A stop distance that no run reaches: the limit ends every run, and a
  // strict limit is never passed, the hand-over included.
  auto surface = MakeLumpySurface(20, 10);
  auto source = SamplePoints(surface, 2, MakeRigidMotion(3, 0.02));
  // Without the strict flag a limit of 10 ends after 11 iterations, because the one that follows
  // the hand-over is not held to the limit. With it the count equals the limit, even at 1, where
  // no room for a hand-over remains.
  const struct
  {
    int Limit;
    bool Strict;
    int Iterations;
  } cases[] = { { 10, false, 11 }, { 10, true, 10 }, { 2, true, 2 }, { 1, true, 1 } };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.Limit) + (c.Strict ? " strict" : ""));
    vtkNew<vtkConstrainedICPTransform> icp;
    icp->SetSource(source);
    icp->SetTarget(surface);
    icp->CheckMeanDistanceOn();
    // A mean distance cannot be negative, so a threshold of -1 is out of reach and Converged must
    // stay 0 in each case.
    icp->SetMaximumMeanDistance(-1);
    icp->SetMaximumNumberOfIterations(c.Limit);
    icp->SetStrictIterationLimit(c.Strict);
    icp->GetLandmarkTransform()->SetModeToRigidBody();
    icp->Update();
    EXPECT_EQ(icp->GetNumberOfIterations(), c.Iterations);
    EXPECT_EQ(icp->GetConverged(), 0);
  }
  // The identical surface stops by the mean distance: converged.
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(surface);
  icp->SetTarget(surface);
  icp->CheckMeanDistanceOn();
  icp->StrictIterationLimitOn();
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->Update();
  // Converged tells a stop by distance from a stop by the limit. The strict flag must not change a
  // run that ends well before its limit, so the count is again 18.
  EXPECT_EQ(icp->GetConverged(), 1);
  EXPECT_EQ(icp->GetNumberOfIterations(), 18);
}

TEST(ConstrainedICP, RecoversARigidMotion)
{
  // Point-to-point matching converges slowly on a smooth surface: it needs
  // a few hundred iterations before the switch to point-to-surface.
  auto target = MakeLumpySurface(80, 40);
  auto motion = MakeRigidMotion(5, 0.02);
  auto source = SamplePoints(target, 3, motion);
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(source);
  icp->SetTarget(target);
  icp->CheckMeanDistanceOn();
  icp->SetMaximumMeanDistance(1e-6);
  icp->SetMaximumNumberOfIterations(400);
  icp->SetMaximumNumberOfLandmarks(2000);
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->Update();
  vtkNew<vtkMatrix4x4> product;
  // The source was made by applying the motion to points of the target, so a correct registration
  // undoes it and the product is close to the identity. What remains in the product is the
  // registration error.
  vtkMatrix4x4::Multiply4x4(icp->GetMatrix(), motion->GetMatrix(), product);
  double m[16];
  vtkMatrix4x4::DeepCopy(m, product);
  EXPECT_LT(RotationAngleDegrees(m), 0.01);
  // Indices 3, 7 and 11 are the translation column of the row-major matrix, so this is the length
  // of the remaining shift.
  EXPECT_LT(std::sqrt(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]), 1e-3);
}

TEST(ConstrainedICP, AbortFromTheProgressObserverKeepsTheMatrix)
{
  // A registration stopped by its progress observer after its third
  // iteration: the matrix stays the identity, no iterations count and the
  // matcher keeps its type; a later run without the stop gives what a fresh
  // transform gives.
  auto target = MakeLumpySurface(80, 40);
  auto source = SamplePoints(target, 3, MakeRigidMotion(5, 0.02));
  // One setup serves both the interrupted and the fresh transform. The exact comparison at the end
  // is valid only if their settings are identical.
  auto setUp = [&](vtkConstrainedICPTransform* icp) {
    icp->SetSource(source);
    icp->SetTarget(target);
    icp->SetMaximumNumberOfIterations(60);
    icp->SetMaximumNumberOfLandmarks(2000);
    icp->GetLandmarkTransform()->SetModeToRigidBody();
  };
  vtkNew<vtkConstrainedICPTransform> icp;
  setUp(icp);
  std::vector<double> fractions;
  vtkNew<vtkCallbackCommand> observer;
  observer->SetClientData(&fractions);
  observer->SetCallback([](vtkObject* caller, unsigned long, void* clientData, void* callData) {
    auto* seen = static_cast<std::vector<double>*>(clientData);
    seen->push_back(*static_cast<double*>(callData));
    // The first report comes before any iteration, so the fourth arrives after iteration three.
    // The request is made from inside the callback, while Update is still running.
    if (seen->size() == 4)
    {
      static_cast<vtkConstrainedICPTransform*>(caller)->AbortRegistrationOn();
    }
  });
  icp->AddObserver(vtkCommand::ProgressEvent, observer);
  icp->Update();
  EXPECT_EQ(fractions.size(), 4u) << "one report at the start, then one per iteration";
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_LT(fractions.back(), 0.1);
  EXPECT_EQ(icp->GetNumberOfIterations(), 0);
  // Type 1 is the one the run started with; an aborted run must not leave the matcher switched to
  // 0.
  EXPECT_EQ(icp->GetLocatorType(), 1);
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      EXPECT_EQ(icp->GetMatrix()->GetElement(r, c), r == c ? 1.0 : 0.0) << r << ", " << c;
    }
  }

  // The flag holds for one run only.
  icp->RemoveObserver(observer);
  // The first observer is removed because the cleared vector would reach size 4 again and abort
  // the second run too. Its replacement only records.
  fractions.clear();
  vtkNew<vtkCallbackCommand> recorder;
  recorder->SetClientData(&fractions);
  recorder->SetCallback([](vtkObject*, unsigned long, void* clientData, void* callData) {
    static_cast<std::vector<double>*>(clientData)->push_back(*static_cast<double*>(callData));
  });
  icp->AddObserver(vtkCommand::ProgressEvent, recorder);
  icp->Modified();
  icp->Update();
  EXPECT_EQ(fractions.back(), 1.0);
  // Progress may repeat a value but must not go back, and a completed run ends at exactly 1.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  vtkNew<vtkConstrainedICPTransform> fresh;
  setUp(fresh);
  fresh->Update();
  // Equality is exact, with no tolerance: anything left over from the aborted run, such as a
  // partial matrix or a changed locator, would show up as a difference.
  EXPECT_EQ(icp->GetNumberOfIterations(), fresh->GetNumberOfIterations());
  EXPECT_GT(icp->GetNumberOfIterations(), 3);
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      EXPECT_EQ(icp->GetMatrix()->GetElement(r, c), fresh->GetMatrix()->GetElement(r, c));
    }
  }
}

// --- orvane::ClosestCellTree -------------------------------------------------------------------

// Every kind of cell (vertices, a polyline, a quad that the tree splits into
// two triangles, a strip, triangles of a lumpy surface) and a triangle
// repeated under a larger cell id: the answer must be VTK's own closest
// point over all cells, the smaller id on ties, and must not depend on the
// hint a query starts from.
TEST(ClosestCellTree, AgreesWithVTKCellsAndIgnoresTheHint)
{
  auto data = MakeLumpySurface(16, 8);
  vtkPoints* points = data->GetPoints();
  auto add = [&](double x, double y, double z) { return points->InsertNextPoint(x, y, z); };
  vtkNew<vtkCellArray> verts, lines, strips;
  // This is a single cell with two points. VTK numbers cells as verts, lines, polys, strips, so
  // this cell gets id 0, the polyline id 1, and the polygons start at id 2.
  const vtkIdType v[2] = { add(2, 0, 0), add(-2, 0.5, 0.3) };
  verts->InsertNextCell(2, v);
  const vtkIdType line[3] = { add(0, 2, -1), add(0, 2, 1), add(0.5, 2.5, 1) };
  lines->InsertNextCell(3, line);
  const vtkIdType quad[4] = { add(-1, -1, 2), add(1, -1, 2), add(1, 1, 2), add(-1, 1, 2) };
  data->GetPolys()->InsertNextCell(4, quad);
  // The legacy cell layout stores a point count before the ids of each cell, so value 0 is the
  // count and values 1 to 3 are the corners of the first triangle.
  const vtkIdType firstTriangle[3] = { data->GetPolys()->GetData()->GetValue(1),
    data->GetPolys()->GetData()->GetValue(2), data->GetPolys()->GetData()->GetValue(3) };
  data->GetPolys()->InsertNextCell(3, firstTriangle); // same triangle, larger id
  const vtkIdType strip[5] = { add(-1, -2, -2), add(-1, -1.5, -2.5), add(0, -2, -2),
    add(0, -1.5, -2.5), add(1, -2, -2.2) };
  strips->InsertNextCell(5, strip);
  data->SetVerts(verts);
  data->SetLines(lines);
  data->SetStrips(strips);
  // GetCell and the cell count rely on the built cell table, so it is rebuilt once the extra
  // polygons, lines and strips are in place.
  data->BuildCells();

  orvane::ClosestCellTree tree;
  tree.Build(data);
  std::vector<std::array<double, 3>> queries;
  std::mt19937 generator(3);
  std::uniform_real_distribution<double> uniform(-3, 3);
  for (int i = 0; i < 400; ++i)
  {
    queries.push_back({ uniform(generator), uniform(generator), uniform(generator) });
  }
  // Queries exactly on a corner of each kind of cell test the zero-distance case.
  for (vtkIdType id : { v[0], line[1], quad[2], strip[4] })
  {
    queries.push_back(
      { points->GetPoint(id)[0], points->GetPoint(id)[1], points->GetPoint(id)[2] });
  }
  // On the repeated triangle: both ids are at distance 0.
  double onTriangle[3] = { 0, 0, 0 };
  for (vtkIdType id : firstTriangle)
  {
    for (int k = 0; k < 3; ++k)
    {
      onTriangle[k] += points->GetPoint(id)[k] / 3;
    }
  }
  queries.push_back({ onTriangle[0], onTriangle[1], onTriangle[2] });
  orvane::ClosestCellTree::Result tie;
  ASSERT_TRUE(tree.FindClosestPoint(onTriangle, tie));
  // The triangle is the first polygon, cell 2, and its copy has a larger id. Both contain the
  // point, so the answer shows that ties go to the smaller id.
  EXPECT_EQ(tie.CellId, 2); // after the vertex and line cells

  // Carries the hint from one query to the next, the way a caller walking through neighbouring
  // points would use it.
  std::int32_t chained = -1;
  for (size_t q = 0; q < queries.size(); ++q)
  {
    SCOPED_TRACE(q);
    const double* x = queries[q].data();
    double best = std::numeric_limits<double>::infinity();
    vtkIdType bestCell = -1;
    for (vtkIdType c = 0; c < data->GetNumberOfCells(); ++c)
    {
      double closest[3], pcoords[3], weights[32], d2;
      int subId;
      data->GetCell(c)->EvaluatePosition(x, closest, subId, pcoords, d2, weights);
      // The margin keeps a later cell from replacing an earlier one through rounding alone, so
      // bestCell stays the smallest id among cells that are practically equal.
      if (d2 < best - 1e-12)
      {
        best = d2;
        bestCell = c;
      }
    }
    orvane::ClosestCellTree::Result plain;
    ASSERT_TRUE(tree.FindClosestPoint(x, plain));
    EXPECT_NEAR(plain.Distance2, best, 1e-12);
    // Near-ties (a shared corner reached through two cells) may go either
    // way by rounding; the cell found must be as close as VTK's.
    double closest[3], pcoords[3], weights[32], d2;
    int subId;
    data->GetCell(plain.CellId)->EvaluatePosition(x, closest, subId, pcoords, d2, weights);
    EXPECT_NEAR(d2, best, 1e-12) << "cell " << plain.CellId << " instead of " << bestCell;
    // Besides the chained hint and small valid numbers, the list has a negative one and one far
    // beyond the tree. Those must act as poor hints at worst, neither failing nor changing the
    // answer.
    for (std::int32_t hint :
      { chained, std::int32_t(q % 7), std::int32_t(-5), std::int32_t(1 << 30) })
    {
      std::int32_t h = hint;
      orvane::ClosestCellTree::Result hinted;
      ASSERT_TRUE(tree.FindClosestPoint(x, hinted, &h));
      // Hints may only speed up the search, so distance, cell, point and triangle must match bit
      // for bit, even though the comparison with VTK above needs a tolerance.
      EXPECT_EQ(hinted.Distance2, plain.Distance2);
      EXPECT_EQ(hinted.CellId, plain.CellId);
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_EQ(hinted.Point[k], plain.Point[k]);
        EXPECT_EQ(hinted.Triangle[k], plain.Triangle[k]);
      }
      if (hint == chained)
      {
        chained = h;
      }
    }
  }
  // A NaN coordinate compares false with every distance, so no closest point exists and the call
  // must report failure. A tree built from null reports the same for a valid query.
  const double nan[3] = { std::nan(""), 0, 0 };
  orvane::ClosestCellTree::Result result;
  EXPECT_FALSE(tree.FindClosestPoint(nan, result));
  orvane::ClosestCellTree empty;
  empty.Build(nullptr);
  EXPECT_FALSE(empty.FindClosestPoint(queries[0].data(), result));
}

// Parallel triangles at x = 0.8^i: the area split keeps peeling off a few,
// so the tree gets deep and falls back to median splits; answers stay exact.
TEST(ClosestCellTree, DeepTreeOfGeometricallySpacedTriangles)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> triangles;
  for (int i = 0; i < 400; ++i)
  {
    const double x = std::pow(0.8, i);
    const vtkIdType ids[3] = { points->InsertNextPoint(x, 0, 0), points->InsertNextPoint(x, 1, 0),
      points->InsertNextPoint(x, 0, 1) };
    triangles->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> data;
  data->SetPoints(points);
  data->SetPolys(triangles);
  orvane::ClosestCellTree tree;
  tree.Build(data);
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> uniform(-0.5, 1.5);
  for (int q = 0; q < 200; ++q)
  {
    // Even queries shrink x to between -5e-7 and 1.5e-6. From i = 61 on, 0.8^i falls below 1.5e-6,
    // so these queries land among the tightly packed triangles in the deep part of the tree, while
    // odd ones cover the whole range.
    const double x[3] = { uniform(generator) * (q % 2 ? 1 : 1e-6), uniform(generator),
      uniform(generator) };
    double best = std::numeric_limits<double>::infinity();
    for (vtkIdType c = 0; c < data->GetNumberOfCells(); ++c)
    {
      double closest[3], pcoords[3], weights[3], d2;
      int subId;
      data->GetCell(c)->EvaluatePosition(x, closest, subId, pcoords, d2, weights);
      best = std::min(best, d2);
    }
    orvane::ClosestCellTree::Result result;
    ASSERT_TRUE(tree.FindClosestPoint(x, result));
    EXPECT_NEAR(result.Distance2, best, 1e-12) << "query " << q;
  }
}

// --- vtkPolyDataDifference ---------------------------------------------------------

TEST(PolyDataDifference, SignedDistancesOutsidePositiveInsideNegative)
{
  auto cube = MakeCube();
  // The sign depends on the target's normals, so the test stops here if the cube has lost them.
  ASSERT_NE(cube->GetPointData()->GetNormals(), nullptr);
  auto source =
    MakePointCloud({ { 0, 0, 2 }, { 0, 0, 0.5 }, { 3, 0, 0 }, { 0.2, -0.6, 0 }, { 0, 0, 1 } });
  // The nearest faces are, in order, z = 1, z = 1, x = 1, y = -1 and z = 1. The fourth point is
  // 0.4 away from y = -1 and inside, hence -0.4; the last lies on a face and gives 0.
  const double expected[] = { 1, -0.5, 2, -0.4, 0 };
  for (bool signedDistance : { false, true })
  {
    SCOPED_TRACE(signedDistance);
    vtkNew<vtkPolyDataDifference> difference;
    difference->SetSignedDistance(signedDistance);
    difference->SetInputData(source);
    difference->SetTargetData(cube);
    difference->Update();
    vtkPolyData* output = difference->GetOutput();
    ASSERT_EQ(output->GetNumberOfPoints(), 5);
    EXPECT_EQ(output->GetNumberOfVerts(), 5);
    vtkDataArray* scalars = output->GetPointData()->GetScalars();
    ASSERT_NE(scalars, nullptr);
    EXPECT_EQ(scalars->GetNumberOfComponents(), 1);
    EXPECT_EQ(scalars->GetName(), nullptr);
    for (vtkIdType i = 0; i < 5; ++i)
    {
      // The unsigned run must give the same magnitudes, so one table serves both modes.
      const double e = signedDistance ? expected[i] : std::abs(expected[i]);
      EXPECT_NEAR(scalars->GetTuple1(i), e, 1e-6) << "point " << i;
    }
  }
}

TEST(PolyDataDifference, ParallelRunEqualsSerialRun)
{
  auto target = MakeLumpySurface(60, 30);
  auto source = RandomCloud(20000, 1.6, 7);
  auto run = [&](const char* backend) {
    vtkSMPTools::SetBackend(backend);
    vtkNew<vtkPolyDataDifference> difference;
    difference->SignedDistanceOn();
    difference->SetInputData(source);
    difference->SetTargetData(target);
    difference->Update();
    // The smart pointer keeps the scalars alive after the filter that made them is destroyed at
    // the end of the lambda.
    auto result =
      vtkSmartPointer<vtkDataArray>(difference->GetOutput()->GetPointData()->GetScalars());
    return result;
  };
  auto serial = run("Sequential");
  auto parallel = run("TBB");
  vtkSMPTools::SetBackend("TBB");
  ASSERT_EQ(serial->GetNumberOfTuples(), 20000);
  int negative = 0;
  for (vtkIdType i = 0; i < 20000; ++i)
  {
    // Each point's distance must not depend on how the range is divided among threads, so the
    // values are compared exactly.
    ASSERT_EQ(serial->GetTuple1(i), parallel->GetTuple1(i));
    negative += serial->GetTuple1(i) < 0;
  }
  EXPECT_GT(negative, 1000); // the sign is in use
}

TEST(PolyDataDifference, NonTriangleTargetCellsStayUnsigned)
{
  vtkNew<vtkPlaneSource> plane; // quads, normals +z
  plane->SetResolution(4, 4);
  plane->Update();
  // The point lies 0.25 below a plane whose normals point up, so a signed result would be -0.25.
  // The expected +0.25 shows that the filter reports the quads as an error and still delivers the
  // unsigned distance.
  auto source = MakePointCloud({ { 0, 0, -0.25 } });
  vtkNew<vtkPolyDataDifference> difference;
  difference->SignedDistanceOn();
  difference->SetInputData(source);
  difference->SetTargetConnection(plane->GetOutputPort());
  ErrorRecorder errors(difference);
  difference->Update();
  EXPECT_TRUE(errors.Saw("Update: Only able to handle triangles"));
  EXPECT_NEAR(difference->GetOutput()->GetPointData()->GetScalars()->GetTuple1(0), 0.25, 1e-12);
}

TEST(PolyDataDifference, SamplingModeStepAndBorderThreshold)
{
  auto target = MakeGridPlane(10, 10);
  // 1000 points above the middle, point i at height i.
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 1000; ++i)
  {
    points->InsertNextPoint(5, 5, i);
  }
  vtkNew<vtkPolyData> source;
  source->SetPoints(points);
  // The lambda captures target by reference, so the reassignment near the end of the test changes
  // what later calls measure against.
  auto run = [&](vtkPolyData* input, int landmarks) {
    vtkNew<vtkPolyDataDifference> difference;
    difference->ExcludeEdgePointsOn();
    difference->SetMaximumNumberOfLandmarks(landmarks);
    difference->SetInputData(input);
    difference->SetTargetData(target);
    difference->Update();
    auto result = vtkSmartPointer<vtkPolyData>::New();
    result->DeepCopy(difference->GetOutput());
    return result;
  };
  // 1000 / 300 gives a step of 3, and the output ends at 300 points although that step would reach
  // 334. The last one is source point 299 * 3 = 897, whose z equals its index.
  auto sampled = run(source, 300);
  ASSERT_EQ(sampled->GetNumberOfPoints(), 300);
  EXPECT_EQ(sampled->GetNumberOfVerts(), 300);
  EXPECT_EQ(sampled->GetNumberOfPolys(), 0);
  EXPECT_EQ(sampled->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(sampled->GetPoint(299)[2], 897);
  EXPECT_EQ(sampled->GetPointData()->GetScalars()->GetTuple1(100), 300);
  // A limit of -1 means every point is examined, while 0 means none and yields an empty output,
  // not an error.
  EXPECT_EQ(run(source, -1)->GetNumberOfPoints(), 1000);
  EXPECT_EQ(run(source, 0)->GetNumberOfPoints(), 0);

  // Closest target points 0.3 (squared 0.09) and 0.33 (0.1089) from the
  // border x = 0: the first is dropped, the second kept.
  auto nearBorder = MakePointCloud({ { 0.3, 5, 1 }, { 0.33, 5, 1 }, { -2, 5, 0 } });
  auto kept = run(nearBorder, -1);
  ASSERT_EQ(kept->GetNumberOfPoints(), 1);
  EXPECT_NEAR(kept->GetPoint(0)[0], 0.33, 1e-6);

  // A closed target has no border: every examined point stays.
  target = MakeLumpySurface(20, 10);
  EXPECT_EQ(run(source, -1)->GetNumberOfPoints(), 1000);
}

// --- vtkPolyDataProjection ----------------------------------------------------------

TEST(PolyDataProjection, PlaneOntoLargerPlane)
{
  auto source = MakeGridPlane(2, 4, 1.0);
  auto target = MakeGridPlane(10, 5, 0.0);
  vtkNew<vtkPolyDataProjection> projection;
  projection->SetInputData(source);
  projection->SetTargetData(target);
  projection->Update();
  vtkPolyData* output = projection->GetOutput();
  ASSERT_EQ(output->GetNumberOfPoints(), source->GetNumberOfPoints());
  EXPECT_EQ(output->GetNumberOfPolys(), source->GetNumberOfPolys());
  vtkPolyData* field = projection->GetDisplacementField();
  ASSERT_EQ(field->GetNumberOfPoints(), source->GetNumberOfPoints());
  EXPECT_EQ(field->GetNumberOfVerts(), source->GetNumberOfPoints());
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    EXPECT_EQ(output->GetPoint(i)[2], 0.0);
    EXPECT_EQ(output->GetPoint(i)[0], source->GetPoint(i)[0]);
    // The field stores each displacement vector as the coordinates of a point. Moving from z = 1
    // straight down to z = 0 gives (0, 0, -1) for every source point.
    const double* d = field->GetPoint(i);
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], -1.0);
  }
}
