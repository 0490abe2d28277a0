// Iso-surface extraction and remeshing on a sphere distance volume of
// 128^3 voxels. Run e.g.
//   build/bench/bench_isosurface --benchmark_min_time=1

#include "CImplicitPolygonizer.h"
#include "CZOLRemeshing.h"
#include "IsoSurface.h"

#include <benchmark/benchmark.h>

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <array>
#include <cmath>
#include <string>

namespace
{
constexpr int VolumeSize = 128;
constexpr double Radius = 60;
// Marching cubes on trunc(1.2 · 128) = 153 samples per axis gives about
// 200,000 triangles for this sphere; the polygoniser uses cubes of 1/1.2
// voxels.
constexpr double SizeFactor = 1.2;

// The input shared by the three benchmarks. The constructor fills Volume, wraps it in Function as
// a continuous field and extracts Raw from both. None of the benchmarks changes these members, so
// their order of running does not matter.
struct Scene
{
  vtkNew<vtkImageData> Volume;
  vtkNew<vtkImplicitVolume> Function;
  vtkNew<vtkPolyData> Raw;

  Scene()
  {
    const int n = VolumeSize;
    this->Volume->SetDimensions(n, n, n);
    vtkNew<vtkDoubleArray> values;
    values->SetNumberOfTuples(static_cast<vtkIdType>(n) * n * n);
    // Voxel indices run from 0 to 127, so the centre is 63.5. The sphere of radius 60 spans 3.5 to
    // 123.5 on each axis and stays closed inside the volume.
    const double c = 0.5 * (n - 1);
    for (int k = 0; k < n; ++k)
    {
      for (int j = 0; j < n; ++j)
      {
        for (int i = 0; i < n; ++i)
        {
          // x varies fastest, as VTK numbers image points. Values are positive inside the sphere
          // and negative outside: corner voxel (0, 0, 0) gets 60 - 63.5 · sqrt(3), about -50.
          values->SetValue(i + n * (j + n * k),
            Radius - std::sqrt((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c)));
        }
      }
    }
    this->Volume->GetPointData()->SetScalars(values);
    this->Function->SetVolume(this->Volume);
    std::string message;
    // Same arguments as in BM_MarchingCubes, so the surface BM_Remesh starts from is the one timed
    // there.
    orvane::ExtractIsoSurface(
      this->Volume, this->Function, this->Raw, true, SizeFactor, false, true, message);
  }
};

Scene& TheScene()
{
  // Built on the first call only. The benchmarks call this ahead of their timed loops, which keeps
  // the setup out of the results.
  static Scene scene;
  return scene;
}

void BM_MarchingCubes(benchmark::State& state)
{
  Scene& scene = TheScene();
  vtkIdType triangles = 0;
  for (auto _ : state)
  {
    vtkNew<vtkPolyData> surface;
    std::string message;
    orvane::ExtractIsoSurface(
      scene.Volume, scene.Function, surface, true, SizeFactor, false, true, message);
    triangles = surface->GetNumberOfPolys();
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_MarchingCubes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Polygonizer(benchmark::State& state)
{
  Scene& scene = TheScene();
  double bounds[6];
  scene.Volume->GetBounds(bounds);
  const double s = 1.0 / SizeFactor;
  // The box is drawn in by 1.1 cubes on each side: with s = 0.833 it runs from about 0.92 to
  // 126.08, still clear of the sphere's 3.5 to 123.5.
  const std::array<double, 6> box{ bounds[0] + 1.1 * s, bounds[1] - 1.1 * s, bounds[2] + 1.1 * s,
    bounds[3] - 1.1 * s, bounds[4] + 1.1 * s, bounds[5] - 1.1 * s };
  std::size_t triangles = 0;
  for (auto _ : state)
  {
    orvane::CImplicitPolygonizer polygonizer(scene.Function, s, 2 * VolumeSize, box);
    // The point handed over is the middle of the volume, (63.5, 63.5, 63.5), which lies inside the
    // sphere and not on its surface.
    polygonizer.Polygonize(
      0.5 * (bounds[0] + bounds[1]), 0.5 * (bounds[2] + bounds[3]), 0.5 * (bounds[4] + bounds[5]));
    triangles = polygonizer.GetTriangles().size();
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_Polygonizer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Remesh(benchmark::State& state)
{
  Scene& scene = TheScene();
  vtkIdType triangles = 0;
  for (auto _ : state)
  {
    vtkNew<vtkPolyData> output;
    orvane::CZOLRemeshing remesher;
    // Raw was extracted beforehand, so the time covers the remeshing without the extraction.
    remesher.RemeshSurface(scene.Function, scene.Raw, output);
    triangles = output->GetNumberOfPolys();
  }
  state.counters["input triangles"] = static_cast<double>(scene.Raw->GetNumberOfPolys());
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_Remesh)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
