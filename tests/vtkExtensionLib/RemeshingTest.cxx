/*
 * Checks a filter that deletes triangles meeting at edges shared by more than two of them. Each
 * test builds a mesh, passes it through one helper that runs the filter with error observers and a
 * recording log attached, and then inspects the collected result. The cases cover a mesh with such
 * an edge, a clean one, one containing a quad, and an empty one.
 */
#include "TestData.h"
#include "vtkRemoveNonManifoldCells.h"

#include <gtest/gtest.h>

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkExecutive.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTestErrorObserver.h>

#include <string>
#include <vector>

using namespace orvane;

namespace
{
vtkSmartPointer<vtkPolyData> MakeMesh(const std::vector<std::array<double, 3>>& points,
  const std::vector<std::vector<vtkIdType>>& cells)
{
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> pts;
  for (const auto& p : points)
  {
    pts->InsertNextPoint(p.data());
  }
  vtkNew<vtkCellArray> polys;
  for (const auto& c : cells)
  {
    polys->InsertNextCell(static_cast<vtkIdType>(c.size()), c.data());
  }
  mesh->SetPoints(pts);
  mesh->SetPolys(polys);
  return mesh;
}

// Holds what one run produced, so tests can inspect it after the filter is gone. The smart pointer
// keeps the output alive.
struct FilterRun
{
  vtkSmartPointer<vtkPolyData> Output;
  int Result = 0;
  vtkIdType Removed = 0;
  std::string Logged;
  std::string Error;
};

FilterRun RemoveNonManifold(vtkPolyData* input)
{
  vtkNew<vtkRemoveNonManifoldCells> filter;
  vtkNew<vtkTest::ErrorObserver> errors;
  filter->AddObserver(vtkCommand::ErrorEvent, errors);
  // The executive is observed as well as the filter, because pipeline errors are raised on the
  // executive and would be missed otherwise.
  filter->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, errors);
  filter->SetInputData(input);
  FilterRun run;
  // The log is created before Update, so the message written during the run is in the text read
  // afterwards.
  orvane::RecordingLog log;
  run.Result = filter->GetExecutive()->Update();
  run.Logged = log->Text();
  run.Output = filter->GetOutput();
  run.Removed = filter->GetNumberOfRemovedCells();
  if (errors->GetError())
  {
    run.Error = errors->GetErrorMessage();
  }
  return run;
}
} // namespace

TEST(vtkRemoveNonManifoldCells, RemovesEveryTriangleAtANonManifoldEdge)
{
  // Three triangles share the edge 0-1; triangle (1, 5, 2) hangs on the
  // second one by a manifold edge and stays.
  const auto mesh = MakeMesh({ { 0, 0, 0 }, { 1, 0, 0 }, { 0.5, 1, 0 }, { 0.5, -1, 0 },
                               { 0.5, 0, 1 }, { 1.5, 1, 0 }, { 9, 9, 9 } },
    { { 0, 1, 2 }, { 1, 0, 3 }, { 0, 1, 4 }, { 1, 5, 2 } });
  // Edge 0-1 belongs to cells 0, 1 and 2, whichever way they run along it. The last triangle meets
  // (0, 1, 2) at edge 1-2, which has only two users, so it survives and becomes cell 0.
  const FilterRun run = RemoveNonManifold(mesh);
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Removed, 3);
  EXPECT_EQ(run.Logged, "Found and removed 3 triangles with non-manifold edges\n");
  ASSERT_EQ(run.Output->GetNumberOfPolys(), 1);
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  run.Output->GetPolys()->GetCellAtId(0, n, ids);
  EXPECT_EQ(std::vector<vtkIdType>(ids, ids + n), (std::vector<vtkIdType>{ 1, 5, 2 }));
  // All points stay, unused ones included, with their ids.
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 7);
  EXPECT_EQ(run.Output->GetPoint(6)[0], 9);
}

TEST(vtkRemoveNonManifoldCells, ManifoldMeshPassesUnchanged)
{
  const auto sphere = orvane_test::MakeSphere();
  const FilterRun run = RemoveNonManifold(sphere);
  EXPECT_EQ(run.Result, 1);
  EXPECT_EQ(run.Removed, 0);
  EXPECT_EQ(run.Output->GetNumberOfPolys(), sphere->GetNumberOfPolys());
  // The summary is logged even when nothing was removed.
  EXPECT_EQ(run.Logged, "Found and removed 0 triangles with non-manifold edges\n");
}

TEST(vtkRemoveNonManifoldCells, RefusesOtherCellsAndPassesEmptyInput)
{
  const auto quad = MakeMesh(
    { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } }, { { 0, 1, 2 }, { 0, 1, 2, 3 } });
  // One quad is enough to refuse the whole mesh: the valid triangle is not passed on, and the
  // output is empty.
  const FilterRun bad = RemoveNonManifold(quad);
  EXPECT_EQ(bad.Result, 0);
  EXPECT_NE(bad.Error.find("Only handles triangles"), std::string::npos);
  EXPECT_EQ(bad.Output->GetNumberOfPoints(), 0);
  EXPECT_EQ(bad.Output->GetNumberOfCells(), 0);

  vtkNew<vtkPolyData> empty;
  const FilterRun none = RemoveNonManifold(empty);
  // Empty input counts as success, unlike the refused mesh, although both outputs have no points.
  EXPECT_EQ(none.Result, 1);
  EXPECT_EQ(none.Output->GetNumberOfPoints(), 0);
  EXPECT_TRUE(none.Error.empty());
}
