#include "AtomicFileWrite.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane
{
namespace
{
std::string SystemError(const std::string& what, int err)
{
  return what + ": " + std::strerror(err);
}

// The path to replace: a symbolic link is followed so that the link keeps
// pointing at the (new) data instead of being turned into a plain file.
std::string ResolveTarget(const std::string& target)
{
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
  {
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved))
    {
      return resolved;
    }
  }
  return target;
}

bool SyncFile(const std::string& path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
  {
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void SyncDirectoryOf(const std::string& path)
{
  std::string::size_type slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
  {
    ::fsync(fd);
    ::close(fd);
  }
}
} // namespace

bool WriteFileAtomically(const std::string& target,
  const std::function<bool(const std::string& temporaryPath)>& write, std::string* error)
{
  auto fail = [error](const std::string& why) {
    if (error)
    {
      *error = why;
    }
    return false;
  };
  if (target.empty())
  {
    return fail("empty file name");
  }
  const std::string finalPath = ResolveTarget(target);

  struct stat existing;
  const bool exists = ::stat(finalPath.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode))
  {
    return fail(finalPath + " is a directory");
  }

  // A hidden name in the same folder (so the rename cannot cross file
  // systems) that keeps the extension: some writers add one when missing.
  const std::string::size_type slash = finalPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  const std::string::size_type dot = name.find_last_of('.');
  const std::string suffix = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  const std::string pattern = folder + "." + name + ".orvane-XXXXXX" + suffix;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
  if (fd < 0)
  {
    return fail(SystemError("cannot create a file beside " + finalPath, errno));
  }
  ::close(fd);
  const std::string temporary(buffer.data());

  bool written = false;
  try
  {
    written = write(temporary);
  }
  catch (const std::exception& e)
  {
    ::unlink(temporary.c_str());
    return fail(std::string("writing failed: ") + e.what());
  }
  if (!written)
  {
    ::unlink(temporary.c_str());
    return fail("writing " + finalPath + " failed");
  }
  if (!SyncFile(temporary))
  {
    int err = errno;
    ::unlink(temporary.c_str());
    return fail(SystemError("cannot flush " + finalPath, err));
  }

  mode_t mode;
  if (exists)
  {
    mode = existing.st_mode & 07777;
  }
  else
  {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::chmod(temporary.c_str(), mode);

  if (::rename(temporary.c_str(), finalPath.c_str()) != 0)
  {
    int err = errno;
    ::unlink(temporary.c_str());
    return fail(SystemError("cannot replace " + finalPath, err));
  }
  SyncDirectoryOf(finalPath);
  return true;
}
} // namespace orvane
