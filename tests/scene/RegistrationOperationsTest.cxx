/*
 * Runs the scene's registration operations (compare, ICP, closest points, projection, merge and
 * transform) on small generated shapes and checks the outcome they return together with the scene
 * they leave. Add() puts shapes into the scene and gives back their indices, the operations take
 * those indices, and results are read back through Geometry() or the outcome's texts and figures.
 * For ICP the source is moved by a known motion, so ReadMatrix() followed by ResidualAngle() tells
 * how far the found pose is from undoing it. Tests that expect a fixed result index depend on the
 * order in which objects were added.
 */
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "RegistrationFixtures.h"
#include "TestData.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

using namespace orvane;

using namespace orvane_test;

namespace
{
struct RegistrationScene : ::testing::Test
{
  RegistrationScene() { scene.InitScene(); }
  unsigned int Add(vtkPolyData* data, const std::string& name)
  {
    scene.NewResultObject(data, name);
    // A new object goes to the end of the list, so its index is the count less one: 0 for the
    // first, 1 for the second.
    return static_cast<unsigned int>(scene.GetNumberOfObjects() - 1);
  }
  // The object's own coordinates, without its actor's placement. A result that is right here has
  // its world position written into the points.
  vtkPolyData* Geometry(unsigned int index) { return scene.GetSurface(index)->GetPolyData(); }
  C3DScene scene;
};

// Compares exactly, without a tolerance. That suits a placement that was reset, but not a matrix
// that was computed.
bool IsIdentity(vtkMatrix4x4* m)
{
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (m->GetElement(i, j) != (i == j ? 1.0 : 0.0))
        return false;
  return true;
}

// The ICP parameters that move `applyTo` (0 the source, 1 a copy of it).
ICPParameters AppliedTo(int applyTo)
{
  ICPParameters parameters;
  parameters.ApplyTo = applyTo;
  return parameters;
}

// Reads the "matrix" text of an ICP outcome (four lines of four numbers,
// row by row) into `matrix`; false when it is not that.
bool ReadMatrix(const OperationOutcome& outcome, double matrix[16])
{
  const auto text = outcome.Texts.find("matrix");
  if (text == outcome.Texts.end())
  {
    return false;
  }
  // Stricter than reading sixteen numbers in a row: going line by line also catches a wrong
  // layout. On failure `matrix` may already be partly filled, so callers have to check the result
  // first.
  std::istringstream lines(text->second);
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
    for (int c = 0; c < 4; ++c)
    {
      if (!(row >> matrix[4 * r + c]))
      {
        return false;
      }
    }
    std::string rest;
    // Anything after the fourth number, such as a fifth one, makes the line invalid.
    if (row >> rest)
    {
      return false;
    }
  }
  // The text may end after the fourth line or go on with an empty one; a fifth line with content
  // is refused.
  return !std::getline(lines, line) || line.empty();
}

// The figure `name` of an outcome; NaN, and a failure, when it has none.
double Figure(const OperationOutcome& outcome, const std::string& name)
{
  const auto found = outcome.Figures.find(name);
  if (found == outcome.Figures.end())
  {
    ADD_FAILURE() << "no figure " << name;
    // Comparisons with NaN are false, so the caller's own expectation fails too instead of passing
    // on a made-up value.
    return std::nan("");
  }
  return found->second;
}
} // namespace

TEST_F(RegistrationScene, BadIndicesAndUnusableTargetsAreRefused)
{
  const unsigned int surface = Add(MakeSphere(), "sphere");
  // Two points and no triangles: this cloud serves both as a target without a surface to compare
  // with and as one too small for ICP.
  const unsigned int cloud = Add(MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 } }), "cloud");
  const struct
  {
    const char* Name;
    std::function<OperationOutcome()> Operation;
    const char* Message;
  } cases[] = {
    { "compare", [&] { return scene.CompareSurfaces(0, 5, CompareParameters{}); },
      "Selected objects not valid!" },
    { "icp", [&] { return scene.RegisterICP(0, 7, -1, AppliedTo(0)); },
      "Selected objects not valid!" },
    { "closest points",
      [&] {
        return scene.FindClosestPoints(9, 0, ClosestPointsParameters{ false, 1 });
      },
      "Selected object not valid!" },
    { "project", [&] { return scene.ProjectSurface(0, 9, ProjectParameters{}); },
      "Selected objects not valid!" },
    { "merge", [&] { return scene.MergePoints(9, 0); }, "Selected objects not valid!" },
    { "compare onto a cloud",
      [&] { return scene.CompareSurfaces(surface, cloud, CompareParameters{}); },
      "Target must be a triangulated surface" },
    { "icp onto two points", [&] { return scene.RegisterICP(surface, cloud, -1, AppliedTo(0)); },
      "The target has too few points to register onto" },
  };
  // The operations run here, one by one, on the same two objects. A refused one must not add an
  // object, or the count would be off for the cases after it.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const OperationOutcome outcome = c.Operation();
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Reason, c.Message);
    EXPECT_EQ(scene.GetNumberOfObjects(), 2);
  }
}

