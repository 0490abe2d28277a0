#include <PoseGraph.h>

#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <cmath>

using orvane::registration::ComposeRigid;
using orvane::registration::InvertRigid;
using orvane::registration::PoseEdge;
using orvane::registration::PoseGraphSettings;
using orvane::registration::RigidMatrix;
using orvane::registration::SolvePoseGraph;

namespace
{
RigidMatrix Rigid(double degrees, double ax, double ay, double az, double tx, double ty, double tz)
{
  vtkNew<vtkTransform> t;
  t->PostMultiply();
  t->RotateWXYZ(degrees, ax, ay, az);
  t->Translate(tx, ty, tz);
  RigidMatrix m;
  vtkMatrix4x4::DeepCopy(m.data(), t->GetMatrix());
  return m;
}

// Rotation (degrees) and translation between two rigid matrices.
void Difference(const RigidMatrix& a, const RigidMatrix& b, double& degrees, double& shift)
{
  const RigidMatrix d = ComposeRigid(InvertRigid(a), b);
  degrees = vtkMath::DegreesFromRadians(
    std::acos(std::max(-1.0, std::min(1.0, (d[0] + d[5] + d[10] - 1) / 2))));
  shift = std::sqrt(d[3] * d[3] + d[7] * d[7] + d[11] * d[11]);
}

// The edge from view `from` to view `to` of views placed by `truth`, its
// rotation off by `error` degrees.
PoseEdge Edge(const RigidMatrix truth[], int from, int to, double weight, double error = 0)
{
  PoseEdge edge;
  edge.From = from;
  edge.To = to;
  edge.Motion =
    ComposeRigid(Rigid(error, 0, 0, 1, 0, 0, 0), ComposeRigid(InvertRigid(truth[to]), truth[from]));
  edge.Weight = weight;
  return edge;
}
} // namespace

// Four views in a ring with a diagonal: small errors on two pairs spread
// over the loops; a pair off by 30 degrees is dropped; a fifth view that no
// pair reaches is not placed.
TEST(PoseGraph, ClosesLoopsDropsContradictedPairsAndReportsLoneViews)
{
  const RigidMatrix truth[] = { Rigid(0, 0, 0, 1, 0, 0, 0), Rigid(70, 0, 1, 0, 1, 0, 0),
    Rigid(150, 0.3, 1, 0, 0, 2, 0), Rigid(230, 0, 1, 0.2, -1, 0, 1), Rigid(10, 1, 0, 0, 5, 5, 5) };
  const std::vector<PoseEdge> edges = { Edge(truth, 1, 0, 1, 0.2), Edge(truth, 1, 2, 1),
    Edge(truth, 2, 3, 1, -0.2), Edge(truth, 3, 0, 1), Edge(truth, 2, 0, 0.5, 30),
    Edge(truth, 1, 3, 1) };
  PoseGraphSettings settings;
  std::vector<RigidMatrix> poses;
  std::vector<bool> placed, used;
  EXPECT_TRUE(SolvePoseGraph(4, edges, settings, poses, placed, used));
  EXPECT_EQ(used, (std::vector<bool>{ true, true, true, true, false, true }));
  for (int k = 0; k < 4; ++k)
  {
    SCOPED_TRACE(k);
    double degrees = 0, shift = 0;
    Difference(poses[static_cast<size_t>(k)], truth[k], degrees, shift);
    // No pose is off by as much as an erring pair (a chain of pairs
    // through both would be off by 0.4 degrees).
    EXPECT_LT(degrees, 0.19);
    EXPECT_LT(shift, 0.01);
  }

  EXPECT_FALSE(SolvePoseGraph(5, edges, settings, poses, placed, used));
  EXPECT_EQ(placed, (std::vector<bool>{ true, true, true, true, false }));
}
