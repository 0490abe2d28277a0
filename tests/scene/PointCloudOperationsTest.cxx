#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "TestData.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace orvane;

using namespace orvane_test;

namespace
{
struct PointCloudScene : ::testing::Test
{
  PointCloudScene() { scene.InitScene(); }
  unsigned int Add(vtkPolyData* data, const std::string& name)
  {
    scene.NewResultObject(data, name);
    return static_cast<unsigned int>(scene.GetNumberOfObjects() - 1);
  }
  vtkPolyData* Geometry(unsigned int index) { return scene.GetSurface(index)->GetPolyData(); }
  bool Visible(unsigned int index) { return scene.GetActor(index)->GetVisibility() != 0; }
  // PCA normals with the dialog's start values (adaptive, consistent, new
  // object, no lines) except for the arguments given.
  OperationOutcome PCA(unsigned int index, bool useInputNormals = false, bool manual = false,
    double radiusFactor = 2.5, int pointsPerNormal = -1, double searchRadius = 2)
  {
    PCANormalsParameters p;
    p.UseInputNormalsInVoting = useInputNormals;
    p.Manual = manual;
    p.NormalRadiusFactor = radiusFactor;
    p.PointsPerNormal = pointsPerNormal;
    p.NormalRadius = searchRadius;
    return scene.ComputePCANormals(index, p);
  }
  // The reconstruction's parameters with the dialog's start values for
  // `inputType`.
  static ReconstructParameters MRFParameters(
    int inputType, int prior = 0, int pointsPerDistance = 5, double triangleSizeFactor = 1)
  {
    const bool clean = inputType != 2 && inputType != 5;
    ReconstructParameters p;
    p.InputType = inputType;
    p.RecomputeNormals = clean;
    p.OrientByVoting = clean;
    p.PriorType = prior;
    p.LargestCliqueOnly = false;
    p.UseMarchingCubes = true;
    p.MaxPoints = -1;
    p.PointsPerNormal = -1;
    p.NumberOfDistances = pointsPerDistance;
    p.TriangleSizeFactor = triangleSizeFactor;
    return p;
  }
  OperationOutcome MRF(unsigned int index, int inputType, int prior = 0, int pointsPerDistance = 5,
    double triangleSizeFactor = 1)
  {
    return scene.ReconstructMRF(
      index, MRFParameters(inputType, prior, pointsPerDistance, triangleSizeFactor));
  }
  C3DScene scene;
};

// `n` points spread evenly over a sphere (golden-angle spiral), one vertex
// each, optionally with their outward normals.
vtkSmartPointer<vtkPolyData> SphereCloud(int n, double radius, bool withNormals = false)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> vertices;
  const double golden = vtkMath::Pi() * (3.0 - std::sqrt(5.0));
  for (vtkIdType i = 0; i < n; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const double n3[3] = { r * std::cos(golden * i), r * std::sin(golden * i), z };
    points->InsertNextPoint(radius * n3[0], radius * n3[1], radius * n3[2]);
    normals->InsertNextTuple(n3);
    vertices->InsertNextCell(1, &i);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  if (withNormals)
  {
    cloud->GetPointData()->SetNormals(normals);
  }
  return cloud;
}

void SetNormals(vtkPolyData* data, const std::vector<std::vector<double>>& values)
{
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  for (const auto& n : values)
    normals->InsertNextTuple(n.data());
  data->GetPointData()->SetNormals(normals);
}

// Fraction of the points whose normal points away from `centre`.
double OutwardFraction(vtkPolyData* data, const double centre[3])
{
  vtkDataArray* normals = data->GetPointData()->GetNormals();
  int outward = 0;
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    double p[3], n[3];
    data->GetPoint(i, p);
    normals->GetTuple(i, n);
    vtkMath::Subtract(p, centre, p);
    outward += vtkMath::Dot(p, n) > 0 ? 1 : 0;
  }
  return static_cast<double>(outward) / static_cast<double>(data->GetNumberOfPoints());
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

TEST_F(PointCloudScene, BadIndexChangesNothing)
{
  Add(SphereCloud(20, 1, true), "cloud");
  const std::vector<std::function<OperationOutcome()>> operations = {
    [&] { return PCA(1); },
    [&] { return scene.EstimatePCAParameters(1, PCAEstimateParameters{ 2.5 }); },
    [&] { return scene.NormalsFromCamera(1); },
    [&] { return scene.VisualiseNormals(1); },
    [&] {
      return scene.RandomResample(1, ResampleParameters{ true, 10, true });
    },
    [&] {
      return scene.SubsamplePoints(1, SubsampleParameters{ true, 10 });
    },
    [&] { return MRF(1, 0); },
  };
  for (size_t i = 0; i < operations.size(); ++i)
  {
    SCOPED_TRACE(i);
    const OperationOutcome outcome = operations[i]();
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Reason, "Selected object not valid!");
    // Nothing is handed back.
    EXPECT_TRUE(outcome.Figures.empty());
    EXPECT_EQ(scene.GetNumberOfObjects(), 1);
  }
}

