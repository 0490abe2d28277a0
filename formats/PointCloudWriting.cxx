#include "PointCloudWriting.h"

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPolyData.h>

#include <cerrno>
#include <cstring>

namespace orvane
{
std::string PointCloudCannotHold(vtkPolyData* data, const std::string& format)
{
  if (!data || !data->GetPoints() || data->GetNumberOfPoints() == 0)
  {
    return "there are no points to write";
  }
  const vtkIdType cells =
    data->GetNumberOfLines() + data->GetNumberOfPolys() + data->GetNumberOfStrips();
  if (cells > 0)
  {
    return "a " + format + " file holds points only, and this object has " + std::to_string(cells) +
      " lines, polygons or strips; write .ply or .vtp to keep them";
  }
  if (data->GetCellData()->GetNumberOfArrays() > 0)
  {
    const char* name = data->GetCellData()->GetArrayName(0);
    return "a " + format + " file holds no cell arrays, and this object has the cell array '" +
      std::string(name ? name : "") + "'; write .vtp to keep it";
  }
  return std::string();
}

vtkSmartPointer<vtkDataArray> ContiguousArray(vtkDataArray* array, int type)
{
  if (array->GetDataType() == type && array->HasStandardMemoryLayout())
  {
    return array;
  }
  vtkSmartPointer<vtkDataArray> copy;
  copy.TakeReference(vtkDataArray::CreateDataArray(type));
  copy->DeepCopy(array);
  return copy;
}

bool CloseWrittenFile(std::FILE* file, bool written, std::string& why)
{
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written)
  {
    why = std::string("writing failed: ") + std::strerror(writeError);
    return false;
  }
  if (!closed)
  {
    why = std::string("closing the file failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}
} // namespace orvane
