/*
 * Builds distance volumes of balls whose surfaces are known in advance, runs them through
 * sampling, iso-surface extraction, repair and remeshing, and measures what comes out.
 * DistanceVolume makes the samples, Implicit wraps them as a continuous function, and that pair
 * goes into ExtractIsoSurface; the remeshing tests often take a raw marching cubes surface from
 * there and hand it to CZOLRemeshing. Inspect, EnclosedVolume and LargestValue then judge a
 * surface by its connectivity, its size and its distance from the zero level. Several tests damage
 * a mesh on purpose and check the result code, the message and the recorded log text. The volumes
 * must be filled, scaled or given their spacing before the function is used, since it reads them
 * when evaluated.
 */
#include "IsoSurface.h"
#include "CImplicitPolygonizer.h"
#include "CZOLRemeshing.h"
#include "HMeshConversion.h"
#include "ImplicitField.h"
#include "MeshChecks.h"
#include "SelfIntersections.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <Log.h>
#include <Progress.h>

#include <vtkAppendPolyData.h>
#include <vtkCell.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkContourFilter.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkMath.h>
#include <vtkMinimalStandardRandomSequence.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkSampleFunction.h>
#include <vtkSMPTools.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
struct Ball
{
  double X, Y, Z, R;
};

// Distance volume on an n^3 grid of unit spacing from the origin, positive
// inside: the largest of r - |p - c| over the balls.
vtkSmartPointer<vtkImageData> DistanceVolume(int n, const std::vector<Ball>& balls)
{
  auto volume = vtkSmartPointer<vtkImageData>::New();
  volume->SetDimensions(n, n, n);
  vtkNew<vtkDoubleArray> values;
  // The cast comes first so that the product is formed in vtkIdType and not in int.
  values->SetNumberOfTuples(static_cast<vtkIdType>(n) * n * n);
  for (int k = 0; k < n; ++k)
  {
    for (int j = 0; j < n; ++j)
    {
      for (int i = 0; i < n; ++i)
      {
        // Lower than the value of the balls used here, so the first ball replaces it. With an
        // empty list the whole grid would keep this value and have no zero level.
        double v = -1e30;
        // Taking the largest value joins the balls into one solid. For the ball { 5, 5, 5, 3 } the
        // sample (5, 5, 5) gets 3 and the sample (9, 5, 5) gets 3 - 4 = -1, so the surface crosses
        // that row at x = 8.
        for (const Ball& b : balls)
        {
          v = std::max(v,
            b.R - std::sqrt((i - b.X) * (i - b.X) + (j - b.Y) * (j - b.Y) + (k - b.Z) * (k - b.Z)));
        }
        // The x index runs fastest, then y, then z, which is the point order of vtkImageData;
        // another order would swap the axes of balls that lie off the diagonal.
        values->SetValue(i + n * (j + n * k), v);
      }
    }
  }
  volume->GetPointData()->SetScalars(values);
  return volume;
}

// vtkImplicitVolume interpolates between the eight samples of a cell, so its zero level is close
// to the sphere but not exactly on it. Comparisons with the ideal sphere therefore need a
// tolerance.
vtkSmartPointer<vtkImplicitVolume> Implicit(vtkImageData* volume)
{
  auto f = vtkSmartPointer<vtkImplicitVolume>::New();
  f->SetVolume(volume);
  return f;
}

struct Topology
{
  vtkIdType BoundaryEdges = 0;
  vtkIdType NonManifoldEdges = 0;
  int Regions = 0;
  bool Oriented = true; // every directed edge at most once
};

// Runs the same edge filter twice with one class of edges switched on each time, so that the
// number of output lines is the count of that class. The direction of the triangles is checked by
// hand afterwards, as the edge counts say nothing about it.
Topology Inspect(vtkPolyData* surface)
{
  Topology t;
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(surface);
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->BoundaryEdgesOn();
  edges->NonManifoldEdgesOff();
  edges->Update();
  t.BoundaryEdges = edges->GetOutput()->GetNumberOfLines();
  edges->BoundaryEdgesOff();
  edges->NonManifoldEdgesOn();
  edges->Update();
  t.NonManifoldEdges = edges->GetOutput()->GetNumberOfLines();
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  connectivity->SetInputData(surface);
  connectivity->SetExtractionModeToAllRegions();
  connectivity->Update();
  // Cells belong to one region when they are connected through shared points; two surfaces that
  // merely come close count as two.
  t.Regions = connectivity->GetNumberOfExtractedRegions();
  std::map<std::pair<vtkIdType, vtkIdType>, int> directed;
  auto it = vtk::TakeSmartPointer(surface->GetPolys()->NewIterator());
  for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell())
  {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    it->GetCurrentCell(n, ids);
    for (vtkIdType k = 0; k < n; ++k)
    {
      // Neighbours that agree run along their common edge in opposite directions: (0, 1, 2) and
      // (1, 0, 3) use 0->1 and 1->0 once each. With (0, 1, 2) and (0, 1, 3) the count of 0->1
      // reaches 2 and the flag drops. It stays false from then on, and the counting stops with it.
      // The modulo closes the polygon from its last corner to its first.
      t.Oriented = t.Oriented && ++directed[{ ids[k], ids[(k + 1) % n] }] == 1;
    }
  }
  return t;
}

