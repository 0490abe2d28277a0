#include "CMRFSurfaceReconstruction.h"
#include "MeshChecks.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <Log.h>
#include <Progress.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;

namespace
{
using orvane_test::TempDir;

/// Points only, one vertex cell each, optionally with normals.
vtkSmartPointer<vtkPolyData> Cloud(
  const std::vector<std::array<double, 3>>& xyz, const std::vector<std::array<double, 3>>& n = {})
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  for (const auto& p : xyz)
  {
    const vtkIdType id = points->InsertNextPoint(p.data());
    verts->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(verts);
  if (!n.empty())
  {
    vtkNew<vtkDoubleArray> normals;
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    for (const auto& v : n)
    {
      normals->InsertNextTuple(v.data());
    }
    cloud->GetPointData()->SetNormals(normals);
  }
  return cloud;
}

/// Points uniform on the unit sphere, moved along the radius by Gaussian
/// noise of `noise`, with their true outward normals.
vtkSmartPointer<vtkPolyData> NoisySphere(int n, double noise, unsigned seed = 7)
{
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<std::array<double, 3>> xyz, normals;
  for (int i = 0; i < n; ++i)
  {
    std::array<double, 3> v = { gauss(random), gauss(random), gauss(random) };
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double r = 1 + noise * gauss(random);
    std::array<double, 3> p;
    for (int a = 0; a < 3; ++a)
    {
      v[a] /= length;
      p[a] = r * v[a];
    }
    xyz.push_back(p);
    normals.push_back(v);
  }
  return Cloud(xyz, normals);
}

/// A regular grid of spacing 1 with nx × ny × nz points.
std::vector<std::array<double, 3>> Grid(int nx, int ny, int nz)
{
  std::vector<std::array<double, 3>> xyz;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        xyz.push_back({ double(i), double(j), double(k) });
  return xyz;
}

/// The parameters of a run for input type `type`: the defaults with the
/// normal switches that the type implies.
CMRFSurfaceReconstructionParameters ForInputType(int type)
{
  CMRFSurfaceReconstructionParameters p;
  p.SetInputType(type);
  return p;
}

/// The parameters of a run on points with good normals: no statistics, no
/// normal estimation, so that the distance field and what follows can be
/// controlled directly.
CMRFSurfaceReconstructionParameters GoodNormalsParameters()
{
  CMRFSurfaceReconstructionParameters p = ForInputType(2);
  p.ComputeStatistics = false;
  p.NormalRadius = 0.1;
  p.LocalWeightMaxDist = 0.1;
  // The coarse volume of a unit sphere has voxels of 2 / 8; the first
  // refinement halves them, the second would go below this.
  p.MinCellSize = 0.125;
  return p;
}

struct Topology
{
  vtkIdType Boundary = 0;
  vtkIdType NonManifold = 0;
};

Topology EdgesOf(vtkPolyData* surface)
{
  Topology result;
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(surface);
  edges->BoundaryEdgesOn();
  edges->NonManifoldEdgesOff();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  result.Boundary = edges->GetOutput()->GetNumberOfCells();
  edges->BoundaryEdgesOff();
  edges->NonManifoldEdgesOn();
  edges->Update();
  result.NonManifold = edges->GetOutput()->GetNumberOfCells();
  return result;
}

/// Mean and largest distance of the surface's points to the unit sphere.
void SphereError(vtkPolyData* surface, double& mean, double& largest)
{
  mean = 0;
  largest = 0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    const double e = std::abs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1);
    mean += e;
    largest = std::max(largest, e);
  }
  mean /= std::max<vtkIdType>(1, surface->GetNumberOfPoints());
}

struct Captured
{
  bool Ok = false;
  std::string Message;
  std::string Out;
};

Captured RunCaptured(CMRFSurfaceReconstruction& reconstruction,
  const CMRFSurfaceReconstructionParameters& p, vtkPolyData* input)
{
  Captured result;
  orvane::RecordingLog log;
  result.Ok = reconstruction.Run(p, input, result.Message);
  result.Out = log->Text();
  return result;
}

bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

/// The signed volume a triangle surface encloses (positive when its
/// triangles face outward).
double SignedVolume(vtkPolyData* surface)
{
  double volume = 0;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c)
  {
    surface->GetCellPoints(c, ids);
    if (ids->GetNumberOfIds() != 3)
    {
      continue;
    }
    double a[3], b[3], d[3], cross[3];
    surface->GetPoint(ids->GetId(0), a);
    surface->GetPoint(ids->GetId(1), b);
    surface->GetPoint(ids->GetId(2), d);
    vtkMath::Cross(b, d, cross);
    volume += vtkMath::Dot(a, cross) / 6;
  }
  return volume;
}

/// How far the surface reaches beyond the bounds of `points`, at most over
/// the six sides.
double BeyondBounds(vtkPolyData* surface, vtkPolyData* points)
{
  double inner[6], outer[6];
  points->GetBounds(inner);
  surface->GetBounds(outer);
  double beyond = 0;
  for (int a = 0; a < 3; ++a)
  {
    beyond = std::max({ beyond, inner[2 * a] - outer[2 * a], outer[2 * a + 1] - inner[2 * a + 1] });
  }
  return beyond;
}

/// The number of points the noise cleaning kept, from its log line.
long KeptPoints(const std::string& log)
{
  const size_t at = log.find("Kept ");
  return at == std::string::npos ? -1 : std::stol(log.substr(at + 5));
}
} // namespace

