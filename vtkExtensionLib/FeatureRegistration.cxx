/*
 * Finds the rigid motion that lays one point cloud on another, with or without a starting pose.
 * BuildFeatureCloud thins a cloud to voxel means, fits and signs normals, and describes each mean
 * by angle histograms of its neighbourhood. AlignFeatureClouds pairs similar descriptors, tests
 * poses from random triples of pairs, refits the best on their supporters and polishes the winner
 * with point-to-plane steps. AlignmentTarget applies the same polishing to a pose the caller
 * already has, against an unthinned target. Parallel loops write only to slots of their own index
 * and sums run serially, so the thread count does not affect the result.
 */
#include "FeatureRegistration.h"

#include "PointNeighbourSearch.h"
#include "SymmetricEigen3.h"

#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <queue>
#include <tuple>
#include <utility>

namespace orvane::registration
{
namespace
{
// Points a spacing estimate looks at, at most.
constexpr vtkIdType SpacingSamples = 20000;
// Neighbours of the graph along which fitted normals are made consistent.
constexpr int OrientationNeighbours = 8;
// A plane fit takes at least this many points, the nearest ones where the
// normal radius holds fewer.
constexpr int MinimumPlanePoints = 5;
// Most points a plane fit of a thinned point takes, and the points of the
// plane fit of an unthinned target point.
constexpr int NormalNeighbours = 30;
constexpr int TargetNormalNeighbours = 16;
// RANSAC samples drawn between two looks at the stopping rule.
constexpr int SampleBatch = 2048;
// Two proposals closer than this (degrees, voxels) count as one.
constexpr double SameRotationDegrees = 3;
constexpr double SameTranslationVoxels = 2;
// Tukey's biweight constant and the ratio of the standard deviation of
// normal noise to its median absolute value.
constexpr double TukeyConstant = 4.685;
constexpr double RobustSigma = 1.4826;
// The biweight's cutoff is at least this share of the pairing distance, so
// that a near-perfect fit keeps enough pairs to stay well posed.
constexpr double SmallestCutoff = 0.05;
// Thinned-point ICP stops once a step moves less than this share of a
// voxel (and turns by less than its square, in radians).
constexpr double PolishStopShare = 1e-6;

// An empty callback means that nobody wants to cancel, so the work goes on; calling an empty
// std::function would throw.
bool Continue(const std::function<bool()>& keepGoing)
{
  return !keepGoing || keepGoing();
}

// Scrambles a 64-bit number into another without keeping any state; unsigned overflow wraps by
// definition. Since the value depends on the argument alone, threads can draw sample numbers
// independently and a sample can be drawn again later.
std::uint64_t SplitMix(std::uint64_t x)
{
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

using Matrix4 = std::array<double, 16>;

Matrix4 Identity()
{
  return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
}

// Matrices are stored row by row with the translation in entries 3, 7 and 11, and the last row is
// taken to be 0, 0, 0, 1. The arrays p and out must not be the same, because p is still read after
// out[0] is written.
void Apply(const double m[16], const double p[3], double out[3])
{
  for (int r = 0; r < 3; ++r)
  {
    out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
  }
}

// The product applies b first and a second. The entries accumulate, so c has to start at zero.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b)
{
  Matrix4 c{};
  for (int r = 0; r < 4; ++r)
  {
    for (int k = 0; k < 4; ++k)
    {
      for (int col = 0; col < 4; ++col)
      {
        c[4 * r + col] += a[4 * r + k] * b[4 * k + col];
      }
    }
  }
  return c;
}

// The rigid motion that best moves the points s onto t in the least-squares
// sense (Horn's closed form with unit quaternions: always a rotation, never
// a reflection). False for fewer than three pairs.
bool FitRigid(const std::vector<std::array<double, 6>>& pairs, Matrix4& m)
{
  const size_t n = pairs.size();
  if (n < 3)
  {
    return false;
  }
  // A pair holds the source point in its first three values and the target point in the last
  // three. Both centroids are removed first, so that the rotation can be solved without the
  // translation.
  double cs[3] = { 0, 0, 0 }, ct[3] = { 0, 0, 0 };
  for (const auto& pair : pairs)
  {
    for (int k = 0; k < 3; ++k)
    {
      cs[k] += pair[k];
      ct[k] += pair[3 + k];
    }
  }
  for (int k = 0; k < 3; ++k)
  {
    cs[k] /= static_cast<double>(n);
    ct[k] /= static_cast<double>(n);
  }
  double S[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  for (const auto& pair : pairs)
  {
    for (int a = 0; a < 3; ++a)
    {
      for (int b = 0; b < 3; ++b)
      {
        S[a][b] += (pair[a] - cs[a]) * (pair[3 + b] - ct[b]);
      }
    }
  }
  // The symmetric 4 x 4 matrix is built from the sums in S; the unit quaternion of the best
  // rotation is its eigenvector with the largest eigenvalue.
  double N0[4] = { S[0][0] + S[1][1] + S[2][2], S[1][2] - S[2][1], S[2][0] - S[0][2],
    S[0][1] - S[1][0] };
  double N1[4] = { N0[1], S[0][0] - S[1][1] - S[2][2], S[0][1] + S[1][0], S[2][0] + S[0][2] };
  double N2[4] = { N0[2], N1[2], -S[0][0] + S[1][1] - S[2][2], S[1][2] + S[2][1] };
  double N3[4] = { N0[3], N1[3], N2[3], -S[0][0] - S[1][1] + S[2][2] };
  double* N[4] = { N0, N1, N2, N3 };
  double v0[4], v1[4], v2[4], v3[4];
  double* V[4] = { v0, v1, v2, v3 };
  double w[4];
  if (!vtkMath::JacobiN(N, 4, w, V))
  {
    return false;
  }
  // JacobiN sorts the eigenvalues in decreasing order and returns the vectors as columns, so the
  // wanted one is the first column of V and not its first row.
  double q[4] = { V[0][0], V[1][0], V[2][0], V[3][0] };
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(length > 0))
  {
    return false;
  }
  for (double& value : q)
  {
    value /= length;
  }
  double R[3][3];
  vtkMath::QuaternionToMatrix3x3(q, R);
  m = Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      m[4 * r + c] = R[r][c];
    }
    // The translation carries the rotated source centroid onto the target centroid. Without
    // rotation, centroids at x = 1 and x = 4 give a shift of 3.
    m[4 * r + 3] = ct[r] - (R[r][0] * cs[0] + R[r][1] * cs[1] + R[r][2] * cs[2]);
  }
  // Infinite or NaN coordinates would spread into the matrix; callers see a failed fit and not a
  // useless pose.
  for (double value : m)
  {
    if (!std::isfinite(value))
    {
      return false;
    }
  }
  return true;
}

// Angle of the rotation between two rigid matrices, in degrees.
double RotationDifference(const Matrix4& a, const Matrix4& b)
{
  // Adds up the trace of the transposed a times b, which is 1 + 2 cos(angle) for a rotation. A
  // quarter turn has trace 1, so the cosine is 0 and the result 90. Rounding can push the cosine
  // slightly past 1, where acos would give NaN, hence the clamp.
  double trace = 0;
  for (int r = 0; r < 3; ++r)
  {
    for (int k = 0; k < 3; ++k)
    {
      trace += a[4 * k + r] * b[4 * k + r];
    }
  }
  return vtkMath::DegreesFromRadians(std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)));
}