// Volume enclosed by a closed surface; positive when the triangles are
// counter-clockwise seen from outside.
double EnclosedVolume(vtkPolyData* surface)
{
  double volume = 0;
  auto it = vtk::TakeSmartPointer(surface->GetPolys()->NewIterator());
  for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell())
  {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    it->GetCurrentCell(n, ids);
    double a[3], b[3], c[3], bc[3];
    surface->GetPoint(ids[0], a);
    // Splits a polygon of n corners into a fan of n - 2 triangles around its first corner.
    for (vtkIdType k = 1; k + 1 < n; ++k)
    {
      surface->GetPoint(ids[k], b);
      surface->GetPoint(ids[k + 1], c);
      vtkMath::Cross(b, c, bc);
      // Adds the signed volume of the tetrahedron between the origin and the triangle. The corners
      // (1, 0, 0), (0, 1, 0), (0, 0, 1) give 1/6. On a closed surface the parts outside cancel,
      // wherever the origin lies; with a border the sum would depend on the origin.
      volume += vtkMath::Dot(a, bc) / 6.0;
    }
  }
  return volume;
}

// Looks at the points, not at the inside of the triangles, and ignores the sign. A surface without
// points gives 0, so the tests check by other means that there is a surface.
double LargestValue(vtkImplicitFunction* f, vtkPolyData* surface)
{
  double largest = 0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    largest = std::max(largest, std::abs(f->FunctionValue(surface->GetPoint(i))));
  }
  return largest;
}

const double Pi = std::acos(-1.0);
} // namespace

TEST(ImplicitField, MatchesTheImplicitVolumeEverywhere)
{
  const auto volume = DistanceVolume(12, { { 5.5, 5.2, 5.8, 4 } });
  // Origin and spacing differ from axis to axis, so a field that mixed up two axes or forgot the
  // origin would not match.
  volume->SetOrigin(-1, 2, 0.5);
  volume->SetSpacing(0.5, 0.7, 1.1);
  const auto implicit = Implicit(volume);
  // Values that the ball's distances do not resemble, so that samples outside the bounds show
  // whether the field took over the function's outside value and gradient.
  implicit->SetOutValue(-7);
  implicit->SetOutGradient(0.1, 0.2, 0.3);
  const CImplicitField field(implicit);
  ASSERT_TRUE(field.IsThreadSafe());
  vtkNew<vtkMinimalStandardRandomSequence> random;
  random->SetSeed(7);
  double bounds[6];
  volume->GetBounds(bounds);
  for (int n = 0; n < 2000; ++n)
  {
    double x[3];
    for (int a = 0; a < 3; ++a)
    {
      // Up to a spacing beyond the bounds, and the bounds themselves.
      const double margin = 0.8;
      x[a] = random->GetNextRangeValue(bounds[2 * a] - margin, bounds[2 * a + 1] + margin);
      // Every 50th sample is put on a corner of the bounds, where inside and outside meet: n = 0
      // takes the three lower bounds, n = 50 the three upper ones, n = 100 the lower ones again.
      // That makes 40 of the 2000 samples.
      if (n % 50 == 0)
      {
        x[a] = bounds[2 * a + (n / 50) % 2];
      }
    }
    SCOPED_TRACE(n);
    EXPECT_NEAR(field.Value(x), implicit->FunctionValue(x), 1e-12);
    double g[3], expected[3];
    field.Gradient(x, g);
    implicit->FunctionGradient(x, expected);
    for (int a = 0; a < 3; ++a)
    {
      EXPECT_NEAR(g[a], expected[a], 1e-12);
    }
  }
}

TEST(ImplicitField, ParallelSamplingEqualsSerialSampleFunction)
{
  const auto volume = DistanceVolume(24, { { 11, 12, 11.5, 8 }, { 3, 3, 3, 2 } });
  const auto implicit = Implicit(volume);
  double bounds[6];
  volume->GetBounds(bounds);
  // Three different counts, so that swapped dimensions would put values in the wrong places even
  // though the total stayed the same.
  const int dims[3] = { 37, 41, 29 };
  const auto sampled = SampleImplicitFunction(implicit, bounds, dims);

  // The backend is a setting of the whole process. Its name is copied into a string before the
  // switch, so that it can be put back after the reference has been sampled and later tests run as
  // before.
  const std::string backend = vtkSMPTools::GetBackend();
  vtkSMPTools::SetBackend("Sequential");
  vtkNew<vtkSampleFunction> reference;
  reference->SetImplicitFunction(implicit);
  reference->SetModelBounds(bounds);
  reference->SetSampleDimensions(dims[0], dims[1], dims[2]);
  reference->ComputeNormalsOff();
  reference->Update();
  vtkSMPTools::SetBackend(backend.c_str());

  vtkDataArray* expected = reference->GetOutput()->GetPointData()->GetScalars();
  vtkDataArray* actual = sampled->GetPointData()->GetScalars();
  // The loop below indexes both arrays by the count of one, so unequal lengths must end the test
  // here.
  ASSERT_EQ(actual->GetNumberOfTuples(), expected->GetNumberOfTuples());
  for (vtkIdType i = 0; i < actual->GetNumberOfTuples(); ++i)
  {
    ASSERT_NEAR(actual->GetTuple1(i), expected->GetTuple1(i), 1e-9) << i;
  }
}