TEST(MRFParameters, InputTypeSetsTheNormalSwitchesAndTheSceneSetOverridesThem)
{
  struct Case
  {
    int Type;
    bool Recompute, Vote, Reference;
  };
  for (const Case& c :
    { Case{ 0, true, true, false }, Case{ 1, true, true, true }, Case{ 2, false, false, true },
      Case{ 3, true, true, true }, Case{ 4, true, true, true }, Case{ 5, false, false, true } })
  {
    SCOPED_TRACE(c.Type);
    CMRFSurfaceReconstructionParameters p;
    p.SetInputType(c.Type);
    EXPECT_EQ(p.RecomputeNormals, c.Recompute);
    EXPECT_EQ(p.OrientByVoting, c.Vote);
    EXPECT_EQ(p.UseInputNormalsInVoting, c.Reference);
  }

  // A fresh block holds the defaults of an interactive run: no diagnostic
  // files, the adaptive radius search, the aggressive crop.
  const CMRFSurfaceReconstructionParameters p;
  EXPECT_EQ(p.InputType, 1);
  EXPECT_EQ(p.DebugLevel, 0);
  EXPECT_EQ(p.PointsPerNormal, -1);
  EXPECT_EQ(p.NumberOfDistances, 5);
  EXPECT_DOUBLE_EQ(p.TriangleSizeFactor, 1.0);
  EXPECT_DOUBLE_EQ(p.GlobalBeta, 0.9);
  EXPECT_EQ(p.Optimisation, 0);
  EXPECT_TRUE(p.ComputeStatistics);
  EXPECT_TRUE(p.AggressiveCrop);
}

TEST(MRFAdaptiveParameters, FollowTheNeighbourDistances)
{
  struct Case
  {
    const char* Name;
    std::vector<std::array<double, 3>> Points;
    double Mean, SDev;
  };
  // Pairs of points 1, 3 and 2 apart, far from each other: neighbour
  // distances 1, 1, 3, 3, 2, 2 (population deviation sqrt(2/3)).
  const std::vector<std::array<double, 3>> pairs = { { 0, 0, 0 }, { 1, 0, 0 }, { 100, 0, 0 },
    { 103, 0, 0 }, { 200, 0, 0 }, { 202, 0, 0 } };
  // Ten points of a grid given twice: their zero distances do not count.
  std::vector<std::array<double, 3>> duplicated = Grid(10, 10, 5);
  for (int i = 0; i < 10; ++i)
  {
    duplicated.push_back(duplicated[static_cast<size_t>(7 * i)]);
  }
  for (const Case& c : { Case{ "grid", Grid(10, 10, 5), 1.0, 0.0 },
         Case{ "grid with duplicates", duplicated, 1.0, 0.0 },
         Case{ "pairs", pairs, 2.0, std::sqrt(2.0 / 3.0) } })
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkPolyData> cloud = Cloud(c.Points);
    CMRFSurfaceReconstructionParameters p;
    CMRFSurfaceReconstruction reconstruction;
    orvane::RecordingLog log;
    ASSERT_TRUE(reconstruction.EstimateAdaptiveParameters(cloud, p));
    EXPECT_TRUE(log->Contains("Estimating parameters"));
    EXPECT_NEAR(p.NormalRadius, 2.5 * c.Mean, 1e-12);
    EXPECT_NEAR(p.MaxPlaneDistance, c.Mean, 1e-12);
    EXPECT_NEAR(p.MinCellSize, 2 * c.Mean, 1e-12);
    EXPECT_NEAR(p.LocalWeightMaxDist, 3 * c.Mean, 1e-12);
    EXPECT_NEAR(p.CliqueNeighbourDistance, c.Mean + 6 * c.SDev, 1e-12);
    EXPECT_EQ(p.MinCliqueSize, static_cast<int>(c.Points.size() / 100));
  }

  // The normals' neighbourhood and the finest voxels follow the noise: a
  // clean surface takes the quiet ones, a cloud as noisy as its spacing the
  // given ones, and so does any cloud with DetailFollowsNoise off.
  {
    const std::vector<std::array<double, 3>> plane = Grid(40, 40, 1);
    struct NoiseCase
    {
      const char* Name;
      vtkSmartPointer<vtkPolyData> Cloud;
      bool Follow;
      double RadiusFactor, CellFactor;
      int Neighbours;
    };
    for (const NoiseCase& c : { NoiseCase{ "clean plane", Cloud(plane), true, 1.5, 1.0, 15 },
           NoiseCase{ "clean plane, fixed", Cloud(plane), false, 2.5, 2.0, 60 },
           NoiseCase{ "noisy sphere", NoisySphere(20000, 0.03), true, 2.5, 2.0, 60 } })
    {
      SCOPED_TRACE(c.Name);
      CMRFSurfaceReconstructionParameters p;
      p.DetailFollowsNoise = c.Follow;
      CMRFSurfaceReconstruction reconstruction;
      ASSERT_TRUE(reconstruction.EstimateAdaptiveParameters(c.Cloud, p));
      EXPECT_NEAR(p.NormalRadius, c.RadiusFactor * p.MaxPlaneDistance, 1e-12);
      EXPECT_NEAR(p.MinCellSize, c.CellFactor * p.MaxPlaneDistance, 1e-12);
      EXPECT_EQ(p.MinimumNeighbours, c.Neighbours);
    }
  }

  // The neighbour distances are found in parallel; the statistics are those
  // of a serial run, bit for bit.
  {
    vtkSmartPointer<vtkPolyData> cloud = NoisySphere(20000, 0.01);
    CMRFSurfaceReconstructionParameters parallel, serial;
    CMRFSurfaceReconstruction reconstruction;
    const std::string backend = vtkSMPTools::GetBackend();
    ASSERT_TRUE(reconstruction.EstimateAdaptiveParameters(cloud, parallel));
    ASSERT_TRUE(vtkSMPTools::SetBackend("Sequential"));
    ASSERT_TRUE(reconstruction.EstimateAdaptiveParameters(cloud, serial));
    vtkSMPTools::SetBackend(backend.c_str());
    EXPECT_EQ(parallel.NormalRadius, serial.NormalRadius);
    EXPECT_EQ(parallel.CliqueNeighbourDistance, serial.CliqueNeighbourDistance);
  }

  // Fewer than five points, or none apart from each other.
  CMRFSurfaceReconstruction reconstruction;
  CMRFSurfaceReconstructionParameters p;
  orvane::RecordingLog log;
  EXPECT_FALSE(reconstruction.EstimateAdaptiveParameters(
    Cloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 }, { 3, 0, 0 } }), p));
  EXPECT_FALSE(reconstruction.EstimateAdaptiveParameters(nullptr, p));
  EXPECT_FALSE(reconstruction.EstimateAdaptiveParameters(
    Cloud(std::vector<std::array<double, 3>>(6, { 1, 2, 3 })), p));
  EXPECT_TRUE(log->Contains("Less than 5 points", orvane::LogLevel::Error));
  // A failed estimate leaves the block as it was.
  EXPECT_DOUBLE_EQ(p.NormalRadius, CMRFSurfaceReconstructionParameters().NormalRadius);
}