vtkSmartPointer<vtkPoints> AsPoints(const std::vector<double>& xyz)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  // vtkPoints stores floats by default, which would round the voxel means and make the search
  // disagree with the arrays it indexes.
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(static_cast<vtkIdType>(xyz.size() / 3));
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->SetPoint(i, &xyz[3 * static_cast<size_t>(i)]);
  }
  return points;
}

// The voxel means of `points` (and the sums of their normals), voxels in
// the order of their integer coordinates.
void Thin(vtkPoints* points, vtkDataArray* normals, double voxel, std::vector<double>& thinned,
  std::vector<double>& normalSums)
{
  // Points are binned by whole voxels counted from the low corner of the bounds: with voxel size 2
  // and a lowest x of 10, x = 13.5 gives floor(1.75) = 1. The voxel size must be positive, which
  // BuildFeatureCloud checks.
  const vtkIdType n = points->GetNumberOfPoints();
  double bounds[6];
  points->GetBounds(bounds);
  using Key = std::tuple<long long, long long, long long, vtkIdType>;
  std::vector<Key> keys(static_cast<size_t>(n));
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      keys[static_cast<size_t>(i)] =
        Key(static_cast<long long>(std::floor((p[0] - bounds[0]) / voxel)),
          static_cast<long long>(std::floor((p[1] - bounds[2]) / voxel)),
          static_cast<long long>(std::floor((p[2] - bounds[4]) / voxel)), i);
    }
  });
  // The point id is the last part of the key, so no two keys are equal. The points of a voxel are
  // therefore summed in the same order on each run, and even the rounding repeats.
  vtkSMPTools::Sort(keys.begin(), keys.end());
  thinned.clear();
  normalSums.clear();
  for (size_t first = 0; first < keys.size();)
  {
    size_t last = first;
    double sum[3] = { 0, 0, 0 }, normal[3] = { 0, 0, 0 };
    // After sorting, a voxel is one run of equal coordinates, and last stops one past its end.
    while (last < keys.size() && std::get<0>(keys[last]) == std::get<0>(keys[first]) &&
      std::get<1>(keys[last]) == std::get<1>(keys[first]) &&
      std::get<2>(keys[last]) == std::get<2>(keys[first]))
    {
      const vtkIdType id = std::get<3>(keys[last]);
      double p[3];
      points->GetPoint(id, p);
      for (int k = 0; k < 3; ++k)
      {
        sum[k] += p[k];
      }
      if (normals)
      {
        double m[3];
        normals->GetTuple(id, m);
        for (int k = 0; k < 3; ++k)
        {
          // A non-finite component counts as zero, so that one bad input normal does not spoil the
          // sum of its voxel.
          normal[k] += std::isfinite(m[k]) ? m[k] : 0;
        }
      }
      ++last;
    }
    const double count = static_cast<double>(last - first);
    for (int k = 0; k < 3; ++k)
    {
      thinned.push_back(sum[k] / count);
      // The sum is not normalised; BuildFeatureCloud only reads its direction to decide the sign
      // of the fitted normal.
      normalSums.push_back(normal[k]);
    }
    first = last;
  }
}

// The nearest thinned points of every thinned point within `radius` (at
// most `most`, at least `least` however far), itself first.
std::vector<std::vector<vtkIdType>> Neighbourhoods(const PointNeighbourSearch& search,
  const std::vector<double>& xyz, double radius, int most, int least)
{
  const vtkIdType n = static_cast<vtkIdType>(xyz.size() / 3);
  std::vector<std::vector<vtkIdType>> rows(static_cast<size_t>(n));
  const double radius2 = radius * radius;
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    // The scratch buffers live inside the chunk because they are changed by each search and must
    // not be shared between threads.
    PointNeighbourSearch::Scratch scratch;
    std::vector<vtkIdType> ids;
    for (vtkIdType i = begin; i < end; ++i)
    {
      const double* p = &xyz[3 * static_cast<size_t>(i)];
      search.FindClosestN(p, most, ids, scratch);
      size_t keep = 0;
      // Relies on the ids coming nearest first, so the first one outside the radius ends the row.
      // With least = 5 and only three points inside the radius, five are still kept, if the search
      // found that many.
      while (keep < ids.size() &&
        (static_cast<int>(keep) < least ||
          vtkMath::Distance2BetweenPoints(p, &xyz[3 * static_cast<size_t>(ids[keep])]) <= radius2))
      {
        ++keep;
      }
      ids.resize(keep);
      rows[static_cast<size_t>(i)] = ids;
    }
  });
  return rows;
}

// Plane-fit normals of the thinned points.
void FitNormals(const std::vector<double>& xyz, const std::vector<std::vector<vtkIdType>>& rows,
  std::vector<double>& normals)
{
  // The normal is the direction in which the neighbours scatter least about their mean. Its sign
  // is arbitrary here, and where a consistent side matters the caller must settle it afterwards.
  const vtkIdType n = static_cast<vtkIdType>(xyz.size() / 3);
  normals.assign(xyz.size(), 0.0);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const auto& row = rows[static_cast<size_t>(i)];
      double c[3] = { 0, 0, 0 };
      for (vtkIdType id : row)
      {
        for (int k = 0; k < 3; ++k)
        {
          c[k] += xyz[3 * static_cast<size_t>(id) + k];
        }
      }
      for (double& value : c)
      {
        // An empty row would divide by zero; the maximum avoids that, and the row then gets the
        // default normal below.
        value /= static_cast<double>(std::max<size_t>(row.size(), 1));
      }
      double a[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
      for (vtkIdType id : row)
      {
        const double* p = &xyz[3 * static_cast<size_t>(id)];
        const double d[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
        for (int r = 0; r < 3; ++r)
        {
          // Only the entries on and above the diagonal are summed, since the matrix is symmetric;
          // those below stay zero.
          for (int k = r; k < 3; ++k)
          {
            a[r][k] += d[r] * d[k];
          }
        }
      }
      double values[3], normal[3] = { 0, 0, 1 };
      // Fewer than three points do not span a plane. The z axis stands in, so that later steps
      // always have a unit vector to work with.
      if (row.size() < 3 || !SmallestEigenvector(a, values, normal))
      {
        normal[0] = 0;
        normal[1] = 0;
        normal[2] = 1;
      }
      std::copy(normal, normal + 3, &normals[3 * static_cast<size_t>(i)]);
    }
  });
}

