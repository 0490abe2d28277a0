// libFuzzer target for the text point column reader (.xyz and its kin):
// the first byte picks the extension, the rest is the file. What it
// accepts must be consistent poly data that the XYZ writer holds and that
// reads back with the same points.
#include "FormatFuzzing.h"

#include "TextPointFiles.h"

#include <vtkObject.h>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  vtkObject::GlobalWarningDisplayOff();
  static const char* const extensions[] = { "xyz", "xyzn", "xyzrgb", "pwn", "asc" };
  const std::string extension = size > 0 ? extensions[data[0] % 5] : "xyz";
  const std::string path = orvane_fuzz::WriteInput(
    "input." + extension, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  std::string why;
  vtkSmartPointer<vtkPolyData> read = ReadTextPointFile(path, extension, why);
  if (!read)
  {
    if (why.empty())
    {
      std::abort(); // a refusal always says why
    }
    return 0;
  }
  orvane_fuzz::RequireConsistent(read);
  if (!XYZCannotHold(read).empty())
  {
    std::abort(); // whatever the reader makes, the writer holds
  }
  const std::string copy = orvane_fuzz::InputFolder() + "/copy.xyz";
  if (!WriteXYZFile(copy, read, why))
  {
    std::abort();
  }
  vtkSmartPointer<vtkPolyData> back = ReadTextPointFile(copy, "xyz", why);
  if (!back || back->GetNumberOfPoints() != read->GetNumberOfPoints())
  {
    std::abort();
  }
  return 0;
}
