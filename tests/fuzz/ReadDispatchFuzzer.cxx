// libFuzzer target for the surface read dispatch: the first byte picks the
// file extension, the rest is the file. Every input must be either read
// into consistent poly data or refused; never a crash, hang or huge
// allocation.
#include "SurfaceFileIO.h"
#include "SurfaceStatistics.h"

#include <vtkObject.h>
#include <vtkPolyData.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace orvane;

namespace
{
std::string InputFolder()
{
  static std::string folder = [] {
    char pattern[] = "/tmp/orvane-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const char* const extensions[] = { "vtk", "stl", "ply", "obj", "vtp" };
  if (size < 1)
  {
    return 0;
  }
  const std::string path =
    InputFolder() + "/input." + extensions[data[0] % (sizeof(extensions) / sizeof(*extensions))];
  if (FILE* f = std::fopen(path.c_str(), "wb"))
  {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  std::string problem;
  vtkSmartPointer<vtkPolyData> result = orvane::ReadPolyDataByExtension(path, &problem);
  if (result)
  {
    // Whatever was accepted must survive the statistics report.
    BuildStatisticsText(result, "\n", "");
  }
  return 0;
}
