// Operations run on copies in another thread and delivered back: the scene
// ends as a direct run would leave it, and what happens to the scene in the
// meantime is respected.

#include "DetachedRun.h"
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "OperationRegistry.h"
#include "TestData.h"

#include <Progress.h>

#include <vtkActor.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>

#include <gtest/gtest.h>

#include <thread>

using namespace orvane;
using namespace orvane_test;

namespace
{
// A scene with a sphere (moved by its actor, with scalars), a second sphere
// and a square.
struct Fixture
{
  // Object 0 has its geometry at the origin and its actor at x = 2, so a result that ignores the
  // placement has other bounds. Its scalars repeat 0 to 6. The order matters, since the tests name
  // objects by index: 0 and 1 are the spheres, 2 is the square.
  Fixture()
  {
    scene.InitScene();
    auto sphere = MakeSphere(1.0, 0, 0, 0, 12);
    std::vector<double> values;
    for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
    {
      values.push_back(static_cast<double>(i % 7));
    }
    SetScalars(sphere, values);
    scene.NewResultObject(sphere, "a")->GetActor()->SetPosition(2, 0, 0);
    scene.NewResultObject(MakeSphere(1.2, 0.1, 0, 0, 14), "b");
    scene.NewResultObject(MakeSquare(), "square");
  }
  C3DScene scene;
};

// What two scenes must have in common to count as the same. Geometry is compared through counts
// and bounds, not point by point, and the bounds get a tolerance because they are computed
// numbers.
struct ObjectSummary
{
  std::string Name;
  vtkIdType Points;
  vtkIdType Cells;
  double Bounds[6];
  bool Visible;
  bool ScalarVisibility;
  bool operator==(const ObjectSummary& other) const
  {
    for (int i = 0; i < 6; ++i)
    {
      if (std::abs(Bounds[i] - other.Bounds[i]) > 1e-9)
      {
        return false;
      }
    }
    return Name == other.Name && Points == other.Points && Cells == other.Cells &&
      Visible == other.Visible && ScalarVisibility == other.ScalarVisibility;
  }
};

// Lets GoogleTest print a readable object when two summaries differ.
std::ostream& operator<<(std::ostream& out, const ObjectSummary& s)
{
  return out << s.Name << " " << s.Points << " points " << s.Cells << " cells, x " << s.Bounds[0]
             << ".." << s.Bounds[1] << (s.Visible ? "" : " hidden")
             << (s.ScalarVisibility ? " scalars" : "");
}

// Each object as drawn: geometry through its placement.
std::vector<ObjectSummary> Summary(const C3DScene& scene)
{
  std::vector<ObjectSummary> out;
  for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
  {
    const CSurfaceObject* object = scene.GetSurface(static_cast<unsigned int>(i));
    ObjectSummary s;
    s.Name = object->GetName();
    s.Points = object->GetPolyData()->GetNumberOfPoints();
    s.Cells = object->GetPolyData()->GetNumberOfCells();
    // The actor's bounds include its position, so a move stored in the geometry equals the same
    // move stored in the actor. The polydata's own bounds would tell the two apart.
    object->GetActor()->GetBounds(s.Bounds);
    s.Visible = object->GetActor()->GetVisibility() != 0;
    s.ScalarVisibility = object->GetMapper()->GetScalarVisibility() != 0;
    out.push_back(s);
  }
  return out;
}

// Builds the run and delivers it on the calling thread; the worker does no more than Execute. The
// join comes before Deliver, so the result is complete by then, and run, captured by reference,
// outlives the thread. The id has to name a registered operation, as the pointer found is
// dereferenced at once.
OperationOutcome Detached(C3DScene& scene, const std::string& id, const std::vector<int>& inputs,
  const ParameterValues& values, Progress* progress = nullptr)
{
  DetachedRun run(scene, *FindOperation(id), inputs, values);
  std::thread worker([&run, progress] { run.Execute(progress); });
  worker.join();
  return run.Deliver(scene);
}
} // namespace

