#include "RegistrationHelpers.h"

#include <vtkDataArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <limits>

namespace orvane_registration
{
bool HasFinitePoints(vtkPolyData* data)
{
  if (!data || !data->GetPoints())
  {
    return true;
  }
  vtkPoints* points = data->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      return false;
    }
  }
  return true;
}

SignedDistanceQuery::SignedDistanceQuery(
  const ClosestCellTree& tree, vtkPolyData* target, vtkDataArray* normals)
  : Tree(tree)
  , Target(target)
  , Normals(normals && normals->GetNumberOfComponents() == 3 &&
        normals->GetNumberOfTuples() >= target->GetNumberOfPoints()
      ? normals
      : nullptr)
{
}

double SignedDistanceQuery::Distance(const double p[3], double closest[3], bool& triangle) const
{
  triangle = true;
  ClosestCellTree::Result result;
  if (!this->Tree.FindClosestPoint(p, result))
  {
    closest[0] = closest[1] = closest[2] = std::numeric_limits<double>::quiet_NaN();
    return std::numeric_limits<double>::quiet_NaN();
  }
  closest[0] = result.Point[0];
  closest[1] = result.Point[1];
  closest[2] = result.Point[2];
  const double d = std::sqrt(result.Distance2);
  if (!this->Normals)
  {
    return d;
  }
  if (!result.TriangleCell)
  {
    triangle = false;
    return d;
  }
  // Barycentric weights of the projection of p onto the triangle's plane;
  // negative outside the triangle.
  double a[3], b[3], c[3];
  this->Target->GetPoint(result.Triangle[0], a);
  this->Target->GetPoint(result.Triangle[1], b);
  this->Target->GetPoint(result.Triangle[2], c);
  const double v0[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
  const double v1[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
  const double v2[3] = { p[0] - a[0], p[1] - a[1], p[2] - a[2] };
  auto dot = [](const double x[3], const double y[3]) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  };
  const double d00 = dot(v0, v0), d01 = dot(v0, v1), d11 = dot(v1, v1);
  const double d20 = dot(v2, v0), d21 = dot(v2, v1);
  const double denom = d00 * d11 - d01 * d01;
  double w1 = 1.0 / 3, w2 = 1.0 / 3;
  if (denom != 0)
  {
    w1 = (d11 * d20 - d01 * d21) / denom;
    w2 = (d00 * d21 - d01 * d20) / denom;
  }
  const double w0 = 1 - w1 - w2;
  double n0[3], n1[3], n2[3];
  this->Normals->GetTuple(result.Triangle[0], n0);
  this->Normals->GetTuple(result.Triangle[1], n1);
  this->Normals->GetTuple(result.Triangle[2], n2);
  double side = 0;
  for (int k = 0; k < 3; ++k)
  {
    side += (w0 * n0[k] + w1 * n1[k] + w2 * n2[k]) * (p[k] - closest[k]);
  }
  return side < 0 ? -d : d;
}
} // namespace orvane_registration

#include <nanoflann.hpp>

namespace orvane_registration
{
namespace
{
struct PointCloudAdaptor
{
  const std::vector<double>* Points;
  size_t kdtree_get_point_count() const { return this->Points->size() / 3; }
  double kdtree_get_pt(size_t index, size_t dim) const { return (*this->Points)[3 * index + dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const
  {
    return false;
  }
};
using KDTree = nanoflann::KDTreeSingleIndexAdaptor<
  nanoflann::L2_Simple_Adaptor<double, PointCloudAdaptor>, PointCloudAdaptor, 3, size_t>;
} // namespace

struct NearestPointTree::Index
{
  PointCloudAdaptor Adaptor;
  std::unique_ptr<KDTree> Tree;
};

NearestPointTree::NearestPointTree() = default;
NearestPointTree::~NearestPointTree() = default;

void NearestPointTree::Build(vtkPolyData* data)
{
  this->Tree.reset();
  this->Points.clear();
  if (!data || !data->GetPoints())
  {
    return;
  }
  const vtkIdType n = data->GetNumberOfPoints();
  this->Points.resize(3 * static_cast<size_t>(n));
  for (vtkIdType i = 0; i < n; ++i)
  {
    data->GetPoints()->GetPoint(i, &this->Points[3 * static_cast<size_t>(i)]);
  }
  if (n == 0)
  {
    return;
  }
  this->Tree = std::make_unique<Index>();
  this->Tree->Adaptor.Points = &this->Points;
  this->Tree->Tree = std::make_unique<KDTree>(
    3, this->Tree->Adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  this->Tree->Tree->buildIndex();
}

bool NearestPointTree::IsEmpty() const
{
  return !this->Tree;
}

vtkIdType NearestPointTree::FindClosestPoint(const double x[3], double& distance2) const
{
  if (!this->Tree || !std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
  {
    return -1;
  }
  size_t index = 0;
  double d2 = 0;
  if (this->Tree->Tree->knnSearch(x, 1, &index, &d2) != 1)
  {
    return -1;
  }
  distance2 = d2;
  return static_cast<vtkIdType>(index);
}
} // namespace orvane_registration
