/*
 * Checks AlignByPointPairs, which carries one surface onto another from a few picked point pairs.
 * The fixture makes the target by moving the source's world points with a known motion, so the
 * matrix text of an outcome can be held against the truth. Pairs() derives exact picks from the
 * same motion, and the tests use them as they are, spoil them or shift them. The source sits at
 * index 0 and the target at 1, so a copied result lands at 2 and is removed before another run
 * counts on that index.
 */
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "RegistrationFixtures.h"
#include "TestData.h"

#include <vtkActor.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane_test;

namespace
{
// A lumpy surface as source, placed off the origin, and as target the same
// geometry moved by a known rigid motion of its world pose.
struct PairScene : ::testing::Test
{
  PairScene()
    : motion(MakeRigidMotion(70, 0.8))
  {
    scene.InitScene();
    scene.NewResultObject(MakeLumpySurface(30, 15), "src");
    scene.GetActor(0)->SetPosition(0.5, -0.25, 0.1);
    // The world copy includes the actor's position, so the motion relates positions as seen, not
    // the source's own coordinates. The target's actor is never placed, so its own points already
    // are world positions and can be compared with a WorldCopy() directly.
    vtkSmartPointer<vtkPolyData> world = scene.GetSurface(0)->WorldCopy();
    vtkNew<vtkTransformPolyDataFilter> move;
    move->SetTransform(motion);
    move->SetInputData(world);
    move->Update();
    scene.NewResultObject(move->GetOutput(), "tgt");
  }

  // The pairs of the source's points `ids`, each with its moved position.
  std::vector<PointPair> Pairs(const std::vector<vtkIdType>& ids)
  {
    std::vector<PointPair> pairs;
    vtkSmartPointer<vtkPolyData> world = scene.GetSurface(0)->WorldCopy();
    for (vtkIdType id : ids)
    {
      PointPair pair;
      world->GetPoint(id, pair.Source.data());
      motion->TransformPoint(pair.Source.data(), pair.Target.data());
      pairs.push_back(pair);
    }
    return pairs;
  }

  vtkSmartPointer<vtkTransform> motion;
  C3DScene scene;
};

// The "matrix" text of an outcome, row by row.
std::array<double, 16> MatrixOf(const OperationOutcome& outcome)
{
  std::array<double, 16> m;
  // NaN fails every EXPECT_NEAR, so an outcome without a matrix text cannot pass as a matrix of
  // zeros.
  m.fill(std::numeric_limits<double>::quiet_NaN());
  const auto text = outcome.Texts.find("matrix");
  if (text != outcome.Texts.end())
  {
    std::istringstream in(text->second);
    in.imbue(std::locale::classic());
    for (double& value : m)
    {
      in >> value;
    }
  }
  return m;
}

// The largest difference of two sets of points (same count).
double LargestPointDifference(vtkPolyData* a, vtkPolyData* b)
{
  EXPECT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
  double largest = 0;
  // Bounded by the smaller count, because the EXPECT above reports a mismatch but does not stop
  // the loop. With no points the result is 0.
  for (vtkIdType i = 0; i < std::min(a->GetNumberOfPoints(), b->GetNumberOfPoints()); ++i)
  {
    largest =
      std::max(largest, std::sqrt(vtkMath::Distance2BetweenPoints(a->GetPoint(i), b->GetPoint(i))));
  }
  return largest;
}
} // namespace

