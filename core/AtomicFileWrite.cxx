#include "AtomicFileWrite.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane
{
namespace
{
// The temporary files and folders not yet put in place or removed, in a
// fixed table that a signal handler can walk: a slot is claimed by a
// compare-and-swap, its path written, then marked as a file or a folder.
// Beyond the table's size a temporary is simply not listed.
constexpr int PendingSlots = 256;
enum PendingState : int
{
  SlotFree = 0,
  SlotClaimed = 1,
  SlotFile = 2,
  SlotFolder = 3,
};
struct PendingSlot
{
  std::atomic<int> State{ SlotFree };
  char Path[PATH_MAX];
};
PendingSlot Pending[PendingSlots];

int ListPending(const std::string& path, PendingState kind)
{
  if (path.size() >= PATH_MAX)
  {
    return -1;
  }
  for (int i = 0; i < PendingSlots; ++i)
  {
    int expected = SlotFree;
    if (Pending[i].State.compare_exchange_strong(expected, SlotClaimed))
    {
      std::memcpy(Pending[i].Path, path.c_str(), path.size() + 1);
      Pending[i].State.store(kind);
      return i;
    }
  }
  return -1;
}

void Unlist(int& slot)
{
  if (slot >= 0)
  {
    Pending[slot].State.store(SlotFree);
  }
  slot = -1;
}

// Removes a temporary file and takes it off the list.
void RemoveTemporary(const std::string& temporary, int& slot)
{
  ::unlink(temporary.c_str());
  Unlist(slot);
}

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

namespace
{
// Writes `target`'s data into a fresh listed temporary file beside it,
// synced to disk and with the mode its replacement gets; on failure nothing
// is left and `error` says why.
bool WriteTemporary(const std::string& target,
  const std::function<bool(const std::string& temporaryPath)>& write, std::string& finalPath,
  std::string& temporary, int& slot, std::string* error)
{
  auto fail = [error](const std::string& why) { return Fail(error, why); };
  if (target.empty())
  {
    return fail("empty file name");
  }
  finalPath = ResolveTarget(target);

  struct stat existing;
  const bool exists = ::stat(finalPath.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode))
  {
    return fail(finalPath + " is a directory");
  }

  int fd = CreateTemporaryBeside(finalPath, temporary);
  if (fd < 0)
  {
    return fail(SystemError("cannot create a file beside " + finalPath, errno));
  }
  slot = ListPending(temporary, SlotFile);
  ::close(fd);

  bool written = false;
  try
  {
    written = write(temporary);
  }
  catch (const std::exception& e)
  {
    RemoveTemporary(temporary, slot);
    return fail(std::string("writing failed: ") + e.what());
  }
  if (!written)
  {
    RemoveTemporary(temporary, slot);
    return fail("writing " + finalPath + " failed");
  }
  if (!SyncFile(temporary))
  {
    int err = errno;
    RemoveTemporary(temporary, slot);
    return fail(SystemError("cannot flush " + finalPath, err));
  }
  ::chmod(temporary.c_str(), ReplacementMode(exists, existing));
  return true;
}
} // namespace

bool WriteFileAtomically(const std::string& target,
  const std::function<bool(const std::string& temporaryPath)>& write, std::string* error)
{
  auto fail = [error](const std::string& why) { return Fail(error, why); };
  std::string finalPath;

  std::string temporary;
  int slot = -1;
  if (!WriteTemporary(target, write, finalPath, temporary, slot, error))
  {
    return false;
  }
  if (::rename(temporary.c_str(), finalPath.c_str()) != 0)
  {
    int err = errno;
    RemoveTemporary(temporary, slot);
    return fail(SystemError("cannot replace " + finalPath, err));
  }
  Unlist(slot);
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
  FILE* file = ::fdopen(fd, "w+b");
  if (!file)
  {
    const int err = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(SystemError("cannot write beside " + finalPath, err));
  }
  this->File = file;
  this->Target = finalPath;
  this->Temporary = temporary;
  this->Slot = ListPending(temporary, SlotFile);
  return true;
}

bool AtomicFileStream::Commit(std::string* error)
{
  auto fail = [error](const std::string& why) { return Fail(error, why); };
  if (!this->File)
  {
    return fail("no file is open");
  }
  const std::string target = this->Target;
  const std::string temporary = this->Temporary;
  int slot = this->Slot;
  this->Slot = -1;
  FILE* file = this->File;
  this->File = nullptr;
  this->Target.clear();
  this->Temporary.clear();

  // The first failure is the one worth reporting; the stream is closed in
  // any case.
  std::string why;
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
  if (std::fclose(file) != 0 && why.empty())
  {
    why = SystemError("cannot write " + target, errno);
  }
  if (!why.empty())
  {
    RemoveTemporary(temporary, slot);
    return fail(why);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0)
  {
    const int err = errno;
    RemoveTemporary(temporary, slot);
    return fail(SystemError("cannot replace " + target, err));
  }
  Unlist(slot);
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
  RemoveTemporary(this->Temporary, this->Slot);
  this->File = nullptr;
  this->Target.clear();
  this->Temporary.clear();
}

OutputSet::~OutputSet()
{
  this->Abandon();
}

bool OutputSet::Stage(const std::string& target,
  const std::function<bool(const std::string& temporaryPath)>& write, std::string* error)
{
  Staged staged;
  if (!WriteTemporary(target, write, staged.Path, staged.Temporary, staged.Slot, error))
  {
    return false;
  }
  this->Files.push_back(staged);
  return true;
}

bool OutputSet::StageFolder(const std::string& folder, std::string* error)
{
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0)
  {
    return S_ISDIR(st.st_mode) || Fail(error, folder + " is not a folder");
  }
  if (::mkdir(folder.c_str(), 0777) != 0)
  {
    return Fail(error, SystemError("cannot make the folder " + folder, errno));
  }
  Staged made;
  made.Path = folder;
  made.Slot = ListPending(folder, SlotFolder);
  this->Folders.push_back(made);
  return true;
}