TEST_F(PointCloudScene, BadInputIsRefusedWithItsReason)
{
  const unsigned int cloud = Add(SphereCloud(50, 10), "cloud");
  const unsigned int sphere = Add(MakeSphere(10), "sphere");
  vtkNew<vtkPolyData> bare;
  bare->SetPoints(SphereCloud(50, 10)->GetPoints());
  const unsigned int points = Add(bare, "bare");
  vtkSmartPointer<vtkPolyData> broken = SphereCloud(50, 10, true);
  broken->GetPoints()->SetPoint(7, std::numeric_limits<double>::quiet_NaN(), 0, 0);
  const unsigned int nan = Add(broken, "nan");
  const char* const NotFinite = "Selected object has coordinates that are not finite numbers";
  const struct
  {
    const char* Name;
    std::function<OperationOutcome()> Operation;
    const char* Message;
  } cases[] = {
    { "resample points without cells",
      [&] {
        return scene.RandomResample(points, ResampleParameters{ false, 10, true });
      },
      "Selected object has no cells to place points on" },
    { "negative resample",
      [&] {
        return scene.RandomResample(sphere, ResampleParameters{ true, -1, true });
      },
      "Number of points not valid!" },
    { "negative subsample",
      [&] {
        return scene.SubsamplePoints(cloud, SubsampleParameters{ true, -5 });
      },
      "Number of points not valid!" },
    { "visualise without normals", [&] { return scene.VisualiseNormals(cloud); },
      "No normals computed for object!" },
    { "nan visualise", [&] { return scene.VisualiseNormals(nan); }, NotFinite },
    { "nan camera", [&] { return scene.NormalsFromCamera(nan); }, NotFinite },
    { "nan subsample",
      [&] {
        return scene.SubsamplePoints(nan, SubsampleParameters{ false, 5 });
      },
      NotFinite },
    { "nan pca", [&] { return PCA(nan); }, NotFinite },
    { "nan mrf", [&] { return MRF(nan, 0); }, NotFinite },
    { "pca with input normals it lacks", [&] { return PCA(cloud, true); },
      "Selected input does not have normals" },
    { "pca radius factor nan", [&] { return PCA(cloud, false, false, std::nan("")); },
      "PCA parameters not valid!" },
    { "pca manual radius 0", [&] { return PCA(cloud, false, true, 2.5, -1, 0); },
      "PCA parameters not valid!" },
    { "mrf good normals without normals", [&] { return MRF(cloud, 2); },
      "Selected input does not have normals" },
    { "mrf approximate normals without normals", [&] { return MRF(cloud, 1); },
      "Selected input does not have normals" },
    { "mrf input type 6", [&] { return MRF(cloud, 6); }, "Input type not valid!" },
    { "mrf prior 2", [&] { return MRF(cloud, 0, 2); }, "Prior not valid!" },
    { "mrf no distances", [&] { return MRF(cloud, 0, 0, 0); },
      "Points per distance estimate not valid!" },
    { "mrf triangle size inf", [&] { return MRF(cloud, 0, 0, 5, HUGE_VAL); },
      "Triangle size factor not valid!" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const OperationOutcome outcome = c.Operation();
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Reason, c.Message);
    ASSERT_EQ(scene.GetNumberOfObjects(), 4);
    EXPECT_EQ(scene.GetSurfaceName(cloud), "cloud");
    EXPECT_EQ(Geometry(cloud)->GetNumberOfPoints(), 50);
    EXPECT_FALSE(scene.HasNormals(cloud));
    EXPECT_EQ(Geometry(sphere)->GetNumberOfPolys(), MakeSphere(10)->GetNumberOfPolys());
  }
}

