// PCA normals, orientation by voting, covered-point marking and cropping.
#include "MinimumCut.h"
#include "NearestNeighbourTable.h"
#include "PointNeighbourSearch.h"
#include "SpatialOrder.h"
#include "SymmetricEigen3.h"
#include "vtkCropPolyData.h"
#include "vtkPolyDataMarkCoveredCells.h"
#include "vtkPolyDataOrientNormalsByVoting.h"
#include "vtkPolyDataOrientNormalsOutward.h"
#include "vtkPolyDataPCANormals.h"
#include "vtkPolyDataStatisticalOutlierRemoval.h"

#include <gtest/gtest.h>

#include <Log.h>
#include <VTKErrorCapture.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkIdTypeArray.h>
#include <vtkMath.h>
#include <vtkMinimalStandardRandomSequence.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkStringArray.h>
#include <vtkTransform.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
// An aggregate without constructors, so brace lists such as { 0, 0, 5 } turn into points directly.
// It carries positions and normal vectors alike; which one is meant follows from the argument it
// is passed as.
struct P
{
  double x, y, z;
};

// Makes one vertex cell per point, so a test can check that a filter's vertices follow its points.
// With no normals given the output has no normals attribute at all, which the missing-normals test
// relies on. The normals are taken in the order of the points and their number is not checked, so
// the caller must give one for each point.
vtkSmartPointer<vtkPolyData> Cloud(const std::vector<P>& points, const std::vector<P>& normals = {})
{
  vtkNew<vtkPoints> pts;
  // vtkPoints stores floats by default. Many tests compare output coordinates with the P values
  // using ==, and 0.1 would not survive the rounding to float.
  pts->SetDataTypeToDouble();
  vtkNew<vtkCellArray> verts;
  for (const P& p : points)
  {
    const vtkIdType id = pts->InsertNextPoint(p.x, p.y, p.z);
    verts->InsertNextCell(1, &id);
  }
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(pts);
  poly->SetVerts(verts);
  if (!normals.empty())
  {
    vtkNew<vtkDoubleArray> n;
    n->SetName("Normals");
    n->SetNumberOfComponents(3);
    for (const P& v : normals)
    {
      n->InsertNextTuple3(v.x, v.y, v.z);
    }
    poly->GetPointData()->SetNormals(n);
  }
  return poly;
}

// A square grid of side `n` in the plane z = 0, spacing `h`, offset by `at`,
// with seeded noise of amplitude `noise` along z.
std::vector<P> Grid(int n, double h, P at, double noise = 0, unsigned seed = 1)
{
  vtkNew<vtkMinimalStandardRandomSequence> random;
  random->SetSeed(seed);
  std::vector<P> points;
  for (int j = 0; j < n; ++j)
  {
    for (int i = 0; i < n; ++i)
    {
      // The sequence is advanced once per point even when the noise is 0. GetValue lies between 0
      // and 1, so dz lies within plus or minus the noise: a value of 0.75 with noise 0.001 gives
      // 0.0005. The x and y coordinates stay exactly on the lattice, and point (i, j) gets the id
      // j * n + i.
      random->Next();
      const double dz = noise * (2 * random->GetValue() - 1);
      points.push_back({ at.x + i * h, at.y + j * h, at.z + dz });
    }
  }
  return points;
}

// Points spread evenly over a sphere (Fibonacci lattice); `capCosine`
// keeps only those with z / r >= capCosine.
std::vector<P> SpherePoints(int n, double r, double capCosine = -2)
{
  std::vector<P> points;
  const double golden = vtkMath::Pi() * (3 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    // Takes the middle of n equal slices along z, which cover equal areas of the sphere. For n = 4
    // the heights are 0.75, 0.25, -0.25 and -0.75, so z stays strictly between -1 and 1 and rho is
    // above zero.
    const double z = 1 - 2 * (i + 0.5) / n;
    const double rho = std::sqrt(1 - z * z);
    // The default of -2 lies below every z and keeps the whole sphere. With a cap the result has
    // fewer than n points: n = 3000 and 0.5 keep the first 750. The index i still counts the
    // skipped points, so the kept ones lie exactly where they would on the full sphere.
    if (z < capCosine)
    {
      continue;
    }
    points.push_back({ r * rho * std::cos(golden * i), r * rho * std::sin(golden * i), r * z });
  }
  return points;
}

// Returns what follows the first occurrence of the prefix up to the end of its line, so a test can
// compare a logged count as text. A missing prefix gives a marker that equals no expected count.
// If the text ends without a line break, the length passed to substr is far too large and substr
// cuts it at the end of the string.
std::string CountLine(const std::string& out, const std::string& prefix)
{
  const auto at = out.find(prefix);
  if (at == std::string::npos)
  {
    return "<missing>";
  }
  const auto end = out.find('\n', at);
  return out.substr(at + prefix.size(), end - at - prefix.size());
}

// Runs a filter with the console captured.
template<class Filter>
std::string RunQuiet(Filter* filter, int* result = nullptr)
{
  // What the filter logs, then the errors it reports.
  orvane::RecordingLog log;
  // The capture has to watch the filter before the update, since the errors of interest are raised
  // while it runs.
  orvane::VTKErrorCapture capture;
  capture.Watch(filter);
  // Goes through the executive because its Update returns a status, while the Update of the
  // algorithm itself returns nothing. The tests of refused input need that status: 0 for failure,
  // 1 for success.
  const int ok = filter->GetExecutive()->Update();
  std::string out = log->Text();
  for (const std::string& error : capture.GetErrors())
  {
    out += error + "\n";
  }
  if (result)
  {
    *result = ok;
  }
  return out;
}

// Both outputs need normals and one-component scalars. A failing ASSERT leaves only this helper,
// so the calling test goes on after it. The comparison is exact on purpose: runs with another
// thread count or another source of neighbours must give the same bits, not merely close values.
void ExpectSameOutput(vtkPolyData* a, vtkPolyData* b)
{
  ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i)
  {
    double pa[3], pb[3], na[3], nb[3];
    a->GetPoint(i, pa);
    b->GetPoint(i, pb);
    a->GetPointData()->GetNormals()->GetTuple(i, na);
    b->GetPointData()->GetNormals()->GetTuple(i, nb);
    for (int k = 0; k < 3; ++k)
    {
      ASSERT_EQ(pa[k], pb[k]);
      ASSERT_EQ(na[k], nb[k]);
    }
    ASSERT_EQ(
      a->GetPointData()->GetScalars()->GetTuple1(i), b->GetPointData()->GetScalars()->GetTuple1(i));
  }
}
}

