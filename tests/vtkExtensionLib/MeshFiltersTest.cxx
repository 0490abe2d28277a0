#include "TestData.h"

#include <vtkPolyDataRandomResamplePoint.h>
#include <vtkPolyDataResamplePoints.h>
#include <vtkRemoveUnusedPolyDataPoints.h>
#include <vtkTesselateBoundaryLoops.h>
#include <vtkTrapezoidSource.h>

#include <vtkCellArray.h>
#include <vtkCellLocator.h>
#include <vtkCleanPolyData.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkFeatureEdges.h>
#include <vtkFloatArray.h>
#include <vtkGenericCell.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkPolygon.h>
#include <vtkSMPTools.h>
#include <vtkTestErrorObserver.h>
#include <vtkTriangleFilter.h>

#include <gtest/gtest.h>

#include <Log.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace orvane;

using namespace orvane_test;

namespace
{
vtkSmartPointer<vtkPolyData> Points(vtkIdType n)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->InsertNextPoint(static_cast<double>(i), 0, 0);
    verts->InsertNextCell(1, &i);
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  result->SetVerts(verts);
  return result;
}

int NumberOfBoundaryEdges(vtkPolyData* surface)
{
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(surface);
  edges->BoundaryEdgesOn();
  edges->FeatureEdgesOff();
  edges->NonManifoldEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  return static_cast<int>(edges->GetOutput()->GetNumberOfLines());
}

// A sphere with the caps beyond |z| > cut removed: with `both` two holes,
// otherwise one.
vtkSmartPointer<vtkPolyData> OpenSphere(bool both)
{
  vtkSmartPointer<vtkPolyData> sphere = MakeSphere(1.0, 0, 0, 0, 24);
  vtkNew<vtkPolyData> kept;
  kept->SetPoints(sphere->GetPoints());
  vtkNew<vtkCellArray> polys;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < sphere->GetNumberOfCells(); ++c)
  {
    sphere->GetCellPoints(c, ids);
    bool drop = false;
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      const double z = sphere->GetPoint(ids->GetId(k))[2];
      drop = drop || z > 0.8 || (both && z < -0.8);
    }
    if (!drop)
    {
      polys->InsertNextCell(ids);
    }
  }
  kept->SetPolys(polys);
  vtkNew<vtkRemoveUnusedPolyDataPoints> clean;
  clean->SetInputData(kept);
  clean->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(clean->GetOutput());
  return result;
}

// Sum of the (unnormalised) polygon normals, i.e. twice the vector area.
void AreaVector(vtkPolyData* surface, double out[3])
{
  out[0] = out[1] = out[2] = 0.0;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c)
  {
    surface->GetCellPoints(c, ids);
    double n[3];
    vtkPolygon::ComputeNormal(
      surface->GetPoints(), static_cast<int>(ids->GetNumberOfIds()), ids->GetPointer(0), n);
    double a[3], b[3], d[3];
    surface->GetPoint(ids->GetId(0), a);
    surface->GetPoint(ids->GetId(1), b);
    surface->GetPoint(ids->GetId(2), d);
    double u[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
    double v[3] = { d[0] - a[0], d[1] - a[1], d[2] - a[2] };
    double cross[3];
    vtkMath::Cross(u, v, cross);
    for (int k = 0; k < 3; ++k)
    {
      out[k] += cross[k];
    }
  }
}
} // namespace

// Trapezoid source ------------------------------------------------------------

TEST(TrapezoidSource, DefaultsGiveTheUnitCubeWithOutwardNormals)
{
  vtkNew<vtkTrapezoidSource> source;
  source->Update();
  vtkPolyData* out = source->GetOutput();
  ASSERT_EQ(out->GetNumberOfPoints(), 24);
  ASSERT_EQ(out->GetNumberOfPolys(), 6);
  double bounds[6];
  out->GetBounds(bounds);
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_DOUBLE_EQ(bounds[i], i % 2 ? 0.5 : -0.5);
  }
  vtkDataArray* normals = out->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_EQ(normals->GetDataType(), VTK_FLOAT);
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < 6; ++c)
  {
    out->GetCellPoints(c, ids);
    ASSERT_EQ(ids->GetNumberOfIds(), 4);
    double centre[3] = { 0, 0, 0 };
    for (int k = 0; k < 4; ++k)
    {
      const double* p = out->GetPoint(ids->GetId(k));
      for (int d = 0; d < 3; ++d)
        centre[d] += p[d] / 4;
    }
    double n[3];
    normals->GetTuple(ids->GetId(0), n);
    EXPECT_NEAR(vtkMath::Norm(n), 1.0, 1e-6);
    // Face centre of the unit cube = 0.5 times its outward normal.
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(centre[d], 0.5 * n[d], 1e-6) << "face " << c;
    // The polygon winds counter-clockwise seen from outside.
    double pn[3];
    vtkPolygon::ComputeNormal(out->GetPoints(), 4, ids->GetPointer(0), pn);
    EXPECT_GT(vtkMath::Dot(pn, n), 0.99) << "face " << c;
  }
}

