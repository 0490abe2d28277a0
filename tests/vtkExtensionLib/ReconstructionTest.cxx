// The signed distance volume of an oriented point set.
#include "vtkOrientedPointSetDistanceFilter2.h"

#include <gtest/gtest.h>

#include <Log.h>
#include <VTKErrorCapture.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <cmath>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
// A plain triple that allows brace initialisation; it serves for positions, normals and volume
// origins alike.
struct P
{
  double x, y, z;
};

// Pairs normals[i] with points[i] and loops over points, so normals must be at least as long. Two
// empty vectors give a point set with no points and an empty normals array, which the bad-input
// test relies on.
vtkSmartPointer<vtkPolyData> Oriented(const std::vector<P>& points, const std::vector<P>& normals)
{
  vtkNew<vtkPoints> pts;
  // vtkPoints stores floats by default. Doubles keep the coordinates unrounded, so the band test's
  // own voxel arithmetic sees the same values as the filter's input.
  pts->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> n;
  n->SetName("Normals");
  n->SetNumberOfComponents(3);
  for (size_t i = 0; i < points.size(); ++i)
  {
    pts->InsertNextPoint(points[i].x, points[i].y, points[i].z);
    n->InsertNextTuple3(normals[i].x, normals[i].y, normals[i].z);
  }
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(pts);
  poly->GetPointData()->SetNormals(n);
  return poly;
}

// Unit-normal points on a sphere of radius r about the origin.
vtkSmartPointer<vtkPolyData> Sphere(int n, double r)
{
  std::vector<P> points, normals;
  // The golden angle, about 2.4 radians. Turning by it at each step while z falls evenly spreads
  // the points without lining them up in columns.
  const double golden = vtkMath::Pi() * (3 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    // The half step keeps the points off the poles. With n = 3000 the outermost z values are plus
    // and minus (1 - 1/3000), about 0.99967.
    const double z = 1 - 2 * (i + 0.5) / n;
    const double rho = std::sqrt(1 - z * z);
    // rho * rho + z * z is 1, so u is a unit vector. It serves unscaled as the outward normal and
    // scaled by r as the position.
    const P u{ rho * std::cos(golden * i), rho * std::sin(golden * i), z };
    points.push_back({ r * u.x, r * u.y, r * u.z });
    normals.push_back(u);
  }
  return Oriented(points, normals);
}

// A volume of `dims` voxels at `origin` with `spacing`, every value `value`.
vtkSmartPointer<vtkImageData> Volume(int nx, int ny, int nz, double spacing, P origin, double value)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->SetSpacing(spacing, spacing, spacing);
  image->SetOrigin(origin.x, origin.y, origin.z);
  image->AllocateScalars(VTK_DOUBLE, 1);
  // The cast succeeds because the scalars were just allocated as VTK_DOUBLE. The fill is needed
  // because allocation does not initialise them.
  auto* values = vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars());
  values->FillValue(value);
  return image;
}

// What the filter logs, then the errors it reports.
std::string Execute(vtkOrientedPointSetDistanceFilter2* filter, int* ok = nullptr)
{
  // The log and the error capture must both exist before the update runs, or its messages would be
  // missed.
  orvane::RecordingLog log;
  orvane::VTKErrorCapture capture;
  capture.Watch(filter);
  // The executive's Update returns a status, which the algorithm's own Update does not; 0 means
  // that the pipeline failed.
  const int result = filter->GetExecutive()->Update();
  std::string out = log->Text();
  for (const std::string& error : capture.GetErrors())
  {
    out += error + "\n";
  }
  if (ok)
  {
    *ok = result;
  }
  return out;
}

double Value(vtkImageData* image, int x, int y, int z)
{
  return image->GetScalarComponentAsDouble(x, y, z, 0);
}
}