TEST(DetachedRun, LeavesTheSceneAsADirectRunDoes)
{
  struct Case
  {
    const char* Id;
    std::vector<int> Inputs;
    ParameterValues Values;
  };
  // The cases range over no, one and two inputs, the same object given twice, and results that
  // replace an input or are added beside it.
  const std::vector<Case> cases = {
    { "create-sphere", {}, { { "radius", 2.0 } } },
    { "decimate", { 1 }, { { "replace", false } } },
    { "decimate", { 1 }, { { "replace", true } } },
    // The geometry takes the placement and the actor's is reset.
    { "flip", { 0 }, { { "replace", true } } },
    { "flip", { 0 }, { { "replace", false } } },
    { "merge", {}, {} },
    { "compare", { 0, 1 }, { { "replace", true } } },
    { "compare", { 0, 0 }, { { "replace", false } } },
    { "visualise-normals", { 1 }, {} },
    { "normals", { 2 }, { { "replace", true } } },
    { "icp", { 1, 0 }, { { "apply-to", 0 } } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Id + std::string(" ") + std::to_string(c.Values.size()));
    // Two fresh scenes per case, built the same way, so one case cannot affect the next.
    Fixture direct;
    Fixture detached;
    const OperationOutcome expected = RunOperation(direct.scene, c.Id, c.Inputs, c.Values);
    const OperationOutcome got = Detached(detached.scene, c.Id, c.Inputs, c.Values);
    // Both must succeed, or two equal failures would pass the comparisons below.
    ASSERT_TRUE(expected.Succeeded) << expected.Reason;
    ASSERT_TRUE(got.Succeeded) << got.Reason;
    EXPECT_EQ(Summary(detached.scene), Summary(direct.scene));
    EXPECT_EQ(got.Created, expected.Created);
    EXPECT_EQ(got.Changed, expected.Changed);
    ASSERT_EQ(got.Outputs.size(), expected.Outputs.size());
    for (std::size_t k = 0; k < got.Outputs.size(); ++k)
    {
      EXPECT_EQ(got.Outputs[k].Role, expected.Outputs[k].Role);
      EXPECT_EQ(got.Outputs[k].Index, expected.Outputs[k].Index);
    }
    EXPECT_EQ(got.Report, expected.Report);
    EXPECT_EQ(detached.scene.IsScalarBarVisible(), direct.scene.IsScalarBarVisible());
  }
}

TEST(DetachedRun, FailuresAndCancelsChangeNothing)
{
  Fixture f;
  const auto before = Summary(f.scene);
  // Bad values and objects are found by the run and reported on delivery.
  EXPECT_FALSE(Detached(f.scene, "decimate", { 1 }, { { "factor", 5.0 } }).Succeeded);
  EXPECT_EQ(Detached(f.scene, "decimate", { 9 }, {}).Reason, "Selected object not valid!");
  EXPECT_FALSE(Detached(f.scene, "decimate", { 1 }, { { "no-such", 1 } }).Succeeded);
  Progress cancelled;
  // Cancelled before the run starts, so the outcome does not depend on timing.
  cancelled.RequestCancel();
  const OperationOutcome result =
    Detached(f.scene, "smooth", { 1 }, { { "replace", true } }, &cancelled);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(Summary(f.scene), before);
}

TEST(DetachedRun, RespectsWhatHappenedToTheSceneMeanwhile)
{
  Fixture f;
  // The run is set up and finished while the scene still has three objects; the changes fall
  // between Execute and Deliver.
  DetachedRun run(f.scene, *FindOperation("flip"), { 2 }, { { "replace", true } });
  run.Execute();
  // The object that was worked on has gone; one before it too.
  f.scene.RemoveSurface(2);
  // The higher index went first, since removing object 0 would have moved the square to index 1.
  f.scene.RemoveSurface(0);
  const OperationOutcome result = run.Deliver(f.scene);
  ASSERT_TRUE(result.Succeeded);
  // Three objects less two, plus the result. With its input gone, the flipped square has nothing
  // to replace and is added as a new object at index 1, after the remaining sphere; its four
  // points show that it is the square.
  ASSERT_EQ(f.scene.GetNumberOfObjects(), 2);
  EXPECT_EQ(result.Created, std::vector<int>{ 1 });
  EXPECT_EQ(result.Outputs.at(0).Index, 1);
  EXPECT_EQ(f.scene.GetSurface(1)->GetPolyData()->GetNumberOfPoints(), 4);
  // Delivered once only.
  EXPECT_FALSE(run.Deliver(f.scene).Succeeded);
  EXPECT_EQ(f.scene.GetNumberOfObjects(), 2);

  // An input that moved position is found where it now is.
  Fixture g;
  DetachedRun moved(g.scene, *FindOperation("flip"), { 2 }, { { "replace", true } });
  moved.Execute();
  g.scene.RemoveSurface(0);
  const OperationOutcome m = moved.Deliver(g.scene);
  // Here the input still exists, moved from index 2 to 1, so it is changed there and no object is
  // added.
  EXPECT_EQ(m.Changed, std::vector<int>{ 1 });
  EXPECT_EQ(g.scene.GetNumberOfObjects(), 2);
}
