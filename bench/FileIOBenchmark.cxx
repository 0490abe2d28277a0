// Reading large scans: the whole read dispatch (checks, VTK reader, copy,
// consistency check) against the checks made before reading alone.
#include "InputFileChecks.h"
#include "SurfaceFileIO.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkMath.h>
#include <vtkPLYWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSTLWriter.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

namespace
{
// A triangulated height field of about `points` points with scalars.
vtkSmartPointer<vtkPolyData> MakeScan(int points)
{
  // The square root is cut to a whole number, so the point count is the largest square not above
  // the request, give or take rounding: 1,000,000 gives side 1000, which makes 2 * 999 * 999 =
  // 1,996,002 triangles.
  const int side = static_cast<int>(std::sqrt(static_cast<double>(points)));
  vtkNew<vtkPoints> pts;
  pts->SetNumberOfPoints(static_cast<vtkIdType>(side) * side);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfValues(pts->GetNumberOfPoints());
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i)
    {
      const vtkIdType id = static_cast<vtkIdType>(j) * side + i;
      const double z = std::sin(0.01 * i) * std::cos(0.013 * j);
      pts->SetPoint(id, i, j, z);
      scalars->SetValue(id, z);
    }
  vtkNew<vtkCellArray> polys;
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i)
    {
      const vtkIdType a = static_cast<vtkIdType>(j) * side + i;
      // Both triangles share the diagonal from a to a + side + 1 and run the same way round, so
      // neighbouring facets have consistent orientation.
      const vtkIdType t1[3] = { a, a + 1, a + side + 1 };
      const vtkIdType t2[3] = { a, a + side + 1, a + side };
      polys->InsertNextCell(3, t1);
      polys->InsertNextCell(3, t2);
    }
  auto scan = vtkSmartPointer<vtkPolyData>::New();
  scan->SetPoints(pts);
  scan->SetPolys(polys);
  scan->GetPointData()->SetScalars(scalars);
  return scan;
}

// Files are made once per run, under /tmp, and removed at exit.
const std::string& ScanFile(const std::string& kind)
{
  static std::map<std::string, std::string> files;
  // Declared after the map, so it is destroyed before it: statics go in reverse order, and the
  // destructor still finds the paths to remove.
  static struct Cleanup
  {
    ~Cleanup()
    {
      for (const auto& f : files)
        std::remove(f.second.c_str());
    }
  } cleanup;
  auto it = files.find(kind);
  if (it != files.end())
    return it->second;
  // Built at the first request for a file and kept, so the four kinds are written from the same
  // surface.
  static vtkSmartPointer<vtkPolyData> scan = MakeScan(1000000);
  // The part before the dash serves as the file extension, "ply-binary" giving "ply", because the
  // reader is chosen by extension. The process id in the path keeps runs at the same time apart.
  const std::string ext = kind.substr(0, kind.find('-'));
  const std::string path =
    "/tmp/orvane-bench-" + std::to_string(::getpid()) + "-" + kind + "." + ext;
  if (ext == "vtk")
  {
    vtkNew<vtkPolyDataWriter> w;
    w->SetInputData(scan);
    w->SetFileName(path.c_str());
    w->SetFileType(kind == "vtk-binary" ? VTK_BINARY : VTK_ASCII);
    w->Write();
  }
  else if (ext == "ply")
  {
    vtkNew<vtkPLYWriter> w;
    w->SetInputData(scan);
    w->SetFileName(path.c_str());
    w->SetFileTypeToBinary();
    w->Write();
  }
  else
  {
    vtkNew<vtkSTLWriter> w;
    w->SetInputData(scan);
    w->SetFileName(path.c_str());
    w->SetFileTypeToBinary();
    w->Write();
  }
  // A std::map does not move its elements on insertion, so references handed out earlier stay
  // valid when further kinds are added.
  return files[kind] = path;
}

// The benchmark argument is an index into this table, so the DenseRange(0, 3) registrations must
// be changed along with it.
const char* const Kinds[] = { "vtk-ascii", "vtk-binary", "ply-binary", "stl-binary" };

void BM_ReadDispatch(benchmark::State& state)
{
  // Fetched before the timed loop, so making and writing the scan does not count as reading time.
  const std::string& path = ScanFile(Kinds[state.range(0)]);
  state.SetLabel(Kinds[state.range(0)]);
  for (auto _ : state)
  {
    vtkSmartPointer<vtkPolyData> data = orvane::ReadPolyDataByExtension(path);
    if (!data)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data.GetPointer());
  }
}
BENCHMARK(BM_ReadDispatch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ChecksBeforeReading(benchmark::State& state)
{
  const std::string& path = ScanFile(Kinds[state.range(0)]);
  state.SetLabel(Kinds[state.range(0)]);
  // Worked out once outside the loop, which leaves the check itself as the timed work.
  const std::string ext = orvane::FileExtension(path);
  for (auto _ : state)
  {
    std::string why;
    if (!orvane::CheckInputFile(path, ext, why))
      state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_ChecksBeforeReading)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