// Signs the normals consistently: along a spanning tree of the neighbour
// graph that follows the most parallel normals first (Hoppe et al. 1992),
// each component turned so that its normals point away from the centroid
// of all points on the whole.
void OrientByPropagation(const std::vector<double>& xyz,
  const std::vector<std::vector<vtkIdType>>& rows, std::vector<double>& normals)
{
  // Grows the tree in the manner of Prim: the queue hands out the cheapest edge to a point not yet
  // signed, and that point is turned to agree with the one it was reached from. Neighbour lists
  // need not be symmetric, so a component is whatever can be reached from its seed and has not
  // been signed before.
  const size_t n = xyz.size() / 3;
  double centroid[3] = { 0, 0, 0 };
  for (size_t i = 0; i < n; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      centroid[k] += xyz[3 * i + k] / static_cast<double>(n);
    }
  }
  std::vector<char> done(n, 0);
  using Edge = std::tuple<double, vtkIdType, vtkIdType>; // cost, to, from
  std::priority_queue<Edge, std::vector<Edge>, std::greater<Edge>> queue;
  std::vector<size_t> component;
  for (size_t seed = 0; seed < n; ++seed)
  {
    if (done[seed])
    {
      continue;
    }
    component.clear();
    queue.push(Edge(0.0, static_cast<vtkIdType>(seed), -1));
    while (!queue.empty())
    {
      const auto [cost, to, from] = queue.top();
      queue.pop();
      const size_t i = static_cast<size_t>(to);
      // A point can be queued several times, once per neighbour that saw it. Only its cheapest
      // entry counts, and the later ones are dropped here.
      if (done[i])
      {
        continue;
      }
      done[i] = 1;
      component.push_back(i);
      double* ni = &normals[3 * i];
      if (from >= 0 && vtkMath::Dot(ni, &normals[3 * static_cast<size_t>(from)]) < 0)
      {
        for (int k = 0; k < 3; ++k)
        {
          ni[k] = -ni[k];
        }
      }
      for (vtkIdType j : rows[i])
      {
        if (!done[static_cast<size_t>(j)])
        {
          // Parallel or opposite normals cost 0 and perpendicular ones 1. The absolute value is
          // needed because the sign of the neighbour is not settled yet. Equal costs are ordered
          // by point id, which keeps the result repeatable.
          queue.push(
            Edge(1.0 - std::fabs(vtkMath::Dot(ni, &normals[3 * static_cast<size_t>(j)])), j, to));
        }
      }
    }
    // Sums how far the normals point away from the centroid, weighted by the distance from it. A
    // negative sum means that the component points inwards as a whole, and turning all of it keeps
    // the agreement just established.
    double outward = 0;
    for (size_t i : component)
    {
      const double d[3] = { xyz[3 * i] - centroid[0], xyz[3 * i + 1] - centroid[1],
        xyz[3 * i + 2] - centroid[2] };
      outward += vtkMath::Dot(d, &normals[3 * i]);
    }
    if (outward < 0)
    {
      for (size_t i : component)
      {
        for (int k = 0; k < 3; ++k)
        {
          normals[3 * i + k] = -normals[3 * i + k];
        }
      }
    }
  }
}

// The three angle features of a point pair (Rusu et al.; the pair ordered
// so that the first normal makes the smaller angle with the line between
// them), as bins; false for coincident points.
bool PairBins(const double* p1, const double* n1, const double* p2, const double* n2, int bins[3])
{
  double d[3] = { p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2] };
  const double length = vtkMath::Norm(d);
  if (length == 0)
  {
    return false;
  }
  const double* u = n1;
  const double* other = n2;
  const double angle1 = vtkMath::Dot(n1, d) / length;
  const double angle2 = vtkMath::Dot(n2, d) / length;
  double f3 = angle1;
  // A smaller angle with the line means a larger absolute cosine. Choosing the reference normal
  // this way makes the features the same whichever end of the pair is looked at first, apart from
  // ties.
  if (std::acos(std::fabs(angle1)) > std::acos(std::fabs(angle2)))
  {
    u = n2;
    other = n1;
    for (double& value : d)
    {
      value = -value;
    }
    // The line was reversed along with the roles, so the cosine of the second normal changes sign.
    f3 = -angle2;
  }
  double v[3];
  vtkMath::Cross(d, u, v);
  const double vLength = vtkMath::Norm(v);
  // The reference normal runs along the line, so no plane and no frame is defined. The first two
  // features take the middle bin, which is where the value 0 falls.
  if (vLength == 0)
  {
    bins[0] = FeatureBins / 2;
    bins[1] = FeatureBins / 2;
    bins[2] = std::clamp(static_cast<int>(FeatureBins * (f3 + 1) * 0.5), 0, FeatureBins - 1);
    return true;
  }
  for (double& value : v)
  {
    value /= vLength;
  }
  double w[3];
  vtkMath::Cross(u, v, w);
  const double f2 = vtkMath::Dot(v, other);
  const double f1 = std::atan2(vtkMath::Dot(w, other), vtkMath::Dot(u, other));
  // The largest value of a range lands exactly on FeatureBins, one past the last bin; the clamp
  // puts it back, and also absorbs values that rounding pushed outside.
  bins[0] = std::clamp(
    static_cast<int>(FeatureBins * (f1 + vtkMath::Pi()) / (2 * vtkMath::Pi())), 0, FeatureBins - 1);
  bins[1] = std::clamp(static_cast<int>(FeatureBins * (f2 + 1) * 0.5), 0, FeatureBins - 1);
  bins[2] = std::clamp(static_cast<int>(FeatureBins * (f3 + 1) * 0.5), 0, FeatureBins - 1);
  return true;
}

