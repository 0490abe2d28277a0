#pragma once

#include "ClosestCellTree.h"
#include "SMPBatches.h"

#include <vtkSMPTools.h>

#include <cstdint>
#include <vector>

class vtkDataArray;
class vtkPoints;
class vtkPolyData;

/// Pieces shared by the registration and comparison filters.
namespace orvane::registration
{
/// True when every point of `data` has finite coordinates (true without
/// points).
bool HasFinitePoints(vtkPolyData* data);

/// A length that describes how finely `data` is sampled: the median length
/// of the edges of its polygons, or, without polygons, the median distance
/// from a point to its nearest other point (over at most 100,000 points).
/// 0 when it cannot be told.
double MedianSpacing(vtkPolyData* data);

/// Distance from a point to a target surface, signed by the target's point
/// normals when they are given. Thread-safe: only reads its inputs.
class SignedDistanceQuery
{
public:
  /// `normals` null: unsigned distances. `tree` is built over `target`.
  SignedDistanceQuery(const ClosestCellTree& tree, vtkPolyData* target, vtkDataArray* normals);

  /// The distance of `p`, its closest target point in `closest`.
  /// `triangle` becomes false when a sign was wanted but the closest cell is
  /// not a triangle (the distance then stays unsigned). `hint` as in
  /// ClosestCellTree::FindClosestPoint.
  double Distance(
    const double p[3], double closest[3], bool& triangle, std::int32_t* hint = nullptr) const;

private:
  const ClosestCellTree& Tree;
  vtkPolyData* Target;
  vtkDataArray* Normals;
};

/// Points to be queried, in an order in which consecutive points lie close
/// together (a Morton curve through the points' bounding box). Querying a
/// tree in this order keeps its nodes in the caches and lets each query
/// start from the previous answer.
struct SpatialOrder
{
  /// Sample numbers j of the points j * step, j = 0 … count - 1, in curve
  /// order.
  std::vector<vtkIdType> Samples;
  /// Their coordinates in the same order, 3 per sample.
  std::vector<double> Coordinates;

  void Build(vtkPoints* points, vtkIdType count, vtkIdType step = 1);

  /// Calls `visit(sample, point, hint)` for every sample, in parallel over
  /// runs of the curve; `hint` is one query hint per run. Results must be
  /// stored by sample number.
  template<class Visit>
  void ForEach(Visit&& visit) const
  {
    vtkSMPTools::For(
      0, static_cast<vtkIdType>(this->Samples.size()), [&](vtkIdType begin, vtkIdType end) {
        std::int32_t hint = -1;
        for (vtkIdType i = begin; i < end; ++i)
        {
          visit(this->Samples[static_cast<size_t>(i)],
            &this->Coordinates[3 * static_cast<size_t>(i)], &hint);
        }
      });
  }

  /// ForEach in batches for `filter`, which reports progress from `from` to
  /// `to` between them; false, with samples left out, once the filter's
  /// abort flag is raised. Call it from the thread running RequestData.
  template<class Visit>
  bool ForEach(vtkAlgorithm* filter, double from, double to, Visit&& visit) const
  {
    return orvane::smp::ForWithProgress(filter, 0, static_cast<vtkIdType>(this->Samples.size()),
      from, to, [&](vtkIdType begin, vtkIdType end) {
        std::int32_t hint = -1;
        for (vtkIdType i = begin; i < end; ++i)
        {
          visit(this->Samples[static_cast<size_t>(i)],
            &this->Coordinates[3 * static_cast<size_t>(i)], &hint);
        }
      });
  }
};
} // namespace orvane::registration

#include <memory>
#include <vector>

namespace orvane::registration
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
} // namespace orvane::registration
