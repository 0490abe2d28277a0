#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane
{
// Handing a file to the running desktop program from another process.
//
// The program listens on a local (Unix domain) stream socket whose path is
// one per user: "$XDG_RUNTIME_DIR/orvane.sock" when that folder is set and
// private, otherwise "/tmp/orvane-<uid>/orvane.sock" in a folder that only
// the user may enter. A sender connects, writes one message and closes its
// side; the program closes the connection once it has the message, then
// reads the file.
//
// Message layout: four bytes that are not read (send zeros), then the path
// in the local 8-bit encoding, ended by a NUL byte. Bytes after the NUL are
// ignored.
//
// Nothing here uses Qt, so that orvane-cli can send with the same rules.

/// The most bytes a message may hold up to and including its NUL.
constexpr std::size_t MaxFilePassingMessage = 4 + 4096 + 1;

/// The socket path of the current user. With `createFolder` the private
/// folder under /tmp is created (mode 0700) when missing. Returns an empty
/// string and explains in `problem` when the folder is not a directory owned
/// by the user with no access for anybody else, or the path is too long for
/// a socket address.
std::string FilePassingSocketPath(bool createFolder, std::string* problem);

/// Connects to the program listening at `socketPath`, sends `message` and
/// waits until the program has taken it (at most ten seconds). An empty
/// string on success, else the reason ("no running Orvane program receives
/// files ..." when nothing listens).
std::string SendFilePassingMessage(const std::string& socketPath, const std::vector<char>& message);

/// The message that hands `path` over.
std::vector<char> BuildFilePassingMessage(const std::string& path);

/// What a received message amounts to.
struct CFilePassingMessage
{
  enum Kind
  {
    Incomplete, ///< more bytes may follow
    Empty,      ///< the sender closed without sending anything
    Complete,   ///< a complete message; the path is in `Path`
    Malformed,  ///< too short, too long or without its NUL
  };
  Kind Status = Incomplete;
  std::string Path;
};

/// Interprets the bytes received so far; `finished` tells that the sender
/// has closed its side, so no more bytes will come.
CFilePassingMessage ParseFilePassingMessage(const std::vector<char>& bytes, bool finished);

/// True when the process at the other end of the connected local socket
/// `fd` runs as the same user as this one.
bool PeerIsCurrentUser(int fd);

/// Takes the lock beside `socketPath` ("<socketPath>.lock") that one
/// receiving program holds while it runs, so that a second copy leaves the
/// socket of the first alone and a socket file left by a crashed copy can
/// be replaced. Returns the descriptor that holds the lock (close it to
/// release), or -1 when another program holds it or it cannot be taken.
int AcquireFilePassingLock(const std::string& socketPath);
} // namespace orvane