TEST(SymmetricEigen3, EigenvaluesAndSmallestEigenvectorOfRotatedDiagonals)
{
  // R diag(l) R^T for rotations about three axes and scales from tiny to
  // huge: the eigenvalues in decreasing order, and a unit eigenvector of
  // the smallest (the one of R when it is apart from the others, else any
  // vector orthogonal to the larger ones).
  struct Case
  {
    const char* Name;
    double L[3]; // decreasing
  };
  const Case cases[] = {
    { "distinct", { 3, 2, 1 } },
    { "noisy plane, even in every direction", { 1, 1, 1e-6 } },
    { "exact plane", { 1, 1, 0 } },
    { "flat plane", { 1, 1e-3, 1e-9 } },
    { "line", { 1, 1e-7, 1e-7 } },
    { "identity", { 2, 2, 2 } },
    { "zero", { 0, 0, 0 } },
    { "indefinite", { 1, -0.5, -2 } },
  };
  // Radians, converted to degrees below because vtkTransform rotates in degrees. The first row is
  // no rotation at all, so the matrix is diagonal there.
  const double angles[][3] = { { 0, 0, 0 }, { 0.3, -1.1, 2.0 }, { 1.5, 0.7, -0.2 } };
  for (const Case& c : cases)
  {
    for (const auto& angle : angles)
    {
      // At 1e150 a product of two entries is near 1e300 and still fits a double, but a product of
      // three, as in a determinant, would overflow; at 1e-150 it would vanish to zero. The extreme
      // scales therefore fail a solver that does not bring the matrix to a moderate size first.
      for (double scale : { 1.0, 1e-150, 1e150 })
      {
        SCOPED_TRACE(std::string(c.Name) + " scale " + std::to_string(scale) + " angle " +
          std::to_string(angle[1]));
        vtkNew<vtkTransform> rotation;
        rotation->RotateX(vtkMath::DegreesFromRadians(angle[0]));
        rotation->RotateY(vtkMath::DegreesFromRadians(angle[1]));
        rotation->RotateZ(vtkMath::DegreesFromRadians(angle[2]));
        double r[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            r[i][j] = rotation->GetMatrix()->GetElement(i, j);
        double a[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
          {
            a[i][j] = 0;
            // Column k of the rotation becomes the eigenvector that belongs to L[k]. This is why
            // the expected smallest eigenvector further down is read from the third column.
            for (int k = 0; k < 3; ++k)
              a[i][j] += r[i][k] * c.L[k] * scale * r[j][k];
          }
        double values[3], v[3];
        ASSERT_TRUE(orvane::SmallestEigenvector(a, values, v));
        // The values decrease, so the largest magnitude sits at one of the two ends: for the
        // indefinite case it is 2, from the last entry. For the zero matrix the size is 0 and so
        // is the tolerance, which demands eigenvalues of exactly zero.
        const double size = std::max(std::fabs(c.L[0]), std::fabs(c.L[2])) * scale;
        for (int k = 0; k < 3; ++k)
        {
          EXPECT_NEAR(values[k], c.L[k] * scale, 1e-12 * size) << k;
        }
        EXPECT_GE(values[0], values[1]);
        EXPECT_GE(values[1], values[2]);
        EXPECT_NEAR(vtkMath::Norm(v), 1.0, 1e-14);
        // A v = l v.
        for (int i = 0; i < 3; ++i)
        {
          const double av = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
          EXPECT_NEAR(av, values[2] * v[i], 1e-12 * size) << i;
        }
        const double truth[3] = { r[0][2], r[1][2], r[2][2] };
        // Where the two smaller values coincide, any direction in their plane is a valid answer
        // and there is nothing to compare with. This skips the line, identity and zero cases; the
        // flat plane, with a gap of about 1e-3, is still checked. The absolute value is taken
        // because an eigenvector may point either way.
        if (c.L[1] - c.L[2] > 1e-6 * std::fabs(c.L[0]))
        {
          EXPECT_NEAR(std::fabs(vtkMath::Dot(v, truth)), 1.0, 1e-9);
        }
      }
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double broken[3][3] = { { 1, 0, 0 }, { 0, inf, 0 }, { 0, 0, 1 } };
  // The sevens are sentinels: after the refused matrix they must still be there, which shows that
  // a failure leaves the results untouched.
  double values[3] = { 7, 7, 7 }, v[3] = { 7, 7, 7 };
  EXPECT_FALSE(orvane::SmallestEigenvector(broken, values, v));
  EXPECT_EQ(values[0], 7);
  EXPECT_EQ(v[0], 7);
}

TEST(PCANormals, NoisyPlanePatchGetsPerpendicularNormalsWithNearZeroVariance)
{
  const auto plane = Cloud(Grid(15, 0.1, { 0, 0, 0 }, 0.001));
  for (int searchMode : { 0, 1 })
  {
    SCOPED_TRACE(searchMode);
    vtkNew<vtkPolyDataPCANormals> pca;
    pca->SetInputData(plane);
    pca->SetSearchMode(searchMode);
    // On a spacing of 0.1 this radius reaches 21 grid points in the interior and 8 at a corner,
    // the point itself included. It stops short of the offset (2, 2), which is 0.283 away.
    pca->SetSearchRadius(0.25);
    pca->SetPointsPerNormals(10);
    pca->SetScalarMode(0);
    RunQuiet(pca.Get());
    vtkPolyData* out = pca->GetOutput();
    ASSERT_EQ(out->GetNumberOfPoints(), plane->GetNumberOfPoints());
    EXPECT_EQ(out->GetNumberOfVerts(), out->GetNumberOfPoints());
    vtkDataArray* normals = out->GetPointData()->GetNormals();
    ASSERT_NE(normals, nullptr);
    EXPECT_STREQ(normals->GetName(), "Normals");
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
    {
      double n[3];
      normals->GetTuple(i, n);
      // A fitted normal may point up or down, hence the absolute value. The tolerance admits a
      // tilt of about 2.6 degrees, whose cosine is 0.999.
      EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-3);
      EXPECT_NEAR(vtkMath::Norm(n), 1.0, 1e-12);
      EXPECT_LT(out->GetPointData()->GetScalars()->GetTuple1(i), 0.1);
    }
  }
}

TEST(PCANormals, EveryRejectionIsCountedAndTheRestKept)
{
  std::vector<P> points = Grid(6, 0.1, { 0, 0, 0 }); // 36 planar points, all accepted
  // It sits above the centre of the grid, and all 36 grid points are within the radius of 0.6, the
  // corners at 0.384. The 37 points have a mean height of 0.15 / 37, about 0.004, so this point
  // stays about 0.146 away from its own fitted plane, over the limit of 0.1.
  points.push_back({ 0.25, 0.25, 0.15 });            // 0.15 off the grid's plane
  for (P p : { P{ 10, 0, 0 }, P{ 10.1, 0, 0 }, P{ 10, 0.1, 0 } })
  {
    points.push_back(p); // three points: each finds only itself and two others
  }
  // Five of them, so that they are not turned away for having too few neighbours like the group of
  // three and get as far as the check of the eigenvalues.
  for (int i = 0; i < 5; ++i)
  {
    points.push_back({ 20, 20, 20 }); // coincident: no variance at all
  }
  // The three bits of the counter choose the sides: corner 5 is binary 101 and gives (30.2, 30,
  // 30.2). The cube's diagonal is 0.346, within the radius, so each corner sees all eight. The
  // spread is then equal in three directions and the smallest eigenvalue explains a third of it,
  // above the 20 % limit.
  for (int corner = 0; corner < 8; ++corner)
  {
    // A cube's corners: far from planar.
    points.push_back(
      { 30 + 0.2 * (corner & 1), 30 + 0.2 * (corner >> 1 & 1), 30 + 0.2 * (corner >> 2) });
  }
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetInputData(Cloud(points));
  // Large enough to span the whole grid patch around the stray point and the whole cube, yet small
  // against the distances between the groups, so no group sees another.
  pca->SetSearchRadius(0.6);
  pca->SetMaxPlaneDistance(0.1);
  const std::string out = RunQuiet(pca.Get());

  // The input has 36 + 1 + 3 + 5 + 8 = 53 points, and the five counts checked here add up to 53:
  // each point is counted under one outcome only.
  EXPECT_EQ(
    CountLine(out, "Points with not enough neighbours to use for normal calculation "), "3");
  EXPECT_EQ(CountLine(out, "Points with bad evals "), "5");
  EXPECT_EQ(
    CountLine(out, "Points where the 3rd Eigenvector explained more than 20 % of the variation "),
    "8");
  EXPECT_EQ(
    CountLine(out, "Points where the distance to the fitted plane was more than 0.1 "), "1");
  EXPECT_EQ(CountLine(out, "Created "), "36 points with normals");
  EXPECT_NE(out.find("For the normals computed: min number of point used: "), std::string::npos);
  // The accepted points keep their input order.
  vtkPolyData* result = pca->GetOutput();
  ASSERT_EQ(result->GetNumberOfPoints(), 36);
  for (vtkIdType i = 0; i < 36; ++i)
  {
    EXPECT_EQ(result->GetPoint(i)[0], points[i].x);
    EXPECT_EQ(result->GetPoint(i)[1], points[i].y);
  }
}

TEST(PCANormals, KeepAllPointsGivesEveryPointItsOutcome)
{
  std::vector<P> points = Grid(6, 0.1, { 0, 0, 0 }); // 36 planar points
  points.push_back({ 0.25, 0.25, 0.15 });            // off the plane
  for (P p : { P{ 10, 0, 0 }, P{ 10.1, 0, 0 }, P{ 10, 0.1, 0 } })
  {
    points.push_back(p); // too few neighbours for a fit
  }
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetInputData(Cloud(points));
  pca->SetSearchRadius(0.6);
  pca->SetMaxPlaneDistance(0.1);
  // With this on, rejected points stay in the output and the NormalStatus array tells why each was
  // rejected. Point ids therefore equal those of the input, which the loop below depends on.
  pca->KeepAllPointsOn();
  RunQuiet(pca.Get());
  vtkPolyData* result = pca->GetOutput();
  ASSERT_EQ(result->GetNumberOfPoints(), 40);
  EXPECT_EQ(result->GetNumberOfVerts(), 40);
  vtkDataArray* status = result->GetPointData()->GetArray("NormalStatus");
  ASSERT_NE(status, nullptr);
  vtkDataArray* normals = result->GetPointData()->GetNormals();
  for (vtkIdType i = 0; i < 40; ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(result->GetPoint(i)[0], points[i].x);
    // The order of insertion gives the expected outcome: ids 0 to 35 are the grid, 36 the point
    // off the plane, 37 to 39 the group of three.
    const int expected = i < 36 ? vtkPolyDataPCANormals::Accepted
      : i == 36                 ? vtkPolyDataPCANormals::TooFarFromPlane
                                : vtkPolyDataPCANormals::TooFewNeighbours;
    EXPECT_EQ(status->GetTuple1(i), expected);
    const double length = vtkMath::Norm(normals->GetTuple3(i));
    // Point 36 was fitted and only then rejected for its distance, so it still has a unit normal.
    // The last three had no fit and hold the zero vector, which is why the limit here is 37 and
    // not 36.
    EXPECT_NEAR(length, i < 37 ? 1.0 : 0.0, 1e-12);
  }
  EXPECT_EQ(pca->GetNumberOfPoints(vtkPolyDataPCANormals::Accepted), 36);
  EXPECT_EQ(pca->GetNumberOfPoints(vtkPolyDataPCANormals::TooFewNeighbours), 3);
}

TEST(PCANormals, MinimumNeighboursAndRobustThresholdsFitNoisyPoints)
{
  // Noise of a third of the spacing, and one point far off the plane.
  std::vector<P> points = Grid(20, 0.1, { 0, 0, 0 }, 0.03, 5);
  // Above the middle of a grid cell, at 20 times the noise amplitude of 0.03.
  points.push_back({ 1.05, 1.05, 0.6 });
  struct Case
  {
    const char* Name;
    double Radius;
    int MinimumNeighbours;
    bool Robust;
    // The exact number expected, or -1 where the number depends on the noise and only bounds are
    // checked.
    vtkIdType Accepted;
  };
  for (const Case c : {
         Case{ "radius holds only the point", 0.01, 0, false, 0 },
         Case{ "at least 20 nearest points", 0.01, 20, false, -1 },
         Case{ "thresholds from the noise", 0.01, 20, true, 400 },
       })
  {
    SCOPED_TRACE(c.Name);
    vtkNew<vtkPolyDataPCANormals> pca;
    pca->SetInputData(Cloud(points));
    pca->SetSearchRadius(c.Radius);
    // The radius of 0.01 is a tenth of the spacing, so a search by radius finds the point alone. A
    // minimum of 0 leaves it at that and no fit is made; a minimum of 20 fills up with the nearest
    // points instead.
    pca->SetMinimumNeighbours(c.MinimumNeighbours);
    pca->SetRobustThresholds(c.Robust);
    // Set in all three cases. With robust thresholds on, the distance really used must come out
    // above 0.03, so this value is not the one applied then.
    pca->SetMaxPlaneDistance(0.001); // far below the noise
    RunQuiet(pca.Get());
    const vtkIdType accepted = pca->GetNumberOfPoints(vtkPolyDataPCANormals::Accepted);
    if (c.Accepted >= 0)
    {
      EXPECT_EQ(accepted, c.Accepted);
    }
    else
    {
      // Fitted, but most are rejected by the plane distance.
      EXPECT_EQ(pca->GetNumberOfPoints(vtkPolyDataPCANormals::TooFewNeighbours), 0);
      EXPECT_LT(accepted, 100);
    }
    if (c.Robust)
    {
      // The point off the plane stands out from the noise.
      EXPECT_EQ(pca->GetNumberOfPoints(vtkPolyDataPCANormals::TooFarFromPlane), 1);
      // The derived limit has to lie between the noise amplitude, or grid points would be
      // rejected, and the height of the stray point, or that would be accepted. Together with the
      // counts this accounts for all 401 points: 400 accepted and 1 too far.
      EXPECT_GT(pca->GetUsedMaxPlaneDistance(), 0.03);
      EXPECT_LT(pca->GetUsedMaxPlaneDistance(), 0.6);
    }
  }
}

TEST(PCANormals, ParallelRunEqualsSerialRun)
{
  const auto sphere = Cloud(SpherePoints(4000, 1.0));
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetInputData(sphere);
  pca->SetSearchMode(1);
  pca->SetPointsPerNormals(10);
  // The name is copied into a string before the backend changes, so that it can be put back
  // afterwards. The backend is a setting of the whole process and would otherwise carry over into
  // later tests.
  const std::string backend = vtkSMPTools::GetBackend();
  vtkSMPTools::SetBackend("Sequential");
  RunQuiet(pca.Get());
  vtkNew<vtkPolyData> serial;
  // The filter writes its second run into the same output object, so the serial result has to be
  // copied before that.
  serial->DeepCopy(pca->GetOutput());
  vtkSMPTools::SetBackend(backend.c_str());
  // Changing the backend does not mark the filter as modified. Without this call the second update
  // would find everything up to date and the serial result would be compared with itself.
  pca->Modified();
  RunQuiet(pca.Get());
  // Guards against a comparison that passes because both outputs are nearly empty.
  ASSERT_GT(serial->GetNumberOfPoints(), 3900);
  ExpectSameOutput(serial, pca->GetOutput());
}

TEST(PCANormals, NonFiniteCoordinatesAreRefused)
{
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetInputData(Cloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { std::nan(""), 0, 0 } }));
  // Starts as success, so the 0 checked below must come from the run.
  int ok = 1;
  const std::string err = RunQuiet(pca.Get(), &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_NE(err.find("Input has non-finite point coordinates"), std::string::npos);
}

TEST(OrientNormalsByVoting, TwoSheetsGiveTwoConsistentCliques)
{
  std::vector<P> points = Grid(10, 0.1, { 0, 0, 0 });
  const std::vector<P> second = Grid(10, 0.1, { 0, 0, 5 });
  points.insert(points.end(), second.begin(), second.end());
  std::vector<P> normals;
  vtkNew<vtkMinimalStandardRandomSequence> random;
  random->SetSeed(7);
  for (size_t i = 0; i < points.size(); ++i)
  {
    random->Next();
    // About half of the normals are turned at random, so neighbours often oppose each other
    // although the sheets are flat. Voting has to join them regardless of sign.
    normals.push_back({ 0, 0, random->GetValue() < 0.5 ? -1.0 : 1.0 });
  }
  const auto input = Cloud(points, normals);
  vtkNew<vtkPolyDataOrientNormalsByVoting> vote;
  vote->SetInputData(input);
  // Reaches the diagonal grid neighbour at 0.141 but not the next point along a row at 0.2, and by
  // far not the other sheet 5 away.
  vote->SetSearchRadius(0.15);
  vote->SetMinCliqueSize(0);
  const std::string out = RunQuiet(vote.Get());
  EXPECT_NE(out.find("Found 2 cliques."), std::string::npos);
  vtkPolyData* result = vote->GetOutput();
  ASSERT_EQ(result->GetNumberOfPoints(), 200);
  vtkDataArray* n = result->GetPointData()->GetNormals();
  vtkDataArray* labels = result->GetPointData()->GetScalars();
  for (vtkIdType i = 0; i < 200; ++i)
  {
    // Without a reference surface the test does not say whether a sheet ends up or down, only that
    // it is consistent, so each point is compared with the first one of its own sheet.
    const vtkIdType first = i < 100 ? 0 : 100;
    EXPECT_EQ(n->GetComponent(i, 2), n->GetComponent(first, 2));
    EXPECT_EQ(labels->GetTuple1(i), i < 100 ? 1 : 2);
  }
  // The input keeps its own normals.
  EXPECT_EQ(input->GetPointData()->GetNormals()->GetComponent(0, 2), normals[0].z);
}

TEST(OrientNormalsByVoting, OpposedNeighbourIsFlippedAndThirtyDegreesDoesNotJoin)
{
  // The third normal is tilted by 30 degrees in the x-z plane. Against the second one, which
  // points down, the dot product is -0.866, so turning that one leaves the same 30 degrees between
  // them.
  const double c30 = std::cos(vtkMath::RadiansFromDegrees(30.0));
  const double s30 = std::sin(vtkMath::RadiansFromDegrees(30.0));
  // A row of points 1 apart; the radius reaches only the next one.
  const auto input = Cloud(
    { { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 } }, { { 0, 0, 1 }, { 0, 0, -1 }, { s30, 0, c30 } });
  vtkNew<vtkPolyDataOrientNormalsByVoting> vote;
  vote->SetInputData(input);
  vote->SetSearchRadius(1.1);
  vote->SetMinCliqueSize(0);
  RunQuiet(vote.Get());
  vtkPolyData* result = vote->GetOutput();
  vtkDataArray* n = result->GetPointData()->GetNormals();
  vtkDataArray* labels = result->GetPointData()->GetScalars();
  // The list of cliques leaves out a point that joined nobody. Point 2 is still in the output,
  // with a label that differs from that of the pair and with its normal as it came in.
  ASSERT_EQ(vote->GetCliques().size(), 1u);
  EXPECT_EQ(vote->GetCliques()[0], (std::vector<vtkIdType>{ 0, 1 }));
  EXPECT_EQ(n->GetComponent(1, 2), n->GetComponent(0, 2));
  EXPECT_EQ(labels->GetTuple1(0), labels->GetTuple1(1));
  EXPECT_NE(labels->GetTuple1(2), labels->GetTuple1(0));
  EXPECT_DOUBLE_EQ(n->GetComponent(2, 0), s30);
}

TEST(OrientNormalsByVoting, CliquesOfAtMostMinCliqueSizeAreDropped)
{
  std::vector<P> points, normals;
  for (int i = 0; i < 5; ++i)
  {
    points.push_back({ 0.1 * i, 0, 0 });
  }
  for (int i = 0; i < 6; ++i)
  {
    points.push_back({ 0.1 * i, 10, 0 });
  }
  normals.assign(points.size(), { 0, 0, 1 });
  // MinCliqueSize is left at its default here, and the expected result depends on it: the row of
  // five is dropped and the row of six is kept.
  vtkNew<vtkPolyDataOrientNormalsByVoting> vote;
  vote->SetInputData(Cloud(points, normals));
  vote->SetSearchRadius(0.15);
  const std::string out = RunQuiet(vote.Get());
  EXPECT_NE(out.find("Cliques copied 1 and cut 1"), std::string::npos);
  vtkPolyData* result = vote->GetOutput();
  ASSERT_EQ(result->GetNumberOfPoints(), 6);
  EXPECT_EQ(result->GetNumberOfVerts(), 6);
  for (vtkIdType i = 0; i < 6; ++i)
  {
    // Only the second row lies at y = 10, so this proves which of the two survived.
    EXPECT_EQ(result->GetPoint(i)[1], 10);
    EXPECT_EQ(result->GetPointData()->GetScalars()->GetTuple1(i), 0);
  }

  // Changing the option marks the filter as modified, so the same object runs again on the same
  // input. In this mode the output has no label scalars, since there is just one clique to tell
  // apart.
  vote->LargestCliqueOnlyOn();
  const std::string largest = RunQuiet(vote.Get());
  EXPECT_NE(largest.find("Kept largest clique with 6 points"), std::string::npos);
  EXPECT_EQ(vote->GetOutput()->GetNumberOfPoints(), 6);
  EXPECT_EQ(vote->GetOutput()->GetPointData()->GetScalars(), nullptr);
}

TEST(OrientNormalsByVoting, ReferenceVoteFlipsOnMajorityAndKeepsATie)
{
  struct Case
  {
    // How many of the six reference normals oppose the input: 3 is a tie and leaves the input
    // alone, 4 is a majority and turns it, 2 is a minority.
    int against;
    bool flipped;
  };
  for (const Case c : { Case{ 3, false }, Case{ 4, true }, Case{ 2, false } })
  {
    SCOPED_TRACE(c.against);
    std::vector<P> points;
    for (int i = 0; i < 6; ++i)
    {
      points.push_back({ 0.1 * i, 0, 0 });
    }
    // The input normals agree with each other, so the six points form one clique and are turned
    // together or not at all. This is why one expected value serves for every point.
    const auto input = Cloud(points, std::vector<P>(6, P{ 0, 0, 1 }));
    std::vector<P> refNormals(6, P{ 0, 0, 1 });
    for (int i = 0; i < c.against; ++i)
    {
      refNormals[i] = { 0, 0, -1 };
    }
    const auto reference = Cloud(points, refNormals);
    vtkNew<vtkPolyDataOrientNormalsByVoting> vote;
    vote->SetInputData(input);
    vote->SetReferencePolyData(reference);
    vote->SetSearchRadius(0.15);
    vote->SetMinCliqueSize(0);
    RunQuiet(vote.Get());
    vtkDataArray* n = vote->GetOutput()->GetPointData()->GetNormals();
    for (vtkIdType i = 0; i < 6; ++i)
    {
      EXPECT_EQ(n->GetComponent(i, 2), c.flipped ? -1.0 : 1.0);
    }
  }
}

TEST(OrientNormalsByVoting, WithoutReferenceNormalsPointOutOfClosedAndOpenScans)
{
  struct Case
  {
    const char* name;
    double capCosine;
  };
  // The cap at 0.5 keeps 750 of the 3000 points, the part of the sphere above z = 0.5. It has a
  // border and encloses no volume, so an approach that needs a closed surface would fail on it.
  for (const Case c : { Case{ "closed sphere", -2.0 }, Case{ "open cap", 0.5 } })
  {
    for (const char* start : { "inward", "random" })
    {
      SCOPED_TRACE(std::string(c.name) + ", " + start);
      const std::vector<P> points = SpherePoints(3000, 1.0, c.capCosine);
      vtkNew<vtkMinimalStandardRandomSequence> random;
      random->SetSeed(11);
      std::vector<P> normals;
      for (const P& p : points)
      {
        random->Next();
        // The condition of the ternary is the whole expression before the question mark: an inward
        // start gives -1 for every point, a random start -1 for about half of them.
        const double sign = std::string(start) == "inward" || random->GetValue() < 0.5 ? -1 : 1;
        normals.push_back({ sign * p.x, sign * p.y, sign * p.z });
      }
      vtkNew<vtkPolyDataOrientNormalsByVoting> vote;
      vote->SetInputData(Cloud(points, normals));
      vote->SetSearchRadius(0.15);
      const std::string out = RunQuiet(vote.Get());
      EXPECT_NE(out.find("Found 1 cliques."), std::string::npos);
      vtkPolyData* result = vote->GetOutput();
      ASSERT_EQ(result->GetNumberOfPoints(), static_cast<vtkIdType>(points.size()));
      vtkDataArray* n = result->GetPointData()->GetNormals();
      for (vtkIdType i = 0; i < result->GetNumberOfPoints(); ++i)
      {
        double p[3], v[3];
        result->GetPoint(i, p);
        n->GetTuple(i, v);
        // On a unit sphere about the origin a point's position is also its outward normal, so the
        // dot product is 1 for the right sign and -1 for the wrong one.
        ASSERT_GT(vtkMath::Dot(p, v), 0.99) << "point " << i;
      }
    }
  }
}

TEST(OrientNormalsByVoting, PropagationOrientsEveryPointOfCutCliquesOutward)
{
  // Two spheres far apart with radial normals of random sign. A narrow
  // neighbour angle cuts them into many small cliques that voting alone
  // drops; one point has no normal.
  struct Sphere
  {
    P Centre;
    int Points;
  };
  const Sphere spheres[] = { { { 0, 0, 0 }, 3000 }, { { 10, 0, 0 }, 1500 } };
  std::vector<P> points, normals;
  std::vector<P> centres;
  vtkNew<vtkMinimalStandardRandomSequence> random;
  random->SetSeed(3);
  for (const Sphere& sphere : spheres)
  {
    for (const P& p : SpherePoints(sphere.Points, 1.0))
    {
      random->Next();
      const double sign = random->GetValue() < 0.5 ? -1 : 1;
      points.push_back({ sphere.Centre.x + p.x, sphere.Centre.y + p.y, sphere.Centre.z + p.z });
      normals.push_back({ sign * p.x, sign * p.y, sign * p.z });
      // Kept in step with the points, so that each point can later be measured from the centre of
      // its own sphere.
      centres.push_back(sphere.Centre);
    }
  }
  // An id within the first sphere, which holds ids 0 to 2999. It must be set to zero before the
  // lambda below builds its inputs from the normals.
  const vtkIdType withoutNormal = 1234;
  normals[withoutNormal] = { 0, 0, 0 };
  const vtkIdType n = static_cast<vtkIdType>(points.size());

  // Each call makes a new filter and a new input, so no state passes from one run to the next. The
  // filter itself is returned rather than its output, because the counters are read from it and it
  // keeps the output alive.
  auto run = [&](bool propagate) {
    auto vote = vtkSmartPointer<vtkPolyDataOrientNormalsByVoting>::New();
    vote->SetInputData(Cloud(points, normals));
    vote->SetSearchRadius(0.15);
    vote->SetNeighbourAngle(2);
    vote->SetMinCliqueSize(20);
    vote->SetPropagateOrientation(propagate);
    RunQuiet(vote.Get());
    return vote;
  };

  // Voting alone drops most points.
  EXPECT_LT(run(false)->GetOutput()->GetNumberOfPoints(), n / 2);

  auto vote = run(true);
  vtkPolyData* result = vote->GetOutput();
  ASSERT_EQ(result->GetNumberOfPoints(), n);
  EXPECT_GT(vote->GetNumberOfPropagatedPoints(), n / 2);
  EXPECT_EQ(vote->GetNumberOfPointsWithoutNormal(), 1);
  // Voted, propagated and without a normal are the three outcomes, and each point must be counted
  // in exactly one of them.
  EXPECT_EQ(vote->GetNumberOfVotedPoints() + vote->GetNumberOfPropagatedPoints() + 1, n);
  vtkDataArray* oriented = result->GetPointData()->GetNormals();
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3], v[3];
    result->GetPoint(i, p);
    // Propagation must keep the input order. The lookups of centres[i] and of the point without a
    // normal are valid only because of that, so a mismatch ends the test at once.
    ASSERT_EQ(p[0], points[i].x);
    oriented->GetTuple(i, v);
    const double outward[3] = { p[0] - centres[i].x, p[1] - centres[i].y, p[2] - centres[i].z };
    if (i == withoutNormal)
    {
      // A zero vector has no sign to choose, so it must be passed on as it is instead of being
      // given a made-up direction.
      EXPECT_EQ(vtkMath::Norm(v), 0.0);
      continue;
    }
    ASSERT_GT(vtkMath::Dot(outward, v), 0.99) << "point " << i;
  }

  // The same with one thread.
  const std::string backend = vtkSMPTools::GetBackend();
  vtkSMPTools::SetBackend("Sequential");
  auto serial = run(true);
  vtkSMPTools::SetBackend(backend.c_str());
  ExpectSameOutput(serial->GetOutput(), result);
}