TEST(MRFReconstruction, NoisyPointsWithoutNormalsGiveAClosedSurfaceOnTheSphere)
{
  vtkSmartPointer<vtkPolyData> cloud = NoisySphere(3000, 0.002);
  cloud->GetPointData()->SetNormals(nullptr);
  CMRFSurfaceReconstruction reconstruction;
  const Captured run = RunCaptured(reconstruction, ForInputType(0), cloud);
  ASSERT_TRUE(run.Ok) << run.Message;
  EXPECT_TRUE(run.Message.empty());
  for (int stage = 1; stage <= 5; ++stage)
  {
    EXPECT_TRUE(Contains(run.Out, "Stage " + std::to_string(stage) + " ("));
  }

  // Stage 1 derived the parameters from the spacing of the points.
  const CMRFSurfaceReconstructionParameters& used = reconstruction.GetParameters();
  EXPECT_GT(used.NormalRadius, 0.02);
  EXPECT_LT(used.NormalRadius, 0.2);
  EXPECT_EQ(used.MinCliqueSize, 30);

  vtkPolyData* normals = reconstruction.GetNormalData();
  ASSERT_NE(normals, nullptr);
  ASSERT_NE(normals->GetPointData()->GetNormals(), nullptr);
  // Outward, as the points of a closed scan should be.
  vtkIdType outward = 0;
  for (vtkIdType i = 0; i < normals->GetNumberOfPoints(); ++i)
  {
    double p[3], n[3];
    normals->GetPoint(i, p);
    normals->GetPointData()->GetNormals()->GetTuple(i, n);
    outward += p[0] * n[0] + p[1] * n[1] + p[2] * n[2] > 0 ? 1 : 0;
  }
  EXPECT_GT(outward, normals->GetNumberOfPoints() * 99 / 100);

  ASSERT_NE(reconstruction.GetDistanceField(), nullptr);
  vtkPolyData* surface = reconstruction.GetSurface();
  ASSERT_NE(surface, nullptr);
  const Topology topology = EdgesOf(surface);
  EXPECT_EQ(topology.Boundary, 0);
  EXPECT_EQ(topology.NonManifold, 0);
  std::string report;
  EXPECT_TRUE(CheckMeshForNonManifoldEdges(surface, report)) << report;
  double mean = 0, largest = 0;
  SphereError(surface, mean, largest);
  EXPECT_LT(mean, 0.01);
  EXPECT_LT(largest, 0.05);

  // Points cover the whole sphere: cropping keeps it whole.
  ASSERT_NE(reconstruction.GetCroppedSurface(), nullptr);
  EXPECT_EQ(reconstruction.GetCroppedSurface()->GetNumberOfCells(), surface->GetNumberOfCells());
  ASSERT_NE(reconstruction.GetAggressiveCroppedSurface(), nullptr);
  EXPECT_GT(reconstruction.GetAggressiveCroppedSurface()->GetNumberOfCells(), 0);
  EXPECT_EQ(reconstruction.GetAggressiveCroppedSurface()->GetPointData()->GetScalars(), nullptr);
}

