#include "SurfaceStatistics.h"

#include "NumberFormat.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

namespace orvane
{
std::string BuildStatisticsText(
  vtkPolyData* polyData, const std::string& separator, const std::string& prefix)
{
  const std::string& S = separator;
  const std::string& P = prefix;
  std::ostringstream os;
  auto num = [](double v) { return FormatNumber(v); };

  const vtkIdType numberOfPoints = polyData->GetNumberOfPoints();
  if (numberOfPoints > 0)
  {
    os << "Number of points: " << P << numberOfPoints << S;
  }
  else
  {
    os << "Strange surface -> No points!" << S;
  }
  auto countLine = [&](const char* label, vtkIdType n) {
    if (n != 0)
    {
      os << label << P << n << S;
    }
  };
  countLine("Number of polys: ", polyData->GetNumberOfPolys());
  countLine("Number of lines: ", polyData->GetNumberOfLines());
  countLine("Number of verts: ", polyData->GetNumberOfVerts());
  countLine("Number of strips: ", polyData->GetNumberOfStrips());
  countLine("Number of pieces: ", polyData->GetNumberOfPieces());

  vtkDoubleArray* scalars = vtkDoubleArray::SafeDownCast(polyData->GetPointData()->GetScalars());
  if (scalars && numberOfPoints > 0)
  {
    // The first N values of the array, N the number of points.
    const vtkIdType available = scalars->GetNumberOfValues();
    const vtkIdType n = std::min<vtkIdType>(numberOfPoints, available);
    std::vector<double> v(scalars->GetPointer(0), scalars->GetPointer(0) + n);
    double sum = 0, sum2 = 0;
    for (double x : v)
    {
      sum += x;
      sum2 += x * x;
    }
    const double count = static_cast<double>(v.size());
    const double mean = v.empty() ? 0 : sum / count;
    const double variance = v.empty() ? 0 : sum2 / count - mean * mean;
    const double sdev = std::sqrt(variance);
    double minimum = v.empty() ? 0 : v[0];
    double maximum = minimum;
    for (double x : v)
    {
      minimum = std::min(minimum, x);
      maximum = std::max(maximum, x);
    }
    // The values a full sort would put at the fractile positions, found by
    // selection: three sorts of a million scalars cost more than the rest
    // of the report. NaNs count as largest, as in Fractile.
    auto select = [&v](double p) {
      const size_t k = static_cast<size_t>(static_cast<double>(v.size()) * p);
      std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end(),
        [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
      return v[k];
    };
    const double f5 = v.empty() ? 0 : select(0.05);
    const double f95 = v.empty() ? 0 : select(0.95);
    const double median = v.empty() ? 0 : select(0.5);
    const double rms = v.empty() ? 0 : std::sqrt(sum2 / count);
    os << "Scalars:" << S;
    os << " Min: " << P << num(minimum) << S;
    os << " Max: " << P << num(maximum) << S;
    os << " Average: " << P << num(mean) << S;
    os << " Sdev: " << P << num(sdev) << S;
    os << " Median: " << P << num(median) << S;
    os << " RMS: " << P << num(rms) << S;
    os << " 5% fractile: " << P << num(f5) << S;
    os << " 95% fractile: " << P << num(f95) << S;
    os << S;
  }
  else
  {
    os << "No scalars" << S;
  }

  if (vtkFloatArray::SafeDownCast(polyData->GetPointData()->GetTCoords()))
  {
    os << "Contains texture coordinates" << S << S;
  }

  double b[6];
  polyData->GetBounds(b);
  os << "Bounds:" << S << " (xmin,xmax, ymin,ymax, zmin,zmax) = "
     << "(" << num(b[0]) << ", " << num(b[1]) << ", " << num(b[2]) << ", " << num(b[3]) << ", "
     << num(b[4]) << ", " << num(b[5]) << ")" << S;
  const double volume = (b[1] - b[0]) * (b[3] - b[2]) * (b[5] - b[4]);
  os << "Volume:" << P << num(volume) << S;
  return os.str();
}
} // namespace orvane
