// orvane-cli send FILE: hands a file to the running desktop program, which
// reads it into its scene as if it had been opened there.

#include "Commands.h"

#include <FilePassing.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

namespace orvane
{
namespace cli
{
CommandAction DefineSendCommand(CLI::App& command)
{
  auto file = std::make_shared<std::string>();
  command.add_option("FILE", *file, "Surface file for the running program to read")->required();
  command.footer("The program must run as the same user. It shows its own message when it "
                 "cannot read the file.");

  return [file](const CommandContext&) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The program runs elsewhere: give it a path that does not depend on
    // this process's working folder.
    const fs::path path = fs::absolute(*file, error);
    if (error || !fs::is_regular_file(path, error))
    {
      std::cerr << "No such file: " << *file << std::endl;
      return static_cast<int>(ExitFailure);
    }
    const std::string name = path.string();
    if (name.size() + 5 > MaxFilePassingMessage)
    {
      std::cerr << "The path is too long to pass: " << name << std::endl;
      return static_cast<int>(ExitFailure);
    }
    std::string problem;
    const std::string socketPath = FilePassingSocketPath(false, &problem);
    if (socketPath.empty())
    {
      std::cerr << "Cannot send: " << problem << std::endl;
      return static_cast<int>(ExitFailure);
    }
    problem = SendFilePassingMessage(socketPath, BuildFilePassingMessage(name));
    if (!problem.empty())
    {
      std::cerr << "Cannot send " << name << ": " << problem << std::endl;
      return static_cast<int>(ExitFailure);
    }
    return static_cast<int>(ExitSuccess);
  };
}
} // namespace cli
} // namespace orvane
