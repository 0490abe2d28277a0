// MeshLab picked-point files.
#include "CLandmarkCollection.h"
#include "TestData.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <Log.h>

#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvane;

using namespace orvane_test;

namespace
{
std::string PickedPoints(const std::string& points)
{
  return "<!DOCTYPE PickedPoints>\n<PickedPoints>\n <DocumentData>\n"
         "  <DataFileName name=\"head.ply\"/>\n  <point x=\"99\" y=\"99\" z=\"99\" active=\"1\"/>\n"
         " </DocumentData>\n" +
    points + "</PickedPoints>\n";
}

struct Read
{
  bool Ok;
  std::string Errors;
};

Read ReadFile(CLandmarkCollection& landmarks, const std::string& path)
{
  orvane::RecordingLog log;
  const bool ok = landmarks.ReadLandmarkFile(path);
  return { ok, log->Text() };
}
} // namespace

TEST(Landmarks, PointElementsBecomeACloudWithActiveScalars)
{
  TempDir dir;
  WriteText(dir.File("l.pp"),
    PickedPoints(" <point x=\"1\" y=\"2\" z=\"3\" active=\"1\" name=\"nose\"/>\n"
                 " <Point x=\"7\" y=\"7\" z=\"7\" active=\"1\"/>\n"
                 " <point x=\"-1.5e2\" y=\" 0 \" z=\"0.25\" active=\"0\"/>\n"
                 " <point x=\"4\" y=\"5\" z=\"6\" active=\"1\" name=\"chin\"><point x=\"8\" "
                 "y=\"8\" z=\"8\" active=\"1\"/></point>\n"));
  CLandmarkCollection landmarks;
  Read r = ReadFile(landmarks, dir.File("l.pp"));
  ASSERT_TRUE(r.Ok) << r.Errors;
  const auto& list = landmarks.GetLandmarks();
  ASSERT_EQ(list.size(), 3u); // only direct children named "point"
  EXPECT_EQ(list[0].Id, 1);
  EXPECT_EQ(list[0].Name, "nose");
  EXPECT_EQ(list[1].Id, 2);
  EXPECT_EQ(list[1].Name, "");
  EXPECT_DOUBLE_EQ(list[1].X, -150);
  EXPECT_EQ(list[2].Name, "chin");
  vtkSmartPointer<vtkPolyData> cloud = landmarks.GetLandmarksAsPolyData();
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->GetNumberOfPoints(), 3);
  EXPECT_EQ(cloud->GetNumberOfVerts(), 3);
  vtkDataArray* active = cloud->GetPointData()->GetScalars();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->GetDataType(), VTK_DOUBLE);
  EXPECT_DOUBLE_EQ(active->GetTuple1(0), 1);
  EXPECT_DOUBLE_EQ(active->GetTuple1(1), 0);
  EXPECT_DOUBLE_EQ(active->GetTuple1(2), 1);
  EXPECT_DOUBLE_EQ(cloud->GetPoint(2)[2], 6);

  // A second read replaces the list.
  WriteText(dir.File("two.pp"), PickedPoints(" <point x=\"0\" y=\"0\" z=\"0\" active=\"1\"/>\n"));
  ASSERT_TRUE(ReadFile(landmarks, dir.File("two.pp")).Ok);
  EXPECT_EQ(landmarks.GetLandmarks().size(), 1u);
}

