#pragma once

#include "MeshChecks.h" // Fractile, CheckMeshForNonManifoldEdges

#include <string>

class vtkPolyData;

namespace orvane
{
/// The plain-text report of a geometry: element counts, statistics of
/// double-precision point scalars, texture coordinates, bounds and the
/// volume of the bounding box. `separator` ends every line; `prefix` stands
/// between a label and its value. Reals print as the standard streams do by
/// default (six significant digits).
std::string BuildStatisticsText(
  vtkPolyData* polyData, const std::string& separator, const std::string& prefix);
} // namespace orvane
