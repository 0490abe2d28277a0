#include "Commands.h"

#include <CLI/CLI.hpp>

#include <iostream>

CommandAction DefineReconstructCommand(CLI::App& command)
{
  (void)command;
  return [](const CommandContext&) {
    std::cerr << "Not available yet" << std::endl;
    return static_cast<int>(ExitFailure);
  };
}
