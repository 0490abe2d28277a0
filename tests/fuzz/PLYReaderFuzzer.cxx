// libFuzzer target for the direct PLY decoder: the input is the file. The
// decoder must survive any bytes, even those the checks would refuse, and
// through the file dispatch every PLY file must come out as VTK's reader
// makes it: the same data, bit for bit, or the same refusal (except for
// ASCII files whose last line has no line break, which VTK's reader cannot
// read).
#include "FormatFuzzing.h"
#include "PLYReader.h"
#include "SamePolyData.h"
#include "SurfaceFileIO.h"

#include <cstdio>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string path = orvane_fuzz::WriteInput("input.ply", data, size);
  vtkSmartPointer<vtkPolyData> decoded;
  std::vector<PLYExtraProperty> extras;
  DecodePLYFile(path, decoded, extras);

  std::string problem, vtkProblem;
  const vtkSmartPointer<vtkPolyData> read = ReadPolyDataAs(path, "ply", &problem);
  vtkSmartPointer<vtkPolyData> reference;
  {
    const ScopedPLYDecodingOff off;
    reference = ReadPolyDataAs(path, "ply", &vtkProblem);
  }
  // VTK's reader cannot read a last line without a line break: through it
  // alone such a file is refused, the decoder reads it whole.
  const bool unended = read && vtkProblem == PLYUnendedLine;
  const std::string difference = orvane_fuzz::PolyDataDifference(read, reference);
  if (!unended && (problem != vtkProblem || !difference.empty()))
  {
    std::fprintf(stderr, "read differently: '%s' / '%s': %s\n", problem.c_str(), vtkProblem.c_str(),
      difference.c_str());
    std::abort();
  }
  orvane_fuzz::RequireConsistent(read);
  return 0;
}
