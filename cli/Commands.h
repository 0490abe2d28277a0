#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class C3DScene;

namespace CLI
{
class App;
}

/// Exit status of orvane-cli.
enum ExitStatus : int
{
  ExitSuccess = 0, ///< everything asked for was done
  ExitFailure = 1, ///< an operation failed; its message is on standard error
  ExitUsage = 2,   ///< the command line could not be parsed
};

/// What every command gets when it runs.
struct CommandContext
{
  /// The colour file the scenes read (ColorManager.ini beside the program).
  std::string ColorFile;
  /// The report stream (standard output). Only a command's data goes here;
  /// progress and diagnostics go to std::cerr (std::cout is sent there too).
  std::ostream& Out;

  /// A scene ready for use: colour file read, user messages printed on
  /// standard error, InitScene done.
  std::unique_ptr<C3DScene> NewScene() const;
};

/// Runs a command whose arguments have been parsed; returns an ExitStatus.
using CommandAction = std::function<int(const CommandContext&)>;

/// One subcommand: its name, its one-line description, and the function
/// that declares its arguments and options on `command` and returns the
/// action that runs it. The action keeps the parsed values alive.
struct CommandDefinition
{
  const char* Name;
  const char* Description;
  CommandAction (*Define)(CLI::App& command);
};

/// All subcommands, in the order they are listed in the help.
const std::vector<CommandDefinition>& CommandTable();

// One function per subcommand; each lives in its own source file.
// Registration and comparison.
CommandAction DefineCompareCommand(CLI::App& command);
CommandAction DefineICPCommand(CLI::App& command);
CommandAction DefineProjectCommand(CLI::App& command);
CommandAction DefineClosestPointsCommand(CLI::App& command);
CommandAction DefineMergePointsCommand(CLI::App& command);

// Geometry.
CommandAction DefineCloseHolesCommand(CLI::App& command);
CommandAction DefineResampleCommand(CLI::App& command);
CommandAction DefineSubsampleCommand(CLI::App& command);
CommandAction DefineNormalsCommand(CLI::App& command);
CommandAction DefineSmoothCommand(CLI::App& command);
CommandAction DefineDecimateCommand(CLI::App& command);
CommandAction DefineSubdivideCommand(CLI::App& command);
CommandAction DefineFeatureEdgesCommand(CLI::App& command);
CommandAction DefineConnectivityCommand(CLI::App& command);
CommandAction DefineThresholdCommand(CLI::App& command);
CommandAction DefineFlipCommand(CLI::App& command);
CommandAction DefineMergeCommand(CLI::App& command);
CommandAction DefineCreateCommand(CLI::App& command);

// Point clouds and surface reconstruction.
CommandAction DefinePCANormalsCommand(CLI::App& command);
CommandAction DefineReconstructCommand(CLI::App& command);

CommandAction DefineInfoCommand(CLI::App& command);
CommandAction DefineConvertCommand(CLI::App& command);
CommandAction DefineSendCommand(CLI::App& command);