TEST_F(PointCloudScene, NormalsFromCameraPointAtTheCameraAsDrawn)
{
  vtkCamera* camera = scene.GetRenderer()->GetActiveCamera();
  camera->SetPosition(0, 0, 10);
  camera->SetFocalPoint(0, 0, 0);
  // Behind the camera once placed (z from 20 to 22), then the same points
  // turned a quarter about z and moved; the last point of the first cloud
  // lies at the camera.
  vtkSmartPointer<vtkPolyData> points =
    MakePointCloud({ { 0, 0, 15 }, { 3, -2, 16 }, { -4, 1, 17 }, { 0, 0, 5 } });
  SetNormals(points, { { 1, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 } });
  const unsigned int behind = Add(points, "behind");
  scene.GetActor(behind)->SetPosition(0, 0, 5);
  const unsigned int turned =
    Add(MakePointCloud({ { 0, 0, 15 }, { 3, -2, 16 }, { -4, 1, 17 } }), "turned");
  scene.GetActor(turned)->SetPosition(1, 2, 3);
  scene.GetActor(turned)->SetOrientation(0, 0, 90);
  scene.GetActor(turned)->SetScale(2, 1, 1);

  for (unsigned int index : { behind, turned })
  {
    SCOPED_TRACE(index);
    const vtkIdType n = Geometry(index)->GetNumberOfPoints();
    vtkNew<vtkPoints> before;
    before->DeepCopy(Geometry(index)->GetPoints());
    const OperationOutcome outcome = scene.NormalsFromCamera(index);
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    EXPECT_TRUE(outcome.Messages.empty());
    EXPECT_EQ(Geometry(index)->GetPointData()->GetNormals()->GetNumberOfTuples(), n);
    for (vtkIdType i = 0; i < n; ++i)
      EXPECT_EQ(Geometry(index)->GetPoint(i)[2], before->GetPoint(i)[2]);

    // The drawn normals are the unit directions toward the camera.
    vtkSmartPointer<vtkPolyData> world = scene.GetSurface(index)->WorldCopy();
    for (vtkIdType i = 0; i < n; ++i)
    {
      SCOPED_TRACE(i);
      double p[3], normal[3], toward[3];
      world->GetPoint(i, p);
      world->GetPointData()->GetNormals()->GetTuple(i, normal);
      vtkMath::Subtract(camera->GetPosition(), p, toward);
      if (vtkMath::Normalize(toward) < 1e-12)
      {
        EXPECT_EQ(vtkMath::Norm(normal), 0.0);
        continue;
      }
      for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(normal[d], toward[d], 1e-6);
    }
  }
  EXPECT_EQ(scene.GetNumberOfObjects(), 2);
  EXPECT_EQ(scene.GetSurfaceName(behind), "behind");
}

TEST(PointCloudSceneWithoutRenderer, NormalsFromCameraNeedsTheCamera)
{
  C3DScene scene;
  scene.NewResultObject(MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 } }), "cloud");
  const OperationOutcome outcome = scene.NormalsFromCamera(0);
  EXPECT_FALSE(outcome.Succeeded);
  EXPECT_EQ(outcome.Reason, "No camera to point the normals at");
  EXPECT_FALSE(scene.HasNormals(0));
}

