#pragma once
// Every user operation of the scene, declared once, and the one way to run
// them.
//
// The declarations live in one file per family (GeometryOperations.cxx,
// RegistrationOperations.cxx, AlignmentOperations.cxx,
// PointCloudOperations.cxx, CreateOperations.cxx); an operation added to
// one of them appears in the registry, on orvane-cli and in
// `orvane-cli ops --json` with nothing else to edit.

#include "Operation.h"

#include <string>
#include <vector>

namespace orvane
{
class C3DScene;
class Progress;

/// Every declared operation, family by family.
const std::vector<Operation>& Operations();

/// The operation with this id, or null.
const Operation* FindOperation(const std::string& id);

/// The values a run would use: `given`, then the automatic defaults that
/// follow the chosen objects or other values, then the declared defaults.
/// Names that are not parameters of the operation are left out.
ParameterValues ResolveParameters(const C3DScene& scene, const Operation& operation,
  const std::vector<int>& inputs, const ParameterValues& given);

/// Runs `operation` on the objects `inputs` (positions in the scene, one per
/// declared input in order; an input that takes all objects needs none)
/// with the parameter values `given` (missing ones take their defaults).
///
/// The inputs and values are checked first (count, positions, what each
/// object must hold, every value's type and range); the body then runs with
/// the progress handle. A run that fails or is cancelled leaves the scene
/// as it was: objects it made are removed, and the operations change an
/// object only as their last step. A made object that does not hold what
/// its output promises (no points, or no polygons for a surface) fails the
/// run. Messages the operation addresses to the user are collected into the
/// result instead of being shown.
OperationOutcome RunOperation(C3DScene& scene, const Operation& operation,
  const std::vector<int>& inputs, const ParameterValues& given, Progress* progress = nullptr);

/// The same by id; an unknown id fails with a reason.
OperationOutcome RunOperation(C3DScene& scene, const std::string& id,
  const std::vector<int>& inputs, const ParameterValues& given, Progress* progress = nullptr);

/// The whole registry as JSON: {"operations": [...]}, each operation with
/// "id", "label", "help", "family", "command", "inputs", "outputs" and
/// "parameters", each parameter with "name", "label", "type", "default",
/// "min"/"max" or "choices" where they apply, "unit", "help", whether the
/// command line offers it and needs it, and how an automatic default is
/// chosen.
std::string RegistryJson();

/// A JSON string literal of `text` (quotes, backslashes and control
/// characters escaped).
std::string JsonString(const std::string& text);
/// A JSON number in full precision, in the C locale's way; null for a value
/// that is not finite (JSON has no NaN or infinity).
std::string JsonNumber(double value);

/// What an operation's run came to, as JSON: {"operation", "succeeded",
/// "reason" (when it failed), "figures" (the outcome's numbers by name),
/// "report" (its text), "texts" (text outputs by role), "messages"}.
std::string OutcomeJson(const std::string& operationId, const OperationOutcome& outcome);

// Families (one source file each). Each appends its declarations.
void DeclareGeometryOperations(std::vector<Operation>& operations);
void DeclareCreateOperations(std::vector<Operation>& operations);
void DeclareRegistrationOperations(std::vector<Operation>& operations);
void DeclareAlignmentOperations(std::vector<Operation>& operations);
void DeclarePointCloudOperations(std::vector<Operation>& operations);
} // namespace orvane
