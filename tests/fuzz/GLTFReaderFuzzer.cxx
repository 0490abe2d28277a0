// libFuzzer target for the glTF reader: the input is the .gltf or .glb
// file; a buffer file "a.bin" of 4096 patterned bytes lies beside it. What
// the reader accepts must be consistent poly data whose arrays are the
// ones it promises; a refusal always says why.
#include "FormatFuzzing.h"
#include "GLTFFile.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>

#include <cstring>
#include <vector>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool bufferWritten = [] {
    std::vector<std::uint8_t> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    orvane_fuzz::WriteInput("a.bin", bytes.data(), bytes.size());
    return true;
  }();
  (void)bufferWritten;
  std::string why;
  vtkSmartPointer<vtkPolyData> read =
    ReadGLTFBytes(reinterpret_cast<const char*>(data), size, orvane_fuzz::InputFolder(), why);
  if (!read)
  {
    if (why.empty())
      std::abort(); // a refusal always says why
    return 0;
  }
  if (read->GetNumberOfPoints() == 0 || read->GetNumberOfCells() == 0)
    std::abort(); // "no mesh" is refused, not an empty result
  orvane_fuzz::RequireConsistent(read);
  vtkPointData* pd = read->GetPointData();
  for (int a = 0; a < pd->GetNumberOfArrays(); ++a)
  {
    const char* name = pd->GetArrayName(a);
    const bool known = name &&
      (!std::strcmp(name, "Normals") || !std::strcmp(name, "TCoords") ||
        !std::strcmp(name, "RGB") || !std::strcmp(name, "RGBA"));
    if (!known)
      std::abort(); // only the arrays the reader promises
  }
  return 0;
}