TEST_F(PointCloudScene, VisualisedNormalsAreOneHundredthOfTheDiagonal)
{
  // Bounding-box diagonal 100: segments of length 1 along the normalised
  // normals from the placed points; a zero normal gives a zero segment.
  vtkSmartPointer<vtkPolyData> points =
    MakePointCloud({ { 0, 0, 0 }, { 60, 80, 0 }, { 30, 40, 0 } });
  SetNormals(points, { { 0, 0, 5 }, { 3, 4, 0 }, { 0, 0, 0 } });
  const unsigned int index = Add(points, "cloud");
  scene.GetActor(index)->SetPosition(10, 0, 0);
  const OperationOutcome outcome = scene.VisualiseNormals(index);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  ASSERT_EQ(scene.GetNumberOfObjects(), 2);
  EXPECT_EQ(scene.GetSurfaceName(1), "cloud_LineNormals");
  vtkPolyData* lines = Geometry(1);
  ASSERT_EQ(lines->GetNumberOfLines(), 3);
  ASSERT_EQ(lines->GetNumberOfPoints(), 6);
  const double expected[6][3] = { { 10, 0, 0 }, { 10, 0, 1 }, { 70, 80, 0 }, { 70.6, 80.8, 0 },
    { 40, 40, 0 }, { 40, 40, 0 } };
  for (vtkIdType i = 0; i < 6; ++i)
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(lines->GetPoint(i)[d], expected[i][d], 1e-6) << i;
  vtkNew<vtkIdList> ids;
  lines->GetLines()->GetCellAtId(1, ids);
  EXPECT_EQ(ids->GetId(0), 2);
  EXPECT_EQ(ids->GetId(1), 3);
}

TEST_F(PointCloudScene, RandomResampleWithReplaceRenamesAndShowsTheScalarBar)
{
  const unsigned int index = Add(MakeSphere(10, 0, 0, 0, 24), "sphere");
  scene.GetActor(index)->SetPosition(50, 0, 0);
  ASSERT_FALSE(scene.IsScalarBarVisible());
  const OperationOutcome outcome =
    scene.RandomResample(index, ResampleParameters{ true, 300, true, 5 });
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
  EXPECT_EQ(scene.GetSurfaceName(index), "sphere_PointResampled");
  EXPECT_TRUE(scene.IsScalarBarVisible());
  vtkPolyData* points = Geometry(index);
  ASSERT_EQ(points->GetNumberOfPoints(), 300);
  EXPECT_EQ(points->GetNumberOfVerts(), 300);
  EXPECT_EQ(points->GetPointData()->GetNormals()->GetNumberOfTuples(), 300);
  // The placement is now in the geometry.
  EXPECT_EQ(scene.GetActor(index)->GetPosition()[0], 0);
  for (vtkIdType i = 0; i < 300; ++i)
  {
    const double* p = points->GetPoint(i);
    EXPECT_NEAR(std::hypot(p[0] - 50, p[1], p[2]), 10, 0.15) << i;
  }
}

TEST_F(PointCloudScene, OutliersGoFromTheObjectAsPlaced)
{
  // A sphere's surface points with two points far off, placed 50 along x.
  vtkSmartPointer<vtkPolyData> sphere = MakeSphere(10, 0, 0, 0, 24);
  const vtkIdType onSphere = sphere->GetNumberOfPoints();
  sphere->GetPoints()->InsertNextPoint(0, 0, 40);
  sphere->GetPoints()->InsertNextPoint(30, 30, 0);
  const unsigned int index = Add(sphere, "sphere");
  scene.GetActor(index)->SetPosition(50, 0, 0);

  const OperationOutcome made = scene.RemoveOutliers(index, OutlierParameters{});
  ASSERT_TRUE(made.Succeeded) << made.Reason;
  ASSERT_EQ(made.Created, std::vector<int>{ 1 });
  EXPECT_EQ(scene.GetSurfaceName(1), "sphere_OutliersRemoved");
  EXPECT_EQ(made.Report, "Removed 2 of " + std::to_string(onSphere + 2) + " points\n");
  EXPECT_EQ(made.Figures.at("removed-points"), 2);
  vtkPolyData* kept = Geometry(1);
  ASSERT_EQ(kept->GetNumberOfPoints(), onSphere);
  EXPECT_EQ(kept->GetNumberOfPolys(), sphere->GetNumberOfPolys());
  for (vtkIdType i = 0; i < onSphere; ++i)
  {
    const double* p = kept->GetPoint(i);
    EXPECT_NEAR(std::hypot(p[0] - 50, p[1], p[2]), 10, 1e-5) << i;
  }

  // Replacing: the source itself, now in world coordinates.
  OutlierParameters replacing;
  replacing.Replace = true;
  const OperationOutcome replaced = scene.RemoveOutliers(index, replacing);
  ASSERT_TRUE(replaced.Succeeded) << replaced.Reason;
  EXPECT_EQ(replaced.Changed, std::vector<int>{ static_cast<int>(index) });
  EXPECT_EQ(Geometry(index)->GetNumberOfPoints(), onSphere);
  EXPECT_EQ(scene.GetActor(index)->GetPosition()[0], 0);
  EXPECT_EQ(scene.RemoveOutliers(7, OutlierParameters{}).Reason, "Selected object not valid!");
}

