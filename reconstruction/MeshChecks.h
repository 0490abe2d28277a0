#pragma once

#include <vtkType.h>

#include <string>
#include <vector>

class vtkPolyData;

namespace orvane
{
/// The p-fractile of `values`: the list is sorted ascending in place and
/// `out` becomes values[floor(N * p)]. An empty list leaves `out` as it is;
/// an index outside the list logs the warning "fractile incorrect" and
/// leaves `out` as it is. NaN values sort last.
void Fractile(std::vector<double>& values, double p, double& out);

/// True when the mesh has no non-manifold edges. With fewer than three
/// points `message` becomes "Iso-surface contains less than 3 points!";
/// with n non-manifold edges "Surface contains n non-manifold edges!". The
/// result is false in both cases; otherwise `message` is left alone.
bool CheckMeshForNonManifoldEdges(vtkPolyData* polyData, std::string& message);

/// Removes the specks of a triangle surface: connected components whose
/// area is below `triangles` times the median triangle area of the whole
/// surface. Returns the number of components removed; `removedCells` gets
/// the number of their cells. Points used only by removed cells go too.
vtkIdType RemoveSpecks(vtkPolyData* surface, double triangles, vtkIdType& removedCells);
} // namespace orvane
