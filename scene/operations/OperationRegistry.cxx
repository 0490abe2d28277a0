#include "OperationRegistry.h"

#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "SceneOperationSupport.h"

#include <Log.h>
#include <Progress.h>

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace orvane
{
const std::vector<Operation>& Operations()
{
  static const std::vector<Operation> operations = [] {
    std::vector<Operation> all;
    DeclareGeometryOperations(all);
    DeclareCreateOperations(all);
    DeclareRegistrationOperations(all);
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
} // namespace

OperationOutcome RunOperation(C3DScene& scene, const Operation& operation,
  const std::vector<int>& given, const ParameterValues& givenValues, Progress* progress)
{
  // Inputs: one position per declared input, or every object.
  std::vector<int> inputs = given;
  const bool takesAll = std::any_of(operation.Inputs.begin(), operation.Inputs.end(),
    [](const InputDeclaration& input) { return input.AllObjects; });
  if (takesAll && inputs.empty())
  {
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      inputs.push_back(i);
    }
    if (inputs.empty())
    {
      return Failure("No objects to work on");
    }
  }
  std::size_t required = 0;
  for (const InputDeclaration& input : operation.Inputs)
  {
    required += input.Optional ? 0 : 1;
  }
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
    const InputDeclaration& input = operation.Inputs[std::min(k, operation.Inputs.size() - 1)];
    const std::string problem = InputProblem(input, *object);
    if (!problem.empty())
    {
      return Failure(problem);
    }
  }

  // Parameters.
  for (const auto& value : givenValues)
  {
    if (!operation.FindParameter(value.first))
    {
      return Failure(operation.Id + " has no parameter " + Quoted(value.first));
    }
  }
  const ParameterValues values = ResolveParameters(scene, operation, inputs, givenValues);
  std::shared_ptr<void> block = operation.MakeBlock();
  for (const ParameterDeclaration& parameter : operation.Parameters)
  {
    ParameterValue value = values.at(parameter.Name);
    // Whole numbers are reals too.
    if (parameter.Type == ParameterType::Real && std::holds_alternative<int>(value))
    {
      value = static_cast<double>(std::get<int>(value));
    }
    std::string why;
    if (!CheckParameterValue(parameter, value, why))
    {
      return Failure(why);
    }
    parameter.Assign(block.get(), value);
  }
  if (IsCancelled(progress))
  {
    return OperationOutcome::Cancel();
  }

  // The run.
  const int count = scene.GetNumberOfObjects();
  OperationRun run(scene, inputs, progress);
  OperationOutcome outcome;
  // Operations with stages of their own name them as they go.
  BeginStage(progress, operation.Label);
  try
  {
    outcome = operation.Body(run, block.get());
  }
  catch (const std::bad_alloc&)
  {
    outcome = Failure("Not enough memory for " + operation.Label);
  }
  if (!outcome.Succeeded)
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
  for (const OperationOutput& output : outcome.Outputs)
  {
    const OutputDeclaration* declared = operation.FindOutput(output.Role);
    const CSurfaceObject* object = scene.GetSurface(static_cast<unsigned int>(output.Index));
    const std::string problem =
      declared && object ? OutputProblem(operation, *declared, *object) : std::string();
    if (!problem.empty())
    {
      RemoveMadeObjects(scene, count);
      OperationOutcome failed = Failure(problem);
      failed.Messages = outcome.Messages;
      return failed;
    }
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

namespace
{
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
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.17g", value);
  return buffer;
}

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

} // namespace

std::string RegistryJson()
{
  std::string json = "{\n  \"operations\": [";
  bool firstOperation = true;
  for (const Operation& operation : Operations())
  {
    json += firstOperation ? "\n" : ",\n";
    firstOperation = false;
    json += "    {\n";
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

    json += "      \"inputs\": [";
    for (std::size_t k = 0; k < operation.Inputs.size(); ++k)
    {
      const InputDeclaration& input = operation.Inputs[k];
      json += std::string(k ? ", " : "") + "{\"name\": " + JsonString(input.Name) +
        ", \"label\": " + JsonString(input.Label) +
        ", \"kind\": " + JsonString(ObjectKindName(input.Kind)) +
        ", \"normals\": " + (input.NeedsNormals ? "true" : "false") +
        ", \"scalars\": " + (input.NeedsScalars ? "true" : "false") +
        ", \"all_objects\": " + (input.AllObjects ? "true" : "false") +
        ", \"optional\": " + (input.Optional ? "true" : "false") +
        ", \"command_line\": " + (input.OnCommandLine ? "true" : "false") +
        ", \"help\": " + JsonString(input.Help) + "}";
    }
    json += "],\n";

    json += "      \"outputs\": [";
    for (std::size_t k = 0; k < operation.Outputs.size(); ++k)
    {
      const OutputDeclaration& output = operation.Outputs[k];
      json += std::string(k ? ", " : "") + "{\"name\": " + JsonString(output.Name) +
        ", \"kind\": " + JsonString(output.IsText ? "text" : ObjectKindName(output.Kind)) +
        ", \"flag\": " + JsonString(output.Flag) +
        ", \"many\": " + (output.Many ? "true" : "false");
      if (!output.EnablesParameter.empty())
      {
        json += ", \"enables\": " + JsonString(output.EnablesParameter);
      }
      json += ", \"help\": " + JsonString(output.Help) + "}";
    }
    json += "],\n";

    json += "      \"parameters\": [";
    bool firstParameter = true;
    for (const ParameterDeclaration& parameter : operation.Parameters)
    {
      json += firstParameter ? "\n" : ",\n";
      firstParameter = false;
      json += "        {\"name\": " + JsonString(parameter.Name) +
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
      json += std::string(", \"command_line\": ") + (parameter.OnCommandLine ? "true" : "false");
      if (parameter.Required)
      {
        json += ", \"required\": true";
      }
      if (!parameter.EnabledBy.empty())
      {
        json += ", \"enabled_by\": " + JsonString(parameter.EnabledBy);
      }
      json += ", \"help\": " + JsonString(parameter.Help) + "}";
    }
    json += firstParameter ? "]\n" : "\n      ]\n";
    json += "    }";
  }
  json += "\n  ]\n}\n";
  return json;
}
} // namespace orvane