TEST(MinimumCut, FindsTheCheapestCutAndItsSides)
{
  // Source 0, sink 5. The cheapest cut takes the edges 1-3 (2) and 2-4 (3):
  // 0, 1 and 2 stay with the source.
  orvane::MinimumCut cut(6);
  // The last two numbers are the capacities there and back: with 0 as the second, nothing flows
  // back towards the source, while equal numbers make an edge that works both ways.
  cut.AddEdge(0, 1, 10, 0);
  cut.AddEdge(0, 2, 10, 0);
  cut.AddEdge(1, 2, 4, 4);
  cut.AddEdge(1, 3, 2, 2);
  cut.AddEdge(2, 4, 3, 3);
  cut.AddEdge(3, 4, 6, 6);
  cut.AddEdge(3, 5, 10, 0);
  cut.AddEdge(4, 5, 10, 0);
  // The flow equals the capacity of the cheapest cut, 2 + 3 = 5. The edges at the source and the
  // sink hold 10 each and do not limit it.
  EXPECT_DOUBLE_EQ(cut.Run(0, 5), 5.0);
  for (int node = 0; node < 6; ++node)
  {
    EXPECT_EQ(cut.InSourceSide(node), node <= 2) << node;
  }
  // Nothing joins the sink: no flow, every node reachable stays.
  orvane::MinimumCut apart(3);
  apart.AddEdge(0, 1, 1, 1);
  EXPECT_EQ(apart.Run(0, 2), 0.0);
  EXPECT_TRUE(apart.InSourceSide(1));
  EXPECT_FALSE(apart.InSourceSide(2));
  // There is no node 7 in a graph of three; asking for it must answer false rather than fail.
  EXPECT_FALSE(apart.InSourceSide(7));
}