TEST_F(PairScene, FourPairsRecoverTheRigidPoseExactly)
{
  const std::vector<PointPair> pairs = Pairs({ 3, 40, 170, 301 });
  // The copy runs first because replacing changes the source itself; after that the pairs would no
  // longer describe where it lies.
  for (const bool replace : { false, true })
  {
    SCOPED_TRACE(replace ? "replace" : "copy");
    PointPairParameters parameters;
    parameters.Replace = replace;
    const OperationOutcome outcome = scene.AlignByPointPairs(0, 1, pairs, parameters);
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    const std::array<double, 16> m = MatrixOf(outcome);
    for (int i = 0; i < 16; ++i)
    {
      // Row by row: i = 6 is row 1, column 2. The matrix has to equal the world motion although
      // the source's actor is offset, so that offset must not be mixed into it.
      EXPECT_NEAR(m[i], motion->GetMatrix()->GetElement(i / 4, i % 4), 1e-12) << i;
    }
    EXPECT_EQ(outcome.Figures.at("pairs"), 4);
    EXPECT_LT(outcome.Figures.at("pair-rms-distance"), 1e-12);
    EXPECT_LT(outcome.Figures.at("pair-max-distance"), 1e-12);

    const std::vector<int> result = outcome.OutputsOf("result");
    ASSERT_EQ(result.size(), 1u);
    CSurfaceObject* moved = scene.GetSurface(static_cast<unsigned int>(result[0]));
    EXPECT_LT(
      LargestPointDifference(moved->WorldCopy(), scene.GetSurface(1)->GetPolyData()), 1e-12);
    if (replace)
    {
      EXPECT_EQ(result[0], 0);
      EXPECT_EQ(moved->GetName(), "src");
      EXPECT_TRUE(scene.CanUndo(0));
    }
    else
    {
      EXPECT_EQ(outcome.Created, std::vector<int>{ 2 });
      EXPECT_EQ(moved->GetName(), "src_PairAlignedTo_tgt");
      // Back to two objects, so the in-place run starts from the same scene.
      scene.RemoveSurface(2);
    }
  }
}

TEST_F(PairScene, UnusablePairsAreRefusedAndNothingMoves)
{
  std::vector<PointPair> collinearSource = Pairs({ 1, 2, 3 });
  // Copied before the loop overwrites the sources: this set keeps its real source points, so the
  // check of the target points is the one that refuses it.
  std::vector<PointPair> collinearTarget = collinearSource;
  std::vector<PointPair> coincident = collinearSource;
  std::vector<PointPair> notFinite = Pairs({ 3, 40, 170 });
  for (int k = 0; k < 3; ++k)
  {
    // Multiples of one direction: (0, 0, 0), (0.1, 0.2, -0.3), (0.2, 0.4, -0.6). Such points leave
    // the turn about their line undetermined.
    collinearSource[k].Source = { 0.1 * k, 0.2 * k, -0.3 * k };
    collinearTarget[k].Target = { 1.0 + k, 2.0, 3.0 };
    coincident[k].Source = { 0.5, 0.5, 0.5 };
  }
  notFinite[1].Target[2] = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* name;
    unsigned int source, target;
    std::vector<PointPair> pairs;
    const char* reason;
  };
  // Each case spoils one input and expects the exact reason. Points at one place are reported as
  // lying on one line.
  const std::vector<Case> cases = {
    { "two pairs", 0, 1, Pairs({ 3, 40 }), "At least 3 point pairs are needed" },
    { "no pairs", 0, 1, {}, "At least 3 point pairs are needed" },
    { "collinear source", 0, 1, collinearSource, "The source points lie on one line" },
    { "collinear target", 0, 1, collinearTarget, "The target points lie on one line" },
    { "one place", 0, 1, coincident, "The source points lie on one line" },
    { "not finite", 0, 1, notFinite, "A point of the pairs is not a finite number" },
    { "same object", 1, 1, Pairs({ 3, 40, 170 }),
      "The source and the target must be two different objects" },
    { "bad index", 0, 5, Pairs({ 3, 40, 170 }), "Selected objects not valid!" },
  };
  const vtkSmartPointer<vtkPolyData> before = scene.GetSurface(0)->WorldCopy();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    PointPairParameters parameters;
    // In place is the mode in which a refused run could damage the source or leave an undo step
    // behind.
    parameters.Replace = true;
    const OperationOutcome outcome =
      scene.AlignByPointPairs(c.source, c.target, c.pairs, parameters);
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Reason, c.reason);
    EXPECT_EQ(scene.GetNumberOfObjects(), 2);
    EXPECT_FALSE(scene.CanUndo(0));
    EXPECT_LT(LargestPointDifference(scene.GetSurface(0)->WorldCopy(), before), 1e-12);
  }
}

