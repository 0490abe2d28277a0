#include "SpatialOrder.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvane
{
namespace
{
/// Copies every point array of `from` into `to`: tuple k of `to` is tuple
/// order[k] of `from` when gathering; tuple k of `from` goes to tuple
/// order[k] of `to` otherwise.
void PermuteArrays(
  vtkPointData* from, vtkPointData* to, const std::vector<vtkIdType>& order, bool gather)
{
  const vtkIdType n = static_cast<vtkIdType>(order.size());
  for (int a = 0; a < from->GetNumberOfArrays(); ++a)
  {
    vtkAbstractArray* source = from->GetAbstractArray(a);
    if (!source || source->GetNumberOfTuples() != n)
    {
      continue;
    }
    vtkSmartPointer<vtkAbstractArray> copy;
    copy.TakeReference(source->NewInstance());
    copy->SetName(source->GetName());
    copy->SetNumberOfComponents(source->GetNumberOfComponents());
    copy->SetNumberOfTuples(n);
    // Tuples copied as they are (no conversion through doubles); numeric
    // arrays in parallel, each thread writing its own tuples.
    auto copyTuples = [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType k = begin; k < end; ++k)
      {
        const vtkIdType src = gather ? order[static_cast<size_t>(k)] : k;
        const vtkIdType dst = gather ? k : order[static_cast<size_t>(k)];
        copy->SetTuple(dst, src, source);
      }
    };
    vtkDataArray* numeric = vtkDataArray::SafeDownCast(source);
    if (numeric && numeric->HasStandardMemoryLayout() && copy->HasStandardMemoryLayout())
    {
      // Contiguous tuples of one type: copied as bytes.
      const size_t bytes = static_cast<size_t>(numeric->GetNumberOfComponents()) *
        static_cast<size_t>(numeric->GetDataTypeSize());
      const char* in = static_cast<const char*>(numeric->GetVoidPointer(0));
      char* out = static_cast<char*>(copy->GetVoidPointer(0));
      vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
        for (vtkIdType k = begin; k < end; ++k)
        {
          const size_t src = static_cast<size_t>(gather ? order[static_cast<size_t>(k)] : k);
          const size_t dst = static_cast<size_t>(gather ? k : order[static_cast<size_t>(k)]);
          std::memcpy(out + dst * bytes, in + src * bytes, bytes);
        }
      });
    }
    else if (numeric)
    {
      vtkSMPTools::For(0, n, copyTuples);
    }
    else
    {
      copyTuples(0, n);
    }
    const int index = to->AddArray(copy);
    for (int attribute = 0; attribute < vtkDataSetAttributes::NUM_ATTRIBUTES; ++attribute)
    {
      if (from->GetAbstractAttribute(attribute) == source)
      {
        to->SetActiveAttribute(index, attribute);
      }
    }
  }
}

vtkSmartPointer<vtkPoints> PermutePoints(
  vtkPoints* points, const std::vector<vtkIdType>& order, bool gather)
{
  const vtkIdType n = static_cast<vtkIdType>(order.size());
  auto result = vtkSmartPointer<vtkPoints>::New();
  result->SetDataTypeToDouble();
  result->SetNumberOfPoints(n);
  double* out = vtkDoubleArray::SafeDownCast(result->GetData())->GetPointer(0);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType k = begin; k < end; ++k)
    {
      const vtkIdType src = gather ? order[static_cast<size_t>(k)] : k;
      const vtkIdType dst = gather ? k : order[static_cast<size_t>(k)];
      points->GetPoint(src, out + 3 * dst);
    }
  });
  return result;
}
}

vtkSmartPointer<vtkPolyData> Permuted(vtkPolyData* input, const std::vector<vtkIdType>& order)
{
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(PermutePoints(input->GetPoints(), order, true));
  PermuteArrays(input->GetPointData(), result->GetPointData(), order, true);
  return result;
}

vtkSmartPointer<vtkPolyData> Unpermuted(vtkPolyData* permuted, const std::vector<vtkIdType>& order)
{
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(PermutePoints(permuted->GetPoints(), order, false));
  result->SetVerts(permuted->GetVerts());
  result->SetLines(permuted->GetLines());
  result->SetPolys(permuted->GetPolys());
  result->SetStrips(permuted->GetStrips());
  PermuteArrays(permuted->GetPointData(), result->GetPointData(), order, false);
  return result;
}
} // namespace orvane
