#include "SpatialOrder.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace orvane
{
namespace
{
/// The lowest 21 bits of v spread to every third bit.
std::uint64_t Spread(std::uint64_t v)
{
  v &= 0x1fffff;
  v = (v | v << 32) & 0x1f00000000ffffULL;
  v = (v | v << 16) & 0x1f0000ff0000ffULL;
  v = (v | v << 8) & 0x100f00f00f00f00fULL;
  v = (v | v << 4) & 0x10c30c30c30c30c3ULL;
  v = (v | v << 2) & 0x1249249249249249ULL;
  return v;
}

/// Copies every point array of `from` into `to`, tuple k of `to` taken from
/// tuple source(k) of `from` (or put to tuple target(k) when scattering).
void PermuteArrays(vtkPointData* from, vtkPointData* to, const std::vector<vtkIdType>& order,
  bool gather)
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
    if (vtkDataArray::SafeDownCast(source))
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

std::vector<vtkIdType> SpatialOrder(vtkPoints* points)
{
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  std::vector<vtkIdType> order;
  if (n < 1)
  {
    return order;
  }
  double bounds[6];
  points->GetBounds(bounds);
  double scale[3];
  for (int a = 0; a < 3; ++a)
  {
    const double side = bounds[2 * a + 1] - bounds[2 * a];
    scale[a] = side > 0 ? 2097151.0 / side : 0.0;
  }
  std::vector<std::pair<std::uint64_t, vtkIdType>> keyed(static_cast<size_t>(n));
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    double x[3];
    for (vtkIdType i = begin; i < end; ++i)
    {
      points->GetPoint(i, x);
      std::uint64_t key = 0;
      for (int a = 0; a < 3; ++a)
      {
        const double f = std::min(2097151.0, std::max(0.0, (x[a] - bounds[2 * a]) * scale[a]));
        key |= Spread(static_cast<std::uint64_t>(f)) << a;
      }
      keyed[static_cast<size_t>(i)] = { key, i };
    }
  });
  vtkSMPTools::Sort(keyed.begin(), keyed.end());
  order.resize(static_cast<size_t>(n));
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType k = begin; k < end; ++k)
    {
      order[static_cast<size_t>(k)] = keyed[static_cast<size_t>(k)].second;
    }
  });
  return order;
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