TEST(IsoSurface, SphereGivesOneClosedSurfaceWithBothExtractors)
{
  const double r = 12;
  const auto volume = DistanceVolume(40, { { 19.5, 19.5, 19.5, r } });
  const auto implicit = Implicit(volume);
  for (const bool marchingCubes : { false, true })
  {
    for (const bool remesh : { false, true })
    {
      // Names the combination in failure messages, as the four runs share the same checks.
      SCOPED_TRACE(std::string(marchingCubes ? "marching cubes" : "polygoniser") +
        (remesh ? ", remeshed" : ", raw"));
      vtkNew<vtkPolyData> surface;
      std::string message;
      orvane::RecordingLog log;
      const int result =
        ExtractIsoSurface(volume, implicit, surface, marchingCubes, 1.0, remesh, true, message);
      const std::string out = log->Text();
      // The tests see three results: 1 for success, 2 when a surface is returned although the raw
      // one had non-manifold edges, and 0 for failure.
      ASSERT_EQ(result, 1) << message;
      EXPECT_NE(out.find(marchingCubes ? "Marching cubes" : "Bloomenthal with cell size 1"),
        std::string::npos);
      const Topology t = Inspect(surface);
      EXPECT_EQ(t.BoundaryEdges, 0);
      EXPECT_EQ(t.NonManifoldEdges, 0);
      EXPECT_EQ(t.Regions, 1);
      EXPECT_TRUE(t.Oriented);
      // The magnitude is compared because the direction of the triangles is checked for the raw
      // polygoniser surface alone. For r = 12 the ball holds about 7238, so the 3 % leave room for
      // about 217, which covers the volume that flat triangles cut off.
      EXPECT_NEAR(std::abs(EnclosedVolume(surface)), 4.0 / 3.0 * Pi * r * r * r,
        0.03 * 4.0 / 3.0 * Pi * r * r * r);
      // Remeshing projects the vertices onto the zero level, so its result has to meet a tighter
      // limit than the raw extraction.
      EXPECT_LT(LargestValue(implicit, surface), remesh ? 0.0101 : 0.02);
      if (!marchingCubes && !remesh)
      {
        // Counter-clockwise seen from outside (from positive to negative).
        EXPECT_GT(EnclosedVolume(surface), 0);
      }
      if (remesh)
      {
        EXPECT_NE(surface->GetPointData()->GetNormals(), nullptr);
      }
    }
  }
}

TEST(IsoSurface, SizeFactorSetsCubeSizeAndGrid)
{
  const auto volume = DistanceVolume(21, { { 10, 10, 10, 6 } });
  const auto implicit = Implicit(volume);
  vtkNew<vtkPolyData> coarse, fine;
  std::string message;
  orvane::RecordingLog log;
  ASSERT_EQ(ExtractIsoSurface(volume, implicit, coarse, false, 1.0, false, true, message), 1);
  ASSERT_EQ(ExtractIsoSurface(volume, implicit, fine, false, 2.0, false, true, message), 1);
  const std::string out = log->Text();
  // A factor of 2 on unit spacing gives cubes of 1 / 2 = 0.5. The line break in the pattern keeps
  // a longer number such as 0.55 from matching.
  EXPECT_NE(out.find("Bloomenthal with cell size 0.5\n"), std::string::npos);
  // Half the cube size: about four times the triangles.
  const double ratio = double(fine->GetNumberOfPolys()) / coarse->GetNumberOfPolys();
  EXPECT_GT(ratio, 3.5);
  EXPECT_LT(ratio, 4.5);
}

TEST(IsoSurface, PolygoniserFollowsOnlyTheSheetAroundTheSeed)
{
  // The volume centre lies in the first ball; the second is separate.
  const auto volume = DistanceVolume(48, { { 23.5, 23.5, 23.5, 8 }, { 38, 38, 38, 5 } });
  // The grid runs from 0 to 47, so its centre is at 23.5, the centre of the first ball. The
  // centres are about 25.1 apart and the radii add up to 13, so the sheets do not touch.
  const auto implicit = Implicit(volume);
  std::map<bool, int> regions;
  for (const bool marchingCubes : { false, true })
  {
    vtkNew<vtkPolyData> surface;
    std::string message;
    ASSERT_EQ(
      ExtractIsoSurface(volume, implicit, surface, marchingCubes, 1.0, false, true, message), 1);
    regions[marchingCubes] = Inspect(surface).Regions;
  }
  // The polygoniser walks along the surface from one starting point and stays on that sheet.
  // Marching cubes visits the whole grid and finds both balls.
  EXPECT_EQ(regions[false], 1);
  EXPECT_EQ(regions[true], 2);
}

TEST(IsoSurface, PolygoniserWithoutStartingPointFails)
{
  for (const double value : { 1.0, -1.0 })
  {
    SCOPED_TRACE(value);
    const auto volume = DistanceVolume(10, { { 0, 0, 0, 1000 } });
    // Overwrites the ball's distances with one constant, so the volume has no change of sign: the
    // first run is inside everywhere, the second outside.
    volume->GetPointData()->GetScalars()->Fill(value);
    const auto implicit = Implicit(volume);
    vtkNew<vtkPolyData> surface;
    std::string message;
    orvane::RecordingLog log;
    const int result =
      ExtractIsoSurface(volume, implicit, surface, false, 1.0, true, true, message);
    const std::string err = log->Text(orvane::LogLevel::Warning);
    // Remeshing was asked for, yet the failure of the extraction is what the caller gets: result
    // 0, the reason in the message and in the log as a warning, and an output without points.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message, "Bloomenthal fail can't find starting point");
    EXPECT_NE(err.find("Bloomenthal fail can't find starting point\n"), std::string::npos);
    EXPECT_EQ(surface->GetNumberOfPoints(), 0);
  }
}

