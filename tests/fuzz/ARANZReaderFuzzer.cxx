// libFuzzer target for vtkARANZReader. The first byte chooses the gradient
// mode; the rest is the file.
#include "FormatFuzzing.h"

#include <vtkARANZReader.h>
#include <vtkNew.h>
#include <vtkObject.h>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
  {
    return 0;
  }
  vtkObject::GlobalWarningDisplayOff();
  const std::string path = orvane_fuzz::WriteInput("input.aranz", data + 1, size - 1);
  vtkNew<vtkARANZReader> reader;
  reader->SetFileName(path.c_str());
  reader->SetReadNormalsAsVectors(data[0] & 1);
  reader->Update();
  orvane_fuzz::RequireConsistent(reader->GetOutput());
  return 0;
}
