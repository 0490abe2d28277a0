#pragma once
// Helpers shared by the scene's operation families (not installed).

#include "OperationOutcome.h"

#include <string>

class vtkAlgorithm;

namespace orvane
{
class Progress;

/// "Selected object not valid!", for an operation on a bad position.
OperationOutcome InvalidObject();
/// "Selected objects not valid!", for an operation on two or more objects.
OperationOutcome InvalidObjects();

/// Runs a filter of an operation to completion with its errors captured,
/// its progress reported to `progress` and a cancel honoured. On failure
/// `outcome` fails with `failure` + ": " + the reason ("Cancelled" alone
/// after a cancel) and false is returned.
bool RunFilter(
  vtkAlgorithm* filter, const std::string& failure, Progress* progress, OperationOutcome& outcome);
} // namespace orvane
