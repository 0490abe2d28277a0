// The Motion-JPEG AVI writer: movies checked by ffprobe and ffmpeg (Debian's
// ffmpeg package) and by walking the file's chunks, and every failure
// leaving an existing file as it was and nothing else in the folder.

#include "FileSizeLimit.h"
#include "TestData.h"

#include <Log.h>
#include <VTKErrorCapture.h>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkErrorCode.h>
#include <vtkFloatArray.h>
#include <vtkImageCanvasSource2D.h>
#include <vtkImageData.h>
#include <vtkMJPEGAVIWriter.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWeakPointer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using orvane_test::FileExists;
using orvane_test::FileSizeLimit;
using orvane_test::ListDir;
using orvane_test::ReadBytes;
using orvane_test::TempDir;
using orvane_test::WriteText;

using Colour = std::array<int, 3>;

// Frame `i` is two flat halves, so that JPEG keeps the colours well and a
// picture upside down or in the wrong order is told apart.
Colour TopColour(int i)
{
  // Red alone changes with the frame number, in steps of 50: frame 0 gives 20, frame 4 gives 220,
  // and frame 5 wraps from 270 to 14.
  return { (20 + 50 * i) % 256, 200, 60 };
}
Colour BottomColour(int i)
{
  // Green alone changes here, in steps of 40, so frame 0 gives 10 and frame 3 gives 130.
  // Neighbouring frames thus differ in both halves by more than the tolerance in ExpectMovie.
  return { 220, (10 + 40 * i) % 256, 40 };
}

// Builds a fresh image on each call. With two components just the first two colour channels are
// stored, which is how the grey and alpha failure case gets its input.
vtkSmartPointer<vtkImageData> MakeFrame(int width, int height, int components, int i)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(width, height, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, components);
  auto* pixels = static_cast<unsigned char*>(image->GetScalarPointer());
  for (int y = 0; y < height; ++y) // VTK's rows go bottom up
  {
    // The middle row of an odd height belongs to the top: with height 17, rows 0 to 7 get the
    // bottom colour and rows 8 to 16 the top colour.
    const Colour c = y >= height / 2 ? TopColour(i) : BottomColour(i);
    for (int x = 0; x < width; ++x)
    {
      // The row offset is computed in size_t. Components are interleaved without padding, so in an
      // RGB image 64 wide, x = 2, y = 1 starts at byte (64 + 2) * 3 = 198.
      unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * components;
      // The bound keeps a two-component pixel from being written past its end, and leaves the
      // fourth component to the branch below.
      for (int k = 0; k < std::min(components, 3); ++k)
      {
        p[k] = static_cast<unsigned char>(c[k]);
      }
      if (components == 4)
      {
        // The value varies along the row (x = 32 gives 224), so a writer that blended or misread
        // it would shift the colours that ExpectMovie samples.
        p[3] = static_cast<unsigned char>(x * 7); // transparency, to be dropped
      }
    }
  }
  return image;
}

// The tools are looked for where Debian installs them, then on the PATH.
std::string FindTool(const std::string& name)
{
  const std::string usual = "/usr/bin/" + name;
  if (::access(usual.c_str(), X_OK) == 0)
  {
    return usual;
  }
  const char* path = std::getenv("PATH");
  // A PATH that is not set is treated as an empty one, since a string must not be built from a
  // null pointer.
  std::string folders = path ? path : "";
  std::string::size_type start = 0;
  // The comparison includes the size itself so that the loop body also runs for an empty PATH. The
  // last entry sets end to the size and start to one past it, which ends the loop.
  while (start <= folders.size())
  {
    std::string::size_type end = folders.find(':', start);
    if (end == std::string::npos)
    {
      end = folders.size();
    }
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    // An empty entry, as in "/bin::/opt", is skipped; otherwise it would turn into "/" + name, a
    // file in the root folder.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0)
    {
      return candidate;
    }
    start = end + 1;
  }
  // An empty result means not found; ExpectToolsPresent tests for exactly that.
  return std::string();
}

