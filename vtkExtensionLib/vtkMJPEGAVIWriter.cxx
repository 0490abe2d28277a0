#include "vtkMJPEGAVIWriter.h"

#include <AtomicFileWrite.h>
#include <VTKErrorCapture.h>

#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkJPEGWriter.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkMJPEGAVIWriter);

namespace
{
// Everything before the first frame chunk: RIFF, 'hdrl' with its 'avih'
// and one 'strl' ('strh' and 'strf'), and the head of the 'movi' list.
constexpr std::size_t HeaderBytes = 12 + 12 + (8 + 56) + 12 + (8 + 56) + (8 + 40) + 12;
// Where the 'movi' fourcc sits; index offsets count from it.
constexpr vtkTypeInt64 MoviFourCCPosition = HeaderBytes - 4;
constexpr std::uint32_t AVIFHasIndex = 0x10;
constexpr std::uint32_t AVIIFKeyFrame = 0x10;
constexpr std::size_t IndexEntryBytes = 16;
// libjpeg's largest image side.
constexpr int MaximumSide = 65500;

// What the headers say about a movie; all zero while it is being written.
struct MovieFacts
{
  int Width = 0;
  int Height = 0;
  int Rate = 1;
  std::uint32_t Frames = 0;
  std::uint32_t LargestChunk = 0; // a chunk's header, data and padding
  std::uint32_t MoviBytes = 4;    // the 'movi' list's contents
  std::uint32_t RiffBytes = 0;    // the file less the RIFF chunk header
};

class ByteSink
{
public:
  explicit ByteSink(std::vector<unsigned char>& bytes)
    : Bytes(bytes)
  {
  }
  void U16(std::uint32_t v)
  {
    this->Bytes.push_back(static_cast<unsigned char>(v));
    this->Bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  void U32(std::uint32_t v)
  {
    this->U16(v & 0xffff);
    this->U16(v >> 16);
  }
  void FourCC(const char* code) { this->Bytes.insert(this->Bytes.end(), code, code + 4); }

private:
  std::vector<unsigned char>& Bytes;
};

std::uint32_t Saturated(vtkTypeInt64 v)
{
  return static_cast<std::uint32_t>(std::min<vtkTypeInt64>(v, UINT32_MAX));
}

std::vector<unsigned char> MakeHeaders(const MovieFacts& m)
{
  std::vector<unsigned char> bytes;
  bytes.reserve(HeaderBytes);
  ByteSink out(bytes);
  const std::uint32_t microsecondsPerFrame =
    static_cast<std::uint32_t>((1000000 + m.Rate / 2) / m.Rate);
  const std::uint32_t w = static_cast<std::uint32_t>(m.Width);
  const std::uint32_t h = static_cast<std::uint32_t>(m.Height);

  out.FourCC("RIFF");
  out.U32(m.RiffBytes);
  out.FourCC("AVI ");

  out.FourCC("LIST");
  out.U32(4 + (8 + 56) + 12 + (8 + 56) + (8 + 40));
  out.FourCC("hdrl");
  out.FourCC("avih");
  out.U32(56);
  out.U32(microsecondsPerFrame);
  out.U32(Saturated(vtkTypeInt64(m.LargestChunk) * m.Rate)); // max bytes per second
  out.U32(0);                                                // padding granularity
  out.U32(AVIFHasIndex);
  out.U32(m.Frames);
  out.U32(0); // initial frames
  out.U32(1); // streams
  out.U32(m.LargestChunk);
  out.U32(w);
  out.U32(h);
  for (int i = 0; i < 4; ++i)
  {
    out.U32(0); // reserved
  }

  out.FourCC("LIST");
  out.U32(4 + (8 + 56) + (8 + 40));
  out.FourCC("strl");
  out.FourCC("strh");
  out.U32(56);
  out.FourCC("vids");
  out.FourCC("MJPG");
  out.U32(0); // flags
  out.U16(0); // priority
  out.U16(0); // language
  out.U32(0); // initial frames
  out.U32(1); // scale: Rate / 1 frames per second
  out.U32(static_cast<std::uint32_t>(m.Rate));
  out.U32(0); // start
  out.U32(m.Frames);
  out.U32(m.LargestChunk);
  out.U32(UINT32_MAX); // quality: the codec's default
  out.U32(0);          // sample size: frames vary in size
  out.U16(0);          // frame rectangle left, top, right, bottom
  out.U16(0);
  out.U16(w);
  out.U16(h);

  out.FourCC("strf");
  out.U32(40);
  out.U32(40); // BITMAPINFOHEADER size
  out.U32(w);
  out.U32(h);
  out.U16(1);  // planes
  out.U16(24); // bits per pixel once decoded
  out.FourCC("MJPG");
  out.U32(Saturated(vtkTypeInt64(w) * h * 3));
  out.U32(0); // pixels per metre x, y
  out.U32(0);
  out.U32(0); // colours used, important
  out.U32(0);

  out.FourCC("LIST");
  out.U32(m.MoviBytes);
  out.FourCC("movi");
  return bytes;
}
} // namespace

struct vtkMJPEGAVIWriter::Internals
{
  enum class State
  {
    Idle,      // no movie: Write() and End() are errors
    Recording, // the temporary file is open
    Stopped    // a failure or the size limit ended the movie early
  };
  struct FrameEntry
  {
    std::uint32_t Offset; // of the chunk, from the 'movi' fourcc
    std::uint32_t Size;   // of the JPEG data, without padding
  };