TEST(MRFReconstruction, AClosedCloudIsNeverInsideOut)
{
  // A clean sphere from bare points, and with its normals pointing inward,
  // given as good or as approximate normals: the whole surface encloses the
  // sphere with a positive volume and keeps within a few voxels of the
  // points (no shell along the volume's border); the inward normals are
  // found out by the field and turned.
  vtkSmartPointer<vtkPolyData> bare = NoisySphere(3000, 0.0);
  bare->GetPointData()->SetNormals(nullptr);
  vtkSmartPointer<vtkPolyData> inward = NoisySphere(3000, 0.0);
  vtkDataArray* normals = inward->GetPointData()->GetNormals();
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    double n[3];
    normals->GetTuple(i, n);
    normals->SetTuple3(i, -n[0], -n[1], -n[2]);
  }
  struct Case
  {
    const char* Name;
    vtkPolyData* Cloud;
    int Type;
    bool Turned;
  };
  for (const Case& c :
    { Case{ "bare points", bare, 0, false }, Case{ "inward good normals", inward, 2, true },
      Case{ "inward approximate normals", inward, 1, true } })
  {
    SCOPED_TRACE(c.Name);
    CMRFSurfaceReconstruction reconstruction;
    const Captured run = RunCaptured(reconstruction, ForInputType(c.Type), c.Cloud);
    ASSERT_TRUE(run.Ok) << run.Message;
    EXPECT_EQ(reconstruction.GetTurnedInsideOut(), c.Turned);
    EXPECT_EQ(Contains(run.Out, "the normals pointed into the object and were turned"), c.Turned);
    vtkPolyData* surface = reconstruction.GetSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_NEAR(SignedVolume(surface), 4.0 / 3.0 * vtkMath::Pi(), 0.2);
    EXPECT_LT(BeyondBounds(surface, c.Cloud), 0.05);
  }

  // Good normals inward on one half only: the log says so.
  vtkSmartPointer<vtkPolyData> half = NoisySphere(3000, 0.0);
  vtkDataArray* halfNormals = half->GetPointData()->GetNormals();
  for (vtkIdType i = 0; i < halfNormals->GetNumberOfTuples(); ++i)
  {
    double p[3], n[3];
    half->GetPoint(i, p);
    halfNormals->GetTuple(i, n);
    if (p[2] < 0)
    {
      halfNormals->SetTuple3(i, -n[0], -n[1], -n[2]);
    }
  }
  CMRFSurfaceReconstruction reconstruction;
  const Captured run = RunCaptured(reconstruction, ForInputType(2), half);
  EXPECT_TRUE(Contains(run.Out, "The given normals of 50 % of the points point into the object"))
    << run.Out;
}

TEST(MRFReconstruction, ApproximateNormalsKeepTheirOwnSideAcrossAThinWall)
{
  // Two sheets closer than their point spacing, the two faces of a thin
  // wall, with approximate normals pointing away from each other: the
  // neighbourhoods join the sheets into one clique, and the voting alone
  // would give both the side of the majority; each point keeps its own.
  std::vector<std::array<double, 3>> xyz, given;
  for (int i = 0; i < 40; ++i)
  {
    for (int j = 0; j < 40; ++j)
    {
      for (const double side : { -1.0, 1.0 })
      {
        const double x = 0.05 * i + (side > 0 ? 0.0 : 0.025), y = 0.05 * j;
        xyz.push_back({ x, y, 0.01 * side });
        given.push_back({ 0.2 * std::sin(7 * x), 0.2 * std::cos(5 * y), side });
      }
    }
  }
  // Fewer points below, so that the sides do not balance.
  std::vector<std::array<double, 3>> points, normals;
  for (size_t k = 0; k < xyz.size(); ++k)
  {
    if (xyz[k][2] > 0 || k % 6 != 0)
    {
      points.push_back(xyz[k]);
      normals.push_back(given[k]);
    }
  }
  CMRFSurfaceReconstruction reconstruction;
  std::string message;
  ASSERT_TRUE(
    reconstruction.ComputeOrientedNormals(ForInputType(1), Cloud(points, normals), message))
    << message;
  vtkPolyData* oriented = reconstruction.GetNormalData();
  ASSERT_NE(oriented, nullptr);
  ASSERT_GT(oriented->GetNumberOfPoints(), 0);
  vtkIdType against = 0;
  for (vtkIdType i = 0; i < oriented->GetNumberOfPoints(); ++i)
  {
    double p[3], n[3];
    oriented->GetPoint(i, p);
    oriented->GetPointData()->GetNormals()->GetTuple(i, n);
    against += (p[2] > 0) != (n[2] > 0) ? 1 : 0;
  }
  EXPECT_EQ(against, 0) << "of " << oriented->GetNumberOfPoints();
}

TEST(MRFReconstruction, ADensityVariedCloudKeepsItsPointsAndStaysClosed)
{
  // A clean sphere with every point of its upper half and every fifth of
  // its lower half: the cleaning keeps the sparse half's points, and the
  // whole surface is closed and follows both halves.
  vtkSmartPointer<vtkPolyData> full = NoisySphere(15000, 0.0);
  vtkNew<vtkPoints> points;
  for (vtkIdType i = 0; i < full->GetNumberOfPoints(); ++i)
  {
    double p[3];
    full->GetPoint(i, p);
    if (p[2] >= 0 || i % 5 == 0)
    {
      points->InsertNextPoint(p);
    }
  }
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(points);
  CMRFSurfaceReconstruction reconstruction;
  const Captured run = RunCaptured(reconstruction, ForInputType(0), cloud);
  ASSERT_TRUE(run.Ok) << run.Message;
  EXPECT_GE(KeptPoints(run.Out), points->GetNumberOfPoints() * 99 / 100) << run.Out;
  vtkPolyData* surface = reconstruction.GetSurface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(EdgesOf(surface).Boundary, 0);
  double mean = 0, largest = 0;
  SphereError(surface, mean, largest);
  EXPECT_LT(mean, 0.01);
  EXPECT_LT(largest, 0.05);
}

