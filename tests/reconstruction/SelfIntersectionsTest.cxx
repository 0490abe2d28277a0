#include "SelfIntersections.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkTriangleFilter.h>

#include <cmath>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
using Point = std::array<double, 3>;
using Triangle = std::array<vtkIdType, 3>;

struct PairCase
{
  std::string Name;
  std::vector<Point> Points;
  std::vector<Triangle> Triangles;
  bool Intersect;
};

// (u, w, apex) and (w, u, apex'), the second turned about the edge u-w (on
// the x axis) by `degrees` from the first: 180 lies flat, 0 folds it onto
// the first.
PairCase Hinge(const std::string& name, double degrees, bool intersect)
{
  const double a = degrees * std::acos(-1.0) / 180.0;
  return { name, { { 0, 0, 0 }, { 2, 0, 0 }, { 1, 1, 0 }, { 0.8, std::cos(a), std::sin(a) } },
    { { 0, 1, 2 }, { 1, 0, 3 } }, intersect };
}

// The corners of two triangles far from the origin, where the orientation
// determinants round (in the plain sum of their products the corner in the
// other's plane lies 128 beside it): the first in the plane
// x + y + z = 3 * 2^26, whose integer points are exact doubles; the
// second's first corner `off` above that plane, within the first, and its
// others `others` above it.
std::vector<Point> FarOut(double off, double others)
{
  const double big = std::ldexp(1.0, 26);
  auto onPlane = [big](double x, double y, double above) {
    return Point{ big + x, big + y, big - x - y + above };
  };
  return { onPlane(0, 0, 0), onPlane(5355065, 54562, 0), onPlane(180485, 840969, 0),
    onPlane(1383887, 223882, off), onPlane(1383887, 223882, others),
    onPlane(1383890, 223880, others) };
}

// Two triangles whose coordinates differ in magnitude so much that their
// differences are not exact doubles: the first in the plane z = x, the
// second's first corner in it (at x = 1e-20) or `ulps` units of its last
// place above it, the others above it.
std::vector<Point> Tiny(int ulps)
{
  double z = 1e-20;
  for (int u = 0; u < ulps; ++u)
  {
    z = std::nextafter(z, 1.0);
  }
  return { { 0, 0, 0 }, { 1, 0, 1 }, { 0, 1, 0 }, { 1e-20, 0.5, z }, { 0.1, 0.5, 0.6 },
    { 0.2, 0.4, 0.5 } };
}

// The corners of a surface's polygons.
std::vector<Triangle> TrianglesOf(vtkPolyData* surface)
{
  std::vector<Triangle> triangles;
  auto it = vtk::TakeSmartPointer(surface->GetPolys()->NewIterator());
  for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell())
  {
    vtkIdType n;
    const vtkIdType* ids;
    it->GetCurrentCell(n, ids);
    triangles.push_back({ ids[0], ids[1], ids[2] });
  }
  return triangles;
}

std::vector<Point> PointsOf(vtkPolyData* surface)
{
  std::vector<Point> points(static_cast<std::size_t>(surface->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    surface->GetPoint(i, points[i].data());
  }
  return points;
}

// Every pair of triangles with overlapping boxes tested on its own: the
// answer the grid must give.
std::vector<TrianglePair> EveryPair(
  const std::vector<Point>& points, const std::vector<Triangle>& triangles)
{
  std::vector<TrianglePair> pairs;
  for (std::size_t i = 0; i < triangles.size(); ++i)
  {
    for (std::size_t j = i + 1; j < triangles.size(); ++j)
    {
      std::vector<Point> six;
      for (const Triangle& t : { triangles[i], triangles[j] })
      {
        for (const vtkIdType v : t)
        {
          six.push_back(points[v]);
        }
      }
      bool apart = false;
      for (int k = 0; k < 3; ++k)
      {
        apart = apart ||
          std::max({ six[0][k], six[1][k], six[2][k] }) <
            std::min({ six[3][k], six[4][k], six[5][k] }) ||
          std::max({ six[3][k], six[4][k], six[5][k] }) <
            std::min({ six[0][k], six[1][k], six[2][k] });
      }
      // The corners at one position are one corner: the pair keeps what it
      // shares.
      if (!apart && !FindSelfIntersections(six, { { 0, 1, 2 }, { 3, 4, 5 } }).empty())
      {
        pairs.push_back({ static_cast<vtkIdType>(i), static_cast<vtkIdType>(j) });
      }
    }
  }
  return pairs;
}

vtkSmartPointer<vtkPolyData> Sphere(double r, double x, double y, double z, int theta, int phi)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(r);
  sphere->SetCenter(x, y, z);
  sphere->SetThetaResolution(theta);
  sphere->SetPhiResolution(phi);
  sphere->Update();
  return sphere->GetOutput();
}
} // namespace

