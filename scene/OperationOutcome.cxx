#include "OperationOutcome.h"

#include <Progress.h>

namespace orvane
{
OperationOutcome OperationOutcome::Failure(const std::string& reason)
{
  OperationOutcome outcome;
  outcome.Reason = reason;
  return outcome;
}

OperationOutcome OperationOutcome::Cancel()
{
  OperationOutcome outcome = Failure(CancelledMessage);
  outcome.Cancelled = true;
  return outcome;
}

void OperationOutcome::AddCreated(const std::string& role, int index, int number)
{
  this->Created.push_back(index);
  this->Outputs.push_back({ role, index, number });
}

void OperationOutcome::AddChanged(const std::string& role, int index)
{
  this->Changed.push_back(index);
  this->Outputs.push_back({ role, index, -1 });
}

void OperationOutcome::AddStored(const std::string& role, int index, bool intoSource)
{
  if (intoSource)
  {
    this->AddChanged(role, index);
  }
  else
  {
    this->AddCreated(role, index);
  }
}

OperationOutcome OperationOutcome::Succeed()
{
  this->Succeeded = true;
  return *this;
}

std::vector<int> OperationOutcome::OutputsOf(const std::string& role) const
{
  std::vector<int> indices;
  for (const OperationOutput& output : this->Outputs)
  {
    if (output.Role == role)
    {
      indices.push_back(output.Index);
    }
  }
  return indices;
}
} // namespace orvane
