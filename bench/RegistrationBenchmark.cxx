// Registration and comparison on scan-sized data.
//
// - Difference (signed) and projection of a 1,000,000-point cloud against a
//   200,000-triangle closed surface, in process.
// - The same comparison as whole processes, file reading included, side by
//   side: orvane-cli compare --signed, VTK's vtkDistancePolyDataFilter
//   (bench_vtk_distance) and Open3D's RaycastingScene compute_distance and
//   compute_signed_distance (open3d_distance.py under /usr/bin/python3 with
//   Debian's python3-open3d). The counter max_diff_rel is the largest
//   difference to orvane-cli's distances divided by the surface's diagonal.
// - Constrained ICP of a 20,000-point sample onto the surface from a 5 degree
//   / 2 % and a 20 degree / 10 % start (counter rot_err_deg).
// - Two partial range scans of a 250 mm object overlapping by about half,
//   5 degrees apart: orvane-cli icp with and without --exclude-edge-points
//   (rot_err_deg).
#include "RegistrationFixtures.h"

#include <vtkConstrainedICPTransform.h>
#include <vtkPolyDataDifference.h>
#include <vtkPolyDataProjection.h>

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkCellLocator.h>
#include <vtkCleanPolyData.h>
#include <vtkDataArray.h>
#include <vtkFeatureEdges.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkPLYWriter.h>
#include <vtkPointData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkTriangle.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using namespace orvane_test;

// 2 * 450 * 223 = 200,700 triangles.
constexpr int Theta = 450;
constexpr int Phi = 225;
constexpr vtkIdType CloudSize = 1000000;

struct Data
{
  fs::path Dir;
  vtkSmartPointer<vtkPolyData> Surface;
  vtkSmartPointer<vtkPolyData> Cloud;
  double Diagonal = 0;
  std::vector<double> OrvaneDistances;

  Data()
  {
    char pattern[] = "/tmp/orvane-bench-registration-XXXXXX";
    this->Dir = ::mkdtemp(pattern);
    this->Surface = MakeLumpySurface(Theta, Phi);
    this->Diagonal = this->Surface->GetLength();
    this->Cloud = SampleNear(this->Surface, CloudSize, 0.02, 11);
    WritePLY(this->Surface, this->File("surface.ply"));
    WritePLY(this->Cloud, this->File("cloud.ply"));
  }
  ~Data() { fs::remove_all(this->Dir); }
  std::string File(const std::string& name) const { return (this->Dir / name).string(); }