TEST(OrientedPointSetDistance, SphereGivesSignedDistancesPositiveInside)
{
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(Sphere(3000, 1.0));
  filter->SetDistanceMode(1);
  filter->SetCreateWeightVolume(1);
  const std::string out = Execute(filter);
  vtkImageData* volume = filter->GetOutput();
  // Side 2 over 16 voxels, 5 padding voxels each side: trunc(10 + 16) + 2.
  int dims[3];
  volume->GetDimensions(dims);
  EXPECT_EQ(dims[0], 28);
  EXPECT_EQ(dims[2], 28);
  // The lattice's bounds fall just short of the sphere's.
  EXPECT_NEAR(filter->GetSampleSpacing(), 0.125, 1e-3);
  EXPECT_NE(
    out.find("Created output volume of dimensions: (28, 28, 28) size: 21952"), std::string::npos);
  // The origin lies five padding voxels below the lower bound: about -1 - 5 * 0.125 = -1.625,
  // which puts index 13 near the sphere's centre.
  EXPECT_DOUBLE_EQ(volume->GetOrigin()[0],
    vtkPolyData::SafeDownCast(filter->GetInput())->GetBounds()[0] - 5 * filter->GetSampleSpacing());
  EXPECT_EQ(volume->GetScalarType(), VTK_DOUBLE);

  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        double c[3];
        const int ijk[3] = { x, y, z };
        volume->TransformContinuousIndexToPhysicalPoint(
          static_cast<double>(ijk[0]), ijk[1], ijk[2], c);
        const double r = vtkMath::Norm(c);
        // Distances are compared in a shell around the surface, where the expected value is 1 - r:
        // a voxel at r = 1.25 should hold about -0.25. The weight range is checked at every voxel.
        if (r > 0.5 && r < 1.5)
        {
          ASSERT_NEAR(Value(volume, x, y, z), 1 - r, 0.02) << x << " " << y << " " << z;
        }
        const double w = filter->GetWeightVolume()->GetScalarComponentAsDouble(x, y, z, 0);
        ASSERT_GE(w, 0);
        ASSERT_LE(w, 1);
      }
    }
  }
}

TEST(OrientedPointSetDistance, MedianTakesTheUpperElementAndStoresItNegated)
{
  // One voxel at the origin; the two neighbours' projected distances are
  // -1 (above, normal up) and 3 (below, normal up).
  const auto points = Oriented({ { 0, 0, 1 }, { 0, 0, -3 } }, { { 0, 0, 1 }, { 0, 0, 1 } });
  // Sorted, the projected distances are {-1, 3}. Modes 2 and 5 expect the upper element negated,
  // -3. Modes 3 and 4 expect -1, which equals the negated mean, -((-1 + 3) / 2); negating the
  // lower element would give +1 instead.
  struct Case
  {
    int distanceMode;
    double expected;
  };
  for (const Case c : { Case{ 2, -3.0 }, Case{ 3, -1.0 }, Case{ 5, -3.0 }, Case{ 4, -1.0 } })
  {
    SCOPED_TRACE(c.distanceMode);
    vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
    filter->SetInputData(points);
    // 99 matches none of the expected results, so a voxel that the filter left untouched would
    // fail the check.
    filter->SetInputDistances(Volume(1, 1, 1, 1.0, { 0, 0, 0 }, 99));
    filter->SetComputeMode(1);
    filter->SetNumberOfDistances(2);
    filter->SetDistanceMode(c.distanceMode);
    Execute(filter);
    EXPECT_DOUBLE_EQ(Value(filter->GetOutput(), 0, 0, 0), c.expected);
  }
}

TEST(OrientedPointSetDistance, PointOnTheVoxelCentreGivesWeightOneAndDistanceZero)
{
  for (int distanceMode : { 1, 4 })
  {
    SCOPED_TRACE(distanceMode);
    vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
    filter->SetInputData(Oriented({ { 2, 2, 2 } }, { { 0, 0, 1 } }));
    // The fill value 7 separates a computed distance of 0 from a voxel that was not written.
    filter->SetInputDistances(Volume(5, 5, 5, 1.0, { 0, 0, 0 }, 7));
    filter->SetComputeMode(1);
    filter->SetNumberOfDistances(1);
    filter->SetDistanceMode(distanceMode);
    filter->CreateWeightVolumeOn();
    Execute(filter);
    EXPECT_EQ(Value(filter->GetOutput(), 2, 2, 2), 0.0);
    EXPECT_EQ(filter->GetWeightVolume()->GetScalarComponentAsDouble(2, 2, 2, 0), 1.0);
    // The step from (2, 2, 2) to (3, 2, 2) is perpendicular to the normal, so the projected
    // distance there is 0 too. The weight must still drop, so it cannot depend on the projected
    // distance alone.
    EXPECT_LT(filter->GetWeightVolume()->GetScalarComponentAsDouble(3, 2, 2, 0), 1.0);
  }
}