TEST(TrapezoidSource, SideAnglesMoveTheTopCornersAndCappingClosesTheEnds)
{
  vtkNew<vtkTrapezoidSource> source;
  source->SetXLength(4);
  source->SetYLength(1);
  source->SetAlpha(45);
  source->SetBeta(45);
  source->Update();
  vtkPolyData* out = source->GetOutput();
  double topMin = 1e9, topMax = -1e9;
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
  {
    const double* p = out->GetPoint(i);
    if (p[1] > 0)
    {
      topMin = std::min(topMin, p[0]);
      topMax = std::max(topMax, p[0]);
    }
  }
  EXPECT_NEAR(topMin, -1.0, 1e-12);
  EXPECT_NEAR(topMax, 1.0, 1e-12);
  double left[3];
  out->GetPointData()->GetNormals()->GetTuple(8, left);
  EXPECT_NEAR(left[0], -std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(left[1], std::sqrt(0.5), 1e-6);

  // The faces share no points; merged, the capped prism is closed and the
  // uncapped one is open at front and back (4 + 4 edges).
  for (int capping = 0; capping < 2; ++capping)
  {
    SCOPED_TRACE(capping);
    source->SetCapping(capping);
    source->Update();
    EXPECT_EQ(source->GetOutput()->GetNumberOfPoints(), capping ? 24 : 16);
    EXPECT_EQ(source->GetOutput()->GetNumberOfPolys(), capping ? 6 : 4);
    vtkNew<vtkCleanPolyData> merge;
    merge->SetInputConnection(source->GetOutputPort());
    merge->Update();
    EXPECT_EQ(NumberOfBoundaryEdges(merge->GetOutput()), capping ? 0 : 8);
  }
}

TEST(TrapezoidSource, SettersClamp)
{
  vtkNew<vtkTrapezoidSource> source;
  source->SetXLength(-2);
  source->SetYLength(1e300);
  source->SetAlpha(400);
  source->SetBeta(-400);
  EXPECT_EQ(source->GetXLength(), 0.0);
  EXPECT_EQ(source->GetYLength(), 1e299);
  EXPECT_EQ(source->GetAlpha(), 360.0);
  EXPECT_EQ(source->GetBeta(), -360.0);
}

// Uniform thinning --------------------------------------------------------------

TEST(ResamplePoints, TakesEveryKthPointWithAFractionalStep)
{
  struct Case
  {
    int Input;
    int Output;
    std::vector<double> Expected;
  };
  const std::vector<Case> cases = {
    { 10, 4, { 0, 2, 5, 7 } },
    { 10, 10, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
    { 7, 3, { 0, 2, 4 } },
    { 5, 1, { 0 } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.Input) + " -> " + std::to_string(c.Output));
    vtkNew<vtkPolyDataResamplePoints> thin;
    thin->SetInputData(Points(c.Input));
    thin->SetNumberOfOutputPoints(c.Output);
    thin->Update();
    vtkPolyData* out = thin->GetOutput();
    ASSERT_EQ(out->GetNumberOfPoints(), static_cast<vtkIdType>(c.Expected.size()));
    EXPECT_EQ(out->GetNumberOfVerts(), out->GetNumberOfPoints());
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
      EXPECT_EQ(out->GetPoint(i)[0], c.Expected[static_cast<size_t>(i)]);
  }
}

TEST(ResamplePoints, CarriesNormalsAndDoubleScalarsWithTheirPoints)
{
  vtkSmartPointer<vtkPolyData> input = Points(10);
  vtkNew<vtkFloatArray> normals;
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfComponents(2);
  for (int i = 0; i < 10; ++i)
  {
    normals->InsertNextTuple3(i, 0, 1);
    scalars->InsertNextTuple2(i, 100 + i);
  }
  input->GetPointData()->SetNormals(normals);
  input->GetPointData()->SetScalars(scalars);
  // Cells of the input are not passed on.
  vtkNew<vtkCellArray> lines;
  const vtkIdType line[2] = { 0, 1 };
  lines->InsertNextCell(2, line);
  input->SetLines(lines);

  vtkNew<vtkPolyDataResamplePoints> thin;
  thin->SetInputData(input);
  thin->SetNumberOfOutputPoints(4);
  thin->Update();
  vtkPolyData* out = thin->GetOutput();
  EXPECT_EQ(out->GetNumberOfLines(), 0);
  vtkDataArray* n = out->GetPointData()->GetNormals();
  vtkDataArray* s = out->GetPointData()->GetScalars();
  ASSERT_NE(n, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(n->GetName(), "Normals");
  EXPECT_EQ(n->GetDataType(), VTK_DOUBLE);
  ASSERT_EQ(s->GetNumberOfComponents(), 2);
  const double expected[4] = { 0, 2, 5, 7 };
  for (vtkIdType i = 0; i < 4; ++i)
  {
    EXPECT_EQ(n->GetComponent(i, 0), expected[i]);
    EXPECT_EQ(s->GetComponent(i, 0), expected[i]);
    EXPECT_EQ(s->GetComponent(i, 1), 100 + expected[i]);
  }

  // Scalars stored otherwise are dropped.
  vtkNew<vtkFloatArray> floats;
  floats->SetNumberOfValues(10);
  input->GetPointData()->SetScalars(floats);
  thin->Modified();
  thin->Update();
  EXPECT_EQ(thin->GetOutput()->GetPointData()->GetScalars(), nullptr);
}

TEST(ResamplePoints, FewerPointsThanAskedAreCopiedAndEmptyInputFails)
{
  vtkNew<vtkPolyDataResamplePoints> thin;
  thin->SetInputData(MakeSquare());
  {
    orvane::RecordingLog log;
    thin->Update();
    EXPECT_EQ(log->Text(), "Input points 4 you asked for 1000000 input points are copied\n");
  }
  EXPECT_EQ(thin->GetOutput()->GetNumberOfPoints(), 4);
  EXPECT_EQ(thin->GetOutput()->GetNumberOfPolys(), 2);

  vtkNew<vtkPolyData> empty;
  thin->SetInputData(empty);
  EXPECT_EQ(thin->GetExecutive()->Update(), 0);
  EXPECT_EQ(thin->GetOutput()->GetNumberOfPoints(), 0);
}

// Unused-point removal -------------------------------------------------------

TEST(RemoveUnusedPoints, RenumbersInOrderAndKeepsTheAttributes)
{
  // Points 0..7 on the x axis; points 0 and 5 are used by no cell.
  vtkSmartPointer<vtkPolyData> mesh = Points(8);
  vtkNew<vtkCellArray> verts;
  const vtkIdType v[1] = { 7 };
  verts->InsertNextCell(1, v);
  mesh->SetVerts(verts);
  vtkNew<vtkCellArray> lines;
  const vtkIdType l[2] = { 6, 1 };
  lines->InsertNextCell(2, l);
  mesh->SetLines(lines);
  vtkNew<vtkCellArray> polys;
  const vtkIdType a[3] = { 1, 2, 3 };
  const vtkIdType b[4] = { 4, 3, 2, 6 };
  polys->InsertNextCell(3, a);
  polys->InsertNextCell(4, b);
  mesh->SetPolys(polys);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetName("distance");
  vtkNew<vtkFloatArray> normals;
  normals->SetNumberOfComponents(3);
  for (int i = 0; i < 8; ++i)
  {
    scalars->InsertNextValue(10.0 * i);
    normals->InsertNextTuple3(0, 0, i);
  }
  mesh->GetPointData()->SetScalars(scalars);
  mesh->GetPointData()->SetNormals(normals);

  vtkNew<vtkRemoveUnusedPolyDataPoints> remove;
  remove->SetInputData(mesh);
  {
    orvane::RecordingLog log;
    remove->Update();
    EXPECT_EQ(log->Text(), "UsedIDs size: 6 out of 8 input points\n");
  }
  vtkPolyData* out = remove->GetOutput();

  const std::vector<double> oldIds = { 1, 2, 3, 4, 6, 7 };
  ASSERT_EQ(out->GetNumberOfPoints(), 6);
  vtkDataArray* s = out->GetPointData()->GetScalars();
  vtkDataArray* n = out->GetPointData()->GetNormals();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(s->GetName(), nullptr);
  EXPECT_STREQ(n->GetName(), "Normals");
  EXPECT_EQ(n->GetDataType(), VTK_DOUBLE);
  for (vtkIdType i = 0; i < 6; ++i)
  {
    EXPECT_EQ(out->GetPoint(i)[0], oldIds[static_cast<size_t>(i)]);
    EXPECT_EQ(s->GetComponent(i, 0), 10.0 * oldIds[static_cast<size_t>(i)]);
    EXPECT_EQ(n->GetComponent(i, 2), oldIds[static_cast<size_t>(i)]);
  }

  auto cellIds = [](vtkCellArray* cells) {
    std::vector<std::vector<vtkIdType>> result;
    vtkNew<vtkIdList> ids;
    cells->InitTraversal();
    while (cells->GetNextCell(ids))
      result.emplace_back(ids->GetPointer(0), ids->GetPointer(0) + ids->GetNumberOfIds());
    return result;
  };
  using Cells = std::vector<std::vector<vtkIdType>>;
  EXPECT_EQ(cellIds(out->GetVerts()), (Cells{ { 5 } }));
  EXPECT_EQ(cellIds(out->GetLines()), (Cells{ { 4, 0 } }));
  EXPECT_EQ(cellIds(out->GetPolys()), (Cells{ { 0, 1, 2 }, { 3, 2, 1, 4 } }));
  EXPECT_EQ(out->GetNumberOfStrips(), 0);
  // The input is left as it was.
  EXPECT_EQ(mesh->GetNumberOfPoints(), 8);
  EXPECT_EQ(cellIds(mesh->GetLines()), (Cells{ { 6, 1 } }));
}

TEST(RemoveUnusedPoints, ACellNamingAMissingPointIsAnError)
{
  vtkSmartPointer<vtkPolyData> mesh = Points(3);
  vtkNew<vtkCellArray> polys;
  const vtkIdType bad[3] = { 0, 1, 9 };
  polys->InsertNextCell(3, bad);
  mesh->SetPolys(polys);
  vtkNew<vtkRemoveUnusedPolyDataPoints> remove;
  vtkNew<vtkTest::ErrorObserver> errors;
  remove->AddObserver(vtkCommand::ErrorEvent, errors);
  remove->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, errors);
  remove->SetInputData(mesh);
  remove->Update();
  EXPECT_TRUE(errors->GetError());
  EXPECT_NE(errors->GetErrorMessage().find("A cell refers to a point that does not exist"),
    std::string::npos);
  EXPECT_EQ(remove->GetOutput()->GetNumberOfPoints(), 0);
}

// Random resampling ------------------------------------------------------------

TEST(RandomResample, PointsLieOnTheSurfaceAndManyOnTheBorderOfASquare)
{
  vtkNew<vtkPolyDataRandomResamplePoint> resample;
  resample->SetInputData(MakeSquare(10));
  resample->SetResamplePoints(0);
  resample->Update();
  EXPECT_EQ(resample->GetOutput()->GetNumberOfPoints(), 0);

  vtkMath::RandomSeed(42);
  resample->SetResamplePoints(2000);
  resample->Update();
  vtkPolyData* out = resample->GetOutput();
  ASSERT_EQ(out->GetNumberOfPoints(), 2000);
  EXPECT_EQ(out->GetNumberOfVerts(), 2000);
  EXPECT_EQ(out->GetPointData()->GetNormals(), nullptr);
  int onBorder = 0;
  for (vtkIdType i = 0; i < 2000; ++i)
  {
    const double* p = out->GetPoint(i);
    EXPECT_NEAR(p[2], 0.0, 1e-12);
    EXPECT_GE(p[0], -1e-12);
    EXPECT_LE(p[0], 10 + 1e-12);
    EXPECT_GE(p[1], -1e-12);
    EXPECT_LE(p[1], 10 + 1e-12);
    if (p[0] < 1e-9 || p[0] > 10 - 1e-9 || p[1] < 1e-9 || p[1] > 10 - 1e-9)
      ++onBorder;
  }
  // Samples in the 20 x 20 x 10 box whose x-y position lies outside the
  // 10 x 10 square land on its border: three quarters of them.
  EXPECT_GT(onBorder, 1300);
  EXPECT_LT(onBorder, 1700);
}

TEST(RandomResample, ClosestPointsMatchAPlainCellLocator)
{
  vtkSmartPointer<vtkPolyData> sphere = MakeSphere(3.0, 1, 2, 3, 12);
  vtkNew<vtkPolyDataRandomResamplePoint> resample;
  resample->SetInputData(sphere);
  resample->SetResamplePoints(500);
  vtkMath::RandomSeed(7);
  resample->Update();
  vtkNew<vtkPolyData> first;
  first->DeepCopy(resample->GetOutput());

  // The same seed gives the same samples; the samples themselves are
  // redrawn here to check each closest point against VTK's cell locator.
  vtkMath::RandomSeed(7);
  double bounds[6];
  sphere->GetBounds(bounds);
  vtkNew<vtkCellLocator> locator;
  locator->SetDataSet(sphere);
  locator->BuildLocator();
  for (vtkIdType i = 0; i < 500; ++i)
  {
    double x[3];
    for (int d = 0; d < 3; ++d)
      x[d] = vtkMath::Random(bounds[2 * d] - 5, bounds[2 * d + 1] + 5);
    double c[3], dist2;
    vtkIdType cellId;
    int subId;
    locator->FindClosestPoint(x, c, cellId, subId, dist2);
    const double* got = first->GetPoint(i);
    EXPECT_NEAR(vtkMath::Distance2BetweenPoints(x, got), dist2, 1e-9) << i;
  }

  // Without a new seed the sequence continues: a second run differs.
  resample->Modified();
  resample->Update();
  int same = 0;
  for (vtkIdType i = 0; i < 500; ++i)
    same +=
      vtkMath::Distance2BetweenPoints(first->GetPoint(i), resample->GetOutput()->GetPoint(i)) == 0;
  EXPECT_LT(same, 10);

  // One thread or many: the same result.
  const std::string backend = vtkSMPTools::GetBackend() ? vtkSMPTools::GetBackend() : "";
  vtkSMPTools::SetBackend("Sequential");
  vtkMath::RandomSeed(7);
  resample->Modified();
  resample->Update();
  vtkSMPTools::SetBackend(backend.c_str());
  for (vtkIdType i = 0; i < 500; ++i)
    ASSERT_EQ(
      vtkMath::Distance2BetweenPoints(first->GetPoint(i), resample->GetOutput()->GetPoint(i)), 0.0);
}

TEST(RandomResample, NormalsAreInterpolatedAndStayInStepOnNonTriangles)
{
  // A plane whose corner normals are all +z: every interpolated normal must
  // be +z with length 1, since the weights at the closest point sum to one.
  vtkNew<vtkPlaneSource> plane;
  plane->SetResolution(3, 3);
  plane->Update();
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  triangles->Update();

  struct Case
  {
    const char* Name;
    vtkPolyData* Input;
    bool Error;
  };
  const Case cases[] = { { "triangles", triangles->GetOutput(), false },
    { "quads", plane->GetOutput(), true } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Input->GetPointData()->GetNormals(), nullptr);
    vtkNew<vtkPolyDataRandomResamplePoint> resample;
    vtkNew<vtkTest::ErrorObserver> errors;
    resample->AddObserver(vtkCommand::ErrorEvent, errors);
    resample->SetInputData(c.Input);
    resample->SetResamplePoints(300);
    resample->CreatePointNormalsOn();
    resample->Update();
    vtkDataArray* normals = resample->GetOutput()->GetPointData()->GetNormals();
    ASSERT_NE(normals, nullptr);
    EXPECT_STREQ(normals->GetName(), "Normals");
    ASSERT_EQ(normals->GetNumberOfTuples(), 300);
    for (vtkIdType i = 0; i < 300; ++i)
    {
      double n[3];
      normals->GetTuple(i, n);
      EXPECT_NEAR(n[0], 0, 1e-6);
      EXPECT_NEAR(n[1], 0, 1e-6);
      EXPECT_NEAR(n[2], 1, 1e-6);
    }
    EXPECT_EQ(errors->GetError() != 0, c.Error);
    if (c.Error)
    {
      EXPECT_NE(
        errors->GetErrorMessage().find("Update: Only able to handle triangles"), std::string::npos);
    }
  }
}

