// Files put in place atomically: the one-call write and the streaming one.

#include <AtomicFileWrite.h>
#include <FileSizeLimit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using orvane::AtomicFileStream;
using orvane::WriteFileAtomically;
using orvane_test::FileSizeLimit;

namespace
{
// A fresh folder under the system's temporary folder, removed with
// everything in it at the end of the test. (The shared test helpers live
// above the scene; this module's tests do not link them.)
class ScratchFolder
{
public:
  ScratchFolder()
  {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-core-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
    {
      throw std::runtime_error("cannot create a temporary folder");
    }
    this->Dir = buffer.data();
  }
  ~ScratchFolder()
  {
    ::nftw(
      this->Dir.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
  }
  std::string File(const std::string& name) const { return this->Dir + "/" + name; }
  std::vector<std::string> Names() const
  {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(this->Dir.c_str()))
    {
      while (dirent* entry = ::readdir(dir))
      {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
          names.push_back(name);
        }
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::string Dir;
};

void WriteText(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes `text` to `target` one way or the other.
struct WriteWay
{
  const char* Name;
  std::function<bool(const std::string& target, const std::string& text)> Write;
};

const std::vector<WriteWay>& WriteWays()
{
  static const std::vector<WriteWay> ways = {
    { "function",
      [](const std::string& target, const std::string& text) {
        return WriteFileAtomically(target, [&](const std::string& temporary) {
          WriteText(temporary, text);
          return true;
        });
      } },
    { "stream",
      [](const std::string& target, const std::string& text) {
        AtomicFileStream stream;
        return stream.Open(target) &&
          std::fwrite(text.data(), 1, text.size(), stream.Stream()) == text.size() &&
          stream.Commit();
      } },
  };
  return ways;
}

} // namespace

// Both ways follow the same rules: a symbolic link at the target is kept
// and the file it points to replaced with the permission bits it had; a
// new file gets 0666 less the umask; nothing else is left in the folder.
TEST(AtomicFileWrite, BothWaysReplaceFilesUnderTheSameRules)
{
  for (const WriteWay& way : WriteWays())
  {
    SCOPED_TRACE(way.Name);
    ScratchFolder dir;
    const std::string real = dir.File("real.dat");
    const std::string link = dir.File("link.dat");
    WriteText(real, "old");
    ::chmod(real.c_str(), 0640);
    ASSERT_EQ(::symlink("real.dat", link.c_str()), 0);

    ASSERT_TRUE(way.Write(link, "replaced"));
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(real), "replaced");
    EXPECT_EQ(ModeOf(real), 0640u);

    const mode_t oldMask = ::umask(027);
    const bool written = way.Write(dir.File("new.dat"), "fresh");
    ::umask(oldMask);
    ASSERT_TRUE(written);
    EXPECT_EQ(ReadBytes(dir.File("new.dat")), "fresh");
    EXPECT_EQ(ModeOf(dir.File("new.dat")), 0640u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{ "link.dat", "new.dat", "real.dat" }));
  }
}

// While the stream is open the target keeps its old bytes and the data
// sits in a hidden file beside it (with the same extension), which can be
// patched in place before the commit.
TEST(AtomicFileStream, TargetChangesOnlyAtCommit)
{
  ScratchFolder dir;
  const std::string target = dir.File("movie.avi");
  WriteText(target, "old movie");

  AtomicFileStream stream;
  ASSERT_TRUE(stream.Open(target));
  EXPECT_EQ(stream.TargetPath(), target);
  const std::string temporary = stream.TemporaryPath();
  EXPECT_EQ(temporary.rfind(dir.File(".movie.avi.orvane-"), 0), 0u) << temporary;
  EXPECT_EQ(temporary.substr(temporary.size() - 4), ".avi");
  std::fputs("XXXX frames", stream.Stream());
  ASSERT_EQ(::fseeko(stream.Stream(), 0, SEEK_SET), 0);
  std::fputs("head", stream.Stream());
  EXPECT_EQ(ReadBytes(target), "old movie");

  std::string error;
  ASSERT_TRUE(stream.Commit(&error)) << error;
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(ReadBytes(target), "head frames");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{ "movie.avi" });
  EXPECT_FALSE(stream.Commit(&error));
  EXPECT_EQ(error, "no file is open");
}