TEST(NearestNeighbourTable, RowsAndRadiusQueriesAreExact)
{
  // A noisy sphere with coincident points, a dense cluster and a lone
  // outlier (rows from the block, wider blocks and the tree); a lattice
  // whose points lie at equal distances (ties at the k-th); sets smaller
  // than a row. Rows against a brute-force ranking by (distance, id),
  // radius queries against the tree.
  std::vector<P> sphere = SpherePoints(2000, 1.0);
  vtkNew<vtkMinimalStandardRandomSequence> random;
  random->SetSeed(5);
  for (P& p : sphere)
  {
    random->Next();
    // Shifts x by at most 0.005 either way, which breaks up the regular pattern of the lattice.
    p.x += 0.01 * (random->GetValue() - 0.5);
  }
  for (int i = 0; i < 40; ++i)
  {
    // Copies points 0, 7, 14 and so on up to 273, so 40 pairs have distance zero and their order
    // in a row depends on the id alone.
    sphere.push_back(sphere[static_cast<size_t>(i) * 7]);
  }
  for (int i = 0; i < 200; ++i)
  {
    random->Next();
    // Two hundred points along a segment of length 1e-4. They crowd into one spot while the rest
    // of the sphere stays sparse, so a cell size that suits the one does not suit the other.
    sphere.push_back({ 0.3 + 1e-4 * random->GetValue(), 0.2, 0.95 });
  }
  sphere.push_back({ 50, 50, 50 });
  std::vector<P> lattice;
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x)
        lattice.push_back({ x * 0.5, y * 0.5, z * 0.5 });
  struct Case
  {
    const char* Name;
    std::vector<P> Points;
    int K;
  };
  const Case cases[] = {
    { "sphere", sphere, 30 },
    { "sphere, two", sphere, 2 },
    { "lattice", lattice, 11 },
    { "fewer points than k", { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 2, 0 } }, 30 },
    { "one point", { { 1, 2, 3 } }, 11 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkPolyData> cloud = Cloud(c.Points);
    vtkPoints* points = cloud->GetPoints();
    const auto table = NearestNeighbourTable::Build(points, c.K);
    ASSERT_TRUE(table);
    const vtkIdType n = points->GetNumberOfPoints();
    // A row cannot be longer than the set: three points with K = 30 give rows of 3, a single point
    // rows of 1.
    ASSERT_EQ(table->GetRowSize(), std::min<vtkIdType>(c.K, n));
    EXPECT_TRUE(table->Describes(points));
    std::vector<std::pair<double, vtkIdType>> ranked;
    for (vtkIdType i = 0; i < n; ++i)
    {
      double x[3], q[3];
      points->GetPoint(i, x);
      ranked.clear();
      for (vtkIdType j = 0; j < n; ++j)
      {
        points->GetPoint(j, q);
        const double dx = x[0] - q[0], dy = x[1] - q[1], dz = x[2] - q[2];
        // Pairs compare by squared distance first and by id second, which is the order that the
        // rows must have. The point itself has distance 0 and comes first unless a coincident
        // point has a lower id.
        ranked.emplace_back(dx * dx + dy * dy + dz * dz, j);
      }
      std::sort(ranked.begin(), ranked.end());
      for (int j = 0; j < table->GetRowSize(); ++j)
      {
        ASSERT_EQ(table->Row(i)[j], ranked[j].second) << "point " << i << " entry " << j;
      }
      // Compared exactly, so the squared distance above has to stay a plain sum of squares; taking
      // a root and squaring it again could change the last bit.
      ASSERT_EQ(table->LastDistance2(i), ranked[table->GetRowSize() - 1].first);
    }
    // Radius queries: within a cell, across several, beyond the grid's
    // reach (the tree), none.
    PointNeighbourSearch search(points);
    PointNeighbourSearch::Scratch scratch;
    std::vector<vtkIdType> fromTable, fromTree;
    // At 0.5 and 1.0 lattice points lie exactly on the radius, so both searches must treat the
    // boundary alike. A radius of 0 still finds the point and those that coincide with it.
    for (double radius : { 0.0, 0.05, 0.5, 1.0, 3.0, 100.0, -1.0 })
    {
      // Every seventh point is enough for the single queries; the call for the whole range below
      // checks the rest of the path.
      for (vtkIdType i = 0; i < n; i += 7)
      {
        double x[3];
        points->GetPoint(i, x);
        table->FindWithinRadius(x, radius, fromTable, scratch);
        search.FindWithinRadius(x, radius, fromTree, scratch);
        ASSERT_EQ(fromTable, fromTree) << "point " << i << " radius " << radius;
      }
      // All points at once, cell by cell, over a range that starts and
      // ends inside cells: the same lists, position by position.
      const std::vector<vtkIdType>& order = table->GetSpatialOrder();
      std::vector<vtkIdType> visited;
      table->ForEachWithinRadius(
        n / 3, n, radius,
        [&](vtkIdType m, const vtkIdType* ids, size_t count) {
          visited.push_back(m);
          double x[3];
          // The callback receives a position in the spatial order, not a point id, and the order
          // translates it. Using m directly as an id would query another point.
          points->GetPoint(order[static_cast<size_t>(m)], x);
          search.FindWithinRadius(x, radius, fromTree, scratch);
          ASSERT_EQ(std::vector<vtkIdType>(ids, ids + count), fromTree)
            << "position " << m << " radius " << radius;
        },
        scratch);
      std::vector<vtkIdType> expected(static_cast<size_t>(n - n / 3));
      // The range starts at n / 3 and ends before n, so for three points the positions 1 and 2 are
      // expected. Comparing the whole list shows that none is skipped, repeated or visited out of
      // turn.
      std::iota(expected.begin(), expected.end(), n / 3);
      ASSERT_EQ(visited, expected) << "radius " << radius;
    }
    // Moved points are not described any more (VTK's contract: who moves
    // points marks them modified).
    points->SetPoint(0, 9, 9, 9);
    points->Modified();
    EXPECT_FALSE(table->Describes(points));
  }
  // The sphere's rows came from all three ways.
  const auto table = NearestNeighbourTable::Build(Cloud(sphere)->GetPoints(), 30);
  EXPECT_GT(table->GetCounts().Block, 0);
  EXPECT_GT(table->GetCounts().WiderBlock + table->GetCounts().Tree, 0);
  EXPECT_GT(table->GetCounts().Tree, 0);

  EXPECT_FALSE(NearestNeighbourTable::Build(nullptr, 5));
  vtkSmartPointer<vtkPolyData> two = Cloud({ { 0, 0, 0 }, { 1, 1, 1 } });
  // A negative row length is refused, as is a null point set, whereas 0 is valid and gives a table
  // without rows.
  EXPECT_FALSE(NearestNeighbourTable::Build(two->GetPoints(), -1));
  // No rows: only the search, for steps that make their own queries.
  const auto searchOnly = NearestNeighbourTable::Build(two->GetPoints(), 0);
  ASSERT_TRUE(searchOnly);
  EXPECT_EQ(searchOnly->GetRowSize(), 0);
  const double near[3] = { 0.9, 0.9, 0.9 };
  EXPECT_EQ(searchOnly->GetSearch().FindClosest(near), 1);
}