bool OutputSet::Commit(std::string* error)
{
  // An interrupt now would leave some outputs in place and not others.
  sigset_t held;
  sigset_t previous;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous);
  std::string why;
  for (Staged& staged : this->Files)
  {
    if (::rename(staged.Temporary.c_str(), staged.Path.c_str()) != 0)
    {
      why = SystemError("cannot replace " + staged.Path, errno);
      break;
    }
    Unlist(staged.Slot);
    staged.Temporary.clear();
    SyncDirectoryOf(staged.Path);
  }
  const bool ok = why.empty();
  if (ok)
  {
    this->Files.clear();
    for (Staged& folder : this->Folders)
    {
      Unlist(folder.Slot);
    }
    this->Folders.clear();
  }
  else
  {
    this->Abandon();
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok || Fail(error, why);
}

void OutputSet::Abandon()
{
  for (Staged& staged : this->Files)
  {
    if (!staged.Temporary.empty())
    {
      RemoveTemporary(staged.Temporary, staged.Slot);
    }
  }
  this->Files.clear();
  // The innermost folder first; one that is not empty stays.
  for (auto folder = this->Folders.rbegin(); folder != this->Folders.rend(); ++folder)
  {
    ::rmdir(folder->Path.c_str());
    Unlist(folder->Slot);
  }
  this->Folders.clear();
}

void RemovePendingTemporaryFiles()
{
  for (PendingSlot& slot : Pending)
  {
    if (slot.State.load() == SlotFile)
    {
      ::unlink(slot.Path);
    }
  }
  for (int i = PendingSlots - 1; i >= 0; --i)
  {
    if (Pending[i].State.load() == SlotFolder)
    {
      ::rmdir(Pending[i].Path);
    }
  }
}
} // namespace orvane