TEST(IsoSurface, BadArgumentsAreRefused)
{
  const auto volume = DistanceVolume(10, { { 5, 5, 5, 3 } });
  const auto implicit = Implicit(volume);
  vtkNew<vtkImageData> flat;
  // A single layer in z leaves no cubes between samples, so there is no volume to extract from.
  flat->SetDimensions(10, 10, 1);
  struct Case
  {
    vtkImageData* Volume;
    double Factor;
    bool MarchingCubes;
  };
  // The bad values are paired with one or the other extractor. NaN needs its own case, because a
  // comparison such as factor <= 0 is false for it. The factor 0.1 turns 10 samples into 10 x 0.1
  // = 1 per axis.
  const Case cases[] = {
    { nullptr, 1, true }, { flat, 1, false }, { volume, 0, false }, { volume, std::nan(""), true },
    { volume, -2, true }, { volume, 0.1, true }, // one sample per axis
    { volume, 6000, true },                      // 60000^3 samples do not fit in memory
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Factor);
    vtkNew<vtkPolyData> surface;
    std::string message;
    EXPECT_EQ(ExtractIsoSurface(
                c.Volume, implicit, surface, c.MarchingCubes, c.Factor, true, true, message),
      0);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(surface->GetNumberOfPoints(), 0);
  }
}

TEST(IsoSurface, SpecksAreRemovedAndCounted)
{
  // A sphere of 32 x 32 triangles, a two-triangle speck beside it and a
  // small sphere of about 50 triangles' area that is not a speck.
  auto append = [](vtkPolyData* to, double x, double y, double z, double r, int resolution) {
    vtkNew<vtkSphereSource> sphere;
    sphere->SetCenter(x, y, z);
    sphere->SetRadius(r);
    sphere->SetThetaResolution(resolution);
    sphere->SetPhiResolution(resolution);
    sphere->Update();
    vtkNew<vtkAppendPolyData> both;
    both->AddInputData(to);
    both->AddInputData(sphere->GetOutput());
    both->Update();
    // Puts the joined result back into the same object, so repeated calls collect the parts.
    // vtkAppendPolyData does not merge points, so each sphere remains a component of its own.
    to->ShallowCopy(both->GetOutput());
  };
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(vtkNew<vtkPoints>());
  surface->SetPolys(vtkNew<vtkCellArray>());
  append(surface, 0, 0, 0, 1, 32);
  const vtkIdType big = surface->GetNumberOfCells();
  append(surface, 5, 0, 0, 0.5, 8);
  // Taken before the speck is added, so this is also the number of cells expected once the speck
  // is gone.
  const vtkIdType kept = surface->GetNumberOfCells();
  {
    vtkNew<vtkPoints> points;
    // ShallowCopy shares the point array with the filter's output, so the new points go into a
    // copy of it.
    points->DeepCopy(surface->GetPoints());
    const vtkIdType a = points->InsertNextPoint(3, 3, 3);
    const vtkIdType b = points->InsertNextPoint(3.05, 3, 3);
    const vtkIdType c = points->InsertNextPoint(3, 3.05, 3);
    const vtkIdType d = points->InsertNextPoint(3.05, 3.05, 3);
    surface->SetPoints(points);
    // The spheres bring point normals with them, which have no entries for the four new points;
    // they are dropped so that no array is shorter than the points.
    surface->GetPointData()->Initialize();
    // The triangles share the edge b-c and run along it in opposite directions, so the speck is
    // one component of two consistent cells.
    const vtkIdType t1[3] = { a, b, c }, t2[3] = { b, d, c };
    surface->GetPolys()->InsertNextCell(3, t1);
    surface->GetPolys()->InsertNextCell(3, t2);
  }
  ASSERT_GT(kept, big);
  // Point and cell data that must stay with their points and cells: the x
  // coordinate of each point and of each cell's first point.
  vtkNew<vtkDoubleArray> pointX, cellX;
  pointX->SetName("PointX");
  cellX->SetName("CellX");
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    pointX->InsertNextValue(surface->GetPoint(i)[0]);
  }
  for (vtkIdType i = 0; i < surface->GetNumberOfCells(); ++i)
  {
    cellX->InsertNextValue(surface->GetPoint(surface->GetCell(i)->GetPointId(0))[0]);
  }
  // Attached after the last point and cell were added, so that each array has one entry per point
  // or cell.
  surface->GetPointData()->AddArray(pointX);
  surface->GetCellData()->AddArray(cellX);
  vtkIdType cells = 0;
  // Returns the number of components removed, here 1, and reports their cells through the last
  // argument, here 2.
  EXPECT_EQ(RemoveSpecks(surface, 20, cells), 1);
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    // Compared exactly: the values are moved along with their points and never recomputed. An
    // entry left at its old index would no longer equal the x coordinate beside it.
    ASSERT_EQ(surface->GetPointData()->GetArray("PointX")->GetTuple1(i), surface->GetPoint(i)[0]);
  }
  for (vtkIdType i = 0; i < surface->GetNumberOfCells(); ++i)
  {
    ASSERT_EQ(surface->GetCellData()->GetArray("CellX")->GetTuple1(i),
      surface->GetPoint(surface->GetCell(i)->GetPointId(0))[0]);
  }
  EXPECT_EQ(cells, 2);
  EXPECT_EQ(surface->GetNumberOfCells(), kept);
  // The points of the speck went with it.
  double bounds[6];
  surface->GetBounds(bounds);
  // bounds[3] is the largest y. The spheres reach y = 1 and y = 0.5, the speck lay between 3 and
  // 3.05.
  EXPECT_LT(bounds[3], 2.0);
  // Nothing more to remove; a single component is never a speck.
  EXPECT_EQ(RemoveSpecks(surface, 20, cells), 0);
  EXPECT_EQ(surface->GetNumberOfCells(), kept);
}

