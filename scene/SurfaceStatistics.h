#pragma once

#include "MeshChecks.h" // Fractile, CheckMeshForNonManifoldEdges

#include <map>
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

/// The numbers of that report by name, in full precision: "points",
/// "polys", "lines", "verts", "strips", "pieces", "bounds-xmin" to
/// "bounds-zmax", "volume", and with double point scalars "scalars-min",
/// "scalars-max", "scalars-mean", "scalars-sdev", "scalars-median",
/// "scalars-rms", "scalars-fractile-5" and "scalars-fractile-95".
std::map<std::string, double> StatisticsFigures(vtkPolyData* polyData);
} // namespace orvane
