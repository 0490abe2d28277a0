// The log, the progress-and-cancel handle and the capture of VTK errors.

#include <Log.h>
#include <Progress.h>
#include <VTKErrorCapture.h>

#include <vtkAlgorithm.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace orvane;

using orvane::LogLevel;

namespace
{
// A filter that works in many small steps, reporting progress after each
// and stopping when its abort flag is raised; with Fail it reports an error
// instead of producing output.
class SteppingFilter : public vtkPolyDataAlgorithm
{
public:
  static SteppingFilter* New();
  vtkTypeMacro(SteppingFilter, vtkPolyDataAlgorithm);

  int Steps = 10;
  bool Fail = false;
  bool Warn = false;
  int StepsDone = 0;
  std::function<void(int)> OnStep;

protected:
  SteppingFilter() { this->SetNumberOfInputPorts(0); }

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override
  {
    if (this->Warn)
    {
      vtkWarningMacro("points are not finite");
    }
    if (this->Fail)
    {
      vtkErrorMacro("input has no polygons");
      return 0;
    }
    for (this->StepsDone = 0; this->StepsDone < this->Steps && !this->GetAbortExecute();
         ++this->StepsDone)
    {
      if (this->OnStep)
      {
        this->OnStep(this->StepsDone);
      }
      this->UpdateProgress(static_cast<double>(this->StepsDone + 1) / this->Steps);
    }
    return 1;
  }
};
vtkStandardNewMacro(SteppingFilter);
} // namespace

TEST(Log, LevelsReachTheSinkAndThresholdsFilterThem)
{
  std::ostringstream stream;
  auto sink = std::make_shared<orvane::StreamLogSink>(stream, LogLevel::Info);
  {
    orvane::ScopedLogSink scoped(sink);
    // Work done only for a hidden line can be skipped.
    EXPECT_FALSE(orvane::LogWanted(LogLevel::Debug));
    EXPECT_TRUE(orvane::LogWanted(LogLevel::Info));
    orvane::LogDebug() << "hidden";
    orvane::LogInfo() << "stage " << 2 << " took " << 1.5 << " s";
    orvane::LogWarning() << "fractile incorrect";
    orvane::LogError() << "Could not read: a.vtk";
    sink->SetThreshold(LogLevel::Error);
    EXPECT_FALSE(orvane::LogWanted(LogLevel::Warning));
    orvane::LogWarning() << "quiet now";
    orvane::LogError() << "still shown";
  }
  EXPECT_FALSE(orvane::LogWanted(LogLevel::Error));
  orvane::LogError() << "no sink: dropped";
  EXPECT_EQ(stream.str(),
    "stage 2 took 1.5 s\nwarning: fractile incorrect\nerror: Could not read: a.vtk\n"
    "error: still shown\n");
}

TEST(Log, RecordingLogKeepsLinesAndRestoresThePreviousSink)
{
  orvane::RecordingLog outer;
  {
    orvane::RecordingLog inner;
    // One statement with line breaks is one line per part; a final break
    // adds no empty line.
    orvane::LogInfo() << "first\nsecond\n";
    orvane::LogWarning() << "careful";
    const auto entries = inner->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Text, "first");
    EXPECT_EQ(entries[1].Text, "second");
    EXPECT_EQ(entries[2].Level, LogLevel::Warning);
    EXPECT_TRUE(inner->Contains("care", LogLevel::Warning));
    EXPECT_FALSE(inner->Contains("first", LogLevel::Warning));
    EXPECT_EQ(inner->Text(LogLevel::Warning), "careful\n");
  }
  orvane::LogInfo() << "after";
  EXPECT_EQ(outer->Text(), "after\n");
}

TEST(Log, LinesFromManyThreadsStayWhole)
{
  orvane::RecordingLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
  {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
      {
        orvane::LogInfo() << "thread " << t << " line " << i;
      }
    });
  }
  for (auto& thread : threads)
  {
    thread.join();
  }
  const auto entries = log->Entries();
  ASSERT_EQ(entries.size(), 800u);
  for (const auto& entry : entries)
  {
    EXPECT_EQ(entry.Text.rfind("thread ", 0), 0u) << entry.Text;
  }
}

