/*
 * Replaces a file by filling a temporary one in the same folder, syncing it and renaming it over
 * the target. WriteFileAtomically does this in one call around a callback that writes by path,
 * while AtomicFileStream spreads the same steps over Open() and Commit() with a stdio stream in
 * between. The order matters: data and permission bits are settled before the rename makes the
 * file visible, and the folder is synced after it.
 */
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

// The result is false on every path, so that callers can report and leave with a single return
// statement.
bool Fail(std::string* error, const std::string& why)
{
  if (error)
  {
    *error = why;
  }
  return false;
}

// The path to replace: a symbolic link is followed so that the link keeps
// pointing at the (new) data instead of being turned into a plain file.
std::string ResolveTarget(const std::string& target)
{
  struct stat st;
  // lstat looks at the link itself; stat would follow it and never report a link.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
  {
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved))
    {
      return resolved;
    }
  }
  // Also reached when realpath fails, as it does for a link to a file that does not exist; the
  // path is then used as given.
  return target;
}

// Opens the file anew because the callback wrote it by path and left no descriptor here; fsync
// covers the file's data whichever descriptor wrote it.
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

// A fresh hidden file in the target's folder (so the rename cannot cross
// file systems) that keeps the extension: some writers add one when
// missing. Returns the open descriptor (close-on-exec) or -1 with errno set.
int CreateTemporaryBeside(const std::string& finalPath, std::string& temporary)
{
  // For "/data/part.stl" the folder is "/data/", the suffix ".stl" and the pattern
  // "/data/.part.stl.orvane-XXXXXX.stl". A bare "part.stl" has an empty folder and stays relative.
  const std::string::size_type slash = finalPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  const std::string::size_type dot = name.find_last_of('.');
  // A dot in first place marks a hidden file, not an extension: ".config" gets no suffix.
  const std::string suffix = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  const std::string pattern = folder + "." + name + ".orvane-XXXXXX" + suffix;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkostemps replaces the X characters in the buffer, hence the writable, null-terminated copy.
  // The suffix length (4 for ".stl") tells it where they end.
  const int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd >= 0)
  {
    temporary = buffer.data();
  }
  return fd;
}

// The permission bits the replacement gets: those of the file it replaces,
// or what a newly created file would get.
mode_t ReplacementMode(bool exists, const struct stat& existing)
{
  if (exists)
  {
    // Keeps the set-user-ID, set-group-ID and sticky bits with the nine permission bits, and drops
    // the file type.
    return existing.st_mode & 07777;
  }
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Makes the rename itself last through a crash. Errors are ignored because the target has already
// been replaced by then. "/a/b.stl" syncs "/a", "/b.stl" syncs "/" and "b.stl" syncs ".".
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
  auto fail = [error](const std::string& why) { return Fail(error, why); };
  if (target.empty())
  {
    return fail("empty file name");
  }
  const std::string finalPath = ResolveTarget(target);

  struct stat existing;
  // A target that does not exist yet is no error; existing is then left unfilled, and
  // ReplacementMode does not read it.
  const bool exists = ::stat(finalPath.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode))
  {
    return fail(finalPath + " is a directory");
  }

  std::string temporary;
  int fd = CreateTemporaryBeside(finalPath, temporary);
  if (fd < 0)
  {
    return fail(SystemError("cannot create a file beside " + finalPath, errno));
  }
  ::close(fd);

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
    // Saved before unlink, which may overwrite errno.
    int err = errno;
    ::unlink(temporary.c_str());
    return fail(SystemError("cannot flush " + finalPath, err));
  }

  ::chmod(temporary.c_str(), ReplacementMode(exists, existing));

  if (::rename(temporary.c_str(), finalPath.c_str()) != 0)
  {
    int err = errno;
    ::unlink(temporary.c_str());
    return fail(SystemError("cannot replace " + finalPath, err));
  }
  SyncDirectoryOf(finalPath);
  return true;
}

AtomicFileStream::~AtomicFileStream()
{
  this->Abandon();
}

bool AtomicFileStream::Open(const std::string& target, std::string* error)
{
  this->Abandon();
  auto fail = [error](const std::string& why) { return Fail(error, why); };
  if (target.empty())
  {
    return fail("empty file name");
  }
  const std::string finalPath = ResolveTarget(target);
  struct stat existing;
  if (::stat(finalPath.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
  {
    return fail(finalPath + " is a directory");
  }
  std::string temporary;
  const int fd = CreateTemporaryBeside(finalPath, temporary);
  if (fd < 0)
  {
    return fail(SystemError("cannot create a file beside " + finalPath, errno));
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  FILE* file = ::fdopen(fd, "w+b");
  if (!file)
  {
    const int err = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(SystemError("cannot write beside " + finalPath, err));
  }
  // Set only when everything has succeeded, so a failed Open() leaves the object closed.
  this->File = file;
  this->Target = finalPath;
  this->Temporary = temporary;
  return true;
}

bool AtomicFileStream::Commit(std::string* error)
{
  auto fail = [error](const std::string& why) { return Fail(error, why); };
  if (!this->File)
  {
    return fail("no file is open");
  }
  // The state moves into locals before any step can fail. The object is thus closed whatever the
  // outcome, and a later Abandon() finds nothing to remove.
  const std::string target = this->Target;
  const std::string temporary = this->Temporary;
  FILE* file = this->File;
  this->File = nullptr;
  this->Target.clear();
  this->Temporary.clear();

  // The first failure is the one worth reporting; the stream is closed in
  // any case.
  std::string why;
  // Has to precede fsync, which covers only what stdio has already handed to the system. The
  // ferror test then catches an earlier failed write even if this flush succeeds.
  if (std::fflush(file) != 0)
  {
    why = SystemError("cannot write " + target, errno);
  }
  else if (std::ferror(file))
  {
    why = "writing " + target + " failed";
  }
  else
  {
    // The mode of the file being replaced is taken now, not at Open():
    // it may have changed, or appeared, while the file was written.
    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    ::fchmod(::fileno(file), ReplacementMode(exists, existing));
    if (::fsync(::fileno(file)) != 0)
    {
      why = SystemError("cannot flush " + target, errno);
    }
  }
  // fclose stands first in the condition so that it runs in every case; its own error counts only
  // when nothing failed before.
  if (std::fclose(file) != 0 && why.empty())
  {
    why = SystemError("cannot write " + target, errno);
  }
  if (!why.empty())
  {
    ::unlink(temporary.c_str());
    return fail(why);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0)
  {
    const int err = errno;
    ::unlink(temporary.c_str());
    return fail(SystemError("cannot replace " + target, err));
  }
  SyncDirectoryOf(target);
  return true;
}

void AtomicFileStream::Abandon()
{
  if (!this->File)
  {
    return;
  }
  std::fclose(this->File);
  ::unlink(this->Temporary.c_str());
  this->File = nullptr;
  this->Target.clear();
  this->Temporary.clear();
}
} // namespace orvane
