#pragma once
// Location and spread of a sample that outliers hardly move: the median and
// the median absolute deviation around it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace orvane
{
/// The median of `values` and their median absolute deviation around it
/// (the upper middle value for an even count). `values` are reordered and
/// replaced by their deviations. False, with both zero, for no values.
inline bool MedianAndDeviation(std::vector<double>& values, double& median, double& deviation)
{
  median = deviation = 0;
  if (values.empty())
  {
    return false;
  }
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  median = *middle;
  for (double& v : values)
  {
    v = std::fabs(v - median);
  }
  std::nth_element(values.begin(), middle, values.end());
  deviation = *middle;
  return true;
}
} // namespace orvane
