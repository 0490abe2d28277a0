#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane
{
Progress::Progress()
  : Start(std::chrono::steady_clock::now())
{
}

Progress::Progress(Observer observer)
  : Watcher(std::move(observer))
  , Start(std::chrono::steady_clock::now())
{
}

void Progress::SetObserver(Observer observer)
{
  std::lock_guard<std::mutex> lock(this->Lock);
  this->Watcher = std::move(observer);
}

void Progress::BeginStage(const std::string& name)
{
  ProgressState state;
  {
    std::lock_guard<std::mutex> lock(this->Lock);
    this->Stage = name;
    this->Fraction = 0;
  }
  state = this->GetState();
  state.NewStage = true;
  this->Notify(state);
}

void Progress::Report(double fraction)
{
  if (!std::isfinite(fraction))
  {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(this->Lock);
    this->Fraction = std::min(1.0, std::max(0.0, fraction));
  }
  this->Notify(this->GetState());
}

ProgressState Progress::GetState() const
{
  ProgressState state;
  std::lock_guard<std::mutex> lock(this->Lock);
  state.Stage = this->Stage;
  state.Fraction = this->Fraction;
  state.Elapsed =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - this->Start).count();
  return state;
}

void Progress::Notify(const ProgressState& state)
{
  Observer observer;
  {
    std::lock_guard<std::mutex> lock(this->Lock);
    observer = this->Watcher;
  }
  if (observer)
  {
    observer(state);
  }
}
} // namespace orvane