TEST(IsoSurface, NonManifoldRawSurfaceIsRepairedAndRemeshed)
{
  const auto volume = DistanceVolume(30, { { 14.5, 14.5, 14.5, 9 } });
  const auto implicit = Implicit(volume);
  vtkNew<vtkPolyData> raw;
  std::string message;
  ASSERT_EQ(ExtractIsoSurface(volume, implicit, raw, true, 1.0, false, true, message), 1);
  // A fin on the first edge of the first triangle: that edge now has three
  // triangles.
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  raw->GetPolys()->GetCellAtId(0, n, ids);
  // The two ids are copied before the fin is inserted, as growing the cell array may invalidate
  // the pointer into it.
  const vtkIdType a = ids[0], b = ids[1];
  const vtkIdType tip = raw->GetPoints()->InsertNextPoint(40, 40, 40);
  const vtkIdType fin[3] = { a, b, tip };
  raw->GetPolys()->InsertNextCell(3, fin);
  // Inserting into the point and cell arrays does not mark the surface itself as changed.
  raw->Modified();
  // Makes sure the fin really breaks the surface; otherwise the repair below would have nothing to
  // do.
  ASSERT_FALSE(CheckMeshForNonManifoldEdges(raw, message));

  vtkNew<vtkPolyData> output;
  // The check above was given the same string, so it is emptied to let the later comparison see
  // the text of FinishIsoSurface alone.
  message.clear();
  orvane::RecordingLog log;
  const int result = FinishIsoSurface(implicit, raw, output, true, true, message);
  const std::string out = log->Text();
  const std::string err = log->Text(orvane::LogLevel::Warning);
  // The result is 2 and not 1 even though the repair worked, so a caller can tell that triangles
  // were taken out. The 3 triangles in the log are the fin and the two that shared its edge.
  EXPECT_EQ(result, 2);
  EXPECT_EQ(message, "Remeshed surface after removal of non-manifold edges");
  EXPECT_NE(err.find("Surface contains 1 non-manifold edges!"), std::string::npos);
  EXPECT_NE(out.find("Trying to fix non-manifold edges\n"), std::string::npos);
  EXPECT_NE(out.find("Found and removed 3 triangles with non-manifold edges\n"), std::string::npos);
  EXPECT_NE(out.find("Succesfully removed non-manifold edges. Now remeshing\n"), std::string::npos);
  // Guards against a repair that keeps just a fragment; the exact count depends on the remeshing.
  EXPECT_GT(output->GetNumberOfPolys(), raw->GetNumberOfPolys() / 2);
  EXPECT_EQ(Inspect(output).NonManifoldEdges, 0);

  // Without the repair the raw surface comes back.
  vtkNew<vtkPolyData> unrepaired;
  // The flag before the message turns the repair off. Remeshing is still requested, but the
  // surface is handed back with its triangle count unchanged.
  EXPECT_EQ(FinishIsoSurface(implicit, raw, unrepaired, true, false, message), 2);
  EXPECT_EQ(unrepaired->GetNumberOfPolys(), raw->GetNumberOfPolys());

  // A raw surface of fewer than three points is a failed extraction, not an
  // empty success.
  const auto tiny = orvane_test::MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 } });
  vtkNew<vtkPolyData> none;
  EXPECT_EQ(FinishIsoSurface(implicit, tiny, none, true, true, message), 0);
  EXPECT_EQ(message, "Iso-surface contains less than 3 points!");
  EXPECT_EQ(none->GetNumberOfPoints(), 0);
}

TEST(ZOLRemeshing, ProjectionBringsVerticesOntoTheZeroLevel)
{
  // The same sphere in millimetres and scaled down a thousandfold (metres):
  // the tolerance on the function value shrinks with the edge length, so
  // the small one is projected as closely relative to its size.
  for (const double scale : { 1.0, 0.001 })
  {
    SCOPED_TRACE(scale);
    const double r = 10;
    const auto volume = DistanceVolume(32, { { 15.5, 15.5, 15.5, r } });
    // The spacing and the stored distances are scaled together, so the values remain true
    // distances. At 0.001 the sphere has its centre at 0.0155 and radius 0.01. Both have to be
    // done before the function is evaluated.
    volume->SetSpacing(scale, scale, scale);
    vtkDataArray* values = volume->GetPointData()->GetScalars();
    for (vtkIdType i = 0; i < values->GetNumberOfTuples(); ++i)
    {
      values->SetTuple1(i, values->GetTuple1(i) * scale);
    }
    const auto implicit = Implicit(volume);
    const CImplicitField field(implicit);
    // Points off the sphere by up to 0.45 inside and outside, and one point
    // 3 away that may not move that far.
    std::vector<HMesh::Vec3f> points;
    vtkNew<vtkMinimalStandardRandomSequence> random;
    random->SetSeed(3);
    for (int n = 0; n < 500; ++n)
    {
      const double theta = random->GetNextRangeValue(0, Pi);
      const double phi = random->GetNextRangeValue(0, 2 * Pi);
      const double rr = r + random->GetNextRangeValue(-0.45, 0.45);
      points.push_back({ float(scale * (15.5 + rr * std::sin(theta) * std::cos(phi))),
        float(scale * (15.5 + rr * std::sin(theta) * std::sin(phi))),
        float(scale * (15.5 + rr * std::cos(theta))) });
    }
    // Last in the list, so its vertex index is 500, which the check at the end of the loop uses.
    points.push_back({ float(scale * (15.5 + r + 3)), float(scale * 15.5), float(scale * 15.5) });
    HMesh::Manifold mesh;
    // Points without polygons are enough, because the projection moves each vertex by the field
    // and needs no neighbours. The vertex ids follow the order of the points.
    mesh.build(points, {}, {});
    const std::size_t reached = CZOLRemeshing::ProjectOntoSurface(mesh, field, scale);
    // The return value counts the vertices that arrived, which is 500 of the 501.
    EXPECT_EQ(reached, points.size() - 1);
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
    {
      const HMesh::Vec3f& p = mesh.pos(HMesh::VertexID(static_cast<std::uint32_t>(i)));
      const double x[3] = { p[0], p[1], p[2] };
      // About one percent of the edge length passed in: 0.0101 at scale 1 and 0.0000101 at scale
      // 0.001. A fixed limit of 0.01 would accept the small sphere without any projection.
      ASSERT_LE(std::abs(implicit->FunctionValue(x)), 0.0101 * scale) << i;
    }
    // The distant vertex has to be exactly where it was, not part of the way along.
    EXPECT_EQ(mesh.pos(HMesh::VertexID(500)), points.back());
  }
}