TEST_F(PointCloudScene, ResamplingAddsNewObjectsAndKeepsTheSource)
{
  vtkNew<vtkPoints> line;
  for (int i = 0; i < 10; ++i)
    line->InsertNextPoint(i, 0, 0);
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(line);
  const unsigned int index = Add(cloud, "line");
  scene.GetActor(index)->SetPosition(0, 5, 0);
  OperationOutcome outcome = scene.SubsamplePoints(index, SubsampleParameters{ false, 4 });
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  ASSERT_EQ(scene.GetNumberOfObjects(), 2);
  EXPECT_EQ(scene.GetSurfaceName(1), "line_PointSubSampled");
  ASSERT_EQ(Geometry(1)->GetNumberOfPoints(), 4);
  const double x[4] = { 0, 2, 5, 7 };
  for (vtkIdType i = 0; i < 4; ++i)
  {
    EXPECT_EQ(Geometry(1)->GetPoint(i)[0], x[i]);
    EXPECT_EQ(Geometry(1)->GetPoint(i)[1], 5);
  }
  EXPECT_EQ(Geometry(index)->GetNumberOfPoints(), 10);
  EXPECT_EQ(scene.GetActor(index)->GetPosition()[1], 5);

  outcome =
    scene.RandomResample(Add(MakeSquare(4), "square"), ResampleParameters{ false, 25, false });
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  EXPECT_EQ(scene.GetSurfaceName(3), "square_PointResampled");
  EXPECT_EQ(Geometry(3)->GetNumberOfPoints(), 25);
  EXPECT_EQ(Geometry(2)->GetNumberOfPolys(), 2);
  EXPECT_FALSE(scene.IsScalarBarVisible());

  // An empty object gives empty point sets.
  vtkNew<vtkPolyData> empty;
  empty->SetPoints(vtkNew<vtkPoints>());
  const unsigned int nothing = Add(empty, "nothing");
  outcome = scene.SubsamplePoints(nothing, SubsampleParameters{ false, 4 });
  EXPECT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  outcome = scene.RandomResample(nothing, ResampleParameters{ false, 4, true });
  EXPECT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  ASSERT_EQ(scene.GetNumberOfObjects(), 7);
  EXPECT_EQ(Geometry(5)->GetNumberOfPoints(), 0);
  EXPECT_EQ(Geometry(6)->GetNumberOfPoints(), 0);
}

TEST_F(PointCloudScene, EstimateHandsBackTheAdaptiveParameters)
{
  const unsigned int cloud = Add(SphereCloud(2000, 10), "cloud");
  const OperationOutcome estimate =
    scene.EstimatePCAParameters(cloud, PCAEstimateParameters{ 4, false });
  ASSERT_TRUE(estimate.Succeeded) << estimate.Reason;
  EXPECT_TRUE(estimate.Messages.empty());
  const double radius = Figure(estimate, "search-radius");
  const double plane = Figure(estimate, "max-plane-distance");
  const double size = Figure(estimate, "min-component-size");
  const double neighbour = Figure(estimate, "max-neighbour-distance");
  // The mean neighbour distance of 2000 points on a sphere of radius 10 is
  // close to sqrt(area / n).
  EXPECT_NEAR(plane, std::sqrt(4 * vtkMath::Pi() * 100 / 2000), 0.2);
  EXPECT_NEAR(radius, 4 * plane, 1e-9);
  EXPECT_EQ(size, 20);
  EXPECT_GE(neighbour, plane);
  // Following the noise, the clean sphere takes a smaller radius.
  const OperationOutcome quiet = scene.EstimatePCAParameters(cloud, PCAEstimateParameters{ 4 });
  ASSERT_TRUE(quiet.Succeeded) << quiet.Reason;
  EXPECT_LT(Figure(quiet, "search-radius"), 4 * plane);
  EXPECT_GE(Figure(quiet, "search-radius"), 1.5 * plane);

  // Too few points: the reason, and nothing handed back.
  const unsigned int few = Add(MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }), "few");
  const OperationOutcome failed = scene.EstimatePCAParameters(few, PCAEstimateParameters{ 4 });
  EXPECT_FALSE(failed.Succeeded);
  EXPECT_EQ(failed.Reason, "Could not compute adaptive parameters");
  EXPECT_TRUE(failed.Figures.empty());
}

