#pragma once

#include <Log.h>
#include <Progress.h>

#include <chrono>
#include <iosfwd>
#include <mutex>
#include <string>

namespace orvane
{
namespace cli
{
/// orvane-cli's standard error: the log and the progress of the running
/// operation. On a terminal the progress is one line redrawn in place
/// (stage, percent, elapsed seconds) at most ten times a second, with log
/// lines printed above it; elsewhere each stage gets one line when it
/// starts.
class ConsoleOutput : public LogSink
{
public:
  ConsoleOutput(std::ostream& stream, bool terminal, LogLevel threshold);
  ~ConsoleOutput() override;

  void Write(LogLevel level, const std::string& text) override;
  bool Wants(LogLevel level) const override { return level >= this->Threshold; }
  /// A progress report (the observer of the command's Progress).
  void Show(const ProgressState& state);
  /// Clears the progress line.
  void Finish();

private:
  void ClearLine();
  void DrawLine();

  std::mutex Lock;
  std::ostream& Stream;
  const bool Terminal;
  const LogLevel Threshold;
  ProgressState Last;
  bool LineShown = false;
  std::chrono::steady_clock::time_point LastDraw;
};
} // namespace cli
} // namespace orvane
