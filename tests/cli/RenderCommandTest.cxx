// orvane-cli render and movie, run as a user on a server would: without a
// display, so that they start Xvfb themselves.

#include "TestData.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/wait.h>

using namespace orvane_test;

namespace
{
struct CliRun
{
  int Status = -1;
  std::string Err;
};

// orvane-cli with DISPLAY unset.
CliRun Cli(const TempDir& dir, const std::string& arguments)
{
  const std::string err = dir.File("stderr.txt");
  const std::string command =
    "env -u DISPLAY '" ORVANE_CLI_PATH "' " + arguments + " 2>'" + err + "' >/dev/null";
  const int raw = std::system(command.c_str());
  CliRun run;
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.Err = ReadBytes(err);
  return run;
}

std::string Output(const std::string& command)
{
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r"))
  {
    std::array<char, 256> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe))
    {
      text += buffer.data();
    }
    ::pclose(pipe);
  }
  return text;
}

struct Render : ::testing::Test
{
  Render()
  {
    // A sphere with a scalar array "Height" (its z).
    vtkSmartPointer<vtkPolyData> sphere = MakeSphere(1.0, 0, 0, 0, 24);
    std::vector<double> height;
    for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
    {
      height.push_back(sphere->GetPoint(i)[2]);
    }
    SetScalars(sphere, height);
    sphere->GetPointData()->GetScalars()->SetName("Height");
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetInputData(sphere);
    writer->SetFileName(dir.File("sphere.vtk").c_str());
    writer->Write();
    vtkSmartPointer<vtkPolyData> box = MakeSphere(0.4, 1.5, 0, 0, 8);
    writer->SetInputData(box);
    writer->SetFileName(dir.File("small.vtk").c_str());
    writer->Write();
  }
  std::string Files() const
  {
    return "'" + dir.File("sphere.vtk") + "' '" + dir.File("small.vtk") + "'";
  }
  TempDir dir;
};

vtkSmartPointer<vtkImageData> ReadPNG(const std::string& path)
{
  vtkNew<vtkPNGReader> reader;
  if (!reader->CanReadFile(path.c_str()))
  {
    return nullptr;
  }
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkSmartPointer<vtkImageData> image = reader->GetOutput();
  return image;
}
} // namespace

