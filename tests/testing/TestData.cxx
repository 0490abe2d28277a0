#include "TestData.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane_test
{
TempDir::TempDir()
{
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data()))
  {
    throw std::runtime_error("cannot create a temporary folder");
  }
  this->Dir = buffer.data();
}

TempDir::~TempDir()
{
  // Make everything writable again (tests remove permissions), then remove.
  ::nftw(
    this->Dir.c_str(),
    [](const char* path, const struct stat*, int type, struct FTW*) {
      if (type == FTW_D || type == FTW_DNR)
        ::chmod(path, 0700);
      return 0;
    },
    16, FTW_PHYS);
  ::nftw(
    this->Dir.c_str(),
    [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
    FTW_DEPTH | FTW_PHYS);
}

void WriteText(const std::string& path, const std::string& content)
{
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string ReadBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path)
{
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str()))
  {
    while (dirent* entry = ::readdir(dir))
    {
      std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

vtkSmartPointer<vtkPolyData> MakePointCloud(
  std::initializer_list<std::initializer_list<double>> points)
{
  vtkNew<vtkPoints> pts;
  vtkNew<vtkCellArray> verts;
  for (const auto& p : points)
  {
    auto it = p.begin();
    const double x = *it++, y = *it++, z = *it;
    vtkIdType id = pts->InsertNextPoint(x, y, z);
    verts->InsertNextCell(1, &id);
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(pts);
  result->SetVerts(verts);
  return result;
}

vtkSmartPointer<vtkPolyData> MakeSphere(
  double radius, double cx, double cy, double cz, int resolution)
{
  vtkNew<vtkSphereSource> source;
  source->SetRadius(radius);
  source->SetCenter(cx, cy, cz);
  source->SetThetaResolution(resolution);
  source->SetPhiResolution(resolution);
  source->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(source->GetOutput());
  return result;
}

vtkSmartPointer<vtkPolyData> MakeSquare(double size)
{
  vtkNew<vtkPoints> pts;
  pts->InsertNextPoint(0, 0, 0);
  pts->InsertNextPoint(size, 0, 0);
  pts->InsertNextPoint(size, size, 0);
  pts->InsertNextPoint(0, size, 0);
  vtkNew<vtkCellArray> polys;
  const vtkIdType a[3] = { 0, 1, 2 }, b[3] = { 0, 2, 3 };
  polys->InsertNextCell(3, a);
  polys->InsertNextCell(3, b);
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(pts);
  result->SetPolys(polys);
  return result;
}

void SetScalars(vtkPolyData* polyData, const std::vector<double>& values)
{
  vtkNew<vtkDoubleArray> scalars;
  for (double v : values)
    scalars->InsertNextValue(v);
  polyData->GetPointData()->SetScalars(scalars);
}
} // namespace orvane_test
