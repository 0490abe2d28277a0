// libFuzzer target for CCustomMultiTextureOBJImporter. The input up to the
// first NUL byte is the OBJ file "input.obj", the rest the MTL file
// "input.mtl" (which the OBJ file may name with "mtllib input.mtl"). The
// texture images the MTL file names are not part of the input: image files
// are read by VTK's image readers.
#include "FormatFuzzing.h"

#include <CCustomMultiTextureOBJImporter.h>

#include <vtkDataArray.h>
#include <vtkObject.h>
#include <vtkPointData.h>

#include <cstring>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  vtkObject::GlobalWarningDisplayOff();
  const void* nul = size > 0 ? std::memchr(data, 0, size) : nullptr;
  const std::size_t objSize =
    nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
  const std::string path = orvane_fuzz::WriteInput("input.obj", data, objSize);
  const std::size_t mtlStart = nul ? objSize + 1 : size;
  orvane_fuzz::WriteInput("input.mtl", data + mtlStart, size - mtlStart);

  CCustomMultiTextureOBJImporter importer;
  const bool read = importer.ReadOBJFile(path);
  if (read != (importer.GetNumberOfMeshes() > 0))
  {
    std::abort();
  }
  for (int b = 0; b < importer.GetNumberOfMeshes(); ++b)
  {
    vtkPolyData* mesh = importer.GetMesh(b);
    if (!mesh || mesh->GetNumberOfPoints() == 0)
    {
      std::abort();
    }
    vtkDataArray* tcoords = mesh->GetPointData()->GetTCoords();
    if (tcoords && tcoords->GetNumberOfTuples() != mesh->GetNumberOfPoints())
    {
      std::abort();
    }
    orvane_fuzz::RequireConsistent(mesh);
  }
  importer.GetTextureImage(0);
  importer.GetMessages();
  return 0;
}
