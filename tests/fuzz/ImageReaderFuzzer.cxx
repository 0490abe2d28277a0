// libFuzzer target for the texture picture reader: the input is the file,
// named .png, .jpg, .bmp or .tif by its first bytes (anything else is
// tried as .png). A picture it returns has pixels; a refusal says why.
// Inputs of an even size that start as PNG get their chunks' check sums
// put right first, so that mutations reach the decoders behind the walk.
#include "FormatFuzzing.h"

#include <ImageFiles.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkObject.h>
#include <vtkPointData.h>

#include <cstring>
#include <vector>

#include <zlib.h>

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
  std::vector<std::uint8_t> bytes(data, data + size);
  if (size % 2 == 0 && starts("\x89PNG"))
  {
    for (std::size_t at = 8; at + 12 <= size;)
    {
      const std::size_t length = (std::size_t(data[at]) << 24) | (std::size_t(data[at + 1]) << 16) |
        (std::size_t(data[at + 2]) << 8) | data[at + 3];
      if (length > size - at - 12)
      {
        break;
      }
      const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(length + 4));
      for (int k = 0; k < 4; ++k)
      {
        bytes[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
      }
      at += 12 + length;
    }
  }
  const std::string path = orvane_fuzz::WriteInput(name, bytes.data(), bytes.size());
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
