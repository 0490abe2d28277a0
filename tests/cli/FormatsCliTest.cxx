// orvane-cli info and convert on ARANZ, text point, 3dMD, landmark and
// multi-texture OBJ files, and OBJ files written with their texture.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
std::string ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& content)
{
  std::ofstream(path, std::ios::binary) << content;
}

struct CliFormats : ::testing::Test
{
  CliFormats()
  {
    char pattern[] = "/tmp/orvane-cli-formats-XXXXXX";
    this->Root = ::mkdtemp(pattern);
  }
  ~CliFormats() override { fs::remove_all(this->Root); }

  RunResult Run(std::vector<std::string> words) const { return RunCli(words, this->Root); }
  std::string File(const std::string& name) const { return (this->Root / name).string(); }

  fs::path Root;
};
} // namespace

TEST_F(CliFormats, ConvertsBetweenTextPointsAndARANZ)
{
  WriteFile(File("scan.csv"), "x,y,z,value\n1.5,2,3,0.25\n4,5,6,0.75\n");
  RunResult r = Run({ "convert", File("scan.csv"), File("scan.aranz") });
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadFile(File("scan.aranz")).substr(0, 68),
    "%ARANZ-1.0\n[index]\nLocation Double 3 3;\nValue Double 3;\n[ascii]\n0\n0\n");

  r = Run({ "convert", "--write-scalars", File("scan.aranz"), File("back.txt") });
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadFile(File("back.txt")), "0 0 0 0\n1.5 2 3 0.25\n4 5 6 0.75\n");

  r = Run({ "info", File("scan.aranz"), File("back.txt") });
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("scan\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("back\n"), std::string::npos) << r.Out;
}

TEST_F(CliFormats, InfoOnLandmarksThreeDMDAndTexturedObj)
{
  WriteFile(File("marks.pp"),
    "<PickedPoints><point x=\"1\" y=\"2\" z=\"3\" active=\"1\" name=\"a\"/>"
    "<point x=\"4\" y=\"5\" z=\"6\" active=\"0\" name=\"b\"/></PickedPoints>\n");
  WriteFile(File("face.3dmtxt"), "12 position (1.5, 2, 3) normal (0, 0, 2) 0.25 4 7\n");
  WriteFile(
    File("head.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nusemtl a\nf 1 2 3\nusemtl b\nf 2 4 3\n");
  RunResult r = Run({ "info", File("marks.pp"), File("face.3dmtxt"), File("head.obj") });
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* name : { "marks\n", "face\n", "head_0\n", "head_1\n" })
    EXPECT_NE(r.Out.find(name), std::string::npos) << name << r.Out;

  // A landmark file without landmarks and an ARANZ file that ends early.
  WriteFile(File("none.pp"), "<PickedPoints/>\n");
  WriteFile(File("short.aranz"), "%ARANZ-1.0\n[index]\nLocation Double 3 2;\n[ascii]\n1 2 3\n");
  for (const char* name : { "none.pp", "short.aranz" })
  {
    r = Run({ "info", File(name) });
    EXPECT_EQ(r.Status, 1) << name;
    EXPECT_NE(r.Err.find("Could not read " + File(name)), std::string::npos) << r.Err;
  }
}

TEST_F(CliFormats, NumbersAreTheSameUnderADecimalCommaLocale)
{
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const bool installed = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  if (!installed)
  {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  }
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  WriteFile(File("fraction.ply"),
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n0.5 0 0\n1.5 0 0\n0 1.25 -2.75\n");
  const RunResult converted = Run({ "convert", File("fraction.ply"), File("fraction.xyz") });
  const RunResult scaled =
    Run({ "transform", File("fraction.xyz"), "--scale", "0.5", "-o", File("half.ply") });
  const RunResult back = Run({ "convert", File("half.ply"), File("half.xyz") });
  ::unsetenv("LC_ALL");
  ASSERT_EQ(converted.Status, 0) << converted.Err;
  EXPECT_NE(ReadFile(File("fraction.xyz")).find("0 1.25 -2.75"), std::string::npos)
    << ReadFile(File("fraction.xyz"));
  ASSERT_EQ(scaled.Status, 0) << scaled.Err;
  ASSERT_EQ(back.Status, 0) << back.Err;
  EXPECT_NE(ReadFile(File("half.xyz")).find("0 0.625 -1.375"), std::string::npos)
    << ReadFile(File("half.xyz"));
}

TEST_F(CliFormats, ATexturedObjConvertsWithItsMaterialAndPictureOrLeavesNothing)
{
  const std::string png(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
    "\x01\x08\x00\x00\x00\x00\xd1\x49\x20\x56\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63\x10\x68"
    "\x00\x00\x00\xa3\x00\x91\x0e\x65\x2b\xb0\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    68);
  WriteFile(File("grey.png"), png);
  WriteFile(File("in.mtl"), "newmtl skin\nmap_Kd grey.png\n");
  WriteFile(File("in.obj"),
    "mtllib in.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
    "usemtl skin\nf 1/1 2/2 3/3\n");
  fs::create_directory(this->Root / "out");
  const auto listing = [this] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(this->Root / "out"))
    {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  RunResult r = Run({ "convert", File("in.obj"), File("out/scan.obj") });
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(listing(), (std::vector<std::string>{ "scan.mtl", "scan.obj", "scan.png" }));
  EXPECT_EQ(ReadFile(File("out/scan.obj")).rfind("mtllib scan.mtl\n", 0), 0u);
  EXPECT_NE(ReadFile(File("out/scan.mtl")).find("map_Kd scan.png"), std::string::npos);
  r = Run({ "info", File("out/scan.obj") });
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err.find("texture"), std::string::npos) << r.Err;

  // The material library cannot be written (a folder has its name): the
  // command fails and writes none of the three; the OBJ file there stays.
  WriteFile(File("out/kept.obj"), "v 0 0 0\n");
  fs::create_directory(this->Root / "out" / "kept.mtl");
  const std::vector<std::string> before = listing();
  r = Run({ "convert", File("in.obj"), File("out/kept.obj") });
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("kept.mtl"), std::string::npos) << r.Err;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(ReadFile(File("out/kept.obj")), "v 0 0 0\n");
}