TEST_F(Render, PicturesOfFilesWithoutADisplay)
{
  const CliRun front =
    Cli(dir, "render " + Files() + " -o '" + dir.File("front.png") + "' --size 320x240");
  ASSERT_EQ(front.Status, 0) << front.Err;
  vtkSmartPointer<vtkImageData> image = ReadPNG(dir.File("front.png"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetDimensions()[0], 320);
  EXPECT_EQ(image->GetDimensions()[1], 240);

  // Another camera, colours by a named array with its bar, a camera file:
  // each a different picture.
  std::ofstream(dir.File("view.ovc")) << "0 0 -6\n0 0 0\n30\n0 1 0\n0.1 100\n";
  const struct
  {
    const char* Name;
    std::string Options;
  } variants[] = {
    { "left.png", "--camera left" },
    { "height.png", "--scalars Height --colormap hot --scalar-bar" },
    { "file.png", "--camera '" + dir.File("view.ovc") + "'" },
    { "white.png", "--background 255,255,255" },
  };
  const std::string frontBytes = ReadBytes(dir.File("front.png"));
  for (const auto& v : variants)
  {
    SCOPED_TRACE(v.Name);
    const CliRun run =
      Cli(dir, "render " + Files() + " -o '" + dir.File(v.Name) + "' --size 320x240 " + v.Options);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(ReadBytes(dir.File(v.Name)), frontBytes);
  }

  // Vectors are words, and the one-word forms are read as well: the same
  // picture either way.
  const CliRun words = Cli(dir,
    "render " + Files() + " -o '" + dir.File("words.png") + "' --size 320 240 --background 0 0 0");
  ASSERT_EQ(words.Status, 0) << words.Err;
  const CliRun joined = Cli(dir,
    "render " + Files() + " -o '" + dir.File("joined.png") + "' --size=320x240 --background 0,0,0");
  ASSERT_EQ(joined.Status, 0) << joined.Err;
  EXPECT_EQ(ReadBytes(dir.File("words.png")), frontBytes);
  EXPECT_EQ(ReadBytes(dir.File("joined.png")), frontBytes);

  // Mistakes are refused with the reason and write nothing: a missing word
  // as a usage error, a value out of range as a failure.
  const struct
  {
    const char* Options;
    const char* Reason;
    int Status;
  } refused[] = {
    { "--size 320", "--size", 2 },
    { "--size 8 8", "--size", 1 },
    { "--camera sideways", "--camera", 1 },
    { "--background 1,2", "--background", 2 },
    { "--background 0 0 300", "--background", 1 },
    { "--scalars Missing", "Missing", 1 },
    { "--colormap jet", "jet", 1 },
  };
  for (const auto& r : refused)
  {
    SCOPED_TRACE(r.Options);
    const CliRun run =
      Cli(dir, "render " + Files() + " -o '" + dir.File("bad.png") + "' " + r.Options);
    EXPECT_EQ(run.Status, r.Status);
    EXPECT_NE(run.Err.find(r.Reason), std::string::npos) << run.Err;
    EXPECT_FALSE(FileExists(dir.File("bad.png")));
  }
  // Outputs that cannot be written are refused before anything is drawn,
  // as a usage error.
  const struct
  {
    const char* Command;
    const char* Output;
    const char* Reason;
  } unwritable[] = {
    { "render", "bad.gif", "Pictures are written as" },
    { "render", "nodir/bad.png", "does not exist" },
    { "render --transparent", "bad.jpg", "transparent background" },
    { "movie --turntable 3", "bad.mp4", "Movies are written as" },
    { "movie --turntable 3", "nodir/bad.avi", "does not exist" },
  };
  for (const auto& u : unwritable)
  {
    SCOPED_TRACE(u.Output);
    const CliRun run =
      Cli(dir, std::string(u.Command) + " " + Files() + " -o '" + dir.File(u.Output) + "'");
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(u.Reason), std::string::npos) << run.Err;
    EXPECT_FALSE(FileExists(dir.File(u.Output)));
  }
}

TEST_F(Render, TurntableMovies)
{
  const CliRun avi = Cli(
    dir, "movie " + Files() + " --turntable 12 --size 320x240 -o '" + dir.File("turn.avi") + "'");
  ASSERT_EQ(avi.Status, 0) << avi.Err;
  const std::string probe =
    Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
           "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
      dir.File("turn.avi") + "'");
  EXPECT_EQ(probe, "mjpeg,320,240,12\n");

  const CliRun bmp =
    Cli(dir, "movie " + Files() + " --turntable 5 --size 64x48 -o '" + dir.File("frame.bmp") + "'");
  ASSERT_EQ(bmp.Status, 0) << bmp.Err;
  for (int i = 1; i <= 5; ++i)
  {
    EXPECT_TRUE(FileExists(dir.File("frame0000000" + std::to_string(i) + ".bmp"))) << i;
  }
  EXPECT_FALSE(FileExists(dir.File("frame00000006.bmp")));
}

TEST_F(Render, DistancesOfACompareAreNamedInEveryFormat)
{
  for (const char* name : { "compared.vtk", "compared.vtp", "compared.ply" })
  {
    SCOPED_TRACE(name);
    const std::string compared = dir.File(name);
    const CliRun compare = Cli(dir,
      "compare '" + dir.File("small.vtk") + "' '" + dir.File("sphere.vtk") + "' -o '" + compared +
        "'");
    ASSERT_EQ(compare.Status, 0) << compare.Err;
    const CliRun picture = Cli(dir,
      "render '" + compared + "' -o '" + dir.File("distances.png") +
        "' --size 64 48 --scalars Distance");
    EXPECT_EQ(picture.Status, 0) << picture.Err;
  }
}
