#pragma once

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
} // namespace orvane
