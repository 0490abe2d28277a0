#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace orvane
{
/// Measures the wall-clock time of named stages of a computation and keeps,
/// per stage, the last measurements. There is one process-wide instance
/// (Instance); every operation holds the instance's lock, so stages may be
/// started and stopped from several threads. A stage has one start time, so
/// overlapping measurements of the same name overwrite each other.
///
/// The table holds at most MaximumNumberOfStages stages; starting a further
/// new name is ignored, and so is stopping a name that was never started.
class CMultiTimer
{
public:
  static constexpr int TableSize = 100;
  static constexpr int MaximumNumberOfStages = TableSize - 1;
  static constexpr int RingSize = 30;

  /// The process-wide instance, created on first use and destroyed at exit.
  static CMultiTimer& Instance();

  CMultiTimer();
  virtual ~CMultiTimer();
  CMultiTimer(const CMultiTimer&) = delete;
  CMultiTimer& operator=(const CMultiTimer&) = delete;

  /// Begins a measurement of the stage `name` (created when new).
  void StartStage(const std::string& name, int tag);
  /// Ends the running measurement of the stage `name`.
  void StopStage(const std::string& name);

  /// What is known about one stage; a copy taken under the lock.
  struct StageInfo
  {
    std::string Name;
    int Tag = 0;
    double StartTime = 0;    ///< seconds on the steady clock
    double EndTime = 0;      ///< seconds on the steady clock
    double LastDuration = 0; ///< seconds
    int NumberOfMeasurements = 0;
    double Durations[RingSize] = {}; ///< ring of the last durations, seconds
    int RingPosition = 0;            ///< where the next duration goes
  };

  int GetNumberOfStages() const;
  /// False when no stage has this name.
  bool GetStage(const std::string& name, StageInfo& info) const;
  /// Forgets all stages.
  void Clear();

private:
  double Now() const;
  int FindStage(const std::string& name) const;

  mutable std::mutex Lock;
  const std::chrono::steady_clock::time_point Epoch;
  StageInfo Stages[TableSize];
  int NumberOfStages = 0;
  int LastStarted = -1;
};
} // namespace orvane
