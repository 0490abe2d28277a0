#pragma once

#include <vtkSmartPointer.h>

#include <string>

class vtkImageData;

namespace orvane
{
/// The most pixels a picture read as a texture may have (16384 x 16384).
constexpr long long MaxImagePixels = 1LL << 28;

/// The picture formats read, by lower-case extension (as FileExtension
/// gives it): png, jpg, jpeg, tif, tiff, bmp.
bool IsImageExtension(const std::string& extension);

/// Reads a picture (a texture) by its extension. VTK's image readers trust
/// their files: a PNG with garbage after its signature crashes in the PNG
/// library's clean-up, a declared size of 65535 x 65535 makes them allocate
/// 17 GB. So before they see the file:
/// - its structure is walked: PNG chunks (lengths, CRCs, IHDR first, IEND
///   last), JPEG markers up to the frame header, the BMP and TIFF headers;
/// - the declared size is held against MaxImagePixels, and an uncompressed
///   BMP against the size of its file;
/// - the picture is decoded once in a child process (for at most a minute),
///   so that a reader that crashes or hangs on a broken file takes only the
///   child with it.
/// Returns null with the reason in `why` when the picture cannot be read;
/// "not enough memory for ..." when decoding it runs out of memory.
vtkSmartPointer<vtkImageData> ReadImageFile(const std::string& path, std::string& why);
} // namespace orvane