TEST_F(RegistrationScene, CompareWithACopyOfItselfGivesZeros)
{
  const unsigned int a = Add(MakeSphere(), "a");
  const unsigned int b = Add(MakeSphere(), "b");
  // Switched off first, so that the check further down shows that the comparison itself turned the
  // bar on.
  scene.SetScalarBarVisible(false);
  CompareParameters signedDistances;
  signedDistances.Signed = true;
  OperationOutcome outcome = scene.CompareSurfaces(a, b, signedDistances);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  ASSERT_EQ(scene.GetNumberOfObjects(), 3);
  EXPECT_EQ(scene.GetSurfaceName(2), "a_ComparedTo_b");
  vtkDataArray* scalars = Geometry(2)->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  ASSERT_EQ(scalars->GetNumberOfTuples(), Geometry(a)->GetNumberOfPoints());
  for (vtkIdType i = 0; i < scalars->GetNumberOfTuples(); ++i)
  {
    EXPECT_EQ(scalars->GetTuple1(i), 0.0);
  }
  EXPECT_TRUE(scene.IsScalarBarVisible());

  // Compared where it is seen: the source moved by 0.5 along x.
  scene.GetActor(a)->SetPosition(0.5, 0, 0);
  CompareParameters replace;
  replace.Replace = true;
  outcome = scene.CompareSurfaces(a, b, replace);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_EQ(scene.GetSurfaceName(a), "a_ComparedTo_b");
  // The upper end of the range is the largest distance. A sphere shifted by 0.5 is at most about
  // 0.5 away from its old surface; the tolerance allows for the flat facets.
  EXPECT_NEAR(Geometry(a)->GetPointData()->GetScalars()->GetRange()[1], 0.5, 0.05);
  // The placement now lives in the points. If the actor kept it as well, the object would be shown
  // shifted twice.
  EXPECT_TRUE(IsIdentity(scene.GetActor(a)->GetMatrix()));
}

// Registers a surface onto itself with only the actor displaced, first into a copy and then in
// place. Because the coordinates are equal, an ICP that ignored the placement would find nothing
// to do and report an angle of 0 instead of 4.
TEST_F(RegistrationScene, ICPOnAMovedSourceRegistersTheMovedPositionAndCanReplaceIt)
{
  auto surface = MakeLumpySurface(40, 20);
  const unsigned int source = Add(surface, "src");
  const unsigned int target = Add(surface, "tgt");
  // Object coordinates are equal; only the placement differs.
  scene.GetActor(source)->SetOrientation(0, 0, 4);
  scene.GetActor(source)->SetPosition(0.02, 0, 0);

  ICPParameters settings = AppliedTo(1);
  settings.ExcludeEdgePoints = true;
  settings.MaximumNumberOfIterations = 400;
  settings.MaximumMeanDistance = 1e-6;
  OperationOutcome outcome = scene.RegisterICP(source, target, -1, settings);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  ASSERT_EQ(scene.GetNumberOfObjects(), 3);
  EXPECT_EQ(outcome.OutputsOf("result"), std::vector<int>{ 2 });
  EXPECT_EQ(outcome.Created, std::vector<int>{ 2 });
  EXPECT_EQ(scene.GetSurfaceName(2), "src_ICPAlignedTo_tgt");
  double matrix[16];
  ASSERT_TRUE(ReadMatrix(outcome, matrix));
  EXPECT_NEAR(RotationAngleDegrees(matrix), 4.0, 0.05);
  // With the constrained transform the result is the sampled point set.
  EXPECT_GT(Geometry(2)->GetNumberOfVerts(), 0);
  // The scalars of the result are its errors, so their maximum bounds the distance at the worst
  // point.
  EXPECT_LT(Geometry(2)->GetPointData()->GetScalars()->GetRange()[1], 1e-3);

  // The first run wrote to a copy, so the source is still displaced and this run has the same work
  // to do. Without the edge exclusion the whole mesh is moved, and the number of polygons must
  // stay that of the input.
  settings.ApplyTo = 0;
  settings.ExcludeEdgePoints = false;
  settings.CalculateErrors = false;
  outcome = scene.RegisterICP(source, target, -1, settings);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_EQ(scene.GetNumberOfObjects(), 3);
  EXPECT_EQ(scene.GetSurfaceName(source), "src_ICPAlignedTo_tgt");
  EXPECT_TRUE(IsIdentity(scene.GetActor(source)->GetMatrix()));
  // Replacing through RegisterICP leaves no undo step, unlike what the in-place alignment by point
  // pairs is expected to do.
  EXPECT_FALSE(scene.CanUndo(source));
  EXPECT_EQ(Geometry(source)->GetNumberOfPolys(), surface->GetNumberOfPolys());
}

