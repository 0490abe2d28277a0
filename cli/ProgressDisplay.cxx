/*
 * Log lines and progress share one stream, and one mutex keeps them from mixing. Write erases the
 * progress line, prints its message and draws the line again from the last stored state, while
 * Show stores a new state and draws it. ClearLine and DrawLine take no lock themselves, so their
 * callers must hold it.
 */
#include "ProgressDisplay.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace orvane
{
namespace cli
{
namespace
{
constexpr std::chrono::milliseconds RedrawPeriod(100);
}

ConsoleOutput::ConsoleOutput(std::ostream& stream, bool terminal, LogLevel threshold)
  : Stream(stream)
  , Terminal(terminal)
  , Threshold(threshold)
{
}

ConsoleOutput::~ConsoleOutput()
{
  this->Finish();
}

void ConsoleOutput::Write(LogLevel level, const std::string& text)
{
  if (level < this->Threshold)
  {
    return;
  }
  std::lock_guard<std::mutex> lock(this->Lock);
  this->ClearLine();
  if (level == LogLevel::Warning || level == LogLevel::Error)
  {
    this->Stream << LogLevelName(level) << ": ";
  }
  this->Stream << text << '\n';
  if (this->LineShown)
  {
    this->DrawLine();
  }
  this->Stream.flush();
}

void ConsoleOutput::Show(const ProgressState& state)
{
  // Progress is Info: quiet runs show none.
  if (this->Threshold > LogLevel::Info || state.Stage.empty())
  {
    return;
  }
  std::lock_guard<std::mutex> lock(this->Lock);
  const auto now = std::chrono::steady_clock::now();
  // Has to be compared before Last is overwritten.
  const bool newStage = state.NewStage || state.Stage != this->Last.Stage;
  this->Last = state;
  if (!this->Terminal)
  {
    if (newStage)
    {
      char elapsed[32];
      std::snprintf(elapsed, sizeof(elapsed), "%.1f", state.Elapsed);
      this->Stream << state.Stage << " (at " << elapsed << " s)\n";
      this->Stream.flush();
    }
    return;
  }
  // A state that comes too soon is not drawn but is already in Last, so a log line in between
  // shows its numbers.
  if (!newStage && now - this->LastDraw < RedrawPeriod)
  {
    return;
  }
  this->LastDraw = now;
  this->ClearLine();
  this->DrawLine();
  this->LineShown = true;
  this->Stream.flush();
}

void ConsoleOutput::Finish()
{
  std::lock_guard<std::mutex> lock(this->Lock);
  this->ClearLine();
  this->LineShown = false;
  this->Stream.flush();
}

void ConsoleOutput::ClearLine()
{
  if (this->Terminal && this->LineShown)
  {
    this->Stream << "\r\033[K";
  }
}

void ConsoleOutput::DrawLine()
{
  // Rounding down keeps 0.999 at 99%, so 100% appears only at a fraction of 1.
  char text[64];
  std::snprintf(text, sizeof(text), "  %3d%%  %.1f s",
    static_cast<int>(std::floor(100 * this->Last.Fraction)), this->Last.Elapsed);
  this->Stream << this->Last.Stage << text;
}
} // namespace cli
} // namespace orvane