TEST(Landmarks, FailuresAndTheirMessages)
{
  TempDir dir;
  struct Case
  {
    const char* Name;
    std::string Text;
    bool Ok;
    const char* Error;
    size_t Kept; ///< landmarks in the list afterwards (it held one before)
  } cases[] = {
    { "only document data", PickedPoints(""), true, "", 0 },
    { "missing y",
      PickedPoints(
        " <point x=\"1\" y=\"2\" z=\"3\" active=\"1\"/>\n <point x=\"1\" z=\"3\" active=\"1\"/>\n"
        " <point x=\"1\" y=\"2\" z=\"3\" active=\"1\"/>\n"),
      false, "problem parsing y coord\n", 1 },
    { "x not a number", PickedPoints(" <point x=\"one\" y=\"2\" z=\"3\" active=\"1\"/>\n"), false,
      "problem parsing x coord\n", 0 },
    { "z with trailing text", PickedPoints(" <point x=\"1\" y=\"2\" z=\"3mm\" active=\"1\"/>\n"),
      false, "problem parsing z coord\n", 0 },
    { "active missing", PickedPoints(" <point x=\"1\" y=\"2\" z=\"3\"/>\n"), false,
      "problem parsing active attribute\n", 0 },
    { "not well-formed", "<PickedPoints><point x=\"1\"></PickedPoints>", false, "problem parsing\n",
      1 },
    { "empty", "", false, "problem parsing\n", 1 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    CLandmarkCollection landmarks;
    WriteText(
      dir.File("seed.pp"), PickedPoints(" <point x=\"5\" y=\"5\" z=\"5\" active=\"1\"/>\n"));
    ASSERT_TRUE(ReadFile(landmarks, dir.File("seed.pp")).Ok);
    WriteText(dir.File("c.pp"), c.Text);
    Read r = ReadFile(landmarks, dir.File("c.pp"));
    EXPECT_EQ(r.Ok, c.Ok);
    EXPECT_EQ(r.Errors.compare(0, std::string(c.Error).size(), c.Error), 0) << r.Errors;
    EXPECT_EQ(landmarks.GetLandmarks().size(), c.Kept);
    EXPECT_EQ(static_cast<bool>(landmarks.GetLandmarksAsPolyData()), c.Kept > 0);
  }
  CLandmarkCollection landmarks;
  EXPECT_FALSE(ReadFile(landmarks, dir.File("missing.pp")).Ok);
  EXPECT_FALSE(ReadFile(landmarks, dir.Path()).Ok); // a folder
}

// External entities would let a landmark file pull in any local file or
// make the program contact a server. They are never resolved: a file that
// uses one is refused, and nothing is read or fetched.
TEST(Landmarks, ExternalEntitiesAreNeverFetched)
{
  TempDir dir;
  // A local file that would add a landmark if it were included.
  WriteText(dir.File("extra.xml"), "<point x=\"9\" y=\"9\" z=\"9\" active=\"1\" name=\"leak\"/>");
  // A listening socket that would see the parser's request.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  socklen_t length = sizeof(address);
  ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.xml";

  const std::string point = " <point x=\"1\" y=\"2\" z=\"3\" active=\"1\"/>\n";
  const std::string documents[] = {
    "<?xml version=\"1.0\"?>\n<!DOCTYPE PickedPoints [<!ENTITY ext SYSTEM \"file://" +
      dir.File("extra.xml") + "\">]>\n<PickedPoints>\n" + point + "&ext;\n</PickedPoints>\n",
    "<?xml version=\"1.0\"?>\n<!DOCTYPE PickedPoints [<!ENTITY ext SYSTEM "
    "\"file:///etc/passwd\">]>\n"
    "<PickedPoints>\n <point x=\"1\" y=\"2\" z=\"3\" active=\"1\" name=\"n\">&ext;</point>\n"
    "</PickedPoints>\n",
    "<?xml version=\"1.0\"?>\n<!DOCTYPE PickedPoints [<!ENTITY ext SYSTEM \"" + url +
      "\">]>\n<PickedPoints>\n" + point + "&ext;\n</PickedPoints>\n",
    // An external DTD and a parameter entity that would load one.
    "<?xml version=\"1.0\"?>\n<!DOCTYPE PickedPoints SYSTEM \"" + url + "\">\n<PickedPoints>\n" +
      point + "</PickedPoints>\n",
    "<?xml version=\"1.0\"?>\n<!DOCTYPE PickedPoints [<!ENTITY % p SYSTEM \"" + url +
      "\"> %p;]>\n<PickedPoints>\n" + point + "</PickedPoints>\n",
  };
  for (const std::string& document : documents)
  {
    SCOPED_TRACE(document);
    WriteText(dir.File("x.pp"), document);
    CLandmarkCollection landmarks;
    Read r = ReadFile(landmarks, dir.File("x.pp"));
    for (const auto& landmark : landmarks.GetLandmarks())
    {
      EXPECT_NE(landmark.X, 9);
      EXPECT_EQ(landmark.Name.find("root"), std::string::npos);
    }
    EXPECT_LE(landmarks.GetLandmarks().size(), 1u);
    if (!r.Ok)
    {
      EXPECT_EQ(r.Errors.compare(0, 16, "problem parsing\n"), 0) << r.Errors;
    }
  }
  // The two uses of an external entity in the document are refused.
  WriteText(dir.File("x.pp"), documents[0]);
  CLandmarkCollection landmarks;
  EXPECT_FALSE(ReadFile(landmarks, dir.File("x.pp")).Ok);
  sockaddr_in peer{};
  socklen_t peerLength = sizeof(peer);
  EXPECT_LT(::accept(server, reinterpret_cast<sockaddr*>(&peer), &peerLength), 0)
    << "the parser connected to " << url;
  ::close(server);
}

TEST(Landmarks, NestedEntityExpansionIsBounded)
{
  TempDir dir;
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a0 \"xxxxxxxxxx\">\n";
  for (int i = 1; i < 12; ++i)
  {
    const std::string previous = "&a" + std::to_string(i - 1) + ";";
    std::string value;
    for (int k = 0; k < 10; ++k)
      value += previous;
    text += "<!ENTITY a" + std::to_string(i) + " \"" + value + "\">\n";
  }
  text += "]>\n<r><point x=\"1\" y=\"2\" z=\"3\" active=\"1\" name=\"&a11;\"/></r>\n";
  WriteText(dir.File("laughs.pp"), text);
  // Expat stops an expansion this much larger than the document.
  CLandmarkCollection landmarks;
  Read r = ReadFile(landmarks, dir.File("laughs.pp"));
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(landmarks.GetLandmarks().empty());
}
