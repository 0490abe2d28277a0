#include "FilePassing.h"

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
    if (nul != bytes.end() &&
        static_cast<std::size_t>(nul - bytes.begin()) < MaxFilePassingMessage)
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
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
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
} // namespace orvane
