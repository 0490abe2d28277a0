// libFuzzer target for the direct PLY decoder: the input is the file. The
// decoder must survive any bytes, even those the checks would refuse, and
// through the file dispatch every PLY file must come out as VTK's reader
// makes it: the same data, bit for bit, or the same refusal (except for
// the files VTK's reader cannot be given, which the decoder may read).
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
  // Files VTK's reader cannot be given are refused through it alone; the
  // decoder may read them (and its reading may be refused for another
  // reason).
  const std::string notVTKs = WhyVTKCannotReadPLY(path);
  const bool notForVTK = !reference && !notVTKs.empty() && vtkProblem == notVTKs;
  const std::string difference = orvane_fuzz::PolyDataDifference(read, reference);
  if (!notForVTK && (problem != vtkProblem || !difference.empty()))
  {
    std::fprintf(stderr, "read differently: '%s' / '%s': %s\n", problem.c_str(), vtkProblem.c_str(),
      difference.c_str());
    std::abort();
  }
  orvane_fuzz::RequireConsistent(read);
  return 0;
}
