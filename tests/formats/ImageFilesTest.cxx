// Pictures read as textures: every format VTK writes is read, broken and
// oversized pictures are refused with the reason, and damaged data are
// found in this process, with no child process, before VTK's readers see
// them.
#include "ImageFiles.h"
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "TestData.h"

#include <Log.h>

#include <vtkBMPWriter.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkJPEGWriter.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSphereSource.h>
#include <vtkTIFFWriter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <pthread.h>
#include <zlib.h>

using namespace orvane;
using namespace orvane_test;

namespace
{
vtkSmartPointer<vtkImageData> Picture(int width, int height)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(width, height, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  auto* pixels = static_cast<unsigned char*>(image->GetScalarPointer());
  for (int i = 0; i < width * height * 3; ++i)
  {
    pixels[i] = static_cast<unsigned char>(i * 7);
  }
  return image;
}

template<typename Writer>
std::string Write(const TempDir& dir, const std::string& name, int width, int height)
{
  vtkNew<Writer> writer;
  writer->SetInputData(Picture(width, height));
  writer->SetFileName(dir.File(name).c_str());
  writer->Write();
  return dir.File(name);
}

std::uint32_t Crc(const std::string& bytes)
{
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes)
  {
    c ^= b;
    for (int k = 0; k < 8; ++k)
    {
      c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
  }
  return c ^ 0xffffffffu;
}

std::string BigEndian(std::uint32_t v)
{
  return { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
    static_cast<char>(v) };
}

std::string Chunk(const std::string& type, const std::string& data)
{
  return BigEndian(static_cast<std::uint32_t>(data.size())) + type + data +
    BigEndian(Crc(type + data));
}

const std::string Signature("\x89PNG\r\n\x1a\n", 8);

std::string Header(std::uint32_t width, std::uint32_t height, char depth = 8, char colour = 6)
{
  return Chunk("IHDR",
    BigEndian(width) + BigEndian(height) + std::string(1, depth) + std::string(1, colour) +
      std::string(3, '\0'));
}

std::string Compressed(const std::string& raw)
{
  std::string out(compressBound(raw.size()), '\0');
  uLongf size = out.size();
  compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
    raw.size());
  out.resize(size);
  return out;
}

// A 2 x 2 grey PNG whose rows (a filter byte, then two pixels) are `raw`,
// compressed whole and with valid check sums.
std::string GreyPNG(const std::string& raw)
{
  return Signature + Header(2, 2, 8, 0) + Chunk("IDAT", Compressed(raw)) + Chunk("IEND", "");
}

int Forks = 0;
} // namespace

