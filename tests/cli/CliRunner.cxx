#include "CliRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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
