#pragma once

#include <vtkType.h>

#include <array>
#include <vector>

class vtkPolyData;

namespace orvane
{
/// Two triangles of a surface that intersect, by their indices; First is
/// the smaller.
struct TrianglePair
{
  vtkIdType First = 0;
  vtkIdType Second = 0;
  bool operator==(const TrianglePair& o) const { return First == o.First && Second == o.Second; }
  bool operator<(const TrianglePair& o) const
  {
    return First < o.First || (First == o.First && Second < o.Second);
  }
};

/// Two triangles that share an edge count as folded onto each other, and
/// so as intersecting, when the angle between them at the edge is below
/// this (degrees) with both on the same side of it.
constexpr double FoldAngleDegrees = 1.0;

/// The pairs of `triangles` (three indices into `points` each) that
/// intersect, sorted, each pair once.
///
/// Two triangles intersect when their closed point sets meet, except where
/// the surface joins them: a pair with a common corner intersects only when
/// they meet somewhere else as well, a pair with a common edge only when
/// folded onto each other (see FoldAngleDegrees), and a pair with the same
/// three corners always. Points at exactly the same position count as one
/// corner (a surface may give the fans that meet at a point vertices of
/// their own). Triangles with a repeated corner take no part.
///
/// The geometric tests are exact on the double coordinates: orientation
/// tests whose rounding could change a sign are computed again in exact
/// arithmetic, so that touching and coplanar triangles are decided as they
/// lie. The candidates are the triangles whose bounding boxes overlap a
/// common cell of a uniform grid of about the mean edge length, and each
/// pair is tested in only one of those cells; the cells are looked at in
/// parallel and the result is the same as on one thread.
std::vector<TrianglePair> FindSelfIntersections(const std::vector<std::array<double, 3>>& points,
  const std::vector<std::array<vtkIdType, 3>>& triangles);

/// The same for the triangles among the polygon cells of `surface`,
/// indexed by their position among the polygons (for a surface of polygons
/// only, the cell ids). Other polygons take no part.
std::vector<TrianglePair> FindSelfIntersections(vtkPolyData* surface);
} // namespace orvane
