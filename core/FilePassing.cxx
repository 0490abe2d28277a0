#include "FilePassing.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane
{
namespace
{
const char SocketName[] = "orvane.sock";

// The folder must be a real directory (not a link), owned by this user and
// closed to everybody else; otherwise another user could read the paths we
// send or stand in for the program.
bool CheckPrivateFolder(const std::string& folder, std::string* problem)
{
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0)
  {
    *problem = "Cannot use " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode))
  {
    *problem = folder + " is not a directory";
    return false;
  }
  if (info.st_uid != ::getuid())
  {
    *problem = folder + " belongs to another user";
    return false;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
  {
    *problem = folder + " is open to other users (its mode must be 0700)";
    return false;
  }
  return true;
}
} // namespace

std::string FilePassingSocketPath(bool createFolder, std::string* problem)
{
  std::string ignored;
  if (!problem)
  {
    problem = &ignored;
  }
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
  {
    folder = runtime;
  }
  else
  {
    folder = "/tmp/orvane-" + std::to_string(::getuid());
    if (createFolder && ::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
    {
      *problem = "Cannot create " + folder + ": " + std::strerror(errno);
      return std::string();
    }
  }
  if (!CheckPrivateFolder(folder, problem))
  {
    return std::string();
  }
  if (folder.back() != '/')
  {
    folder += '/';
  }
  const std::string path = folder + SocketName;
  if (path.size() >= sizeof(sockaddr_un::sun_path))
  {
    *problem = "The socket path " + path + " is too long";
    return std::string();
  }
  return path;
}

std::vector<char> BuildFilePassingMessage(const std::string& path)
{
  // The four leading bytes are not read; the path follows with its NUL.
  std::vector<char> message(4 + path.size() + 1, '\0');
  std::copy(path.begin(), path.end(), message.begin() + 4);
  return message;
}

CFilePassingMessage ParseFilePassingMessage(const std::vector<char>& bytes, bool finished)
{
  CFilePassingMessage result;
  if (bytes.size() > 4)
  {
    const auto nul = std::find(bytes.begin() + 4, bytes.end(), '\0');
    if (nul != bytes.end() && static_cast<std::size_t>(nul - bytes.begin()) < MaxFilePassingMessage)
    {
      result.Status = CFilePassingMessage::Complete;
      result.Path.assign(bytes.begin() + 4, nul);
      return result;
    }
  }
  if (bytes.size() >= MaxFilePassingMessage)
  {
    result.Status = CFilePassingMessage::Malformed;
  }
  else if (finished)
  {
    result.Status = bytes.empty() ? CFilePassingMessage::Empty : CFilePassingMessage::Malformed;
  }
  return result;
}

bool PeerIsCurrentUser(int fd)
{
  struct ucred credentials;
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
    size != sizeof(credentials))
  {
    return false;
  }
  return credentials.uid == ::getuid();
}

int AcquireFilePassingLock(const std::string& socketPath)
{
  const std::string lockPath = socketPath + ".lock";
  const int fd =
    ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0)
  {
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
  {
    ::close(fd);
    return -1;
  }
  return fd;
}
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
std::string SendMessage(const std::string& socketPath, const std::vector<char>& message)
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

std::string SendFilePassingMessage(const std::string& socketPath, const std::vector<char>& message)
{
  return SendMessage(socketPath, message);
}
} // namespace orvane
