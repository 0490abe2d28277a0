#include "ImageFiles.h"

#include "MappedFile.h"
#include "SurfaceFileIO.h"

#include <VTKErrorCapture.h>

#include <vtkBMPReader.h>
#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkJPEGReader.h>
#include <vtkObject.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkTIFFReader.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane
{
namespace
{
std::uint32_t BigEndian32(const unsigned char* p)
{
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
    std::uint32_t(p[3]);
}

std::uint32_t Read32(const unsigned char* p, bool big)
{
  return big ? BigEndian32(p)
             : (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) |
      (std::uint32_t(p[1]) << 8) | std::uint32_t(p[0]);
}

std::uint16_t Read16(const unsigned char* p, bool big)
{
  return big ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
             : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

std::uint32_t Crc32(const unsigned char* data, std::size_t size)
{
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n)
    {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
      {
        c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      }
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i)
  {
    c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
  }
  return c ^ 0xffffffffu;
}

struct Size
{
  long long Width = 0;
  long long Height = 0;
};

bool CheckPNG(const unsigned char* p, std::size_t n, Size& size, std::string& why)
{
  static const unsigned char signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
  if (n < 8 || std::memcmp(p, signature, 8) != 0)
  {
    why = "not a PNG file";
    return false;
  }
  std::size_t at = 8;
  bool first = true, data = false;
  while (true)
  {
    if (n - at < 12)
    {
      why = "the PNG file ends inside a chunk";
      return false;
    }
    const std::uint32_t length = BigEndian32(p + at);
    if (length > n - at - 12)
    {
      why = "a PNG chunk is longer than the file";
      return false;
    }
    const unsigned char* type = p + at + 4;
    if (BigEndian32(p + at + 8 + length) != Crc32(type, length + 4))
    {
      why = "a PNG chunk is damaged (its check sum does not match)";
      return false;
    }
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (first)
    {
      if (name != "IHDR" || length != 13)
      {
        why = "the PNG file does not start with its header chunk";
        return false;
      }
      size.Width = BigEndian32(type + 4);
      size.Height = BigEndian32(type + 8);
      first = false;
    }
    data = data || name == "IDAT";
    at += 12 + length;
    if (name == "IEND")
    {
      break;
    }
  }
  if (!data)
  {
    why = "the PNG file holds no image data";
    return false;
  }
  return true;
}

bool CheckJPEG(const unsigned char* p, std::size_t n, Size& size, std::string& why)
{
  if (n < 4 || p[0] != 0xff || p[1] != 0xd8)
  {
    why = "not a JPEG file";
    return false;
  }
  std::size_t at = 2;
  while (at + 4 <= n)
  {
    if (p[at] != 0xff)
    {
      why = "the JPEG file has a damaged marker";
      return false;
    }
    const unsigned char marker = p[at + 1];
    if (marker == 0xff)
    {
      ++at; // fill byte
      continue;
    }
    const std::size_t length = (std::size_t(p[at + 2]) << 8) | p[at + 3];
    if (length < 2 || length > n - at - 2)
    {
      why = "a JPEG segment is longer than the file";
      return false;
    }
    const bool frame =
      marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame)
    {
      if (length < 8)
      {
        why = "the JPEG frame header is too short";
        return false;
      }
      size.Height = (p[at + 5] << 8) | p[at + 6];
      size.Width = (p[at + 7] << 8) | p[at + 8];
      return true;
    }
    if (marker == 0xda || marker == 0xd9)
    {
      break;
    }
    at += 2 + length;
  }
  why = "the JPEG file has no frame header";
  return false;
}

bool CheckBMP(const unsigned char* p, std::size_t n, Size& size, std::string& why)
{
  if (n < 54 || p[0] != 'B' || p[1] != 'M')
  {
    why = "not a BMP file";
    return false;
  }
  const std::uint32_t offset = Read32(p + 10, false);
  const long long width = static_cast<std::int32_t>(Read32(p + 18, false));
  const long long height = static_cast<std::int32_t>(Read32(p + 22, false));
  const unsigned bits = Read16(p + 28, false);
  const std::uint32_t compression = Read32(p + 30, false);
  size.Width = width;
  size.Height = height < 0 ? -height : height;
  if (offset > n)
  {
    why = "the BMP pixel data start beyond the end of the file";
    return false;
  }
  if (compression == 0 && bits > 0 && size.Width > 0)
  {
    const long long row = ((size.Width * bits + 31) / 32) * 4;
    if (size.Height > 0 && row > static_cast<long long>(n - offset) / size.Height)
    {
      why = "the BMP file is smaller than the pixels it declares";
      return false;
    }
  }
  return true;
}

bool CheckTIFF(const unsigned char* p, std::size_t n, Size& size, std::string& why)
{
  if (n < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M')))
  {
    why = "not a TIFF file";
    return false;
  }
  const bool big = p[0] == 'M';
  if (Read16(p + 2, big) != 42)
  {
    why = "not a TIFF file";
    return false;
  }
  const std::uint32_t ifd = Read32(p + 4, big);
  if (ifd < 8 || ifd > n - 2)
  {
    why = "the TIFF directory lies outside the file";
    return false;
  }
  const unsigned entries = Read16(p + ifd, big);
  if (entries * 12ull > n - ifd - 2)
  {
    why = "the TIFF directory is longer than the file";
    return false;
  }
  for (unsigned e = 0; e < entries; ++e)
  {
    const unsigned char* entry = p + ifd + 2 + 12 * e;
    const unsigned tag = Read16(entry, big);
    const unsigned type = Read16(entry + 2, big);
    const long long value = type == 3 ? Read16(entry + 8, big) : Read32(entry + 8, big);
    if (tag == 256)
    {
      size.Width = value;
    }
    else if (tag == 257)
    {
      size.Height = value;
    }
  }
  if (size.Width == 0 || size.Height == 0)
  {
    why = "the TIFF file declares no image size";
    return false;
  }
  return true;
}

vtkSmartPointer<vtkImageReader2> ReaderFor(const std::string& extension)
{
  if (extension == "png")
    return vtkSmartPointer<vtkPNGReader>::New();
  if (extension == "jpg" || extension == "jpeg")
    return vtkSmartPointer<vtkJPEGReader>::New();
  if (extension == "tif" || extension == "tiff")
    return vtkSmartPointer<vtkTIFFReader>::New();
  if (extension == "bmp")
    return vtkSmartPointer<vtkBMPReader>::New();
  return nullptr;
}

// Decodes the picture in a child process: true when the reader finished
// without an error there.
bool DecodesInAChild(const std::string& path, const std::string& extension, std::string& why)
{
  const pid_t child = ::fork();
  if (child < 0)
  {
    why = std::string("cannot start the check of the picture: ") + std::strerror(errno);
    return false;
  }
  if (child == 0)
  {
    // Only the reader runs here; nothing is reported (the log may be held
    // by a thread that does not exist in this process).
    vtkObject::GlobalWarningDisplayOff();
    bool ok = false;
    try
    {
      vtkSmartPointer<vtkImageReader2> reader = ReaderFor(extension);
      orvane::VTKErrorCapture capture;
      capture.Watch(reader);
      reader->SetFileName(path.c_str());
      reader->Update();
      vtkImageData* image = reader->GetOutput();
      ok = !capture.HasError() && image && image->GetNumberOfPoints() > 0 &&
        image->GetPointData()->GetScalars();
    }
    catch (...)
    {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (true)
  {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child)
    {
      break;
    }
    if (done < 0 && errno != EINTR)
    {
      why = "the check of the picture was lost";
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline)
    {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      why = "the picture cannot be decoded (its reader did not finish)";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
  {
    return true;
  }
  why = WIFSIGNALED(status) ? "the picture is damaged (its reader fails on it)"
                            : "the picture cannot be decoded";
  return false;
}
} // namespace

bool IsImageExtension(const std::string& extension)
{
  return ReaderFor(extension) != nullptr;
}

vtkSmartPointer<vtkImageData> ReadImageFile(const std::string& path, std::string& why)
{
  const std::string extension = FileExtension(path);
  if (!ReaderFor(extension))
  {
    why = "not a picture format (png, jpg, tif, bmp)";
    return nullptr;
  }
  Size size;
  {
    MappedFile file(path);
    if (!file.Data)
    {
      why = "the file cannot be read or is empty";
      return nullptr;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(file.Data);
    const bool checked = extension == "png"         ? CheckPNG(p, file.Size, size, why)
      : (extension == "jpg" || extension == "jpeg") ? CheckJPEG(p, file.Size, size, why)
      : extension == "bmp"                          ? CheckBMP(p, file.Size, size, why)
                                                    : CheckTIFF(p, file.Size, size, why);
    if (!checked)
    {
      return nullptr;
    }
  }
  if (size.Width < 1 || size.Height < 1 || size.Width > MaxImagePixels ||
    size.Height > MaxImagePixels / size.Width)
  {
    why = "the picture declares " + std::to_string(size.Width) + " x " +
      std::to_string(size.Height) + " pixels, more than " + std::to_string(MaxImagePixels) +
      " or none";
    return nullptr;
  }
  if (!DecodesInAChild(path, extension, why))
  {
    return nullptr;
  }

  vtkSmartPointer<vtkImageReader2> reader = ReaderFor(extension);
  orvane::VTKErrorCapture capture;
  capture.Watch(reader);
  reader->SetFileName(path.c_str());
  try
  {
    reader->Update();
  }
  catch (const std::bad_alloc&)
  {
    why = "not enough memory for a picture of " + std::to_string(size.Width) + " x " +
      std::to_string(size.Height) + " pixels";
    return nullptr;
  }
  vtkImageData* output = reader->GetOutput();
  if (capture.HasError() || !output || output->GetNumberOfPoints() == 0 ||
    !output->GetPointData()->GetScalars())
  {
    why = capture.HasError() ? capture.GetErrors().front() : "the picture holds no pixels";
    return nullptr;
  }
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->DeepCopy(output);
  return image;
}
} // namespace orvane
