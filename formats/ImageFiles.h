#pragma once

#include <vtkSmartPointer.h>

#include <cstddef>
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
/// their files: a damaged PNG makes libpng end the process from VTK's
/// error path, a declared size of 65535 x 65535 makes them allocate 17 GB.
/// So before they see the file, in this process and thread:
/// - its structure is walked: PNG chunks (lengths, check sums, names, the
///   header's colour type and bit depth, the order of the critical
///   chunks), JPEG markers up to the frame header, the BMP header (8, 24 or
///   32 bits, uncompressed, pixels inside the file), the TIFF header and
///   first directory;
/// - the declared size is held against MaxImagePixels;
/// - the file is decoded once by libpng, libjpeg or libtiff with their
///   errors handled, a row, scan line or strip at a time, so that VTK's
///   reader only sees data that decode without an error.
/// Returns null with the reason in `why` when the picture cannot be read;
/// "not enough memory for ..." when decoding it runs out of memory.
/// Thread-safe.
vtkSmartPointer<vtkImageData> ReadImageFile(const std::string& path, std::string& why);

/// How many pictures ReadImageFile has handed to VTK's readers in this
/// process: a count of the work done, for callers that share decoded
/// pictures.
std::size_t PicturesDecoded();
} // namespace orvane
