// libFuzzer target for the PCD reader: the input is the file. What it
// accepts must be consistent, hold points with finite coordinates only,
// and come back the same through the PCD writer.
#include "FormatFuzzing.h"
#include "PCDFile.h"

#include <vtkPointData.h>
#include <vtkPoints.h>

#include <cmath>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::string why;
  vtkSmartPointer<vtkPolyData> cloud =
    ReadPCDBytes(reinterpret_cast<const char*>(data), size, "input.pcd", why);
  if (!cloud)
  {
    if (why.empty())
    {
      std::abort(); // a refusal always says why
    }
    return 0;
  }
  orvane_fuzz::RequireConsistent(cloud);
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    const double* p = cloud->GetPoint(i);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      std::abort(); // points without finite coordinates are dropped
    }
  }
  const std::string path = orvane_fuzz::InputFolder() + "/out.pcd";
  if (!WritePCDFile(path, cloud, why))
  {
    std::abort(); // everything read can be written
  }
  vtkSmartPointer<vtkPolyData> back = ReadPCDFile(path, why);
  if (!back || back->GetNumberOfPoints() != cloud->GetNumberOfPoints() ||
    back->GetPointData()->GetNumberOfArrays() != cloud->GetPointData()->GetNumberOfArrays())
  {
    std::abort(); // and read back with the same points and arrays
  }
  return 0;
}