namespace
{
// `surface` with every coordinate multiplied by `scale`.
vtkSmartPointer<vtkPolyData> Scaled(vtkPolyData* surface, double scale)
{
  auto result = vtkSmartPointer<vtkPolyData>::New();
  // A deep copy, because the loop overwrites the points and the caller's surface must keep its
  // size.
  result->DeepCopy(surface);
  vtkPoints* points = result->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    points->SetPoint(i, scale * p[0], scale * p[1], scale * p[2]);
  }
  return result;
}

// The points of `cloud` with lower <= z < upper.
vtkSmartPointer<vtkPolyData> Band(vtkPolyData* cloud, double lower, double upper)
{
  // Builds a bare cloud with one vertex cell per point. No point data is carried over, so normals
  // of the input are lost. The half-open range puts a point on a shared limit into one band only:
  // with limits -1, 0 and 1, z = 0 belongs to the upper band.
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    if (p[2] >= lower && p[2] < upper)
    {
      const vtkIdType id = points->InsertNextPoint(p);
      vertices->InsertNextCell(1, &id);
    }
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  result->SetVerts(vertices);
  return result;
}

// Angle in degrees of the rotation left after the registration `matrix`
// (row major) undid `motion`: 0 for a perfect registration.
double ResidualAngle(const double matrix[16], vtkTransform* motion)
{
  vtkMatrix4x4* m = motion->GetMatrix();
  double product[16];
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      product[4 * r + c] = 0;
      for (int k = 0; k < 4; ++k)
      {
        // The product is matrix * motion, so the motion acts first and the registration second. If
        // the matrix is the inverse of the motion the product is the identity and the angle 0. A
        // leftover translation does not show in this angle.
        product[4 * r + c] += matrix[4 * r + k] * m->GetElement(k, c);
      }
    }
  }
  return RotationAngleDegrees(product);
}
} // namespace

TEST_F(RegistrationScene, ICPDefaultsConvergeAlikeInMillimetresAndMetres)
{
  // The same pair at two scales 1000 apart; the defaults have no length in
  // them that would favour one.
  int iterations[2] = { 0, 0 };
  const double scales[2] = { 100.0, 0.1 };
  for (int k = 0; k < 2; ++k)
  {
    SCOPED_TRACE(scales[k]);
    auto target = Scaled(MakeLumpySurface(60, 30), scales[k]);
    // The shift grows with the surface (5 at scale 100, 0.005 at 0.1) while the angle stays, so
    // both runs pose the same problem in different units.
    auto motion = MakeRigidMotion(4, 0.05 * scales[k]);
    const unsigned int source = Add(SamplePoints(target, 3, motion), "source");
    const unsigned int onto = Add(target, "target");
    const OperationOutcome outcome = scene.RegisterICP(source, onto, -1, AppliedTo(1));
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    double matrix[16];
    ASSERT_TRUE(ReadMatrix(outcome, matrix));
    EXPECT_LT(ResidualAngle(matrix, motion), 0.001);
    // The default stop distance has to follow the size of the data: about 4.4e-4 at scale 100 and
    // 4.4e-7 at 0.1, give or take 1e-6 times the scale.
    EXPECT_NEAR(Figure(outcome, "stop-distance"), 1e-6 * scales[k] * 4.4, 1e-6 * scales[k]);
    // The real distances of the moved points to the target.
    const double rms = Figure(outcome, "rms-distance");
    EXPECT_LT(rms, 1e-4 * scales[k]);
    // The mean of distances can never exceed their root mean square, so a larger mean would point
    // to figures taken from different sets.
    EXPECT_LE(Figure(outcome, "mean-distance"), rms);
    // The source points were taken from the whole target, so each has its counterpart there.
    EXPECT_EQ(Figure(outcome, "overlap"), 1.0);
    iterations[k] = static_cast<int>(Figure(outcome, "iterations"));
    // Empties the scene, so the next scale starts with two objects of its own.
    scene.RemoveAllSurfaces();
  }
  EXPECT_NEAR(iterations[0], iterations[1], 2);
}

