#include "AlignmentFixtures.h"
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "OperationRegistry.h"

#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>

using namespace orvane;
using namespace orvane_test;

namespace
{
struct AlignmentScene : ::testing::Test
{
  AlignmentScene() { scene.InitScene(); }
  int Add(vtkPolyData* data, const std::string& name)
  {
    scene.NewResultObject(data, name);
    return scene.GetNumberOfObjects() - 1;
  }
  C3DScene scene;
};

// The matrix text (four lines of four numbers) as a row-major 4x4; false
// when it is not that.
bool ParseMatrix(const std::string& text, double matrix[16])
{
  std::istringstream lines(text);
  lines.imbue(std::locale::classic());
  std::string line;
  for (int r = 0; r < 4; ++r)
  {
    if (!std::getline(lines, line))
    {
      return false;
    }
    std::istringstream row(line);
    row.imbue(std::locale::classic());
    std::string rest;
    for (int c = 0; c < 4; ++c)
    {
      if (!(row >> matrix[4 * r + c]))
      {
        return false;
      }
    }
    if (row >> rest)
    {
      return false;
    }
  }
  return !std::getline(lines, line);
}

// Rotation angle (degrees) and translation length left by `matrix` after
// `pose`, which it should undo.
void Residual(const std::string& text, vtkLinearTransform* pose, double& degrees, double& shift)
{
  double matrix[16];
  ASSERT_TRUE(ParseMatrix(text, matrix)) << text;
  const std::array<double, 16> left = TimesPose(matrix, pose);
  degrees = RotationAngleDegrees(left.data());
  shift = std::sqrt(left[3] * left[3] + left[7] * left[7] + left[11] * left[11]);
}

// Two views of the lumpy body 60 degrees apart, sampled apart (the source
// from a finer surface), the source moved by `pose`.
struct ViewPair
{
  vtkSmartPointer<vtkPolyData> Source, Target;
};
ViewPair MakeViewPair(vtkLinearTransform* pose, bool withNormals)
{
  static vtkSmartPointer<vtkPolyData> fine = MakeLumpySurface(170, 86);
  static vtkSmartPointer<vtkPolyData> coarse = MakeLumpySurface(150, 76);
  const double c = std::cos(vtkMath::RadiansFromDegrees(60.0));
  const double s = std::sin(vtkMath::RadiansFromDegrees(60.0));
  return { MakeView(fine, { s, 0.2, c }, pose, withNormals),
    MakeView(coarse, { 0, 0.2, 1 }, nullptr, withNormals) };
}
} // namespace