TEST(RandomResample, InputWithoutCellsOrWithNonFiniteCoordinatesIsAnError)
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  vtkNew<vtkPolyData> noCells;
  noCells->SetPoints(points);
  vtkSmartPointer<vtkPolyData> nan = MakeSquare();
  nan->GetPoints()->SetPoint(2, std::nan(""), 0, 0);
  for (vtkPolyData* input : { static_cast<vtkPolyData*>(noCells), nan.Get() })
  {
    vtkNew<vtkPolyDataRandomResamplePoint> resample;
    vtkNew<vtkTest::ErrorObserver> errors;
    resample->AddObserver(vtkCommand::ErrorEvent, errors);
    resample->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, errors);
    resample->SetInputData(input);
    resample->Update();
    EXPECT_TRUE(errors->GetError());
    EXPECT_EQ(resample->GetOutput()->GetNumberOfPoints(), 0);
  }
}

// Boundary loop tessellation ----------------------------------------------------

TEST(TesselateBoundaryLoops, ClosedSurfaceHasNoLoops)
{
  vtkNew<vtkTesselateBoundaryLoops> close;
  close->SetInputData(MakeSphere());
  close->Update();
  EXPECT_EQ(close->GetNumberOfLoops(), 0);
  EXPECT_EQ(close->GetOutput()->GetNumberOfPoints(), 0);
  EXPECT_EQ(close->GetOutput()->GetNumberOfPolys(), 0);
}