// Works in two passes: first a histogram set for each point from its own pairs, then the sum of
// the neighbours' sets weighted by inverse distance, plus its own. The normals must have their
// final signs, because the angles change when a normal is flipped.
void Describe(const std::vector<double>& xyz, const std::vector<double>& normals,
  const std::vector<std::vector<vtkIdType>>& rows, std::vector<float>& features)
{
  const vtkIdType n = static_cast<vtkIdType>(xyz.size() / 3);
  std::vector<double> simple(static_cast<size_t>(n) * FeatureLength, 0.0);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const auto& row = rows[static_cast<size_t>(i)];
      if (row.size() < 2)
      {
        continue;
      }
      // The row contains the point itself, hence the minus one. With ten neighbours each adds 10,
      // so each of the three histograms totals 100 unless some neighbours coincide with the point.
      const double increment = 100.0 / static_cast<double>(row.size() - 1);
      double* h = &simple[static_cast<size_t>(i) * FeatureLength];
      const double* p = &xyz[3 * static_cast<size_t>(i)];
      const double* np = &normals[3 * static_cast<size_t>(i)];
      for (vtkIdType j : row)
      {
        if (j == i)
        {
          continue;
        }
        int bins[3];
        if (PairBins(
              p, np, &xyz[3 * static_cast<size_t>(j)], &normals[3 * static_cast<size_t>(j)], bins))
        {
          for (int k = 0; k < 3; ++k)
          {
            h[k * FeatureBins + bins[k]] += increment;
          }
        }
      }
    }
  });
  features.assign(static_cast<size_t>(n) * FeatureLength, 0.0f);
  // This must be a separate loop: it reads the first-pass histograms of neighbours, which other
  // threads may still be filling during the first one.
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const auto& row = rows[static_cast<size_t>(i)];
      const double* p = &xyz[3 * static_cast<size_t>(i)];
      double sum[FeatureLength] = {};
      double totals[3] = { 0, 0, 0 };
      for (vtkIdType j : row)
      {
        const double distance =
          std::sqrt(vtkMath::Distance2BetweenPoints(p, &xyz[3 * static_cast<size_t>(j)]));
        // A neighbour at the same place would have infinite weight, so it is left out along with
        // the point itself.
        if (j == i || distance == 0)
        {
          continue;
        }
        const double* h = &simple[static_cast<size_t>(j) * FeatureLength];
        for (int k = 0; k < FeatureLength; ++k)
        {
          const double value = h[k] / distance;
          totals[k / FeatureBins] += value;
          sum[k] += value;
        }
      }
      const double* own = &simple[static_cast<size_t>(i) * FeatureLength];
      float* f = &features[static_cast<size_t>(i) * FeatureLength];
      for (int k = 0; k < FeatureLength; ++k)
      {
        const double total = totals[k / FeatureBins];
        // The neighbours' share of each histogram is scaled to a total of 100 before the point's
        // own is added, so points with many or close neighbours remain comparable with others. A
        // histogram without neighbour entries keeps only its own part.
        f[k] = static_cast<float>((total != 0 ? sum[k] * 100.0 / total : 0.0) + own[k]);
      }
    }
  });
}

// For every row of `a`, the nearest row of `b` (ties by position).
std::vector<vtkIdType> NearestDescriptors(const FeatureCloud& a, const FeatureCloud& b)
{
  // Compares all pairs of descriptors, so the time grows with the product of the two cloud sizes;
  // the voxel size is what keeps that in hand.
  const vtkIdType na = a.Size(), nb = b.Size();
  std::vector<vtkIdType> nearest(static_cast<size_t>(na), -1);
  vtkSMPTools::For(0, na, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const float* fa = &a.Features[static_cast<size_t>(i) * FeatureLength];
      float best = std::numeric_limits<float>::infinity();
      vtkIdType bestId = -1;
      for (vtkIdType j = 0; j < nb; ++j)
      {
        const float* fb = &b.Features[static_cast<size_t>(j) * FeatureLength];
        float d = 0;
        // The partial sum can only grow, so the loop stops once it reaches the best so far. The
        // strict comparison after it leaves the earlier row in place on a tie.
        for (int k = 0; k < FeatureLength && d < best; ++k)
        {
          const float e = fa[k] - fb[k];
          d += e * e;
        }
        if (d < best)
        {
          best = d;
          bestId = j;
        }
      }
      nearest[static_cast<size_t>(i)] = bestId;
    }
  });
  return nearest;
}

struct Proposal
{
  Matrix4 Matrix;
  vtkIdType Inliers = 0;
};

// The pose of sample `iteration` of the matches, if its three pairs agree
// in their distances and give a fit that carries all three.
bool SamplePose(const std::vector<std::array<double, 6>>& matches, std::uint64_t seed,
  std::uint64_t iteration, double similarity, double inlier2, Matrix4& pose)
{
  // The pose depends only on the matches, the limits, the seed and the iteration number.
  // AlignFeatureClouds uses this to store bare counts and to rebuild the few poses it needs. There
  // must be at least one match, since the draw takes a remainder by their number.
  const std::uint64_t n = matches.size();
  std::uint64_t state = SplitMix(seed ^ SplitMix(iteration));
  size_t picks[3];
  for (int k = 0; k < 3; ++k)
  {
    state = SplitMix(state);
    picks[k] = static_cast<size_t>(state % n);
  }
  // A repeated pick leaves fewer than three distinct pairs. The sample is given up and not
  // redrawn, so each iteration costs a fixed number of draws.
  if (picks[0] == picks[1] || picks[0] == picks[2] || picks[1] == picks[2])
  {
    return false;
  }
  for (int a = 0; a < 3; ++a)
  {
    for (int b = a + 1; b < 3; ++b)
    {
      const auto& pa = matches[picks[a]];
      const auto& pb = matches[picks[b]];
      const double ds = std::sqrt(vtkMath::Distance2BetweenPoints(pa.data(), pb.data()));
      const double dt = std::sqrt(vtkMath::Distance2BetweenPoints(pa.data() + 3, pb.data() + 3));
      // A rigid motion keeps lengths, so a triangle whose sides differ too much cannot come from
      // correct pairs. With similarity 0.9, a source side of 10 and a target side of 8.5 are
      // rejected because 8.5 < 9. This cheap test spares most bad samples the fit.
      if (ds < similarity * dt || dt < similarity * ds || ds == 0)
      {
        return false;
      }
    }
  }
  std::vector<std::array<double, 6>> sample = { matches[picks[0]], matches[picks[1]],
    matches[picks[2]] };
  if (!FitRigid(sample, pose))
  {
    return false;
  }
  // The least-squares fit always returns its best compromise, so it still has to be checked that
  // all three points arrive within the inlier distance.
  for (const auto& pair : sample)
  {
    double moved[3];
    Apply(pose.data(), pair.data(), moved);
    if (vtkMath::Distance2BetweenPoints(moved, pair.data() + 3) > inlier2)
    {
      return false;
    }
  }
  return true;
}

// The limit is squared, like the distance it is compared with. The loop stays serial because
// AlignFeatureClouds already runs whole samples in parallel.
vtkIdType CountInliers(
  const std::vector<std::array<double, 6>>& matches, const Matrix4& pose, double inlier2)
{
  vtkIdType count = 0;
  for (const auto& pair : matches)
  {
    double moved[3];
    Apply(pose.data(), pair.data(), moved);
    count += vtkMath::Distance2BetweenPoints(moved, pair.data() + 3) <= inlier2 ? 1 : 0;
  }
  return count;
}

// Least-squares refit of a pose on the matches it carries.
Matrix4 Refit(
  const std::vector<std::array<double, 6>>& matches, const Matrix4& pose, double inlier2)
{
  std::vector<std::array<double, 6>> kept;
  for (const auto& pair : matches)
  {
    double moved[3];
    Apply(pose.data(), pair.data(), moved);
    if (vtkMath::Distance2BetweenPoints(moved, pair.data() + 3) <= inlier2)
    {
      kept.push_back(pair);
    }
  }
  Matrix4 refit;
  // With fewer than three supporting pairs, or a failed fit, the given pose is handed back
  // unchanged.
  return FitRigid(kept, refit) ? refit : pose;
}