TEST(SpatialOrder, NearPointsFollowEachOtherAndEveryArrayComesBack)
{
  // Points in a random order along a line of 1000 steps: in the grid order
  // of the nearest-point table consecutive points are neighbours on the
  // line, points that coincide keep their id order, and a table of the
  // renumbered points has its positions as ids. Permuted and back gives
  // every array as it was, typed values exactly, and the active attributes.
  std::vector<P> line;
  vtkNew<vtkMinimalStandardRandomSequence> random;
  random->SetSeed(3);
  std::vector<int> step(1000);
  for (int i = 0; i < 1000; ++i)
  {
    step[i] = i;
  }
  for (int i = 999; i > 0; --i)
  {
    random->Next();
    // Swaps each place with a random one at or below it, which shuffles the steps without losing
    // any. The remainder covers a random value of exactly 1: for i = 999 that would give the index
    // 1000, and the remainder makes it 0.
    std::swap(step[i], step[static_cast<int>(random->GetValue() * (i + 1)) % (i + 1)]);
  }
  for (int i : step)
  {
    // Neighbours on the line differ by 0.5 in x and 0.25 in y, so their squared distance is 0.25 +
    // 0.0625 = 0.3125.
    line.push_back({ 0.5 * i, 0.25 * i, 3.0 });
  }
  // Gives the point with id 10 a twin at the same place with the last id, n - 1.
  line.push_back(line[10]);
  vtkSmartPointer<vtkPolyData> cloud = Cloud(line);
  const vtkIdType n = cloud->GetNumberOfPoints();
  const std::vector<vtkIdType> order = NearestNeighbourTable::GridOrder(cloud->GetPoints(), 5);
  ASSERT_EQ(static_cast<vtkIdType>(order.size()), n);
  // Sorted, the order must read 0, 1, 2 and so on, which proves that it holds each id once.
  std::vector<vtkIdType> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (vtkIdType i = 0; i < n; ++i)
  {
    ASSERT_EQ(sorted[i], i);
  }
  for (vtkIdType k = 1; k < n; ++k)
  {
    const double step2 =
      vtkMath::Distance2BetweenPoints(cloud->GetPoint(order[k - 1]), cloud->GetPoint(order[k]));
    ASSERT_LE(step2, 0.3125 + 1e-12) << "position " << k;
  }
  // Points at the same place have to follow each other by id, so the twin comes directly after
  // point 10. The check for the end comes first because the next line reads one entry further.
  const auto twin = std::find(order.begin(), order.end(), 10);
  ASSERT_NE(twin + 1, order.end());
  EXPECT_EQ(twin[1], n - 1);

  vtkNew<vtkIdTypeArray> big;
  big->SetName("Big");
  vtkNew<vtkStringArray> names;
  names->SetName("Names");
  vtkNew<vtkDoubleArray> scalars; // unnamed, as some filters leave them
  for (vtkIdType i = 0; i < n; ++i)
  {
    // Near 2 to the power of 60 doubles are 256 apart, so neighbouring ids would collapse into one
    // value if an array were copied through doubles. This makes the later comparison a test of
    // typed copying.
    big->InsertNextValue((vtkIdType(1) << 60) + i);
    names->InsertNextValue("p" + std::to_string(i));
    scalars->InsertNextValue(0.1 * static_cast<double>(i));
  }
  cloud->GetPointData()->AddArray(big);
  cloud->GetPointData()->AddArray(names);
  cloud->GetPointData()->SetScalars(scalars);

  vtkSmartPointer<vtkPolyData> permuted = Permuted(cloud, order);
  // Position k of the permuted data holds point order[k] with all its values. The cells are not
  // carried over, as the count of 0 below shows.
  ASSERT_EQ(permuted->GetNumberOfPoints(), n);
  EXPECT_EQ(permuted->GetPoints()->GetDataType(), VTK_DOUBLE);
  EXPECT_EQ(permuted->GetNumberOfCells(), 0);
  for (vtkIdType k = 0; k < n; k += 37)
  {
    ASSERT_EQ(
      permuted->GetPointData()->GetScalars()->GetTuple1(k), 0.1 * static_cast<double>(order[k]));
  }
  double cellSize = 0;
  EXPECT_EQ(NearestNeighbourTable::GridOrder(cloud->GetPoints(), 5, &cellSize), order);
  EXPECT_GT(cellSize, 0);
  // The cell size of the first ordering is handed on so that the table uses the same grid. The
  // points already lie in that order, so the positions of the new table must equal the ids.
  const auto renumbered = NearestNeighbourTable::Build(permuted->GetPoints(), 5, {}, cellSize);
  ASSERT_TRUE(renumbered);
  for (vtkIdType k = 0; k < n; ++k)
  {
    ASSERT_EQ(renumbered->GetSpatialOrder()[k], k);
  }
  vtkSmartPointer<vtkPolyData> back = Unpermuted(permuted, order);
  vtkPointData* pd = back->GetPointData();
  ASSERT_NE(pd->GetScalars(), nullptr);
  ASSERT_NE(pd->GetArray("Big"), nullptr);
  ASSERT_NE(pd->GetAbstractArray("Names"), nullptr);
  // The casts give null if an array came back with another type, so the check after them also
  // proves that the types were kept.
  vtkIdTypeArray* bigBack = vtkIdTypeArray::SafeDownCast(pd->GetArray("Big"));
  vtkStringArray* namesBack = vtkStringArray::SafeDownCast(pd->GetAbstractArray("Names"));
  ASSERT_TRUE(bigBack && namesBack);
  for (vtkIdType i = 0; i < n; ++i)
  {
    double a[3], b[3];
    cloud->GetPoint(i, a);
    back->GetPoint(i, b);
    ASSERT_EQ(a[0], b[0]);
    ASSERT_EQ(a[1], b[1]);
    ASSERT_EQ(a[2], b[2]);
    ASSERT_EQ(bigBack->GetValue(i), big->GetValue(i));
    ASSERT_EQ(namesBack->GetValue(i), names->GetValue(i));
    ASSERT_EQ(pd->GetScalars()->GetTuple1(i), scalars->GetValue(i));
  }
  // Without points, or with a row length of 0, there is no order and the result is an empty list.
  EXPECT_TRUE(NearestNeighbourTable::GridOrder(vtkNew<vtkPoints>().GetPointer(), 5).empty());
  EXPECT_TRUE(NearestNeighbourTable::GridOrder(cloud->GetPoints(), 0).empty());
}

