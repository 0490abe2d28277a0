#pragma once
// Shared by the fuzz targets of the file-format readers: the input becomes
// a file in a private temporary folder, and whatever a reader accepts must
// be consistent poly data (cells refer to existing points, arrays cover
// every point and cell); anything else stops the run as a finding.

#include "InputFileChecks.h"
#include "SurfaceStatistics.h"

#include <vtkPolyData.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace orvane_fuzz
{
inline const std::string& InputFolder()
{
  static const std::string folder = [] {
    char pattern[] = "/tmp/orvane-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

inline std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size)
{
  const std::string path = InputFolder() + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb"))
  {
    if (size > 0)
    {
      std::fwrite(data, 1, size, f);
    }
    std::fclose(f);
  }
  return path;
}

inline void RequireConsistent(vtkPolyData* output)
{
  if (!output || output->GetNumberOfPoints() == 0)
  {
    return;
  }
  std::string why;
  if (!orvane::CheckPolyDataConsistency(output, why))
  {
    // The readers hand on non-finite coordinates as they are; the file
    // dispatch refuses them. Everything else must hold.
    if (why == orvane::NonFiniteCoordinate)
    {
      return;
    }
    std::fprintf(stderr, "inconsistent output: %s\n", why.c_str());
    std::abort();
  }
  orvane::BuildStatisticsText(output, "\n", "");
}
} // namespace orvane_fuzz