// Solves the 6 x 6 system a x = b (Gaussian elimination with partial
// pivoting); false when it is singular.
bool Solve6(double a[6][6], double b[6], double x[6])
{
  // Both a and b are overwritten during elimination, so a caller that still needs them must keep a
  // copy.
  for (int c = 0; c < 6; ++c)
  {
    int pivot = c;
    for (int r = c + 1; r < 6; ++r)
    {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
      {
        pivot = r;
      }
    }
    // Written as a negated comparison so that a NaN pivot fails as well as a zero one.
    if (!(std::fabs(a[pivot][c]) > 1e-300))
    {
      return false;
    }
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < 6; ++r)
    {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 6; ++k)
      {
        a[r][k] -= f * a[c][k];
      }
      b[r] -= f * b[c];
    }
  }
  // Solves from the last row upwards, since row r needs the unknowns after it.
  for (int r = 5; r >= 0; --r)
  {
    double s = b[r];
    for (int k = r + 1; k < 6; ++k)
    {
      s -= a[r][k] * x[k];
    }
    x[r] = s / a[r][r];
  }
  return true;
}

// The rigid motion of the small rotation vector w and translation t.
Matrix4 SmallMotion(const double x[6])
{
  // The first three values are a rotation vector, its length being the angle in radians, and the
  // last three the translation. The rotation is built exactly through a quaternion and not
  // linearised, so that repeated steps keep the pose rigid. A zero angle skips the division by it
  // and leaves the identity.
  const double w[3] = { x[0], x[1], x[2] };
  const double angle = vtkMath::Norm(w);
  Matrix4 m = Identity();
  if (angle > 0)
  {
    double q[4] = { std::cos(angle / 2), 0, 0, 0 };
    for (int k = 0; k < 3; ++k)
    {
      q[k + 1] = std::sin(angle / 2) * w[k] / angle;
    }
    double R[3][3];
    vtkMath::QuaternionToMatrix3x3(q, R);
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 3; ++c)
      {
        m[4 * r + c] = R[r][c];
      }
    }
  }
  m[3] = x[3];
  m[7] = x[4];
  m[11] = x[5];
  return m;
}

// Point-to-plane ICP of the points `source` (3 per point) onto the points
// `target` with their `normals`, using the pairs within `distance`; stops
// when a step moves less than `stop` (and turns by less than the square of
// PolishStopShare), or when a step cannot be solved.
Matrix4 Polish(const std::vector<double>& source, const std::vector<double>& target,
  const std::vector<double>& normals, const PointNeighbourSearch& search, Matrix4 pose,
  double distance, int iterations, double stop)
{
  const vtkIdType n = static_cast<vtkIdType>(source.size() / 3);
  const double distance2 = distance * distance;
  std::vector<std::array<double, 27>> rows(static_cast<size_t>(n));
  std::vector<vtkIdType> matches(static_cast<size_t>(n));
  std::vector<double> residuals(static_cast<size_t>(n));
  std::vector<double> sizes;
  // Each round pairs the points anew under the current pose, weighs the pairs by their residuals
  // and solves for one small motion. With zero iterations the pose comes back unchanged.
  for (int iteration = 0; iteration < iterations; ++iteration)
  {
    vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType i = begin; i < end; ++i)
      {
        double s[3];
        Apply(pose.data(), &source[3 * static_cast<size_t>(i)], s);
        vtkIdType j = search.FindClosest(s);
        if (j >= 0 &&
          vtkMath::Distance2BetweenPoints(s, &target[3 * static_cast<size_t>(j)]) > distance2)
        {
          j = -1;
        }
        // The value -1 marks a point without a partner. Its residual is left over from an earlier
        // round or zero, so matches has to be consulted before residuals is trusted.
        matches[static_cast<size_t>(i)] = j;
        if (j >= 0)
        {
          const double* t = &target[3 * static_cast<size_t>(j)];
          const double d[3] = { s[0] - t[0], s[1] - t[1], s[2] - t[2] };
          residuals[static_cast<size_t>(i)] = vtkMath::Dot(d, &normals[3 * static_cast<size_t>(j)]);
        }
      }
    });
    // Tukey's biweight on the residuals, scaled by their median absolute
    // value, so that pairs across an edge or past the end of the overlap
    // weigh little or nothing.
    sizes.clear();
    for (vtkIdType i = 0; i < n; ++i)
    {
      if (matches[static_cast<size_t>(i)] >= 0)
      {
        sizes.push_back(std::fabs(residuals[static_cast<size_t>(i)]));
      }
    }
    // Six unknowns need at least six pairs; with fewer the pose reached so far is returned.
    if (sizes.size() < 6)
    {
      break;
    }
    std::nth_element(
      sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    // The two constants multiply to about 6.95. With a pairing distance of 1, a median of 0.02
    // gives a cutoff of about 0.139, while a median of 0.001 would give 0.007 and is raised to
    // 0.05.
    const double cutoff =
      std::max(TukeyConstant * RobustSigma * sizes[sizes.size() / 2], SmallestCutoff * distance);
    // Per-point rows of the normal equations, summed in point order so that
    // the sum is the same on any number of threads.
    vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType i = begin; i < end; ++i)
      {
        auto& row = rows[static_cast<size_t>(i)];
        row.fill(0);
        const vtkIdType j = matches[static_cast<size_t>(i)];
        const double r = residuals[static_cast<size_t>(i)];
        // Beyond the cutoff the weight formula would rise again, so those pairs must be left out
        // explicitly. Their rows stay zero and add nothing to the sums.
        if (j < 0 || std::fabs(r) >= cutoff)
        {
          continue;
        }
        const double u = r / cutoff;
        // A residual at half the cutoff weighs 0.75 squared, about 0.56, and one at zero weighs 1.
        const double w = (1 - u * u) * (1 - u * u);
        double s[3];
        Apply(pose.data(), &source[3 * static_cast<size_t>(i)], s);
        const double* nt = &normals[3 * static_cast<size_t>(j)];
        double c[3];
        // Turning s by a small vector w and shifting it by t changes the plane distance by w · (s
        // x n) + t · n. That is why the cross product fills the rotation half of J and the normal
        // the translation half.
        vtkMath::Cross(s, nt, c);
        const double J[6] = { c[0], c[1], c[2], nt[0], nt[1], nt[2] };
        int k = 0;
        for (int a = 0; a < 6; ++a)
        {
          for (int b = a; b < 6; ++b)
          {
            // The upper triangle of a 6 x 6 matrix has 21 entries, stored in places 0 to 20; the
            // right-hand side follows in 21 to 26. The summing loop below must read them in the
            // same order.
            row[k++] = w * J[a] * J[b];
          }
        }
        for (int a = 0; a < 6; ++a)
        {
          row[21 + a] = -w * J[a] * r;
        }
      }
    });
    double A[6][6] = {}, b[6] = {}, x[6] = {};
    for (const auto& row : rows)
    {
      int k = 0;
      for (int r = 0; r < 6; ++r)
      {
        for (int c = r; c < 6; ++c)
        {
          A[r][c] += row[k++];
        }
        b[r] += row[21 + r];
      }
    }
    for (int r = 0; r < 6; ++r)
    {
      for (int c = 0; c < r; ++c)
      {
        // Only the upper triangle was summed, but Solve6 works on the full matrix, so it is
        // mirrored first.
        A[r][c] = A[c][r];
      }
    }
    if (!Solve6(A, b, x))
    {
      break;
    }
    // The step was solved for points already moved by the pose, so it has to be applied after it,
    // as the left factor.
    pose = Multiply(SmallMotion(x), pose);
    if (vtkMath::Norm(x + 3) < stop && vtkMath::Norm(x) < PolishStopShare * PolishStopShare)
    {
      break;
    }
  }
  return pose;
}