TEST(Progress, ObserverSeesStagesAndClampedFractions)
{
  std::vector<orvane::ProgressState> seen;
  orvane::Progress progress([&seen](const orvane::ProgressState& s) { seen.push_back(s); });
  progress.BeginStage("Normals");
  progress.Report(0.25);
  progress.Report(7.0);
  progress.Report(std::nan(""));
  progress.BeginStage("Crop");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].NewStage);
  EXPECT_EQ(seen[0].Stage, "Normals");
  EXPECT_DOUBLE_EQ(seen[1].Fraction, 0.25);
  EXPECT_FALSE(seen[1].NewStage);
  EXPECT_DOUBLE_EQ(seen[2].Fraction, 1.0);
  EXPECT_EQ(seen[3].Stage, "Crop");
  EXPECT_DOUBLE_EQ(seen[3].Fraction, 0.0);
  EXPECT_GE(seen[3].Elapsed, seen[0].Elapsed);
  EXPECT_FALSE(progress.IsCancelled());
  progress.RequestCancel();
  EXPECT_TRUE(progress.IsCancelled());
  EXPECT_FALSE(orvane::IsCancelled(nullptr));
}

TEST(UpdateFilter, SuccessReportsProgressToTheHandle)
{
  std::vector<double> fractions;
  orvane::Progress progress(
    [&fractions](const orvane::ProgressState& s) { fractions.push_back(s.Fraction); });
  vtkNew<SteppingFilter> filter;
  std::string reason;
  ASSERT_TRUE(orvane::UpdateFilter(filter, "stepping", reason, &progress)) << reason;
  EXPECT_EQ(filter->StepsDone, 10);
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST(UpdateFilter, FailuresCarryTheFiltersReasonAndWarningsReachTheLog)
{
  orvane::RecordingLog log;
  vtkNew<SteppingFilter> filter;
  filter->Fail = true;
  filter->Warn = true;
  std::string reason;
  EXPECT_FALSE(orvane::UpdateFilter(filter, "stepping", reason));
  EXPECT_EQ(reason, "input has no polygons");
  EXPECT_TRUE(log->Contains("points are not finite", LogLevel::Warning));
  // Nothing reached VTK's output window: the capture saw it all.
  EXPECT_FALSE(log->Contains("input has no polygons"));
}

TEST(UpdateFilter, CancelStopsTheFilterAtItsNextProgressReport)
{
  orvane::Progress progress;
  vtkNew<SteppingFilter> filter;
  filter->Steps = 1000;
  filter->OnStep = [&progress](int step) {
    if (step == 3)
    {
      progress.RequestCancel();
    }
  };
  std::string reason;
  EXPECT_FALSE(orvane::UpdateFilter(filter, "stepping", reason, &progress));
  EXPECT_EQ(reason, "Cancelled");
  EXPECT_EQ(filter->StepsDone, 4);

  // A cancel that came before the update does not run the filter at all.
  vtkNew<SteppingFilter> second;
  EXPECT_FALSE(orvane::UpdateFilter(second, "stepping", reason, &progress));
  EXPECT_EQ(second->StepsDone, 0);
}

TEST(UpdateFilter, CancelFromAnotherThreadStopsLongWork)
{
  // The filter's third step waits until another thread has asked for the
  // cancel; the steps after it are counted.
  orvane::Progress progress;
  vtkNew<SteppingFilter> filter;
  filter->Steps = 1000000;
  std::mutex gate;
  std::condition_variable changed;
  bool working = false;
  bool asked = false;
  filter->OnStep = [&](int step) {
    if (step == 3)
    {
      std::unique_lock<std::mutex> lock(gate);
      working = true;
      changed.notify_all();
      changed.wait(lock, [&] { return asked; });
    }
  };
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait(lock, [&] { return working; });
    progress.RequestCancel();
    asked = true;
    changed.notify_all();
  });
  std::string reason;
  EXPECT_FALSE(orvane::UpdateFilter(filter, "stepping", reason, &progress));
  canceller.join();
  EXPECT_EQ(reason, "Cancelled");
  EXPECT_EQ(filter->StepsDone, 4);
}

TEST(VTKOutput, UnobservedMessagesGoToTheLog)
{
  orvane::RecordingLog log;
  orvane::RouteVTKOutputToLog();
  vtkNew<SteppingFilter> filter;
  filter->Fail = true;
  filter->Update();
  EXPECT_TRUE(log->Contains("input has no polygons", LogLevel::Error));
}
