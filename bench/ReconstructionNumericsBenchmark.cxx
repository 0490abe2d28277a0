// Reconstruction numerics on the sizes users run them on: neighbour search
// (nanoflann against vtkStaticPointLocator), PCA normals of a million points
// (against Open3D's estimate_normals), orientation by voting, the full
// distance volume on 200^3 voxels, one ICM sweep on the same grid and a
// conjugate-gradient membrane run on 64^3.
//
//   build/bench/bench_reconstruction_numerics --benchmark_min_time=1
#include "PointNeighbourSearch.h"
#include "vtkDistanceFieldMRFRegularisation.h"
#include "vtkOrientedPointSetDistanceFilter2.h"
#include "vtkPolyDataOrientNormalsByVoting.h"
#include "vtkPolyDataPCANormals.h"

#include <benchmark/benchmark.h>

#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// A million points on a sphere of radius 100 (area about 125,700) make roughly 8 points per unit
// area. The search radii further down depend on this density and need changing along with either
// constant.
const int SpherePoints = 1000000;
const double SphereRadius = 100.0;

// The query order of both searches: spatially coherent, as the filters
// query.
const std::vector<vtkIdType>& QueryOrder(vtkPoints* points)
{
  // Filled from the first point set passed in and returned unchanged afterwards, whatever the
  // argument. Both callers pass the default sphere; another set would need an order of its own.
  static std::vector<vtkIdType> order;
  if (order.empty())
  {
    order = orvane::PointNeighbourSearch(points).SpatialOrder();
  }
  return order;
}

// Points uniformly on a sphere with radial noise, with exact outward normals.
vtkSmartPointer<vtkPolyData> NoisySphere(int count = SpherePoints)
{
  // One sphere per point count, kept until the program ends. The map holds a reference to each,
  // which is why callers can keep the result as a raw pointer.
  static std::map<int, vtkSmartPointer<vtkPolyData>> spheres;
  // A reference into the map: a new count creates a null entry here, and the assignment near the
  // end of the function fills it for later calls.
  vtkSmartPointer<vtkPolyData>& sphere = spheres[count];
  if (sphere)
  {
    return sphere;
  }
  // The fixed seed gives the same points in every run, so timings and neighbour sets can be
  // compared between runs.
  std::mt19937 random(12345);
  std::normal_distribution<double> gauss(0.0, 1.0);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(count);
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(count);
  for (vtkIdType i = 0; i < count; ++i)
  {
    // Three independent normal deviates, once normalised, give a direction uniform over the
    // sphere, without the crowding at the poles that uniform angles would cause.
    double u[3] = { gauss(random), gauss(random), gauss(random) };
    vtkMath::Normalize(u);
    const double r = SphereRadius + 0.05 * gauss(random);
    points->SetPoint(i, r * u[0], r * u[1], r * u[2]);
    // The normal is the exact direction from the centre and ignores the radial noise.
    normals->SetTuple(i, u);
  }
  sphere = vtkSmartPointer<vtkPolyData>::New();
  sphere->SetPoints(points);
  sphere->GetPointData()->SetNormals(normals);
  return sphere;
}