// Up to `samples` points of `points`, evenly spread over their order.
std::vector<double> Samples(vtkPoints* points, int samples)
{
  const vtkIdType n = points->GetNumberOfPoints();
  // The step is rounded up so that the limit holds: 1000 points and 300 samples give step 4 and
  // 250 points, where rounding down would give step 3 and 334.
  const vtkIdType step = std::max<vtkIdType>(1, (n + samples - 1) / std::max(samples, 1));
  std::vector<double> xyz;
  xyz.reserve(static_cast<size_t>(3 * (n / step + 1)));
  for (vtkIdType i = 0; i < n; i += step)
  {
    double p[3];
    points->GetPoint(i, p);
    xyz.insert(xyz.end(), p, p + 3);
  }
  return xyz;
}

std::vector<double> Coordinates(vtkPoints* points)
{
  std::vector<double> xyz(3 * static_cast<size_t>(points->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->GetPoint(i, &xyz[3 * static_cast<size_t>(i)]);
  }
  return xyz;
}
} // namespace

// Takes the median distance from a point to its nearest other point and widens it until about
// count voxels should remain. Returns 0 when there are fewer than two points or count is below 1,
// so a caller must check for that before using it as a voxel size.
double SuggestVoxelSize(vtkPoints* points, int count)
{
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  if (n < 2 || count < 1)
  {
    return 0;
  }
  PointNeighbourSearch search(points);
  const vtkIdType step = std::max<vtkIdType>(1, n / SpacingSamples);
  // Rounded up so that the tail of the cloud is sampled too; the last index, (samples - 1) * step,
  // still lies below n.
  const vtkIdType samples = (n + step - 1) / step;
  std::vector<double> spacing(static_cast<size_t>(samples), 0.0);
  vtkSMPTools::For(0, samples, [&](vtkIdType begin, vtkIdType end) {
    PointNeighbourSearch::Scratch scratch;
    std::vector<vtkIdType> ids;
    for (vtkIdType s = begin; s < end; ++s)
    {
      double p[3];
      points->GetPoint(s * step, p);
      // Two neighbours are asked for because the nearest one to a point of the cloud is the point
      // itself, or one coinciding with it.
      search.FindClosestN(p, 2, ids, scratch);
      spacing[static_cast<size_t>(s)] =
        ids.size() == 2 ? std::sqrt(PointNeighbourSearch::LastDistance2(scratch)) : 0.0;
    }
  });
  std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
  const double median = spacing[spacing.size() / 2];
  // On a surface the number of occupied voxels falls with the square of their size. With 40000
  // points, count 10000 and a median of 0.5 the factor is sqrt(4) = 2 and the result 1. The factor
  // never drops below 1, so a small cloud is not given voxels finer than its spacing.
  return median * std::sqrt(std::max(1.0, static_cast<double>(n) / count));
}

// Returns false for unusable settings, for missing points and when the callback asks to stop. A
// cloud of fewer than four thinned points still returns true, but with zero normals and no
// features, and AlignFeatureClouds then finds no pose for it.
bool BuildFeatureCloud(vtkPoints* points, vtkDataArray* normals,
  const FeatureCloudSettings& settings, FeatureCloud& cloud, const std::function<bool()>& keepGoing)
{
  cloud = FeatureCloud();
  if (!(settings.VoxelSize > 0) || !std::isfinite(settings.VoxelSize) || !points)
  {
    return false;
  }
  cloud.VoxelSize = settings.VoxelSize;
  // Normals that do not fit the points in number or components are ignored, and the signs are then
  // found by propagation.
  if (normals &&
    (normals->GetNumberOfComponents() != 3 ||
      normals->GetNumberOfTuples() != points->GetNumberOfPoints()))
  {
    normals = nullptr;
  }
  std::vector<double> normalSums;
  Thin(points, normals, settings.VoxelSize, cloud.Points, normalSums);
  if (cloud.Size() < 4 || !Continue(keepGoing))
  {
    cloud.Normals.assign(cloud.Points.size(), 0.0);
    return Continue(keepGoing);
  }
  vtkSmartPointer<vtkPoints> thinned = AsPoints(cloud.Points);
  const PointNeighbourSearch search(thinned);
  const int most = std::max(settings.MaximumNeighbours, MinimumPlanePoints);
  const auto planeRows = Neighbourhoods(search, cloud.Points,
    settings.NormalRadius * settings.VoxelSize, NormalNeighbours, MinimumPlanePoints);
  FitNormals(cloud.Points, planeRows, cloud.Normals);
  if (normals)
  {
    // The fitted direction is kept and only its side is taken from the input. Where the summed
    // input normals are zero or perpendicular to it, the fitted sign stays.
    for (size_t i = 0; i < cloud.Normals.size(); i += 3)
    {
      if (vtkMath::Dot(&cloud.Normals[i], &normalSums[i]) < 0)
      {
        for (int k = 0; k < 3; ++k)
        {
          cloud.Normals[i + k] = -cloud.Normals[i + k];
        }
      }
    }
  }
  else
  {
    // The infinite radius makes this a pure nearest-neighbour graph. One more is requested because
    // each row includes the point itself.
    const auto graph = Neighbourhoods(
      search, cloud.Points, std::numeric_limits<double>::infinity(), OrientationNeighbours + 1, 0);
    OrientByPropagation(cloud.Points, graph, cloud.Normals);
  }
  if (!Continue(keepGoing))
  {
    return false;
  }
  // The descriptors use their own radius and neighbour limit and no minimum, so an isolated point
  // may have a row of just itself and a descriptor of zeros.
  const auto featureRows =
    Neighbourhoods(search, cloud.Points, settings.FeatureRadius * settings.VoxelSize, most, 0);
  Describe(cloud.Points, cloud.Normals, featureRows, cloud.Features);
  return Continue(keepGoing);
}