TEST(MRFReconstruction, NoiseAsLargeAsTheSpacingNeedsNoWideningWithPropagation)
{
  // With noise as large as the point spacing the radius derived from the
  // spacing sees mostly noise. The default neighbourhood of at least 30
  // points and the propagation orient every point at the first attempt.
  vtkSmartPointer<vtkPolyData> cloud = NoisySphere(6000, 0.04);
  cloud->GetPointData()->SetNormals(nullptr);
  CMRFSurfaceReconstructionParameters parameters = ForInputType(0);
  CMRFSurfaceReconstruction reconstruction;
  const Captured fresh = RunCaptured(reconstruction, parameters, cloud);
  ASSERT_TRUE(fresh.Ok) << fresh.Message;
  EXPECT_FALSE(Contains(fresh.Out, "Too few consistently oriented normals"));
  ASSERT_NE(reconstruction.GetSurface(), nullptr);
  EXPECT_EQ(EdgesOf(reconstruction.GetSurface()).Boundary, 0);
  double freshMean = 0, freshLargest = 0;
  SphereError(reconstruction.GetSurface(), freshMean, freshLargest);
  EXPECT_LT(freshMean, 0.02);

  // Voting alone, as before: no component of consistent normals is large
  // enough, and a wider neighbourhood is tried.
  parameters.PropagateOrientation = false;
  const Captured run = RunCaptured(reconstruction, parameters, cloud);
  ASSERT_TRUE(run.Ok) << run.Message;
  EXPECT_TRUE(Contains(run.Out,
    "Less than 5 points in oriented normals cloud\nToo few "
    "consistently oriented normals; estimating again with a twice "
    "larger search radius\n"));
  vtkPolyData* surface = reconstruction.GetSurface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(EdgesOf(surface).Boundary, 0);
  double mean = 0, largest = 0;
  SphereError(surface, mean, largest);
  EXPECT_LT(mean, 0.02);

  // The same radius given by the caller is used as given.
  CMRFSurfaceReconstructionParameters given = parameters;
  ASSERT_TRUE(reconstruction.EstimateAdaptiveParameters(cloud, given));
  given.ComputeStatistics = false;
  const Captured manual = RunCaptured(reconstruction, given, cloud);
  EXPECT_FALSE(manual.Ok);
  EXPECT_FALSE(Contains(manual.Out, "Too few consistently oriented normals"));
  EXPECT_EQ(manual.Message,
    "Could not calculate normals: less than 5 points in oriented normals "
    "cloud (0 left after orientation; the components are too small)");
}

TEST(MRFReconstruction, NormalsKeepThePointOrderAndDoNotDependOnIt)
{
  // The normals of every point come out in the input's order, whatever
  // order the points came in: a shuffled cloud gives the same normals,
  // shuffled alike.
  vtkSmartPointer<vtkPolyData> cloud = NoisySphere(3000, 0.03);
  cloud->GetPointData()->SetNormals(nullptr);
  const vtkIdType n = cloud->GetNumberOfPoints();
  std::vector<vtkIdType> shuffle(static_cast<size_t>(n));
  for (vtkIdType i = 0; i < n; ++i)
  {
    shuffle[i] = i;
  }
  std::shuffle(shuffle.begin(), shuffle.end(), std::mt19937(11));
  std::vector<std::array<double, 3>> shuffledXYZ;
  for (vtkIdType i : shuffle)
  {
    std::array<double, 3> p;
    cloud->GetPoint(i, p.data());
    shuffledXYZ.push_back(p);
  }
  vtkSmartPointer<vtkPolyData> shuffled = Cloud(shuffledXYZ);

  CMRFSurfaceReconstructionParameters parameters = ForInputType(0);
  parameters.KeepAllPoints = true;
  CMRFSurfaceReconstruction first, second;
  std::string message;
  ASSERT_TRUE(first.ComputeOrientedNormals(parameters, cloud, message)) << message;
  ASSERT_TRUE(second.ComputeOrientedNormals(parameters, shuffled, message)) << message;
  vtkPolyData* a = first.GetNormalData();
  vtkPolyData* b = second.GetNormalData();
  ASSERT_EQ(a->GetNumberOfPoints(), n);
  ASSERT_EQ(b->GetNumberOfPoints(), n);
  vtkDataArray* na = a->GetPointData()->GetNormals();
  vtkDataArray* nb = b->GetPointData()->GetNormals();
  ASSERT_TRUE(na && nb);
  int inward = 0;
  for (vtkIdType k = 0; k < n; ++k)
  {
    const vtkIdType i = shuffle[k];
    double p[3], q[3], u[3], v[3];
    cloud->GetPoint(i, p);
    a->GetPoint(i, q);
    ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "point " << i;
    b->GetPoint(k, q);
    ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "shuffled point " << k;
    na->GetTuple(i, u);
    nb->GetTuple(k, v);
    ASSERT_TRUE(u[0] == v[0] && u[1] == v[1] && u[2] == v[2]) << "normal of point " << i;
    inward += vtkMath::Dot(p, u) < 0 ? 1 : 0;
  }
  EXPECT_EQ(inward, 0);
}

TEST(MRFReconstruction, TheWholeSurfaceIsClosedEvenWhereTheScanSawNothing)
{
  // Only the upper half of a sphere was scanned. Within the volume the
  // level set of the lower half runs on into the volume's border; the
  // surface is closed along it, and the crop takes that part away again.
  vtkSmartPointer<vtkPolyData> sphere = NoisySphere(6000, 0.0);
  std::vector<std::array<double, 3>> xyz, normals;
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    double p[3], n[3];
    sphere->GetPoint(i, p);
    sphere->GetPointData()->GetNormals()->GetTuple(i, n);
    if (p[2] > 0)
    {
      xyz.push_back({ p[0], p[1], p[2] });
      normals.push_back({ n[0], n[1], n[2] });
    }
  }
  const CMRFSurfaceReconstructionParameters goodNormals = ForInputType(2);
  CMRFSurfaceReconstruction reconstruction;
  const Captured run = RunCaptured(reconstruction, goodNormals, Cloud(xyz, normals));
  ASSERT_TRUE(run.Ok) << run.Message;
  const Topology whole = EdgesOf(reconstruction.GetSurface());
  EXPECT_EQ(whole.Boundary, 0);
  EXPECT_EQ(whole.NonManifold, 0);
  // The cropped surface is the scanned cap, open where the scan ended.
  vtkPolyData* cropped = reconstruction.GetCroppedSurface();
  ASSERT_NE(cropped, nullptr);
  EXPECT_GT(EdgesOf(cropped).Boundary, 0);
  double bounds[6];
  cropped->GetBounds(bounds);
  EXPECT_GT(bounds[5], 0.95);
  EXPECT_GT(bounds[4], -0.3);
}

