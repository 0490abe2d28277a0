/*
 * Turns pairwise motions into one consistent set of view poses and weeds out pairs that do not
 * fit. SolvePoseGraph marks the usable edges, lets Adjust place and refine the poses, then
 * measures the used edges with Disagreement and reruns Adjust from scratch without the worst one
 * that can be spared. Predict links edges to poses: Adjust places and averages views with it, and
 * Disagreement compares against it. Matrices are row-major, so the translation sits in entries 3,
 * 7 and 11, and the formulas rely on the 3x3 part being a pure rotation.
 */
#include "PoseGraph.h"

#include <vtkMath.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <tuple>

namespace orvane::registration
{
namespace
{
// A sweep that moves no pose by more than this (in rotation-matrix entries
// and in translation relative to the largest one) ends the adjustment.
constexpr double StillRotation = 1e-12;
constexpr double StillTranslation = 1e-12;

RigidMatrix IdentityMatrix()
{
  return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
}

// The unit quaternion (w, x, y, z) of a rotation matrix.
void ToQuaternion(const RigidMatrix& m, double q[4])
{
  double R[3][3];
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      R[r][c] = m[4 * r + c];
    }
  }
  vtkMath::Matrix3x3ToQuaternion(R, q);
}

// What the edge says of the pose of `view`, given its other end's pose.
RigidMatrix Predict(const PoseEdge& edge, int view, const std::vector<RigidMatrix>& poses)
{
  // poses[To] * Motion = poses[From].
  return view == edge.From
    ? ComposeRigid(poses[static_cast<size_t>(edge.To)], edge.Motion)
    : ComposeRigid(poses[static_cast<size_t>(edge.From)], InvertRigid(edge.Motion));
}

// The weighted mean of rigid motions: the rotation whose quaternion is the
// principal eigenvector of the weighted sum of q q^T, the mean translation.
RigidMatrix Mean(const std::vector<std::pair<RigidMatrix, double>>& estimates)
{
  // q and -q are the same rotation and give the same q q^T, so their signs need no matching;
  // adding the quaternions themselves could cancel them out.
  double a0[4] = {}, a1[4] = {}, a2[4] = {}, a3[4] = {};
  double* A[4] = { a0, a1, a2, a3 };
  double t[3] = { 0, 0, 0 }, total = 0;
  for (const auto& [m, w] : estimates)
  {
    double q[4];
    ToQuaternion(m, q);
    for (int r = 0; r < 4; ++r)
    {
      for (int c = 0; c < 4; ++c)
      {
        A[r][c] += w * q[r] * q[c];
      }
    }
    for (int k = 0; k < 3; ++k)
    {
      t[k] += w * m[4 * k + 3];
    }
    total += w;
  }
  double v0[4], v1[4], v2[4], v3[4];
  double* V[4] = { v0, v1, v2, v3 };
  double values[4];
  // The first estimate supplies the last row of the result and is the whole answer when the
  // eigenvalue iteration fails. front() needs a non-empty list, which holds because a placed view
  // other than 0 was reached through an edge.
  RigidMatrix mean = estimates.front().first;
  if (!vtkMath::JacobiN(A, 4, values, V))
  {
    return mean;
  }
  // JacobiN stores the eigenvectors in the columns of V by decreasing eigenvalue, so column 0 is
  // the principal one.
  double q[4] = { V[0][0], V[1][0], V[2][0], V[3][0] };
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& value : q)
  {
    value /= length;
  }
  double R[3][3];
  vtkMath::QuaternionToMatrix3x3(q, R);
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      mean[4 * r + c] = R[r][c];
    }
    mean[4 * r + 3] = t[r] / total;
  }
  return mean;
}
} // namespace

RigidMatrix ComposeRigid(const RigidMatrix& a, const RigidMatrix& b)
{
  // The products are accumulated, so c has to start at zero. The result applies b first, then a.
  RigidMatrix c{};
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

// Uses the transpose as the inverse rotation and -R^T t as the translation, which holds only
// without scale or shear. A quarter turn about z with translation (1, 0, 0) gives the inverse
// translation (0, 1, 0).
RigidMatrix InvertRigid(const RigidMatrix& m)
{
  RigidMatrix inverse = IdentityMatrix();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      inverse[4 * r + c] = m[4 * c + r];
    }
  }
  for (int r = 0; r < 3; ++r)
  {
    inverse[4 * r + 3] =
      -(inverse[4 * r] * m[3] + inverse[4 * r + 1] * m[7] + inverse[4 * r + 2] * m[11]);
  }
  return inverse;
}

