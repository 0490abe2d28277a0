// Speed of the point filters on large inputs. Run e.g.
//   build/bench/bench_mesh_filters --benchmark_min_time=2

#include <vtkPolyDataRandomResamplePoint.h>
#include <vtkPolyDataResamplePoints.h>
#include <vtkRemoveUnusedPolyDataPoints.h>

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <benchmark/benchmark.h>

namespace
{
// `n` points with normals, one vertex each: a scanner-sized point cloud.
vtkSmartPointer<vtkPolyData> MakeCloud(vtkIdType n)
{
  vtkNew<vtkPoints> points;
  points->SetNumberOfPoints(n);
  vtkNew<vtkFloatArray> normals;
  // The component count has to be set before the tuple count, because the array sizes its storage
  // as tuples times components.
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(n);
  vtkNew<vtkIdTypeArray> offsets;
  // Cell i owns the connectivity entries from offsets[i] up to offsets[i + 1], so n cells need n +
  // 1 offsets.
  offsets->SetNumberOfValues(n + 1);
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    // Points fill a unit lattice of 1000 x 1000 layers: i = 1234567 lands at (567, 234, 1). Ten
    // million points give ten layers, with no two points in the same place.
    points->SetPoint(i, static_cast<double>(i % 1000), static_cast<double>(i / 1000 % 1000),
      static_cast<double>(i / 1000000));
    normals->SetTuple3(i, 0, 0, 1);
    offsets->SetValue(i, i);
    connectivity->SetValue(i, i);
  }
  // The closing offset ends the last vertex cell; the loop only writes entries 0 to n - 1.
  offsets->SetValue(n, n);
  vtkNew<vtkCellArray> verts;
  verts->SetData(offsets, connectivity);
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(verts);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

// A 1000 x 1000 grid of quads split into 2,000,000 triangles, with one
// unused point after every ten used ones.
vtkSmartPointer<vtkPolyData> MakeMeshWithUnusedPoints()
{
  // 1000 quads along a side need 1001 points, so the grid has 1,002,001 used points.
  const vtkIdType side = 1001;
  vtkNew<vtkPoints> points;
  std::vector<vtkIdType> ids(static_cast<size_t>(side * side));
  for (vtkIdType i = 0; i < side * side; ++i)
  {
    // The unused point goes in ahead of grid points 0, 10, 20 and so on, which shifts the ids
    // after it: grid point 0 gets id 1, point 9 gets id 10 and point 10 gets id 12.
    if (i % 10 == 0)
    {
      points->InsertNextPoint(-1, -1, -1);
    }
    // Keeps the id each grid point really received, since its grid index no longer equals its
    // point id. The triangles below must go through this table.
    ids[static_cast<size_t>(i)] =
      points->InsertNextPoint(static_cast<double>(i % side), static_cast<double>(i / side), 0);
  }
  vtkNew<vtkCellArray> polys;
  // Room for 2,000,000 triangles and their 6,000,000 point ids, so that the array does not regrow
  // during the insertions.
  polys->AllocateExact(2 * (side - 1) * (side - 1), 6 * (side - 1) * (side - 1));
  for (vtkIdType y = 0; y + 1 < side; ++y)
  {
    for (vtkIdType x = 0; x + 1 < side; ++x)
    {
      // a, b, c, d go round the quad counter-clockwise seen from +z. Both triangles share the
      // diagonal a-c and keep that winding, so neighbouring faces are oriented alike.
      const vtkIdType a = ids[static_cast<size_t>(y * side + x)];
      const vtkIdType b = ids[static_cast<size_t>(y * side + x + 1)];
      const vtkIdType c = ids[static_cast<size_t>((y + 1) * side + x + 1)];
      const vtkIdType d = ids[static_cast<size_t>((y + 1) * side + x)];
      const vtkIdType t1[3] = { a, b, c };
      const vtkIdType t2[3] = { a, c, d };
      polys->InsertNextCell(3, t1);
      polys->InsertNextCell(3, t2);
    }
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(points);
  mesh->SetPolys(polys);
  return mesh;
}

void BM_UniformThinning10MTo1M(benchmark::State& state)
{
  vtkSmartPointer<vtkPolyData> cloud = MakeCloud(10000000);
  vtkNew<vtkPolyDataResamplePoints> thin;
  thin->SetInputData(cloud);
  thin->SetNumberOfOutputPoints(1000000);
  for (auto _ : state)
  {
    // Without this the filter would count as up to date after the first iteration, and Update
    // would return the cached output without doing the work.
    thin->Modified();
    thin->Update();
    benchmark::DoNotOptimize(thin->GetOutput()->GetNumberOfPoints());
  }
}
BENCHMARK(BM_UniformThinning10MTo1M)->Unit(benchmark::kMillisecond);

void BM_RemoveUnusedPoints2MTriangles(benchmark::State& state)
{
  vtkSmartPointer<vtkPolyData> mesh = MakeMeshWithUnusedPoints();
  vtkNew<vtkRemoveUnusedPolyDataPoints> remove;
  remove->SetInputData(mesh);
  for (auto _ : state)
  {
    remove->Modified();
    remove->Update();
    benchmark::DoNotOptimize(remove->GetOutput()->GetNumberOfPoints());
  }
  state.counters["triangles"] = static_cast<double>(mesh->GetNumberOfPolys());
}
BENCHMARK(BM_RemoveUnusedPoints2MTriangles)->Unit(benchmark::kMillisecond);

void BM_RandomResample100kOn100kTriangles(benchmark::State& state)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(10);
  // A full sphere has 2 · 224 · (224 - 2) = 99,456 triangles at this resolution, because the rows
  // at the two poles have one triangle per step instead of two.
  sphere->SetThetaResolution(224);
  sphere->SetPhiResolution(224);
  // Runs the source now, so that the first timed Update does not include making the sphere.
  sphere->Update();
  vtkNew<vtkPolyDataRandomResamplePoint> resample;
  resample->SetInputConnection(sphere->GetOutputPort());
  resample->SetResamplePoints(100000);
  resample->CreatePointNormalsOn();
  // The generator is seeded once, before the loop, and is not reset between iterations.
  vtkMath::RandomSeed(1);
  for (auto _ : state)
  {
    resample->Modified();
    resample->Update();
    benchmark::DoNotOptimize(resample->GetOutput()->GetNumberOfPoints());
  }
  state.counters["triangles"] = static_cast<double>(sphere->GetOutput()->GetNumberOfPolys());
}
BENCHMARK(BM_RandomResample100kOn100kTriangles)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