TEST(MRFReconstruction, RefinementStopsWhenTheVolumeNoLongerGrows)
{
  CMRFSurfaceReconstruction reconstruction;
  const Captured run = RunCaptured(reconstruction, GoodNormalsParameters(), NoisySphere(1500, 0.0));
  ASSERT_TRUE(run.Ok) << run.Message;
  EXPECT_TRUE(Contains(run.Out, "Iteration 2\nLimit reached with ("));
  EXPECT_TRUE(Contains(run.Out, " increase in volume size to small\n"));
  EXPECT_FALSE(Contains(run.Out, " samplespacing less than minimum spacing"));
  EXPECT_FALSE(Contains(run.Out, "Iteration 3\n"));
  // One refinement at the smallest voxel size.
  ASSERT_NE(reconstruction.GetDistanceField(), nullptr);
  EXPECT_DOUBLE_EQ(reconstruction.GetDistanceField()->GetSpacing()[0], 0.125);

  // A voxel budget that no level fits: the refinement stops at once and the
  // coarse volume is the result.
  CMRFSurfaceReconstructionParameters tight = GoodNormalsParameters();
  tight.MaxVoxels = 1000;
  const Captured coarse = RunCaptured(reconstruction, tight, NoisySphere(1500, 0.0));
  ASSERT_TRUE(coarse.Ok) << coarse.Message;
  EXPECT_TRUE(Contains(coarse.Out, "Iteration 1\nLimit reached with ("));
  EXPECT_TRUE(Contains(coarse.Out, " max volume size reached\n"));
  EXPECT_NEAR(reconstruction.GetDistanceField()->GetSpacing()[0], 0.25, 0.01);
}

TEST(MRFReconstruction, FailingNormalsStopTheRunAndASecondRunStartsFromScratch)
{
  CMRFSurfaceReconstruction reconstruction;
  ASSERT_TRUE(RunCaptured(reconstruction, GoodNormalsParameters(), NoisySphere(1500, 0.0)).Ok);
  ASSERT_NE(reconstruction.GetSurface(), nullptr);

  // A small block of grid points: no neighbourhood is planar, so PCA, even
  // with a wider neighbourhood, leaves no normals to orient.
  const CMRFSurfaceReconstructionParameters bare = ForInputType(0);
  const Captured run = RunCaptured(reconstruction, bare, Cloud(Grid(3, 3, 3)));
  EXPECT_FALSE(run.Ok);
  EXPECT_EQ(run.Message.rfind(
              "Could not calculate normals: less than 5 points in oriented normals cloud", 0),
    0u)
    << run.Message;
  EXPECT_TRUE(Contains(run.Out, "Less than 5 points in oriented normals cloud"));
  EXPECT_FALSE(Contains(run.Out, "Computing initial distance map"));
  EXPECT_EQ(reconstruction.GetNormalData(), nullptr);
  EXPECT_EQ(reconstruction.GetDistanceField(), nullptr);
  EXPECT_EQ(reconstruction.GetSurface(), nullptr);
  EXPECT_EQ(reconstruction.GetCroppedSurface(), nullptr);
  EXPECT_EQ(reconstruction.GetAggressiveCroppedSurface(), nullptr);

  // The oriented normals alone fail the same way, under their own name.
  std::string message;
  EXPECT_FALSE(reconstruction.ComputeOrientedNormals(bare, Cloud(Grid(3, 3, 3)), message));
  EXPECT_EQ(message.rfind("Could not calculate normals: ", 0), 0u) << message;
}

TEST(MRFReconstruction, BadInputFailsWithTheReason)
{
  std::vector<std::array<double, 3>> withNaN = Grid(4, 4, 4);
  withNaN[5][1] = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::array<double, 3>> flatNormals(100, { 0, 0, 1 });
  std::vector<std::array<double, 3>> almostFlat = Grid(10, 10, 1);
  almostFlat[0][2] = 1e-9;
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Input;
    int Type;
    std::string Message;
  };
  const Case cases[] = {
    { "no input", nullptr, 0, "Could not calculate input statistics: could not read _raw.vtk" },
    { "empty", vtkSmartPointer<vtkPolyData>::New(), 0,
      "Could not calculate input statistics: the input has no points" },
    { "NaN", Cloud(withNaN), 0,
      "Could not calculate input statistics: the input has points with non-finite coordinates" },
    { "four points", Cloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }), 0,
      "Could not calculate input statistics: less than 5 points in the input" },
    { "all coincident", Cloud(std::vector<std::array<double, 3>>(8, { 1, 1, 1 })), 0,
      "Could not calculate input statistics: all input points coincide" },
    { "flat", Cloud(Grid(10, 10, 1), flatNormals), 2,
      "Could not compute the distance field: the points are flat: no extent along z" },
    // Its coarse volume would need billions of voxels.
    { "almost flat", Cloud(almostFlat, flatNormals), 2,
      "Could not compute the distance field: Cannot make a volume for this input" },
    { "good normals missing", Cloud(Grid(5, 5, 5)), 2,
      "Could not calculate normals: the input has no point normals" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // Good normals used as they are.
    CMRFSurfaceReconstruction reconstruction;
    const Captured run = RunCaptured(reconstruction, ForInputType(c.Type), c.Input);
    EXPECT_FALSE(run.Ok);
    EXPECT_EQ(run.Message.rfind(c.Message, 0), 0u) << run.Message;
    EXPECT_EQ(reconstruction.GetDistanceField(), nullptr);
    EXPECT_EQ(reconstruction.GetSurface(), nullptr);
  }

  // Statistics first: the oriented normals report a bad input under that name.
  CMRFSurfaceReconstruction reconstruction;
  std::string message;
  EXPECT_FALSE(reconstruction.ComputeOrientedNormals(ForInputType(1), Cloud(withNaN), message));
  EXPECT_EQ(message.rfind("Could not calculate input statistics: ", 0), 0u) << message;
}