TEST(SelfIntersections, PairsOfTrianglesAreDecidedAsTheyLie)
{
  const std::vector<PairCase> cases = {
    { "crossing",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 0.5, 0.5, -1 }, { 0.5, 0.5, 1 }, { 1.5, 1.5, 1 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, true },
    { "in parallel planes",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 0, 0, 0.1 }, { 2, 0, 0.1 }, { 0, 2, 0.1 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, false },
    { "beside the other's edge",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 1.1, 1.1, -1 }, { 1.1, 1.1, 1 }, { 3, 3, 0 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, false },
    { "a corner touching the other inside",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 0.5, 0.5, 0 }, { 0.5, 0.5, 1 }, { 1, 0, 1 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, true },
    { "in one plane, overlapping",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 0.5, 0.5, 0 }, { 3, 0.5, 0 }, { 0.5, 3, 0 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, true },
    { "in one plane, one inside the other",
      { { 0, 0, 0 }, { 4, 0, 0 }, { 0, 4, 0 }, { 0.5, 0.5, 0 }, { 1, 0.5, 0 }, { 0.5, 1, 0 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, true },
    { "in one plane, apart",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 1.5, 1.5, 0 }, { 3, 1.5, 0 }, { 1.5, 3, 0 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, false },
    { "far out, a corner exactly in the other, the others above", FarOut(0, 5),
      { { 0, 1, 2 }, { 3, 4, 5 } }, true },
    { "far out, a corner exactly in the other, the others below", FarOut(0, -5),
      { { 0, 1, 2 }, { 3, 4, 5 } }, true },
    { "far out, a corner just above the other", FarOut(1, 5), { { 0, 1, 2 }, { 3, 4, 5 } }, false },
    { "far out, a corner just below the other", FarOut(-1, -5), { { 0, 1, 2 }, { 3, 4, 5 } },
      false },
    { "tiny and large coordinates, a corner exactly in the other", Tiny(0),
      { { 0, 1, 2 }, { 3, 4, 5 } }, true },
    { "tiny and large coordinates, a corner just beside the other", Tiny(1),
      { { 0, 1, 2 }, { 3, 4, 5 } }, false },
    { "a common corner, side by side",
      { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { -1, 0, 0.2 }, { 0, -1, 0.3 } },
      { { 0, 1, 2 }, { 0, 3, 4 } }, false },
    { "a common corner, one through the other",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 1, 0.5, -1 }, { 0.5, 1, 1 } },
      { { 0, 1, 2 }, { 0, 3, 4 } }, true },
    { "a common corner, lying on each other",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 2, 1, 0 }, { 1, 2, 0 } },
      { { 0, 1, 2 }, { 0, 3, 4 } }, true },
    { "a common corner, touching only there",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { -2, 0, 0 }, { 0, -2, 0 } },
      { { 0, 1, 2 }, { 0, 3, 4 } }, false },
    { "a common corner, an edge along the other's edge",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 1, 0, 0 }, { 1, 0, 1 } },
      { { 0, 1, 2 }, { 0, 3, 4 } }, true },
    { "coincident corners of separate fans",
      { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 0 }, { -1, 0, 0.5 }, { 0, -1, 0.5 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, false },
    Hinge("a common edge, flat", 180, false),
    Hinge("a common edge, at a right angle", 90, false),
    Hinge("a common edge, sharply folded", 10, false),
    Hinge("a common edge, folded onto the other", 0.5, true),
    Hinge("a common edge, folded through the plane", -0.5, true),
    Hinge("a common edge, lying on the other", 0, true),
    { "the same corners", { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }, { { 0, 1, 2 }, { 2, 1, 0 } },
      true },
    { "a flat triangle through the other",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 0.5, 0.5, -1 }, { 0.5, 0.5, 1 },
        { 0.5, 0.5, 0.5 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, true },
    { "a flat triangle beside the other",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 1.5, 1.5, -1 }, { 1.5, 1.5, 1 },
        { 1.5, 1.5, 0.5 } },
      { { 0, 1, 2 }, { 3, 4, 5 } }, false },
    { "a repeated corner takes no part",
      { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 0.5, 0.5, -1 }, { 0.5, 0.5, 1 } },
      { { 0, 1, 2 }, { 3, 4, 4 } }, false },
  };
  for (const PairCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::vector<TrianglePair> pairs = FindSelfIntersections(c.Points, c.Triangles);
    if (c.Intersect)
    {
      ASSERT_EQ(pairs.size(), 1u);
      EXPECT_EQ(pairs[0], (TrianglePair{ 0, 1 }));
    }
    else
    {
      EXPECT_TRUE(pairs.empty());
    }
    // The order of the two triangles and of their corners changes nothing.
    for (const bool swap : { false, true })
    {
      std::vector<Triangle> turned = c.Triangles;
      for (Triangle& t : turned)
      {
        t = { t[1], t[2], t[0] };
      }
      if (swap)
      {
        std::swap(turned[0], turned[1]);
      }
      EXPECT_EQ(FindSelfIntersections(c.Points, turned).size(), pairs.size()) << swap;
    }
  }
}

