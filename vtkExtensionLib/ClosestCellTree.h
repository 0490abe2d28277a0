#pragma once

#include <vtkType.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class vtkPolyData;

namespace orvane
{
/// Exact closest-point queries on the cells of a poly data: a bounding
/// volume hierarchy over triangles (polygons are split into fans, strips
/// into their triangles), line segments and vertices. Queries only read the
/// tree, so any number of threads may query one tree at once.
///
/// Of several cells at the same smallest distance the one with the smallest
/// cell id is reported, so the answer does not depend on the order in which
/// the tree is visited.
class ClosestCellTree
{
public:
  /// Which cells take part (bit mask).
  enum CellKinds
  {
    Vertices = 1,
    Lines = 2,
    Surfaces = 4, ///< polygons and triangle strips
    AllCells = 7
  };

  /// Builds the tree over the cells of `data` of the given kinds. Cells with
  /// a non-finite point are left out. `data` may be null (an empty tree).
  void Build(vtkPolyData* data, int kinds = AllCells);

  bool IsEmpty() const { return this->Primitives.empty(); }

  struct Result
  {
    double Point[3] = { 0, 0, 0 }; ///< closest point on the cell
    vtkIdType CellId = -1;         ///< id of the cell in the poly data
    double Distance2 = 0;          ///< squared distance from the query point
    /// For a surface cell: the corner point ids of the triangle the point
    /// lies on; -1 otherwise.
    vtkIdType Triangle[3] = { -1, -1, -1 };
    /// True when the cell is a polygon of exactly three points.
    bool TriangleCell = false;
  };

  /// False for an empty tree or a non-finite query point.
  ///
  /// `hint`, when given, is in and out: the tree's own number of the
  /// primitive found by an earlier query (-1 for none). Its distance bounds
  /// the search from the start, which saves much of the descent when
  /// queries come in spatially coherent order. The answer does not depend on
  /// the hint.
  bool FindClosestPoint(const double x[3], Result& result, std::int32_t* hint = nullptr) const;

  /// The squared distance to the nearest cell; +infinity for an empty tree.
  double Distance2(const double x[3]) const;

private:
  struct Primitive
  {
    vtkIdType Ids[3]; ///< point ids; unused ones are -1
    vtkIdType CellId;
    int Size; ///< 1 vertex, 2 segment, 3 triangle
    bool TriangleCell;
  };
  struct Node
  {
    double Bounds[6];
    std::int32_t Left;  ///< first child, or -1 for a leaf
    std::int32_t Right; ///< second child
    std::int32_t Begin; ///< leaf: first primitive
    std::int32_t End;   ///< leaf: one past the last primitive
  };

  void Add(const vtkIdType* ids, int size, vtkIdType cellId, bool triangleCell = false);
  // The phases of Build after the points are copied.
  /// Adds the primitives of the cells of the given kinds.
  void AddCells(vtkPolyData* data, int kinds);
  /// The box and centre of every primitive, and the identity order.
  void BoundPrimitives(std::vector<double>& boxes, std::vector<double>& centres,
    std::vector<std::int32_t>& order) const;
  /// Puts the primitives and their corners in the tree's order.
  void StoreInTreeOrder(const std::vector<std::int32_t>& order);
  std::int32_t BuildNode(std::int32_t begin, std::int32_t end, int depth,
    std::vector<std::int32_t>& order, const std::vector<double>& boxes,
    const std::vector<double>& centres);
  std::int32_t Split(std::int32_t begin, std::int32_t end, int axis, const double centreBounds[6],
    int depth, std::vector<std::int32_t>& order, const std::vector<double>& boxes,
    const std::vector<double>& centres) const;
  double PrimitiveClosest(std::int32_t index, const double x[3], double out[3]) const;
  bool Better(double d2, std::int32_t index, double best, std::int32_t bestIndex) const;
  const double* P(vtkIdType id) const { return &this->Points[3 * static_cast<std::size_t>(id)]; }

  std::vector<double> Points;
  std::vector<Primitive> Primitives;
  /// The corners of each primitive in tree order, 9 values each (unused
  /// corners repeat the first), so that a leaf's geometry lies together in
  /// memory.
  std::vector<double> Corners;
  std::vector<Node> Nodes;
};
} // namespace orvane
