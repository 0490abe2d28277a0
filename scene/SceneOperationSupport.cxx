#include "SceneOperationSupport.h"

#include <Progress.h>
#include <VTKErrorCapture.h>

namespace orvane
{
OperationOutcome InvalidObject()
{
  return OperationOutcome::Failure("Selected object not valid!");
}

OperationOutcome InvalidObjects()
{
  return OperationOutcome::Failure("Selected objects not valid!");
}

bool RunFilter(
  vtkAlgorithm* filter, const std::string& failure, Progress* progress, OperationOutcome& outcome)
{
  std::string reason;
  if (UpdateFilter(filter, failure, reason, progress))
  {
    return true;
  }
  outcome = IsCancelled(progress)
    ? OperationOutcome::Cancel()
    : OperationOutcome::Failure(reason == failure + " failed" ? failure : failure + ": " + reason);
  return false;
}
} // namespace orvane
