#include "OperationRegistry.h"

#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "SceneOperationSupport.h"

#include <ClassicNumbers.h>
#include <Log.h>
#include <Progress.h>

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

namespace orvane
{
const std::vector<Operation>& Operations()
{
  static const std::vector<Operation> operations = [] {
    std::vector<Operation> all;
    DeclareGeometryOperations(all);
    DeclareCreateOperations(all);
    DeclareRegistrationOperations(all);
    DeclareAlignmentOperations(all);
    DeclarePointCloudOperations(all);
    return all;
  }();
  return operations;
}

const Operation* FindOperation(const std::string& id)
{
  for (const Operation& operation : Operations())
  {
    if (operation.Id == id)
    {
      return &operation;
    }
  }
  return nullptr;
}

ParameterValues ResolveParameters(const C3DScene& scene, const Operation& operation,
  const std::vector<int>& inputs, const ParameterValues& given)
{
  ParameterValues values;
  for (const ParameterDeclaration& parameter : operation.Parameters)
  {
    const auto found = given.find(parameter.Name);
    if (found != given.end())
    {
      values[parameter.Name] = found->second;
    }
  }
  for (const ParameterDeclaration& parameter : operation.Parameters)
  {
    if (values.count(parameter.Name))
    {
      continue;
    }
    values[parameter.Name] =
      parameter.Automatic ? parameter.Automatic(scene, inputs, given) : parameter.Default;
  }
  return values;
}

namespace
{
std::string Quoted(const std::string& name)
{
  return "\"" + name + "\"";
}

// What is wrong with `object` as input `input`, or "" when it suits.
std::string InputProblem(const InputDeclaration& input, const CSurfaceObject& object)
{
  vtkPolyData* data = object.GetPolyData();
  const vtkIdType points = data ? data->GetNumberOfPoints() : 0;
  if (points == 0)
  {
    return "Selected object " + Quoted(object.GetName()) + " is empty (it has no points)";
  }
  if (input.Kind == ObjectKind::Surface &&
    data->GetNumberOfPolys() + data->GetNumberOfStrips() == 0)
  {
    return !input.KindMessage.empty() ? input.KindMessage
                                      : "Selected object " + Quoted(object.GetName()) +
        " has no polygons; this operation needs a surface";
  }
  if (input.Kind == ObjectKind::Cells && data->GetNumberOfCells() == 0)
  {
    return !input.KindMessage.empty() ? input.KindMessage
                                      : "Selected object " + Quoted(object.GetName()) +
        " has no cells (a point cloud without vertices, lines or polygons)";
  }
  if (input.NeedsNormals)
  {
    vtkDataArray* normals = data->GetPointData()->GetNormals();
    if (!normals || normals->GetNumberOfComponents() != 3 || normals->GetNumberOfTuples() != points)
    {
      return "Selected input does not have normals";
    }
  }
  if (input.NeedsScalars && !data->GetPointData()->GetScalars())
  {
    return "Selected object does not contain scalar values";
  }
  return std::string();
}

// What the output promises and `data` does not hold, or "".
std::string OutputProblem(
  const Operation& operation, const OutputDeclaration& output, const CSurfaceObject& object)
{
  vtkPolyData* data = object.GetPolyData();
  if (!data || data->GetNumberOfPoints() == 0)
  {
    return operation.Label + " made an empty object (no points); nothing was kept";
  }
  if (output.Kind == ObjectKind::Surface &&
    data->GetNumberOfPolys() + data->GetNumberOfStrips() == 0)
  {
    return operation.Label + " made no polygons; nothing was kept";
  }
  if (output.Kind == ObjectKind::Cells && data->GetNumberOfCells() == 0)
  {
    return operation.Label + " made no cells; nothing was kept";
  }
  return std::string();
}

OperationOutcome Failure(std::string reason)
{
  return OperationOutcome::Failure(reason);
}

// Removes the objects from position `count` on (made by a failed run).
void RemoveMadeObjects(C3DScene& scene, int count)
{
  for (int i = scene.GetNumberOfObjects() - 1; i >= count; --i)
  {
    scene.RemoveSurface(static_cast<unsigned int>(i));
  }
}

bool TakesAllObjects(const Operation& operation)
{
  return std::any_of(operation.Inputs.begin(), operation.Inputs.end(),
    [](const InputDeclaration& input) { return input.AllObjects; });
}

// The objects a run works on: those given, or every object of the scene for
// an operation that takes them all and was given none.
std::vector<int> InputPositions(
  const C3DScene& scene, const Operation& operation, const std::vector<int>& given)
{
  std::vector<int> inputs = given;
  if (TakesAllObjects(operation) && inputs.empty())
  {
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      inputs.push_back(i);
    }
  }
  return inputs;
}

std::size_t RequiredInputs(const Operation& operation)
{
  std::size_t required = 0;
  for (const InputDeclaration& input : operation.Inputs)
  {
    required += input.Optional ? 0 : 1;
  }
  return required;
}

// The failure that refuses `inputs` (too few or too many, a position with no
// object, an object that does not hold what its input needs), or nothing
// when they suit.
std::optional<OperationOutcome> InputsRefusal(
  const C3DScene& scene, const Operation& operation, const std::vector<int>& inputs)
{
  const bool takesAll = TakesAllObjects(operation);
  if (takesAll && inputs.empty())
  {
    return Failure("No objects to work on");
  }
  const std::size_t required = RequiredInputs(operation);
  if (!takesAll && (inputs.size() < required || inputs.size() > operation.Inputs.size()))
  {
    return Failure(operation.Label + " takes " + std::to_string(required) +
      (required == 1 ? " object" : " objects") + ", not " + std::to_string(inputs.size()));
  }
  for (std::size_t k = 0; k < inputs.size(); ++k)
  {
    const CSurfaceObject* object =
      inputs[k] >= 0 ? scene.GetSurface(static_cast<unsigned int>(inputs[k])) : nullptr;
    if (!object)
    {
      return inputs.size() > 1 ? InvalidObjects() : InvalidObject();
    }
    // Objects beyond the declared inputs are taken as the last one (all
    // objects).
    const InputDeclaration& input = operation.Inputs[std::min(k, operation.Inputs.size() - 1)];
    const std::string problem = InputProblem(input, *object);
    if (!problem.empty())
    {
      return Failure(problem);
    }
  }
  return std::nullopt;
}

// Checks every value the run uses and stores it into `block`; false, with
// the problem in `why`, for a name that is no parameter or a value of the
// wrong type or out of range.
bool FillBlock(const C3DScene& scene, const Operation& operation, const std::vector<int>& inputs,
  const ParameterValues& givenValues, std::shared_ptr<void>& block, std::string& why)
{
  for (const auto& value : givenValues)
  {
    if (!operation.FindParameter(value.first))
    {
      why = operation.Id + " has no parameter " + Quoted(value.first);
      return false;
    }
  }
  const ParameterValues values = ResolveParameters(scene, operation, inputs, givenValues);
  block = operation.MakeBlock();
  for (const ParameterDeclaration& parameter : operation.Parameters)
  {
    ParameterValue value = values.at(parameter.Name);
    // Whole numbers are reals too.
    if (parameter.Type == ParameterType::Real && std::holds_alternative<int>(value))
    {
      value = static_cast<double>(std::get<int>(value));
    }
    std::string problem;
    if (!CheckParameterValue(parameter, value, problem))
    {
      why = problem;
      return false;
    }
    parameter.Assign(block.get(), value);
  }
  return true;
}

// The body's outcome on the filled block; running out of memory fails it.
OperationOutcome RunBody(C3DScene& scene, const Operation& operation,
  const std::vector<int>& inputs, const void* block, Progress* progress)
{
  OperationRun run(scene, inputs, progress);
  // Operations with stages of their own name them as they go.
  BeginStage(progress, operation.Label);
  try
  {
    return operation.Body(run, block);
  }
  catch (const std::bad_alloc&)
  {
    return Failure("Not enough memory for " + operation.Label);
  }
}

// A run that did not succeed, undone: the objects it made removed, its
// reason said (cancelled, or failed when it gave none), nothing made or
// changed.
OperationOutcome Undone(C3DScene& scene, int count, const Operation& operation,
  OperationOutcome outcome, Progress* progress)
{
  RemoveMadeObjects(scene, count);
  if (IsCancelled(progress))
  {
    outcome.Cancelled = true;
    outcome.Reason = CancelledMessage;
  }
  else if (outcome.Reason.empty())
  {
    outcome.Reason = operation.Label + " failed";
  }
  outcome.Created.clear();
  outcome.Changed.clear();
  outcome.Outputs.clear();
  return outcome;
}

// The first made or changed object that does not hold what its output
// promises, said, or "".
std::string OutputsProblem(
  const C3DScene& scene, const Operation& operation, const OperationOutcome& outcome)
{
  for (const OperationOutput& output : outcome.Outputs)
  {
    const OutputDeclaration* declared = operation.FindOutput(output.Role);
    const CSurfaceObject* object = scene.GetSurface(static_cast<unsigned int>(output.Index));
    const std::string problem =
      declared && object ? OutputProblem(operation, *declared, *object) : std::string();
    if (!problem.empty())
    {
      return problem;
    }
  }
  return std::string();
}
} // namespace