TEST(TesselateBoundaryLoops, HolesAreClosedIntoOneConnectedSurface)
{
  for (bool twoHoles : { false, true })
  {
    SCOPED_TRACE(twoHoles ? "two holes" : "one hole");
    vtkSmartPointer<vtkPolyData> open = OpenSphere(twoHoles);
    ASSERT_GT(NumberOfBoundaryEdges(open), 0);

    vtkNew<vtkTesselateBoundaryLoops> close;
    close->SetInputData(open);
    close->Update();
    EXPECT_EQ(close->GetNumberOfLoops(), twoHoles ? 2 : 1);
    vtkPolyData* patches = close->GetOutput();
    const vtkIdType patchCount = patches->GetNumberOfPolys();
    EXPECT_GT(patchCount, 0);
    EXPECT_EQ(patches->GetNumberOfVerts() + patches->GetNumberOfLines(), 0);
    for (vtkIdType c = 0; c < patches->GetNumberOfCells(); ++c)
      EXPECT_EQ(patches->GetCellType(c), VTK_TRIANGLE);

    close->AppendTesselationToInputOn();
    close->Update();
    vtkPolyData* closed = close->GetOutput();
    EXPECT_EQ(NumberOfBoundaryEdges(closed), 0);
    EXPECT_EQ(closed->GetNumberOfPoints(), open->GetNumberOfPoints());
    EXPECT_EQ(closed->GetNumberOfPolys(), open->GetNumberOfPolys() + patchCount);
    EXPECT_EQ(closed->GetPointData()->GetNumberOfArrays(), 0);
  }

  // Double points stay double, to the last bit.
  vtkSmartPointer<vtkPolyData> open = OpenSphere(false);
  vtkNew<vtkPoints> fine;
  fine->SetDataTypeToDouble();
  for (vtkIdType i = 0; i < open->GetNumberOfPoints(); ++i)
  {
    double p[3];
    open->GetPoint(i, p);
    fine->InsertNextPoint(p[0] + 1e-12, p[1], p[2] / 3.0);
  }
  open->SetPoints(fine);
  vtkNew<vtkTesselateBoundaryLoops> close;
  close->SetInputData(open);
  close->AppendTesselationToInputOn();
  close->Update();
  ASSERT_EQ(close->GetOutput()->GetPoints()->GetDataType(), VTK_DOUBLE);
  // The points come back in another order, each exactly.
  std::set<std::array<double, 3>> made;
  for (vtkIdType i = 0; i < close->GetOutput()->GetNumberOfPoints(); ++i)
  {
    std::array<double, 3> p;
    close->GetOutput()->GetPoint(i, p.data());
    made.insert(p);
  }
  for (vtkIdType i = 0; i < open->GetNumberOfPoints(); ++i)
  {
    std::array<double, 3> p;
    open->GetPoint(i, p.data());
    EXPECT_EQ(made.count(p), 1u) << i;
  }
}

TEST(TesselateBoundaryLoops, ReverseSenseTurnsThePatches)
{
  vtkSmartPointer<vtkPolyData> open = OpenSphere(false);
  vtkNew<vtkTesselateBoundaryLoops> close;
  close->SetInputData(open);
  close->Update();
  double forward[3];
  AreaVector(close->GetOutput(), forward);
  close->ReverseSenseOn();
  close->Update();
  double reversed[3];
  AreaVector(close->GetOutput(), reversed);
  ASSERT_GT(std::fabs(forward[2]), 0.1);
  for (int d = 0; d < 3; ++d)
    EXPECT_NEAR(reversed[d], -forward[d], 1e-9);
}
