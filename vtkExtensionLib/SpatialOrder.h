#pragma once
// Renumbering a point set so that points near each other in space come
// after each other (NearestNeighbourTable::GridOrder gives such an order):
// the steps that read the neighbours of every point then find them in
// nearby memory instead of all over a scanner's point order. Permuted and
// Unpermuted move the points and every point array (keeping which arrays
// are the active normals, scalars...) into the new order and back.

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <vector>

class vtkPolyData;

namespace orvane
{
/// The points of `input` and their point data in `order` (a permutation of
/// its point ids); the points become doubles and no cells are copied.
vtkSmartPointer<vtkPolyData> Permuted(vtkPolyData* input, const std::vector<vtkIdType>& order);

/// The inverse: point k of `permuted` and its point data go back to id
/// order[k]. Cells are copied as they are (they stay valid when they are
/// one vertex per point, in order, or none).
vtkSmartPointer<vtkPolyData> Unpermuted(vtkPolyData* permuted, const std::vector<vtkIdType>& order);
} // namespace orvane