TEST(OrientedPointSetDistance, WeightValueHighIsRaisedAndSetsTheBandWidth)
{
  // Spacing 2: WeightValueHigh 3 becomes 4, mark size trunc(max(2, 4/2 + 1)) = 3.
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(Oriented({ { 0, 0, 0 } }, { { 1, 0, 0 } }));
  filter->SetInputDistances(Volume(10, 1, 1, 2.0, { 0, 0, 0 }, 42));
  filter->SetComputeMode(1);
  filter->SetNumberOfDistances(1);
  filter->SetDistanceMode(1);
  filter->SetWeightValueHigh(3);
  filter->CreateWeightVolumeOn();
  const std::string out = Execute(filter);
  // The raised value, twice the spacing of 2, is visible through the getter after the run.
  EXPECT_EQ(filter->GetWeightValueHigh(), 4.0);
  EXPECT_NE(out.find("Mark size 3 voxels"), std::string::npos);
  EXPECT_NE(out.find("Narrow band consists of 4 voxels"), std::string::npos);
  for (int x = 0; x < 10; ++x)
  {
    SCOPED_TRACE(x);
    // The voxel centre lies at 2x along the normal, so the stored distance is -2x: -6 at x = 3.
    // From x = 4 on, the input value 42 must survive.
    EXPECT_EQ(Value(filter->GetOutput(), x, 0, 0), x <= 3 ? -2.0 * x : 42.0);
    // The weights for x = 0 to 3 are 1, 0.5, 0 and 0. Voxels 2 and 3 therefore get a new distance
    // although their weight is 0, so a zero weight does not mean outside the band.
    EXPECT_EQ(filter->GetWeightVolume()->GetScalarComponentAsDouble(x, 0, 0, 0),
      x <= 3 ? 1 - std::min(2.0 * x / 4, 1.0) : 0.0);
  }
}

TEST(OrientedPointSetDistance, EmptyBandReproducesTheInputDistances)
{
  auto previous = Volume(4, 5, 6, 0.5, { 0, 0, 0 }, 0);
  auto* values = vtkDoubleArray::SafeDownCast(previous->GetPointData()->GetScalars());
  for (vtkIdType i = 0; i < values->GetNumberOfValues(); ++i)
  {
    // Varying values reveal a shifted or reordered copy, which a constant volume would hide.
    values->SetValue(i, std::sin(0.1 * i));
  }
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  // The volume ends at 1.5, 2 and 2.5 along its axes, so with a spacing of 0.5 these points lie
  // near index 200, far from any voxel.
  filter->SetInputData(
    Oriented({ { 100, 100, 100 }, { 101, 100, 100 } }, { { 0, 0, 1 }, { 0, 0, 1 } }));
  filter->SetInputDistances(previous);
  filter->SetComputeMode(1);
  filter->CreateWeightVolumeOn();
  const std::string out = Execute(filter);
  EXPECT_NE(out.find("Narrow band consists of 0 voxels"), std::string::npos);
  vtkImageData* volume = filter->GetOutput();
  // This must stop the test on a mismatch, because the loop below indexes the output by the
  // input's value count.
  ASSERT_EQ(volume->GetNumberOfPoints(), previous->GetNumberOfPoints());
  EXPECT_EQ(volume->GetSpacing()[0], 0.5);
  for (vtkIdType i = 0; i < values->GetNumberOfValues(); ++i)
  {
    ASSERT_EQ(volume->GetPointData()->GetScalars()->GetTuple1(i), values->GetValue(i));
    ASSERT_EQ(filter->GetWeightVolume()->GetPointData()->GetScalars()->GetTuple1(i), 0.0);
  }
}

