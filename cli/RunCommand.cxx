// orvane-cli run PLAN IN... -o DIR: the steps of a plan (the batch
// runner's format) on each input, results put in place together.

#include "Commands.h"

#include <AtomicFileWrite.h>
#include <C3DScene.h>
#include <ClassicNumbers.h>
#include <Log.h>
#include <OperationRegistry.h>
#include <Progress.h>
#include <SurfaceFileIO.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

namespace orvane
{
namespace cli
{
namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

struct RunOptions
{
  std::string Plan;
  std::vector<std::string> Inputs;
  std::string Output;
};

/// One step of a plan, checked against its operation's declaration.
struct Step
{
  const Operation* Op = nullptr;
  ParameterValues Values;
  std::string With; ///< the file read as the second object, or empty
};

struct Plan
{
  std::vector<Step> Steps;
  std::string Output = "{stem}.vtk";
};

// A value of a plan as the text ParseParameterValue reads.
bool ValueText(const Json& value, std::string& text)
{
  if (value.is_boolean())
  {
    text = value.get<bool>() ? "true" : "false";
  }
  else if (value.is_number())
  {
    text = ClassicNumberText(value.get<double>(), 17);
  }
  else if (value.is_string())
  {
    text = value.get<std::string>();
  }
  else if (value.is_array())
  {
    text.clear();
    for (const Json& item : value)
    {
      if (!item.is_number())
      {
        return false;
      }
      text += (text.empty() ? "" : " ") + ClassicNumberText(item.get<double>(), 17);
    }
  }
  else
  {
    return false;
  }
  return true;
}

// The declared parameter a plan's name stands for: its name with "-" or
// "_", or a flag kept from earlier versions ("bloomenthal" for
// marching-cubes off); `inverted` when the flag means false.
const ParameterDeclaration* FindParameter(
  const Operation& operation, std::string name, bool& inverted)
{
  std::replace(name.begin(), name.end(), '_', '-');
  inverted = false;
  for (const ParameterDeclaration& parameter : operation.Parameters)
  {
    if (parameter.OnCommandLine && parameter.Name == name)
    {
      return &parameter;
    }
  }
  for (const ParameterDeclaration& parameter : operation.Parameters)
  {
    if (parameter.OnCommandLine && parameter.Type == ParameterType::Bool &&
      parameter.Flag == "--" + name)
    {
      inverted = parameter.FlagSetsFalse;
      return &parameter;
    }
  }
  return nullptr;
}

// The placeholders of an output name filled for `input`; false with `why`
// for an unknown placeholder or an unclosed brace.
bool FillName(
  const std::string& pattern, const std::string& input, std::string& name, std::string& why)
{
  const fs::path path(input);
  std::string ext = path.extension().string();
  ext = ext.empty() ? ext : ext.substr(1);
  const std::map<std::string, std::string> values = { { "stem", path.stem().string() },
    { "name", path.filename().string() }, { "ext", ext } };
  name.clear();
  for (std::size_t i = 0; i < pattern.size(); ++i)
  {
    if (pattern[i] != '{')
    {
      name += pattern[i];
      continue;
    }
    const std::size_t end = pattern.find('}', i);
    if (end == std::string::npos)
    {
      why = "\"output\" has a { without its }";
      return false;
    }
    const auto value = values.find(pattern.substr(i + 1, end - i - 1));
    if (value == values.end())
    {
      why = "\"output\" names the unknown placeholder {" + pattern.substr(i + 1, end - i - 1) +
        "} (known: {stem}, {name}, {ext})";
      return false;
    }
    name += value->second;
    i = end;
  }
  return true;
}

// Reads and checks the plan; false with `why`.
bool ReadPlan(const std::string& path, Plan& plan, std::string& why)
{
  std::ifstream in(path);
  if (!in)
  {
    why = "cannot be opened";
    return false;
  }
  Json document = Json::parse(in, nullptr, false);
  if (document.is_discarded())
  {
    why = "is not JSON";
    return false;
  }
  if (document.is_array())
  {
    document = Json{ { "steps", document } };
  }
  if (!document.is_object() || !document.contains("steps") || !document["steps"].is_array() ||
    document["steps"].empty())
  {
    why = "a plan is {\"steps\": [...], \"output\": \"...\"} with at least one step";
    return false;
  }
  const fs::path folder = fs::path(path).parent_path();
  int number = 0;
  for (const Json& entry : document["steps"])
  {
    const std::string where = "step " + std::to_string(++number);
    if (!entry.is_object() || !entry.contains("op") || !entry["op"].is_string())
    {
      why = where + ": a step is {\"op\": NAME, \"args\": {...}, \"with\": FILE}";
      return false;
    }
    Step step;
    step.Op = FindOperation(entry["op"].get<std::string>());
    if (!step.Op)
    {
      why = where + ": unknown operation " + entry["op"].get<std::string>();
      return false;
    }
    const std::string id = step.Op->Id;
    if (entry.contains("args"))
    {
      if (!entry["args"].is_object())
      {
        why = where + " (" + id + "): args must be an object of parameter values";
        return false;
      }
      for (const auto& [name, value] : entry["args"].items())
      {
        bool inverted = false;
        const ParameterDeclaration* parameter = FindParameter(*step.Op, name, inverted);
        std::string text;
        ParameterValue parsed;
        std::string problem;
        if (!parameter)
        {
          why = where + " (" + id + "): no parameter " + name;
          return false;
        }
        if (!ValueText(value, text) || !ParseParameterValue(*parameter, text, parsed, problem))
        {
          why = where + " (" + id + "): " + name + ": " +
            (problem.empty()
                ? "not a value of type " + std::string(ParameterTypeName(parameter->Type))
                : problem);
          return false;
        }
        if (inverted)
        {
          parsed = !std::get<bool>(parsed);
        }
        step.Values[parameter->Name] = parsed;
      }
    }
    for (const ParameterDeclaration& parameter : step.Op->Parameters)
    {
      if (parameter.Required && !step.Values.count(parameter.Name))
      {
        why = where + " (" + id + "): needs the parameter " + parameter.Name;
        return false;
      }
    }
    std::size_t singles = 0;
    for (const InputDeclaration& input : step.Op->Inputs)
    {
      singles += input.OnCommandLine && !input.AllObjects ? 1 : 0;
    }
    if (entry.contains("with"))
    {
      if (!entry["with"].is_string())
      {
        why = where + " (" + id + "): \"with\" names a file";
        return false;
      }
      const fs::path with(entry["with"].get<std::string>());
      step.With = (with.is_absolute() ? with : folder / with).string();
      std::error_code error;
      if (!fs::is_regular_file(step.With, error))
      {
        why = where + " (" + id + "): the file " + step.With + " does not exist";
        return false;
      }
    }
    if (singles != (step.With.empty() ? 1u : 2u))
    {
      why = where + " (" + id + ") takes " + std::to_string(singles) + " object(s); " +
        (step.With.empty() ? "a step gives it one" : "a step with \"with\" gives it two");
      return false;
    }
    plan.Steps.push_back(step);
  }
  if (document.contains("output"))
  {
    if (!document["output"].is_string())
    {
      why = "\"output\" names the results, such as \"{stem}_surface.vtk\"";
      return false;
    }
    plan.Output = document["output"].get<std::string>();
  }
  std::string name;
  if (!FillName(plan.Output, "scan.ply", name, why))
  {
    return false;
  }
  if (!CanWriteExtension(FileExtension(name)))
  {
    why = "\"output\" " + plan.Output + ": no format is written as ." + FileExtension(name);
    return false;
  }
  return true;
}

// Runs the plan on one input; the index of the last step's first object, or
// -1 after the reason on standard error.
int RunPlan(C3DScene& scene, const Plan& plan, const std::string& input, Progress& work)
{
  int current = ReadInput(scene, input);
  if (current < 0)
  {
    return -1;
  }
  for (const Step& step : plan.Steps)
  {
    std::vector<int> inputs = { current };
    if (!step.With.empty())
    {
      const int with = ReadInput(scene, step.With);
      if (with < 0)
      {
        return -1;
      }
      inputs.push_back(with);
    }
    const OperationOutcome outcome = RunOperation(scene, *step.Op, inputs, step.Values, &work);
    for (const std::string& message : outcome.Messages)
    {
      LogWarning() << message;
    }
    if (!outcome.Succeeded)
    {
      std::cerr << input << ": " << step.Op->Id << ": " << outcome.Reason << std::endl;
      return -1;
    }
    const int made = outcome.Outputs.empty() ? -1 : outcome.Outputs.front().Index;
    if (made < 0)
    {
      std::cerr << input << ": " << step.Op->Id << " made no object" << std::endl;
      return -1;
    }
    current = made;
  }
  return current;
}

// The folder all inputs lie in (the longest common one of their absolute
// paths).
fs::path CommonFolder(const std::vector<std::string>& inputs)
{
  fs::path common;
  bool first = true;
  for (const std::string& input : inputs)
  {
    const fs::path folder = fs::absolute(input).lexically_normal().parent_path();
    if (first)
    {
      common = folder;
      first = false;
      continue;
    }
    fs::path shared;
    auto a = common.begin();
    auto b = folder.begin();
    for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b)
    {
      shared /= *a;
    }
    common = shared;
  }
  return common;
}
} // namespace

