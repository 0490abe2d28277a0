#include "CImplicitPolygonizer.h"

#include <Progress.h>

#include <vtkCellArray.h>
#include <vtkImplicitFunction.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace orvane
{
namespace
{
// Bisection steps for the start point and for edge vertices.
constexpr int ConvergeSteps = 10;
// Random trials when searching a start point.
constexpr int StartTrials = 10000;
// Growth of the search range per failed trial: 1.0005 in single precision.
constexpr double RangeGrowth = static_cast<double>(1.0005f);
// Corner values beyond this magnitude are taken as outside the volume.
constexpr double OutsideMagnitude = 1e6;
// Lattice indices are packed into 20 bits each.
constexpr int IndexBits = 20;
// Shifts signed indices to non-negative ones before packing: -524288..524287 becomes 0..1048575.
constexpr int IndexOffset = 1 << (IndexBits - 1);
// Cube i has corners i and i + 1, so a cube index of at most 524286 keeps the largest corner index
// at 524287, the last one that fits into 20 bits.
constexpr int MaxBound = IndexOffset - 2;

// Cube layout: corner c = x + 2y + 4z; edge e = 4·axis + (bits of the low
// corner along the two other axes); face f = 2·axis + side.
int OtherAxis(int axis, int which)
{
  return which == 0 ? (axis == 0 ? 1 : 0) : (axis == 2 ? 1 : 2);
}

// Edge 6 has axis 1, u = 0 and w = 1, so its low corner is 4; EdgeHighCorner then sets the axis
// bit and gives 6.
int EdgeLowCorner(int edge)
{
  const int axis = edge / 4;
  const int u = edge & 1, w = (edge >> 1) & 1;
  return (u << OtherAxis(axis, 0)) | (w << OtherAxis(axis, 1));
}

int EdgeHighCorner(int edge)
{
  return EdgeLowCorner(edge) | (1 << (edge / 4));
}

// Inverse of the two functions above. The corners may come in either order but must differ in
// exactly one bit, as another pair would fall through to axis 2. Corners 6 and 4 differ by 2, so
// the axis is 1, and low corner 4 gives 4 + 0 + 2 = edge 6.
int EdgeBetween(int c0, int c1)
{
  const int low = std::min(c0, c1);
  const int axis = (c0 ^ c1) == 1 ? 0 : ((c0 ^ c1) == 2 ? 1 : 2);
  const int u = (low >> OtherAxis(axis, 0)) & 1, w = (low >> OtherAxis(axis, 1)) & 1;
  return 4 * axis + u + 2 * w;
}

struct CubeTable
{
  // Per face, its four edges in clockwise order seen from outside.
  int FaceEdges[6][4];
  // Per edge, its two faces: the one on the lower-numbered other axis first.
  int EdgeFaces[12][2];
  // Per sign configuration, the polygons as lists of crossed edges.
  std::vector<std::vector<int>> Polygons[256];

  // The face and edge tables have to be filled before the loop over the configurations, because
  // Trace reads both.
  CubeTable()
  {
    for (int face = 0; face < 6; ++face)
    {
      const int axis = face / 2, side = face % 2;
      // Axes b, c with e_b x e_c = e_axis; counter-clockwise about +e_axis is
      // (0,0), (1,0), (1,1), (0,1) in (b, c).
      const int b = (axis + 1) % 3, c = (axis + 2) % 3;
      const int uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
      int corners[4];
      for (int n = 0; n < 4; ++n)
      {
        corners[n] = (side << axis) | (uv[n][0] << b) | (uv[n][1] << c);
      }
      // Clockwise about the outward normal: reversed counter-clockwise order
      // for the +side, the counter-clockwise order about +axis for the -side.
      if (side == 1)
      {
        std::reverse(corners, corners + 4);
      }
      for (int n = 0; n < 4; ++n)
      {
        // Face 0 has the corners 0, 2, 6, 4 in this order, which gives the edges 4, 10, 6, 8.
        this->FaceEdges[face][n] = EdgeBetween(corners[n], corners[(n + 1) % 4]);
      }
    }
    for (int edge = 0; edge < 12; ++edge)
    {
      const int axis = edge / 4, low = EdgeLowCorner(edge);
      for (int which = 0; which < 2; ++which)
      {
        const int other = OtherAxis(axis, which);
        this->EdgeFaces[edge][which] = 2 * other + ((low >> other) & 1);
      }
    }
    for (int config = 0; config < 256; ++config)
    {
      this->Trace(config);
    }
  }

  // Which of the two faces of a crossed edge the walk enters first: the
  // choice depends only on the handedness of (direction from the positive
  // to the negative corner, outward normal of one face, outward normal of
  // the other), so all polygons, in all cubes, turn the same way.
  int StartSide(int edge, bool lowPositive) const
  {
    const int axis = edge / 4;
    const int low = EdgeLowCorner(edge);
    const int sideB = (low >> OtherAxis(axis, 0)) & 1;
    const int sideC = (low >> OtherAxis(axis, 1)) & 1;
    // Sign of e_axis . (e_b x e_c) for the two other axes in increasing order.
    const int parity = axis == 1 ? -1 : 1;
    const int handedness = (lowPositive ? 1 : -1) * (sideB ? 1 : -1) * (sideC ? 1 : -1) * parity;
    return handedness > 0 ? 1 : 0;
  }

  // Wraps from the fourth edge to the first. An edge that does not belong to the face comes back
  // unchanged.
  int NextClockwiseEdge(int edge, int face) const
  {
    for (int n = 0; n < 4; ++n)
    {
      if (this->FaceEdges[face][n] == edge)
      {
        return this->FaceEdges[face][(n + 1) % 4];
      }
    }
    return edge;
  }

  int OtherFace(int edge, int face) const
  {
    return this->EdgeFaces[edge][0] == face ? this->EdgeFaces[edge][1] : this->EdgeFaces[edge][0];
  }

  // Walks around the cube from each crossed edge: clockwise within a face
  // to the next crossed edge, then on into the face across that edge.
  void Trace(int config)
  {
    auto positive = [config](int corner) { return ((config >> corner) & 1) != 0; };
    auto crosses = [&](int edge) {
      return positive(EdgeLowCorner(edge)) != positive(EdgeHighCorner(edge));
    };
    bool done[12] = {};
    for (int start = 0; start < 12; ++start)
    {
      // Edges already used by an earlier polygon are skipped, so a configuration with several
      // separate surface pieces gets one polygon for each. Configurations 0 and 255 cross no edge
      // and stay empty.
      if (done[start] || !crosses(start))
      {
        continue;
      }
      std::vector<int> polygon;
      int edge = start;
      // With only corner 0 positive, the walk starts at edge 0 in face 4, reaches edge 4, goes
      // through face 0 to edge 8 and through face 2 back to edge 0: the polygon is 4, 8, 0.
      int face = this->EdgeFaces[start][this->StartSide(start, positive(EdgeLowCorner(start)))];
      for (int guard = 0; guard < 64; ++guard)
      {
        edge = this->NextClockwiseEdge(edge, face);
        if (!crosses(edge))
        {
          continue;
        }
        done[edge] = true;
        polygon.push_back(edge);
        // The start edge is stored on return rather than at the outset, so it appears once, as the
        // last entry.
        if (edge == start)
        {
          break;
        }
        face = this->OtherFace(edge, face);
      }
      this->Polygons[config].push_back(polygon);
    }
  }
};

// The table is built on the first call and shared by all polygonizers afterwards; it is read-only
// from then on.
const CubeTable& Table()
{
  static const CubeTable table;
  return table;
}

// Gives distinct keys only while each index stays within the 20-bit range that the clamped bound
// ensures. The key takes 60 bits, which leaves room for the two axis bits that EdgeVertex appends.
std::uint64_t LatticeKey(int i, int j, int k)
{
  return (static_cast<std::uint64_t>(i + IndexOffset) << (2 * IndexBits)) |
    (static_cast<std::uint64_t>(j + IndexOffset) << IndexBits) |
    static_cast<std::uint64_t>(k + IndexOffset);
}

// Keeps 15 bits, which the C library guarantees as a minimum for rand, so the result covers 0 to 1
// with both ends included.
double RandomUnit()
{
  return (std::rand() & 32767) / 32767.0;
}
} // namespace

// The function pointer is stored without taking a reference, so the caller must keep the function
// alive during Polygonize. A negative bound becomes 0, which restricts the walk to the first cube.
CImplicitPolygonizer::CImplicitPolygonizer(
  vtkImplicitFunction* function, double cubeSize, int bound, const std::array<double, 6>& box)
  : Function(function)
  , CubeSize(cubeSize)
  , Bound(std::max(0, std::min(bound, MaxBound)))
  , Box(box)
{
}

CImplicitPolygonizer::~CImplicitPolygonizer() = default;

// Does not check for a null function; Polygonize does so before anything is evaluated.
double CImplicitPolygonizer::Evaluate(const double x[3]) const
{
  double p[3] = { x[0], x[1], x[2] };
  return this->Function->FunctionValue(p);
}

// The half-cube shift puts the start point at the centre of cube (0, 0, 0). With a start of 10 and
// a cube size of 2, corner 0 lies at 9 and corner 1 at 11.
void CImplicitPolygonizer::CornerPosition(int i, int j, int k, double x[3]) const
{
  x[0] = this->Start[0] + (i - 0.5) * this->CubeSize;
  x[1] = this->Start[1] + (j - 0.5) * this->CubeSize;
  x[2] = this->Start[2] + (k - 0.5) * this->CubeSize;
}

// Neighbouring cubes share corners, so each value is computed once and kept. This saves
// evaluations and makes the cubes agree on a corner's sign.
double CImplicitPolygonizer::Corner(int i, int j, int k)
{
  const std::uint64_t key = LatticeKey(i, j, k);
  auto it = this->Corners.find(key);
  if (it != this->Corners.end())
  {
    return it->second;
  }
  double x[3];
  this->CornerPosition(i, j, k, x);
  const double value = this->Evaluate(x);
  this->Corners.emplace(key, value);
  return value;
}

// Samples a box centred on the seed that widens with each failure. On failure, point and value
// hold the last trial, so they are meaningful only when the result is true.
bool CImplicitPolygonizer::FindPoint(
  bool inside, const double seed[3], double point[3], double& value)
{
  double range = this->CubeSize;
  for (int trial = 0; trial < StartTrials; ++trial)
  {
    point[0] = seed[0] + range * (RandomUnit() - 0.5);
    point[1] = seed[1] + range * (RandomUnit() - 0.5);
    point[2] = seed[2] + range * (RandomUnit() - 0.5);
    value = this->Evaluate(point);
    // A value of the size of an implicit volume's out-value (or NaN) lies
    // beyond the data: neither inside nor outside.
    if (std::abs(value) <= OutsideMagnitude && inside == (value > 0))
    {
      return true;
    }
    // Over 10000 trials the width grows about 148-fold, so the last samples lie up to roughly 74
    // cube sizes from the seed along an axis.
    range *= RangeGrowth;
  }
  return false;
}

// Bisects while keeping a positive and a non-positive end. Ten halvings followed by the final
// midpoint leave an error of at most 1/2048 of the original distance along the segment. The ends
// are copied first, so the inputs stay untouched.
void CImplicitPolygonizer::Converge(
  const double positive[3], const double negative[3], double result[3]) const
{
  double pos[3] = { positive[0], positive[1], positive[2] };
  double neg[3] = { negative[0], negative[1], negative[2] };
  for (int step = 0; step < ConvergeSteps; ++step)
  {
    double mid[3] = { 0.5 * (pos[0] + neg[0]), 0.5 * (pos[1] + neg[1]), 0.5 * (pos[2] + neg[2]) };
    // A value of exactly zero replaces the negative end, matching the rule that only values above
    // zero are inside.
    double* end = this->Evaluate(mid) > 0 ? pos : neg;
    std::copy(mid, mid + 3, end);
  }
  for (int a = 0; a < 3; ++a)
  {
    result[a] = 0.5 * (pos[a] + neg[a]);
  }
}

std::uint32_t CImplicitPolygonizer::EdgeVertex(const Cube& cube, int edge)
{
  const int low = EdgeLowCorner(edge), high = EdgeHighCorner(edge);
  const int li = cube.I + (low & 1), lj = cube.J + ((low >> 1) & 1), lk = cube.K + (low >> 2);
  const std::uint64_t key = (LatticeKey(li, lj, lk) << 2) | static_cast<std::uint64_t>(edge / 4);
  auto it = this->EdgeVertices.find(key);
  if (it != this->EdgeVertices.end())
  {
    return it->second;
  }
  double a[3], b[3];
  this->CornerPosition(li, lj, lk, a);
  this->CornerPosition(cube.I + (high & 1), cube.J + ((high >> 1) & 1), cube.K + (high >> 2), b);
  std::array<double, 3> p;
  if (cube.Values[low] > 0)
  {
    this->Converge(a, b, p.data());
  }
  else
  {
    this->Converge(b, a, p.data());
  }
  if (this->Vertices.size() >= std::numeric_limits<std::uint32_t>::max())
  {
    throw std::string("aborted");
  }
  const auto id = static_cast<std::uint32_t>(this->Vertices.size());
  this->Vertices.push_back(p);
  this->EdgeVertices.emplace(key, id);
  return id;
}

// Bit c of the configuration is set when corner c is positive. Each polygon is split into a fan
// around its first vertex: five vertices give the triangles (0, 1, 2), (0, 2, 3) and (0, 3, 4).
void CImplicitPolygonizer::PolygonizeCube(const Cube& cube)
{
  int config = 0;
  for (int c = 0; c < 8; ++c)
  {
    if (cube.Values[c] > 0)
    {
      config |= 1 << c;
    }
  }
  std::uint32_t ids[12];
  for (const std::vector<int>& polygon : Table().Polygons[config])
  {
    for (std::size_t n = 0; n < polygon.size(); ++n)
    {
      ids[n] = this->EdgeVertex(cube, polygon[n]);
    }
    for (std::size_t n = 2; n < polygon.size(); ++n)
    {
      this->Triangles.push_back({ ids[0], ids[n - 1], ids[n] });
    }
  }
}

void CImplicitPolygonizer::TestFace(const Cube& cube, int face)
{
  const int axis = face / 2, side = face % 2;
  int corners[4], n = 0;
  for (int c = 0; c < 8; ++c)
  {
    if (((c >> axis) & 1) == side)
    {
      corners[n++] = c;
    }
  }
  const bool firstPositive = cube.Values[corners[0]] > 0;
  bool signChange = false;
  for (const int c : corners)
  {
    signChange = signChange || ((cube.Values[c] > 0) != firstPositive);
  }
  if (!signChange)
  {
    return;
  }
  int next[3] = { cube.I, cube.J, cube.K };
  next[axis] += side ? 1 : -1;
  if (std::abs(next[0]) > this->Bound || std::abs(next[1]) > this->Bound ||
    std::abs(next[2]) > this->Bound)
  {
    return;
  }
  const std::uint64_t key = LatticeKey(next[0], next[1], next[2]);
  if (this->Visited.count(key))
  {
    return;
  }
  for (const int c : corners)
  {
    if (!(std::abs(cube.Values[c]) <= OutsideMagnitude))
    {
      return;
    }
    double x[3];
    this->CornerPosition(cube.I + (c & 1), cube.J + ((c >> 1) & 1), cube.K + (c >> 2), x);
    if (x[0] < this->Box[0] || x[0] > this->Box[1] || x[1] < this->Box[2] || x[1] > this->Box[3] ||
      x[2] < this->Box[4] || x[2] > this->Box[5])
    {
      return;
    }
  }
  this->Visited.insert(key);
  Cube neighbour{ next[0], next[1], next[2], {} };
  for (int c = 0; c < 8; ++c)
  {
    neighbour.Values[c] =
      this->Corner(next[0] + (c & 1), next[1] + ((c >> 1) & 1), next[2] + (c >> 2));
  }
  this->Pending.push_back(neighbour);
}

void CImplicitPolygonizer::Polygonize(double seedX, double seedY, double seedZ)
{
  this->Corners.clear();
  this->EdgeVertices.clear();
  this->Visited.clear();
  this->Pending.clear();
  this->Vertices.clear();
  this->Triangles.clear();
  if (!this->Function || !(this->CubeSize > 0))
  {
    throw std::string("can't find starting point");
  }

  std::srand(1);
  const double seed[3] = { seedX, seedY, seedZ };
  double in[3], out[3], inValue = 0, outValue = 0;
  if (!this->FindPoint(true, seed, in, inValue) || !this->FindPoint(false, seed, out, outValue))
  {
    throw std::string("can't find starting point");
  }
  this->Converge(in, out, this->Start);

  try
  {
    Cube first{ 0, 0, 0, {} };
    for (int c = 0; c < 8; ++c)
    {
      first.Values[c] = this->Corner(c & 1, (c >> 1) & 1, c >> 2);
    }
    this->Visited.insert(LatticeKey(0, 0, 0));
    this->Pending.push_back(first);
    std::size_t cubes = 0;
    while (!this->Pending.empty())
    {
      if (++cubes % 4096 == 0 && orvane::IsCancelled(this->Handle))
      {
        throw std::string(orvane::CancelledMessage);
      }
      const Cube cube = this->Pending.back();
      this->Pending.pop_back();
      this->PolygonizeCube(cube);
      for (int face = 0; face < 6; ++face)
      {
        this->TestFace(cube, face);
      }
    }
  }
  catch (const std::bad_alloc&)
  {
    throw std::string("aborted");
  }
  // The working structures are not needed any more.
  this->Corners = {};
  this->EdgeVertices = {};
  this->Visited = {};
  this->Pending = {};
}

vtkSmartPointer<vtkPolyData> CImplicitPolygonizer::GetPolyData() const
{
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(static_cast<vtkIdType>(this->Vertices.size()));
  for (std::size_t i = 0; i < this->Vertices.size(); ++i)
  {
    points->SetPoint(static_cast<vtkIdType>(i), this->Vertices[i].data());
  }
  vtkNew<vtkCellArray> triangles;
  triangles->AllocateExact(static_cast<vtkIdType>(this->Triangles.size()),
    3 * static_cast<vtkIdType>(this->Triangles.size()));
  for (const auto& t : this->Triangles)
  {
    const vtkIdType ids[3] = { t[0], t[1], t[2] };
    triangles->InsertNextCell(3, ids);
  }
  polyData->SetPoints(points);
  polyData->SetPolys(triangles);
  return polyData;
}
} // namespace orvane
