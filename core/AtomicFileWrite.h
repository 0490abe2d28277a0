#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace orvane
{
/// Writes a file so that the user's existing file is never left damaged.
/// `write` is given the path of a fresh temporary file in the target's
/// folder and returns whether it wrote everything. On success the temporary
/// file is flushed to disk and renamed over `target` in one step (a symbolic
/// link at `target` is followed, so the file it points to is replaced); an
/// existing target keeps its permission bits, a new one gets 0666 less the
/// umask. On any failure the temporary file is removed, the old target is
/// untouched and `error` (when given) says why.
bool WriteFileAtomically(const std::string& target,
  const std::function<bool(const std::string& temporaryPath)>& write, std::string* error = nullptr);

/// The streaming companion of WriteFileAtomically, for files written piece
/// by piece over a long time (a movie, frame after frame): Open() creates a
/// fresh temporary file beside the target and hands out a stdio stream on
/// it, Commit() puts it in place under the same rules as
/// WriteFileAtomically (symbolic link at the target followed, permission
/// bits of an existing target kept, else 0666 less the umask, data synced to
/// disk before the rename, the folder synced after), Abandon() removes it.
/// Until Commit() succeeds the target is untouched. An object destroyed
/// while open abandons its file.
///
/// The stream is opened for writing and reading at the start of an empty
/// file and may be repositioned (fseeko) to patch what was written. The
/// writer should check its own writes to report the first failure early;
/// Commit() checks again (the stream's error flag, the flush, the sync and
/// the close), so a failed write is never committed. Not thread-safe; not
/// copyable.
class AtomicFileStream
{
public:
  AtomicFileStream() = default;
  ~AtomicFileStream();
  AtomicFileStream(const AtomicFileStream&) = delete;
  AtomicFileStream& operator=(const AtomicFileStream&) = delete;

  /// Abandons any file still open, then creates the temporary file for
  /// `target`. Fails (false, `error` says why, nothing created) on an empty
  /// name, a target that is a directory, or a folder where no file can be
  /// created.
  bool Open(const std::string& target, std::string* error = nullptr);

  /// The stream to write to; null unless open.
  FILE* Stream() const { return this->File; }
  bool IsOpen() const { return this->File != nullptr; }
  /// The file that Commit() replaces (the target with a symbolic link
  /// followed) and the temporary file; empty unless open.
  const std::string& TargetPath() const { return this->Target; }
  const std::string& TemporaryPath() const { return this->Temporary; }

  /// Flushes, syncs and closes the temporary file and renames it over the
  /// target. On failure the temporary file is removed, the target is
  /// untouched and `error` says why. Closed afterwards either way; false
  /// when nothing was open.
  bool Commit(std::string* error = nullptr);

  /// Closes and removes the temporary file; the target is untouched. Does
  /// nothing when nothing is open.
  void Abandon();

private:
  FILE* File = nullptr;
  std::string Target;
  std::string Temporary;
  int Slot = -1;
};

/// Several outputs of one command, put in place together or not at all:
/// Stage() writes each to a temporary file beside its target straight
/// away, Commit() renames them all over their targets at the end (with
/// SIGINT, SIGTERM and SIGHUP held back meanwhile, so an interrupt cannot
/// leave half of them in place), Abandon() removes them and any folder
/// StageFolder() made. An object destroyed before Commit() abandons. Not
/// thread-safe; not copyable.
class OutputSet
{
public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  /// Writes one output as WriteFileAtomically does, but keeps the finished
  /// temporary file until Commit(). False (with `error`, nothing kept for
  /// this target) when the write fails.
  bool Stage(const std::string& target,
    const std::function<bool(const std::string& temporaryPath)>& write,
    std::string* error = nullptr);

  /// Makes `folder` for outputs staged inside it when it does not exist;
  /// Abandon() removes it again (once empty).
  bool StageFolder(const std::string& folder, std::string* error = nullptr);

  /// Renames every staged file over its target. On a failed rename the
  /// files not yet in place are removed and `error` says why.
  bool Commit(std::string* error = nullptr);

  /// Removes every staged file and the folders made for them.
  void Abandon();

private:
  struct Staged
  {
    std::string Path;      ///< the target, or the folder made
    std::string Temporary; ///< empty for a folder
    int Slot = -1;         ///< in the list of pending temporaries
  };
  std::vector<Staged> Files;
  std::vector<Staged> Folders;
};

/// Removes every temporary file that WriteFileAtomically, AtomicFileStream
/// or an OutputSet has made and neither put in place nor removed yet, then
/// the folders an OutputSet made for them. Async-signal-safe: meant for a
/// handler of SIGINT or SIGTERM that ends the process.
void RemovePendingTemporaryFiles();
} // namespace orvane
