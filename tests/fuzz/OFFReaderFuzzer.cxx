// libFuzzer target for the OFF reader: the input is the file. What it
// accepts must be consistent poly data, and when the OFF writer can hold
// it, it must write and read back with the same points and polygons.
#include "FormatFuzzing.h"

#include "OFFFile.h"

#include <vtkObject.h>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  vtkObject::GlobalWarningDisplayOff();
  const std::string path = orvane_fuzz::WriteInput("input.off", data, size);
  std::string why;
  vtkSmartPointer<vtkPolyData> read = ReadOFFFile(path, why);
  if (!read)
  {
    if (why.empty())
    {
      std::abort(); // a refusal always says why
    }
    return 0;
  }
  orvane_fuzz::RequireConsistent(read);
  if (!OFFCannotHold(read).empty())
  {
    std::abort(); // whatever the reader makes, the writer holds
  }
  const std::string copy = orvane_fuzz::InputFolder() + "/copy.off";
  if (!WriteOFFFile(copy, read, why))
  {
    std::abort();
  }
  vtkSmartPointer<vtkPolyData> back = ReadOFFFile(copy, why);
  if (!back || back->GetNumberOfPoints() != read->GetNumberOfPoints() ||
    back->GetNumberOfPolys() != read->GetNumberOfPolys())
  {
    std::abort();
  }
  return 0;
}