TEST(ZOLRemeshing, RemeshedSphereHasRegularEdgesOnTheSurface)
{
  const double r = 12;
  const auto volume = DistanceVolume(40, { { 19.5, 19.5, 19.5, r } });
  const auto implicit = Implicit(volume);
  vtkNew<vtkPolyData> raw;
  std::string message;
  ASSERT_EQ(ExtractIsoSurface(volume, implicit, raw, true, 1.0, false, true, message), 1);

  HMesh::Manifold start;
  VTKToHMesh(raw, start);
  double sum = 0;
  int count = 0;
  for (std::size_t i = 0; i < start.allocated_halfedges(); ++i)
  {
    // An edge is met once from each of its two halfedges. Sum and count double together, so the
    // average is not affected.
    sum += start.length(HMesh::HalfEdgeID(static_cast<std::uint32_t>(i)));
    ++count;
  }
  const double average = sum / count;

  vtkNew<vtkPolyData> remeshed;
  CZOLRemeshing remesher;
  orvane::RecordingLog log;
  ASSERT_TRUE(remesher.RemeshSurface(implicit, raw, remeshed));
  const std::string out = log->Text();
  // rfind with position 0 can match at the start of the text only, so this asks whether the log
  // begins with these lines.
  EXPECT_EQ(out.rfind("VTK2ZOL\nComputing average length\nAverage edge length: ", 0), 0u) << out;
  EXPECT_NE(out.find("It#9 Split("), std::string::npos);

  const Topology t = Inspect(remeshed);
  EXPECT_EQ(t.BoundaryEdges, 0);
  EXPECT_EQ(t.NonManifoldEdges, 0);
  EXPECT_EQ(t.Regions, 1);
  EXPECT_LE(LargestValue(implicit, remeshed), 0.0101);

  HMesh::Manifold result;
  VTKToHMesh(remeshed, result);
  int inside = 0, total = 0;
  for (std::size_t i = 0; i < result.allocated_halfedges(); ++i)
  {
    const double l = result.length(HMesh::HalfEdgeID(static_cast<std::uint32_t>(i)));
    // The band is measured against the edges before remeshing: an average of 0.75 would accept
    // lengths from 0.6 to 1. A few edges may fall outside, as splits, collapses and flips cannot
    // even out each edge of a closed surface.
    inside += (l >= 0.8 * average && l <= 4.0 / 3.0 * average) ? 1 : 0;
    ++total;
  }
  EXPECT_GT(double(inside) / total, 0.9) << inside << " of " << total;
}

TEST(ZOLRemeshing, CollapsesPassOverUnchangedVerticesWithoutChangingTheMesh)
{
  // Raw surfaces with many short edges (marching cubes of bumpy and
  // touching spheres at two sizes): looking again only at the vertices
  // near earlier collapses gives the mesh that looking at every vertex in
  // every pass gives, to the last bit.
  struct Case
  {
    int size;
    std::vector<Ball> spheres;
  };
  // The second case has three balls that overlap pairwise, for example centres about 15.4 apart
  // with radii adding up to 19.4. Their union is one surface with creases, where marching cubes
  // leaves thin triangles.
  const Case cases[] = {
    { 40, { { 19.5, 19.5, 19.5, 12 } } },
    { 48, { { 15.2, 20.1, 23.7, 10.3 }, { 29.9, 24.4, 22.1, 9.1 }, { 22, 33, 25, 6.2 } } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.size);
    const auto volume = DistanceVolume(c.size, c.spheres);
    const auto implicit = Implicit(volume);
    vtkNew<vtkPolyData> raw;
    std::string message;
    ASSERT_EQ(ExtractIsoSurface(volume, implicit, raw, true, 1.0, false, true, message), 1);
    vtkNew<vtkPolyData> fast, every;
    {
      // Each run has its own remesher in its own scope, so nothing is carried over from the first
      // to the second.
      CZOLRemeshing remesher;
      ASSERT_TRUE(remesher.RemeshSurface(implicit, raw, fast));
    }
    {
      CZOLRemeshing remesher;
      // Switches the shortcut off, which makes this run the reference.
      remesher.SetLookAtEveryVertex(true);
      ASSERT_TRUE(remesher.RemeshSurface(implicit, raw, every));
    }
    ASSERT_GT(fast->GetNumberOfPolys(), 1000);
    ASSERT_EQ(fast->GetNumberOfPoints(), every->GetNumberOfPoints());
    ASSERT_EQ(fast->GetNumberOfPolys(), every->GetNumberOfPolys());
    for (vtkIdType i = 0; i < fast->GetNumberOfPoints(); ++i)
    {
      double a[3], b[3];
      fast->GetPoint(i, a);
      every->GetPoint(i, b);
      // No tolerance is wanted: a collapse that was skipped or done in another order would change
      // the positions or the numbering after it. For the same reason the loop below compares cells
      // and corners in order.
      ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << i;
    }
    vtkNew<vtkIdList> fa, fb;
    for (vtkIdType i = 0; i < fast->GetNumberOfPolys(); ++i)
    {
      fast->GetPolys()->GetCellAtId(i, fa);
      every->GetPolys()->GetCellAtId(i, fb);
      ASSERT_EQ(fa->GetNumberOfIds(), fb->GetNumberOfIds());
      for (vtkIdType k = 0; k < fa->GetNumberOfIds(); ++k)
      {
        ASSERT_EQ(fa->GetId(k), fb->GetId(k)) << i;
      }
    }
  }
}