// Runs a shell command and returns what it wrote to standard output. If the pipe cannot be opened
// the result is empty, which the callers' comparisons then report as a mismatch.
std::string Run(const std::string& command)
{
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r"))
  {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    {
      // The byte count is passed along because decoded pixels contain zero bytes, at which a plain
      // C string would end.
      output.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return output;
}

// "codec,width,height,frames" as ffprobe reads the movie (it decodes every
// frame to count them); its error messages, if any, come along.
std::string Probe(const std::string& movie)
{
  // Error messages are merged into the output, so one line of complaint is enough to break the
  // callers' exact comparison. ffprobe prints the fields in its own order, with the rate before
  // the count: "mjpeg,64,48,10/1,5". The path stands between single quotes and so must not contain
  // one.
  return Run(FindTool("ffprobe") +
    " -v error -count_frames -select_streams v:0"
    " -show_entries stream=codec_name,width,height,nb_read_frames,r_frame_rate"
    " -of csv=p=0 '" +
    movie + "' 2>&1");
}

// Every frame decoded by ffmpeg to RGB, rows top first.
std::string Decode(const std::string& movie)
{
  // Error messages are kept out of the pixel data here. A movie that fails to decode shows up as a
  // wrong byte count in ExpectMovie.
  return Run(
    FindTool("ffmpeg") + " -v error -i '" + movie + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}

// Returns void because ASSERT macros leave the enclosing function with a plain return; the same
// holds for the other checking helpers.
void ExpectToolsPresent()
{
  for (const char* tool : { "ffprobe", "ffmpeg" })
  {
    ASSERT_FALSE(FindTool(tool).empty())
      << tool << " was not found (in /usr/bin or on the PATH); the movie tests need it: "
      << "apt-get install --no-install-recommends ffmpeg";
  }
}

// Reads four bytes as a little-endian number, as RIFF stores them: 01 02 00 00 gives 0x201 = 513.
// Reading past the end throws, because of at().
std::uint32_t U32(const std::string& bytes, std::size_t at)
{
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
  {
    // Starting from the last byte puts the first one lowest. The cast stops bytes from 0x80 up
    // being sign-extended and spoiling the higher bits.
    v = (v << 8) | static_cast<unsigned char>(bytes.at(at + k));
  }
  return v;
}

// Position and length of a chunk's contents. The eight header bytes and the pad byte are not
// counted, and for a LIST neither is its four-byte type.
struct Chunk
{
  std::size_t Data = 0; // where its contents start
  std::uint32_t Size = 0;
};

// The chunks of a RIFF file by path ("hdrl/strl/strh", "movi/00dc#3",
// "idx1"); every size must fit inside its parent.
void WalkChunks(const std::string& bytes, std::size_t begin, std::size_t end,
  const std::string& prefix, std::map<std::string, Chunk>& chunks)
{
  // Counts repeated ids within this one parent; each recursive call starts its own count.
  std::map<std::string, int> seen;
  std::size_t at = begin;
  while (at < end)
  {
    // This must hold before the id and size are read, as both lie in these eight bytes.
    ASSERT_LE(at + 8, end) << "chunk header past its parent at " << at;
    std::string id = bytes.substr(at, 4);
    const std::uint32_t size = U32(bytes, at + 4);
    ASSERT_LE(at + 8 + size, end) << id << " at " << at << " overruns its parent";
    if (id == "LIST")
    {
      // The contents of a LIST begin with its type, so a smaller size would make size - 4 below
      // wrap round to a huge number.
      ASSERT_GE(size, 4u) << "LIST at " << at;
      const std::string list = bytes.substr(at + 8, 4);
      // The children start after id, size and list type, 4 + 4 + 4 = 12 bytes, and end where the
      // list's contents end.
      WalkChunks(bytes, at + 12, at + 8 + size, prefix + list + "/", chunks);
      // A failed ASSERT in the nested call returns from that call alone, so the failure has to be
      // passed up by hand.
      if (::testing::Test::HasFatalFailure())
      {
        return;
      }
      // Lists are not numbered: a second list of the same type under the same parent would replace
      // the first in the map.
      chunks[prefix + list] = { at + 12, size - 4 };
    }
    else
    {
      const int n = seen[id]++;
      // The first chunk of an id has no suffix and the next ones count from 1, so the third frame
      // is "movi/00dc#2".
      chunks[prefix + id + (n ? "#" + std::to_string(n) : "")] = { at + 8, size };
    }
    // RIFF chunks start at even offsets, and the pad byte is not part of the stored size: a size
    // of 5 advances by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  // Catches a missing pad byte after the last child, where the step above would go beyond the
  // parent's end.
  ASSERT_EQ(at, end);
}

// Checks the file's structure: headers, one JPEG per '00dc' chunk, and an
// index pointing at each of them as a key frame.
void ExpectWellFormed(const std::string& path, int width, int height, int frames, int rate)
{
  const std::string bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), 12u);
  ASSERT_EQ(bytes.substr(0, 4), "RIFF");
  ASSERT_EQ(bytes.substr(8, 4), "AVI ");
  // The RIFF size leaves out the "RIFF" id and the size field itself, hence the 8.
  ASSERT_EQ(U32(bytes, 4), bytes.size() - 8);
  std::map<std::string, Chunk> chunks;
  WalkChunks(bytes, 12, bytes.size(), "", chunks);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The lookups below use operator[], which would quietly insert an empty chunk at offset 0 for a
  // missing id, so presence is settled first.
  for (const char* id : { "hdrl/avih", "hdrl/strl/strh", "hdrl/strl/strf", "movi", "idx1" })
  {
    ASSERT_TRUE(chunks.count(id)) << id;
  }
  const std::size_t avih = chunks["hdrl/avih"].Data;
  // Integer division, as at 30 frames per second, where 33333 is expected.
  EXPECT_EQ(U32(bytes, avih), 1000000u / rate);   // microseconds per frame
  EXPECT_EQ(U32(bytes, avih + 12) & 0x10, 0x10u); // has an index
  EXPECT_EQ(U32(bytes, avih + 16), static_cast<std::uint32_t>(frames));
  EXPECT_EQ(U32(bytes, avih + 24), 1u); // streams
  EXPECT_EQ(U32(bytes, avih + 32), static_cast<std::uint32_t>(width));
  EXPECT_EQ(U32(bytes, avih + 36), static_cast<std::uint32_t>(height));
  const std::size_t strh = chunks["hdrl/strl/strh"].Data;
  EXPECT_EQ(bytes.substr(strh, 8), "vidsMJPG");
  // The stream stores its rate as a fraction, with the scale at offset 20 and the rate at offset
  // 24. Comparing the product accepts any scale, such as 10/1 or 10000/1000.
  EXPECT_EQ(U32(bytes, strh + 24), static_cast<std::uint32_t>(rate) * U32(bytes, strh + 20));
  EXPECT_EQ(U32(bytes, strh + 32), static_cast<std::uint32_t>(frames));
  const std::size_t strf = chunks["hdrl/strl/strf"].Data;
  EXPECT_EQ(bytes.substr(strf + 16, 4), "MJPG");

  // Index offsets count from the "movi" type itself, four bytes before the list's first child. The
  // first frame's header therefore has offset 4.
  const std::size_t moviFourCC = chunks["movi"].Data - 4;
  const Chunk index = chunks["idx1"];
  // An index entry takes 16 bytes (id, flags, offset, size), so this also fixes the number of
  // entries at one per frame.
  ASSERT_EQ(index.Size, 16u * frames);
  for (int i = 0; i < frames; ++i)
  {
    SCOPED_TRACE("frame " + std::to_string(i));
    const std::string name = "movi/00dc" + (i ? "#" + std::to_string(i) : std::string());
    ASSERT_TRUE(chunks.count(name));
    const Chunk frame = chunks[name];
    const std::size_t entry = index.Data + 16 * i;
    EXPECT_EQ(bytes.substr(entry, 4), "00dc");
    EXPECT_EQ(U32(bytes, entry + 4), 0x10u); // key frame
    // The index points at a chunk's header while Data points past it, hence the 8.
    EXPECT_EQ(moviFourCC + U32(bytes, entry + 8), frame.Data - 8);
    EXPECT_EQ(U32(bytes, entry + 12), frame.Size);
    // Makes room for both two-byte markers and keeps Size - 2 from wrapping.
    ASSERT_GE(frame.Size, 4u);
    // A JPEG stream starts with the marker FF D8 and ends with FF D9. As Size excludes padding,
    // the end marker must be the last two bytes counted.
    EXPECT_EQ(bytes.substr(frame.Data, 2), "\xFF\xD8");
    EXPECT_EQ(bytes.substr(frame.Data + frame.Size - 2, 2), "\xFF\xD9");
  }
  // Numbering starts at 0, so this name would belong to a frame too many.
  EXPECT_FALSE(chunks.count("movi/00dc#" + std::to_string(frames)));
}

// Checks ffprobe's view and every decoded picture against the frames fed.
void ExpectMovie(const std::string& path, int width, int height, int frames, int rate)
{
  const std::string size = std::to_string(width) + "," + std::to_string(height);
  // The exact comparison includes the line end, so neither a warning nor a second line can slip
  // through.
  EXPECT_EQ(Probe(path),
    "mjpeg," + size + "," + std::to_string(rate) + "/1," + std::to_string(frames) + "\n");
  ExpectWellFormed(path, width, height, frames, rate);

  const std::string pixels = Decode(path);
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
  // The indexing below relies on this size; an ASSERT stops before a short output is read past its
  // end.
  ASSERT_EQ(pixels.size(), frameBytes * frames);
  for (int i = 0; i < frames; ++i)
  {
    // The middle of each half, away from the edge JPEG blurs.
    const struct
    {
      int Row;
      // Decoded rows run top first, the reverse of MakeFrame. For height 17 the samples are rows 4
      // and 12, with the top colour in rows 0 to 8.
      Colour Expected;
    } samples[] = { { height / 4, TopColour(i) }, { height - 1 - height / 4, BottomColour(i) } };
    for (const auto& sample : samples)
    {
      const std::size_t at =
        frameBytes * i + (static_cast<std::size_t>(sample.Row) * width + width / 2) * 3;
      for (int k = 0; k < 3; ++k)
      {
        // The tolerance of 12 allows for JPEG loss, yet stays well below the steps of 50 and 40
        // between neighbouring frames, so swapped frames still fail.
        EXPECT_NEAR(static_cast<unsigned char>(pixels[at + k]), sample.Expected[k], 12)
          << "frame " << i << " row " << sample.Row << " channel " << k;
      }
    }
  }
}

// Every error message the writer sends: those its observer sees and those
// that reach VTK's output window (a destructor's, once the observers are
// gone), in that order.
class ErrorLog
{
public:
  explicit ErrorLog(vtkObject* subject)
  {
    orvane::RouteVTKOutputToLog();
    // The callback writes straight into Observed through this pointer, so the object must stay at
    // its address while the observer is attached.
    this->Command->SetClientData(&this->Observed);
    this->Command->SetCallback([](vtkObject*, unsigned long, void* clientData, void* callData) {
      static_cast<std::vector<std::string>*>(clientData)
        ->push_back(orvane::VTKErrorCapture::MessageOf(static_cast<const char*>(callData)));
    });
    this->Tag = subject->AddObserver(vtkCommand::ErrorEvent, this->Command);
    this->Subject = subject;
  }
  ~ErrorLog()
  {
    // The weak pointer turns null when the subject is destroyed first, as in the "destroyed
    // without end" case; there is then no observer left to remove.
    if (this->Subject)
    {
      this->Subject->RemoveObserver(this->Tag);
    }
  }
  // A copy would leave the callback writing to the original's list, and both destructors would
  // remove the same observer.
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;
  std::vector<std::string> Messages() const
  {
    std::vector<std::string> messages = this->Observed;
    for (const auto& entry : this->Window->Entries())
    {
      // Entries below the error level are left out, so a warning in the log does not count as a
      // failure message.
      if (entry.Level >= orvane::LogLevel::Error)
      {
        messages.push_back(entry.Text);
      }
    }
    return messages;
  }
  void Clear()
  {
    this->Observed.clear();
    this->Window->Clear();
  }

private:
  vtkNew<vtkCallbackCommand> Command;
  vtkWeakPointer<vtkObject> Subject;
  unsigned long Tag = 0;
  std::vector<std::string> Observed;
  orvane::RecordingLog Window;
};

// Runs the effective user as "nobody" when the test runs as root, so that
// folder permissions apply.
class Unprivileged
{
public:
  Unprivileged()
    : WasRoot(::geteuid() == 0)
  {
    if (this->WasRoot)
    {
      // Changing just the effective user leaves the real one as root, which is what lets the
      // destructor switch back.
      EXPECT_EQ(::seteuid(65534), 0);
    }
  }
  ~Unprivileged()
  {
    if (this->WasRoot)
    {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }

private:
  bool WasRoot;
};
} // namespace

TEST(MJPEGAVIWriter, MoviesDecodeToTheFramesFed)
{
  ExpectToolsPresent();
  struct Case
  {
    const char* Name;
    int Width, Height, Components, Frames, Quality, Rate;
    bool Canvas; // fed from a source's output port instead of SetInputData
  };
  // The 33x17 case does not divide into JPEG's 8-pixel blocks, so the writer has to deal with
  // partly filled ones.
  const Case cases[] = {
    { "RGB", 64, 48, 3, 5, 95, 10, false },
    { "RGBA, odd size", 33, 17, 4, 3, 95, 10, false },
    { "one frame, low quality, 25 per second", 64, 64, 3, 1, 10, 25, false },
    { "canvas source", 40, 30, 3, 4, 80, 30, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string path = dir.File("movie.avi");
    WriteText(path, "an older movie"); // replaced only at End()

    vtkNew<vtkMJPEGAVIWriter> writer;
    // Declared after the writer and so destroyed before it, which lets the observer be detached
    // from a living object.
    ErrorLog errors(writer);
    vtkNew<vtkImageCanvasSource2D> canvas;
    if (c.Canvas)
    {
      canvas->SetScalarTypeToUnsignedChar();
      canvas->SetNumberOfScalarComponents(c.Components);
      // Extents include both ends, so width 40 is 0 to 39.
      canvas->SetExtent(0, c.Width - 1, 0, c.Height - 1, 0, 0);
      writer->SetInputConnection(canvas->GetOutputPort());
    }
    writer->SetFileName(path.c_str());
    writer->SetQuality(c.Quality);
    writer->SetRate(c.Rate);
    writer->Start();
    for (int i = 0; i < c.Frames; ++i)
    {
      if (c.Canvas)
      {
        const Colour top = TopColour(i), bottom = BottomColour(i);
        canvas->SetDrawColor(bottom[0], bottom[1], bottom[2]);
        // The bottom colour fills the whole canvas and the top colour then covers the rows from
        // Height / 2 up, giving the same split as MakeFrame.
        canvas->FillBox(0, c.Width - 1, 0, c.Height - 1);
        canvas->SetDrawColor(top[0], top[1], top[2]);
        canvas->FillBox(0, c.Width - 1, c.Height / 2, c.Height - 1);
      }
      else
      {
        // The local image pointer ends with this statement; the writer's pipeline keeps the image
        // alive until the next input replaces it.
        writer->SetInputData(MakeFrame(c.Width, c.Height, c.Components, i));
      }
      writer->Write();
    }
    // With all frames written, the old file must still be in place: the new movie appears under
    // this name at End().
    EXPECT_EQ(ReadBytes(path), "an older movie");
    writer->End();
    EXPECT_EQ(errors.Messages(), std::vector<std::string>());
    EXPECT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
    EXPECT_EQ(writer->GetError(), 0);
    EXPECT_EQ(writer->GetNumberOfFrames(), c.Frames);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{ "movie.avi" });
    ExpectMovie(path, c.Width, c.Height, c.Frames, c.Rate);
  }
}

// A frame that would take the file beyond the size limit is refused; the
// frames before it are finished as a proper movie, and the rest of the
// calls until the next Start() add nothing and say nothing more.
TEST(MJPEGAVIWriter, SizeLimitEndsTheMovieWithTheFramesSoFar)
{
  ExpectToolsPresent();
  TempDir dir;
  const std::string path = dir.File("limited.avi");
  vtkNew<vtkMJPEGAVIWriter> writer;
  EXPECT_EQ(writer->GetMaximumFileSize(), vtkTypeInt64(1) << 30);
  writer->SetMaximumFileSize(vtkTypeInt64(1) << 40);
  // A request of 2^40 bytes is cut back to 2^30, which is both the default and the upper bound.
  EXPECT_EQ(writer->GetMaximumFileSize(), vtkTypeInt64(1) << 30);

  // The size of a movie of one frame tells what a frame takes.
  writer->SetFileName(path.c_str());
  writer->SetInputData(MakeFrame(32, 32, 3, 0));
  writer->Start();
  writer->Write();
  writer->End();
  const long oneFrame = static_cast<long>(ReadBytes(path).size());

  // Created after the measuring movie, so it holds just the messages of the limited ones.
  ErrorLog errors(writer);
  // With a fixed part H and frames of about F bytes, the limit is 2H + 2F. A movie of n frames
  // takes H + nF, so n may reach 2 + H/F: two frames fit, and how many more depends on the
  // headers.
  writer->SetMaximumFileSize(oneFrame * 2);
  writer->Start();
  for (int i = 0; i < 6; ++i)
  {
    writer->SetInputData(MakeFrame(32, 32, 3, i % 2 ? 0 : 2));
    writer->Write();
  }
  writer->End();
  const std::vector<std::string> messages = errors.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The frame number is left out of the comparison, as it depends on how well the pictures
  // compress.
  EXPECT_NE(messages[0].find(
              "The movie would exceed " + std::to_string(oneFrame * 2) + " bytes with frame "),
    std::string::npos)
    << messages[0];
  EXPECT_EQ(writer->GetErrorCode(), vtkMJPEGAVIWriter::CanNotFormat);
  const int kept = writer->GetNumberOfFrames();
  EXPECT_GE(kept, 2);
  EXPECT_LT(kept, 6);
  EXPECT_LE(static_cast<long>(ReadBytes(path).size()), oneFrame * 2);
  // ffprobe must count as many frames as the writer says it kept, so the refused frame left no
  // trace. SetRate is not called in this test; 10 is the writer's default.
  EXPECT_EQ(Probe(path), "mjpeg,32,32,10/1," + std::to_string(kept) + "\n");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{ "limited.avi" });

  // A limit that not even the first frame fits: no movie at all.
  const std::string none = dir.File("none.avi");
  writer->SetFileName(none.c_str());
  // The input is still the loop's last picture, frame 0, the same one that was measured. Its movie
  // needs oneFrame bytes, one more than allowed here.
  writer->SetMaximumFileSize(oneFrame - 1);
  writer->Start();
  writer->Write();
  writer->End();
  EXPECT_EQ(writer->GetErrorCode(), vtkMJPEGAVIWriter::CanNotFormat);
  EXPECT_FALSE(FileExists(none));
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{ "limited.avi" });
}

