#pragma once
// Whether two poly data hold the same: points of one type and the same
// bits, the same point and cell arrays (names, types, components, bits, in
// order, with the same active attributes) and the same cells of each kind.

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstring>
#include <string>

namespace orvane_fuzz
{
// The first difference of two arrays, or empty.
inline std::string ArrayDifference(vtkDataArray* a, vtkDataArray* b)
{
  if (!a || !b)
  {
    return a == b ? "" : "an array is missing";
  }
  const std::string name = a->GetName() ? a->GetName() : "";
  if (name != (b->GetName() ? b->GetName() : ""))
  {
    return "array names " + name + " and " + (b->GetName() ? b->GetName() : "");
  }
  if (a->GetDataType() != b->GetDataType() ||
    a->GetNumberOfComponents() != b->GetNumberOfComponents() ||
    a->GetNumberOfTuples() != b->GetNumberOfTuples())
  {
    return "array " + name + " differs in type or shape";
  }
  const std::size_t bytes = static_cast<std::size_t>(a->GetNumberOfValues()) *
    static_cast<std::size_t>(a->GetDataTypeSize());
  if (bytes > 0 && std::memcmp(a->GetVoidPointer(0), b->GetVoidPointer(0), bytes) != 0)
  {
    return "array " + name + " differs in its values";
  }
  return "";
}

// The first difference of two sets of attributes, or empty.
inline std::string AttributeDifference(vtkDataSetAttributes* a, vtkDataSetAttributes* b)
{
  if (a->GetNumberOfArrays() != b->GetNumberOfArrays())
  {
    return "different numbers of arrays";
  }
  for (int i = 0; i < a->GetNumberOfArrays(); ++i)
  {
    const std::string d = ArrayDifference(a->GetArray(i), b->GetArray(i));
    if (!d.empty())
    {
      return d;
    }
  }
  for (int attribute = 0; attribute < vtkDataSetAttributes::NUM_ATTRIBUTES; ++attribute)
  {
    vtkDataArray* x = a->GetAttribute(attribute);
    vtkDataArray* y = b->GetAttribute(attribute);
    if ((x == nullptr) != (y == nullptr) ||
      (x && std::string(x->GetName() ? x->GetName() : "") != (y->GetName() ? y->GetName() : "")))
    {
      return std::string("active ") + vtkDataSetAttributes::GetAttributeTypeAsString(attribute);
    }
  }
  return "";
}

// The first difference of two cell lists, or empty.
inline std::string CellDifference(vtkCellArray* a, vtkCellArray* b)
{
  const vtkIdType n = a ? a->GetNumberOfCells() : 0;
  if (n != (b ? b->GetNumberOfCells() : 0))
  {
    return "different numbers of cells";
  }
  vtkNew<vtkIdList> x, y;
  for (vtkIdType c = 0; c < n; ++c)
  {
    a->GetCellAtId(c, x);
    b->GetCellAtId(c, y);
    if (x->GetNumberOfIds() != y->GetNumberOfIds() ||
      (x->GetNumberOfIds() > 0 &&
        std::memcmp(x->GetPointer(0), y->GetPointer(0),
          static_cast<std::size_t>(x->GetNumberOfIds()) * sizeof(vtkIdType)) != 0))
    {
      return "cell " + std::to_string(c) + " differs";
    }
  }
  return "";
}

// The first difference of two poly data, or empty when they hold the same.
inline std::string PolyDataDifference(vtkPolyData* a, vtkPolyData* b)
{
  if (!a || !b)
  {
    return a == b ? "" : "one of them is missing";
  }
  if ((a->GetPoints() == nullptr) != (b->GetPoints() == nullptr))
  {
    return "points missing on one side";
  }
  std::string d =
    a->GetPoints() ? ArrayDifference(a->GetPoints()->GetData(), b->GetPoints()->GetData()) : "";
  if (!d.empty())
  {
    return "points: " + d;
  }
  d = AttributeDifference(a->GetPointData(), b->GetPointData());
  if (!d.empty())
  {
    return "point data: " + d;
  }
  d = AttributeDifference(a->GetCellData(), b->GetCellData());
  if (!d.empty())
  {
    return "cell data: " + d;
  }
  const char* kinds[] = { "verts", "lines", "polys", "strips" };
  vtkCellArray* x[] = { a->GetVerts(), a->GetLines(), a->GetPolys(), a->GetStrips() };
  vtkCellArray* y[] = { b->GetVerts(), b->GetLines(), b->GetPolys(), b->GetStrips() };
  for (int k = 0; k < 4; ++k)
  {
    d = CellDifference(x[k], y[k]);
    if (!d.empty())
    {
      return std::string(kinds[k]) + ": " + d;
    }
  }
  return "";
}
} // namespace orvane_fuzz