TEST(ZOLRemeshing, EmptyInputFails)
{
  const auto volume = DistanceVolume(10, { { 5, 5, 5, 3 } });
  const auto implicit = Implicit(volume);
  vtkNew<vtkPolyData> empty, output;
  CZOLRemeshing remesher;
  orvane::RecordingLog log;
  EXPECT_FALSE(remesher.RemeshSurface(implicit, empty, output));
  // The plain text holds the messages of both levels, the text for Warning just the second line,
  // so the failure is reported once and as a warning.
  EXPECT_EQ(log->Text(), "VTK2ZOL\nVTK2ZOL:  no points in VTK data\n");
  EXPECT_EQ(log->Text(orvane::LogLevel::Warning), "VTK2ZOL:  no points in VTK data\n");
}

TEST(ZOLRemeshing, DamagedInputIsRemeshedWithoutHarm)
{
  // A sphere with every k-th triangle reversed, and a point no cell uses:
  // the half-edge mesh leaves out what it cannot hold, the check complains
  // and the remesher still returns a surface.
  for (const int k : { 2, 3, 5, 11 })
  {
    SCOPED_TRACE(k);
    const auto volume = DistanceVolume(30, { { 14.5, 14.5, 14.5, 9 } });
    const auto implicit = Implicit(volume);
    vtkNew<vtkPolyData> raw;
    std::string message;
    ASSERT_EQ(ExtractIsoSurface(volume, implicit, raw, true, 1.0, false, true, message), 1);
    vtkNew<vtkCellArray> polys;
    vtkIdType index = 0;
    auto it = vtk::TakeSmartPointer(raw->GetPolys()->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell(), ++index)
    {
      vtkIdType n = 0;
      const vtkIdType* ids = nullptr;
      it->GetCurrentCell(n, ids);
      std::vector<vtkIdType> cell(ids, ids + n);
      // The first triangle is reversed for each k; k = 2 reverses every other one. A reversed
      // triangle uses its edges in the same direction as its unreversed neighbours, and a halfedge
      // that is already taken makes the mesh leave the later triangle out.
      if (index % k == 0)
      {
        std::reverse(cell.begin(), cell.end());
      }
      polys->InsertNextCell(n, cell.data());
    }
    raw->SetPolys(polys);
    // A vertex without faces makes the validity check fail, so the complaint in the log is
    // expected whichever triangles fit.
    raw->GetPoints()->InsertNextPoint(1, 1, 1);

    vtkNew<vtkPolyData> output;
    CZOLRemeshing remesher;
    orvane::RecordingLog log;
    EXPECT_TRUE(remesher.RemeshSurface(implicit, raw, output));
    const std::string out = log->Text();
    EXPECT_NE(
      out.find("ZOL claims that mesh is not valid\nStill trying to remesh\n"), std::string::npos);
    EXPECT_GT(output->GetNumberOfPolys(), 0);
  }
}

TEST(ZOLRemeshing, BordersStayStraightAndCornersStay)
{
  // A flat 6 x 6 grid on the plane z = 0 (the projection leaves it alone);
  // one border vertex is pushed next to a corner, another one off the line
  // towards its neighbour.
  vtkNew<vtkPlaneSource> plane;
  plane->SetOrigin(0, 0, 0);
  plane->SetPoint1(6, 0, 0);
  plane->SetPoint2(0, 6, 0);
  plane->SetResolution(6, 6);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  triangles->Update();
  vtkNew<vtkPolyData> grid;
  // The copy can be edited without touching the output of the filter.
  grid->DeepCopy(triangles->GetOutput());
  auto movePoint = [&](double x, double y, double nx, double ny) {
    for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i)
    {
      double p[3];
      grid->GetPoint(i, p);
      if (std::abs(p[0] - x) < 1e-9 && std::abs(p[1] - y) < 1e-9)
      {
        grid->GetPoints()->SetPoint(i, nx, ny, 0);
      }
    }
  };
  // The border edge to the corner (0, 0) shrinks from 1 to 0.15 and the one to (2, 0) grows to
  // 1.85.
  movePoint(1, 0, 0.15, 0);
  // Slides along the border x = 0, which leaves 0.6 to (0, 2) and 1.4 to (0, 4).
  movePoint(0, 3, 0, 2.6);
  vtkNew<vtkPlane> flat;
  // The plane goes through the origin by default, so its value is simply z, and a vertex that
  // stays flat is already on the zero level.
  flat->SetNormal(0, 0, 1);

  vtkNew<vtkPolyData> output;
  CZOLRemeshing remesher;
  ASSERT_TRUE(remesher.RemeshSurface(flat, grid, output));

  const Topology t = Inspect(output);
  EXPECT_EQ(t.NonManifoldEdges, 0);
  EXPECT_EQ(t.Regions, 1);
  int corners = 0;
  vtkNew<vtkFeatureEdges> border;
  border->SetInputData(output);
  border->FeatureEdgesOff();
  border->ManifoldEdgesOff();
  border->NonManifoldEdgesOff();
  border->Update();
  vtkPolyData* lines = border->GetOutput();
  // Without this check a surface that lost its border would skip the loops below and pass them.
  ASSERT_GT(lines->GetNumberOfPoints(), 0);
  for (vtkIdType i = 0; i < lines->GetNumberOfPoints(); ++i)
  {
    double p[3];
    lines->GetPoint(i, p);
    SCOPED_TRACE(std::to_string(p[0]) + ", " + std::to_string(p[1]));
    const bool onOutline = std::abs(p[0]) < 1e-6 || std::abs(p[0] - 6) < 1e-6 ||
      std::abs(p[1]) < 1e-6 || std::abs(p[1] - 6) < 1e-6;
    EXPECT_TRUE(onOutline);
    // Compared exactly, as a corner may not move at all, while other border vertices may slide
    // along their side.
    corners += ((p[0] == 0 || p[0] == 6) && (p[1] == 0 || p[1] == 6)) ? 1 : 0;
  }
  EXPECT_EQ(corners, 4);
  // The squeezed border vertices were moved apart or collapsed: no border
  // edge is left much shorter than the grid's edges.
  for (vtkIdType c = 0; c < lines->GetNumberOfCells(); ++c)
  {
    double a[3], b[3];
    lines->GetPoint(lines->GetCell(c)->GetPointId(0), a);
    lines->GetPoint(lines->GetCell(c)->GetPointId(1), b);
    // Half of the grid's edge length of 1, so the edge of 0.15 made above has to be gone.
    EXPECT_GT(std::sqrt(vtkMath::Distance2BetweenPoints(a, b)), 0.5);
  }
}

