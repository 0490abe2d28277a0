#pragma once
// Header-only, so that the tests of the modules below the scene can use it
// without linking the shared test library.

#include <csignal>
#include <sys/resource.h>

namespace orvane_test
{
/// Makes writes beyond `bytes` fail with EFBIG (instead of raising
/// SIGXFSZ), as a full disk would, for the life of the object. Applies to
/// the whole process: keep its life short.
class FileSizeLimit
{
public:
  explicit FileSizeLimit(rlim_t bytes)
  {
    this->OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &this->Old);
    struct rlimit limit = this->Old;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit()
  {
    ::setrlimit(RLIMIT_FSIZE, &this->Old);
    std::signal(SIGXFSZ, this->OldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  struct rlimit Old;
  void (*OldHandler)(int);
};
} // namespace orvane_test