TEST(OrientNormalsByVoting, ANeighbourTableChangesNoNormalAndNoOrientation)
{
  // Noisy sphere points whose normals come from PCA with the radius and
  // nearest-point fallback, then voting with propagation: once with every
  // search made by the filters, once from one table of the input.
  std::vector<P> points = SpherePoints(6000, 1.0);
  vtkNew<vtkMinimalStandardRandomSequence> random;
  random->SetSeed(11);
  for (P& p : points)
  {
    random->Next();
    // Scales each point by a factor between 0.99 and 1.01, which moves it along its radius only.
    const double s = 1 + 0.02 * (random->GetValue() - 0.5);
    p = { p.x * s, p.y * s, p.z * s };
  }
  vtkSmartPointer<vtkPolyData> cloud = Cloud(points);
  auto run = [&](std::shared_ptr<const NearestNeighbourTable> table) {
    auto pca = vtkSmartPointer<vtkPolyDataPCANormals>::New();
    pca->SetInputData(cloud);
    pca->SetSearchRadius(0.04);
    pca->SetMinimumNeighbours(20);
    // The table was built from the cloud and names points by its ids. The voting step is given the
    // same table, so PCA must not drop a point: the ids would otherwise shift and the rows would
    // describe other points.
    pca->KeepAllPointsOn();
    pca->SetNeighbourTable(table);
    RunQuiet(pca.Get());
    auto vote = vtkSmartPointer<vtkPolyDataOrientNormalsByVoting>::New();
    vote->SetInputData(pca->GetOutput());
    vote->SetSearchRadius(0.06);
    vote->SetNeighbourAngle(1);
    vote->SetMinCliqueSize(50);
    vote->PropagateOrientationOn();
    vote->SetNeighbourTable(table);
    RunQuiet(vote.Get());
    return vote;
  };
  auto own = run(nullptr);
  // Rows of 20 match the minimum of 20 neighbours that the fits ask for, so the table can serve
  // the fallback to the nearest points.
  auto table = NearestNeighbourTable::Build(cloud->GetPoints(), 20);
  ASSERT_TRUE(table);
  auto shared = run(table);
  ASSERT_EQ(shared->GetOutput()->GetNumberOfPoints(), 6000);
  ExpectSameOutput(own->GetOutput(), shared->GetOutput());
  EXPECT_EQ(own->GetCliques(), shared->GetCliques());
  EXPECT_EQ(own->GetNumberOfPropagatedPoints(), shared->GetNumberOfPropagatedPoints());
  // Makes sure that propagation really ran; otherwise equal results would say nothing about its
  // use of the table.
  EXPECT_GT(shared->GetNumberOfPropagatedPoints(), 0);
  // A table with rows shorter than the fits take is passed over.
  auto shortRows = run(NearestNeighbourTable::Build(cloud->GetPoints(), 2));
  ExpectSameOutput(own->GetOutput(), shortRows->GetOutput());
}