TEST(OrientedPointSetDistance, RadiusThatReachesNoPointFallsBackToNearestPoints)
{
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(Sphere(500, 1.0));
  filter->SetSearchMode(0);
  // A radius this small finds no point around the voxels checked below, so their values have to
  // come from the fallback.
  filter->SetSearchRadius(1e-6);
  filter->SetDistanceMode(1);
  // Four voxels over a side of about 2 give the spacing of 0.5, and one padding voxel moves the
  // origin from -1 to -1.5.
  filter->SetMinSideVoxels(4);
  filter->SetPadVoxels(1);
  Execute(filter);
  vtkImageData* volume = filter->GetOutput();
  // The centre voxel (origin about -1.5, spacing about 0.5: index 3) is 1
  // inside.
  EXPECT_NEAR(Value(volume, 3, 3, 3), 1.0, 0.01);
  // Index 0 lies at x = -1.5, half a unit outside the sphere, hence the negative sign.
  EXPECT_NEAR(Value(volume, 0, 3, 3), -0.5, 0.05);
}

TEST(OrientedPointSetDistance, ParallelRunEqualsSerialRun)
{
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(Sphere(2000, 1.0));
  filter->CreateWeightVolumeOn();
  // The backend is a process-wide setting, so its name is copied here and restored before the
  // second run; otherwise later tests would run sequentially too.
  const std::string backend = vtkSMPTools::GetBackend();
  vtkSMPTools::SetBackend("Sequential");
  Execute(filter);
  vtkNew<vtkImageData> serial;
  // The second run writes to the same output object, so the serial result needs a deep copy to be
  // compared with.
  serial->DeepCopy(filter->GetOutput());
  vtkNew<vtkImageData> serialWeights;
  serialWeights->DeepCopy(filter->GetWeightVolume());
  vtkSMPTools::SetBackend(backend.c_str());
  // Without this the pipeline would consider the output up to date and skip the second run, and
  // the test would compare the serial result with itself.
  filter->Modified();
  Execute(filter);
  const vtkIdType n = serial->GetNumberOfPoints();
  ASSERT_EQ(filter->GetOutput()->GetNumberOfPoints(), n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    // The comparison has no tolerance: the result must not depend on how the work is split between
    // threads.
    ASSERT_EQ(filter->GetOutput()->GetPointData()->GetScalars()->GetTuple1(i),
      serial->GetPointData()->GetScalars()->GetTuple1(i));
    ASSERT_EQ(filter->GetWeightVolume()->GetPointData()->GetScalars()->GetTuple1(i),
      serialWeights->GetPointData()->GetScalars()->GetTuple1(i));
  }
}