// Every failure is reported once, with its error code, and leaves the file
// that was at FileName byte for byte and no temporary file beside it.
TEST(MJPEGAVIWriter, FailuresLeaveTheExistingFileAndNoTemporary)
{
  const std::string precious = "precious bytes of an older movie";
  struct Case
  {
    const char* Name;
    // Drives a writer that has an input and FileName set; may destroy it.
    std::function<void(vtkSmartPointer<vtkMJPEGAVIWriter>&, const TempDir&)> Run;
    unsigned long Code; // checked when the writer is still there
    std::string Message;
  };
  // Feeds frames 0 to count - 1, all 24x16 RGB; it calls neither Start nor End, which the cases
  // arrange themselves.
  auto frames = [](vtkMJPEGAVIWriter* writer, int count) {
    for (int i = 0; i < count; ++i)
    {
      writer->SetInputData(MakeFrame(24, 16, 3, i));
      writer->Write();
    }
  };
  const std::vector<Case> cases = {
    { "folder not writable",
      [](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir& dir) {
        ::chmod(dir.Path().c_str(), 0555);
        {
          // Covers Start alone, the call that has to create the file. The permissions are back
          // before Write and End, which must still add no message of their own.
          Unprivileged nobody;
          writer->Start();
        }
        ::chmod(dir.Path().c_str(), 0755);
        writer->Write();
        writer->End();
      },
      vtkErrorCode::CannotOpenFileError, "Cannot create the movie: cannot create a file beside " },
    { "folder missing",
      [&frames](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir& dir) {
        writer->SetFileName(dir.File("missing/movie.avi").c_str());
        writer->Start();
        frames(writer, 2);
        writer->End();
      },
      vtkErrorCode::CannotOpenFileError, "No such file or directory" },
    { "no file name",
      [](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        writer->SetFileName(nullptr);
        writer->Start();
        writer->End();
      },
      vtkErrorCode::NoFileNameError, "Please specify a file name" },
    { "no input",
      [](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        writer->RemoveAllInputConnections(0);
        writer->Start();
        writer->Write();
        writer->End();
      },
      vtkMJPEGAVIWriter::NoInputError, "Please specify an input" },
    { "frame size changes",
      [&frames](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        writer->Start();
        frames(writer, 3);
        // Three good frames come first, so the size is already fixed. The two frames of the old
        // size that follow must neither revive the movie nor raise a second error.
        writer->SetInputData(MakeFrame(24, 18, 3, 0));
        writer->Write();
        frames(writer, 2);
        writer->End();
      },
      vtkMJPEGAVIWriter::ChangedResolutionError,
      "The frame size changed from 24x16 to 24x18; the movie is dropped" },
    { "float pixels",
      [&frames](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        writer->Start();
        frames(writer, 1);
        vtkNew<vtkImageData> image;
        // Same size as the frame before, so the pixel type is the one thing left to object to.
        image->SetDimensions(24, 16, 1);
        image->AllocateScalars(VTK_FLOAT, 3);
        writer->SetInputData(image);
        writer->Write();
        writer->End();
      },
      vtkMJPEGAVIWriter::CanNotFormat,
      "The input must be unsigned char with 3 or 4 components (RGB or RGBA), not float with 3" },
    { "grey and alpha",
      [](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        writer->SetInputData(MakeFrame(24, 16, 2, 0));
        writer->Start();
        writer->Write();
        writer->End();
      },
      vtkMJPEGAVIWriter::CanNotFormat, "not unsigned char with 2" },
    { "a volume",
      [](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        vtkNew<vtkImageData> volume;
        volume->SetDimensions(8, 8, 2);
        volume->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
        writer->SetInputData(volume);
        writer->Start();
        writer->Write();
        writer->End();
      },
      vtkMJPEGAVIWriter::CanNotFormat, "must be a 2D image" },
    { "write before start",
      [&frames](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) { frames(writer, 1); },
      vtkMJPEGAVIWriter::InitError, "Write called before Start" },
    { "end before start",
      [](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) { writer->End(); },
      vtkMJPEGAVIWriter::InitError, "End called before Start" },
    { "end after zero frames",
      [](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        writer->Start();
        writer->End();
      },
      vtkMJPEGAVIWriter::InitError, "End called after zero frames; no movie is written" },
    { "started again without end",
      [&frames](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        writer->Start();
        frames(writer, 2);
        // The second Start drops the first movie and does not begin a usable one: the frames and
        // the End after it must leave the old file alone and stay silent.
        writer->Start();
        frames(writer, 2);
        writer->End();
      },
      vtkMJPEGAVIWriter::InitError,
      "Start called while a movie was being written; the unfinished movie is dropped" },
    { "destroyed without end",
      [&frames](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        writer->Start();
        frames(writer, 2);
        // This releases the last reference, as ErrorLog holds a weak one, so the destructor runs
        // here, and its message arrives through the output window.
        writer = nullptr;
      },
      0, "The writer was destroyed before End; the unfinished movie is dropped" },
    { "disk full",
      [&frames](vtkSmartPointer<vtkMJPEGAVIWriter>& writer, const TempDir&) {
        // The limit object lives until the case returns, so it is gone before the good movie is
        // made below.
        FileSizeLimit limit(2000);
        writer->Start();
        frames(writer, 10);
        writer->End();
      },
      vtkErrorCode::OutOfDiskSpaceError, "Cannot write the movie: " },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string path = dir.File("movie.avi");
    WriteText(path, precious);
    auto writer = vtkSmartPointer<vtkMJPEGAVIWriter>::New();
    ErrorLog errors(writer);
    // The state each case may count on; several then replace the name or the input.
    writer->SetFileName(path.c_str());
    writer->SetInputData(MakeFrame(24, 16, 3, 0));

    c.Run(writer, dir);

    const std::vector<std::string> messages = errors.Messages();
    // One message exactly, even when further calls follow the failure. The ASSERT also protects
    // messages[0] below.
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_NE(messages[0].find(c.Message), std::string::npos) << messages[0];
    if (writer)
    {
      EXPECT_EQ(writer->GetErrorCode(), c.Code);
      EXPECT_EQ(writer->GetError(), 1);
    }
    EXPECT_EQ(ReadBytes(path), precious);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{ "movie.avi" });

    // The same writer makes a good movie afterwards.
    if (writer)
    {
      errors.Clear();
      // Name and input are set again because some cases cleared or replaced them. The failed state
      // itself must be cleared by Start.
      writer->SetFileName(path.c_str());
      writer->SetInputData(MakeFrame(24, 16, 3, 0));
      writer->Start();
      writer->Write();
      writer->End();
      EXPECT_EQ(errors.Messages(), std::vector<std::string>());
      EXPECT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
      EXPECT_EQ(writer->GetError(), 0);
      // The four bytes show that the old text, which begins with "prec", has now been replaced.
      EXPECT_EQ(ReadBytes(path).substr(0, 4), "RIFF");
    }
  }
}