// Every way of not committing removes the temporary file and leaves the
// target as it was: Abandon(), opening again, destruction, and a commit
// after a write or a flush that failed (a file size limit stands in for a
// full disk).
TEST(AtomicFileStream, UncommittedDataNeverReachesTheTarget)
{
  const std::string big(64 * 1024, 'x');
  struct Case
  {
    const char* Name;
    std::function<void(const std::string& target)> Run;
  };
  const std::vector<Case> cases = {
    { "abandon",
      [](const std::string& target) {
        AtomicFileStream stream;
        ASSERT_TRUE(stream.Open(target));
        std::fputs("new", stream.Stream());
        stream.Abandon();
        EXPECT_FALSE(stream.IsOpen());
        stream.Abandon();
      } },
    { "open again",
      [](const std::string& target) {
        AtomicFileStream stream;
        ASSERT_TRUE(stream.Open(target));
        std::fputs("new", stream.Stream());
        ASSERT_TRUE(stream.Open(target + ".other"));
        stream.Abandon();
      } },
    { "destruction",
      [](const std::string& target) {
        AtomicFileStream stream;
        ASSERT_TRUE(stream.Open(target));
        std::fputs("new", stream.Stream());
      } },
    { "failed write",
      [&big](const std::string& target) {
        // A large write goes to the file at once and fails there; the
        // stream's error flag stops the commit.
        AtomicFileStream stream;
        ASSERT_TRUE(stream.Open(target));
        std::string error;
        bool committed = true;
        {
          FileSizeLimit limit(4096);
          EXPECT_LT(std::fwrite(big.data(), 1, big.size(), stream.Stream()), big.size());
          committed = stream.Commit(&error);
        }
        EXPECT_FALSE(committed);
        EXPECT_EQ(error, "writing " + target + " failed");
        EXPECT_FALSE(stream.IsOpen());
      } },
    { "failed flush",
      [](const std::string& target) {
        // A small write only fills the stream's buffer; the commit's flush
        // meets the failure.
        AtomicFileStream stream;
        ASSERT_TRUE(stream.Open(target));
        std::string error;
        bool committed = true;
        {
          FileSizeLimit limit(10);
          EXPECT_EQ(std::fwrite("0123456789abcdef", 1, 16, stream.Stream()), 16u);
          committed = stream.Commit(&error);
        }
        EXPECT_FALSE(committed);
        EXPECT_EQ(error, "cannot write " + target + ": File too large");
      } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    ScratchFolder dir;
    const std::string target = dir.File("keep.dat");
    WriteText(target, "precious");
    c.Run(target);
    EXPECT_EQ(ReadBytes(target), "precious");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{ "keep.dat" });
  }
}

TEST(AtomicFileStream, OpenFailsWithoutCreatingAnything)
{
  ScratchFolder dir;
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  WriteText(dir.File("plain"), "");
  const struct
  {
    std::string Target;
    std::string Error;
  } cases[] = {
    { "", "empty file name" },
    { dir.File("folder"), dir.File("folder") + " is a directory" },
    { dir.File("missing/x.avi"),
      "cannot create a file beside " + dir.File("missing/x.avi") + ": No such file or directory" },
    { dir.File("plain/x.avi"),
      "cannot create a file beside " + dir.File("plain/x.avi") + ": Not a directory" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Target);
    AtomicFileStream stream;
    std::string error;
    EXPECT_FALSE(stream.Open(c.Target, &error));
    EXPECT_EQ(error, c.Error);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Stream(), nullptr);
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{ "folder", "plain" }));
}

namespace
{
bool WriteWord(const std::string& path, const std::string& word)
{
  std::ofstream out(path, std::ios::binary);
  out << word;
  return static_cast<bool>(out);
}
} // namespace

TEST(OutputSet, PutsEveryOutputInPlaceTogetherOrNone)
{
  ScratchFolder folder;
  WriteText(folder.File("old.txt"), "old");
  {
    // A failed output: the ones staged before it go too, the old file stays.
    orvane::OutputSet outputs;
    ASSERT_TRUE(outputs.Stage(
      folder.File("old.txt"), [](const std::string& t) { return WriteWord(t, "new"); }));
    ASSERT_TRUE(outputs.StageFolder(folder.File("texts")));
    ASSERT_TRUE(outputs.Stage(
      folder.File("texts/a.txt"), [](const std::string& t) { return WriteWord(t, "a"); }));
    std::string why;
    EXPECT_FALSE(outputs.Stage(
      folder.File("b.txt"), [](const std::string&) { return false; }, &why));
    EXPECT_NE(why.find("b.txt"), std::string::npos) << why;
  }
  EXPECT_EQ(folder.Names(), std::vector<std::string>({ "old.txt" }));
  EXPECT_EQ(ReadBytes(folder.File("old.txt")), "old");

  orvane::OutputSet outputs;
  ASSERT_TRUE(outputs.Stage(
    folder.File("old.txt"), [](const std::string& t) { return WriteWord(t, "new"); }));
  ASSERT_TRUE(outputs.StageFolder(folder.File("texts")));
  ASSERT_TRUE(outputs.Stage(
    folder.File("texts/a.txt"), [](const std::string& t) { return WriteWord(t, "a"); }));
  EXPECT_EQ(ReadBytes(folder.File("old.txt")), "old");
  ASSERT_TRUE(outputs.Commit());
  EXPECT_EQ(folder.Names(), std::vector<std::string>({ "old.txt", "texts" }));
  EXPECT_EQ(ReadBytes(folder.File("old.txt")), "new");
  EXPECT_EQ(ReadBytes(folder.File("texts/a.txt")), "a");
}

TEST(OutputSet, AnInterruptHandlerRemovesWhatWasNotYetInPlace)
{
  ScratchFolder folder;
  // The child stages outputs and a streamed file, then is interrupted by a
  // handler that ends it the way orvane-cli's second Ctrl-C does.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    std::signal(SIGINT, [](int) {
      orvane::RemovePendingTemporaryFiles();
      ::_exit(3);
    });
    orvane::OutputSet outputs;
    AtomicFileStream stream;
    const bool staged = outputs.StageFolder(folder.File("texts")) &&
      outputs.Stage(
        folder.File("texts/a.txt"), [](const std::string& t) { return WriteWord(t, "a"); }) &&
      outputs.Stage(folder.File("b.vtk"), [](const std::string& t) { return WriteWord(t, "b"); }) &&
      stream.Open(folder.File("movie.avi"));
    if (!staged)
    {
      ::_exit(4);
    }
    std::raise(SIGINT);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(folder.Names().empty()) << folder.Names().front();
}
