#pragma once
// The declaration of a user operation and what one run of it hands back.
//
// An operation is declared once: its id, menu label, help, the objects it
// takes, what it makes, and its typed parameters (the name on the command
// line, the label in a dialog, default, range or choices, unit, help). The
// desktop program's dialogs, orvane-cli's subcommands, the Python module and
// the tests are all made from these declarations, and all run the operation
// through RunOperation (OperationRegistry.h).

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <OperationOutcome.h>

namespace orvane
{
class C3DScene;
class Progress;

enum class ParameterType
{
  Bool,
  Int,
  Real,
  Choice,  ///< one of a list of names; held as the position in the list (an int)
  Vector3, ///< three reals
  Text,
};

/// "bool", "int", "real", "choice", "vector3", "text".
const char* ParameterTypeName(ParameterType type);

using Vector3 = std::array<double, 3>;
/// A parameter value: bool, int (also a choice's position), double,
/// Vector3 or text.
using ParameterValue = std::variant<bool, int, double, Vector3, std::string>;

/// Parameter values by name. Names not present take their defaults.
using ParameterValues = std::map<std::string, ParameterValue>;

class OperationRun;

/// One typed parameter of an operation.
struct ParameterDeclaration
{
  std::string Name;  ///< command-line name without dashes ("iterations")
  std::string Label; ///< as a dialog shows it ("Number of Iterations")
  ParameterType Type = ParameterType::Real;
  ParameterValue Default;
  std::optional<double> Minimum;    ///< Int, Real and each Vector3 component
  std::optional<double> Maximum;    ///< inclusive
  bool MinimumExclusive = false;    ///< the value must lie above Minimum (a positive real)
  std::vector<std::string> Choices; ///< Choice: the names, in order
  /// Choice: as a dialog shows them; an Int may name its values from
  /// Minimum on this way too.
  std::vector<std::string> ChoiceLabels;
  std::string Unit; ///< "degrees", "" for none
  std::string Help;

  /// False for parameters that only a dialog offers (replacing the source:
  /// the command line always writes a new file).
  bool OnCommandLine = true;
  /// The command line needs the value given (the default is only a
  /// dialog's start value).
  bool Required = false;
  /// False for settings of batch runs that a dialog does not offer
  /// (diagnostic files, say).
  bool InDialog = true;
  /// The value only matters while the Bool parameter EnabledBy is
  /// EnabledWhen (a dialog greys the field otherwise; the command line
  /// refuses the option without, or with, that flag), or, for a parameter
  /// of another type, while that one is given.
  std::string EnabledBy;
  bool EnabledWhen = true;
  /// Command-line spelling when it is not "--" + Name, e.g. "--no-errors"
  /// for a Bool whose flag switches it off (see FlagSetsFalse).
  std::string Flag;
  /// For a Bool with a Flag: the flag sets the value to false.
  bool FlagSetsFalse = false;
  /// What the flag does, where Help (which describes the value) does not
  /// say it ("Do not calculate registration errors").
  std::string FlagHelp;
  /// For a Bool: a second flag that sets it to false ("--no-input-normals").
  std::string NegativeFlag;
  /// For a Text: the value names a file to read (a dialog offers a file
  /// chooser, the command line shows FILE); empty for none.
  bool FilePath = false;

  /// A default that follows the chosen objects or other values (on for some
  /// input types, say). Used when the value is not given; `Default` is what
  /// it gives in the common case and `AutomaticHelp` says how it is chosen.
  std::function<ParameterValue(
    const C3DScene&, const std::vector<int>& inputs, const ParameterValues& given)>
    Automatic;
  std::string AutomaticHelp;