TEST(MRFReconstruction, DiagnosticFilesAndResuming)
{
  TempDir dir;
  CMRFSurfaceReconstructionParameters p = GoodNormalsParameters();
  p.DebugLevel = 3;
  p.OutputDirectory = dir.Path() + "/";
  p.OutputName = "scan";
  vtkSmartPointer<vtkPolyData> cloud = NoisySphere(1500, 0.0);
  CMRFSurfaceReconstruction first;
  const Captured run = RunCaptured(first, p, cloud);
  ASSERT_TRUE(run.Ok) << run.Message;

  std::vector<std::string> expected = { "_AdaptiveParameters.txt", "_PointCloudStatistics.txt",
    "_Orientednormals.vtk", "_DistanceField_Timings.txt", "_MRFDistanceField.vti",
    "_DistanceField_Bounds.txt", "_DistanceField_CellSize.txt", "_MRFSurface.vtk",
    "_MRFSurface_marked.vtk", "_MRFSurface_cropped.vtk", "_MRFSurface_Aggresive_cropped.vtk" };
  // The coarse volume and the one refinement level.
  for (const char* level : { "0", "1" })
  {
    const std::string k = level;
    for (const std::string& name : { "_DistanceField_Bounds_it" + k + ".vtk",
           "_DistanceField_Dimensions_it" + k + ".txt", "_DistanceField_Bounds_it" + k + ".txt",
           "_DistanceField_Spacing_it" + k + ".txt", "_DistanceField_VoxelSize_it" + k + ".vtk" })
    {
      expected.push_back(name);
    }
  }
  std::vector<std::string> files = orvane_test::ListDir(dir.Path());
  for (const std::string& suffix : expected)
  {
    EXPECT_TRUE(orvane_test::FileExists(dir.File("scan" + suffix))) << suffix;
  }
  // Nothing else, no temporary files left behind, no PCA output (the
  // normals were the input's).
  EXPECT_EQ(files.size(), expected.size());
  const std::string statistics = orvane_test::ReadBytes(dir.File("scan_PointCloudStatistics.txt"));
  EXPECT_EQ(statistics.rfind("Point cloud neighbour point distances: \n Min: ", 0), 0u);
  EXPECT_TRUE(Contains(statistics, "\n 99% fractile: "));
  EXPECT_EQ(orvane_test::ReadBytes(dir.File("scan_DistanceField_CellSize.txt")), "0.125");
  EXPECT_TRUE(Contains(
    orvane_test::ReadBytes(dir.File("scan_AdaptiveParameters.txt")), "\nMinCellSize 0.125\n"));

  // Resuming after the distance field: stages 2 and 3 are skipped, the
  // surface is made again from the stored field and cropped with the stored
  // normals.
  std::filesystem::remove(dir.File("scan_MRFSurface.vtk"));
  std::filesystem::remove(dir.File("scan_MRFSurface_marked.vtk"));
  p.ResumeTag = "again";
  CMRFSurfaceReconstruction resumed;
  const Captured again = RunCaptured(resumed, p, cloud);
  ASSERT_TRUE(again.Ok) << again.Message;
  EXPECT_FALSE(Contains(again.Out, "Estimating normals"));
  EXPECT_FALSE(Contains(again.Out, "Computing initial distance map"));
  EXPECT_TRUE(Contains(again.Out, "Extracting isosurface from distance map"));
  EXPECT_EQ(resumed.GetNormalData()->GetNumberOfPoints(), cloud->GetNumberOfPoints());
  ASSERT_NE(resumed.GetSurface(), nullptr);
  EXPECT_EQ(resumed.GetSurface()->GetNumberOfPoints(), first.GetSurface()->GetNumberOfPoints());
  ASSERT_NE(resumed.GetCroppedSurface(), nullptr);
  EXPECT_TRUE(orvane_test::FileExists(dir.File("scan_MRFSurface_marked.vtk")));

  // A stored result that cannot be read fails the stage that needs it, which
  // names the file.
  std::filesystem::remove(dir.File("scan_MRFSurface_marked.vtk"));
  orvane_test::WriteText(dir.File("scan_MRFDistanceField.vti"), "not an image");
  p.DebugLevel = 0;
  const Captured broken = RunCaptured(resumed, p, cloud);
  EXPECT_FALSE(broken.Ok);
  const std::string path = dir.File("scan_MRFDistanceField.vti");
  EXPECT_TRUE(Contains(broken.Out, "Could not read " + path));
  EXPECT_EQ(broken.Message, "Could not crop the surface: could not read " + path);
}

