/*
 * Times named stages and stores them in a fixed table, in the order in which the names were first
 * started. StartStage finds or adds a slot, and StopStage turns the slot's start time into a
 * duration and puts it in a ring. The public operations take the lock themselves, while the
 * private helpers rely on their caller.
 */
#include "CMultiTimer.h"

namespace orvane
{
CMultiTimer& CMultiTimer::Instance()
{
  static CMultiTimer instance;
  return instance;
}

CMultiTimer::CMultiTimer()
  : Epoch(std::chrono::steady_clock::now())
{
}

CMultiTimer::~CMultiTimer() = default;

double CMultiTimer::Now() const
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - this->Epoch).count();
}

// Takes no lock: the caller must hold it, and locking again here would deadlock, as std::mutex is
// not recursive.
int CMultiTimer::FindStage(const std::string& name) const
{
  for (int i = 0; i < this->NumberOfStages; ++i)
  {
    if (this->Stages[i].Name == name)
    {
      return i;
    }
  }
  return -1;
}

void CMultiTimer::StartStage(const std::string& name, int tag)
{
  std::lock_guard<std::mutex> guard(this->Lock);
  int index = this->FindStage(name);
  if (index < 0)
  {
    if (this->NumberOfStages >= MaximumNumberOfStages)
    {
      return;
    }
    index = this->NumberOfStages++;
  }
  StageInfo& stage = this->Stages[index];
  stage.StartTime = this->Now();
  stage.Name = name;
  stage.Tag = tag;
  this->LastStarted = index;
}

void CMultiTimer::StopStage(const std::string& name)
{
  // Read before waiting for the lock, so that the wait does not count as stage time; StartStage
  // reads its clock after locking for the same reason.
  const double now = this->Now();
  std::lock_guard<std::mutex> guard(this->Lock);
  // Tries the latest started stage first, which saves the search when stages do not nest.
  int index = this->LastStarted;
  if (index < 0 || this->Stages[index].Name != name)
  {
    index = this->FindStage(name);
  }
  if (index < 0)
  {
    return;
  }
  StageInfo& stage = this->Stages[index];
  stage.EndTime = now;
  stage.LastDuration = stage.EndTime - stage.StartTime;
  stage.Durations[stage.RingPosition] = stage.LastDuration;
  // Wraps after 30 entries: the 31st duration overwrites the first, while NumberOfMeasurements
  // goes on counting.
  stage.RingPosition = (stage.RingPosition + 1) % RingSize;
  ++stage.NumberOfMeasurements;
}

int CMultiTimer::GetNumberOfStages() const
{
  std::lock_guard<std::mutex> guard(this->Lock);
  return this->NumberOfStages;
}

bool CMultiTimer::GetStage(const std::string& name, StageInfo& info) const
{
  std::lock_guard<std::mutex> guard(this->Lock);
  const int index = this->FindStage(name);
  if (index < 0)
  {
    return false;
  }
  info = this->Stages[index];
  return true;
}

void CMultiTimer::Clear()
{
  std::lock_guard<std::mutex> guard(this->Lock);
  for (StageInfo& stage : this->Stages)
  {
    stage = StageInfo();
  }
  this->NumberOfStages = 0;
  this->LastStarted = -1;
}
} // namespace orvane