  State Status = State::Idle;
  orvane::AtomicFileStream File;
  std::vector<FrameEntry> Index;
  MovieFacts Facts;
  vtkTypeInt64 SizeLimit = 0;
  vtkTypeInt64 FileEnd = 0;

  vtkNew<vtkImageData> Frame;
  vtkNew<vtkJPEGWriter> Encoder;

  Internals()
  {
    this->Encoder->WriteToMemoryOn();
    // Many Motion-JPEG decoders take baseline JPEG only.
    this->Encoder->ProgressiveOff();
    this->Encoder->SetInputData(this->Frame);
  }

  bool Put(const void* data, std::size_t size)
  {
    return size == 0 || std::fwrite(data, 1, size, this->File.Stream()) == size;
  }
};

vtkMJPEGAVIWriter::vtkMJPEGAVIWriter()
  : Impl(new Internals)
{
}

vtkMJPEGAVIWriter::~vtkMJPEGAVIWriter()
{
  if (this->Impl->Status == Internals::State::Recording)
  {
    vtkErrorMacro("The writer was destroyed before End; the unfinished movie is dropped");
    this->Impl->File.Abandon();
  }
}

void vtkMJPEGAVIWriter::Fail(unsigned long code, const std::string& message)
{
  vtkErrorMacro(<< message);
  this->Error = 1;
  this->SetErrorCode(code);
  this->Impl->File.Abandon();
  this->Impl->Index.clear();
  this->Impl->Frame->GetPointData()->Initialize();
  this->Impl->Status = Internals::State::Stopped;
}

void vtkMJPEGAVIWriter::Start()
{
  Internals& m = *this->Impl;
  this->Error = 0;
  this->SetErrorCode(vtkErrorCode::NoError);
  if (m.Status == Internals::State::Recording)
  {
    this->Fail(
      InitError, "Start called while a movie was being written; the unfinished movie is dropped");
    return;
  }
  m.Status = Internals::State::Idle;
  m.Index.clear();
  m.Facts = MovieFacts();
  m.Facts.Rate = this->Rate;
  m.SizeLimit = this->MaximumFileSize;
  this->NumberOfFrames = 0;

  if (!this->FileName || !*this->FileName)
  {
    this->Fail(vtkErrorCode::NoFileNameError, "Please specify a file name");
    return;
  }
  std::string error;
  if (!m.File.Open(this->FileName, &error))
  {
    this->Fail(vtkErrorCode::CannotOpenFileError, "Cannot create the movie: " + error);
    return;
  }
  // Room for the headers, written for real once the movie is complete.
  const std::vector<unsigned char> headers = MakeHeaders(m.Facts);
  if (!m.Put(headers.data(), headers.size()))
  {
    this->Fail(vtkErrorCode::OutOfDiskSpaceError,
      "Cannot write the movie: " + m.File.TargetPath() + ": " + std::strerror(errno));
    return;
  }
  m.FileEnd = static_cast<vtkTypeInt64>(headers.size());
  m.Status = Internals::State::Recording;
}

void vtkMJPEGAVIWriter::Write()
{
  Internals& m = *this->Impl;
  if (m.Status == Internals::State::Idle)
  {
    vtkErrorMacro("Write called before Start");
    this->Error = 1;
    this->SetErrorCode(InitError);
    return;
  }
  if (m.Status == Internals::State::Stopped)
  {
    return;
  }
  if (this->GetNumberOfInputConnections(0) < 1)
  {
    this->Fail(NoInputError, "Please specify an input");
    return;
  }
  try
  {
    vtkDataArray* scalars = nullptr;
    int dims[3] = { 0, 0, 0 };
    if (!this->UpdateFrame(scalars, dims))
    {
      return;
    }
    this->SetEncoderFrame(scalars, dims);
    vtkUnsignedCharArray* jpeg = this->EncodeFrame();
    if (jpeg && this->AppendFrame(jpeg->GetPointer(0), jpeg->GetNumberOfValues()))
    {
      this->NumberOfFrames = static_cast<int>(m.Index.size());
    }
  }
  catch (const std::bad_alloc&)
  {
    this->Fail(vtkErrorCode::UnknownError, "Out of memory; the movie is dropped");
  }
}

bool vtkMJPEGAVIWriter::UpdateFrame(vtkDataArray*& scalars, int dims[3])
{
  Internals& m = *this->Impl;
  int port = 0;
  vtkAlgorithm* producer = this->GetInputAlgorithm(0, 0, port);
  if (!producer->GetExecutive()->Update(port))
  {
    this->Fail(NoInputError, "The input could not be updated");
    return false;
  }
  vtkImageData* image = vtkImageData::SafeDownCast(this->GetInputDataObject(0, 0));
  scalars = image ? image->GetPointData()->GetScalars() : nullptr;
  if (image)
  {
    image->GetDimensions(dims);
  }
  if (!scalars || dims[0] < 1 || dims[1] < 1)
  {
    this->Fail(CanNotFormat, "The input has no image");
    return false;
  }
  const int components = scalars->GetNumberOfComponents();
  if (scalars->GetDataType() != VTK_UNSIGNED_CHAR || (components != 3 && components != 4))
  {
    this->Fail(CanNotFormat,
      std::string("The input must be unsigned char with 3 or 4 components (RGB or RGBA), not ") +
        scalars->GetDataTypeAsString() + " with " + std::to_string(components));
    return false;
  }
  if (dims[2] != 1 || dims[0] > MaximumSide || dims[1] > MaximumSide ||
    scalars->GetNumberOfTuples() != vtkIdType(dims[0]) * dims[1])
  {
    this->Fail(CanNotFormat,
      "The input must be a 2D image of at most " + std::to_string(MaximumSide) +
        " pixels a side with one tuple per pixel, not " + std::to_string(dims[0]) + "x" +
        std::to_string(dims[1]) + "x" + std::to_string(dims[2]));
    return false;
  }
  if (m.Facts.Width == 0)
  {
    m.Facts.Width = dims[0];
    m.Facts.Height = dims[1];
  }
  else if (dims[0] != m.Facts.Width || dims[1] != m.Facts.Height)
  {
    this->Fail(ChangedResolutionError,
      "The frame size changed from " + std::to_string(m.Facts.Width) + "x" +
        std::to_string(m.Facts.Height) + " to " + std::to_string(dims[0]) + "x" +
        std::to_string(dims[1]) + "; the movie is dropped");
    return false;
  }
  return true;
}

void vtkMJPEGAVIWriter::SetEncoderFrame(vtkDataArray* scalars, const int dims[3])
{
  // The encoder sees an image of our own with a plain extent; RGB input is
  // shared, RGBA (or RGB in another memory layout) is copied without its
  // alpha.
  Internals& m = *this->Impl;
  m.Frame->SetDimensions(dims[0], dims[1], 1);
  vtkUnsignedCharArray* plainRGB = vtkUnsignedCharArray::FastDownCast(scalars);
  if (scalars->GetNumberOfComponents() == 3 && plainRGB)
  {
    m.Frame->GetPointData()->SetScalars(plainRGB);
  }
  else
  {
    vtkNew<vtkUnsignedCharArray> rgb;
    rgb->SetNumberOfComponents(3);
    rgb->SetNumberOfTuples(scalars->GetNumberOfTuples());
    for (int c = 0; c < 3; ++c)
    {
      rgb->CopyComponent(c, scalars, c);
    }
    m.Frame->GetPointData()->SetScalars(rgb);
  }
  m.Frame->Modified();
}

vtkUnsignedCharArray* vtkMJPEGAVIWriter::EncodeFrame()
{
  Internals& m = *this->Impl;
  m.Encoder->SetQuality(this->Quality);
  m.Encoder->Modified();
  // The encoder's own messages become this writer's error.
  orvane::VTKErrorCapture encoderErrors;
  encoderErrors.Watch(m.Encoder);
  m.Encoder->Write();
  // Only the encoded result is kept, not the caller's pixels.
  m.Frame->GetPointData()->Initialize();
  vtkUnsignedCharArray* jpeg = m.Encoder->GetResult();
  if (encoderErrors.HasError() || m.Encoder->GetErrorCode() != vtkErrorCode::NoError || !jpeg ||
    jpeg->GetNumberOfValues() < 1)
  {
    this->Fail(CanNotCompress,
      "JPEG compression failed" +
        (encoderErrors.HasError() ? ": " + encoderErrors.FirstError() : std::string()));
    return nullptr;
  }
  return jpeg;
}

bool vtkMJPEGAVIWriter::AppendFrame(const unsigned char* jpeg, vtkTypeInt64 size)
{
  Internals& m = *this->Impl;
  const vtkTypeInt64 chunk = 8 + size + (size & 1);
  const vtkTypeInt64 indexAfter =
    8 + static_cast<vtkTypeInt64>(IndexEntryBytes) * static_cast<vtkTypeInt64>(m.Index.size() + 1);
  if (m.FileEnd + chunk + indexAfter > m.SizeLimit)
  {
    const std::string message = "The movie would exceed " + std::to_string(m.SizeLimit) +
      " bytes with frame " + std::to_string(m.Index.size() + 1);
    if (m.Index.empty())
    {
      this->Fail(CanNotFormat, message + "; no movie is written");
      return false;
    }
    // The frames so far make a proper movie: finish it, then report.
    if (this->Finish())
    {
      vtkErrorMacro(<< message << "; the movie ends with the " << m.Index.size()
                    << " frames before it");
      this->Error = 1;
      this->SetErrorCode(CanNotFormat);
      m.Status = Internals::State::Stopped;
    }
    return false;
  }

  const std::uint32_t size32 = static_cast<std::uint32_t>(size);
  std::vector<unsigned char> head;
  ByteSink out(head);
  out.FourCC("00dc");
  out.U32(size32);
  const unsigned char pad = 0;
  if (!m.Put(head.data(), head.size()) || !m.Put(jpeg, static_cast<std::size_t>(size)) ||
    ((size & 1) && !m.Put(&pad, 1)))
  {
    this->Fail(vtkErrorCode::OutOfDiskSpaceError,
      "Cannot write the movie: " + m.File.TargetPath() + ": " + std::strerror(errno));
    return false;
  }
  m.Index.push_back({ static_cast<std::uint32_t>(m.FileEnd - MoviFourCCPosition), size32 });
  m.FileEnd += chunk;
  m.Facts.LargestChunk = std::max(m.Facts.LargestChunk, static_cast<std::uint32_t>(chunk));
  return true;
}

bool vtkMJPEGAVIWriter::Finish()
{
  Internals& m = *this->Impl;
  std::vector<unsigned char> index;
  index.reserve(8 + IndexEntryBytes * m.Index.size());
  ByteSink out(index);
  out.FourCC("idx1");
  out.U32(static_cast<std::uint32_t>(IndexEntryBytes * m.Index.size()));
  for (const Internals::FrameEntry& entry : m.Index)
  {
    out.FourCC("00dc");
    out.U32(AVIIFKeyFrame);
    out.U32(entry.Offset);
    out.U32(entry.Size);
  }
  m.Facts.Frames = static_cast<std::uint32_t>(m.Index.size());
  m.Facts.MoviBytes = static_cast<std::uint32_t>(m.FileEnd - MoviFourCCPosition);
  m.Facts.RiffBytes = static_cast<std::uint32_t>(m.FileEnd + index.size() - 8);
  const std::vector<unsigned char> headers = MakeHeaders(m.Facts);
  if (!m.Put(index.data(), index.size()) || ::fseeko(m.File.Stream(), 0, SEEK_SET) != 0 ||
    !m.Put(headers.data(), headers.size()))
  {
    this->Fail(vtkErrorCode::OutOfDiskSpaceError,
      "Cannot write the movie: " + m.File.TargetPath() + ": " + std::strerror(errno));
    return false;
  }
  std::string error;
  if (!m.File.Commit(&error))
  {
    this->Fail(vtkErrorCode::OutOfDiskSpaceError, "Cannot write the movie: " + error);
    return false;
  }
  m.Status = Internals::State::Idle;
  return true;
}

void vtkMJPEGAVIWriter::End()
{
  Internals& m = *this->Impl;
  switch (m.Status)
  {
    case Internals::State::Idle:
      vtkErrorMacro("End called before Start");
      this->Error = 1;
      this->SetErrorCode(InitError);
      return;
    case Internals::State::Stopped:
      break;
    case Internals::State::Recording:
      if (m.Index.empty())
      {
        this->Fail(InitError, "End called after zero frames; no movie is written");
      }
      else
      {
        this->Finish();
      }
      break;
  }
  m.Status = Internals::State::Idle;
}

void vtkMJPEGAVIWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Quality: " << this->Quality << "\n";
  os << indent << "Rate: " << this->Rate << "\n";
  os << indent << "MaximumFileSize: " << this->MaximumFileSize << "\n";
  os << indent << "NumberOfFrames: " << this->NumberOfFrames << "\n";
}