  /// Stores a value into the operation's parameter block.
  std::function<void(void* block, const ParameterValue& value)> Assign;
};

/// What an input object must be.
enum class ObjectKind
{
  Any,     ///< any object with at least one point
  Surface, ///< at least one polygon or strip
  Cells,   ///< at least one cell of any kind
};

/// "any", "surface", "cells".
const char* ObjectKindName(ObjectKind kind);

/// One object an operation takes.
struct InputDeclaration
{
  std::string Name;        ///< "source"
  std::string Label;       ///< "Source object:"
  std::string CommandLine; ///< positional argument name on the command line ("SOURCE")
  std::string Help;
  ObjectKind Kind = ObjectKind::Any;
  /// What to tell the user when the object is not of `Kind` (a general
  /// message when empty).
  std::string KindMessage;
  bool NeedsNormals = false;
  bool NeedsScalars = false;
  /// Every object of the scene, in order (the command line reads one or
  /// more files into the scene).
  bool AllObjects = false;
  /// Offered by dialogs only, where a parameter calls for it.
  bool OnCommandLine = true;
  bool Optional = false;
};

/// One thing an operation makes.
struct OutputDeclaration
{
  std::string Name; ///< the role: "result", "surface", "displacements", "matrix"
  std::string Flag; ///< command-line option for its file ("-o,--output", "--surface-out")
  std::string Help;
  bool Required = false; ///< the command line needs the file
  /// What the object must hold; a run that makes less fails.
  ObjectKind Kind = ObjectKind::Any;
  /// An object with normals or scalars worth keeping: its file gets them.
  bool WithNormals = false;
  bool WithScalars = false;
  /// Text, not an object (a matrix, a report).
  bool IsText = false;
  /// With IsText: one text for each object of the input that takes all
  /// objects, the outcome's text Name + "/" + the object's position among
  /// them ("matrices/0"). The command line takes a folder for it and writes
  /// each text to <folder>/<that object's file name without extension>.txt.
  bool PerInput = false;
  /// Several objects of this role; the command line writes each to the
  /// file name with ManySuffix and the number before the extension.
  bool Many = false;
  std::string ManySuffix;
  /// Asking for this output switches this Bool parameter on (a file for the
  /// normals drawn as lines asks for them to be drawn).
  std::string EnablesParameter;
  /// The file name of this output, without folder and extension, becomes
  /// the value of this Text parameter when it is not given (names of
  /// diagnostic files that go with the output).
  std::string NamesParameter;
};

/// How an operation appears on the command line, where it differs from the
/// plain form (subcommand = id, one positional file per input, -o for the
/// first output).
struct CommandLineForm
{
  /// Subcommand path; "create cube" is "cube" under "create". Empty: the id.
  std::string Path;
  /// When set, this operation is reached by this flag of the subcommand of
  /// another operation with the same Path ("--estimate" of pca-normals).
  std::string SwitchFlag;
};

/// A declared operation.
struct Operation
{
  std::string Id;     ///< "decimate"; also the subcommand name
  std::string Label;  ///< menu and dialog title ("Decimate")
  std::string Help;   ///< one line
  std::string Family; ///< "Geometry", "Registration", "Point cloud", "Create"
  std::vector<InputDeclaration> Inputs;
  std::vector<OutputDeclaration> Outputs;
  std::vector<ParameterDeclaration> Parameters;
  CommandLineForm CommandLine;
  /// Makes a parameter block holding the defaults.
  std::function<std::shared_ptr<void>()> MakeBlock;
  /// Does the work on a filled block: usually one call of the scene method
  /// that takes the block, which names the objects it made and changed.
  std::function<OperationOutcome(OperationRun& run, const void* block)> Body;

  const ParameterDeclaration* FindParameter(const std::string& name) const;
  const OutputDeclaration* FindOutput(const std::string& name) const;
  std::string SubcommandPath() const
  {
    return this->CommandLine.Path.empty() ? this->Id : this->CommandLine.Path;
  }
};

/// The context of one run, handed to an operation's body.
class OperationRun
{
public:
  OperationRun(C3DScene& scene, std::vector<int> inputs, Progress* progress)
    : Scene(scene)
    , Inputs(std::move(inputs))
    , Handle(progress)
  {
  }