// Two partial scans of the lumpy surface as point clouds without normals:
// bands of two different samplings, the source z >= lower and the target
// z < upper, the source then moved by `motion`.
struct PartialPair
{
  vtkSmartPointer<vtkPolyData> Source, Target;
};
// Cuts the source band before moving it, so both limits refer to the unmoved surface and `motion`
// does not change which points overlap. With -0.6 and 0.7 the two clouds share the zone from z =
// -0.6 up to 0.7. The limits 10 and -10 leave the other ends open. The different samplings keep
// ICP from simply matching identical points.
PartialPair MakePartialPair(double lower, double upper, vtkLinearTransform* motion)
{
  auto fine = SamplePoints(MakeLumpySurface(90, 45), 1);
  auto coarse = MakeLumpySurface(50, 25);
  return { SamplePoints(Band(SamplePoints(coarse, 1), lower, 10), 1, motion),
    Band(fine, -10, upper) };
}

TEST_F(RegistrationScene, ICPOntoPointCloudTargets)
{
  auto fine = SamplePoints(MakeLumpySurface(90, 45), 1);
  auto coarse = MakeLumpySurface(50, 25);
  auto motion = MakeRigidMotion(5, 0.05);
  // Bands overlapping on about 60 % of the source's points.
  const PartialPair partial = MakePartialPair(-0.6, 0.7, motion);
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Source, Target;
    bool ExcludeEdges;
    double MaxAngle;
    double MinOverlap, MaxOverlap;
  };
  // The overlap is bounded on both sides: too low means that good points were rejected, too high
  // that points without a counterpart were counted. Excluding edges drops further points, hence
  // the lower minimum of 0.4 in the last case.
  const Case cases[] = {
    { "whole surfaces", SamplePoints(coarse, 1, motion), fine, false, 0.1, 0.95, 1.0 },
    { "partial scans, defaults", partial.Source, partial.Target, false, 0.05, 0.5, 0.75 },
    { "partial scans, edges excluded", partial.Source, partial.Target, true, 0.05, 0.4, 0.75 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const unsigned int source = Add(c.Source, "source");
    const unsigned int target = Add(c.Target, "target");
    ICPParameters settings = AppliedTo(1);
    settings.ExcludeEdgePoints = c.ExcludeEdges;
    const OperationOutcome outcome = scene.RegisterICP(source, target, -1, settings);
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    double matrix[16];
    ASSERT_TRUE(ReadMatrix(outcome, matrix));
    EXPECT_LT(ResidualAngle(matrix, motion), c.MaxAngle);
    EXPECT_LT(Figure(outcome, "rms-distance"), 0.01);
    EXPECT_EQ(Figure(outcome, "converged"), 1.0);
    EXPECT_GE(Figure(outcome, "overlap"), c.MinOverlap);
    EXPECT_LE(Figure(outcome, "overlap"), c.MaxOverlap);
    // The written report must agree with the "converged" figure checked above.
    EXPECT_NE(outcome.Report.find("Converged: yes\n"), std::string::npos) << outcome.Report;
    scene.RemoveAllSurfaces();
  }
}

