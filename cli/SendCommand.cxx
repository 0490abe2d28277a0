// orvane-cli send FILE: hands a file to the running desktop program, which
// reads it into its scene as if it had been opened there.

#include "Commands.h"

#include <FilePassing.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The program takes a message at once and closes the connection; it reads
// the file afterwards. Waiting longer than this means it is stuck.
const int ReplyTimeoutMs = 10000;

class Descriptor
{
public:
  explicit Descriptor(int fd)
    : Fd(fd)
  {
  }
  ~Descriptor()
  {
    if (this->Fd >= 0)
    {
      ::close(this->Fd);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return this->Fd; }

private:
  int Fd;
};

// Sends one message; returns an empty string on success, else the reason.
std::string Send(const std::string& socketPath, const std::vector<char>& message)
{
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.Get() < 0)
  {
    return std::string("cannot create a socket: ") + std::strerror(errno);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
  {
    if (errno == ENOENT || errno == ECONNREFUSED)
    {
      return "no running Orvane program receives files (nothing listens at " + socketPath + ")";
    }
    return "cannot connect to " + socketPath + ": " + std::strerror(errno);
  }

  std::size_t sent = 0;
  while (sent < message.size())
  {
    const ssize_t n =
      ::send(socket.Get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
    {
      continue;
    }
    if (n <= 0)
    {
      return std::string("the program did not take the message: ") + std::strerror(errno);
    }
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(socket.Get(), SHUT_WR);

  // The program closes the connection once it has the message.
  for (;;)
  {
    pollfd entry{ socket.Get(), POLLIN, 0 };
    const int ready = ::poll(&entry, 1, ReplyTimeoutMs);
    if (ready < 0 && errno == EINTR)
    {
      continue;
    }
    if (ready <= 0)
    {
      return "the program did not answer";
    }
    char discard[64];
    const ssize_t n = ::recv(socket.Get(), discard, sizeof(discard), 0);
    if (n < 0 && errno == EINTR)
    {
      continue;
    }
    if (n <= 0)
    {
      return std::string();
    }
  }
}
} // namespace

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

  return [file](const CommandContext&)
  {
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
    problem = Send(socketPath, BuildFilePassingMessage(name));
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