  C3DScene& Scene;
  /// Object indices in input order; an AllObjects input holds every object.
  const std::vector<int> Inputs;
  Progress* GetProgress() const { return this->Handle; }
  unsigned int Input(std::size_t position) const
  {
    return static_cast<unsigned int>(this->Inputs.at(position));
  }

private:
  Progress* Handle;
};

/// Declares an operation whose parameters live in a block `P` (a struct of
/// plain members whose initialisers are the defaults):
///
///   struct DecimateParameters { bool Replace = false; int Method = 1; ... };
///   OperationBuilder<DecimateParameters>("decimate", "Decimate", "Reduce ...")
///     .Input(...).Choice("method", "Method", &DecimateParameters::Method, {...})
///     .Body([](OperationRun& run, const DecimateParameters& p) { ... });
template<class P>
class OperationBuilder
{
public:
  OperationBuilder(const std::string& id, const std::string& label, const std::string& help)
  {
    this->Op.Id = id;
    this->Op.Label = label;
    this->Op.Help = help;
    this->Op.MakeBlock = [] { return std::static_pointer_cast<void>(std::make_shared<P>()); };
  }

  OperationBuilder& Family(const std::string& family)
  {
    this->Op.Family = family;
    return *this;
  }
  OperationBuilder& Input(const InputDeclaration& input)
  {
    this->Op.Inputs.push_back(input);
    return *this;
  }
  OperationBuilder& Output(const OutputDeclaration& output)
  {
    this->Op.Outputs.push_back(output);
    return *this;
  }
  OperationBuilder& CommandLine(const CommandLineForm& form)
  {
    this->Op.CommandLine = form;
    return *this;
  }

  OperationBuilder& Bool(
    const std::string& name, const std::string& label, bool P::*member, const std::string& help)
  {
    return this->Add(name, label, ParameterType::Bool, member, help);
  }
  OperationBuilder& Int(const std::string& name, const std::string& label, int P::*member,
    std::optional<double> minimum, std::optional<double> maximum, const std::string& help)
  {
    ParameterDeclaration& d = this->Add(name, label, ParameterType::Int, member, help).Last();
    d.Minimum = minimum;
    d.Maximum = maximum;
    return *this;
  }
  OperationBuilder& Real(const std::string& name, const std::string& label, double P::*member,
    std::optional<double> minimum, std::optional<double> maximum, const std::string& help,
    const std::string& unit = std::string())
  {
    ParameterDeclaration& d = this->Add(name, label, ParameterType::Real, member, help).Last();
    d.Minimum = minimum;
    d.Maximum = maximum;
    d.Unit = unit;
    return *this;
  }
  OperationBuilder& Vector(
    const std::string& name, const std::string& label, Vector3 P::*member, const std::string& help)
  {
    return this->Add(name, label, ParameterType::Vector3, member, help);
  }
  OperationBuilder& Text(const std::string& name, const std::string& label, std::string P::*member,
    const std::string& help)
  {
    return this->Add(name, label, ParameterType::Text, member, help);
  }
  /// `choices` are {name, dialog label}; the member holds the position.
  OperationBuilder& Choice(const std::string& name, const std::string& label, int P::*member,
    const std::vector<std::pair<std::string, std::string>>& choices, const std::string& help)
  {
    ParameterDeclaration& d = this->Add(name, label, ParameterType::Choice, member, help).Last();
    for (const auto& choice : choices)
    {
      d.Choices.push_back(choice.first);
      d.ChoiceLabels.push_back(choice.second);
    }
    return *this;
  }