OperationOutcome RunOperation(C3DScene& scene, const Operation& operation,
  const std::vector<int>& given, const ParameterValues& givenValues, Progress* progress)
{
  // Inputs: one position per declared input, or every object.
  const std::vector<int> inputs = InputPositions(scene, operation, given);
  if (std::optional<OperationOutcome> refusal = InputsRefusal(scene, operation, inputs))
  {
    return *refusal;
  }

  std::shared_ptr<void> block;
  std::string why;
  if (!FillBlock(scene, operation, inputs, givenValues, block, why))
  {
    return Failure(why);
  }
  if (IsCancelled(progress))
  {
    return OperationOutcome::Cancel();
  }

  const int count = scene.GetNumberOfObjects();
  OperationOutcome outcome = RunBody(scene, operation, inputs, block.get(), progress);
  if (!outcome.Succeeded)
  {
    return Undone(scene, count, operation, std::move(outcome), progress);
  }
  const std::string outputProblem = OutputsProblem(scene, operation, outcome);
  if (!outputProblem.empty())
  {
    RemoveMadeObjects(scene, count);
    OperationOutcome failed = Failure(outputProblem);
    failed.Messages = outcome.Messages;
    return failed;
  }
  return outcome;
}

OperationOutcome RunOperation(C3DScene& scene, const std::string& id,
  const std::vector<int>& inputs, const ParameterValues& given, Progress* progress)
{
  const Operation* operation = FindOperation(id);
  if (!operation)
  {
    return Failure("Unknown operation " + Quoted(id));
  }
  return RunOperation(scene, *operation, inputs, given, progress);
}