TEST_F(PairScene, ICPRefinesRoughPairsAndAFailedRunMovesNothing)
{
  // Picks off by up to 4 % of the object's size.
  std::vector<PointPair> pairs = Pairs({ 3, 40, 170, 301 });
  const double offsets[4][3] = { { 0.04, 0, -0.02 }, { -0.03, 0.03, 0 }, { 0, -0.04, 0.03 },
    { 0.02, 0.02, 0.04 } };
  for (int k = 0; k < 4; ++k)
  {
    for (int i = 0; i < 3; ++i)
    {
      // Only the targets are shifted, by 0.042 to 0.049 each, so the pairs no longer fit one rigid
      // motion exactly.
      pairs[k].Target[i] += offsets[k][i];
    }
  }
  PointPairParameters parameters;
  OperationOutcome rough = scene.AlignByPointPairs(0, 1, pairs, parameters);
  ASSERT_TRUE(rough.Succeeded) << rough.Reason;
  // The rough outcome keeps its matrix as text, so it can still be measured after its object is
  // gone.
  scene.RemoveSurface(2);

  parameters.RefineWithICP = true;
  parameters.ICP.CalculateErrors = false;
  const OperationOutcome refined = scene.AlignByPointPairs(0, 1, pairs, parameters);
  ASSERT_TRUE(refined.Succeeded) << refined.Reason;
  ASSERT_EQ(refined.OutputsOf("result"), std::vector<int>{ 2 });
  EXPECT_EQ(scene.GetSurfaceName(2), "src_PairAlignedTo_tgt");
  vtkMatrix4x4* truth = motion->GetMatrix();
  // Multiplies the found matrix by the inverse of the truth, which gives the identity for a
  // perfect result. Only the rotation is measured here; the point comparison below also covers the
  // translation.
  auto residual = [&](const OperationOutcome& outcome) {
    std::array<double, 16> m = MatrixOf(outcome);
    vtkNew<vtkMatrix4x4> inverse;
    vtkMatrix4x4::Invert(truth, inverse);
    double product[16];
    vtkMatrix4x4::Multiply4x4(m.data(), &inverse->Element[0][0], product);
    return RotationAngleDegrees(product);
  };
  EXPECT_GT(residual(rough), 1.0);
  EXPECT_LT(residual(refined), 0.05);
  // A good refinement moves away from the wrong picks. At the true pose the pairs are apart by
  // their offsets, with a root mean square of sqrt(0.0087 / 4), about 0.047.
  EXPECT_GT(refined.Figures.at("refined-pair-rms-distance"), 0.02);
  EXPECT_EQ(refined.Figures.count("iterations"), 1u);
  EXPECT_LT(
    LargestPointDifference(scene.GetSurface(2)->WorldCopy(), scene.GetSurface(1)->GetPolyData()),
    1e-3);
  scene.RemoveSurface(2);

  // A run that ICP refuses leaves the scene as it was, also in place.
  parameters.ICP.MaximumNumberOfLandmarks = 0;
  const vtkSmartPointer<vtkPolyData> before = scene.GetSurface(0)->WorldCopy();
  // The same pairs were accepted above, so it is the refinement that fails here, and the pose
  // found from the pairs must be dropped with it.
  for (const bool replace : { false, true })
  {
    SCOPED_TRACE(replace ? "replace" : "copy");
    parameters.Replace = replace;
    const OperationOutcome failed = scene.AlignByPointPairs(0, 1, pairs, parameters);
    EXPECT_FALSE(failed.Succeeded);
    EXPECT_FALSE(failed.Reason.empty());
    EXPECT_EQ(scene.GetNumberOfObjects(), 2);
    EXPECT_EQ(scene.GetSurfaceName(0), "src");
    EXPECT_LT(LargestPointDifference(scene.GetSurface(0)->WorldCopy(), before), 1e-12);
  }
}
