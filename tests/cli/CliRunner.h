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

/// A running orvane-cli whose standard error goes into a full pipe: the
/// program is held in its first write to standard error until Finish makes
/// room. A test can thus act at a known point of the work (the command-line
/// tool writes nothing there before an operation reports its first stage),
/// whatever the speed of the machine.
class HeldCli
{
public:
  HeldCli(const std::vector<std::string>& args, const std::filesystem::path& outFile);
  ~HeldCli();
  HeldCli(const HeldCli&) = delete;
  HeldCli& operator=(const HeldCli&) = delete;

  int Pid() const { return this->Process; }
  /// Waits until the program is held in its first write to standard error.
  /// False when it ended (or never started) first.
  bool WaitUntilHeld();
  /// Makes room, lets the program run to its end and returns what it did.
  RunResult Finish();

private:
  bool WaitingInWrite() const;

  std::filesystem::path OutFile;
  int Process = 0;
  int Pipe = -1; ///< the read end
  int Status = -1;
  bool Ended = false;
};