std::string JsonString(const std::string& text)
{
  std::string out = "\"";
  for (const char c : text)
  {
    switch (c)
    {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
        {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        }
        else
        {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value)
{
  return std::isfinite(value) ? ClassicNumberText(value, 17) : std::string("null");
}

std::string OutcomeJson(const std::string& operationId, const OperationOutcome& outcome)
{
  std::string json = "{\"operation\": " + JsonString(operationId) +
    ", \"succeeded\": " + (outcome.Succeeded ? "true" : "false");
  if (!outcome.Succeeded)
  {
    json += ", \"reason\": " + JsonString(outcome.Reason);
  }
  json += ", \"figures\": {";
  bool first = true;
  for (const auto& figure : outcome.Figures)
  {
    json += (first ? "" : ", ") + JsonString(figure.first) + ": " + JsonNumber(figure.second);
    first = false;
  }
  json += "}, \"report\": " + JsonString(outcome.Report) + ", \"texts\": {";
  first = true;
  for (const auto& text : outcome.Texts)
  {
    json += (first ? "" : ", ") + JsonString(text.first) + ": " + JsonString(text.second);
    first = false;
  }
  json += "}, \"messages\": [";
  for (std::size_t m = 0; m < outcome.Messages.size(); ++m)
  {
    json += (m ? ", " : "") + JsonString(outcome.Messages[m]);
  }
  return json + "]}";
}

namespace
{

std::string JsonValue(const ParameterDeclaration& parameter, const ParameterValue& value)
{
  switch (value.index())
  {
    case 0:
      return std::get<bool>(value) ? "true" : "false";
    case 1:
      return parameter.Type == ParameterType::Choice
        ? JsonString(FormatParameterValue(parameter, value))
        : std::to_string(std::get<int>(value));
    case 2:
      return JsonNumber(std::get<double>(value));
    case 3:
    {
      const Vector3& v = std::get<Vector3>(value);
      return "[" + JsonNumber(v[0]) + ", " + JsonNumber(v[1]) + ", " + JsonNumber(v[2]) + "]";
    }
    default:
      return JsonString(std::get<std::string>(value));
  }
}

const char* JsonBool(bool value)
{
  return value ? "true" : "false";
}

// `"inputs": [...]`, the inputs on one line.
std::string InputsJson(const Operation& operation)
{
  std::string json = "      \"inputs\": [";
  for (std::size_t k = 0; k < operation.Inputs.size(); ++k)
  {
    const InputDeclaration& input = operation.Inputs[k];
    json += std::string(k ? ", " : "") + "{\"name\": " + JsonString(input.Name) +
      ", \"label\": " + JsonString(input.Label) +
      ", \"kind\": " + JsonString(ObjectKindName(input.Kind)) +
      ", \"normals\": " + JsonBool(input.NeedsNormals) +
      ", \"scalars\": " + JsonBool(input.NeedsScalars) +
      ", \"all_objects\": " + JsonBool(input.AllObjects) +
      ", \"optional\": " + JsonBool(input.Optional) +
      ", \"command_line\": " + JsonBool(input.OnCommandLine) +
      ", \"help\": " + JsonString(input.Help) + "}";
  }
  return json + "],\n";
}

// `"outputs": [...]`, the outputs on one line.
std::string OutputsJson(const Operation& operation)
{
  std::string json = "      \"outputs\": [";
  for (std::size_t k = 0; k < operation.Outputs.size(); ++k)
  {
    const OutputDeclaration& output = operation.Outputs[k];
    json += std::string(k ? ", " : "") + "{\"name\": " + JsonString(output.Name) +
      ", \"kind\": " + JsonString(output.IsText ? "text" : ObjectKindName(output.Kind)) +
      ", \"flag\": " + JsonString(output.Flag) + ", \"many\": " + JsonBool(output.Many);
    if (output.PerInput)
    {
      json += ", \"per_input\": true";
    }
    if (!output.EnablesParameter.empty())
    {
      json += ", \"enables\": " + JsonString(output.EnablesParameter);
    }
    json += ", \"help\": " + JsonString(output.Help) + "}";
  }
  return json + "],\n";
}

// One parameter's object, without indentation or line break.
std::string ParameterJson(const ParameterDeclaration& parameter)
{
  std::string json = "{\"name\": " + JsonString(parameter.Name) +
    ", \"label\": " + JsonString(parameter.Label) +
    ", \"type\": " + JsonString(ParameterTypeName(parameter.Type)) +
    ", \"default\": " + JsonValue(parameter, parameter.Default);
  if (parameter.Automatic)
  {
    json += ", \"automatic\": " + JsonString(parameter.AutomaticHelp);
  }
  if (parameter.Minimum)
  {
    json += ", \"min\": " + JsonNumber(*parameter.Minimum);
    if (parameter.MinimumExclusive)
    {
      json += ", \"min_exclusive\": true";
    }
  }
  if (parameter.Maximum)
  {
    json += ", \"max\": " + JsonNumber(*parameter.Maximum);
  }
  if (parameter.Type == ParameterType::Choice)
  {
    json += ", \"choices\": [";
    for (std::size_t c = 0; c < parameter.Choices.size(); ++c)
    {
      json += std::string(c ? ", " : "") + JsonString(parameter.Choices[c]);
    }
    json += "]";
  }
  if (!parameter.Unit.empty())
  {
    json += ", \"unit\": " + JsonString(parameter.Unit);
  }
  json += std::string(", \"command_line\": ") + JsonBool(parameter.OnCommandLine);
  if (parameter.Required)
  {
    json += ", \"required\": true";
  }
  if (!parameter.EnabledBy.empty())
  {
    json += ", \"enabled_by\": " + JsonString(parameter.EnabledBy);
  }
  return json + ", \"help\": " + JsonString(parameter.Help) + "}";
}

// `"parameters": [...]`, a parameter a line ("[]" for none).
std::string ParametersJson(const Operation& operation)
{
  std::string json = "      \"parameters\": [";
  bool firstParameter = true;
  for (const ParameterDeclaration& parameter : operation.Parameters)
  {
    json += firstParameter ? "\n" : ",\n";
    firstParameter = false;
    json += "        " + ParameterJson(parameter);
  }
  return json + (firstParameter ? "]\n" : "\n      ]\n");
}

// One operation's object, indented as an element of "operations".
std::string OperationJson(const Operation& operation)
{
  std::string json = "    {\n";
  json += "      \"id\": " + JsonString(operation.Id) + ",\n";
  json += "      \"label\": " + JsonString(operation.Label) + ",\n";
  json += "      \"help\": " + JsonString(operation.Help) + ",\n";
  json += "      \"family\": " + JsonString(operation.Family) + ",\n";
  std::string command = "orvane-cli " + operation.SubcommandPath();
  if (!operation.CommandLine.SwitchFlag.empty())
  {
    command += " " + operation.CommandLine.SwitchFlag;
  }
  json += "      \"command\": " + JsonString(command) + ",\n";
  json += InputsJson(operation);
  json += OutputsJson(operation);
  json += ParametersJson(operation);
  return json + "    }";
}
} // namespace

std::string RegistryJson()
{
  std::string json = "{\n  \"operations\": [";
  bool firstOperation = true;
  for (const Operation& operation : Operations())
  {
    json += firstOperation ? "\n" : ",\n";
    firstOperation = false;
    json += OperationJson(operation);
  }
  json += "\n  ]\n}\n";
  return json;
}
} // namespace orvane
