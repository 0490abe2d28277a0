#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <vtkSmartPointer.h>

class vtkImplicitFunction;
class vtkPolyData;

namespace orvane
{
class Progress;

/// Continuation polygoniser for implicit surfaces after J. Bloomenthal,
/// "An Implicit Surface Polygonizer", Graphics Gems IV (1994).
///
/// Starting at a surface point near a seed, the walk visits only cubes of
/// size s that the surface (the level 0 between positive values, inside, and
/// non-positive values, outside) passes through, so it yields the connected
/// sheet around the seed. Each cube is polygonised by a cube table that is
/// built at start-up by tracing the surface around the cube's faces; edge
/// vertices are placed by 10 bisection steps. A neighbour cube is queued
/// through a face when the face's corners change sign, the neighbour lies
/// within `Bound` cubes of the start along every axis, it was not visited,
/// no face corner has a magnitude above 1e6 (the out-value of an implicit
/// volume) and all face corners lie inside the box.
///
/// Failures are thrown as a `std::string`: "can't find starting point",
/// "aborted", or "Cancelled" (orvane::CancelledMessage) when the progress
/// handle (SetProgress) is cancelled; the walk looks at it every few
/// thousand cubes.
class CImplicitPolygonizer
{
public:
  /// `box` is (xmin, xmax, ymin, ymax, zmin, zmax).
  CImplicitPolygonizer(
    vtkImplicitFunction* function, double cubeSize, int bound, const std::array<double, 6>& box);
  virtual ~CImplicitPolygonizer();

  /// The handle whose cancel stops Polygonize (null: none).
  void SetProgress(orvane::Progress* progress) { this->Handle = progress; }

  /// Fills the vertex and triangle lists from the surface around `seed`.
  /// Seeds the C library generator with 1 for the search of the start.
  void Polygonize(double seedX, double seedY, double seedZ);

  const std::vector<std::array<std::uint32_t, 3>>& GetTriangles() const { return this->Triangles; }

  /// The lists as poly data: points in list order, one triangle cell per
  /// triangle.
  vtkSmartPointer<vtkPolyData> GetPolyData() const;

private:
  struct Cube
  {
    int I, J, K;
    double Values[8];
  };

  double Evaluate(const double x[3]) const;
  double Corner(int i, int j, int k);
  void CornerPosition(int i, int j, int k, double x[3]) const;
  bool FindPoint(bool inside, const double seed[3], double point[3], double& value);
  void Converge(const double positive[3], const double negative[3], double result[3]) const;
  std::uint32_t EdgeVertex(const Cube& cube, int edge);
  void PolygonizeCube(const Cube& cube);
  void TestFace(const Cube& cube, int face);

  vtkImplicitFunction* Function;
  double CubeSize;
  int Bound;
  std::array<double, 6> Box;
  orvane::Progress* Handle = nullptr;

  double Start[3] = { 0, 0, 0 };
  std::unordered_map<std::uint64_t, double> Corners;
  std::unordered_map<std::uint64_t, std::uint32_t> EdgeVertices;
  std::unordered_set<std::uint64_t> Visited;
  std::vector<Cube> Pending;

  std::vector<std::array<double, 3>> Vertices;
  std::vector<std::array<std::uint32_t, 3>> Triangles;
};
} // namespace orvane
