#pragma once

#include <vtkSmartPointer.h>

#include <initializer_list>
#include <string>
#include <vector>

class vtkPolyData;

namespace orvane_test
{
/// A fresh folder under the system's temporary folder, removed with
/// everything in it when the object goes.
class TempDir
{
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return this->Dir; }
  std::string File(const std::string& name) const { return this->Dir + "/" + name; }

private:
  std::string Dir;
};

void WriteText(const std::string& path, const std::string& content);
std::string ReadBytes(const std::string& path);
bool FileExists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);

/// Points only, one vertex cell per point.
vtkSmartPointer<vtkPolyData> MakePointCloud(
  std::initializer_list<std::initializer_list<double>> points);
/// A triangulated sphere of radius `radius` at `centre`.
vtkSmartPointer<vtkPolyData> MakeSphere(
  double radius = 1.0, double cx = 0, double cy = 0, double cz = 0, int resolution = 16);
/// A two-triangle square in the xy plane from (0,0) to (size,size).
vtkSmartPointer<vtkPolyData> MakeSquare(double size = 1.0);
/// Attaches one-component double scalars (one per point, in order).
void SetScalars(vtkPolyData* polyData, const std::vector<double>& values);
} // namespace orvane_test