// From any start pose, with or without normals of the objects' own, the
// pose comes out within a small fraction of a degree.
TEST_F(AlignmentScene, AlignsAPairOfPartialViewsFromAnyStart)
{
  struct Case
  {
    const char* Name;
    double Degrees;
    std::array<double, 3> Axis;
    bool WithNormals;
  };
  const Case cases[] = {
    { "180 about x, normals", 180, { 1, 0, 0 }, true },
    { "180 about (1,1,1), no normals", 180, { 1, 1, 1 }, false },
    { "90 about z, normals", 90, { 0, 0, 1 }, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkTransform> pose = MakePose(c.Degrees, c.Axis, { 3, -1, 2 });
    const ViewPair pair = MakeViewPair(pose, c.WithNormals);
    const int source = Add(pair.Source, "source");
    const int target = Add(pair.Target, "target");
    const OperationOutcome outcome = RunOperation(scene, "align", { source, target }, {});
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    double degrees = 0, shift = 0;
    Residual(outcome.Texts.at("matrix"), pose, degrees, shift);
    EXPECT_LT(degrees, 0.05);
    EXPECT_LT(shift, 1e-3);
    // The result is the source moved onto the target.
    ASSERT_EQ(outcome.Created.size(), 1u);
    vtkPolyData* moved =
      scene.GetSurface(static_cast<unsigned int>(outcome.Created[0]))->GetPolyData();
    ASSERT_EQ(moved->GetNumberOfPoints(), pair.Source->GetNumberOfPoints());
    double p[3], q[3];
    pair.Source->GetPoint(0, p);
    pose->GetInverse()->TransformPoint(p, q);
    EXPECT_LT(std::sqrt(vtkMath::Distance2BetweenPoints(moved->GetPoint(0), q)), 1e-2);
    EXPECT_GT(outcome.Figures.at("coarse-fitness"), 0.3);
    EXPECT_GT(outcome.Figures.at("overlap"), 0.3);
    EXPECT_NE(outcome.Report.find("Coarse fitness: "), std::string::npos);
  }
}

// The same inputs give the same matrix to the last digit, on one thread as
// on many.
TEST_F(AlignmentScene, AlignmentIsDeterministic)
{
  vtkSmartPointer<vtkTransform> pose = MakePose(150, { 0, 1, 1 }, { 0, 2, 0 });
  const ViewPair pair = MakeViewPair(pose, false);
  const int source = Add(pair.Source, "source");
  const int target = Add(pair.Target, "target");
  const std::string backend = vtkSMPTools::GetBackend();
  const OperationOutcome first = RunOperation(scene, "align", { source, target }, {});
  vtkSMPTools::SetBackend("Sequential");
  const OperationOutcome serial = RunOperation(scene, "align", { source, target }, {});
  vtkSMPTools::SetBackend(backend.c_str());
  const OperationOutcome again = RunOperation(scene, "align", { source, target }, {});
  ASSERT_TRUE(first.Succeeded && serial.Succeeded && again.Succeeded);
  EXPECT_EQ(first.Texts.at("matrix"), serial.Texts.at("matrix"));
  EXPECT_EQ(first.Texts.at("matrix"), again.Texts.at("matrix"));
  EXPECT_EQ(first.Report, serial.Report);
}

// Three views in known poses come out in the frame of the first, the
// merged cloud holding all their points.
TEST_F(AlignmentScene, AlignsThreeViewsIntoTheFrameOfTheFirst)
{
  const vtkSmartPointer<vtkTransform> poses[] = { MakePose(0, { 0, 0, 1 }, { 0, 0, 0 }),
    MakePose(120, { 1, 0.3, 0 }, { 4, 0, 1 }), MakePose(200, { 0.2, -1, 0.5 }, { -2, 3, 0 }) };
  const double angles[] = { 0, 55, 110 };
  vtkIdType total = 0;
  for (int k = 0; k < 3; ++k)
  {
    // Each view samples the body afresh.
    vtkSmartPointer<vtkPolyData> surface = MakeLumpySurface(150 + 10 * k, 76 + 4 * k);
    const double a = vtkMath::RadiansFromDegrees(angles[k]);
    vtkSmartPointer<vtkPolyData> view =
      MakeView(surface, { std::sin(a), 0.1, std::cos(a) }, poses[k], k != 1);
    total += view->GetNumberOfPoints();
    Add(view, "view" + std::to_string(k));
  }
  const OperationOutcome outcome = RunOperation(scene, "align-views", {}, {});
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  for (int k = 0; k < 3; ++k)
  {
    SCOPED_TRACE(k);
    double degrees = 0, shift = 0;
    Residual(outcome.Texts.at("matrices/" + std::to_string(k)), poses[k], degrees, shift);
    EXPECT_LT(degrees, 0.1);
    EXPECT_LT(shift, 2e-3);
  }
  ASSERT_EQ(outcome.Created.size(), 1u);
  vtkPolyData* merged =
    scene.GetSurface(static_cast<unsigned int>(outcome.Created[0]))->GetPolyData();
  EXPECT_EQ(merged->GetNumberOfPoints(), total);
  // Not every view has normals, so the merged cloud has none.
  EXPECT_EQ(merged->GetPointData()->GetNormals(), nullptr);
}

TEST_F(AlignmentScene, RefusesWhatItCannotAlign)
{
  vtkSmartPointer<vtkTransform> pose = MakePose(90, { 0, 0, 1 }, { 0, 0, 0 });
  const ViewPair pair = MakeViewPair(pose, true);
  const int source = Add(pair.Source, "source");
  const int target = Add(pair.Target, "target");
  vtkNew<vtkPolyData> two;
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  two->SetPoints(points);
  const int tiny = Add(two, "tiny");

  OperationOutcome outcome = RunOperation(scene, "align", { source, tiny }, {});
  EXPECT_FALSE(outcome.Succeeded);
  EXPECT_EQ(outcome.Reason, "tiny has too few points to align");

  // A flat patch shares no shape with the body: it joins no pair.
  const int flat = Add(MakeGridPlane(2.0, 60), "flat");
  const int before = scene.GetNumberOfObjects();
  outcome = RunOperation(scene, "align-views", { source, target, flat }, {});
  EXPECT_FALSE(outcome.Succeeded);
  EXPECT_EQ(outcome.Reason, "No overlap found that joins these views to the first: flat");
  EXPECT_EQ(scene.GetNumberOfObjects(), before);
}
