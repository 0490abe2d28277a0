// libFuzzer target for the texture picture reader: the input is the file,
// named .png, .jpg, .bmp or .tif by its first bytes (anything else is
// tried as .png). A picture it returns has pixels; a refusal says why.
#include "FormatFuzzing.h"

#include <ImageFiles.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkObject.h>
#include <vtkPointData.h>

#include <cstring>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  vtkObject::GlobalWarningDisplayOff();
  const auto starts = [&](const char* magic) {
    const std::size_t n = std::strlen(magic);
    return size >= n && std::memcmp(data, magic, n) == 0;
  };
  const char* name = starts("\xff\xd8") ? "input.jpg"
    : starts("BM")                      ? "input.bmp"
    : starts("II") || starts("MM")      ? "input.tif"
                                        : "input.png";
  const std::string path = orvane_fuzz::WriteInput(name, data, size);
  std::string why;
  vtkSmartPointer<vtkImageData> image = ReadImageFile(path, why);
  if (!image)
  {
    if (why.empty())
    {
      std::abort();
    }
    return 0;
  }
  vtkDataArray* pixels = image->GetPointData()->GetScalars();
  if (!pixels || pixels->GetNumberOfTuples() != image->GetNumberOfPoints() ||
    image->GetNumberOfPoints() < 1)
  {
    std::abort();
  }
  return 0;
}
