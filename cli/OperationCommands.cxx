// The subcommands of the scene operations, made from their declarations:
// one positional file per input, -o (and the other output options) for what
// the operation makes, one option per parameter with the declared name,
// default, range and help. Nothing here knows any one operation.

#include "Commands.h"

#include <C3DScene.h>
#include <CSurfaceObject.h>
#include <OperationRegistry.h>
#include <SurfaceFileIO.h>

#include <AtomicFileWrite.h>
#include <Log.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include <unistd.h>

namespace orvane
{
namespace cli
{
namespace
{
/// What the command line gave one subcommand.
struct Invocation
{
  const Operation* Primary = nullptr;
  /// Operations reached by a flag of this subcommand, with whether it was given.
  std::vector<std::pair<const Operation*, bool>> Switches;
  std::vector<std::string> InputFiles; ///< one per single input
  /// The files of an operation with one input: one, or several with -o DIR/.
  std::vector<std::string> ManyInputs;
  std::vector<std::string> AllInputFiles; ///< the files of an input that takes every object
  std::map<std::string, std::string> OutputPaths;
  bool Binary = false;
  bool WriteNormals = false;
  bool WriteScalars = false;
  /// --report-json: where the run's figures and report go, as JSON.
  std::string ReportJson;
  // Holds only parameters that were given on the command line. Run depends on this to reject
  // options that do not fit a switched operation, so defaults must not be stored here.
  ParameterValues Values;
};

std::string FlagOf(const ParameterDeclaration& parameter)
{
  return parameter.Flag.empty() ? "--" + parameter.Name : parameter.Flag;
}

// "--output" of "-o,--output".
std::string LongName(const std::string& flags)
{
  // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
  // For "-o,--output" the comma is at 2 and the result starts at 3.
  return flags.substr(flags.rfind(',') + 1);
}

// A bound of a range as the help shows it: whole numbers without a point.
std::string BoundText(double bound)
{
  if (std::floor(bound) == bound && std::abs(bound) < 1e15)
  {
    return std::to_string(static_cast<long long>(bound));
  }
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << bound;
  return text.str();
}

std::string Describe(const ParameterDeclaration& parameter)
{
  std::string text = parameter.Help;
  if (!parameter.Unit.empty() && text.find(parameter.Unit) == std::string::npos)
  {
    text += " (" + parameter.Unit + ")";
  }
  // The range of a number (of each component of a vector), unless the
  // choices name the values; the largest int is no bound worth naming.
  const bool hasMaximum =
    parameter.Maximum && *parameter.Maximum < static_cast<double>(std::numeric_limits<int>::max());
  if ((parameter.Minimum || hasMaximum) && parameter.Type != ParameterType::Choice &&
    parameter.ChoiceLabels.empty())
  {
    const std::string top = hasMaximum ? BoundText(*parameter.Maximum) : std::string();
    std::string range;
    if (parameter.Minimum && hasMaximum)
    {
      range = BoundText(*parameter.Minimum) + " to " + top;
    }
    else if (parameter.Minimum)
    {
      range = (parameter.MinimumExclusive ? "above " : "at least ") + BoundText(*parameter.Minimum);
    }
    else
    {
      range = "at most " + top;
    }
    text += " [" + range + "]";
  }
  if (parameter.Automatic && !parameter.Required)
  {
    text += "; by default " + parameter.AutomaticHelp;
  }
  return text;
}

// Adds the option(s) of one parameter; returns the one that gives it (the
// positive flag of a Bool).
CLI::Option* AddParameter(CLI::App& command, const ParameterDeclaration& parameter,
  const std::shared_ptr<Invocation>& invocation)
{
  const std::string name = parameter.Name;
  if (parameter.Type == ParameterType::Bool)
  {
    const bool positive = !parameter.FlagSetsFalse;
    const bool defaultValue = std::get<bool>(parameter.Default);
    std::string help = Describe(parameter);
    if (!parameter.Automatic && positive)
    {
      help += defaultValue ? " (on by default)" : "";
    }
    const std::string primary = FlagOf(parameter);
    CLI::Option* flag = command.add_flag_callback(
      primary, [invocation, name, positive] { invocation->Values[name] = positive; },
      parameter.FlagHelp.empty() ? help : parameter.FlagHelp);
    // The parameter's own name is a flag too, with its "--no-" opposite,
    // wherever the declaration gives it another spelling ("--voting-only"
    // for propagate): one name on the command line, in Python and in plans.
    std::vector<std::pair<std::string, bool>> others;
    const auto add = [&](const std::string& spelling, bool value) {
      if (spelling.empty() || spelling == primary)
      {
        return;
      }
      for (const auto& other : others)
      {
        if (other.first == spelling)
        {
          return;
        }
      }
      others.emplace_back(spelling, value);
    };
    add("--" + parameter.Name, true);
    add(parameter.NegativeFlag, false);
    if (!parameter.Flag.empty() || (positive && defaultValue && !parameter.Automatic))
    {
      add("--no-" + parameter.Name, false);
    }
    std::vector<CLI::Option*> on = { positive ? flag : nullptr };
    std::vector<CLI::Option*> off = { positive ? nullptr : flag };
    for (const auto& [spelling, value] : others)
    {
      const bool set = value;
      CLI::Option* option = command.add_flag_callback(
        spelling, [invocation, name, set] { invocation->Values[name] = set; },
        (set == positive ? "The same as " : "The opposite of ") + primary);
      (set ? on : off).push_back(option);
    }
    for (CLI::Option* yes : on)
    {
      for (CLI::Option* no : off)
      {
        if (yes && no)
        {
          yes->excludes(no);
        }
      }
    }
    return flag;
  }

  const std::string flagName = FlagOf(parameter);
  auto store = [invocation, &parameter, flagName](const std::string& text) {
    ParameterValue value;
    std::string why;
    if (!ParseParameterValue(parameter, text, value, why))
    {
      throw CLI::ValidationError(flagName, why);
    }
    invocation->Values[parameter.Name] = value;
  };
  CLI::Option* option = nullptr;
  if (parameter.Type == ParameterType::Vector3)
  {
    option = command.add_option_function<std::vector<std::string>>(
      flagName,
      [store](const std::vector<std::string>& words) {
        std::string text;
        for (const std::string& word : words)
        {
          text += (text.empty() ? "" : " ") + word;
        }
        store(text);
      },
      Describe(parameter));
    option->expected(3);
  }
  else
  {
    option = command.add_option_function<std::string>(flagName, store, Describe(parameter));
  }
  if (parameter.Required)
  {
    option->required();
  }
  else if (!parameter.Automatic &&
    !(parameter.Type == ParameterType::Text && std::get<std::string>(parameter.Default).empty()))
  {
    option->default_str(FormatParameterValue(parameter, parameter.Default));
  }
  switch (parameter.Type)
  {
    case ParameterType::Choice:
    {
      std::string names;
      for (const std::string& choice : parameter.Choices)
      {
        names += (names.empty() ? "" : "|") + choice;
      }
      option->type_name(names);
      break;
    }
    case ParameterType::Int:
      option->type_name("INT");
      break;
    case ParameterType::Real:
      option->type_name("REAL");
      break;
    case ParameterType::Vector3:
      option->type_name("X Y Z");
      break;
    default:
      option->type_name(parameter.FilePath ? "FILE" : "TEXT");
      break;
  }
  return option;
}

// OUT with the suffix and number before its extension:
// parts.vtk -> parts_connect0.vtk.
std::string NumberedPath(const std::string& output, const std::string& suffix, int number)
{
  // stem() drops only the last extension, so a.b.vtk with suffix _connect and number 0 becomes
  // a.b_connect0.vtk. The directory is kept.
  const std::filesystem::path path(output);
  std::filesystem::path name = path.stem();
  name += suffix + std::to_string(number);
  name += path.extension();
  return (path.parent_path() / name).string();
}

// Writes `text` beside `path`, to be put in place with the other outputs.
bool StageText(OutputSet& outputs, const std::string& path, const std::string& text)
{
  std::string why;
  const bool written = outputs.Stage(
    path,
    [&text](const std::string& temporary) {
      std::ofstream out(temporary, std::ios::binary);
      out << text;
      out.flush();
      return static_cast<bool>(out);
    },
    &why);
  if (!written)
  {
    std::cerr << "Could not write " << path << ": " << why << std::endl;
  }
  return written;
}

// The operation to run: the primary one, or the one whose flag was given.
const Operation* ChosenOperation(const Invocation& invocation)
{
  const Operation* operation = invocation.Primary;
  for (const auto& choice : invocation.Switches)
  {
    if (choice.second)
    {
      operation = choice.first;
    }
  }
  return operation;
}

// Whether the options given suit `operation` when a flag chose it over the
// primary one (only what it takes, and no output files); says why not.
bool CheckSwitchedOptions(const Invocation& invocation, const Operation& operation)
{
  for (const auto& value : invocation.Values)
  {
    if (!operation.FindParameter(value.first))
    {
      const ParameterDeclaration* parameter = invocation.Primary->FindParameter(value.first);
      std::cerr << FlagOf(*parameter) << " cannot be used with " << operation.CommandLine.SwitchFlag
                << std::endl;
      return false;
    }
  }
  for (const auto& output : invocation.OutputPaths)
  {
    if (!output.second.empty())
    {
      std::cerr << operation.CommandLine.SwitchFlag << " writes no files; leave out "
                << LongName(invocation.Primary->FindOutput(output.first)->Flag) << std::endl;
      return false;
    }
  }
  return true;
}

// The file given for an output, or null when none was.
const std::string* GivenPath(const Invocation& invocation, const OutputDeclaration& output)
{
  const auto path = invocation.OutputPaths.find(output.Name);
  return path == invocation.OutputPaths.end() || path->second.empty() ? nullptr : &path->second;
}

// Whether every required output of `operation` has a file; says which has not.
bool CheckRequiredOutputs(const Invocation& invocation, const Operation& operation)
{
  for (const OutputDeclaration& output : operation.Outputs)
  {
    if (output.Required && !GivenPath(invocation, output))
    {
      std::cerr << LongName(output.Flag) << " is required" << std::endl;
      return false;
    }
  }
  return true;
}

// Whether every output given can be written: its folder exists and can be
// written in, and an object output has an extension with a writer. Says
// why not.
bool CheckOutputPlaces(const Invocation& invocation, const Operation& operation)
{
  for (const OutputDeclaration& output : operation.Outputs)
  {
    const std::string* path = GivenPath(invocation, output);
    if (!path)
    {
      continue;
    }
    std::string why;
    if (output.IsText && output.PerInput)
    {
      // The folder of the texts is made when missing.
      std::error_code error;
      const std::filesystem::path folder(*path);
      if (std::filesystem::is_directory(folder, error))
      {
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
        {
          why = "cannot write in the folder " + *path;
        }
      }
      else
      {
        why = UnwritablePlace(folder.string());
      }
    }
    else
    {
      why = output.IsText ? UnwritablePlace(*path) : UnwritableSurfaceFile(*path);
    }
    if (!why.empty())
    {
      std::cerr << LongName(output.Flag) << " " << *path << ": " << why << std::endl;
      return false;
    }
  }
  return true;
}

// Reads the input files into `scene`; `inputs` gets the first object of
// each single input. False after the reason on standard error.
bool ReadInputs(C3DScene& scene, const Invocation& invocation, std::vector<int>& inputs)
{
  for (const std::string& file : invocation.InputFiles)
  {
    const int index = ReadInput(scene, file);
    if (index < 0)
    {
      return false;
    }
    inputs.push_back(index);
  }
  for (const std::string& file : invocation.AllInputFiles)
  {
    if (ReadInput(scene, file) < 0)
    {
      return false;
    }
  }
  return true;
}

// The parameter values given, with those that follow from the outputs
// asked for (an output that switches its parameter on, or names it after
// the file).
ParameterValues ValuesWithOutputs(const Invocation& invocation, const Operation& operation)
{
  ParameterValues values = invocation.Values;
  for (const OutputDeclaration& output : operation.Outputs)
  {
    const std::string* path = GivenPath(invocation, output);
    if (!path)
    {
      continue;
    }
    if (!output.EnablesParameter.empty())
    {
      values[output.EnablesParameter] = true;
    }
    if (!output.NamesParameter.empty() && !values.count(output.NamesParameter))
    {
      values[output.NamesParameter] = std::filesystem::path(*path).stem().string();
    }
  }
  return values;
}

// Writes the objects the run made for one object output to `path` (one
// numbered file each where there are several); false after the reason on
// standard error, also when it made none.
bool WriteObjectOutput(OutputSet& outputs, C3DScene& scene, const Invocation& invocation,
  const Operation& operation, const OutputDeclaration& output, const OperationOutcome& result,
  const std::string& path)
{
  bool wrote = false;
  for (const OperationOutput& made : result.Outputs)
  {
    if (made.Role != output.Name)
    {
      continue;
    }
    const std::string target =
      made.Number >= 0 ? NumberedPath(path, output.ManySuffix, made.Number) : path;
    // The writer's own reason, and that of staging the file.
    std::string problem, staging;
    // Results are in the coordinates of the input files and have no
    // placement of their own.
    WriteOptions write;
    write.Binary = invocation.Binary;
    write.WriteNormals = invocation.WriteNormals || output.WithNormals;
    write.WriteScalars = invocation.WriteScalars || output.WithScalars;
    // Files that go beside this one (an OBJ file's material library and
    // texture) are named after the target and put in place with it.
    write.SideOutputs = &outputs;
    write.FinalPath = target;
    const auto writeObject = [&](const std::string& temporary) {
      return scene.WriteSurfaceFile(
        static_cast<unsigned int>(made.Index), temporary, write, &problem);
    };
    if (!outputs.Stage(target, writeObject, &staging))
    {
      std::cerr << "Could not write " << target << ": " << (problem.empty() ? staging : problem)
                << std::endl;
      return false;
    }
    wrote = true;
  }
  if (!wrote)
  {
    std::cerr << operation.Label << " made nothing for " << path << "; not written" << std::endl;
  }
  return wrote;
}

// Whether the texts of each output with one text per input object get
// files of their own (no two inputs share a file name without extension);
// says which do not.
bool CheckPerInputNames(const Invocation& invocation, const Operation& operation)
{
  for (const OutputDeclaration& output : operation.Outputs)
  {
    if (!output.PerInput || !GivenPath(invocation, output))
    {
      continue;
    }
    std::set<std::string> names;
    for (const std::string& file : invocation.AllInputFiles)
    {
      const std::string name = std::filesystem::path(file).stem().string() + ".txt";
      if (!names.insert(name).second)
      {
        std::cerr << "Two inputs would write " << name << " for " << LongName(output.Flag)
                  << "; give the files different names" << std::endl;
        return false;
      }
    }
  }
  return true;
}

// Writes the texts of an output with one text per input object into the
// folder `folder` (made when missing), each named after the object's file;
// false after the reason on standard error.
bool WritePerInputTexts(OutputSet& outputs, const Invocation& invocation,
  const OutputDeclaration& output, const OperationOutcome& result, const std::string& folder)
{
  std::string why;
  if (!outputs.StageFolder(folder, &why))
  {
    std::cerr << "Could not make the folder " << folder << ": " << why << std::endl;
    return false;
  }
  for (std::size_t k = 0; k < invocation.AllInputFiles.size(); ++k)
  {
    const auto text = result.Texts.find(output.Name + "/" + std::to_string(k));
    if (text == result.Texts.end())
    {
      std::cerr << "No " << output.Name << " text for " << invocation.AllInputFiles[k] << std::endl;
      return false;
    }
    const std::filesystem::path path = std::filesystem::path(folder) /
      (std::filesystem::path(invocation.AllInputFiles[k]).stem().string() + ".txt");
    if (!StageText(outputs, path.string(), text->second))
    {
      return false;
    }
  }
  return true;
}

// Writes every output that was given a file, texts and objects, beside
// its target into `outputs`; false after the reason on standard error.
bool StageOutputs(OutputSet& outputs, C3DScene& scene, const Invocation& invocation,
  const Operation& operation, const OperationOutcome& result)
{
  for (const OutputDeclaration& output : operation.Outputs)
  {
    const std::string* path = GivenPath(invocation, output);
    if (!path)
    {
      continue;
    }
    if (output.IsText && output.PerInput)
    {
      if (!WritePerInputTexts(outputs, invocation, output, result, *path))
      {
        return false;
      }
      continue;
    }
    if (output.IsText)
    {
      const auto text = result.Texts.find(output.Name);
      if (text == result.Texts.end())
      {
        std::cerr << operation.Label << " made no text for " << *path << "; not written"
                  << std::endl;
        return false;
      }
      if (!StageText(outputs, *path, text->second))
      {
        return false;
      }
      continue;
    }
    if (!WriteObjectOutput(outputs, scene, invocation, operation, output, result, *path))
    {
      return false;
    }
  }
  return true;
}

// The --report-json document: the input files, the output files by role,
// then what the run came to (its figures, report, texts and messages).
std::string ReportJson(
  const Invocation& invocation, const Operation& operation, const OperationOutcome& result)
{
  std::string json = "{\"inputs\": [";
  bool first = true;
  for (const auto* files : { &invocation.InputFiles, &invocation.AllInputFiles })
  {
    for (const std::string& file : *files)
    {
      json += (first ? "" : ", ") + JsonString(file);
      first = false;
    }
  }
  json += "], \"outputs\": {";
  first = true;
  for (const OutputDeclaration& output : operation.Outputs)
  {
    if (const std::string* path = GivenPath(invocation, output))
    {
      json += (first ? "" : ", ") + JsonString(output.Name) + ": " + JsonString(*path);
      first = false;
    }
  }
  json += "}, ";
  const std::string outcome = OutcomeJson(operation.Id, result);
  return json + outcome.substr(1) + "\n";
}

// Writes every output that was given a file, texts and objects, and puts
// them in place together; on any failure none is written, and the reason
// is on standard error.
bool WriteOutputs(C3DScene& scene, const Invocation& invocation, const Operation& operation,
  const OperationOutcome& result)
{
  OutputSet outputs;
  if (!StageOutputs(outputs, scene, invocation, operation, result))
  {
    return false;
  }
  if (!invocation.ReportJson.empty() &&
    !StageText(outputs, invocation.ReportJson, ReportJson(invocation, operation, result)))
  {
    return false;
  }
  std::string why;
  if (!outputs.Commit(&why))
  {
    std::cerr << "Could not write the outputs: " << why << std::endl;
    return false;
  }
  return true;
}

// Whether `path` names a folder for results named after their inputs: it
// ends with a slash or is a folder.
bool IsResultFolder(const std::string& path)
{
  std::error_code error;
  return !path.empty() && (path.back() == '/' || std::filesystem::is_directory(path, error));
}

// The operation on each of several inputs (or on one, into a folder): each
// result is named after its input, under the input's folder relative to the
// folder all inputs share, and all are put in place together or none.
int RunEach(const CommandContext& context, Invocation invocation, const Operation& operation)
{
  const OutputDeclaration* result = nullptr;
  for (const OutputDeclaration& output : operation.Outputs)
  {
    const std::string* path = GivenPath(invocation, output);
    if (!output.IsText && !result)
    {
      result = &output;
      if (!path || !IsResultFolder(*path))
      {
        std::cerr << "Several inputs need " << LongName(output.Flag)
                  << " DIR/, a folder for their results" << std::endl;
        return ExitUsage;
      }
    }
    else if (path)
    {
      std::cerr << LongName(output.Flag) << ": with several inputs only "
                << LongName(result ? result->Flag : output.Flag) << " DIR/ is written" << std::endl;
      return ExitUsage;
    }
  }
  if (!result)
  {
    std::cerr << operation.Label << " writes no object to name after its inputs" << std::endl;
    return ExitUsage;
  }
  if (!invocation.ReportJson.empty())
  {
    std::cerr << "--report-json takes one input" << std::endl;
    return ExitUsage;
  }
  namespace fs = std::filesystem;
  std::string named = *GivenPath(invocation, *result);
  while (named.size() > 1 && named.back() == '/')
  {
    named.pop_back();
  }
  const fs::path folder = named;
  std::error_code error;
  if (!fs::is_directory(folder, error))
  {
    const std::string why = UnwritablePlace(folder.string());
    if (!why.empty())
    {
      std::cerr << LongName(result->Flag) << " " << folder.string() << ": " << why << std::endl;
      return ExitUsage;
    }
  }
  // The folder all inputs share, and each result's name under it.
  fs::path common;
  for (std::size_t i = 0; i < invocation.ManyInputs.size(); ++i)
  {
    const fs::path at = fs::absolute(invocation.ManyInputs[i]).lexically_normal().parent_path();
    if (i == 0)
    {
      common = at;
      continue;
    }
    fs::path shared;
    for (auto a = common.begin(), b = at.begin(); a != common.end() && b != at.end() && *a == *b;
         ++a, ++b)
    {
      shared /= *a;
    }
    common = shared;
  }
  std::vector<std::string> targets;
  std::set<std::string> taken;
  for (const std::string& input : invocation.ManyInputs)
  {
    const fs::path absolute = fs::absolute(input).lexically_normal();
    const fs::path target =
      (folder / absolute.parent_path().lexically_relative(common) / absolute.filename())
        .lexically_normal();
    if (!CanWriteExtension(FileExtension(target.string())))
    {
      std::cerr << input << ": no format is written as ." << FileExtension(target.string())
                << " for its result" << std::endl;
      return ExitUsage;
    }
    if (!taken.insert(target.string()).second)
    {
      std::cerr << input << " is given twice" << std::endl;
      return ExitUsage;
    }
    targets.push_back(target.string());
  }

  OutputSet outputs;
  std::vector<fs::path> made;
  for (std::size_t i = 0; i < targets.size(); ++i)
  {
    for (fs::path up = fs::path(targets[i]).parent_path(); !up.empty() && !fs::exists(up, error);
         up = up.parent_path())
    {
      made.insert(made.begin(), up);
    }
    for (const fs::path& at : made)
    {
      std::string why;
      if (!fs::exists(at, error) && !outputs.StageFolder(at.string(), &why))
      {
        std::cerr << "Could not make the folder " << at.string() << ": " << why << std::endl;
        return ExitFailure;
      }
    }
    made.clear();
    invocation.InputFiles = { invocation.ManyInputs[i] };
    std::unique_ptr<C3DScene> scene = context.NewScene();
    std::vector<int> inputs;
    if (!ReadInputs(*scene, invocation, inputs))
    {
      return ExitFailure;
    }
    const OperationOutcome outcome = RunOperation(
      *scene, operation, inputs, ValuesWithOutputs(invocation, operation), &context.Work);
    for (const std::string& message : outcome.Messages)
    {
      LogWarning() << message;
    }
    if (!outcome.Succeeded)
    {
      std::cerr << invocation.ManyInputs[i] << ": " << outcome.Reason << std::endl;
      return ExitFailure;
    }
    if (!WriteObjectOutput(outputs, *scene, invocation, operation, *result, outcome, targets[i]))
    {
      return ExitFailure;
    }
  }
  std::string why;
  if (!outputs.Commit(&why))
  {
    std::cerr << "Could not write the outputs: " << why << std::endl;
    return ExitFailure;
  }
  for (std::size_t i = 0; i < targets.size(); ++i)
  {
    context.Out << invocation.ManyInputs[i] << " -> " << targets[i] << "\n";
  }
  context.Out.flush();
  return ExitSuccess;
}

int Run(const CommandContext& context, const Invocation& invocation)
{
  const Operation* operation = ChosenOperation(invocation);
  if (operation != invocation.Primary && !CheckSwitchedOptions(invocation, *operation))
  {
    return ExitUsage;
  }
  if (!invocation.ManyInputs.empty())
  {
    const OutputDeclaration* first = nullptr;
    for (const OutputDeclaration& output : operation->Outputs)
    {
      first = first || output.IsText ? first : &output;
    }
    const std::string* path = first ? GivenPath(invocation, *first) : nullptr;
    // One input goes into a folder only when -o ends with a slash (a folder
    // named as the output file stays the mistake it is).
    if (invocation.ManyInputs.size() > 1 || (path && !path->empty() && path->back() == '/'))
    {
      return RunEach(context, invocation, *operation);
    }
    Invocation one = invocation;
    one.InputFiles = { invocation.ManyInputs.front() };
    one.ManyInputs.clear();
    return Run(context, one);
  }
  if (!CheckRequiredOutputs(invocation, *operation) ||
    !CheckPerInputNames(invocation, *operation) || !CheckOutputPlaces(invocation, *operation))
  {
    return ExitUsage;
  }
  if (!invocation.ReportJson.empty())
  {
    const std::string why = UnwritablePlace(invocation.ReportJson);
    if (!why.empty())
    {
      std::cerr << "--report-json " << invocation.ReportJson << ": " << why << std::endl;
      return ExitUsage;
    }
  }

  std::unique_ptr<C3DScene> scene = context.NewScene();
  std::vector<int> inputs;
  if (!ReadInputs(*scene, invocation, inputs))
  {
    return ExitFailure;
  }

  const ParameterValues values = ValuesWithOutputs(invocation, *operation);
  const OperationOutcome result = RunOperation(*scene, *operation, inputs, values, &context.Work);
  for (const std::string& message : result.Messages)
  {
    LogWarning() << message;
  }
  if (!result.Succeeded)
  {
    std::cerr << result.Reason << std::endl;
    return ExitFailure;
  }

  if (!WriteOutputs(*scene, invocation, *operation, result))
  {
    return ExitFailure;
  }
  if (!result.Report.empty())
  {
    context.Out << result.Report;
    context.Out.flush();
  }
  return ExitSuccess;
}

void Define(CLI::App& command, const std::shared_ptr<Invocation>& invocation)
{
  const Operation& operation = *invocation->Primary;
  std::size_t singles = 0;
  for (const InputDeclaration& input : operation.Inputs)
  {
    singles += input.OnCommandLine && !input.AllObjects ? 1 : 0;
  }
  invocation->InputFiles.resize(singles);
  std::size_t k = 0;
  for (const InputDeclaration& input : operation.Inputs)
  {
    if (!input.OnCommandLine)
    {
      continue;
    }
    if (input.AllObjects)
    {
      command.add_option(input.CommandLine, invocation->AllInputFiles, input.Help)->required();
    }
    else if (singles == 1 && operation.Inputs.size() == 1)
    {
      // One input: several files are taken, each run on its own, with -o
      // naming a folder for the results.
      command
        .add_option(input.CommandLine, invocation->ManyInputs,
          input.Help + " (several files with -o DIR/: one result each, named as its input)")
        ->required();
      ++k;
    }
    else
    {
      command.add_option(input.CommandLine, invocation->InputFiles[k++], input.Help)->required();
    }
  }

  bool objectOutputs = false;
  for (const OutputDeclaration& output : operation.Outputs)
  {
    command.add_option(output.Flag, invocation->OutputPaths[output.Name], output.Help);
    objectOutputs = objectOutputs || !output.IsText;
  }
  command.add_option("--report-json", invocation->ReportJson,
    "Also write what the run reports to this JSON file: the inputs, the outputs, the figures "
    "by name, the report text and the text outputs");
  if (objectOutputs)
  {
    command.add_flag("--binary", invocation->Binary, "Write binary instead of ASCII (STL)");
    command.add_flag(
      "--write-normals", invocation->WriteNormals, "Write the point normals (text point formats)");
    command.add_flag(
      "--write-scalars", invocation->WriteScalars, "Write the point scalars (text point formats)");
  }

  std::map<std::string, std::pair<const ParameterDeclaration*, CLI::Option*>> added;
  auto addParameters = [&](const Operation& op) {
    for (const ParameterDeclaration& parameter : op.Parameters)
    {
      if (parameter.OnCommandLine && !added.count(parameter.Name))
      {
        added[parameter.Name] = { &parameter, AddParameter(command, parameter, invocation) };
      }
    }
  };
  addParameters(operation);
  for (auto& choice : invocation->Switches)
  {
    command.add_flag(choice.first->CommandLine.SwitchFlag, choice.second, choice.first->Help);
    addParameters(*choice.first);
  }
  // An option that only matters with (or without) a flag needs (or
  // excludes) it.
  for (const auto& entry : added)
  {
    const ParameterDeclaration& parameter = *entry.second.first;
    const auto flag = added.find(parameter.EnabledBy);
    if (parameter.EnabledBy.empty() || flag == added.end() || flag->second.first->FlagSetsFalse)
    {
      continue;
    }
    if (parameter.EnabledWhen || flag->second.first->Type != ParameterType::Bool)
    {
      entry.second.second->needs(flag->second.second);
    }
    else
    {
      entry.second.second->excludes(flag->second.second);
    }
  }
}
} // namespace

void AddOperationCommands(CLI::App& app, std::vector<std::pair<CLI::App*, CommandAction>>& commands)
{
  std::map<std::string, CLI::App*> groups;
  std::map<std::string, std::shared_ptr<Invocation>> byPath;
  std::vector<std::pair<CLI::App*, std::shared_ptr<Invocation>>> made;
  // Operations reached by a flag join the subcommand of their path.
  for (const Operation& operation : Operations())
  {
    if (operation.CommandLine.SwitchFlag.empty())
    {
      auto invocation = std::make_shared<Invocation>();
      invocation->Primary = &operation;
      byPath[operation.SubcommandPath()] = invocation;
    }
  }
  for (const Operation& operation : Operations())
  {
    if (!operation.CommandLine.SwitchFlag.empty())
    {
      byPath.at(operation.SubcommandPath())->Switches.push_back({ &operation, false });
    }
  }
  for (const Operation& operation : Operations())
  {
    if (!operation.CommandLine.SwitchFlag.empty())
    {
      continue;
    }
    const std::string path = operation.SubcommandPath();
    CLI::App* parent = &app;
    std::string name = path;
    const std::string::size_type space = path.find(' ');
    if (space != std::string::npos)
    {
      const std::string group = path.substr(0, space);
      name = path.substr(space + 1);
      if (!groups.count(group))
      {
        groups[group] = app.add_subcommand(group, "");
        groups[group]->require_subcommand(1);
      }
      parent = groups[group];
      const std::string description = parent->get_description();
      parent->description(description.empty() ? "Create a " + name : description + ", " + name);
    }
    CLI::App* command = parent->add_subcommand(name, operation.Help);
    const std::shared_ptr<Invocation>& invocation = byPath.at(path);
    Define(*command, invocation);
    commands.emplace_back(
      command, [invocation](const CommandContext& context) { return Run(context, *invocation); });
  }
}
} // namespace cli
} // namespace orvane
