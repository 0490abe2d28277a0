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
#include <map>
#include <sstream>
#include <vector>

namespace orvane
{
namespace
{
// What the report of a geometry says, as numbers.
struct Statistics
{
  vtkIdType Points = 0, Polys = 0, Lines = 0, Verts = 0, Strips = 0, Pieces = 0;
  bool HasScalars = false; // double point scalars
  double Minimum = 0, Maximum = 0, Mean = 0, Sdev = 0, Median = 0, RMS = 0, F5 = 0, F95 = 0;
  bool HasTCoords = false;
  double Bounds[6] = { 0, 0, 0, 0, 0, 0 };
  double Volume = 0;
};

Statistics Measure(vtkPolyData* polyData)
{
  Statistics m;
  m.Points = polyData->GetNumberOfPoints();
  m.Polys = polyData->GetNumberOfPolys();
  m.Lines = polyData->GetNumberOfLines();
  m.Verts = polyData->GetNumberOfVerts();
  m.Strips = polyData->GetNumberOfStrips();
  m.Pieces = polyData->GetNumberOfPieces();
  vtkDoubleArray* scalars = vtkDoubleArray::SafeDownCast(polyData->GetPointData()->GetScalars());
  if (scalars && m.Points > 0)
  {
    m.HasScalars = true;
    // The first N values of the array, N the number of points.
    const vtkIdType available = scalars->GetNumberOfValues();
    const vtkIdType n = std::min<vtkIdType>(m.Points, available);
    std::vector<double> v(scalars->GetPointer(0), scalars->GetPointer(0) + n);
    double sum = 0, sum2 = 0;
    for (double x : v)
    {
      sum += x;
      sum2 += x * x;
    }
    const double count = static_cast<double>(v.size());
    m.Mean = v.empty() ? 0 : sum / count;
    // Deviations from the mean, summed in a second pass: the mean of the
    // squares less the square of the mean cancels to a negative number when
    // the values are nearly equal.
    double deviations = 0;
    for (double x : v)
    {
      deviations += (x - m.Mean) * (x - m.Mean);
    }
    m.Sdev = v.empty() ? 0 : std::sqrt(deviations / count);
    m.Minimum = v.empty() ? 0 : v[0];
    m.Maximum = m.Minimum;
    for (double x : v)
    {
      m.Minimum = std::min(m.Minimum, x);
      m.Maximum = std::max(m.Maximum, x);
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
    m.F5 = v.empty() ? 0 : select(0.05);
    m.F95 = v.empty() ? 0 : select(0.95);
    m.Median = v.empty() ? 0 : select(0.5);
    m.RMS = v.empty() ? 0 : std::sqrt(sum2 / count);
  }
  m.HasTCoords = vtkFloatArray::SafeDownCast(polyData->GetPointData()->GetTCoords()) != nullptr;
  polyData->GetBounds(m.Bounds);
  const double* b = m.Bounds;
  m.Volume = (b[1] - b[0]) * (b[3] - b[2]) * (b[5] - b[4]);
  return m;
}
} // namespace

std::string BuildStatisticsText(
  vtkPolyData* polyData, const std::string& separator, const std::string& prefix)
{
  const std::string& S = separator;
  const std::string& P = prefix;
  std::ostringstream os;
  auto num = [](double v) { return FormatNumber(v); };
  const Statistics m = Measure(polyData);

  if (m.Points > 0)
  {
    os << "Number of points: " << P << m.Points << S;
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
  countLine("Number of polys: ", m.Polys);
  countLine("Number of lines: ", m.Lines);
  countLine("Number of verts: ", m.Verts);
  countLine("Number of strips: ", m.Strips);
  countLine("Number of pieces: ", m.Pieces);
  if (m.HasScalars)
  {
    os << "Scalars:" << S;
    os << " Min: " << P << num(m.Minimum) << S;
    os << " Max: " << P << num(m.Maximum) << S;
    os << " Average: " << P << num(m.Mean) << S;
    os << " Sdev: " << P << num(m.Sdev) << S;
    os << " Median: " << P << num(m.Median) << S;
    os << " RMS: " << P << num(m.RMS) << S;
    os << " 5% fractile: " << P << num(m.F5) << S;
    os << " 95% fractile: " << P << num(m.F95) << S;
    os << S;
  }
  else
  {
    os << "No scalars" << S;
  }

  if (m.HasTCoords)
  {
    os << "Contains texture coordinates" << S << S;
  }

  const double* b = m.Bounds;
  os << "Bounds:" << S << " (xmin,xmax, ymin,ymax, zmin,zmax) = "
     << "(" << num(b[0]) << ", " << num(b[1]) << ", " << num(b[2]) << ", " << num(b[3]) << ", "
     << num(b[4]) << ", " << num(b[5]) << ")" << S;
  os << "Volume:" << P << num(m.Volume) << S;
  return os.str();
}

std::map<std::string, double> StatisticsFigures(vtkPolyData* polyData)
{
  const Statistics m = Measure(polyData);
  std::map<std::string, double> figures = {
    { "points", static_cast<double>(m.Points) },
    { "polys", static_cast<double>(m.Polys) },
    { "lines", static_cast<double>(m.Lines) },
    { "verts", static_cast<double>(m.Verts) },
    { "strips", static_cast<double>(m.Strips) },
    { "pieces", static_cast<double>(m.Pieces) },
    { "bounds-xmin", m.Bounds[0] },
    { "bounds-xmax", m.Bounds[1] },
    { "bounds-ymin", m.Bounds[2] },
    { "bounds-ymax", m.Bounds[3] },
    { "bounds-zmin", m.Bounds[4] },
    { "bounds-zmax", m.Bounds[5] },
    { "volume", m.Volume },
  };
  if (m.HasScalars)
  {
    figures.insert({ { "scalars-min", m.Minimum }, { "scalars-max", m.Maximum },
      { "scalars-mean", m.Mean }, { "scalars-sdev", m.Sdev }, { "scalars-median", m.Median },
      { "scalars-rms", m.RMS }, { "scalars-fractile-5", m.F5 }, { "scalars-fractile-95", m.F95 } });
  }
  return figures;
}
} // namespace orvane