namespace
{
// Places the views along the heaviest spanning tree from view 0 (Prim,
// ties by edge order) and adjusts all poses over `edges` by Gauss-Seidel
// sweeps; `placed` tells the views reached.
void Adjust(size_t n, const std::vector<PoseEdge>& edges, int iterations,
  std::vector<RigidMatrix>& poses, std::vector<bool>& placed)
{
  poses.assign(n, IdentityMatrix());
  placed.assign(n, false);
  // For each view the indices of the edges at either end, counted within `edges` as passed in,
  // which is the filtered list and not the caller's.
  std::vector<std::vector<size_t>> touching(n);
  for (size_t e = 0; e < edges.size(); ++e)
  {
    touching[static_cast<size_t>(edges[e].From)].push_back(e);
    touching[static_cast<size_t>(edges[e].To)].push_back(e);
  }
  using Step = std::tuple<double, size_t, int>; // -weight, edge, view reached
  // std::greater puts the smallest tuple on top: the negated weight makes that the heaviest edge,
  // and equal weights fall back to the lower edge index.
  std::priority_queue<Step, std::vector<Step>, std::greater<Step>> queue;
  placed[0] = true;
  auto offer = [&](int view) {
    for (size_t e : touching[static_cast<size_t>(view)])
    {
      const int other = edges[e].From == view ? edges[e].To : edges[e].From;
      if (!placed[static_cast<size_t>(other)])
      {
        queue.push(Step(-edges[e].Weight, e, other));
      }
    }
  };
  offer(0);
  while (!queue.empty())
  {
    const size_t e = std::get<1>(queue.top());
    const int view = std::get<2>(queue.top());
    queue.pop();
    // A view is queued once for each edge that offers it; the heaviest comes out first and places
    // it, the later entries are stale.
    if (placed[static_cast<size_t>(view)])
    {
      continue;
    }
    poses[static_cast<size_t>(view)] = Predict(edges[e], view, poses);
    placed[static_cast<size_t>(view)] = true;
    offer(view);
  }

  double scale = 0;
  for (const RigidMatrix& pose : poses)
  {
    scale = std::max({ scale, std::fabs(pose[3]), std::fabs(pose[7]), std::fabs(pose[11]) });
  }
  // Keeps the division below defined when all translations are zero.
  scale = std::max(scale, 1e-300);
  std::vector<std::pair<RigidMatrix, double>> estimates;
  for (int sweep = 0; sweep < iterations; ++sweep)
  {
    double rotationChange = 0, translationChange = 0;
    // View 0 is left out: it anchors the frame, and without a fixed pose the whole set could move
    // together without changing how well the edges agree.
    for (size_t view = 1; view < n; ++view)
    {
      if (!placed[view])
      {
        continue;
      }
      estimates.clear();
      for (size_t e : touching[view])
      {
        // The tree search runs until the queue is empty, so the neighbours of a placed view are
        // placed as well and no estimate comes from an unset pose.
        estimates.emplace_back(Predict(edges[e], static_cast<int>(view), poses), edges[e].Weight);
      }
      const RigidMatrix mean = Mean(estimates);
      for (int r = 0; r < 3; ++r)
      {
        for (int c = 0; c < 3; ++c)
        {
          rotationChange =
            std::max(rotationChange, std::fabs(mean[4 * r + c] - poses[view][4 * r + c]));
        }
        // Relative to the largest translation component: if that is 1000, a shift below 1e-9
        // counts as still.
        translationChange =
          std::max(translationChange, std::fabs(mean[4 * r + 3] - poses[view][4 * r + 3]) / scale);
      }
      // Stored at once, so the views that follow in this sweep already build on the new pose.
      poses[view] = mean;
    }
    if (rotationChange < StillRotation && translationChange < StillTranslation)
    {
      break;
    }
  }
}

// How far the poses contradict an edge, relative to the settings' limits.
double Disagreement(
  const PoseEdge& edge, const std::vector<RigidMatrix>& poses, const PoseGraphSettings& settings)
{
  const RigidMatrix predicted = Predict(edge, edge.From, poses);
  const RigidMatrix& pose = poses[static_cast<size_t>(edge.From)];
  double trace = 0;
  for (int r = 0; r < 3; ++r)
  {
    for (int k = 0; k < 3; ++k)
    {
      // Sums the entrywise products of the two rotations, which is the trace of the rotation
      // between them, 1 + 2 cos(angle).
      trace += predicted[4 * k + r] * pose[4 * k + r];
    }
  }
  // A trace of 3 gives 0 degrees, a trace of 1 gives 90. The clamp stops rounding from pushing the
  // argument past 1, where acos returns NaN.
  const double degrees =
    vtkMath::DegreesFromRadians(std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)));
  const double d[3] = { predicted[3] - pose[3], predicted[7] - pose[7], predicted[11] - pose[11] };
  // The larger ratio counts, so a value above 1 means at least one limit is exceeded: 2 degrees
  // and a shift of 0.5 against limits of 1 and 1 give 2.
  return std::max(degrees / settings.MaximumDegrees, vtkMath::Norm(d) / settings.MaximumShift);
}
} // namespace