// Fitness is the share of source points that land within distance of a target point, and rms is
// taken over those points alone: 150 of 200 gives 0.75. The two belong together, since a small rms
// may rest on very few points. If either cloud is empty both are 0.
void MeasureFitness(const FeatureCloud& source, const FeatureCloud& target, const double matrix[16],
  double distance, double& fitness, double& rms)
{
  fitness = 0;
  rms = 0;
  if (source.Size() == 0 || target.Size() == 0)
  {
    return;
  }
  vtkSmartPointer<vtkPoints> points = AsPoints(target.Points);
  const PointNeighbourSearch search(points);
  const vtkIdType n = source.Size();
  std::vector<double> d2(static_cast<size_t>(n), -1.0);
  const double limit2 = distance * distance;
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double p[3];
      Apply(matrix, &source.Points[3 * static_cast<size_t>(i)], p);
      const vtkIdType j = search.FindClosest(p);
      const double e2 =
        j < 0 ? -1 : vtkMath::Distance2BetweenPoints(p, &target.Points[3 * static_cast<size_t>(j)]);
      // A negative value marks a point without a partner; the comparisons also turn a NaN distance
      // into that mark.
      d2[static_cast<size_t>(i)] = e2 >= 0 && e2 <= limit2 ? e2 : -1.0;
    }
  });
  vtkIdType kept = 0;
  double sum = 0;
  for (double e2 : d2)
  {
    if (e2 >= 0)
    {
      ++kept;
      sum += e2;
    }
  }
  fitness = static_cast<double>(kept) / static_cast<double>(n);
  rms = kept > 0 ? std::sqrt(sum / static_cast<double>(kept)) : 0.0;
}

// Needs two clouds that BuildFeatureCloud has filled, with at least three descriptors each. Found
// stays at its default when too few pairs or no usable sample turn up, and a cancelled run returns
// without a pose.
FeatureAlignmentResult AlignFeatureClouds(const FeatureCloud& source, const FeatureCloud& target,
  const FeatureAlignmentSettings& settings, const std::function<bool()>& keepGoing)
{
  FeatureAlignmentResult result;
  if (source.Features.size() < 3 * FeatureLength || target.Features.size() < 3 * FeatureLength)
  {
    return result;
  }
  // Mutual nearest descriptors; where too few are mutual, every source
  // point's nearest.
  const std::vector<vtkIdType> forward = NearestDescriptors(source, target);
  const std::vector<vtkIdType> backward = NearestDescriptors(target, source);
  if (!Continue(keepGoing))
  {
    return result;
  }
  std::vector<std::array<double, 6>> matches;
  auto addMatch = [&](size_t i, size_t j) {
    std::array<double, 6> pair;
    std::copy(&source.Points[3 * i], &source.Points[3 * i] + 3, pair.begin());
    std::copy(&target.Points[3 * j], &target.Points[3 * j] + 3, pair.begin() + 3);
    matches.push_back(pair);
  };
  for (size_t i = 0; i < forward.size(); ++i)
  {
    const vtkIdType j = forward[i];
    // A pair is kept only if each descriptor is the other's nearest, which removes most chance
    // resemblances.
    if (j >= 0 && backward[static_cast<size_t>(j)] == static_cast<vtkIdType>(i))
    {
      addMatch(i, static_cast<size_t>(j));
    }
  }
  constexpr size_t FewestMutualMatches = 30;
  if (matches.size() < FewestMutualMatches)
  {
    matches.clear();
    for (size_t i = 0; i < forward.size(); ++i)
    {
      if (forward[i] >= 0)
      {
        addMatch(i, static_cast<size_t>(forward[i]));
      }
    }
  }
  result.Matches = static_cast<vtkIdType>(matches.size());
  if (matches.size() < 3)
  {
    return result;
  }

  // The tolerance is given in voxels of the source cloud and becomes a length here: a setting of
  // 1.5 with voxel size 2 allows 3 units.
  const double inlier = settings.InlierDistance * source.VoxelSize;
  const double inlier2 = inlier * inlier;
  // Inlier counts of all samples drawn (0 for dropped ones).
  std::vector<vtkIdType> counts;
  vtkIdType best = 0;
  const int most = std::max(settings.MaximumIterations, 1);
  while (static_cast<int>(counts.size()) < most)
  {
    const vtkIdType first = static_cast<vtkIdType>(counts.size());
    const vtkIdType batch = std::min<vtkIdType>(SampleBatch, most - first);
    // The vector grows before the parallel loop starts, so that threads only write to existing
    // places. New entries are 0, which is what a dropped sample keeps.
    counts.resize(static_cast<size_t>(first + batch), 0);
    vtkSMPTools::For(first, first + batch, [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType it = begin; it < end; ++it)
      {
        Matrix4 pose;
        if (SamplePose(matches, settings.Seed, static_cast<std::uint64_t>(it),
              settings.EdgeSimilarity, inlier2, pose))
        {
          counts[static_cast<size_t>(it)] = CountInliers(matches, pose, inlier2);
        }
      }
    });
    for (vtkIdType it = first; it < first + batch; ++it)
    {
      best = std::max(best, counts[static_cast<size_t>(it)]);
    }
    if (!Continue(keepGoing))
    {
      return FeatureAlignmentResult();
    }
    const double share = static_cast<double>(best) / static_cast<double>(matches.size());
    const double allInliers = share * share * share;
    // When the best pose carries all matches no further sample can beat it. Leaving here also
    // avoids the logarithm of zero below.
    if (allInliers >= 1)
    {
      break;
    }
    if (allInliers > 0)
    {
      // If a share of the matches is right, three picks are all right with the cube of that share.
      // A share of 0.5 gives 0.125, and a confidence of 0.999 then needs ln(0.001) / ln(0.875),
      // about 52 samples. The minimum from the settings still applies, as an early share is only a
      // rough estimate.
      const double needed = std::log(1 - settings.Confidence) / std::log(1 - allInliers);
      if (static_cast<double>(counts.size()) >=
        std::max(needed, static_cast<double>(settings.MinimumIterations)))
      {
        break;
      }
    }
  }
  result.Iterations = static_cast<int>(counts.size());
  if (best < 3)
  {
    return result;
  }

  // The distinct proposals that carry the most matches, refitted on them,
  // judged by the fitness of the thinned points.
  std::vector<vtkIdType> order(counts.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps samples with equal counts in the order they were drawn, so the choice of
  // candidates is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](vtkIdType a, vtkIdType b) {
    return counts[static_cast<size_t>(a)] > counts[static_cast<size_t>(b)];
  });
  std::vector<Proposal> proposals;
  for (vtkIdType it : order)
  {
    if (counts[static_cast<size_t>(it)] < 3 ||
      static_cast<int>(proposals.size()) >= std::max(settings.Candidates, 1))
    {
      break;
    }
    Matrix4 pose;
    // Draws the same sample again from its number. The return value needs no check, since a count
    // of three or more was only recorded after this call had succeeded.
    SamplePose(matches, settings.Seed, static_cast<std::uint64_t>(it), settings.EdgeSimilarity,
      inlier2, pose);
    // Proposals come in falling order of support, so when two nearly agree the one already held
    // carries at least as many matches. Skipping the other leaves room for really different poses.
    const bool known = std::any_of(proposals.begin(), proposals.end(), [&](const Proposal& p) {
      const double dt[3] = { p.Matrix[3] - pose[3], p.Matrix[7] - pose[7],
        p.Matrix[11] - pose[11] };
      return RotationDifference(p.Matrix, pose) < SameRotationDegrees &&
        vtkMath::Norm(dt) < SameTranslationVoxels * source.VoxelSize;
    });
    if (!known)
    {
      proposals.push_back({ pose, counts[static_cast<size_t>(it)] });
    }
  }
  double bestFitness = -1, bestRMS = 0;
  Matrix4 chosen = Identity();
  vtkIdType chosenInliers = 0;
  for (const Proposal& proposal : proposals)
  {
    // The second refit gathers the supporters again under the improved pose, which can bring in
    // matches that the pose of just three pairs missed.
    const Matrix4 refit = Refit(matches, Refit(matches, proposal.Matrix, inlier2), inlier2);
    double fitness = 0, rms = 0;
    MeasureFitness(source, target, refit.data(), inlier, fitness, rms);
    // The share of covered points decides, and the rms only separates equal shares. Starting at -1
    // lets the first proposal be taken even with a fitness of 0.
    if (fitness > bestFitness || (fitness == bestFitness && rms < bestRMS))
    {
      bestFitness = fitness;
      bestRMS = rms;
      chosen = refit;
      chosenInliers = CountInliers(matches, refit, inlier2);
    }
    if (!Continue(keepGoing))
    {
      return FeatureAlignmentResult();
    }
  }

  vtkSmartPointer<vtkPoints> targetPoints = AsPoints(target.Points);
  const PointNeighbourSearch search(targetPoints);
  // The polished pose, unless it fits worse than the consensus.
  const Matrix4 polished = Polish(source.Points, target.Points, target.Normals, search, chosen,
    inlier, settings.PolishIterations, PolishStopShare * source.VoxelSize);
  double fitness = 0, rms = 0;
  MeasureFitness(source, target, polished.data(), inlier, fitness, rms);
  // Polishing minimises plane distances and not this share, so it can lose coverage; the pose is
  // then discarded. On a tie the polished pose is preferred.
  if (fitness >= bestFitness)
  {
    chosen = polished;
    bestFitness = fitness;
    bestRMS = rms;
  }
  result.Found = true;
  std::copy(chosen.begin(), chosen.end(), result.Matrix);
  result.InlierMatches = chosenInliers;
  result.Fitness = bestFitness;
  result.InlierRMS = bestRMS;
  return result;
}
} // namespace orvane::registration

