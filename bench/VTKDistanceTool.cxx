// Signed distances of a point cloud to a surface with VTK's own
// vtkDistancePolyDataFilter, as a separate program so that the registration
// benchmark can time it as a whole process beside orvane-cli compare.
//
// usage: bench_vtk_distance CLOUD.ply SURFACE.ply OUT.bin
// OUT.bin receives one little-endian double per point.
#include <vtkDataArray.h>
#include <vtkDistancePolyDataFilter.h>
#include <vtkNew.h>
#include <vtkPLYReader.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkVertexGlyphFilter.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
  if (argc != 4)
  {
    std::fprintf(stderr, "usage: %s CLOUD.ply SURFACE.ply OUT.bin\n", argv[0]);
    return 2;
  }
  vtkNew<vtkPLYReader> cloud;
  cloud->SetFileName(argv[1]);
  vtkNew<vtkPLYReader> surface;
  surface->SetFileName(argv[2]);
  // The filter measures only points that belong to cells.
  vtkNew<vtkVertexGlyphFilter> vertices;
  vertices->SetInputConnection(cloud->GetOutputPort());
  vtkNew<vtkDistancePolyDataFilter> distance;
  distance->SetInputConnection(0, vertices->GetOutputPort());
  distance->SetInputConnection(1, surface->GetOutputPort());
  distance->SignedDistanceOn();
  distance->ComputeSecondDistanceOff();
  distance->Update();
  vtkDataArray* values = distance->GetOutput()->GetPointData()->GetScalars();
  if (!values)
  {
    return 1;
  }
  std::vector<double> out(static_cast<size_t>(values->GetNumberOfTuples()));
  for (vtkIdType i = 0; i < values->GetNumberOfTuples(); ++i)
  {
    out[i] = values->GetTuple1(i);
  }
  std::FILE* file = std::fopen(argv[3], "wb");
  if (!file)
  {
    return 1;
  }
  const bool ok = std::fwrite(out.data(), sizeof(double), out.size(), file) == out.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}
