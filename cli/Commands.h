#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI
{
class App;
}

namespace orvane
{
class C3DScene;
class Progress;

namespace cli
{
/// Exit status of orvane-cli.
enum ExitStatus : int
{
  ExitSuccess = 0, ///< everything asked for was done
  ExitFailure = 1, ///< an operation failed; its reason is on standard error
  ExitUsage = 2,   ///< the command line could not be parsed
};

/// What every command gets when it runs.
struct CommandContext
{
  /// The colour file the scenes read (ColorManager.ini beside the program).
  std::string ColorFile;
  /// The report stream (standard output). Only a command's data goes here;
  /// the log, progress and errors go to standard error.
  std::ostream& Out;
  /// The progress and cancel of the running command (Ctrl-C cancels).
  Progress& Work;

  /// A scene ready for use: colour file read, InitScene done. User
  /// messages go to the log.
  std::unique_ptr<C3DScene> NewScene() const;
};

/// Reads `path` into `scene`; the index of its first object, or -1 after
/// "Could not read PATH: reason" on standard error.
int ReadInput(C3DScene& scene, const std::string& path);

/// Why a file cannot be written at `path` (a folder that does not exist or
/// cannot be written in, a folder in its place), or empty when it can.
std::string UnwritablePlace(const std::string& path);

/// Why a surface cannot be written to `path`: its place (as UnwritablePlace),
/// or an extension without a writer. Empty when it can be; checked before
/// any work so that a long command does not fail at its end.
std::string UnwritableSurfaceFile(const std::string& path);

/// Runs a command whose arguments have been parsed; returns an ExitStatus.
using CommandAction = std::function<int(const CommandContext&)>;

/// A subcommand written by hand (the ones that are not scene operations):
/// its name, its one-line description, and the function that declares its
/// arguments on `command` and returns the action that runs it.
struct CommandDefinition
{
  const char* Name;
  const char* Description;
  CommandAction (*Define)(CLI::App& command);
};

/// The hand-written subcommands, listed after those of the operations.
const std::vector<CommandDefinition>& ShellCommands();

/// Adds one subcommand per registered operation (see OperationRegistry.h)
/// to `app` and appends each with its action to `commands`.
void AddOperationCommands(
  CLI::App& app, std::vector<std::pair<CLI::App*, CommandAction>>& commands);

CommandAction DefineInfoCommand(CLI::App& command);
CommandAction DefineConvertCommand(CLI::App& command);
CommandAction DefineSendCommand(CLI::App& command);
CommandAction DefineOpsCommand(CLI::App& command);
CommandAction DefineRunCommand(CLI::App& command);
CommandAction DefineRenderCommand(CLI::App& command);
CommandAction DefineMovieCommand(CLI::App& command);

/// Subcommands that draw and so need an X display.
bool NeedsDisplay(const std::string& subcommand);
} // namespace cli
} // namespace orvane