TEST(OrientNormalsByVoting, InputWithoutPointsFails)
{
  vtkNew<vtkPolyDataOrientNormalsByVoting> vote;
  vtkNew<vtkPolyData> empty;
  vote->SetInputData(empty);
  int ok = 1;
  const std::string err = RunQuiet(vote.Get(), &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_NE(err.find("No points in input"), std::string::npos);
}

namespace
{
// A triangulated strip along x from 0 to 10 (11 x 2 points), labelled by
// `label(x)`.
vtkSmartPointer<vtkPolyData> Strip()
{
  vtkNew<vtkPlaneSource> plane;
  plane->SetOrigin(0, 0, 0);
  plane->SetPoint1(10, 0, 0);
  plane->SetPoint2(0, 1, 0);
  plane->SetResolution(10, 1);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  triangles->Update();
  auto strip = vtkSmartPointer<vtkPolyData>::New();
  // A deep copy separates the strip from the local source and filter, which end with this
  // function.
  strip->DeepCopy(triangles->GetOutput());
  // The plane source adds normals and texture coordinates. Clearing them leaves no point data
  // except what a test sets itself.
  strip->GetPointData()->Initialize();
  return strip;
}
}

TEST(MarkCoveredCells, PointsWithinMarkRadiusOfASourcePointAreCovered)
{
  const auto strip = Strip();
  // Source points at x = 4 and x = 5.5; radius 1 reaches x = 3..6 on the
  // centre line's level, the boundary included.
  const auto source = Cloud({ { 4, 0, 0 }, { 4, 1, 0 }, { 5.5, 0, 0 }, { 5.5, 1, 0 } });
  vtkNew<vtkPolyDataMarkCoveredCells> mark;
  mark->SetInputData(strip);
  mark->SetSource(source);
  mark->SetMarkRadius(1.0);
  const std::string out = RunQuiet(mark.Get());
  EXPECT_NE(out.find("Beginning vtkPolyDataMarkCoveredCells"), std::string::npos);
  vtkPolyData* result = mark->GetOutput();
  ASSERT_EQ(result->GetNumberOfPoints(), strip->GetNumberOfPoints());
  EXPECT_EQ(result->GetNumberOfCells(), strip->GetNumberOfCells());
  for (vtkIdType i = 0; i < result->GetNumberOfPoints(); ++i)
  {
    const double x = result->GetPoint(i)[0];
    // The source points lie on both rows of the strip, so the distance is along x alone. From 4
    // the radius covers 3 to 5 and from 5.5 it covers 4.5 to 6.5, which leaves the vertices 3, 4,
    // 5 and 6. Vertex 3 is exactly 1 away and counts as covered.
    EXPECT_EQ(result->GetPointData()->GetScalars()->GetTuple1(i), x >= 3 && x <= 6 ? 1 : 0)
      << "x = " << x;
  }

  // Without a source: an empty output, and success.
  vtkNew<vtkPolyDataMarkCoveredCells> unset;
  unset->SetInputData(strip);
  // Starts as failure, so the 1 below has to come from the run.
  int ok = 0;
  RunQuiet(unset.Get(), &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(unset->GetOutput()->GetNumberOfPoints(), 0);
}

TEST(CropPolyData, LabelTwoSpreadsFromTheBoxFacesUpToCoveredPoints)
{
  // Covered at x = 4 and 5; the crop box touches the strip at x = 0 only,
  // so the uncovered part x >= 6 is an island that keeps 0.
  const auto strip = Strip();
  vtkNew<vtkDoubleArray> labels;
  for (vtkIdType i = 0; i < strip->GetNumberOfPoints(); ++i)
  {
    const double x = strip->GetPoint(i)[0];
    labels->InsertNextValue(x == 4 || x == 5 ? 1 : 0);
  }
  strip->GetPointData()->SetScalars(labels);

  vtkNew<vtkCropPolyData> crop;
  crop->SetInputData(strip);
  crop->SetCropBounds(0, 20, -5, 5, -5, 5);
  const std::string out = RunQuiet(crop.Get());
  // The two vertices at x = 0, one on each row, lie on the box face there. The other faces are at
  // least 4 away from the strip.
  EXPECT_NE(out.find("Found 2 edgepoints"), std::string::npos);
  vtkPolyData* result = crop->GetOutput();
  for (vtkIdType i = 0; i < result->GetNumberOfPoints(); ++i)
  {
    const double x = result->GetPoint(i)[0];
    // The label spreads from x = 0 over the vertices 0 to 3 and stops at the covered 4 and 5.
    // Vertices 6 to 10 are uncovered but cut off from the seeds, so they stay 0.
    const double expected = x < 4 ? 2 : (x <= 5 ? 1 : 0);
    EXPECT_EQ(result->GetPointData()->GetScalars()->GetTuple1(i), expected) << "x = " << x;
  }
  // The input keeps its labels.
  EXPECT_EQ(labels->GetValue(0), 0);

  // A point exactly Tolerance away from a face is no seed.
  crop->SetTolerance(0.5);
  crop->SetCropBounds(-0.5, 20, -5, 5, -5, 5);
  const std::string exact = RunQuiet(crop.Get());
  EXPECT_NE(exact.find("Found 0 edgepoints"), std::string::npos);
  EXPECT_EQ(crop->GetOutput()->GetPointData()->GetScalars()->GetTuple1(0), 0);
}

TEST(CropPolyData, FullyCoveredSurfaceIsUnchanged)
{
  const auto strip = Strip();
  vtkNew<vtkPolyDataMarkCoveredCells> mark;
  mark->SetInputData(strip);
  // The strip serves as its own source: each point has a source point at distance 0 and is covered
  // even with this tiny radius.
  mark->SetSource(strip);
  mark->SetMarkRadius(0.01);
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputConnection(mark->GetOutputPort());
  // These are the bounds of the strip itself, so every vertex lies on a face of the box. None
  // becomes a seed all the same, because covered points are not eligible.
  crop->SetCropBounds(0, 10, 0, 1, 0, 0);
  const std::string out = RunQuiet(crop.Get());
  EXPECT_NE(out.find("Found 0 edgepoints"), std::string::npos);
  for (vtkIdType i = 0; i < crop->GetOutput()->GetNumberOfPoints(); ++i)
  {
    EXPECT_EQ(crop->GetOutput()->GetPointData()->GetScalars()->GetTuple1(i), 1);
  }
}

TEST(StatisticalOutlierRemoval, FarPointsGoWithTheirCellsAndTheRestKeepTheirData)
{
  // A grid of spacing 1 with three points far above it; each point carries
  // its id as a scalar, and a line joins a grid point to a far point.
  std::vector<P> points = Grid(20, 1.0, { 0, 0, 0 }, 0.05);
  const vtkIdType grid = static_cast<vtkIdType>(points.size());
  points.push_back({ 5, 5, 30 });
  points.push_back({ 12, 3, -40 });
  points.push_back({ 60, 60, 0 });
  vtkSmartPointer<vtkPolyData> cloud = Cloud(points);
  vtkNew<vtkDoubleArray> ids;
  ids->SetName("Id");
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    ids->InsertNextValue(static_cast<double>(i));
  }
  cloud->GetPointData()->AddArray(ids);
  vtkNew<vtkCellArray> lines;
  // The first far point has the id `grid`, 400, as it is added right after the grid. This line
  // must go with it, while the line between points 0 and 1 must stay.
  const vtkIdType toFar[2] = { 0, grid };
  const vtkIdType inGrid[2] = { 0, 1 };
  lines->InsertNextCell(2, toFar);
  lines->InsertNextCell(2, inGrid);
  cloud->SetLines(lines);

  std::vector<double> serialIds;
  for (const bool serial : { false, true })
  {
    SCOPED_TRACE(serial);
    const std::string backend = vtkSMPTools::GetBackend();
    if (serial)
    {
      ASSERT_TRUE(vtkSMPTools::SetBackend("Sequential"));
    }
    vtkNew<vtkPolyDataStatisticalOutlierRemoval> removal;
    removal->SetInputData(cloud);
    std::string reason;
    const bool ran = orvane::UpdateFilter(removal, "outliers", reason);
    // The backend is restored before the result is checked, since a failing ASSERT would leave the
    // test with the sequential backend still set for later ones.
    vtkSMPTools::SetBackend(backend.c_str());
    ASSERT_TRUE(ran) << reason;
    vtkPolyData* kept = removal->GetOutput();
    EXPECT_EQ(removal->GetNumberOfRemovedPoints(), 3);
    ASSERT_EQ(kept->GetNumberOfPoints(), grid);
    vtkDataArray* keptIds = kept->GetPointData()->GetArray("Id");
    ASSERT_NE(keptIds, nullptr);
    for (vtkIdType i = 0; i < grid; ++i)
    {
      // The far points were added last, so removing them does not shift the others, and kept point
      // i must still carry the id i.
      EXPECT_EQ(keptIds->GetTuple1(i), static_cast<double>(i));
    }
    EXPECT_EQ(kept->GetNumberOfVerts(), grid);
    EXPECT_EQ(kept->GetNumberOfLines(), 1);
  }

  // A tighter factor takes the noisiest grid points too; none is left out
  // for a factor no point exceeds.
  vtkNew<vtkPolyDataStatisticalOutlierRemoval> tight;
  tight->SetInputData(Cloud(Grid(20, 1.0, { 0, 0, 0 }, 0.05)));
  // With a factor of 0 the spread adds nothing to the limit, so a noisy grid has points beyond it.
  // The factor of 1e6 after it takes the limit out of reach.
  tight->SetStandardDeviationFactor(0);
  tight->Update();
  EXPECT_GT(tight->GetNumberOfRemovedPoints(), 0);
  tight->SetStandardDeviationFactor(1e6);
  tight->Update();
  EXPECT_EQ(tight->GetNumberOfRemovedPoints(), 0);
}

TEST(StatisticalOutlierRemoval, SmallAndBadInputs)
{
  // Fewer points than neighbours asked for: all the others are the
  // neighbours; one point is copied as it is.
  vtkNew<vtkPolyDataStatisticalOutlierRemoval> removal;
  removal->SetInputData(Cloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 50, 50, 50 } }));
  // Among four values a single one cannot lie more than about 1.73 standard deviations above the
  // mean, however extreme it is. A small factor is needed for the far point to be found at all.
  removal->SetStandardDeviationFactor(1);
  removal->Update();
  EXPECT_EQ(removal->GetOutput()->GetNumberOfPoints(), 3);
  removal->SetInputData(Cloud({ { 1, 2, 3 } }));
  removal->Update();
  EXPECT_EQ(removal->GetOutput()->GetNumberOfPoints(), 1);

  removal->SetInputData(Cloud({ { 0, 0, 0 }, { 1, 0, std::nan("") }, { 0, 1, 0 } }));
  std::string reason;
  EXPECT_FALSE(orvane::UpdateFilter(removal, "outliers", reason));
  // The reason must name the cause, so that a failure for something else does not pass for the
  // refusal of the bad coordinate.
  EXPECT_NE(reason.find("not finite"), std::string::npos) << reason;
}

namespace
{
// Points of a torus (major radius 1, tube 0.35) with their normals times
// `sign` (+1 outward).
vtkSmartPointer<vtkPolyData> Torus(int around, int tube, double sign)
{
  std::vector<P> points;
  std::vector<P> normals;
  for (int i = 0; i < around; ++i)
  {
    const double u = 2 * vtkMath::Pi() * i / around;
    for (int j = 0; j < tube; ++j)
    {
      // Every second ring is turned by half a step, which staggers the points. With 40 points to a
      // ring the step is 9 degrees, and odd rings start at 4.5.
      const double v = 2 * vtkMath::Pi() * (j + 0.5 * (i % 2)) / tube;
      const P n{ std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v) };
      points.push_back({ (1 + 0.35 * std::cos(v)) * std::cos(u),
        (1 + 0.35 * std::cos(v)) * std::sin(u), 0.35 * std::sin(v) });
      normals.push_back({ sign * n.x, sign * n.y, sign * n.z });
    }
  }
  return Cloud(points, normals);
}

// The share of points whose normal agrees with `outward(p)`.
double Agreement(vtkPolyData* cloud, const std::function<P(const double*)>& outward)
{
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  vtkIdType agree = 0;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3], m[3];
    cloud->GetPoint(i, p);
    normals->GetTuple(i, m);
    const P o = outward(p);
    // Only the sign of the dot product matters, so the expected direction need not have unit
    // length. A normal at right angles to it, or a zero one, counts as not agreeing. The cloud
    // must have points, as the share is divided by their number.
    agree += m[0] * o.x + m[1] * o.y + m[2] * o.z > 0 ? 1 : 0;
  }
  return static_cast<double>(agree) / static_cast<double>(cloud->GetNumberOfPoints());
}

// A box's faces, each face's normals times the sign `signs[face]`.
vtkSmartPointer<vtkPolyData> Box(const std::array<double, 6>& signs, int side = 30)
{
  std::vector<P> points;
  std::vector<P> normals;
  for (int face = 0; face < 6; ++face)
  {
    // Faces come in pairs along x, y and z, the negative side first: face 3 has axis 1 and lies at
    // y = 1. The entries of `signs` follow this order, and +1 means outward.
    const int axis = face / 2;
    const double at = face % 2 ? 1 : -1;
    for (int i = 0; i < side; ++i)
    {
      for (int j = 0; j < side; ++j)
      {
        double p[3];
        p[axis] = at;
        // The points stop at 0.95, so none lies on an edge shared by two faces. With 30 to a side
        // they are 0.066 apart, and the nearest points of two adjoining faces are 0.071 apart,
        // close enough to be neighbours. The side must be at least 2, or the division is by zero.
        p[(axis + 1) % 3] = -0.95 + 1.9 * i / (side - 1);
        p[(axis + 2) % 3] = -0.95 + 1.9 * j / (side - 1);
        points.push_back({ p[0], p[1], p[2] });
        double m[3] = { 0, 0, 0 };
        m[axis] = signs[static_cast<size_t>(face)] * at;
        normals.push_back({ m[0], m[1], m[2] });
      }
    }
  }
  return Cloud(points, normals);
}
} // namespace