void BM_KNearest10_Nanoflann(benchmark::State& state)
{
  vtkPoints* points = NoisySphere()->GetPoints();
  const std::vector<vtkIdType>& order = QueryOrder(points);
  for (auto _ : state)
  {
    // The index is built inside the loop, so each iteration times the build plus a million
    // queries. The VTK version below does the same, which keeps the two comparable.
    orvane::PointNeighbourSearch search(points);
    // The ranges run on several threads at once, so each thread needs its own scratch space and
    // result vector. Both are reused from query to query.
    vtkSMPThreadLocal<std::pair<orvane::PointNeighbourSearch::Scratch, std::vector<vtkIdType>>>
      local;
    vtkSMPTools::For(0, points->GetNumberOfPoints(), [&](vtkIdType begin, vtkIdType end) {
      auto& scratch = local.Local();
      double x[3];
      for (vtkIdType k = begin; k < end; ++k)
      {
        // This form of GetPoint writes into the caller's buffer. The form returning a pointer uses
        // storage shared between calls and would not do across threads.
        points->GetPoint(order[k], x);
        search.FindClosestN(x, 10, scratch.second, scratch.first);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * points->GetNumberOfPoints());
}

void BM_KNearest10_VTKStaticPointLocator(benchmark::State& state)
{
  vtkPolyData* sphere = NoisySphere();
  vtkPoints* points = sphere->GetPoints();
  const std::vector<vtkIdType>& order = QueryOrder(points);
  for (auto _ : state)
  {
    vtkNew<vtkStaticPointLocator> locator;
    locator->SetDataSet(sphere);
    locator->BuildLocator();
    vtkSMPThreadLocal<vtkSmartPointer<vtkIdList>> local;
    vtkSMPTools::For(0, points->GetNumberOfPoints(), [&](vtkIdType begin, vtkIdType end) {
      auto& ids = local.Local();
      // The thread's smart pointer starts out null; its list is created on first use and then
      // reused for the rest of that thread's queries.
      if (!ids)
      {
        ids = vtkSmartPointer<vtkIdList>::New();
      }
      double x[3];
      for (vtkIdType k = begin; k < end; ++k)
      {
        points->GetPoint(order[k], x);
        locator->FindClosestNPoints(10, x, ids);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * points->GetNumberOfPoints());
}

// Both searches on the same queries: the neighbour sets must agree.
void BM_NeighbourSetsAgree(benchmark::State& state)
{
  vtkPolyData* sphere = NoisySphere();
  vtkPoints* points = sphere->GetPoints();
  orvane::PointNeighbourSearch search(points);
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(sphere);
  locator->BuildLocator();
  orvane::PointNeighbourSearch::Scratch scratch;
  std::vector<vtkIdType> a, b;
  vtkNew<vtkIdList> ids;
  long long mismatches = 0, queries = 0;
  for (auto _ : state)
  {
    // Every 97th point is enough for a check: 10,310 of the million points, with two queries each,
    // give 20,620 queries.
    for (vtkIdType i = 0; i < points->GetNumberOfPoints(); i += 97)
    {
      double x[3];
      points->GetPoint(i, x);
      search.FindClosestN(x, 10, a, scratch);
      locator->FindClosestNPoints(10, x, ids);
      b.assign(ids->begin(), ids->end());
      // The two searches may list the same neighbours in a different order, so the ids are sorted
      // to compare them as sets.
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      // Adds one for a query whose sets differ, however many ids are different.
      mismatches += a != b;
      // At about 8 points per unit area, a radius of 0.8 finds around 16 points. Only the
      // locator's result is sorted before the comparison, so agreement relies on FindWithinRadius
      // returning ascending ids.
      search.FindWithinRadius(x, 0.8, a, scratch);
      locator->FindPointsWithinRadius(0.8, x, ids);
      b.assign(ids->begin(), ids->end());
      std::sort(b.begin(), b.end());
      mismatches += a != b;
      queries += 2;
    }
  }
  state.counters["queries"] = static_cast<double>(queries);
  state.counters["mismatches"] = static_cast<double>(mismatches);
  if (mismatches > 0)
  {
    state.SkipWithError("neighbour sets differ");
  }
}

void BM_PCANormals_1M_Nearest10(benchmark::State& state)
{
  vtkPolyData* sphere = NoisySphere();
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetInputData(sphere);
  pca->SetSearchMode(1);
  pca->SetPointsPerNormals(10);
  for (auto _ : state)
  {
    pca->Modified();
    pca->Update();
  }
  state.counters["accepted"] = static_cast<double>(pca->GetOutput()->GetNumberOfPoints());
  state.SetItemsProcessed(state.iterations() * sphere->GetNumberOfPoints());
}

// Open3D's estimate_normals with 10 nearest neighbours on the same points,
// timed inside Python around that call alone (manual time).
void BM_Open3D_EstimateNormals_1M_Nearest10(benchmark::State& state)
{
  vtkPoints* points = NoisySphere()->GetPoints();
  // A writable array and not a string literal, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/orvane-bench-XXXXXX";
  if (!mkdtemp(dir))
  {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string data = std::string(dir) + "/points.bin";
  const std::string script = std::string(dir) + "/normals.py";
  {
    // The enclosing block closes both streams at its end, so the data and the script are
    // completely written before Python opens them.
    std::ofstream out(data, std::ios::binary);
    for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
    {
      double x[3];
      points->GetPoint(i, x);
      // Raw doubles without a header, 24 bytes per point, which the script reads back as float64
      // rows of three.
      out.write(reinterpret_cast<const char*>(x), sizeof x);
    }
    std::ofstream py(script);
    // The clock starts after the imports and the file reading, so the first number printed is the
    // time of estimate_normals alone. The second is the number of normals, used as a check below.
    py << "import sys, time, numpy, open3d\n"
          "p = numpy.fromfile(sys.argv[1], dtype=numpy.float64).reshape(-1, 3)\n"
          "cloud = open3d.geometry.PointCloud(open3d.utility.Vector3dVector(p))\n"
          "t = time.perf_counter()\n"
          "cloud.estimate_normals(open3d.geometry.KDTreeSearchParamKNN(knn=10))\n"
          "print(time.perf_counter() - t, len(cloud.normals))\n";
  }
  // Error output joins the same pipe, so a Python error message arrives where the two numbers are
  // expected and fails the parse below.
  const std::string command = "/usr/bin/python3 " + script + " " + data + " 2>&1";
  for (auto _ : state)
  {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1;
    long long count = 0;
    // A result counts only if the process started, both numbers were read and there is one normal
    // per point. The null test comes first, so fscanf never gets a null pipe.
    if (!pipe || std::fscanf(pipe, "%lf %lld", &seconds, &count) != 2 ||
      count != points->GetNumberOfPoints())
    {
      if (pipe)
      {
        pclose(pipe);
      }
      state.SkipWithError("python3-open3d did not run");
      // Leaves the loop and not the function, so that the temporary files are still removed below.
      break;
    }
    pclose(pipe);
    // Reports the time measured in Python as the iteration's time; this works together with
    // UseManualTime at the registration.
    state.SetIterationTime(seconds);
  }
  std::remove(data.c_str());
  std::remove(script.c_str());
  // rmdir only removes an empty folder, so both files have to go first.
  rmdir(dir);
  state.SetItemsProcessed(state.iterations() * points->GetNumberOfPoints());
}

void BM_OrientByVoting_1M(benchmark::State& state)
{
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetInputData(NoisySphere());
  pca->SetSearchMode(1);
  pca->SetPointsPerNormals(10);
  {
    // The normals are computed once, ahead of the loop, so only the voting is timed.
    pca->Update();
  }
  vtkNew<vtkPolyData> normals;
  // The copy is a separate data object that shares its arrays with the PCA output, so the million
  // points are not duplicated.
  normals->ShallowCopy(pca->GetOutput());
  vtkNew<vtkPolyDataOrientNormalsByVoting> vote;
  vote->SetInputData(normals);
  // About ten neighbours per lookup at this density.
  vote->SetSearchRadius(0.6);
  for (auto _ : state)
  {
    vote->Modified();
    vote->Update();
  }
  state.counters["cliques"] = static_cast<double>(vote->GetCliques().size());
  state.counters["kept"] = static_cast<double>(vote->GetOutput()->GetNumberOfPoints());
  state.SetItemsProcessed(state.iterations() * normals->GetNumberOfPoints());
}

// The argument is the number of points on the sphere.
void BM_DistanceField_200cubed_Nearest5(benchmark::State& state)
{
  vtkNew<vtkOrientedPointSetDistanceFilter2> distance;
  distance->SetInputData(NoisySphere(static_cast<int>(state.range(0))));
  // trunc(2 * 5 + 188) + 2 = 200 voxels per side.
  distance->SetMinSideVoxels(188);
  distance->SetPadVoxels(5);
  distance->SetNumberOfDistances(5);
  distance->SetSearchMode(1);
  distance->SetComputeMode(0);
  distance->CreateWeightVolumeOn();
  for (auto _ : state)
  {
    distance->Modified();
    distance->Update();
  }
  // Taken from the output and not assumed to be 200^3, so the rate stays right if the padding or
  // the side length changes.
  const vtkIdType voxels = distance->GetOutput()->GetNumberOfPoints();
  state.counters["voxels"] = static_cast<double>(voxels);
  state.SetItemsProcessed(state.iterations() * voxels);
}

// Distance field of a sphere, positive inside, on an n^3 grid with x varying fastest, plus
// normal-distributed noise of deviation `noise`. The radius scales with the grid: n = 200 gives
// centre 99.5 and radius 70, n = 64 gives 31.5 and 22.4. The seed is fixed, so equal arguments
// give equal fields.
std::vector<double> SphereField(int n, double noise)
{
  std::mt19937 random(99);
  std::normal_distribution<double> gauss(0.0, noise);
  std::vector<double> field(static_cast<size_t>(n) * n * n);
  const double c = (n - 1) / 2.0, r = 0.35 * n;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        field[x + static_cast<size_t>(n) * (y + static_cast<size_t>(n) * z)] =
          r - std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) + gauss(random);
  return field;
}

void BM_ICMSweep_DoubleLaplacian_200cubed(benchmark::State& state)
{
  const int n = 200;
  const std::vector<double> d = SphereField(n, 0.3);
  // The working field starts as a copy of the data and is not reset between iterations, so each
  // sweep continues from the field the previous one left. The data term d stays as it was.
  std::vector<double> u = d;
  vtkDistanceFieldMRFRegularisation::ICMProblem problem;
  problem.NX = problem.NY = problem.NZ = n;
  // The problem only points at d's storage, so d must stay alive and unresized while sweeps run.
  problem.D = d.data();
  problem.PriorType = 0;
  {
    problem.Coefficients = vtkDistanceFieldMRFRegularisation::DoubleLaplacianCoefficients();
  }
  // Computed once before the loop, so the sweep is timed without the cost of building its order.
  const std::vector<long long> order =
    vtkDistanceFieldMRFRegularisation::VisitOrder(n, n, n, 1.0, d.data(), false);
  double sum = 0;
  for (auto _ : state)
  {
    sum = vtkDistanceFieldMRFRegularisation::ICMSweep(problem, u.data(), order);
  }
  benchmark::DoNotOptimize(sum);
  // Counts the voxels in the visiting order, not n^3, so the rate refers to the voxels handed to
  // the sweep.
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(order.size()));
}

void BM_ConjugateGradientMembrane_64cubed(benchmark::State& state)
{
  const int n = 64;
  const std::vector<double> d = SphereField(n, 0.3);
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  image->AllocateScalars(VTK_DOUBLE, 1);
  // The scalars were allocated as doubles just above, so the downcast succeeds, and SphereField's
  // x-fastest order matches the image's. All 64^3 = 262,144 values can therefore be copied
  // straight across.
  std::copy(d.begin(), d.end(),
    vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars())->GetPointer(0));
  vtkNew<vtkDistanceFieldMRFRegularisation> mrf;
  mrf->SetInputData(image);
  mrf->SetPriorType(1);
  mrf->SetOptimisation(1);
  mrf->SetCGTolerance(2.0);
  for (auto _ : state)
  {
    mrf->Modified();
    mrf->Update();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(d.size()));
}
}

BENCHMARK(BM_NeighbourSetsAgree)->Iterations(1)->Unit(benchmark::kMillisecond);
// The queries run on several threads, so wall time is what counts; the CPU time of the main thread
// would leave out the work of the others.
BENCHMARK(BM_KNearest10_Nanoflann)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KNearest10_VTKStaticPointLocator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PCANormals_1M_Nearest10)->Unit(benchmark::kMillisecond)->UseRealTime();
// Three iterations are fixed because each one starts a new Python process, whose start-up and file
// reading are not in the manual time and so would not count towards a minimum running time.
BENCHMARK(BM_Open3D_EstimateNormals_1M_Nearest10)
  ->Unit(benchmark::kMillisecond)
  ->UseManualTime()
  ->Iterations(3);
BENCHMARK(BM_OrientByVoting_1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DistanceField_200cubed_Nearest5)
  ->Arg(100000)
  ->Arg(SpherePoints)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();
BENCHMARK(BM_ICMSweep_DoubleLaplacian_200cubed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConjugateGradientMembrane_64cubed)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