bool SolvePoseGraph(int views, const std::vector<PoseEdge>& edges,
  const PoseGraphSettings& settings, std::vector<RigidMatrix>& poses, std::vector<bool>& placed,
  std::vector<bool>& used)
{
  const size_t n = static_cast<size_t>(std::max(views, 0));
  used.assign(edges.size(), false);
  poses.assign(n, IdentityMatrix());
  placed.assign(n, n > 0);
  if (n == 0)
  {
    return true;
  }
  for (size_t e = 0; e < edges.size(); ++e)
  {
    const PoseEdge& edge = edges[e];
    // Adjust indexes its arrays with From and To unchecked, so bad ends must be sorted out here. A
    // NaN weight fails the comparison with 0, an infinite one the finiteness test.
    used[e] = edge.From >= 0 && edge.To >= 0 && edge.From < views && edge.To < views &&
      edge.From != edge.To && edge.Weight > 0 && std::isfinite(edge.Weight);
  }
  auto kept = [&] {
    std::vector<PoseEdge> list;
    for (size_t e = 0; e < edges.size(); ++e)
    {
      if (used[e])
      {
        list.push_back(edges[e]);
      }
    }
    return list;
  };
  Adjust(n, kept(), settings.Iterations, poses, placed);
  // The views joined by all usable edges. An edge may go only if this set stays the same, so the
  // sole link to a view is kept.
  const auto reached = placed;
  for (;;)
  {
    // The edges by how much the poses contradict them, the worst first.
    std::vector<std::pair<double, size_t>> wrong;
    for (size_t e = 0; e < edges.size(); ++e)
    {
      // Testing one end is enough, since an edge's two ends are either both placed or both not.
      if (used[e] && placed[static_cast<size_t>(edges[e].From)])
      {
        const double d = Disagreement(edges[e], poses, settings);
        if (d > 1)
        {
          wrong.emplace_back(-d, e);
        }
      }
    }
    std::sort(wrong.begin(), wrong.end());
    bool dropped = false;
    // At most one edge is dropped per round: a wrong edge bends the poses, so others may look
    // wrong merely because of it and have to be measured again.
    for (const auto& candidate : wrong)
    {
      // kept() reads `used`, so the flag is cleared for the trial and set again below if the trial
      // loses a view.
      used[candidate.second] = false;
      std::vector<RigidMatrix> trial;
      std::vector<bool> trialPlaced;
      Adjust(n, kept(), settings.Iterations, trial, trialPlaced);
      if (trialPlaced == reached)
      {
        poses = trial;
        placed = trialPlaced;
        dropped = true;
        break;
      }
      used[candidate.second] = true;
    }
    // Ends when no edge exceeds the limits or none of those that do can be spared. Every other
    // round removes an edge, so the loop terminates.
    if (!dropped)
    {
      break;
    }
  }
  return std::all_of(placed.begin(), placed.end(), [](bool p) { return p; });
}
} // namespace orvane::registration
