// Progress reports and cancels of the long-running filters, run the way the
// programs run them: through orvane::UpdateFilter with a progress handle.

#include "TestData.h"
#include "vtkDistanceFieldMRFRegularisation.h"
#include "vtkOrientedPointSetDistanceFilter2.h"
#include "vtkPolyDataDifference.h"
#include "vtkPolyDataPCANormals.h"

#include <gtest/gtest.h>

#include <Progress.h>
#include <VTKErrorCapture.h>

#include <vtkCellArray.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
/// `n` points on the unit sphere (a jittered spiral), one vertex cell each,
/// with their outward normals.
vtkSmartPointer<vtkPolyData> SpherePoints(vtkIdType n)
{
  std::mt19937 random(5);
  std::uniform_real_distribution<double> jitter(-0.002, 0.002);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> verts;
  const double golden = M_PI * (3 - std::sqrt(5.0));
  for (vtkIdType i = 0; i < n; ++i)
  {
    const double z = 1 - 2 * (i + 0.5) / n;
    const double r = std::sqrt(1 - z * z);
    const double n3[3] = { r * std::cos(golden * i), r * std::sin(golden * i), z };
    const double radius = 1 + jitter(random);
    const vtkIdType id = points->InsertNextPoint(radius * n3[0], radius * n3[1], radius * n3[2]);
    normals->InsertNextTuple(n3);
    verts->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(verts);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

/// A signed distance volume of a ball of radius n/3 in the middle of n^3
/// voxels.
vtkSmartPointer<vtkImageData> BallVolume(int n)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  image->AllocateScalars(VTK_DOUBLE, 1);
  double* values = vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars())->GetPointer(0);
  const double c = (n - 1) / 2.0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
      {
        const double d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
        values[x + n * (y + n * z)] = n / 3.0 - d + ((x * 7 + y * 3 + z) % 5 - 2) * 0.1;
      }
  return image;
}

/// One filter, set up on an input that takes it many progress reports.
struct FilterCase
{
  const char* Name;
  std::function<vtkSmartPointer<vtkAlgorithm>()> Make;
};

const std::vector<FilterCase>& FilterCases()
{
  static const std::vector<FilterCase> cases = {
    { "difference",
      [] {
        auto filter = vtkSmartPointer<vtkPolyDataDifference>::New();
        filter->SetInputData(SpherePoints(100000));
        filter->SetInputData(1, orvane_test::MakeSphere(1.0, 0, 0, 0, 48));
        return vtkSmartPointer<vtkAlgorithm>(filter);
      } },
    { "PCA normals",
      [] {
        auto filter = vtkSmartPointer<vtkPolyDataPCANormals>::New();
        filter->SetInputData(SpherePoints(60000));
        filter->SetSearchRadius(0.03);
        return vtkSmartPointer<vtkAlgorithm>(filter);
      } },
    { "distance filter",
      [] {
        auto filter = vtkSmartPointer<vtkOrientedPointSetDistanceFilter2>::New();
        filter->SetInputData(SpherePoints(20000));
        filter->SetMinSideVoxels(60);
        filter->CreateWeightVolumeOn();
        return vtkSmartPointer<vtkAlgorithm>(filter);
      } },
    { "regularisation",
      [] {
        auto filter = vtkSmartPointer<vtkDistanceFieldMRFRegularisation>::New();
        filter->SetInputData(BallVolume(64));
        filter->SetIterations(20);
        filter->SetMinRMS(0);
        return vtkSmartPointer<vtkAlgorithm>(filter);
      } },
  };
  return cases;
}

/// The fractions a handle was told, in order.
struct Reports
{
  std::mutex Lock;
  std::vector<double> Fractions;
  void Add(double f)
  {
    std::lock_guard<std::mutex> lock(this->Lock);
    this->Fractions.push_back(f);
  }
};

vtkIdType OutputSize(vtkAlgorithm* filter)
{
  auto* data = vtkDataSet::SafeDownCast(filter->GetOutputDataObject(0));
  return data ? data->GetNumberOfPoints() : -1;
}
} // namespace

TEST(FilterProgress, FractionsRiseToOneWithoutACancel)
{
  for (const FilterCase& c : FilterCases())
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkAlgorithm> filter = c.Make();
    Reports reports;
    orvane::Progress progress([&](const orvane::ProgressState& s) { reports.Add(s.Fraction); });
    std::string reason;
    ASSERT_TRUE(orvane::UpdateFilter(filter, c.Name, reason, &progress)) << reason;
    ASSERT_GT(reports.Fractions.size(), 3u);
    for (size_t i = 1; i < reports.Fractions.size(); ++i)
    {
      ASSERT_GE(reports.Fractions[i], reports.Fractions[i - 1]) << "report " << i;
    }
    EXPECT_EQ(reports.Fractions.back(), 1.0);
    EXPECT_GT(OutputSize(filter), 0);
  }
}

TEST(FilterProgress, CancelAfterTheFirstReportStopsTheFilterEarly)
{
  for (const FilterCase& c : FilterCases())
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkAlgorithm> filter = c.Make();
    Reports reports;
    orvane::Progress progress;
    int working = 0;
    progress.SetObserver([&](const orvane::ProgressState& s) {
      reports.Add(s.Fraction);
      // The executive's report at the start is 0; the second one with work
      // done comes from inside the main loop, and cancels.
      if (s.Fraction > 0 && ++working == 2)
      {
        progress.RequestCancel();
      }
    });
    std::string reason;
    EXPECT_FALSE(orvane::UpdateFilter(filter, c.Name, reason, &progress));
    EXPECT_EQ(reason, orvane::CancelledMessage);
    // The report that cancelled was the last: the filter looked at its abort
    // flag right after it, well before the end of its work.
    ASSERT_EQ(reports.Fractions.size(), 3u);
    EXPECT_LT(reports.Fractions.back(), 0.5);
    EXPECT_EQ(OutputSize(filter), 0) << "an aborted filter leaves its output empty";

    // A handle cancelled before the update does not run the filter at all.
    vtkSmartPointer<vtkAlgorithm> fresh = c.Make();
    orvane::Progress cancelled;
    cancelled.RequestCancel();
    EXPECT_FALSE(orvane::UpdateFilter(fresh, c.Name, reason, &cancelled));
    EXPECT_EQ(reason, orvane::CancelledMessage);
  }
}

TEST(FilterProgress, ConjugateGradientStopsOnACancel)
{
  // The membrane prior with the conjugate-gradient minimiser: evaluations
  // report progress, and a cancel ends the minimisation.
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(BallVolume(24));
  filter->SetPriorType(1);
  filter->SetOptimisation(1);
  filter->SetCGTolerance(1e-12);
  int reports = 0;
  orvane::Progress progress;
  progress.SetObserver([&](const orvane::ProgressState& s) {
    ++reports;
    if (s.Fraction >= 0.003)
    {
      progress.RequestCancel();
    }
  });
  std::string reason;
  EXPECT_FALSE(orvane::UpdateFilter(filter, "regularisation", reason, &progress));
  EXPECT_EQ(reason, orvane::CancelledMessage);
  // The start, then one report per evaluation up to the third.
  EXPECT_EQ(reports, 4);
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
}