  // Random points on the surface's triangles, moved along the triangle
  // normal by a normal-distributed offset of deviation `noise`.
  static vtkSmartPointer<vtkPolyData> SampleNear(
    vtkPolyData* surface, vtkIdType count, double noise, unsigned seed)
  {
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<vtkIdType> cell(0, surface->GetNumberOfCells() - 1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> offset(0, noise);
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    points->SetNumberOfPoints(count);
    vtkNew<vtkIdList> ids;
    for (vtkIdType i = 0; i < count; ++i)
    {
      surface->GetCellPoints(cell(generator), ids);
      double a[3], b[3], c[3], n[3];
      surface->GetPoint(ids->GetId(0), a);
      surface->GetPoint(ids->GetId(1), b);
      surface->GetPoint(ids->GetId(2), c);
      vtkTriangle::ComputeNormal(a, b, c, n);
      double u = unit(generator), v = unit(generator);
      if (u + v > 1)
      {
        u = 1 - u;
        v = 1 - v;
      }
      const double o = offset(generator);
      double p[3];
      for (int k = 0; k < 3; ++k)
      {
        p[k] = a[k] + u * (b[k] - a[k]) + v * (c[k] - a[k]) + o * n[k];
      }
      points->SetPoint(i, p);
    }
    auto cloud = vtkSmartPointer<vtkPolyData>::New();
    cloud->SetPoints(points);
    return cloud;
  }

  static void WritePLY(vtkPolyData* data, const std::string& path)
  {
    vtkNew<vtkPLYWriter> writer;
    writer->SetFileName(path.c_str());
    writer->SetInputData(data);
    writer->SetFileTypeToBinary();
    writer->Write();
  }
};

Data& Shared()
{
  static Data data;
  return data;
}

int Spawn(std::vector<std::string> words)
{
  std::vector<char*> argv;
  for (std::string& word : words)
  {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
  {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<double> ReadDoubles(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<double> values(static_cast<size_t>(CloudSize));
  in.read(reinterpret_cast<char*>(values.data()),
    static_cast<std::streamsize>(values.size() * sizeof(double)));
  if (!in)
  {
    values.clear();
  }
  return values;
}

std::vector<double> ReadScalars(const std::string& path)
{
  vtkNew<vtkPolyDataReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  std::vector<double> values;
  vtkDataArray* scalars = reader->GetOutput()->GetPointData()->GetScalars();
  for (vtkIdType i = 0; scalars && i < scalars->GetNumberOfTuples(); ++i)
  {
    values.push_back(scalars->GetTuple1(i));
  }
  return values;
}

// Counter max_diff_rel: the largest difference to orvane-cli's distances
// (their magnitudes when `magnitudes` is set) over the surface's diagonal.
// Counter negative_share: the share of negative distances among `values`.
void CompareWithOrvane(
  benchmark::State& state, const std::vector<double>& values, bool magnitudes = false)
{
  const Data& data = Shared();
  if (data.OrvaneDistances.empty() || values.size() != data.OrvaneDistances.size())
  {
    state.SkipWithError("distances missing");
    return;
  }
  double worst = 0;
  size_t negative = 0;
  for (size_t i = 0; i < values.size(); ++i)
  {
    const double reference =
      magnitudes ? std::abs(data.OrvaneDistances[i]) : data.OrvaneDistances[i];
    worst = std::max(worst, std::abs(values[i] - reference));
    negative += values[i] < 0;
  }
  state.counters["max_diff_rel"] = worst / data.Diagonal;
  state.counters["negative_share"] =
    static_cast<double>(negative) / static_cast<double>(values.size());
}

// --- In process ---------------------------------------------------------------

void BM_DifferenceSigned(benchmark::State& state)
{
  Data& data = Shared();
  for (auto _ : state)
  {
    vtkNew<vtkPolyDataDifference> difference;
    difference->SignedDistanceOn();
    difference->SetInputData(data.Cloud);
    difference->SetTargetData(data.Surface);
    difference->Update();
    benchmark::DoNotOptimize(difference->GetOutput()->GetPointData()->GetScalars());
  }
  state.SetItemsProcessed(state.iterations() * CloudSize);
}
BENCHMARK(BM_DifferenceSigned)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Projection(benchmark::State& state)
{
  Data& data = Shared();
  for (auto _ : state)
  {
    vtkNew<vtkPolyDataProjection> projection;
    projection->SetInputData(data.Cloud);
    projection->SetTargetData(data.Surface);
    projection->Update();
    benchmark::DoNotOptimize(projection->GetOutput()->GetPoints());
  }
  state.SetItemsProcessed(state.iterations() * CloudSize);
}
BENCHMARK(BM_Projection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConstrainedICP(benchmark::State& state)
{
  Data& data = Shared();
  const double degrees = static_cast<double>(state.range(0));
  const double shift = 0.01 * static_cast<double>(state.range(1)) * data.Diagonal;
  auto motion = MakeRigidMotion(degrees, shift);
  auto sample = Data::SampleNear(data.Surface, 20000, 0.0, 5);
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetInputData(sample);
  move->SetTransform(motion);
  move->Update();
  double error = 0;
  int iterations = 0;
  for (auto _ : state)
  {
    vtkNew<vtkConstrainedICPTransform> icp;
    icp->SetSource(move->GetOutput());
    icp->SetTarget(data.Surface);
    icp->CheckMeanDistanceOn();
    icp->SetMaximumMeanDistance(1e-6);
    icp->SetMaximumNumberOfIterations(400);
    icp->SetMaximumNumberOfLandmarks(20000);
    icp->SetStartByMatchingCentroids(state.range(0) > 10);
    icp->GetLandmarkTransform()->SetModeToRigidBody();
    icp->Update();
    vtkNew<vtkMatrix4x4> product;
    vtkMatrix4x4::Multiply4x4(icp->GetMatrix(), motion->GetMatrix(), product);
    double m[16];
    vtkMatrix4x4::DeepCopy(m, product);
    error = RotationAngleDegrees(m);
    iterations = icp->GetNumberOfIterations();
  }
  state.counters["rot_err_deg"] = error;
  state.counters["iterations"] = iterations;
}
BENCHMARK(BM_ConstrainedICP)
  ->Args({ 5, 2 })
  ->Args({ 20, 10 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(1);

// --- Whole processes ------------------------------------------------------------

void BM_Process_OrvaneCompareSigned(benchmark::State& state)
{
  Data& data = Shared();
  const std::string out = data.File("orvane.vtk");
  for (auto _ : state)
  {
    if (Spawn({ ORVANE_CLI_PATH, "compare", data.File("cloud.ply"), data.File("surface.ply"), "-o",
          out, "--signed" }) != 0)
    {
      state.SkipWithError("orvane-cli failed");
      return;
    }
  }
  data.OrvaneDistances = ReadScalars(out);
  CompareWithOrvane(state, data.OrvaneDistances);
}
BENCHMARK(BM_Process_OrvaneCompareSigned)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(3);

// Open3D's RaycastingScene as a whole process: compute_distance (unsigned,
// compared with the magnitudes of orvane-cli's signed distances) and, as a
// second row, compute_signed_distance.
void BM_Process_Open3D(benchmark::State& state)
{
  Data& data = Shared();
  const bool signedDistance = state.range(0) != 0;
  const std::string out = data.File("open3d.bin");
  std::vector<std::string> args{ "/usr/bin/python3", ORVANE_OPEN3D_SCRIPT };
  if (signedDistance)
  {
    args.push_back("--signed");
  }
  for (const std::string& file : { data.File("cloud.ply"), data.File("surface.ply"), out })
  {
    args.push_back(file);
  }
  for (auto _ : state)
  {
    if (Spawn(args) != 0)
    {
      state.SkipWithError("open3d_distance.py failed (is python3-open3d installed?)");
      return;
    }
  }
  CompareWithOrvane(state, ReadDoubles(out), !signedDistance);
}
BENCHMARK(BM_Process_Open3D)
  ->ArgName("signed")
  ->Arg(0)
  ->Arg(1)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(3);

void BM_Process_VTKDistancePolyDataFilter(benchmark::State& state)
{
  Data& data = Shared();
  const std::string out = data.File("vtk.bin");
  for (auto _ : state)
  {
    if (Spawn(
          { ORVANE_VTK_DISTANCE_PATH, data.File("cloud.ply"), data.File("surface.ply"), out }) != 0)
    {
      state.SkipWithError("bench_vtk_distance failed");
      return;
    }
  }
  CompareWithOrvane(state, ReadDoubles(out));
}
BENCHMARK(BM_Process_VTKDistancePolyDataFilter)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(1);

// --- Partial scans ----------------------------------------------------------------

// A range scan of `object` as a scanner gives it: an orthographic range
// image along `view` (rows along `up`) with samples `spacing` apart, each
// the first surface hit of its ray, with a little depth noise; neighbouring
// samples are joined into triangles unless the depth jumps between them
// (an occlusion edge or a grazing surface).
vtkSmartPointer<vtkPolyData> RangeScan(vtkPolyData* object, const double view[3],
  const double up[3], double spacing, double noise, unsigned seed)
{
  double d[3] = { view[0], view[1], view[2] };
  vtkMath::Normalize(d);
  double u[3], v[3];
  vtkMath::Cross(up, d, u);
  vtkMath::Normalize(u);
  vtkMath::Cross(d, u, v);
  double centre[3];
  object->GetCenter(centre);
  const double reach = object->GetLength();
  const int size = static_cast<int>(std::ceil(reach / spacing));
  vtkNew<vtkCellLocator> locator;
  locator->SetDataSet(object);
  locator->BuildLocator();
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> offset(0, noise);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  std::vector<vtkIdType> sample(static_cast<size_t>(size) * size, -1);
  std::vector<double> depth(sample.size(), 0);
  for (int row = 0; row < size; ++row)
  {
    for (int column = 0; column < size; ++column)
    {
      const double a = (column - size / 2) * spacing;
      const double b = (row - size / 2) * spacing;
      double from[3], to[3];
      for (int k = 0; k < 3; ++k)
      {
        from[k] = centre[k] + a * u[k] + b * v[k] + reach * d[k];
        to[k] = centre[k] + a * u[k] + b * v[k] - reach * d[k];
      }
      double t, x[3], pcoords[3];
      int subId;
      if (locator->IntersectWithLine(from, to, 1e-9, t, x, pcoords, subId))
      {
        const double e = offset(generator);
        for (int k = 0; k < 3; ++k)
        {
          x[k] += e * d[k];
        }
        const size_t index = static_cast<size_t>(row) * size + column;
        sample[index] = points->InsertNextPoint(x);
        depth[index] = t * 2 * reach;
      }
    }
  }
  vtkNew<vtkCellArray> triangles;
  const double jump = 3 * spacing;
  auto join = [&](size_t i, size_t j, size_t k) {
    if (sample[i] < 0 || sample[j] < 0 || sample[k] < 0)
    {
      return;
    }
    const double low = std::min({ depth[i], depth[j], depth[k] });
    const double high = std::max({ depth[i], depth[j], depth[k] });
    if (high - low < jump)
    {
      const vtkIdType ids[3] = { sample[i], sample[j], sample[k] };
      triangles->InsertNextCell(3, ids);
    }
  };
  for (int row = 0; row + 1 < size; ++row)
  {
    for (int column = 0; column + 1 < size; ++column)
    {
      const size_t i = static_cast<size_t>(row) * size + column;
      join(i, i + 1, i + size + 1);
      join(i, i + size + 1, i + size);
    }
  }
  vtkNew<vtkPolyData> scan;
  scan->SetPoints(points);
  scan->SetPolys(triangles);
  vtkNew<vtkCleanPolyData> clean; // drops samples in no triangle
  clean->SetInputData(scan);
  clean->PointMergingOff();
  clean->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(clean->GetOutput());
  return result;
}

// The share of `scan`'s points whose closest point on `other` lies inside
// it, farther than `margin` from its border: the overlap of two scans.
double Overlap(vtkPolyData* scan, vtkPolyData* other, double margin)
{
  vtkNew<vtkCellLocator> surface;
  surface->SetDataSet(other);
  surface->BuildLocator();
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(other);
  edges->BoundaryEdgesOn();
  edges->NonManifoldEdgesOff();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  vtkNew<vtkCellLocator> border;
  border->SetDataSet(edges->GetOutput());
  border->BuildLocator();
  vtkIdType inside = 0;
  for (vtkIdType i = 0; i < scan->GetNumberOfPoints(); ++i)
  {
    double c[3], e[3], d2, e2;
    vtkIdType cell;
    int subId;
    surface->FindClosestPoint(scan->GetPoint(i), c, cell, subId, d2);
    border->FindClosestPoint(c, e, cell, subId, e2);
    inside += e2 > margin * margin;
  }
  return static_cast<double>(inside) / static_cast<double>(scan->GetNumberOfPoints());
}

// Two range scans, 1 mm sample spacing, of a lumpy object about 250 mm
// across, seen from directions 55 degrees apart so that they overlap by
// about half; the second is then turned by 5 degrees about an oblique axis
// through the object. orvane-cli icp registers it back onto the first; the
// counter rot_err_deg is the rotation left over.
void BM_PartialScansICP(benchmark::State& state)
{
  Data& data = Shared();
  const bool constrained = state.range(0) != 0;
  vtkNew<vtkTransform> millimetres;
  millimetres->Scale(100, 100, 100);
  vtkNew<vtkTransformPolyDataFilter> object;
  object->SetInputData(MakeLumpySurface(400, 200));
  object->SetTransform(millimetres);
  object->Update();
  const double up[3] = { 0, 0, 1 };
  const double a[3] = { 1, 0, 0.3 };
  const double turn = vtkMath::RadiansFromDegrees(55.0);
  const double b[3] = { std::cos(turn), std::sin(turn), 0.3 };
  auto targetScan = RangeScan(object->GetOutput(), a, up, 1.0, 0.05, 1);
  auto sourceScan = RangeScan(object->GetOutput(), b, up, 1.0, 0.05, 2);
  auto motion = MakeRigidMotion(5, 0.0);
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetInputData(sourceScan);
  move->SetTransform(motion);
  move->Update();
  const std::string target = data.File("scan-a.vtk");
  const std::string source = data.File("scan-b.vtk");
  for (const auto& file : { std::make_pair(target, targetScan),
         std::make_pair(source, vtkSmartPointer<vtkPolyData>(move->GetOutput())) })
  {
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetFileName(file.first.c_str());
    writer->SetInputData(file.second);
    writer->SetFileTypeToBinary();
    writer->Write();
  }
  const std::string matrixFile = data.File("scan-matrix.txt");
  // Point-to-point matching creeps along a densely sampled surface: allow
  // it enough iterations to reach the default stop rule (0.001 mm mean
  // landmark movement).
  std::vector<std::string> args{ ORVANE_CLI_PATH, "icp", source, target, "-o",
    data.File("scan-aligned.vtk"), "--iterations", "1000", "--matrix-out", matrixFile };
  if (constrained)
  {
    args.push_back("--exclude-edge-points");
  }
  for (auto _ : state)
  {
    if (Spawn(args) != 0)
    {
      state.SkipWithError("orvane-cli icp failed");
      return;
    }
  }
  std::ifstream in(matrixFile);
  vtkNew<vtkMatrix4x4> found;
  for (int i = 0; i < 16; ++i)
  {
    double value = 0;
    in >> value;
    found->SetElement(i / 4, i % 4, value);
  }
  vtkNew<vtkMatrix4x4> product;
  vtkMatrix4x4::Multiply4x4(found, motion->GetMatrix(), product);
  double m[16];
  vtkMatrix4x4::DeepCopy(m, product);
  state.counters["rot_err_deg"] = RotationAngleDegrees(m);
  state.counters["shift_mm"] = std::sqrt(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]);
  state.counters["points_a"] = static_cast<double>(targetScan->GetNumberOfPoints());
  state.counters["points_b"] = static_cast<double>(sourceScan->GetNumberOfPoints());
  state.counters["overlap_b"] = Overlap(sourceScan, targetScan, 1.0);
}
BENCHMARK(BM_PartialScansICP)
  ->ArgName("exclude_edge_points")
  ->Arg(1)
  ->Arg(0)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(1);
} // namespace

BENCHMARK_MAIN();