CommandAction DefineRunCommand(CLI::App& command)
{
  auto options = std::make_shared<RunOptions>();
  command
    .add_option("PLAN", options->Plan,
      "JSON plan: {\"steps\": [{\"op\", \"args\", \"with\"}], \"output\": \"{stem}_NAME.EXT\"}, as "
      "python3 -m orvane.batch takes it")
    ->required();
  command.add_option("IN", options->Inputs, "Files to run the plan on")->required();
  command
    .add_option("-o,--output-dir", options->Output,
      "Folder for the results (made when missing): each input's result is named by the plan's "
      "\"output\", under the input's folder relative to the folder all inputs share")
    ->required();

  return [options](const CommandContext& context) {
    Plan plan;
    std::string why;
    if (!ReadPlan(options->Plan, plan, why))
    {
      std::cerr << options->Plan << ": " << why << std::endl;
      return static_cast<int>(ExitUsage);
    }
    std::error_code error;
    if (fs::exists(options->Output, error) && !fs::is_directory(options->Output, error))
    {
      std::cerr << "-o " << options->Output << ": not a folder" << std::endl;
      return static_cast<int>(ExitUsage);
    }
    const fs::path folder = options->Output;
    if (!fs::is_directory(folder, error))
    {
      const std::string place = UnwritablePlace(folder.string());
      if (!place.empty())
      {
        std::cerr << "-o " << options->Output << ": " << place << std::endl;
        return static_cast<int>(ExitUsage);
      }
    }
    // Every input's result, named before any work; two inputs that would
    // give one file are refused.
    const fs::path common = CommonFolder(options->Inputs);
    std::vector<std::string> targets;
    std::set<std::string> taken;
    for (const std::string& input : options->Inputs)
    {
      std::string name;
      FillName(plan.Output, input, name, why);
      const fs::path relative =
        fs::absolute(input).lexically_normal().parent_path().lexically_relative(common);
      const std::string target = (folder / relative / name).lexically_normal().string();
      if (!taken.insert(target).second)
      {
        std::cerr << input << ": its result " << target << " is another input's as well"
                  << std::endl;
        return static_cast<int>(ExitUsage);
      }
      targets.push_back(target);
    }

    // The results are staged as they are made and put in place together
    // once every input has its own: a failure writes none of them.
    OutputSet outputs;
    for (std::size_t i = 0; i < options->Inputs.size(); ++i)
    {
      const std::string& input = options->Inputs[i];
      std::unique_ptr<C3DScene> scene = context.NewScene();
      const int result = RunPlan(*scene, plan, input, context.Work);
      if (result < 0)
      {
        return static_cast<int>(ExitFailure);
      }
      // The result's folder and those above it that are missing, outermost
      // first, taken away again if the run fails.
      std::string problem, staging;
      std::vector<fs::path> missing;
      for (fs::path up = fs::path(targets[i]).parent_path(); !up.empty() && !fs::exists(up, error);
           up = up.parent_path())
      {
        missing.insert(missing.begin(), up);
      }
      for (const fs::path& made : missing)
      {
        if (!outputs.StageFolder(made.string(), &staging))
        {
          std::cerr << "Could not write " << targets[i] << ": " << staging << std::endl;
          return static_cast<int>(ExitFailure);
        }
      }
      WriteOptions write;
      const auto writeObject = [&](const std::string& temporary) {
        return scene->WriteSurfaceFile(
          static_cast<unsigned int>(result), temporary, write, &problem);
      };
      if (!outputs.Stage(targets[i], writeObject, &staging))
      {
        std::cerr << "Could not write " << targets[i] << ": "
                  << (problem.empty() ? staging : problem) << std::endl;
        return static_cast<int>(ExitFailure);
      }
    }
    if (!outputs.Commit(&why))
    {
      std::cerr << "Could not write the results: " << why << std::endl;
      return static_cast<int>(ExitFailure);
    }
    for (std::size_t i = 0; i < options->Inputs.size(); ++i)
    {
      context.Out << options->Inputs[i] << " -> " << targets[i] << "\n";
    }
    context.Out.flush();
    return static_cast<int>(ExitSuccess);
  };
}
} // namespace cli
} // namespace orvane
