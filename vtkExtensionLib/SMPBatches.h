#pragma once
// Parallel loops that can be interrupted: vtkSMPTools::For over consecutive
// batches of the range, with a call on the calling thread between batches
// where a filter reports its progress and looks at its abort flag.
//
// The functor sees the same items as in one vtkSMPTools::For over the whole
// range, only split at more places; as long as every item writes only its
// own results (by index) and per-thread scratch holds nothing that changes
// a result, the results are those of a single run.

#include <vtkAlgorithm.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <chrono>

namespace orvane::smp
{
/// Wall time a batch aims at: a stop request waits at most about this long.
/// Every batch ends in a barrier where a thread that the system put aside
/// holds up the others; batches of 30 ms cost a few percent of the run time
/// on a busy machine, batches of this length about one percent.
constexpr double SecondsPerBatch = 0.05;

/// Runs `functor` over [begin, end) in batches. The first batch is small;
/// the following ones are sized from the time the previous one took so that
/// each lasts about `secondsPerBatch`, whatever an item costs (growing at
/// most twofold from one batch to the next; loops whose items differ much in
/// cost along the range may aim at shorter batches). After each batch
/// `afterBatch(done)` is called on the calling thread with the number of
/// items finished so far; when it returns false the loop stops. Returns true
/// when every item ran.
template<typename Functor, typename AfterBatch>
bool ForInBatches(vtkIdType begin, vtkIdType end, Functor&& functor, AfterBatch&& afterBatch,
  double secondsPerBatch = SecondsPerBatch)
{
  using Clock = std::chrono::steady_clock;
  vtkIdType batch = 256;
  for (vtkIdType first = begin; first < end;)
  {
    const vtkIdType last = end - first > batch ? first + batch : end;
    const Clock::time_point start = Clock::now();
    // Some tens of pieces per batch keep the threads evenly busy up to its
    // end.
    vtkSMPTools::For(first, last, std::max<vtkIdType>(1, (last - first) / 64), functor);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    first = last;
    if (!afterBatch(first - begin) && first < end)
    {
      return false;
    }
    const double scale = seconds > 0 ? std::min(2.0, secondsPerBatch / seconds) : 2.0;
    batch = std::max<vtkIdType>(16, static_cast<vtkIdType>(static_cast<double>(batch) * scale));
  }
  return true;
}

/// ForInBatches for a filter: between batches the filter reports progress
/// from `from` to `to` in proportion to the items done, and the loop stops
/// once its abort flag is raised. Returns false when the filter was
/// aborted. Call it only from the thread running RequestData.
template<typename Functor>
bool ForWithProgress(vtkAlgorithm* filter, vtkIdType begin, vtkIdType end, double from, double to,
  Functor&& functor, double secondsPerBatch = SecondsPerBatch)
{
  const double total = static_cast<double>(std::max<vtkIdType>(end - begin, 1));
  ForInBatches(
    begin, end, functor,
    [&](vtkIdType done) {
      filter->UpdateProgress(from + (to - from) * static_cast<double>(done) / total);
      return !filter->GetAbortExecute();
    },
    secondsPerBatch);
  return !filter->GetAbortExecute();
}
} // namespace orvane::smp