namespace
{
/// What a progress handle was told: the stages in order, and for each the
/// fractions reported in it.
struct StageRecord
{
  std::mutex Lock;
  std::vector<std::string> Stages;
  std::vector<std::vector<double>> Fractions;
  void Add(const orvane::ProgressState& state)
  {
    std::lock_guard<std::mutex> lock(this->Lock);
    if (state.NewStage)
    {
      this->Stages.push_back(state.Stage);
      this->Fractions.emplace_back();
    }
    else if (!this->Fractions.empty())
    {
      this->Fractions.back().push_back(state.Fraction);
    }
  }
};

} // namespace

TEST(MRFReconstructionProgress, StagesAreNamedInOrderAndCancelsStopTheRun)
{
  vtkSmartPointer<vtkPolyData> cloud = NoisySphere(6000, 0.002);
  cloud->GetPointData()->SetNormals(nullptr);
  const CMRFSurfaceReconstructionParameters parameters = ForInputType(0);

  // A full run: every stage named, in order, its fractions never going back.
  StageRecord full;
  orvane::Progress progress([&](const orvane::ProgressState& s) { full.Add(s); });
  CMRFSurfaceReconstruction reconstruction;
  reconstruction.SetProgress(&progress);
  std::string message;
  ASSERT_TRUE(reconstruction.Run(parameters, cloud, message)) << message;
  ASSERT_GE(full.Stages.size(), 7u);
  EXPECT_EQ(full.Stages[0], "Point statistics");
  EXPECT_EQ(full.Stages[1], "Normals");
  EXPECT_EQ(full.Stages[2], "Distance field");
  EXPECT_EQ(full.Stages[3], "Distance field level 1");
  const size_t n = full.Stages.size();
  EXPECT_EQ(full.Stages[n - 3], "Surface");
  EXPECT_EQ(full.Stages[n - 2], "Remeshing");
  EXPECT_EQ(full.Stages[n - 1], "Cropping");
  for (size_t i = 0; i < n; ++i)
  {
    SCOPED_TRACE(full.Stages[i]);
    const std::vector<double>& f = full.Fractions[i];
    const auto back = std::is_sorted_until(f.begin(), f.end());
    EXPECT_TRUE(back == f.end()) << "goes back to " << *back << " after " << *(back - 1);
    if (i < n - 3 || i == n - 1)
    {
      // The stages run by filters end at 1.
      ASSERT_FALSE(f.empty());
      EXPECT_NEAR(f.back(), 1.0, 1e-12);
    }
  }

  // A cancel when the distance field starts: nothing after it runs, the
  // result is "Cancelled" and the input is untouched.
  const vtkIdType inputPoints = cloud->GetNumberOfPoints();
  StageRecord cut;
  orvane::Progress atField;
  atField.SetObserver([&](const orvane::ProgressState& s) {
    cut.Add(s);
    if (s.Stage == "Distance field")
    {
      atField.RequestCancel();
    }
  });
  CMRFSurfaceReconstruction cancelled;
  cancelled.SetProgress(&atField);
  EXPECT_FALSE(cancelled.Run(parameters, cloud, message));
  EXPECT_EQ(message, orvane::CancelledMessage);
  EXPECT_EQ(cut.Stages.back(), "Distance field");
  EXPECT_EQ(cancelled.GetDistanceField(), nullptr);
  EXPECT_EQ(cancelled.GetSurface(), nullptr);
  EXPECT_EQ(cloud->GetNumberOfPoints(), inputPoints);
  EXPECT_EQ(cloud->GetPointData()->GetNormals(), nullptr);

  // A cancel from another thread while the first refinement level runs: the
  // level's first report waits until the other thread has asked, and the
  // run ends within that level (judged by what ran after the request, not
  // by time).
  std::mutex gate;
  std::condition_variable asked;
  bool levelStarted = false;
  bool cancelRequested = false;
  std::vector<orvane::ProgressState> afterRequest;
  orvane::Progress remote;
  remote.SetObserver([&](const orvane::ProgressState& s) {
    std::unique_lock<std::mutex> lock(gate);
    if (cancelRequested)
    {
      afterRequest.push_back(s);
      return;
    }
    if (s.Stage == "Distance field level 1")
    {
      levelStarted = true;
      asked.notify_all();
      asked.wait(lock, [&] { return cancelRequested; });
    }
  });
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(gate);
    asked.wait(lock, [&] { return levelStarted; });
    remote.RequestCancel();
    cancelRequested = true;
    asked.notify_all();
  });
  CMRFSurfaceReconstruction stopped;
  stopped.SetProgress(&remote);
  const bool ran = stopped.Run(parameters, cloud, message);
  canceller.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(message, orvane::CancelledMessage);
  EXPECT_EQ(stopped.GetSurface(), nullptr);
  for (const orvane::ProgressState& state : afterRequest)
  {
    EXPECT_EQ(state.Stage, "Distance field level 1");
    EXPECT_LT(state.Fraction, 1.0);
  }

  // The oriented normals and the statistics alone answer a cancel alike.
  orvane::Progress already;
  already.RequestCancel();
  CMRFSurfaceReconstruction normalsOnly;
  normalsOnly.SetProgress(&already);
  EXPECT_FALSE(normalsOnly.ComputeOrientedNormals(parameters, cloud, message));
  EXPECT_EQ(message, orvane::CancelledMessage);
  CMRFSurfaceReconstructionParameters estimated;
  EXPECT_FALSE(normalsOnly.EstimateAdaptiveParameters(cloud, estimated, message));
  EXPECT_EQ(message, orvane::CancelledMessage);
}
