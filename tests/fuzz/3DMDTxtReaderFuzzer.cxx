// libFuzzer target for vtk3DMDTxtReader: the input is the file.
#include "FormatFuzzing.h"

#include <vtk3DMDTxtReader.h>
#include <vtkNew.h>
#include <vtkObject.h>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  vtkObject::GlobalWarningDisplayOff();
  const std::string path = orvane_fuzz::WriteInput("input.3dmtxt", data, size);
  vtkNew<vtk3DMDTxtReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  orvane_fuzz::RequireConsistent(reader->GetOutput());
  return 0;
}