TEST(ImageFiles, EveryFormatReadsAndBrokenOnesSayWhy)
{
  TempDir dir;
  for (const std::string& path :
    { Write<vtkPNGWriter>(dir, "a.png", 7, 5), Write<vtkJPEGWriter>(dir, "a.jpg", 7, 5),
      Write<vtkBMPWriter>(dir, "a.bmp", 7, 5), Write<vtkTIFFWriter>(dir, "a.tif", 7, 5) })
  {
    SCOPED_TRACE(path);
    std::string why;
    vtkSmartPointer<vtkImageData> image = ReadImageFile(path, why);
    ASSERT_NE(image, nullptr) << why;
    EXPECT_EQ(image->GetDimensions()[0], 7);
    EXPECT_EQ(image->GetDimensions()[1], 5);
  }

  const std::string png = ReadBytes(dir.File("a.png"));
  // A PNG whose compressed data are damaged behind valid check sums gets
  // past the walk and fails in the reader, in the child.
  std::string damaged = png;
  const std::size_t idat = damaged.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::uint32_t length =
    (std::uint32_t(static_cast<unsigned char>(damaged[idat - 4])) << 24) |
    (std::uint32_t(static_cast<unsigned char>(damaged[idat - 3])) << 16) |
    (std::uint32_t(static_cast<unsigned char>(damaged[idat - 2])) << 8) |
    std::uint32_t(static_cast<unsigned char>(damaged[idat - 1]));
  for (std::uint32_t i = 2; i < length; ++i)
  {
    damaged[idat + 4 + i] = static_cast<char>(0xff);
  }
  damaged.replace(idat + 4 + length, 4, BigEndian(Crc(damaged.substr(idat, 4 + length))));

  const std::string jpeg = ReadBytes(dir.File("a.jpg"));
  std::string bmp16 = ReadBytes(dir.File("a.bmp")), packed = bmp16;
  bmp16[28] = 16;
  packed[30] = 1;
  // Every check runs in this process: a child would be counted here.
  static const bool counting = [] {
    return ::pthread_atfork([] { ++Forks; }, nullptr, nullptr) == 0;
  }();
  ASSERT_TRUE(counting);
  const int forksBefore = Forks;
  const struct
  {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  } broken[] = {
    { "garbage.png", Signature + std::string(300, 'x'), "PNG" },
    { "truncated.png", png.substr(0, png.size() / 2), "PNG" },
    { "huge.png", Signature + Header(65535, 65535) + Chunk("IDAT", "x") + Chunk("IEND", ""),
      "declares 65535 x 65535" },
    { "nodata.png", Signature + Header(4, 4) + Chunk("IEND", ""), "no image data" },
    { "damaged.png", damaged, "picture" },
    { "garbage.jpg", std::string("\xff\xd8\xff\xe0\x00\x10garbage", 14), "JPEG" },
    { "short.bmp", ReadBytes(dir.File("a.bmp")).substr(0, 60), "BMP" },
    { "garbage.tif", "II*\0" + std::string(20, '\xff'), "TIFF" },
    { "empty.png", "", "" },
    { "filter.png", GreyPNG(std::string("\x00\x01\x02\x07\x03\x04", 6)), "cannot be decoded" },
    { "short-data.png", GreyPNG(std::string("\x00\x01\x02\x00", 4)), "cannot be decoded" },
    { "cut-stream.png",
      Signature + Header(2, 2, 8, 0) +
        Chunk("IDAT", Compressed(std::string("\x00\x01\x02\x00\x03\x04", 6)).substr(0, 8)) +
        Chunk("IEND", ""),
      "cannot be decoded" },
    { "depth.png", Signature + Header(2, 2, 3, 2) + Chunk("IDAT", "x") + Chunk("IEND", ""),
      "does not exist" },
    { "critical.png",
      Signature + Header(2, 2) + Chunk("ABCD", "") + Chunk("IDAT", "x") + Chunk("IEND", ""),
      "must understand" },
    { "nopalette.png", Signature + Header(2, 2, 8, 3) + Chunk("IDAT", "x") + Chunk("IEND", ""),
      "no palette" },
    { "cut.jpg", jpeg.substr(0, jpeg.size() * 3 / 4), "JPEG data cannot be decoded" },
    { "16bit.bmp", bmp16, "16 bits per pixel" },
    { "packed.bmp", packed, "compressed" },
    { "layout.tif", ReadBytes(std::string(ORVANE_FUZZ_FOLDER) + "/corpus-image/found-3dd3d8275f"),
      "TIFF data cannot be decoded" },
    { "a.gif", "GIF89a", "not a picture format" },
  };
  for (const auto& b : broken)
  {
    SCOPED_TRACE(b.Name);
    WriteText(dir.File(b.Name), b.Bytes);
    std::string why;
    EXPECT_EQ(ReadImageFile(dir.File(b.Name), why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_NE(why.find(b.Reason), std::string::npos) << why;
  }
  EXPECT_EQ(Forks, forksBefore);
}

TEST(ImageFiles, ABrokenTextureBesideASurfaceLeavesTheSurface)
{
  TempDir dir;
  vtkNew<vtkSphereSource> sphere;
  sphere->Update();
  vtkNew<vtkPolyData> textured;
  textured->DeepCopy(sphere->GetOutput());
  vtkNew<vtkFloatArray> coordinates;
  coordinates->SetNumberOfComponents(2);
  for (vtkIdType i = 0; i < textured->GetNumberOfPoints(); ++i)
  {
    coordinates->InsertNextTuple2(0.5, 0.5);
  }
  textured->GetPointData()->SetTCoords(coordinates);
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(textured);
  writer->SetFileName(dir.File("scan.vtk").c_str());
  ASSERT_EQ(writer->Write(), 1);
  WriteText(dir.File("scan.png"), Signature + std::string(100, 'x'));

  RecordingLog log;
  C3DScene scene;
  scene.InitScene();
  std::string why;
  ASSERT_TRUE(scene.ReadSurfaceFile(dir.File("scan.vtk"), &why)) << why;
  EXPECT_TRUE(log->Contains(
    "The texture image " + dir.File("scan.png") + " could not be read", LogLevel::Warning))
    << log->Text();
}
