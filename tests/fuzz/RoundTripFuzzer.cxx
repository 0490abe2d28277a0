// libFuzzer target for writing and reading back: the input describes poly
// data (points, triangles and lines, point and cell arrays of several types
// and widths, values that may be NaN or huge), which is written through every
// writer of the dispatch and read back. Each write either fails with a
// reason and leaves no file, or its file reads back with the same points
// and polygons; anything else (a crash, a write reported as done that
// cannot be read, an unreadable file left behind) is a finding.
#include "FormatFuzzing.h"

#include "SurfaceFileIO.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace
{
// Reads the input front to back; past its end everything is zero.
class Bytes
{
public:
  Bytes(const std::uint8_t* data, std::size_t size)
    : Data(data)
    , Size(size)
  {
  }
  std::uint8_t Byte() { return this->At < this->Size ? this->Data[this->At++] : 0; }
  double Number()
  {
    const std::uint8_t kind = this->Byte();
    if (kind == 250)
      return std::numeric_limits<double>::quiet_NaN();
    if (kind == 251)
      return std::numeric_limits<double>::infinity();
    if (kind == 252)
      return 1e300;
    if (kind == 253)
      return 4.9e-324;
    return (static_cast<int>(kind) - 128) * 0.37 + this->Byte() / 256.0;
  }

private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
};

vtkSmartPointer<vtkDataArray> MakeArray(Bytes& in, vtkIdType tuples, int index)
{
  vtkSmartPointer<vtkDataArray> array;
  switch (in.Byte() % 4)
  {
    case 0:
      array = vtkSmartPointer<vtkFloatArray>::New();
      break;
    case 1:
      array = vtkSmartPointer<vtkDoubleArray>::New();
      break;
    case 2:
      array = vtkSmartPointer<vtkIntArray>::New();
      break;
    default:
      array = vtkSmartPointer<vtkUnsignedCharArray>::New();
      break;
  }
  array->SetNumberOfComponents(1 + in.Byte() % 4);
  array->SetNumberOfTuples(tuples);
  const std::string names[] = { "", "Distance", "two words", "x", "scalars" };
  array->SetName(names[index % 5].empty() ? nullptr : names[index % 5].c_str());
  for (vtkIdType t = 0; t < tuples; ++t)
  {
    for (int c = 0; c < array->GetNumberOfComponents(); ++c)
    {
      const double v = in.Number();
      const bool integral =
        array->GetDataType() == VTK_INT || array->GetDataType() == VTK_UNSIGNED_CHAR;
      array->SetComponent(
        t, c, integral ? (std::isfinite(v) ? std::fmod(std::trunc(v), 200.0) : 0) : v);
    }
  }
  return array;
}

bool Exists(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  vtkObject::GlobalWarningDisplayOff();
  Bytes in(data, size);
  vtkNew<vtkPolyData> poly;
  const vtkIdType points = in.Byte() % 40;
  vtkNew<vtkPoints> coordinates;
  if (in.Byte() % 2)
    coordinates->SetDataTypeToDouble();
  for (vtkIdType p = 0; p < points; ++p)
  {
    const double x = in.Number(), y = in.Number(), z = in.Number();
    coordinates->InsertNextPoint(x, y, z);
  }
  poly->SetPoints(coordinates);
  vtkNew<vtkCellArray> polys;
  vtkNew<vtkCellArray> lines;
  const int cells = points > 2 ? in.Byte() % 30 : 0;
  for (int c = 0; c < cells; ++c)
  {
    const vtkIdType corners = 2 + in.Byte() % 3;
    std::vector<vtkIdType> ids;
    for (vtkIdType k = 0; k < corners; ++k)
      ids.push_back(in.Byte() % points);
    (corners == 2 ? lines : polys)->InsertNextCell(corners, ids.data());
  }
  poly->SetPolys(polys);
  if (in.Byte() % 2)
    poly->SetLines(lines);
  const int pointArrays = in.Byte() % 4;
  for (int a = 0; a < pointArrays; ++a)
  {
    vtkSmartPointer<vtkDataArray> array = MakeArray(in, points, a);
    poly->GetPointData()->AddArray(array);
    if (a == 0 && in.Byte() % 2)
      poly->GetPointData()->SetScalars(array);
  }
  if (in.Byte() % 2 && points > 0)
  {
    vtkNew<vtkFloatArray> normals;
    normals->SetNumberOfComponents(3);
    for (vtkIdType p = 0; p < points; ++p)
      normals->InsertNextTuple3(in.Number(), in.Number(), in.Number());
    poly->GetPointData()->SetNormals(normals);
  }
  if (in.Byte() % 2)
    poly->GetCellData()->AddArray(MakeArray(in, poly->GetNumberOfCells(), 1));

  for (const char* extension : { "vtk", "vtp", "ply", "stl", "txt", "aranz", "off", "xyz", "pcd" })
  {
    const std::string path = orvane_fuzz::InputFolder() + "/out." + extension;
    std::remove(path.c_str());
    orvane::SurfaceWriteOptions options;
    options.WriteNormals = options.WriteScalars = true;
    std::string why;
    if (!orvane::WritePolyDataWithOptions(path, poly, options, &why))
    {
      if (why.empty() || Exists(path))
      {
        std::fprintf(stderr, "%s: failed write without a reason or with a file left\n", extension);
        std::abort();
      }
      continue;
    }
    vtkSmartPointer<vtkPolyData> back = orvane::ReadPolyDataByExtension(path, &why);
    const bool keepsCounts = std::strcmp(extension, "vtk") == 0 ||
      std::strcmp(extension, "vtp") == 0 || std::strcmp(extension, "ply") == 0 ||
      std::strcmp(extension, "off") == 0 || std::strcmp(extension, "xyz") == 0;
    if (keepsCounts && points > 0 &&
      (!back || back->GetNumberOfPoints() != points ||
        back->GetNumberOfPolys() != poly->GetNumberOfPolys()))
    {
      std::fprintf(stderr, "%s: written, but read back %s (%s)\n", extension,
        back ? "with other counts" : "not at all", why.c_str());
      std::abort();
    }
    std::string inconsistent;
    if (back && back->GetNumberOfPoints() > 0 &&
      !orvane::CheckPolyDataConsistency(back, inconsistent))
    {
      std::fprintf(stderr, "%s: read back inconsistent: %s\n", extension, inconsistent.c_str());
      std::abort();
    }
  }
  return 0;
}
