#include <CMultiTimer.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace orvane;

TEST(MultiTimer, StopWithoutStartChangesNothing)
{
  orvane::CMultiTimer timer;
  timer.StopStage("never started");
  EXPECT_EQ(timer.GetNumberOfStages(), 0);
  timer.StartStage("a", 1);
  timer.StopStage("b");
  orvane::CMultiTimer::StageInfo a;
  ASSERT_TRUE(timer.GetStage("a", a));
  EXPECT_EQ(a.NumberOfMeasurements, 0);
  EXPECT_EQ(a.Tag, 1);
  EXPECT_FALSE(timer.GetStage("b", a));
}

TEST(MultiTimer, RingKeepsTheLastThirtyDurations)
{
  orvane::CMultiTimer timer;
  for (int i = 0; i < 31; ++i)
  {
    timer.StartStage("stage", 1);
    timer.StopStage("stage");
  }
  orvane::CMultiTimer::StageInfo info;
  ASSERT_TRUE(timer.GetStage("stage", info));
  EXPECT_EQ(info.NumberOfMeasurements, 31);
  EXPECT_EQ(info.RingPosition, 1); // the 31st went into slot 0
  EXPECT_EQ(info.Durations[0], info.LastDuration);
  EXPECT_GE(info.LastDuration, 0.0);
  EXPECT_GE(info.EndTime, info.StartTime);
}

TEST(MultiTimer, TableHoldsNinetyNineStages)
{
  orvane::CMultiTimer timer;
  for (int i = 0; i < 99; ++i)
  {
    timer.StartStage("stage " + std::to_string(i), 1);
  }
  EXPECT_EQ(timer.GetNumberOfStages(), 99);
  timer.StartStage("one too many", 1);
  timer.StopStage("one too many");
  EXPECT_EQ(timer.GetNumberOfStages(), 99);
  orvane::CMultiTimer::StageInfo info;
  EXPECT_FALSE(timer.GetStage("one too many", info));
  // The last started stage is unchanged: stopping it still works.
  timer.StopStage("stage 98");
  ASSERT_TRUE(timer.GetStage("stage 98", info));
  EXPECT_EQ(info.NumberOfMeasurements, 1);
}

TEST(MultiTimer, ThreadsShareTheProcessWideInstance)
{
  orvane::CMultiTimer& timer = orvane::CMultiTimer::Instance();
  EXPECT_EQ(&timer, &orvane::CMultiTimer::Instance());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
  {
    threads.emplace_back([&timer, t] {
      const std::string name = "thread stage " + std::to_string(t);
      for (int i = 0; i < 1000; ++i)
      {
        timer.StartStage(name, t);
        timer.StopStage(name);
      }
    });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  for (int t = 0; t < 4; ++t)
  {
    orvane::CMultiTimer::StageInfo info;
    ASSERT_TRUE(timer.GetStage("thread stage " + std::to_string(t), info));
    EXPECT_EQ(info.NumberOfMeasurements, 1000);
    EXPECT_EQ(info.Tag, t);
  }
}
