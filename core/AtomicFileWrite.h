#pragma once

#include <functional>
#include <string>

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
} // namespace orvane
