// Cancelling long operations: the run stops soon after the request and the
// scene is exactly as before. "Soon" is checked by the work reported after
// the request, not by a clock.

#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "OperationRegistry.h"
#include "TestData.h"

#include <Progress.h>

#include <vtkPolyData.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace orvane;

using namespace orvane_test;

namespace
{
// Records the reports of a run and requests the cancel at the first report
// that `when` picks.
struct CancellingObserver
{
  // The lambda stored in Work holds `this`, so the object must stay where it was built and outlive
  // the run; the mutex member already rules out copying it.
  explicit CancellingObserver(std::function<bool(const orvane::ProgressState&)> when)
    : When(std::move(when))
  {
    this->Work.SetObserver([this](const orvane::ProgressState& state) {
      // Held while the predicate runs as well, so `When` may change plain state such as an int
      // counter even if reports come from several threads.
      std::lock_guard<std::mutex> lock(this->Lock);
      // Tested before the request further down, so the report that triggers the cancel lands in
      // Before, and After holds just what arrives later.
      if (this->Work.IsCancelled())
      {
        this->After.push_back(state);
      }
      else
      {
        this->Before.push_back(state);
        if (this->When(state))
        {
          this->Work.RequestCancel();
        }
      }
    });
  }
  std::function<bool(const orvane::ProgressState&)> When;
  orvane::Progress Work;
  std::mutex Lock;
  std::vector<orvane::ProgressState> Before;
  std::vector<orvane::ProgressState> After;
};

struct Cancel : ::testing::Test
{
  Cancel() { scene.InitScene(); }
  int Add(vtkPolyData* data, const std::string& name)
  {
    scene.NewResultObject(data, name);
    return scene.GetNumberOfObjects() - 1;
  }
  // Object count and every object's geometry time, to prove nothing changed.
  std::vector<vtkMTimeType> State() const
  {
    std::vector<vtkMTimeType> state;
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      state.push_back(scene.GetSurface(static_cast<unsigned int>(i))->GetPolyData()->GetMTime());
    }
    return state;
  }
  C3DScene scene;
};

// vtkTransform premultiplies by default, so the rotation added last acts first: for 10 degrees the
// points turn 5 about X, then 10 about Z. The returned smart pointer takes its reference before
// the local filter is destroyed.
vtkSmartPointer<vtkPolyData> Rotated(vtkPolyData* data, double degrees)
{
  vtkNew<vtkTransform> rotation;
  rotation->RotateZ(degrees);
  rotation->RotateX(degrees / 2);
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetTransform(rotation);
  move->SetInputData(data);
  move->Update();
  return move->GetOutput();
}
} // namespace

TEST_F(Cancel, CompareStopsAtItsNextBatchAndAddsNothing)
{
  const int source = Add(MakeSphere(1.0, 0.05, 0, 0, 400), "dense");
  const int target = Add(MakeSphere(1.2, 0, 0, 0, 120), "target");
  const auto before = State();
  CancellingObserver observer(
    [](const orvane::ProgressState& s) { return s.Fraction > 0 && s.Fraction < 0.5; });
  const orvane::OperationOutcome result =
    orvane::RunOperation(scene, "compare", { source, target }, {}, &observer.Work);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(result.Reason, "Cancelled");
  EXPECT_EQ(State(), before);
  ASSERT_FALSE(observer.Before.empty());
  // At most the report of the batch that was running.
  EXPECT_LE(observer.After.size(), 1u);
}

TEST_F(Cancel, ICPStopsWithinItsIterationsAndAddsNothing)
{
  vtkSmartPointer<vtkPolyData> target = MakeSphere(1.0, 0, 0, 0, 60);
  const int targetIndex = Add(target, "target");
  for (const bool constrained : { false, true })
  {
    SCOPED_TRACE(constrained);
    const int source = Add(Rotated(MakeSphere(1.0, 0, 0, 0, 40), 10), "source");
    const auto before = State();
    int reports = 0;
    CancellingObserver observer([&reports](const orvane::ProgressState& s) {
      return s.Stage == "Registration" && s.Fraction > 0 && ++reports == 2;
    });
    // No mean-error limit: without the cancel it would run all iterations.
    const orvane::OperationOutcome result = orvane::RunOperation(scene, "icp",
      { source, targetIndex },
      { { "max-mean-error", 0.0 }, { "iterations", 1000 }, { "exclude-edge-points", constrained } },
      &observer.Work);
    EXPECT_TRUE(result.Cancelled) << result.Reason;
    EXPECT_EQ(State(), before);
    EXPECT_LE(observer.After.size(), 1u);
  }
}

TEST_F(Cancel, ReconstructionFromAnotherThreadStopsBeforeItsLastStages)
{
  // The distance field's first report waits until another thread has asked
  // for the cancel; the stages begun after it are recorded.
  const int cloud = Add(MakeSphere(1.0, 0, 0, 0, 120), "sphere");
  const auto before = State();
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  bool asked = false;
  std::vector<std::string> stagesAfter;
  orvane::Progress work;
  work.SetObserver([&](const orvane::ProgressState& s) {
    std::unique_lock<std::mutex> guard(lock);
    if (asked)
    {
      if (s.NewStage)
      {
        stagesAfter.push_back(s.Stage);
      }
      return;
    }
    if (s.Stage.find("Distance field") != std::string::npos)
    {
      started = true;
      changed.notify_all();
      changed.wait(guard, [&] { return asked; });
    }
  });
  std::thread canceller([&] {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return started; });
    work.RequestCancel();
    asked = true;
    changed.notify_all();
  });
  const orvane::OperationOutcome result =
    orvane::RunOperation(scene, "reconstruct", { cloud }, {}, &work);
  canceller.join();
  EXPECT_TRUE(result.Cancelled) << result.Reason;
  EXPECT_EQ(result.Reason, "Cancelled");
  EXPECT_EQ(State(), before);
  for (const std::string& stage : stagesAfter)
  {
    EXPECT_EQ(stage.find("Surface"), std::string::npos) << stage;
    EXPECT_EQ(stage.find("Crop"), std::string::npos) << stage;
  }
}