TEST(ZOLRemeshing, LocalEditsTakeFoldsOfTheSurfaceApart)
{
  // A sphere of radius 10 (edges of about 2) on its distance field, with a
  // vertex near the equator moved: through the sphere and 3 beyond the
  // opposite side, so that its triangles pierce the opposite sheet, or
  // across its neighbour, so that their triangles fold onto each other.
  const double r = 10, c = 15.5;
  const auto volume = DistanceVolume(32, { { c, c, c, r } });
  const auto implicit = Implicit(volume);
  const CImplicitField field(implicit);
  vtkNew<vtkSphereSource> sphere;
  sphere->SetCenter(c, c, c);
  sphere->SetRadius(r);
  sphere->SetThetaResolution(32);
  sphere->SetPhiResolution(32);
  sphere->Update();
  const HMesh::VertexID moved(400);
  struct Case
  {
    const char* Name;
    bool Through; // else across its neighbour
  };
  for (const Case& fold :
    { Case{ "through the opposite sheet", true }, Case{ "across its neighbour", false } })
  {
    SCOPED_TRACE(fold.Name);
    HMesh::Manifold mesh;
    VTKToHMesh(sphere->GetOutput(), mesh);
    ASSERT_FALSE(mesh.boundary(moved));
    // A reference, so the assignments below move the vertex in the mesh, while its neighbour's
    // position is kept as a copy.
    HMesh::Vec3f& p = mesh.pos(moved);
    const HMesh::Vec3f q = mesh.pos(mesh.vert(mesh.out(moved)));
    for (int k = 0; k < 3; ++k)
    {
      // Through the sphere, an offset of 10 from the centre becomes -1.3 x 10 = -13, which is 3
      // beyond the far side. Across the neighbour, a vertex at 0 with its neighbour at 2 lands at
      // 2 + 0.6 x 2 = 3.2.
      p[k] = fold.Through ? static_cast<float>(c - (r + 3) / r * (p[k] - c))
                          : q[k] + 0.6f * (q[k] - p[k]);
    }
    const std::size_t faces = mesh.no_faces();
    std::size_t found = 0;
    const std::size_t remaining =
      CZOLRemeshing::UntangleSelfIntersections(mesh, field, 1.0, &found);
    // Shows that the move really made the surface cut itself; without it, zero remaining would
    // prove nothing.
    EXPECT_GT(found, 0u);
    EXPECT_EQ(remaining, 0u);
    // Closes the gaps left by removed elements, so that the loop below over the allocated vertices
    // meets vertices that are in use.
    mesh.cleanup();
    EXPECT_TRUE(HMesh::valid(mesh));
    // Closed, of the sphere's genus, with its triangles nearly all kept and
    // its vertices on the sphere.
    EXPECT_EQ(static_cast<long>(mesh.no_vertices()) - static_cast<long>(mesh.no_halfedges() / 2) +
        static_cast<long>(mesh.no_faces()),
      2);
    // Up to 8 triangles may be lost to the repair. The 8 is added on the left because subtracting
    // unsigned counts could wrap around.
    EXPECT_GE(mesh.no_faces() + 8, faces);
    for (std::size_t i = 0; i < mesh.allocated_vertices(); ++i)
    {
      const HMesh::VertexID v(static_cast<std::uint32_t>(i));
      EXPECT_FALSE(mesh.boundary(v)) << i;
      const HMesh::Vec3f& x = mesh.pos(v);
      const double d =
        std::sqrt((x[0] - c) * (x[0] - c) + (x[1] - c) * (x[1] - c) + (x[2] - c) * (x[2] - c));
      // The vertex that was pushed out to 13 must have come back to between 9.7 and 10.3, or been
      // removed.
      EXPECT_NEAR(d, r, 0.3) << i;
    }
    // Searches the finished surface again from outside, so the test does not rest on the count the
    // repair returned.
    const auto surface = HMeshToVTK(mesh);
    EXPECT_TRUE(FindSelfIntersections(surface).empty());
  }
}