TEST_F(PointCloudScene, PCANormalsWithVisualisationAddTwoObjects)
{
  const unsigned int cloud = Add(SphereCloud(2000, 10), "cloud");
  scene.GetActor(cloud)->SetPosition(0, 0, 30);
  PCANormalsParameters p;
  p.Visualise = true;
  const OperationOutcome outcome = scene.ComputePCANormals(cloud, p);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  ASSERT_EQ(scene.GetNumberOfObjects(), 3);
  EXPECT_EQ(outcome.OutputsOf("result"), std::vector<int>{ 1 });
  EXPECT_EQ(outcome.OutputsOf("lines"), std::vector<int>{ 2 });
  EXPECT_EQ(scene.GetSurfaceName(1), "cloud_PCANormals");
  EXPECT_EQ(scene.GetSurfaceName(2), "cloud_PCANormals_LineNormals");
  EXPECT_FALSE(scene.HasNormals(cloud));
  // Normals of the placed cloud, outward.
  vtkPolyData* normals = Geometry(1);
  ASSERT_TRUE(scene.HasNormals(1));
  EXPECT_GT(normals->GetNumberOfPoints(), 1900);
  const double centre[3] = { 0, 0, 30 };
  EXPECT_GT(OutwardFraction(normals, centre), 0.99);
  // The voting's clique labels stay behind: no point scalars.
  EXPECT_EQ(normals->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(Geometry(2)->GetNumberOfLines(), normals->GetNumberOfPoints());
  EXPECT_EQ(Figure(outcome, "undecided-points"), 0);
  EXPECT_TRUE(outcome.Report.empty()) << outcome.Report;

  // A flat patch has no outside: the report says its side is undecided.
  vtkNew<vtkPoints> flat;
  for (int i = 0; i < 40; ++i)
  {
    for (int j = 0; j < 40; ++j)
    {
      flat->InsertNextPoint(0.1 * i, 0.1 * j, 0.0);
    }
  }
  vtkNew<vtkPolyData> patchData;
  patchData->SetPoints(flat);
  const unsigned int patch = Add(patchData, "patch");
  const OperationOutcome undecided = scene.ComputePCANormals(patch, PCANormalsParameters());
  ASSERT_TRUE(undecided.Succeeded) << undecided.Reason;
  EXPECT_EQ(Figure(undecided, "undecided-points"), 1600);
  EXPECT_NE(undecided.Report.find("The outward side of 1600 points"), std::string::npos)
    << undecided.Report;
  // Given a viewpoint below it, the patch faces down.
  PCANormalsParameters below;
  below.UseViewpoint = true;
  below.Viewpoint = { 2, 2, -10 };
  const OperationOutcome seen = scene.ComputePCANormals(patch, below);
  ASSERT_TRUE(seen.Succeeded) << seen.Reason;
  EXPECT_EQ(Figure(seen, "undecided-points"), 0);
  vtkDataArray* faces = Geometry(scene.GetNumberOfObjects() - 1)->GetPointData()->GetNormals();
  ASSERT_NE(faces, nullptr);
  for (vtkIdType i = 0; i < faces->GetNumberOfTuples(); ++i)
  {
    ASSERT_LT(faces->GetComponent(i, 2), 0) << i;
  }
}

TEST_F(PointCloudScene, PCANormalsFollowTheInputNormalsAndReplaceTheSource)
{
  // Manual parameters and nearest-point search; the input's outward normals
  // decide the orientation.
  const unsigned int cloud = Add(SphereCloud(1000, 10, true), "cloud");
  scene.GetActor(cloud)->SetPosition(5, 0, 0);
  PCANormalsParameters p;
  p.Replace = true;
  p.UseInputNormalsInVoting = true;
  p.Manual = true;
  p.PointsPerNormal = 12;
  p.NormalRadius = 3;
  p.MaxPlaneDistance = 0.5;
  p.MinCliqueSize = 10;
  p.CliqueNeighbourDistance = 3;
  const OperationOutcome outcome = scene.ComputePCANormals(cloud, p);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  ASSERT_EQ(scene.GetNumberOfObjects(), 1);
  EXPECT_EQ(scene.GetSurfaceName(cloud), "cloud");
  EXPECT_EQ(scene.GetActor(cloud)->GetPosition()[0], 0);
  const double centre[3] = { 5, 0, 0 };
  EXPECT_GT(OutwardFraction(Geometry(cloud), centre), 0.99);
}

TEST_F(PointCloudScene, ReconstructionAddsFourObjectsWithOnlyTheCroppedSurfaceVisible)
{
  const unsigned int cloud = Add(SphereCloud(1000, 10), "ball");
  ReconstructParameters p = MRFParameters(0);
  OperationOutcome outcome = scene.ReconstructMRF(cloud, p);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  ASSERT_EQ(scene.GetNumberOfObjects(), 5);
  const char* names[4] = { "ball_MRFSurface", "ball_MRFSurface_Cropped",
    "ball_MRFSurface_AggresiveCrop", "ball_NormalData" };
  const char* roles[4] = { "surface", "result", "aggressive", "normals" };
  for (unsigned int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(scene.GetSurfaceName(i + 1), names[i]);
    EXPECT_EQ(Visible(i + 1), i == 1) << names[i];
    EXPECT_EQ(outcome.OutputsOf(roles[i]), std::vector<int>{ static_cast<int>(i + 1) });
  }
  vtkPolyData* cropped = Geometry(2);
  EXPECT_EQ(cropped->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(Geometry(4)->GetPointData()->GetScalars(), nullptr);
  EXPECT_NE(Geometry(4)->GetPointData()->GetNormals(), nullptr);
  ASSERT_GT(cropped->GetNumberOfPolys(), 100);
  for (vtkIdType i = 0; i < cropped->GetNumberOfPoints(); i += 7)
    EXPECT_NEAR(vtkMath::Norm(cropped->GetPoint(i)), 10, 0.5) << i;

  // Replacing puts the cropped surface into the source, without scalars.
  p.Replace = true;
  p.MaxPoints = 600;
  outcome = scene.ReconstructMRF(cloud, p);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_EQ(scene.GetNumberOfObjects(), 5);
  EXPECT_EQ(outcome.Changed, std::vector<int>{ static_cast<int>(cloud) });
  EXPECT_EQ(scene.GetSurfaceName(cloud), "ball");
  EXPECT_GT(Geometry(cloud)->GetNumberOfPolys(), 100);
  EXPECT_EQ(Geometry(cloud)->GetPointData()->GetScalars(), nullptr);
}

TEST_F(PointCloudScene, FailedReconstructionShowsThePipelinesReason)
{
  const unsigned int cloud = Add(MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }), "few");
  const OperationOutcome reconstruction = MRF(cloud, 0);
  EXPECT_FALSE(reconstruction.Succeeded);
  EXPECT_FALSE(reconstruction.Reason.empty());
  PCANormalsParameters p;
  p.Visualise = true;
  const OperationOutcome normals = scene.ComputePCANormals(cloud, p);
  EXPECT_FALSE(normals.Succeeded);
  EXPECT_FALSE(normals.Reason.empty());
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
  EXPECT_EQ(Geometry(cloud)->GetNumberOfPoints(), 3);
}
