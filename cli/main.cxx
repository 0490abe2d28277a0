// orvane-cli: the scene's file operations from the command line.

#include "Commands.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <vtkOutputWindow.h>

#include <exception>
#include <iostream>
#include <ostream>
#include <utility>
#include <vector>

namespace
{
// Keeps standard output for reports. The libraries print some diagnostics on
// std::cout ("Unknown extension ..."), and VTK prints its plain text there,
// so while this object lives std::cout writes to standard error and the
// report goes through Data, which holds the real standard output.
class ReservedStandardOutput
{
public:
  ReservedStandardOutput()
    : Saved(std::cout.rdbuf())
    , Data(Saved)
  {
    std::cout.rdbuf(std::cerr.rdbuf());
    vtkOutputWindow::GetInstance()->SetDisplayModeToAlwaysStdErr();
  }
  ~ReservedStandardOutput()
  {
    this->Data.flush();
    std::cout.rdbuf(this->Saved);
  }
  ReservedStandardOutput(const ReservedStandardOutput&) = delete;
  ReservedStandardOutput& operator=(const ReservedStandardOutput&) = delete;

  std::ostream& Stream() { return this->Data; }

private:
  std::streambuf* Saved;
  std::ostream Data;
};

int Run(int argc, char** argv, std::ostream& out)
{
  CLI::App app("Orvane surface tools", "orvane-cli");
  // One subcommand per call; after it, words that happen to be command
  // names are taken as its arguments (a file called "info", say).
  app.require_subcommand(0, 1);

  std::vector<std::pair<CLI::App*, CommandAction>> commands;
  for (const CommandDefinition& definition : CommandTable())
  {
    CLI::App* command = app.add_subcommand(definition.Name, definition.Description);
    commands.emplace_back(command, definition.Define(*command));
  }

  try
  {
    app.parse(argc, argv);
  }
  catch (const CLI::ParseError& e)
  {
    // --help is a success and prints on standard output; anything else is
    // a usage error explained on standard error.
    const int code = app.exit(e, out, std::cerr);
    return code == static_cast<int>(CLI::ExitCodes::Success) ? ExitSuccess : ExitUsage;
  }

  const CommandContext context{ ProgramDirectory(argc > 0 ? argv[0] : "") + "ColorManager.ini",
    out };
  for (const auto& command : commands)
  {
    if (command.first->parsed())
    {
      return command.second(context);
    }
  }
  std::cerr << app.help();
  return ExitUsage;
}
} // namespace

int main(int argc, char** argv)
{
  ReservedStandardOutput stdoutGuard;
  try
  {
    return Run(argc, argv, stdoutGuard.Stream());
  }
  catch (const std::exception& e)
  {
    std::cerr << "orvane-cli: " << e.what() << std::endl;
    return ExitFailure;
  }
}
