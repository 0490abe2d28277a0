// How soon the long filters stop after a cancel, on inputs of about a
// million points: a watcher thread requests the cancel once the filter has
// reported a third of its work, and the time from the request until
// orvane::UpdateFilter returns is the measured time of an iteration.
//   build/bench/bench_cancel

#include "RegistrationFixtures.h"
#include "vtkDistanceFieldMRFRegularisation.h"
#include "vtkOrientedPointSetDistanceFilter2.h"
#include "vtkPolyDataDifference.h"
#include "vtkPolyDataPCANormals.h"

#include <Progress.h>
#include <VTKErrorCapture.h>

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
/// `n` points on the unit sphere (a spiral), one vertex cell each, with
/// outward normals.
vtkSmartPointer<vtkPolyData> SpherePoints(vtkIdType n)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(n);
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(n);
  vtkNew<vtkCellArray> verts;
  // The golden angle, about 2.4 radians or 137.5 degrees; turning by it at each step keeps
  // successive points from lining up along meridians.
  const double golden = M_PI * (3 - std::sqrt(5.0));
  for (vtkIdType i = 0; i < n; ++i)
  {
    // Heights are the middles of `n` equal slices, which cut equal areas from a sphere, so the
    // points are evenly dense. For n = 4 they are 0.75, 0.25, -0.25 and -0.75; the half step keeps
    // points off the poles.
    const double z = 1 - 2 * (i + 0.5) / n;
    const double r = std::sqrt(1 - z * z);
    const double p[3] = { r * std::cos(golden * i), r * std::sin(golden * i), z };
    points->SetPoint(i, p);
    // On the unit sphere about the origin a point's position is also its outward unit normal.
    normals->SetTuple(i, p);
    verts->InsertNextCell(1, &i);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(verts);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

// A cube of `n` samples a side holding the signed distance to a sphere of radius n / 3 about its
// middle, positive inside. For n = 200 the middle is at 99.5 and the radius about 66.7.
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
        // x runs fastest, then y, then z, the point order of vtkImageData. The cast widens the
        // whole index before it is multiplied out.
        values[x + n * (y + static_cast<vtkIdType>(n) * z)] =
          n / 3.0 - std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
      }
  return image;
}

/// Runs the filter made by `make` with a handle that a watcher thread
/// cancels at a third of the work; the iteration time is the latency.
void MeasureCancel(
  benchmark::State& state, const std::function<vtkSmartPointer<vtkAlgorithm>()>& make)
{
  for (auto _ : state)
  {
    // A new filter for each iteration, since one already up to date would not execute again.
    vtkSmartPointer<vtkAlgorithm> filter = make();
    orvane::Progress progress;
    // Lets the watcher leave its loop when the filter returns before reporting a third; otherwise
    // the join below could wait forever.
    std::atomic<bool> done(false);
    // Not atomic: the watcher writes it and this thread reads it only after the join.
    std::chrono::steady_clock::time_point requested;
    std::thread watcher([&] {
      while (!done && progress.GetState().Fraction < 1.0 / 3)
      {
        // The polling delay comes before the request is timed, so it does not count as latency.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Taken before the request, so the cost of the request itself is included.
      requested = std::chrono::steady_clock::now();
      progress.RequestCancel();
    });
    std::string reason;
    const bool finished = orvane::UpdateFilter(filter, "benchmark", reason, &progress);
    // Taken before the join, so ending the watcher thread is not measured.
    const auto returned = std::chrono::steady_clock::now();
    done = true;
    watcher.join();
    // A filter that ran to its end has no latency to report, and the request may even have come
    // after its return.
    if (finished || reason != orvane::CancelledMessage)
    {
      state.SkipWithError("the filter was not cancelled");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(returned - requested).count());
  }
}

void BM_CancelDifference(benchmark::State& state)
{
  // The inputs are built once, outside the measured loop, and shared by the iterations' filters;
  // the lambda can hold them by reference because MeasureCancel finishes before they go out of
  // scope.
  auto source = SpherePoints(1000000);
  auto target = orvane_test::MakeLumpySurface(320, 320);
  MeasureCancel(state, [&] {
    auto filter = vtkSmartPointer<vtkPolyDataDifference>::New();
    filter->SetInputData(source);
    filter->SetInputData(1, target);
    return vtkSmartPointer<vtkAlgorithm>(filter);
  });
}
// The count is fixed because only the short latency is reported as time; left to choose, the
// library would repeat the long untimed run-up many times to gather enough of it.
BENCHMARK(BM_CancelDifference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CancelPCANormals(benchmark::State& state)
{
  auto cloud = SpherePoints(1000000);
  MeasureCancel(state, [&] {
    auto filter = vtkSmartPointer<vtkPolyDataPCANormals>::New();
    filter->SetInputData(cloud);
    // A disc of this radius covers about 0.01 * 0.01 / 4 of the unit sphere's area, so about 25 of
    // the million points lie that close to a given point.
    filter->SetSearchRadius(0.01);
    return vtkSmartPointer<vtkAlgorithm>(filter);
  });
}
BENCHMARK(BM_CancelPCANormals)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CancelDistanceFilter(benchmark::State& state)
{
  auto cloud = SpherePoints(1000000);
  MeasureCancel(state, [&] {
    auto filter = vtkSmartPointer<vtkOrientedPointSetDistanceFilter2>::New();
    filter->SetInputData(cloud);
    filter->SetMinSideVoxels(150);
    filter->CreateWeightVolumeOn();
    return vtkSmartPointer<vtkAlgorithm>(filter);
  });
}
BENCHMARK(BM_CancelDistanceFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CancelRegularisation(benchmark::State& state)
{
  // 200 samples a side make 8 million values, built once for the five iterations.
  auto volume = BallVolume(200);
  MeasureCancel(state, [&] {
    auto filter = vtkSmartPointer<vtkDistanceFieldMRFRegularisation>::New();
    filter->SetInputData(volume);
    filter->SetIterations(6);
    filter->SetMinRMS(0);
    return vtkSmartPointer<vtkAlgorithm>(filter);
  });
}
BENCHMARK(BM_CancelRegularisation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

BENCHMARK_MAIN();
