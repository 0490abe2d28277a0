// orvane-cli: the scene's operations and file tools from the command line.

#include "Commands.h"
#include "ProgressDisplay.h"

#include <AtomicFileWrite.h>
#include <C3DScene.h>
#include <Log.h>
#include <Progress.h>
#include <VTKErrorCapture.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
using namespace orvane::cli;

// The work that the first Ctrl-C cancels; a second one (or SIGTERM) ends
// the program, taking away the temporary files of outputs not yet in place.
orvane::Progress* Interruptible = nullptr;
volatile std::sig_atomic_t Interrupts = 0;

extern "C" void OnInterrupt(int signal)
{
  if (signal == SIGINT && Interrupts++ == 0)
  {
    if (Interruptible)
    {
      Interruptible->RequestCancel();
    }
    return;
  }
  orvane::RemovePendingTemporaryFiles();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// xvfb-run picks a free display number from one of the process's own,
// FirstServerNumber plus the process id modulo ServerNumberSpan.
constexpr int FirstServerNumber = 100;
constexpr int ServerNumberSpan = 20000;

using CommandList = std::vector<std::pair<CLI::App*, CommandAction>>;

// The command line with the one-word forms of vectors split into words:
// "--size 640x480" and "--background 255,0,0" (and "--origin 1,2,3",
// "--size=640x480") become the words the options take. Only options that
// take two or three words are touched.
std::vector<std::string> SplitVectorWords(CLI::App& app, int argc, char** argv)
{
  std::vector<std::string> words(argv, argv + argc);
  CLI::App* command = nullptr;
  std::vector<std::string> result;
  for (std::size_t i = 0; i < words.size(); ++i)
  {
    const std::string& word = words[i];
    if (i > 0 && !command && !word.empty() && word[0] != '-')
    {
      for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      {
        if (sub->check_name(word))
        {
          command = sub;
        }
      }
    }
    const std::string::size_type equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const CLI::Option* option = command && name.compare(0, 2, "--") == 0 && name.size() > 2
      ? command->get_option_no_throw(name)
      : nullptr;
    const int wanted = option ? option->get_expected_max() : 0;
    const bool inline_value = equals != std::string::npos;
    if ((wanted != 2 && wanted != 3) || (!inline_value && i + 1 >= words.size()))
    {
      result.push_back(word);
      continue;
    }
    std::string value = inline_value ? word.substr(equals + 1) : words[i + 1];
    const char separator = value.find(',') != std::string::npos ? ','
      : wanted == 2 && value.find('x') != std::string::npos     ? 'x'
                                                                : '\0';
    if (!separator)
    {
      result.push_back(word);
      continue;
    }
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (std::string::size_type at; (at = value.find(separator, start)) != std::string::npos;
         start = at + 1)
    {
      parts.push_back(value.substr(start, at - start));
    }
    parts.push_back(value.substr(start));
    if (parts.size() != static_cast<std::size_t>(wanted))
    {
      result.push_back(word);
      continue;
    }
    result.push_back(name);
    result.insert(result.end(), parts.begin(), parts.end());
    if (!inline_value)
    {
      ++i;
    }
  }
  return result;
}

// The edit distance of `a` and `b`: insertions, deletions, substitutions
// and swaps of neighbours.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
  {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j)
  {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i)
  {
    for (std::size_t j = 1; j <= b.size(); ++j)
    {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change });
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
      {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The candidates closest to `word` (a third of its letters wrong at most,
// and no more than three), or those that begin with it; empty when none
// is close.
std::vector<std::string> Closest(
  const std::string& word, const std::vector<std::string>& candidates)
{
  std::vector<std::string> prefixed;
  std::size_t best = std::max<std::size_t>(1, std::min<std::size_t>(3, word.size() / 3)) + 1;
  std::vector<std::string> closest;
  for (const std::string& candidate : candidates)
  {
    if (word.size() >= 3 && candidate.compare(0, word.size(), word) == 0)
    {
      prefixed.push_back(candidate);
    }
    const std::size_t distance = EditDistance(word, candidate);
    if (distance < best)
    {
      best = distance;
      closest.clear();
    }
    if (distance == best)
    {
      closest.push_back(candidate);
    }
  }
  return closest.empty() ? prefixed : closest;
}

// "Did you mean" for the first word of the command line that names no
// subcommand or option: the subcommand when none was recognised, else an
// option of the subcommand. Empty when nothing is close.
std::string Suggestion(CLI::App& app, int argc, char** argv)
{
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
  {
    names.push_back(sub->get_name());
  }
  CLI::App* command = nullptr;
  int first = 1;
  for (; first < argc; ++first)
  {
    const std::string word = argv[first];
    if (word.empty() || word[0] == '-')
    {
      continue;
    }
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    {
      if (sub->check_name(word))
      {
        command = sub;
      }
    }
    if (!command)
    {
      const std::vector<std::string> close = Closest(word, names);
      return close.empty() ? std::string() : "did you mean '" + close.front() + "'?";
    }
    break;
  }
  if (!command)
  {
    return std::string();
  }
  std::vector<std::string> options;
  for (const CLI::Option* option : command->get_options())
  {
    for (const std::string& name : option->get_lnames())
    {
      options.push_back("--" + name);
    }
  }
  for (int i = first + 1; i < argc; ++i)
  {
    std::string word = argv[i];
    if (word.compare(0, 2, "--") != 0 || word == "--")
    {
      continue;
    }
    word = word.substr(0, word.find('='));
    if (std::find(options.begin(), options.end(), word) != options.end())
    {
      continue;
    }
    const std::vector<std::string> close = Closest(word, options);
    if (!close.empty())
    {
      std::string list;
      for (std::size_t k = 0; k < close.size() && k < 3; ++k)
      {
        list += (k ? "', '" : "") + close[k];
      }
      return word + ": did you mean '" + list + "'?";
    }
  }
  return std::string();
}

// The program's own options, version and footer.
void DeclareProgram(CLI::App& app, bool& verbose, bool& quiet)
{
  // One subcommand per call; after it, words that happen to be command
  // names are taken as its arguments (a file called "info", say).
  app.require_subcommand(0, 1);
  // -v and -q may come before or after the subcommand.
  app.fallthrough();
  app.set_version_flag("--version", std::string("orvane-cli ") + ORVANE_VERSION);
  CLI::Option* verboseFlag =
    app.add_flag("-v,--verbose", verbose, "Also print details of the work on standard error");
  app.add_flag("-q,--quiet", quiet, "Print only errors on standard error (no progress)")
    ->excludes(verboseFlag);
  app.footer("Every subcommand takes --help. Exit status: 0 success, 1 an operation failed "
             "(the reason is on standard error), 2 usage error.");
}

// The subcommands of the operations, then the hand-written ones.
CommandList AddCommands(CLI::App& app)
{
  CommandList commands;
  AddOperationCommands(app, commands);
  for (const CommandDefinition& definition : ShellCommands())
  {
    CLI::App* command = app.add_subcommand(definition.Name, definition.Description);
    commands.emplace_back(command, definition.Define(*command));
  }
  return commands;
}

// The first parsed subcommand that draws, when there is no X display and
// Xvfb has not been tried yet; null otherwise.
CLI::App* CommandNeedingXvfb(const CommandList& commands)
{
  for (const auto& command : commands)
  {
    if (command.first->parsed() && NeedsDisplay(command.first->get_name()) &&
      !std::getenv("DISPLAY") && !std::getenv("ORVANE_XVFB_STARTED"))
    {
      return command.first;
    }
  }
  return nullptr;
}

// Runs this program again, with the same arguments, under xvfb-run (the
// marker keeps a failing Xvfb from starting another). Returns only when
// that cannot start, after saying so.
int RestartUnderXvfb(const CLI::App& command, int argc, char** argv)
{
  ::setenv("ORVANE_XVFB_STARTED", "1", 1);
  static char xvfb[] = "xvfb-run";
  static char automatic[] = "-a";
  static char serverOption[] = "-s";
  static char server[] = "-screen 0 1280x1024x24 -noreset";
  // -a takes the first free display number from the one given; starting
  // from one of the process's own keeps renders run side by side in a
  // batch from picking the same number at once.
  static std::string number =
    "--server-num=" + std::to_string(FirstServerNumber + ::getpid() % ServerNumberSpan);
  std::vector<char*> arguments = { xvfb, automatic, number.data(), serverOption, server };
  char* self = ::realpath("/proc/self/exe", nullptr);
  arguments.push_back(self ? self : argv[0]);
  for (int i = 1; i < argc; ++i)
  {
    arguments.push_back(argv[i]);
  }
  arguments.push_back(nullptr);
  ::execvp(xvfb, arguments.data());
  std::free(self);
  std::cerr << "orvane-cli: " << command.get_name()
            << " needs an X display: set DISPLAY, or install xvfb (xvfb-run) to have one started"
            << std::endl;
  return ExitFailure;
}

// Runs the parsed subcommand with the log and progress on standard error
// and Ctrl-C cancelling; its exit status, or -1 when none was given.
int RunParsedCommand(const CommandList& commands, bool verbose, bool quiet, int argc, char** argv)
{
  const orvane::LogLevel threshold = verbose ? orvane::LogLevel::Debug
    : quiet                                  ? orvane::LogLevel::Error
                                             : orvane::LogLevel::Info;
  auto console = std::make_shared<ConsoleOutput>(std::cerr, ::isatty(2) == 1, threshold);
  orvane::ScopedLogSink log(console);
  orvane::RouteVTKOutputToLog();

  orvane::Progress work([console](const orvane::ProgressState& state) { console->Show(state); });
  Interruptible = &work;
  Interrupts = 0;
  std::signal(SIGINT, &OnInterrupt);
  std::signal(SIGTERM, &OnInterrupt);

  const CommandContext context{ orvane::FindSettingsFile("ColorManager.ini",
                                  orvane::ProgramDirectory(argc > 0 ? argv[0] : "")),
    std::cout, work };
  int status = -1;
  for (const auto& command : commands)
  {
    if (command.first->parsed())
    {
      status = command.second(context);
      break;
    }
  }
  console->Finish();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  Interruptible = nullptr;
  return status;
}

int Run(int argc, char** argv)
{
  CLI::App app("Orvane surface tools", "orvane-cli");
  bool verbose = false;
  bool quiet = false;
  DeclareProgram(app, verbose, quiet);
  const CommandList commands = AddCommands(app);

  std::vector<std::string> words = SplitVectorWords(app, argc, argv);
  std::vector<char*> pointers;
  for (std::string& word : words)
  {
    pointers.push_back(&word[0]);
  }
  try
  {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  }
  catch (const CLI::ParseError& e)
  {
    // --help is a success and prints on standard output; anything else is
    // a usage error explained on standard error.
    const int code = app.exit(e, std::cout, std::cerr);
    if (code == static_cast<int>(CLI::ExitCodes::Success))
    {
      return ExitSuccess;
    }
    const std::string suggestion = Suggestion(app, argc, argv);
    if (!suggestion.empty())
    {
      std::cerr << suggestion << std::endl;
    }
    return ExitUsage;
  }

  // Drawing needs an X server: without a display, run again under Xvfb
  // (once).
  if (const CLI::App* drawing = CommandNeedingXvfb(commands))
  {
    return RestartUnderXvfb(*drawing, argc, argv);
  }

  const int status = RunParsedCommand(commands, verbose, quiet, argc, argv);
  if (status < 0)
  {
    std::cerr << app.help();
    return ExitUsage;
  }
  return status;
}
} // namespace

int main(int argc, char** argv)
{
  try
  {
    return Run(argc, argv);
  }
  catch (const std::exception& e)
  {
    std::cerr << "orvane-cli: " << e.what() << std::endl;
    return ExitFailure;
  }
}
