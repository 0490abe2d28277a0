#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace orvane
{
/// What a progress observer is told.
struct ProgressState
{
  std::string Stage;     ///< name of the running stage ("Normals", "Distance field level 2")
  double Fraction = 0;   ///< 0 to 1 within the stage
  double Elapsed = 0;    ///< seconds since the handle was made
  bool NewStage = false; ///< this report starts the stage
};

/// Progress and cancel of one piece of long work, handed from the caller
/// (a progress dialog, the command line, Python) down to the code that does
/// the work. The work names its stages and reports the fraction done in
/// each; the caller may request a cancel from any thread at any time, and
/// the work looks at IsCancelled often enough to stop within about a tenth
/// of a second, leaving its inputs as they were.
///
/// Everything here is thread-safe. The observer runs on the thread that
/// reports (often a worker thread); it must be quick and must not report
/// into the same handle.
class Progress
{
public:
  using Observer = std::function<void(const ProgressState&)>;

  Progress();
  explicit Progress(Observer observer);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void SetObserver(Observer observer);

  /// Starts the stage `name` at fraction 0.
  void BeginStage(const std::string& name);
  /// The fraction done of the current stage, clamped to [0, 1].
  void Report(double fraction);

  /// Asks the work to stop. Cannot be taken back.
  void RequestCancel() { this->Cancelled.store(true, std::memory_order_relaxed); }
  bool IsCancelled() const { return this->Cancelled.load(std::memory_order_relaxed); }

  /// The current stage and fraction.
  ProgressState GetState() const;

private:
  void Notify(const ProgressState& state);

  mutable std::mutex Lock;
  Observer Watcher;
  std::string Stage;
  double Fraction = 0;
  const std::chrono::steady_clock::time_point Start;
  std::atomic<bool> Cancelled{ false };
};

/// Null-safe helpers for code that takes an optional handle.
inline bool IsCancelled(const Progress* progress)
{
  return progress && progress->IsCancelled();
}
inline void BeginStage(Progress* progress, const std::string& name)
{
  if (progress)
  {
    progress->BeginStage(name);
  }
}
inline void ReportProgress(Progress* progress, double fraction)
{
  if (progress)
  {
    progress->Report(fraction);
  }
}

/// The text of a cancelled operation's result.
constexpr const char* CancelledMessage = "Cancelled";
} // namespace orvane