TEST_F(RegistrationScene, ICPReportTellsAWrongPoseFromTheRightOne)
{
  // Each pair is registered from the truth (the right pose) and from a
  // start that ends elsewhere; the report must say that the second did not
  // converge or overlaps clearly less.
  auto motion = MakeRigidMotion(5, 0.05);
  auto farOff = MakeRigidMotion(90, 0.3);
  // Adds the small motion to the large one, so the start is not a plain turn by 90 degrees.
  farOff->Concatenate(motion->GetMatrix());
  auto upsideDown = MakeRigidMotion(150, 0.1);
  struct Case
  {
    const char* Name;
    double Lower, Upper;
    // A plain pointer that owns nothing: the transforms above have to outlive the cases.
    vtkLinearTransform* Start;
    int Iterations;
  };
  const Case cases[] = {
    { "started 90 degrees off, few iterations", -0.6, 0.7, farOff, 10 },
    { "started 150 degrees off", -0.6, 0.7, upsideDown, 100 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const PartialPair pair = MakePartialPair(c.Lower, c.Upper, c.Start);
    const unsigned int source = Add(pair.Source, "source");
    const unsigned int target = Add(pair.Target, "target");
    // Moves a copy, so the source keeps its wrong start and the second run below can register the
    // same object again.
    ICPParameters settings = AppliedTo(1);
    settings.CalculateErrors = false;
    settings.MaximumNumberOfIterations = c.Iterations;
    const OperationOutcome wrong = scene.RegisterICP(source, target, -1, settings);
    ASSERT_TRUE(wrong.Succeeded) << wrong.Reason;
    double matrix[16];
    ASSERT_TRUE(ReadMatrix(wrong, matrix));
    // ResidualAngle() takes a vtkTransform while the case holds the more general
    // vtkLinearTransform, so the matrix is copied over.
    vtkNew<vtkTransform> start;
    start->SetMatrix(c.Start->GetMatrix());
    // Guards the test itself: had this run found the right pose, there would be no wrong report to
    // tell apart.
    ASSERT_GT(ResidualAngle(matrix, start), 10.0) << "the case must end at a wrong pose";

    vtkNew<vtkMatrix4x4> truth;
    vtkMatrix4x4::Invert(c.Start->GetMatrix(), truth);
    for (int i = 0; i < 16; ++i)
    {
      // Stored row by row: i = 7 is row 1, column 3. The inverse of the start takes the source
      // straight back to where it was sampled, which is the right answer.
      settings.InitialMatrix[static_cast<size_t>(i)] = truth->GetElement(i / 4, i % 4);
    }
    settings.MaximumNumberOfIterations = 100;
    const OperationOutcome right = scene.RegisterICP(source, target, -1, settings);
    ASSERT_TRUE(right.Succeeded) << right.Reason;
    ASSERT_TRUE(ReadMatrix(right, matrix));
    // The counterpart of the guard above: the reference run must really end at the right pose, or
    // comparing the two reports would mean nothing.
    ASSERT_LT(ResidualAngle(matrix, start), 0.2);
    EXPECT_EQ(Figure(right, "converged"), 1.0);

    // One of the two signs is enough. With an overlap of 0.6 at the right pose, for instance, a
    // converged wrong run must stay below 0.45.
    const bool flagged = Figure(wrong, "converged") == 0.0 ||
      Figure(wrong, "overlap") < 0.75 * Figure(right, "overlap");
    EXPECT_TRUE(flagged) << "wrong:\n" << wrong.Report << "right:\n" << right.Report;
    scene.RemoveAllSurfaces();
  }
}

TEST_F(RegistrationScene, ICPRunsAtMostTheIterationsAsked)
{
  // No stop distance can be reached, so every run ends at its limit, the
  // refining iteration after the hand-over included.
  auto target = MakeLumpySurface(40, 20);
  const unsigned int source = Add(SamplePoints(target, 3, MakeRigidMotion(5, 0.05)), "source");
  const unsigned int onto = Add(target, "target");
  // The runs write to copies, which are added behind the first two objects. So `source` and `onto`
  // stay valid, and each run starts from the same unregistered source.
  for (int iterations : { 1, 2, 7, 12 })
  {
    SCOPED_TRACE(iterations);
    ICPParameters settings = AppliedTo(1);
    settings.CalculateErrors = false;
    // With 0 as the stop distance the iteration limit is what ends a run. The figure must then
    // equal the number asked exactly, and the run must not count as converged.
    settings.MaximumMeanDistance = 0;
    settings.MaximumNumberOfIterations = iterations;
    const OperationOutcome outcome = scene.RegisterICP(source, onto, -1, settings);
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    EXPECT_EQ(Figure(outcome, "iterations"), iterations);
    EXPECT_EQ(Figure(outcome, "converged"), 0.0);
    EXPECT_NE(
      outcome.Report.find("Iterations: " + std::to_string(iterations) + "\n"), std::string::npos)
      << outcome.Report;
  }
}

TEST_F(RegistrationScene, ICPStartsFromTheGivenPose)
{
  // Started at the answer, a single iteration keeps it; the matrix written
  // is the whole pose, the start included.
  auto target = MakeLumpySurface(60, 30);
  auto motion = MakeRigidMotion(30, 0.2);
  const unsigned int source = Add(SamplePoints(target, 3, motion), "source");
  const unsigned int onto = Add(target, "target");
  vtkNew<vtkMatrix4x4> truth;
  // The source was moved by `motion`, so the pose that registers it is the inverse.
  vtkMatrix4x4::Invert(motion->GetMatrix(), truth);
  TempDir dir;
  std::ostringstream text;
  text.imbue(std::locale::classic());
  // 17 significant digits bring a double back unchanged, so the file adds no error to the start.
  text.precision(17);
  for (int r = 0; r < 4; ++r)
  {
    // Spaces, a tab and blank lines are mixed on purpose: the reader has to accept them between
    // numbers and between rows.
    text << truth->GetElement(r, 0) << " " << truth->GetElement(r, 1) << "\t"
         << truth->GetElement(r, 2) << "  " << truth->GetElement(r, 3) << "\n\n";
  }
  WriteText(dir.File("start.txt"), text.str());
  ICPParameters settings = AppliedTo(1);
  settings.CalculateErrors = false;
  // One iteration cannot make up for a start that was ignored, since the source is turned by 30
  // degrees.
  settings.MaximumNumberOfIterations = 1;
  settings.InitialMatrixFile = dir.File("start.txt");
  const OperationOutcome outcome = scene.RegisterICP(source, onto, -1, settings);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  double matrix[16];
  ASSERT_TRUE(ReadMatrix(outcome, matrix));
  EXPECT_LT(ResidualAngle(matrix, motion), 0.01);
  const std::vector<int> made = outcome.OutputsOf("result");
  ASSERT_EQ(made.size(), 1u);
  double p[3], q[3];
  Geometry(static_cast<unsigned int>(made[0]))->GetPoint(7, p);
  // The source holds every third point of the target, so its point 7 came from point 3 * 7 = 21.
  // This checks the moved points themselves, translation included, and not just the matrix.
  target->GetPoint(21, q);
  EXPECT_LT(std::sqrt(vtkMath::Distance2BetweenPoints(p, q)), 1e-3);
}

TEST_F(RegistrationScene, BadMatrixFilesAreRefusedWithTheReason)
{
  struct Case
  {
    const char* Text;
    const char* Reason;
  };
  // Each text breaks one rule, and the reason must name the line or the count at fault. A comma
  // glued to a number is not skipped as a separator, and a row of zeros passes the layout checks
  // but makes the matrix singular.
  const Case cases[] = {
    { "1 0 0 0\n0 1 0 0\n0 0 1\n0 0 0 1\n", "line 3 has 3 numbers instead of four" },
    { "1 0 0 0\n0 1 0 0\n0 0 1 0\n", "four lines of four numbers expected, found 3" },
    { "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 0 0 0\n", "more than four lines of numbers (line 5)" },
    { "1 0 0 0\n0 x 0 0\n0 0 1 0\n0 0 0 1\n", "line 2: \"x\" is not a finite number" },
    { "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1,\n", "line 4: \"1,\" is not a finite number" },
    { "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 1 1\n", "the last line must be 0 0 0 1" },
    { "1 0 0 0\n0 1 0 0\n0 0 0 0\n0 0 0 1\n", "the matrix is singular" },
    { "", "four lines of four numbers expected, found 0" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Text);
    Matrix4 matrix;
    std::string why;
    EXPECT_FALSE(ParseMatrixText(c.Text, matrix, why));
    EXPECT_EQ(why, c.Reason);
  }
  Matrix4 matrix;
  std::string why;
  // What the formatter writes the parser must read back, here without any difference.
  ASSERT_TRUE(ParseMatrixText(FormatMatrixText(IdentityMatrix()), matrix, why)) << why;
  EXPECT_EQ(matrix, IdentityMatrix());

  // The operations name the file and what is wrong with it.
  auto surface = MakeLumpySurface(20, 10);
  const unsigned int source = Add(surface, "source");
  const unsigned int target = Add(surface, "target");
  TempDir dir;
  WriteText(dir.File("bad.txt"), cases[0].Text);
  ICPParameters settings = AppliedTo(1);
  settings.InitialMatrixFile = dir.File("bad.txt");
  OperationOutcome outcome = scene.RegisterICP(source, target, -1, settings);
  EXPECT_FALSE(outcome.Succeeded);
  // The operation puts the file name in front of the parser's own reason, so the text after the
  // colon is the one from the first case.
  EXPECT_EQ(outcome.Reason,
    "The matrix file " + dir.File("bad.txt") +
      " is not a 4x4 matrix: line 3 has 3 numbers instead of four");
  TransformParameters transform;
  transform.MatrixFile = dir.File("missing.txt");
  // A file that cannot be opened gets a message of its own, since there is no content to complain
  // about.
  outcome = scene.TransformObject(source, transform);
  EXPECT_FALSE(outcome.Succeeded);
  EXPECT_EQ(outcome.Reason, "Could not open the matrix file " + dir.File("missing.txt"));
  EXPECT_EQ(scene.GetNumberOfObjects(), 2);
}

// Follows one point through the steps: (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then (0, 0, 2)
// and finally (0, 0, 3). The order matters: with the turn about x before the one about z it would
// end at (0, 2, 1).
TEST_F(RegistrationScene, TransformAppliesScaleRotationsAndTranslationInOrder)
{
  // The point (1, 0, 0): scaled by 2, turned 90 degrees about z by the
  // Euler angles, then 90 degrees about x, then moved by (0, 0, 1).
  const unsigned int object = Add(MakePointCloud({ { 1, 0, 0 } }), "point");
  TransformParameters parameters;
  parameters.Scale = 2;
  parameters.EulerAngles = { 0, 0, 90 };
  parameters.Axis = { 1, 0, 0 };
  parameters.Angle = 90;
  parameters.Translation = { 0, 0, 1 };
  const OperationOutcome outcome = scene.TransformObject(object, parameters);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  ASSERT_EQ(outcome.OutputsOf("result"), std::vector<int>{ 1 });
  EXPECT_EQ(scene.GetSurfaceName(1), "point_Transformed");
  double p[3];
  Geometry(1)->GetPoint(0, p);
  EXPECT_NEAR(p[0], 0, 1e-12);
  EXPECT_NEAR(p[1], 0, 1e-12);
  EXPECT_NEAR(p[2], 3, 1e-12);
  Matrix4 matrix;
  std::string why;
  ASSERT_TRUE(ParseMatrixText(outcome.Texts.at("matrix"), matrix, why)) << why;
  // Element 11 is row 2, column 3 (4 * 2 + 3), the translation along z. It is 1 and not 2, because
  // the scale comes before the translation.
  EXPECT_NEAR(matrix[11], 1, 1e-12);

  // Starts again from the defaults, so that the scale is the only bad value and its message the
  // one returned.
  parameters = TransformParameters();
  parameters.Scale = 0;
  EXPECT_EQ(
    scene.TransformObject(object, parameters).Reason, "The scale must be a positive number");
  parameters = TransformParameters();
  parameters.Axis = { 0, 0, 0 };
  // The angle is not zero here, so the operation does need an axis to turn about.
  parameters.Angle = 10;
  EXPECT_EQ(scene.TransformObject(object, parameters).Reason, "The rotation axis must not be zero");
}

TEST_F(RegistrationScene, ClosestPointsOfAnIdenticalTargetKeepEverything)
{
  auto sphere = MakeSphere();
  // One constant value on the points, to see below that the point data goes along with the points
  // that are kept.
  SetScalars(sphere, std::vector<double>(sphere->GetNumberOfPoints(), 2.5));
  const unsigned int a = Add(sphere, "a");
  const unsigned int b = Add(MakeSphere(), "b");
  OperationOutcome outcome = scene.FindClosestPoints(a, b, ClosestPointsParameters{ false, 1e-8 });
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  vtkPolyData* result = Geometry(2);
  EXPECT_EQ(scene.GetSurfaceName(2), "a_ClosestPointsTo_b");
  ASSERT_EQ(result->GetNumberOfPoints(), sphere->GetNumberOfPoints());
  for (vtkIdType i = 0; i < result->GetNumberOfPoints(); ++i)
  {
    EXPECT_EQ(result->GetPoint(i)[0], sphere->GetPoint(i)[0]);
  }
  EXPECT_EQ(result->GetNumberOfPolys(), sphere->GetNumberOfPolys());
  // The result has a vertex for each point besides the polygons it keeps.
  EXPECT_EQ(result->GetNumberOfVerts(), sphere->GetNumberOfPoints());
  EXPECT_EQ(result->GetPointData()->GetScalars()->GetTuple1(3), 2.5);

  // Far apart: nothing within the distance.
  scene.GetActor(b)->SetPosition(10, 0, 0);
  outcome = scene.FindClosestPoints(a, b, ClosestPointsParameters{ false, 1 });
  EXPECT_FALSE(outcome.Succeeded);
  EXPECT_EQ(
    outcome.Reason, "Find Closest point resulted in zero points, new point cloud was not created!");
  // Still the two inputs and the first result: the failed search adds no empty object.
  EXPECT_EQ(scene.GetNumberOfObjects(), 3);
}

TEST_F(RegistrationScene, ProjectionWithDisplacementsAddsTwoObjects)
{
  // The source plane lies at z = 1 and the target at z = 0, so projecting moves the points
  // straight down by 1.
  const unsigned int source = Add(MakeGridPlane(2, 4, 1.0), "src");
  const unsigned int target = Add(MakeGridPlane(10, 5, 0.0), "tgt");
  ProjectParameters displacements;
  displacements.Displacements = true;
  const OperationOutcome outcome = scene.ProjectSurface(source, target, displacements);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  ASSERT_EQ(scene.GetNumberOfObjects(), 4);
  EXPECT_EQ(scene.GetSurfaceName(2), "src_ProjectedTo_tgt");
  EXPECT_EQ(scene.GetSurfaceName(3), "src_ProjectedTo_tgt_displacements");
  EXPECT_EQ(outcome.OutputsOf("result"), std::vector<int>{ 2 });
  EXPECT_EQ(outcome.OutputsOf("displacements"), std::vector<int>{ 3 });
  EXPECT_EQ(Geometry(2)->GetBounds()[5], 0.0);
  EXPECT_EQ(Geometry(3)->GetNumberOfPoints(), Geometry(source)->GetNumberOfPoints());
  // The points of this object are the displacements themselves, projected minus original position:
  // 0 - 1 = -1 along z.
  EXPECT_EQ(Geometry(3)->GetPoint(0)[2], -1.0);
}

// Merging turns the inputs into one cloud of vertices, the first object's points before the
// second's. Normals survive only if both inputs bring them, since otherwise some points would have
// none.
TEST_F(RegistrationScene, MergeKeepsNormalsOnlyWhenBothHaveThem)
{
  auto withNormals = MakeGridPlane(1, 2);
  const unsigned int a = Add(withNormals, "a");
  const unsigned int b = Add(MakePointCloud({ { 5, 5, 5 } }), "b");
  const unsigned int c = Add(MakeGridPlane(1, 1), "c");
  scene.GetActor(b)->SetPosition(1, 0, 0);
  OperationOutcome outcome = scene.MergePoints(a, b);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  vtkPolyData* merged = Geometry(3);
  EXPECT_EQ(scene.GetSurfaceName(3), "a_MergedWith_b");
  // The plane gives 3 * 3 = 9 points and the cloud one more.
  ASSERT_EQ(merged->GetNumberOfPoints(), 10);
  EXPECT_EQ(merged->GetNumberOfVerts(), 10);
  EXPECT_EQ(merged->GetNumberOfPolys(), 0);
  EXPECT_EQ(merged->GetPointData()->GetNormals(), nullptr);
  // Point 9 is the first one after the plane's nine, so it is the cloud's point: 5 from its
  // coordinates plus 1 from its actor's position.
  EXPECT_EQ(merged->GetPoint(9)[0], 6.0); // world coordinates

  outcome = scene.MergePoints(a, c);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  vtkDataArray* normals = Geometry(4)->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  // One normal for each merged point: 9 of the first plane and 2 * 2 = 4 of the second.
  EXPECT_EQ(normals->GetNumberOfTuples(), 13);
}
