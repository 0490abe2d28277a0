#pragma once

#include <filesystem>
#include <string>
#include <vector>

/// What one run of orvane-cli left behind.
struct RunResult
{
  int Status = -1; ///< exit status; -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

/// Starts the built orvane-cli with `args`, its standard output and error
/// going to the two files; returns its process id (0 when it could not be
/// started, which is a test failure).
int StartCli(const std::vector<std::string>& args, const std::filesystem::path& outFile,
  const std::filesystem::path& errFile);

/// Runs the built orvane-cli with `args` as a user would and waits for it.
/// Its standard output and error go to files in `streamFolder` (keep it
/// apart from folders whose contents a test checks).
RunResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& streamFolder);
