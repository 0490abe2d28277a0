#pragma once

#include "ClosestCellTree.h"

class vtkDataArray;
class vtkPolyData;

/// Pieces shared by the registration and comparison filters.
namespace orvane_registration
{
/// True when every point of `data` has finite coordinates (true without
/// points).
bool HasFinitePoints(vtkPolyData* data);

/// Distance from a point to a target surface, signed by the target's point
/// normals when they are given. Thread-safe: only reads its inputs.
class SignedDistanceQuery
{
public:
  /// `normals` null: unsigned distances. `tree` is built over `target`.
  SignedDistanceQuery(const ClosestCellTree& tree, vtkPolyData* target, vtkDataArray* normals);

  /// The distance of `p`, its closest target point in `closest`.
  /// `triangle` becomes false when a sign was wanted but the closest cell is
  /// not a triangle (the distance then stays unsigned).
  double Distance(const double p[3], double closest[3], bool& triangle) const;

private:
  const ClosestCellTree& Tree;
  vtkPolyData* Target;
  vtkDataArray* Normals;
};
} // namespace orvane_registration

#include <memory>
#include <vector>

namespace orvane_registration
{
/// Exact nearest-point queries over a fixed point set (a k-d tree).
/// Thread-safe for queries.
class NearestPointTree
{
public:
  NearestPointTree();
  ~NearestPointTree();
  NearestPointTree(const NearestPointTree&) = delete;
  NearestPointTree& operator=(const NearestPointTree&) = delete;

  /// Builds the tree over the points of `data` (any number, may be null).
  void Build(vtkPolyData* data);
  bool IsEmpty() const;
  /// Index of the nearest point, -1 for an empty tree or a non-finite query;
  /// its squared distance in `distance2`.
  vtkIdType FindClosestPoint(const double x[3], double& distance2) const;

private:
  struct Index;
  std::vector<double> Points;
  std::unique_ptr<Index> Tree;
};
} // namespace orvane_registration