TEST(OrientedPointSetDistance, BadInputFailsWithAMessage)
{
  // Each case pairs an input with a fragment of the message it must produce. The first case fails
  // because compute mode 1 is chosen without setting input distances.
  struct Case
  {
    const char* name;
    vtkSmartPointer<vtkPolyData> input;
    int computeMode;
    const char* message;
  };
  auto withoutNormals = vtkSmartPointer<vtkPolyData>::New();
  withoutNormals->DeepCopy(Sphere(100, 1.0));
  withoutNormals->GetPointData()->SetNormals(nullptr);
  const Case cases[] = {
    { "no input distances", Sphere(100, 1.0), 1, "Problem with input distances" },
    { "no normals", withoutNormals, 0, "No normals found" },
    { "flat", Oriented({ { 0, 0, 0 }, { 1, 1, 0 } }, { { 0, 0, 1 }, { 0, 0, 1 } }), 0,
      "positive extent" },
    { "not a number",
      Oriented({ { 0, 0, 0 }, { 1, 1, std::nan("") } }, { { 0, 0, 1 }, { 0, 0, 1 } }), 0,
      "non-finite" },
    { "empty", Oriented({}, {}), 0, "positive extent" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
    filter->SetInputData(c.input);
    filter->SetComputeMode(c.computeMode);
    // Starting from 1 ensures that the 0 expected below was really written by Execute.
    int ok = 1;
    const std::string out = Execute(filter, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

TEST(OrientedPointSetDistance, TheBandIsTheUnionOfTheClippedBoxesAroundThePoints)
{
  // Points inside the volume, on its faces, a little and far beyond it, and
  // several in one voxel; the band must be exactly the voxels within the
  // mark size (along every axis) of a point's voxel, clipped to the volume.
  const int nx = 23, ny = 17, nz = 12;
  const double spacing = 0.5;
  const P origin{ -1, 2, 0.25 };
  std::vector<P> points, normals;
  // A fixed seed makes the point set, and so any failure, repeatable.
  vtkMath::RandomSeed(7);
  for (int i = 0; i < 40; ++i)
  {
    // The margin of 3 units is 6 voxels, more than either mark size, so points can fall both
    // within reach of the volume and beyond it.
    points.push_back({ origin.x + vtkMath::Random(-3, nx * spacing + 3),
      origin.y + vtkMath::Random(-3, ny * spacing + 3),
      origin.z + vtkMath::Random(-3, nz * spacing + 3) });
  }
  points.push_back({ origin.x, origin.y, origin.z });
  points.push_back({ origin.x + (nx - 1) * spacing, origin.y + (ny - 1) * spacing, origin.z });
  // 0.1 / 0.5 truncates to 0, so this point shares voxel (0, 0, 0) with the one placed on the
  // origin.
  points.push_back({ origin.x + 0.1, origin.y + 0.1, origin.z + 0.1 });
  points.push_back({ origin.x - 100, origin.y, origin.z });
  for (size_t i = 0; i < points.size(); ++i)
  {
    normals.push_back({ 0, 0, 1 });
  }
  // Far larger than any distance these points can produce, so a voxel that still holds it was not
  // in the band.
  const double sentinel = 1e9;
  for (const double weightValueHigh : { 1.0, 2.0 }) // mark sizes 3 and 5
  {
    SCOPED_TRACE(weightValueHigh);
    vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
    filter->SetInputData(Oriented(points, normals));
    filter->SetInputDistances(Volume(nx, ny, nz, spacing, origin, sentinel));
    filter->SetComputeMode(1);
    filter->SetNumberOfDistances(1);
    filter->SetWeightValueHigh(weightValueHigh);
    Execute(filter);
    // Repeats the mark size calculation from the value the filter reports after the run, so that
    // any raising is included: 1 / 0.5 + 1 = 3 and 2 / 0.5 + 1 = 5.
    const long long m =
      static_cast<long long>(std::max(2.0, filter->GetWeightValueHigh() / spacing + 1));
    const double o[3] = { origin.x, origin.y, origin.z };
    const int dims[3] = { nx, ny, nz };
    for (int z = 0; z < nz; ++z)
    {
      for (int y = 0; y < ny; ++y)
      {
        for (int x = 0; x < nx; ++x)
        {
          const int v[3] = { x, y, z };
          bool expected = false;
          for (const P& p : points)
          {
            const double q[3] = { p.x, p.y, p.z };
            bool within = true;
            for (int a = 0; a < 3 && within; ++a)
            {
              // Truncation goes towards zero, unlike floor: a point 0.4 voxels below the origin
              // counts as voxel 0, not -1.
              const double c = std::trunc((q[a] - o[a]) / spacing);
              // The clipped box must not be empty and must contain the voxel. With m = 3, c = -2
              // covers voxels 0 and 1, while c = -5 gives 0 <= -2, which is false, so that point
              // adds nothing.
              within =
                std::max(c - m, 0.0) <= std::min(c + m, dims[a] - 1.0) && std::abs(c - v[a]) <= m;
            }
            expected = expected || within;
          }
          // Comparing the two flags catches both a missed voxel and one written outside the band.
          ASSERT_EQ(Value(filter->GetOutput(), x, y, z) != sentinel, expected)
            << x << " " << y << " " << z;
        }
      }
    }
  }
}
