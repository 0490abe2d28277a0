#include "CliRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
std::string ReadWholeFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
} // namespace

int StartCli(const std::vector<std::string>& args, const std::filesystem::path& outFile,
  const std::filesystem::path& errFile)
{
  std::vector<std::string> words{ ORVANE_CLI_PATH };
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
  {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
    &actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(
    &actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
  {
    ADD_FAILURE() << "could not start " << argv[0];
    return 0;
  }
  return pid;
}

RunResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& streamFolder)
{
  const std::filesystem::path outFile = streamFolder / "stdout";
  const std::filesystem::path errFile = streamFolder / "stderr";
  RunResult result;
  const pid_t pid = StartCli(args, outFile, errFile);
  if (pid == 0)
  {
    return result;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Out = ReadWholeFile(outFile);
  result.Err = ReadWholeFile(errFile);
  return result;
}

namespace
{
// The bytes the test puts into the pipe to fill it; the program never
// writes them.
constexpr char FillerByte = '\x01';
} // namespace

HeldCli::HeldCli(const std::vector<std::string>& args, const std::filesystem::path& outFile)
  : OutFile(outFile)
{
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
  {
    ADD_FAILURE() << "no pipe";
    return;
  }
  // The smallest pipe the system allows, filled to the brim.
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const int flags = ::fcntl(ends[1], F_GETFL);
  ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  while (::write(ends[1], &FillerByte, 1) == 1)
  {
  }
  ::fcntl(ends[1], F_SETFL, flags);

  std::vector<std::string> words{ ORVANE_CLI_PATH };
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
  {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
    &actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
  {
    ADD_FAILURE() << "could not start " << argv[0];
    pid = 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  this->Pipe = ends[0];
  this->Process = pid;
  this->Ended = pid == 0;
}

HeldCli::~HeldCli()
{
  if (!this->Ended)
  {
    ::kill(this->Process, SIGKILL);
    ::waitpid(this->Process, nullptr, 0);
  }
  if (this->Pipe >= 0)
  {
    ::close(this->Pipe);
  }
}

bool HeldCli::WaitingInWrite() const
{
  // A thread of the program is in write(2) on its standard error.
  const std::string write = std::to_string(SYS_write);
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(this->Process) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error))
  {
    std::ifstream in(task.path() / "syscall");
    std::string number;
    std::string fd;
    if (in >> number >> fd && number == write && fd == "0x2")
    {
      return true;
    }
  }
  return false;
}

bool HeldCli::WaitUntilHeld()
{
  while (!this->Ended)
  {
    if (::waitpid(this->Process, &this->Status, WNOHANG) == this->Process)
    {
      this->Ended = true;
    }
    else if (this->WaitingInWrite())
    {
      return true;
    }
    else
    {
      // Not there yet: look again soon.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return false;
}

RunResult HeldCli::Finish()
{
  RunResult result;
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; this->Pipe >= 0 && (got = ::read(this->Pipe, buffer, sizeof buffer)) > 0;)
  {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  text.erase(std::remove(text.begin(), text.end(), FillerByte), text.end());
  if (!this->Ended && this->Process != 0)
  {
    ::waitpid(this->Process, &this->Status, 0);
    this->Ended = true;
  }
  result.Status = WIFEXITED(this->Status) ? WEXITSTATUS(this->Status) : -1;
  result.Out = ReadWholeFile(this->OutFile);
  result.Err = text;
  return result;
}
