#pragma once

#include <cstddef>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane
{
/// A read-only view of a whole regular file; Data is null when the file
/// cannot be opened or mapped or is empty.
class MappedFile
{
public:
  explicit MappedFile(const std::string& path)
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
    {
      void* p =
        ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED)
      {
        this->Data = static_cast<const char*>(p);
        this->Size = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile()
  {
    if (this->Data)
      ::munmap(const_cast<char*>(this->Data), this->Size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const char* Data = nullptr;
  std::size_t Size = 0;
};
} // namespace orvane
