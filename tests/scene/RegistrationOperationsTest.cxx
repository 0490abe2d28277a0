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
    return static_cast<unsigned int>(scene.GetNumberOfObjects() - 1);
  }
  vtkPolyData* Geometry(unsigned int index) { return scene.GetSurface(index)->GetPolyData(); }
  C3DScene scene;
};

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
    if (row >> rest)
    {
      return false;
    }
  }
  return !std::getline(lines, line) || line.empty();
}

// The figure `name` of an outcome; NaN, and a failure, when it has none.
double Figure(const OperationOutcome& outcome, const std::string& name)
{
  const auto found = outcome.Figures.find(name);
  if (found == outcome.Figures.end())
  {
    ADD_FAILURE() << "no figure " << name;
    return std::nan("");
  }
  return found->second;
}
} // namespace

TEST_F(RegistrationScene, BadIndicesAndUnusableTargetsAreRefused)
{
  const unsigned int surface = Add(MakeSphere(), "sphere");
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
  EXPECT_NEAR(Geometry(a)->GetPointData()->GetScalars()->GetRange()[1], 0.5, 0.05);
  EXPECT_TRUE(IsIdentity(scene.GetActor(a)->GetMatrix()));
}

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
  EXPECT_LT(Geometry(2)->GetPointData()->GetScalars()->GetRange()[1], 1e-3);

  settings.ApplyTo = 0;
  settings.ExcludeEdgePoints = false;
  settings.CalculateErrors = false;
  outcome = scene.RegisterICP(source, target, -1, settings);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_EQ(scene.GetNumberOfObjects(), 3);
  EXPECT_EQ(scene.GetSurfaceName(source), "src_ICPAlignedTo_tgt");
  EXPECT_TRUE(IsIdentity(scene.GetActor(source)->GetMatrix()));
  EXPECT_FALSE(scene.CanUndo(source));
  EXPECT_EQ(Geometry(source)->GetNumberOfPolys(), surface->GetNumberOfPolys());
}

namespace
{
// `surface` with every coordinate multiplied by `scale`.
vtkSmartPointer<vtkPolyData> Scaled(vtkPolyData* surface, double scale)
{
  auto result = vtkSmartPointer<vtkPolyData>::New();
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
    auto motion = MakeRigidMotion(4, 0.05 * scales[k]);
    const unsigned int source = Add(SamplePoints(target, 3, motion), "source");
    const unsigned int onto = Add(target, "target");
    const OperationOutcome outcome = scene.RegisterICP(source, onto, -1, AppliedTo(1));
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    double matrix[16];
    ASSERT_TRUE(ReadMatrix(outcome, matrix));
    EXPECT_LT(ResidualAngle(matrix, motion), 0.001);
    EXPECT_NEAR(Figure(outcome, "stop-distance"), 1e-6 * scales[k] * 4.4, 1e-6 * scales[k]);
    // The real distances of the moved points to the target.
    const double rms = Figure(outcome, "rms-distance");
    EXPECT_LT(rms, 1e-4 * scales[k]);
    EXPECT_LE(Figure(outcome, "mean-distance"), rms);
    EXPECT_EQ(Figure(outcome, "overlap"), 1.0);
    iterations[k] = static_cast<int>(Figure(outcome, "iterations"));
    scene.RemoveAllSurfaces();
  }
  EXPECT_NEAR(iterations[0], iterations[1], 2);
}

TEST_F(RegistrationScene, ICPOntoPointCloudTargets)
{
  // Two different samplings of one surface, as point clouds without normals.
  auto fine = SamplePoints(MakeLumpySurface(90, 45), 1);
  auto coarse = MakeLumpySurface(50, 25);
  auto motion = MakeRigidMotion(5, 0.05);
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Source, Target;
    bool ExcludeEdges;
    double MaxAngle;
  };
  const Case cases[] = {
    { "whole surfaces", SamplePoints(coarse, 1, motion), fine, false, 0.1 },
    // Bands of the surface that overlap on about half of each.
    { "partial scans", Band(SamplePoints(coarse, 1, motion), -0.45, 10), Band(fine, -10, 0.55),
      true, 0.05 },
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
    const double overlap = Figure(outcome, "overlap");
    if (c.ExcludeEdges)
    {
      EXPECT_GT(overlap, 0.3);
      EXPECT_LT(overlap, 0.9);
    }
    else
    {
      EXPECT_EQ(overlap, 1.0);
    }
    scene.RemoveAllSurfaces();
  }
}

TEST_F(RegistrationScene, ClosestPointsOfAnIdenticalTargetKeepEverything)
{
  auto sphere = MakeSphere();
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
  EXPECT_EQ(result->GetNumberOfVerts(), sphere->GetNumberOfPoints());
  EXPECT_EQ(result->GetPointData()->GetScalars()->GetTuple1(3), 2.5);

  // Far apart: nothing within the distance.
  scene.GetActor(b)->SetPosition(10, 0, 0);
  outcome = scene.FindClosestPoints(a, b, ClosestPointsParameters{ false, 1 });
  EXPECT_FALSE(outcome.Succeeded);
  EXPECT_EQ(
    outcome.Reason, "Find Closest point resulted in zero points, new point cloud was not created!");
  EXPECT_EQ(scene.GetNumberOfObjects(), 3);
}

TEST_F(RegistrationScene, ProjectionWithDisplacementsAddsTwoObjects)
{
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
  EXPECT_EQ(Geometry(3)->GetPoint(0)[2], -1.0);
}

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
  ASSERT_EQ(merged->GetNumberOfPoints(), 10);
  EXPECT_EQ(merged->GetNumberOfVerts(), 10);
  EXPECT_EQ(merged->GetNumberOfPolys(), 0);
  EXPECT_EQ(merged->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(merged->GetPoint(9)[0], 6.0); // world coordinates

  outcome = scene.MergePoints(a, c);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  vtkDataArray* normals = Geometry(4)->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_EQ(normals->GetNumberOfTuples(), 13);
}