namespace orvane::registration
{
// The cloud must not be null, as it is read at once. Points, Normals and the search share one
// numbering, which lets an id found by the search index the other two directly.
AlignmentTarget::AlignmentTarget(vtkPoints* points, vtkDataArray* normals)
  : Points(Coordinates(points))
  , Search(std::make_unique<PointNeighbourSearch>(points))
{
  const vtkIdType n = points->GetNumberOfPoints();
  if (normals && normals->GetNumberOfComponents() == 3 && normals->GetNumberOfTuples() == n)
  {
    this->Normals.resize(3 * static_cast<size_t>(n));
    for (vtkIdType i = 0; i < n; ++i)
    {
      double* normal = &this->Normals[3 * static_cast<size_t>(i)];
      normals->GetTuple(i, normal);
      const double length = vtkMath::Normalize(normal);
      // A normal that is zero or not finite cannot be normalised, and the z axis replaces it so
      // that plane distances stay finite.
      if (!(length > 0) || !std::isfinite(length))
      {
        normal[0] = normal[1] = 0;
        normal[2] = 1;
      }
    }
  }
  else
  {
    // These normals are left unsigned. Polish and Measure give the same result for a normal and
    // its opposite, because both the residual and its derivative change sign together.
    const auto rows = Neighbourhoods(*this->Search, this->Points,
      std::numeric_limits<double>::infinity(), TargetNormalNeighbours, 0);
    FitNormals(this->Points, rows, this->Normals);
  }
}

// Defined here because unique_ptr needs the complete PointNeighbourSearch to delete it.
AlignmentTarget::~AlignmentTarget() = default;

// Polishes in as many stages as there are distances, in the given order, each starting from the
// pose the last one reached. A wide distance first catches a rough start, and a narrow one
// afterwards sharpens it. The matrix is both input and output, and an empty list leaves it
// unchanged.
void AlignmentTarget::Refine(vtkPoints* source, const std::vector<double>& distances,
  int iterations, int samples, double matrix[16]) const
{
  const std::vector<double> xyz = Samples(source, samples);
  Matrix4 pose;
  std::copy(matrix, matrix + 16, pose.begin());
  for (double distance : distances)
  {
    pose = Polish(xyz, this->Points, this->Normals, *this->Search, pose, distance, iterations,
      PolishStopShare * distance);
  }
  std::copy(pose.begin(), pose.end(), matrix);
}

// Partners are accepted by their straight distance, but the error is measured to the target plane.
// An offset of (0.3, 0, 0.4) has length 0.5, yet with a normal along z it adds 0.16 and not 0.25.
// Sliding along the surface between target points thus does not count as error.
void AlignmentTarget::Measure(vtkPoints* source, const double matrix[16], double distance,
  int samples, double& share, double& rms) const
{
  const std::vector<double> xyz = Samples(source, samples);
  const vtkIdType n = static_cast<vtkIdType>(xyz.size() / 3);
  std::vector<double> e2(static_cast<size_t>(n), -1.0);
  const double distance2 = distance * distance;
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double s[3];
      Apply(matrix, &xyz[3 * static_cast<size_t>(i)], s);
      const vtkIdType j = this->Search->FindClosest(s);
      if (j < 0)
      {
        continue;
      }
      const double* t = &this->Points[3 * static_cast<size_t>(j)];
      if (vtkMath::Distance2BetweenPoints(s, t) <= distance2)
      {
        const double d[3] = { s[0] - t[0], s[1] - t[1], s[2] - t[2] };
        const double plane = vtkMath::Dot(d, &this->Normals[3 * static_cast<size_t>(j)]);
        e2[static_cast<size_t>(i)] = plane * plane;
      }
    }
  });
  vtkIdType kept = 0;
  double sum = 0;
  for (double value : e2)
  {
    if (value >= 0)
    {
      ++kept;
      sum += value;
    }
  }
  // With no source points, or none near enough, share and rms are both 0, so an rms of 0 means a
  // good fit only if share is positive.
  share = n > 0 ? static_cast<double>(kept) / static_cast<double>(n) : 0.0;
  rms = kept > 0 ? std::sqrt(sum / static_cast<double>(kept)) : 0.0;
}
} // namespace orvane::registration
