// libFuzzer target for vtkPolyDataTextReader: the input is the file.
#include "FormatFuzzing.h"

#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPolyDataTextReader.h>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  vtkObject::GlobalWarningDisplayOff();
  const std::string path = orvane_fuzz::WriteInput("input.txt", data, size);
  vtkNew<vtkPolyDataTextReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  if (reader->GetReadFailure() && reader->GetOutput()->GetNumberOfPoints() != 0)
  {
    std::abort(); // a failed read must leave no points behind
  }
  orvane_fuzz::RequireConsistent(reader->GetOutput());
  return 0;
}