  /// Changes the last declared parameter.
  ParameterDeclaration& Last() { return this->Op.Parameters.back(); }
  /// The last declared parameter is for dialogs only.
  OperationBuilder& DialogOnly()
  {
    this->Last().OnCommandLine = false;
    return *this;
  }
  /// The last declared parameter is for the command line and scripts only.
  OperationBuilder& CommandLineOnly()
  {
    this->Last().InDialog = false;
    return *this;
  }
  /// Dialog labels of an Int's values, from its Minimum on.
  OperationBuilder& ValueLabels(const std::vector<std::string>& labels)
  {
    this->Last().ChoiceLabels = labels;
    return *this;
  }
  /// The last declared parameter matters only while the Bool parameter
  /// `name` is `when`.
  OperationBuilder& EnabledBy(const std::string& name, bool when = true)
  {
    this->Last().EnabledBy = name;
    this->Last().EnabledWhen = when;
    return *this;
  }
  /// The command line needs the last declared parameter.
  OperationBuilder& Required()
  {
    this->Last().Required = true;
    return *this;
  }
  /// The last declared parameter must lie above `minimum` (not at it).
  OperationBuilder& Above(double minimum)
  {
    this->Last().Minimum = minimum;
    this->Last().MinimumExclusive = true;
    return *this;
  }
  /// The last declared parameter's command-line flag(s).
  OperationBuilder& Flag(
    const std::string& flag, bool setsFalse = false, const std::string& help = std::string())
  {
    this->Last().Flag = flag;
    this->Last().FlagSetsFalse = setsFalse;
    this->Last().FlagHelp = help;
    return *this;
  }
  /// The last declared parameter (a Text) names a file to read.
  OperationBuilder& FilePath()
  {
    this->Last().FilePath = true;
    return *this;
  }
  OperationBuilder& NegativeFlag(const std::string& flag)
  {
    this->Last().NegativeFlag = flag;
    return *this;
  }
  OperationBuilder& Automatic(
    decltype(ParameterDeclaration::Automatic) rule, const std::string& help)
  {
    this->Last().Automatic = std::move(rule);
    this->Last().AutomaticHelp = help;
    return *this;
  }

  /// Finishes the declaration with the body that does the work.
  Operation Body(std::function<OperationOutcome(OperationRun&, const P&)> body)
  {
    this->Op.Body = [body](OperationRun& run, const void* block) {
      return body(run, *static_cast<const P*>(block));
    };
    return std::move(this->Op);
  }

private:
  template<typename T>
  OperationBuilder& Add(const std::string& name, const std::string& label, ParameterType type,
    T P::*member, const std::string& help)
  {
    ParameterDeclaration d;
    d.Name = name;
    d.Label = label;
    d.Type = type;
    d.Help = help;
    d.Default = ParameterValue(P{}.*member);
    d.Assign = [member](void* block, const ParameterValue& value) {
      static_cast<P*>(block)->*member = std::get<T>(value);
    };
    this->Op.Parameters.push_back(std::move(d));
    return *this;
  }

  Operation Op;
};

/// The one object most operations take: "object", IN on the command line.
InputDeclaration ObjectInput(const std::string& help, ObjectKind kind = ObjectKind::Any);

/// What most operations make: "result", written to the file of -o/--output,
/// which the command line needs.
OutputDeclaration ResultOutput(
  const std::string& help = "File to write; its extension selects the format",
  ObjectKind kind = ObjectKind::Any);

/// A value as text: "true"/"false", integers in decimal, reals with up to
/// 15 significant digits, vectors as "x y z", a choice by its name.
std::string FormatParameterValue(
  const ParameterDeclaration& parameter, const ParameterValue& value);

/// Parses text in the form FormatParameterValue writes (a choice by name,
/// bools also as 1/0, yes/no, on/off). False, with `why`, for text that is
/// not a value of the parameter's type or lies outside its range.
bool ParseParameterValue(const ParameterDeclaration& parameter, const std::string& text,
  ParameterValue& value, std::string& why);

/// Checks a value's type and range; `why` names the parameter and its
/// allowed range ("Number of Iterations must be between 0 and 1000000").
bool CheckParameterValue(
  const ParameterDeclaration& parameter, const ParameterValue& value, std::string& why);
} // namespace orvane
