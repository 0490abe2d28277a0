// libFuzzer target for the LAS reader: the input is the file. What it
// accepts must be consistent, hold finite coordinates only, and come back
// through the LAS writer with the same points and arrays.
#include "FormatFuzzing.h"
#include "LASFile.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::string why;
  vtkSmartPointer<vtkPolyData> cloud = ReadLASBytes(reinterpret_cast<const char*>(data), size, why);
  if (!cloud)
  {
    if (why.empty())
    {
      std::abort(); // a refusal always says why
    }
    return 0;
  }
  orvane_fuzz::RequireConsistent(cloud);
  const vtkIdType n = cloud->GetNumberOfPoints();
  for (vtkIdType i = 0; i < n; ++i)
  {
    const double* p = cloud->GetPoint(i);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      std::abort(); // scale and offset give finite coordinates only
    }
  }
  const std::string path = orvane_fuzz::InputFolder() + "/out.las";
  if (!WriteLASFile(path, cloud, why))
  {
    std::fprintf(stderr, "the writer refused what was read: %s\n", why.c_str());
    std::abort(); // everything read can be written
  }
  vtkSmartPointer<vtkPolyData> back = ReadLASFile(path, why);
  if (!back || back->GetNumberOfPoints() != n ||
    back->GetPointData()->GetNumberOfArrays() != cloud->GetPointData()->GetNumberOfArrays())
  {
    std::fprintf(stderr, "what was written does not come back: %s\n", back ? "" : why.c_str());
    std::abort(); // and read back with the same points and arrays
  }
  for (int a = 0; a < cloud->GetPointData()->GetNumberOfArrays(); ++a)
  {
    vtkDataArray* before = cloud->GetPointData()->GetArray(a);
    vtkDataArray* after = back->GetPointData()->GetArray(before->GetName());
    if (!after || after->GetDataType() != before->GetDataType() ||
      after->GetNumberOfValues() != before->GetNumberOfValues() ||
      (before->GetDataType() != VTK_DOUBLE && before->GetDataType() != VTK_FLOAT &&
        std::memcmp(after->GetVoidPointer(0), before->GetVoidPointer(0),
          static_cast<std::size_t>(before->GetNumberOfValues() * before->GetDataTypeSize())) != 0))
    {
      std::abort(); // whole-number fields come back exactly
    }
  }
  return 0;
}