TEST(OrientNormalsOutward, ClosedAndOpenShapesEndOutwardWhateverTheyStartedWith)
{
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Cloud;
    std::function<P(const double*)> Outward;
  };
  auto radial = [](const double* p) { return P{ p[0], p[1], p[2] }; };
  // Subtracts the nearest point of the circle through the middle of the tube. At (1.35, 0, 0) r is
  // 1.35, the nearest point is (1, 0, 0), and the result is (0.35, 0, 0).
  auto torusOutward = [](const double* p) {
    const double r = std::hypot(p[0], p[1]);
    return P{ p[0] - p[0] / r, p[1] - p[1] / r, p[2] };
  };
  auto inward = [](std::vector<P> normals) {
    for (P& m : normals)
    {
      m = { -m.x, -m.y, -m.z };
    }
    return normals;
  };
  // An open cap, inward; two spheres far apart, the second inward; a
  // sphere whose lower half is inward and whose upper half lies a gap above
  // it; a box whose faces point every way, as voting leaves them at sharp
  // edges.
  const std::vector<P> cap = SpherePoints(4000, 1.0, 0.4);
  std::vector<P> two = SpherePoints(2000, 1.0);
  // Copied before the second sphere is added: on the unit sphere about the origin the positions
  // are also the outward normals.
  std::vector<P> twoNormals = two;
  for (const P& p : SpherePoints(2000, 1.0))
  {
    two.push_back({ p.x + 5, p.y, p.z });
    twoNormals.push_back({ -p.x, -p.y, -p.z });
  }
  std::vector<P> halves;
  std::vector<P> halvesNormals;
  for (const P& p : SpherePoints(6000, 1.0))
  {
    // Leaves a band 0.3 high without points between the halves, far wider than the spacing, so the
    // upper half has no direct neighbour in the lower one to take its direction from.
    if (std::abs(p.z) < 0.15)
    {
      continue; // the gap between the halves
    }
    halves.push_back(p);
    halvesNormals.push_back(p.z < 0 ? P{ -p.x, -p.y, -p.z } : p);
  }
  // A closed wedge: its upper and lower faces meet at a knife edge, where
  // the lower face, inward, agrees with the upper and joins it.
  const double slope = std::tan(vtkMath::RadiansFromDegrees(10.0));
  // The upper face rises by 10 degrees along x, so its outward normal leans back by the same
  // angle. The lower face is its mirror image in z.
  const P upper{ -std::sin(vtkMath::RadiansFromDegrees(10.0)), 0,
    std::cos(vtkMath::RadiansFromDegrees(10.0)) };
  const P lower{ upper.x, 0, -upper.z };
  std::vector<P> wedge;
  std::vector<P> wedgeNormals;
  auto add = [&](P p, P m) {
    wedge.push_back(p);
    wedgeNormals.push_back(m);
  };
  // Starts at 1, so no point lies on the knife edge itself, where the two faces would coincide.
  for (int i = 1; i < 80; ++i)
  {
    const double x = 0.025 * i;
    for (int j = 1; j < 40; ++j)
    {
      add({ x, 0.025 * j, x * slope }, upper);
      // Negated, so this face starts inward. Its normal is then only 20 degrees from that of the
      // upper face, with a dot product of 0.94, so near the edge, where the faces almost touch,
      // the two look like one smooth surface.
      add({ x, 0.025 * j, -x * slope }, { -lower.x, 0, -lower.z });
    }
    for (int k = -20; k <= 20; ++k)
    {
      // Fills the side walls only between the two faces, with a margin of 0.01. Close to the edge
      // the wedge is thinner than the margin and the walls have no points; the first appear at x =
      // 0.075.
      if (std::abs(0.025 * k) < x * slope - 0.01)
      {
        add({ x, 0, 0.025 * k }, { 0, -1, 0 });
        add({ x, 1, 0.025 * k }, { 0, 1, 0 });
      }
    }
  }
  for (int j = 1; j < 40; ++j)
  {
    for (int k = -13; k <= 13; ++k)
    {
      add({ 2, 0.025 * j, 2 * slope * k / 14 }, { 1, 0, 0 });
    }
  }
  // Tells the faces apart by position: the side walls lie at y = 0 and 1, which no other face
  // reaches, the back wall at x = 2, and the sign of z separates the two slopes. The walls are
  // tested first because they too have points on both sides of z = 0.
  auto wedgeOutward = [upper, lower](const double* p) {
    if (p[1] <= 0 || p[1] >= 1)
    {
      return P{ 0, p[1] <= 0 ? -1.0 : 1.0, 0 };
    }
    return p[0] >= 2 ? P{ 1, 0, 0 } : (p[2] > 0 ? upper : lower);
  };
  const std::vector<Case> cases = {
    { "torus inward (its centroid lies outside it)", Torus(120, 40, -1), torusOutward },
    { "torus outward", Torus(120, 40, 1), torusOutward },
    { "open cap inward", Cloud(cap, inward(cap)), radial },
    { "two spheres, one inward", Cloud(two, twoNormals),
      [](const double* p) {
        // The spheres reach from -1 to 1 and from 4 to 6, so 2.5 separates them, and the centre of
        // the second is subtracted for its points.
        return P{ p[0] > 2.5 ? p[0] - 5 : p[0], p[1], p[2] };
      } },
    { "two halves with a gap, one inward", Cloud(halves, halvesNormals), radial },
    { "a box with faces every way", Box({ 1, -1, -1, 1, 1, -1 }), radial },
    { "a wedge whose lower face, inward, joins the upper at its edge", Cloud(wedge, wedgeNormals),
      wedgeOutward },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkNew<vtkPolyDataOrientNormalsOutward> outward;
    outward->SetInputData(c.Cloud);
    int ok = 0;
    RunQuiet(outward.Get(), &ok);
    ASSERT_EQ(ok, 1);
    // Exactly 1 is safe to demand: the share is a count divided by the same count when every point
    // agrees.
    EXPECT_EQ(Agreement(outward->GetOutput(), c.Outward), 1.0);
    EXPECT_EQ(outward->GetNumberOfUndecidedGroups(), 0);
    // The input is left as it was.
    EXPECT_NE(
      outward->GetOutput()->GetPointData()->GetNormals(), c.Cloud->GetPointData()->GetNormals());
  }
}

TEST(OrientNormalsOutward, TheTwoSidesOfAThinWallStayApart)
{
  // A closed slab two point spacings thick, so that a point's nearest
  // points include some of the other side: both faces' normals point up,
  // the lower face's into the slab. Orienting one face must not turn the
  // other to agree with it.
  const double h = 0.05;
  // Half the thickness. The opposite point on the other face is 0.1 away, just as far as the
  // second neighbour along a row of the same face.
  const double half = 0.05;
  std::vector<P> points;
  std::vector<P> normals;
  for (int i = 0; i <= 40; ++i)
  {
    for (int j = 0; j <= 40; ++j)
    {
      const double x = -1 + i * h;
      const double y = -1 + j * h;
      points.push_back({ x, y, half });
      normals.push_back({ 0, 0, 1 });
      points.push_back({ x, y, -half });
      normals.push_back({ 0, 0, 1 });
    }
  }
  vtkNew<vtkPolyDataOrientNormalsOutward> outward;
  outward->SetInputData(Cloud(points, normals));
  RunQuiet(outward.Get());
  // The expected direction is up on the upper face and down on the lower one. The upper normals
  // must therefore stay and the lower ones turn, although all of them agreed at the start.
  EXPECT_EQ(Agreement(outward->GetOutput(), [](const double* p) { return P{ 0, 0, p[2] }; }), 1.0);
}

TEST(OrientNormalsOutward, AFlatPatchIsUndecidedUnlessAViewpointIsGiven)
{
  // A flat sheet has no inside, so nothing in its shape favours one of its two sides.
  std::vector<P> grid = Grid(40, 0.05, { 0, 0, 0 });
  std::vector<P> down(grid.size(), P{ 0, 0, -1 });
  vtkNew<vtkPolyDataOrientNormalsOutward> outward;
  outward->SetInputData(Cloud(grid, down));
  const std::string out = RunQuiet(outward.Get());
  EXPECT_EQ(outward->GetNumberOfUndecidedGroups(), 1);
  EXPECT_EQ(outward->GetNumberOfUndecidedPoints(), static_cast<vtkIdType>(grid.size()));
  EXPECT_NE(out.find("1 groups undecided"), std::string::npos) << out;
  // An undecided group keeps the direction it came with, here down.
  EXPECT_EQ(outward->GetOutput()->GetPointData()->GetNormals()->GetTuple3(0)[2], -1.0);

  outward->UseViewpointOn();
  // The viewpoint lies above the patch, so the normals must turn from down to up to face it.
  outward->SetViewpoint(1, 1, 10);
  RunQuiet(outward.Get());
  EXPECT_EQ(outward->GetNumberOfUndecidedGroups(), 0);
  EXPECT_EQ(outward->GetOutput()->GetPointData()->GetNormals()->GetTuple3(0)[2], 1.0);
}

TEST(OrientNormalsOutward, ParallelEqualsSerialAndBadInputIsRefused)
{
  vtkSmartPointer<vtkPolyData> torus = Torus(200, 60, -1);
  vtkNew<vtkPolyDataOrientNormalsOutward> parallel;
  parallel->SetInputData(torus);
  // The same number of samples in both filters, so that they differ in nothing but the backend.
  parallel->SetSamplesPerPatch(64);
  parallel->Update();
  const std::string backend = vtkSMPTools::GetBackend();
  ASSERT_TRUE(vtkSMPTools::SetBackend("Sequential"));
  vtkNew<vtkPolyDataOrientNormalsOutward> serial;
  serial->SetInputData(torus);
  serial->SetSamplesPerPatch(64);
  serial->Update();
  vtkSMPTools::SetBackend(backend.c_str());
  vtkDataArray* a = parallel->GetOutput()->GetPointData()->GetNormals();
  vtkDataArray* b = serial->GetOutput()->GetPointData()->GetNormals();
  for (vtkIdType i = 0; i < a->GetNumberOfTuples(); ++i)
  {
    // A normal turned the other way changes the sign of its x component, so comparing that
    // component exactly shows a different decision wherever x is not zero.
    ASSERT_EQ(a->GetTuple3(i)[0], b->GetTuple3(i)[0]);
  }

  int ok = 1;
  vtkNew<vtkPolyDataOrientNormalsOutward> bad;
  // Built without normals, so the input has points but nothing to orient.
  bad->SetInputData(Cloud({ { 0, 0, 0 }, { 1, 0, 0 } }));
  const std::string without = RunQuiet(bad.Get(), &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_NE(without.find("no normal for every point"), std::string::npos) << without;
  // Normals are given this time, so the refusal must come from the coordinate and not from missing
  // normals.
  bad->SetInputData(Cloud({ { 0, 0, 0 }, { 1, std::nan(""), 0 } }, { { 0, 0, 1 }, { 0, 0, 1 } }));
  const std::string nan = RunQuiet(bad.Get(), &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_NE(nan.find("not finite"), std::string::npos) << nan;
}