TEST(SelfIntersections, ClosedSurfacesHaveNone)
{
  // A UV sphere (fans of slivers at the poles) and the same as poly data.
  const auto sphere = Sphere(1, 0, 0, 0, 48, 24);
  EXPECT_TRUE(FindSelfIntersections(PointsOf(sphere), TrianglesOf(sphere)).empty());
  EXPECT_TRUE(FindSelfIntersections(sphere).empty());
  EXPECT_TRUE(FindSelfIntersections(orvane_test::MakeSquare()).empty());
  // Nothing to test.
  EXPECT_TRUE(FindSelfIntersections(nullptr).empty());
  EXPECT_TRUE(FindSelfIntersections(vtkNew<vtkPolyData>()).empty());
}

TEST(SelfIntersections, GridFindsEveryPairOnce)
{
  // Two spheres through each other, and the same with a large triangle
  // through both (it is tested against every triangle instead of going
  // into the cells): the pairs are those of testing every pair alone.
  vtkNew<vtkAppendPolyData> append;
  append->AddInputData(Sphere(1, 0, 0, 0, 16, 10));
  append->AddInputData(Sphere(0.8, 0.9, 0.3, 0.1, 14, 9));
  append->Update();
  vtkPolyData* spheres = append->GetOutput();
  std::vector<Point> points = PointsOf(spheres);
  std::vector<Triangle> triangles = TrianglesOf(spheres);
  const std::vector<TrianglePair> expected = EveryPair(points, triangles);
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(FindSelfIntersections(points, triangles), expected);
  EXPECT_EQ(FindSelfIntersections(spheres), expected);

  const vtkIdType n = static_cast<vtkIdType>(points.size());
  points.push_back({ -3, -3, 1.2 });
  points.push_back({ 4, -3, -1.2 });
  points.push_back({ 0, 4, 0.1 });
  triangles.insert(triangles.begin() + 5, { n, n + 1, n + 2 });
  const std::vector<TrianglePair> withLarge = EveryPair(points, triangles);
  EXPECT_GT(withLarge.size(), expected.size() + 20);
  EXPECT_EQ(FindSelfIntersections(points, triangles), withLarge);
}

TEST(SelfIntersections, PolygonsOtherThanTrianglesTakeNoPart)
{
  // A quad through a triangle: only the triangles count, by their place
  // among the polygons.
  vtkNew<vtkPoints> points;
  for (const Point& p : std::vector<Point>{ { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 0.5, 0.5, -1 },
         { 0.5, 0.5, 1 }, { 1.5, 1.5, 1 }, { 0.4, 0.4, -1 }, { 0.4, 0.4, 1 } })
  {
    points->InsertNextPoint(p.data());
  }
  vtkNew<vtkCellArray> polys;
  const vtkIdType quad[4] = { 0, 1, 4, 2 };
  const vtkIdType first[3] = { 3, 4, 5 };
  const vtkIdType second[3] = { 0, 1, 2 };
  polys->InsertNextCell(4, quad);
  polys->InsertNextCell(3, first);
  polys->InsertNextCell(3, second);
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(points);
  surface->SetPolys(polys);
  const std::vector<TrianglePair> pairs = FindSelfIntersections(surface);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (TrianglePair{ 1, 2 }));
}
