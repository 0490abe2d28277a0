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

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace orvane
{
namespace
{
std::atomic<std::size_t> Decoded{ 0 };

// Each byte is widened before the shift, because a plain `p[0] << 24` would work on a signed int
// and overflow for bytes from 0x80 up. The bytes 00 00 01 02 give 258. The caller must guarantee
// four readable bytes.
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
  // Built once, on the first call. Entry n is what remains of byte value n after eight single-bit
  // steps, so the loop below can handle a whole byte per lookup.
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

// The colour types of PNG with the bit depths each allows, and its channels.
int PNGChannels(unsigned colourType, unsigned depth)
{
  const bool small = depth == 1 || depth == 2 || depth == 4;
  switch (colourType)
  {
    case 0:
      return small || depth == 8 || depth == 16 ? 1 : 0;
    case 3:
      return small || depth == 8 ? 1 : 0;
    case 2:
      return depth == 8 || depth == 16 ? 3 : 0;
    case 4:
      return depth == 8 || depth == 16 ? 2 : 0;
    case 6:
      return depth == 8 || depth == 16 ? 4 : 0;
    default:
      return 0;
  }
}

// libpng's own bounds, which it enforces with an error: the default limit
// of each side, of an ancillary chunk, and of any chunk length.
constexpr std::uint32_t PNGMaxSide = 1000000;
constexpr std::uint32_t PNGMaxAncillaryChunk = 8000000;
constexpr std::uint32_t PNGMaxLength = 0x7fffffffu;

// Walks the chunks of a PNG file: each inside the file with a matching
// check sum and a name of letters; a valid header first, the only critical
// chunks IHDR, PLTE (once, before the data, where the colour type takes
// one), consecutive IDAT chunks and IEND last; ancillary chunks within
// libpng's limit.
bool CheckPNG(const unsigned char* p, std::size_t n, Size& size, std::string& why)
{
  static const unsigned char signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
  if (n < 8 || std::memcmp(p, signature, 8) != 0)
  {
    why = "not a PNG file";
    return false;
  }
  std::size_t at = 8;
  bool first = true, palette = false, dataSeen = false, dataEnded = false;
  unsigned colourType = 0;
  while (true)
  {
    if (n - at < 12)
    {
      why = "the PNG file ends inside a chunk";
      return false;
    }
    const std::uint32_t length = BigEndian32(p + at);
    if (length > n - at - 12 || length > PNGMaxLength)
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
    for (int k = 0; k < 4; ++k)
    {
      if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z')))
      {
        why = "a PNG chunk has a damaged name";
        return false;
      }
    }
    const std::string name(reinterpret_cast<const char*>(type), 4);
    const unsigned char* body = type + 4;
    if (first != (name == "IHDR"))
    {
      why = first ? "the PNG file does not start with its header chunk"
                  : "the PNG file has a second header chunk";
      return false;
    }
    if (dataSeen && name != "IDAT")
    {
      dataEnded = true;
    }
    const bool critical = type[0] >= 'A' && type[0] <= 'Z';
    if (name == "IHDR")
    {
      if (length != 13)
      {
        why = "the PNG header chunk has the wrong length";
        return false;
      }
      size.Width = BigEndian32(body);
      size.Height = BigEndian32(body + 4);
      colourType = body[9];
      if (PNGChannels(colourType, body[8]) == 0 || body[10] != 0 || body[11] != 0 || body[12] > 1)
      {
        why = "the PNG header declares a kind of image that does not exist";
        return false;
      }
      if (size.Width > PNGMaxSide || size.Height > PNGMaxSide)
      {
        why = "the picture declares " + std::to_string(size.Width) + " x " +
          std::to_string(size.Height) + " pixels, more than a PNG reader takes";
        return false;
      }
      first = false;
    }
    else if (name == "PLTE")
    {
      if (palette || dataSeen || (colourType != 2 && colourType != 3 && colourType != 6) ||
        length == 0 || length % 3 != 0 || length > 3 * 256)
      {
        why = "the PNG file has a damaged or misplaced palette";
        return false;
      }
      palette = true;
    }
    else if (name == "IDAT")
    {
      if (dataEnded)
      {
        why = "the image data of the PNG file are interrupted by other chunks";
        return false;
      }
      if (colourType == 3 && !palette)
      {
        why = "the PNG file has no palette before its image data";
        return false;
      }
      dataSeen = true;
    }
    else if (name == "IEND")
    {
      if (length != 0)
      {
        why = "the PNG end chunk is damaged";
        return false;
      }
    }
    else if (critical)
    {
      why = "the PNG file has a chunk (" + name + ") that a reader must understand and cannot";
      return false;
    }
    else if (length > PNGMaxAncillaryChunk)
    {
      why = "a PNG chunk (" + name + ") is larger than a PNG reader takes";
      return false;
    }
    at += 12 + length;
    if (name == "IEND")
    {
      break;
    }
  }
  if (!dataSeen)
  {
    why = "the PNG file holds no image data";
    return false;
  }
  return true;
}

// libpng reports an error by a long jump out of its call; a warning is
// not a failure.
void PNGError(png_structp png, png_const_charp)
{
  png_longjmp(png, 1);
}

void PNGWarning(png_structp, png_const_charp) {}

struct PNGSource
{
  const unsigned char* Data;
  std::size_t Size;
  std::size_t At;
};

void PNGRead(png_structp png, png_bytep out, png_size_t count)
{
  auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
  if (count > source->Size - source->At)
  {
    png_error(png, "the file ends early");
  }
  std::memcpy(out, source->Data + source->At, count);
  source->At += count;
}

// Decodes the whole PNG once with libpng, row by row into one row of
// memory, up to its end chunk, with the expansions VTK's reader asks for:
// any error libpng can report (damaged compressed data, a wrong filter,
// too little or too much data) shows up here, where its error path is
// handled, and not in VTK's reader. Only plain data and libpng's own
// objects live across the long jump.
bool DecodesWithLibPNG(const unsigned char* data, std::size_t size)
{
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, PNGWarning);
  if (!png)
  {
    return false;
  }
  png_infop info = png_create_info_struct(png);
  png_infop end = info ? png_create_info_struct(png) : nullptr;
  PNGSource source{ data, size, 0 };
  png_bytep volatile row = nullptr;
  volatile bool ok = false;
  if (end && setjmp(png_jmpbuf(png)) == 0)
  {
    png_set_read_fn(png, &source, PNGRead);
    png_read_info(png, info);
    png_set_expand(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    for (int pass = 0; pass < passes; ++pass)
    {
      for (png_uint_32 y = 0; y < height; ++y)
      {
        png_read_row(png, static_cast<png_bytep>(row), nullptr);
      }
    }
    png_read_end(png, end);
    ok = true;
  }
  if (row)
  {
    png_free(png, static_cast<png_bytep>(row));
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
  return ok;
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

// libjpeg reports an error through error_exit, which must not return:
// it jumps back to DecodesWithLibJPEG. Data that end early are a failure
// too (libjpeg would fill the rest of a picture of any declared size);
// other warnings (damaged entropy data, which libjpeg fills in) are not.
struct JPEGErrors
{
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

void JPEGError(j_common_ptr info)
{
  std::longjmp(reinterpret_cast<JPEGErrors*>(info->err)->Jump, 1);
}

void JPEGMessage(j_common_ptr info, int level)
{
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
  {
    std::longjmp(reinterpret_cast<JPEGErrors*>(info->err)->Jump, 1);
  }
}

void JPEGOutput(j_common_ptr) {}

// Decodes the whole JPEG once with libjpeg, scan line by scan line into
// one line of memory, so that any error it reports shows up here, where
// its error path is handled. Only plain data and libjpeg's own objects
// live across the long jump.
bool DecodesWithLibJPEG(const unsigned char* data, std::size_t size)
{
  jpeg_decompress_struct info;
  JPEGErrors errors;
  info.err = jpeg_std_error(&errors.Manager);
  errors.Manager.error_exit = JPEGError;
  errors.Manager.emit_message = JPEGMessage;
  errors.Manager.output_message = JPEGOutput;
  volatile bool ok = false;
  if (setjmp(errors.Jump) == 0)
  {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    JSAMPARRAY line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
      info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height)
    {
      jpeg_read_scanlines(&info, line, 1);
    }
    jpeg_finish_decompress(&info);
    ok = true;
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

// A BMP file as VTK's reader takes it: a header of 12 or at least 40
// bytes, one plane, 8, 24 or 32 bits per pixel without compression, the
// pixel data inside the file. The palette of an 8-bit file is read into
// a table of 256 entries, so any index is inside it.
bool CheckBMP(const unsigned char* p, std::size_t n, Size& size, std::string& why)
{
  if (n < 26 || p[0] != 'B' || p[1] != 'M')
  {
    why = "not a BMP file";
    return false;
  }
  const std::uint32_t offset = Read32(p + 10, false);
  const std::uint32_t header = Read32(p + 14, false);
  if (header != 12 && (header < 40 || n < 54 || header > n - 14))
  {
    why = "the BMP header is damaged";
    return false;
  }
  const bool core = header == 12;
  const long long width =
    core ? Read16(p + 18, false) : static_cast<std::int32_t>(Read32(p + 18, false));
  const long long height =
    core ? Read16(p + 20, false) : static_cast<std::int32_t>(Read32(p + 22, false));
  const unsigned planes = Read16(p + (core ? 22 : 26), false);
  const unsigned bits = Read16(p + (core ? 24 : 28), false);
  const std::uint32_t compression = core ? 0 : Read32(p + 30, false);
  size.Width = width;
  size.Height = height < 0 ? -height : height;
  if (planes != 1 || (bits != 8 && bits != 24 && bits != 32))
  {
    why = "the BMP file has " + std::to_string(bits) + " bits per pixel; 8, 24 and 32 are read";
    return false;
  }
  if (compression != 0)
  {
    why = "the BMP file is compressed; uncompressed BMP files are read";
    return false;
  }
  if (offset > n || offset < 14 + header)
  {
    why = "the BMP pixel data start outside the file";
    return false;
  }
  if (size.Width > 0 && size.Height > 0 && size.Width <= MaxImagePixels)
  {
    const long long row = ((size.Width * bits + 31) / 32) * 4;
    if (row > static_cast<long long>(n - offset) / size.Height)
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
  // Each entry takes 12 bytes after the two-byte count. Once this holds, every entry read in the
  // loop lies inside the file.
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
    // A 16-bit value (type 3) sits in the first two bytes of the four-byte field. Read as 32 bits
    // in a big-endian file, 640 would become 640 x 65536.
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

// A TIFF file in memory for libtiff, which reports its errors to the
// handler of this one file (not the process-wide one) and carries on.
struct TIFFSource
{
  const unsigned char* Data;
  toff_t Size;
  toff_t At;
  int Errors;
};

tmsize_t TIFFReadMemory(thandle_t handle, void* out, tmsize_t count)
{
  auto* source = static_cast<TIFFSource*>(handle);
  if (count < 0 || source->At >= source->Size)
  {
    return 0;
  }
  const toff_t n = std::min<toff_t>(static_cast<toff_t>(count), source->Size - source->At);
  std::memcpy(out, source->Data + source->At, static_cast<std::size_t>(n));
  source->At += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t TIFFWriteNothing(thandle_t, void*, tmsize_t)
{
  return 0;
}

toff_t TIFFSeekMemory(thandle_t handle, toff_t offset, int whence)
{
  auto* source = static_cast<TIFFSource*>(handle);
  const toff_t base = whence == SEEK_CUR ? source->At : whence == SEEK_END ? source->Size : 0;
  source->At = base + offset;
  return source->At;
}

int TIFFCloseMemory(thandle_t)
{
  return 0;
}

toff_t TIFFSizeOfMemory(thandle_t handle)
{
  return static_cast<TIFFSource*>(handle)->Size;
}

int TIFFMapNothing(thandle_t, void**, toff_t*)
{
  return 0;
}

void TIFFUnmapNothing(thandle_t, void*, toff_t) {}

int TIFFCountError(TIFF*, void* user, const char*, const char*, va_list)
{
  ++static_cast<TIFFSource*>(user)->Errors;
  return 1;
}

int TIFFIgnoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
  return 1;
}

// The most a strip or tile of a TIFF file may take once decoded.
constexpr tmsize_t MaxTIFFPiece = tmsize_t(1) << 31;

// Decodes every strip or tile of the first directory of the TIFF file with
// libtiff, one piece at a time, and tells whether it reported no error and
// the layout is one VTK's reader is made for: VTK's reader leaks and
// trusts what it gets on failed reads and on other layouts.
bool DecodesWithLibTIFF(const unsigned char* data, std::size_t size)
{
  TIFFSource source{ data, static_cast<toff_t>(size), 0, 0 };
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options)
  {
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, TIFFCountError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TIFFIgnoreWarning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, MaxTIFFPiece);
  TIFF* tiff = TIFFClientOpenExt("picture", "rm", &source, TIFFReadMemory, TIFFWriteNothing,
    TIFFSeekMemory, TIFFCloseMemory, TIFFSizeOfMemory, TIFFMapNothing, TIFFUnmapNothing, options);
  TIFFOpenOptionsFree(options);
  if (!tiff)
  {
    return false;
  }
  // The layouts VTK's reader is made for: grey (1, 8 or 16 bits, with or
  // without alpha), RGB or RGBA of 8 or 16 bits, a palette of 4 or 8 bits.
  std::uint16_t bits = 0, samples = 0, photometric = 0;
  const bool described = TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) == 1 &&
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1 &&
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  const bool grey =
    (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
    (samples == 1 || samples == 2) && (bits == 1 || bits == 8 || bits == 16);
  const bool colour =
    photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4) && (bits == 8 || bits == 16);
  const bool palette =
    photometric == PHOTOMETRIC_PALETTE && samples == 1 && (bits == 4 || bits == 8);
  bool ok = source.Errors == 0 && described && (grey || colour || palette);
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const tmsize_t pieceSize = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  ok = ok && pieceSize > 0 && pieceSize <= MaxTIFFPiece && pieces > 0;
  try
  {
    std::vector<unsigned char> buffer(ok ? static_cast<std::size_t>(pieceSize) : 0);
    for (std::uint32_t k = 0; ok && k < pieces; ++k)
    {
      const tmsize_t read = tiled ? TIFFReadEncodedTile(tiff, k, buffer.data(), pieceSize)
                                  : TIFFReadEncodedStrip(tiff, k, buffer.data(), pieceSize);
      ok = read >= 0 && source.Errors == 0;
    }
  }
  catch (const std::bad_alloc&)
  {
    ok = false;
  }
  TIFFClose(tiff);
  return ok;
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

} // namespace

// Expects lower case without the dot, as ReaderFor compares exactly.
bool IsImageExtension(const std::string& extension)
{
  return ReaderFor(extension) != nullptr;
}

std::size_t PicturesDecoded()
{
  return Decoded.load();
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
    const bool png = extension == "png", jpeg = extension == "jpg" || extension == "jpeg";
    const bool checked = png ? CheckPNG(p, file.Size, size, why)
      : jpeg                 ? CheckJPEG(p, file.Size, size, why)
      : extension == "bmp"   ? CheckBMP(p, file.Size, size, why)
                             : CheckTIFF(p, file.Size, size, why);
    if (!checked)
    {
      return nullptr;
    }
    if (size.Width < 1 || size.Height < 1 || size.Width > MaxImagePixels ||
      size.Height > MaxImagePixels / size.Width)
    {
      why = "the picture declares " + std::to_string(size.Width) + " x " +
        std::to_string(size.Height) + " pixels, more than " + std::to_string(MaxImagePixels) +
        " or none";
      return nullptr;
    }
    // The libraries under VTK's PNG and JPEG readers end the process on
    // some errors, and its TIFF reader leaks on them (VTK's handling of
    // them is not safe): the data are decoded here first, with the errors
    // handled, and VTK's reader sees only files that decode without one.
    const bool tiff = extension == "tif" || extension == "tiff";
    if ((png && !DecodesWithLibPNG(p, file.Size)) || (jpeg && !DecodesWithLibJPEG(p, file.Size)) ||
      (tiff && !DecodesWithLibTIFF(p, file.Size)))
    {
      why = std::string("the picture is damaged (its ") +
        (png       ? "PNG"
            : jpeg ? "JPEG"
                   : "TIFF") +
        " data cannot be decoded)";
      return nullptr;
    }
  }

  ++Decoded;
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
