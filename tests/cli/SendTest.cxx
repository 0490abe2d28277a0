// orvane-cli send: the message it writes on the desktop program's socket and
// its failures. A thread here stands in for the program.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
struct Result
{
  int Status = -1;
  std::string Err;
};

// Runs orvane-cli in `folder` with XDG_RUNTIME_DIR set to `runtime`.
Result Send(const fs::path& folder, const fs::path& runtime, const std::string& file)
{
  const fs::path err = folder / "stderr.txt";
  const std::string command = "cd '" + folder.string() + "' && XDG_RUNTIME_DIR='" +
    runtime.string() + "' '" ORVANE_CLI_PATH "' send '" + file + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  Result result;
  result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err);
  std::ostringstream text;
  text << in.rdbuf();
  result.Err = text.str();
  return result;
}

class SendCommand : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/orvane-send-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    this->Root = pattern;
    this->Runtime = this->Root / "runtime";
    fs::create_directory(this->Runtime);
    ::chmod(this->Runtime.c_str(), 0700);
    this->File = this->Root / "surface.vtk";
    std::ofstream(this->File) << "# vtk DataFile Version 3.0\n";
  }
  void TearDown() override { fs::remove_all(this->Root); }

  fs::path Root, Runtime, File;
};

// Listens where the program would and keeps the one message it gets.
class StandIn
{
public:
  explicit StandIn(const fs::path& socketPath)
  {
    this->Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    EXPECT_EQ(::bind(this->Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(this->Fd, 1), 0);
    this->Thread = std::thread([this]() {
      const int client = ::accept(this->Fd, nullptr, nullptr);
      char buffer[8192];
      ssize_t n;
      while ((n = ::read(client, buffer, sizeof(buffer))) > 0)
      {
        this->Received.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(client);
    });
  }
  ~StandIn()
  {
    if (this->Thread.joinable())
    {
      this->Thread.join();
    }
    ::close(this->Fd);
  }
  std::string Message()
  {
    this->Thread.join();
    return this->Received;
  }

private:
  int Fd = -1;
  std::thread Thread;
  std::string Received;
};

TEST_F(SendCommand, WritesFourBytesThenTheAbsolutePathAndNul)
{
  StandIn program(this->Runtime / "orvane.sock");
  const Result result = Send(this->Root, this->Runtime, "surface.vtk");
  EXPECT_EQ(result.Status, 0) << result.Err;
  const std::string message = program.Message();
  ASSERT_GE(message.size(), 5u);
  EXPECT_EQ(message.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(message.substr(4), this->File.string() + std::string(1, '\0'));
}

TEST_F(SendCommand, Failures)
{
  // Nothing listens.
  Result result = Send(this->Root, this->Runtime, "surface.vtk");
  EXPECT_EQ(result.Status, 1);
  EXPECT_NE(result.Err.find("no running Orvane program"), std::string::npos) << result.Err;

  result = Send(this->Root, this->Runtime, "missing.vtk");
  EXPECT_EQ(result.Status, 1);
  EXPECT_NE(result.Err.find("No such file: missing.vtk"), std::string::npos) << result.Err;

  // A socket folder that others may enter is not trusted.
  ::chmod(this->Runtime.c_str(), 0755);
  result = Send(this->Root, this->Runtime, "surface.vtk");
  EXPECT_EQ(result.Status, 1);
  EXPECT_NE(result.Err.find("open to other users"), std::string::npos) << result.Err;

  // Usage error without a file.
  result = Send(this->Root, this->Runtime, "");
  EXPECT_NE(result.Status, 0);
}
} // namespace
