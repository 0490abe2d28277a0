// The markup walk before VTK's XML parser: deep and wide files are refused
// with the reason, every file VTK's writer makes goes through.
#include "XMLCheck.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <string>

using namespace orvane;
using namespace orvane_test;

namespace
{
std::string Repeat(const std::string& text, int times)
{
  std::string result;
  for (int i = 0; i < times; ++i)
  {
    result += text;
  }
  return result;
}

std::string Attributes(int count)
{
  std::string result;
  for (int i = 0; i < count; ++i)
  {
    result += " a" + std::to_string(i) + "=\"1\"";
  }
  return result;
}
} // namespace

TEST(XMLCheck, MarkupTable)
{
  const std::string head = "<?xml version=\"1.0\"?>\n<!DOCTYPE x [ <!ENTITY e \"<a>\"> ]>\n";
  const struct
  {
    std::string Text;
    const char* Reason; // null: accepted
  } cases[] = {
    { head + "<r>" + Repeat("<a>", 255) + Repeat("</a>", 255) + "</r>", nullptr },
    { head + "<r>" + Repeat("<a>", 256) + Repeat("</a>", 256) + "</r>", "nest deeper than 256" },
    { head + "<r>" + Repeat("<a/>", 100000) + "</r>", nullptr },
    { head + "<r" + Attributes(1024) + "/>", nullptr },
    { head + "<r" + Attributes(1025) + "/>", "more than 1024 attributes" },
    { head + "<r a=\"x=y=z\" b='>'/>", nullptr },
    { head + "<r><!-- <a><a><a> --></r>", nullptr },
    { head + "<r><!-- never closed </r>", "comment is not closed" },
    { head + "<r><![CDATA[ <<<< ]]></r>", nullptr },
    { head + "<r a=\"1\"", "tag is not closed" },
    { "<?xml version=\"1.0\"", "declaration is not closed" },
    { head + "<VTKFile><AppendedData encoding=\"raw\">\n _" + Repeat("<a", 300) +
        "\x01\x02 </AppendedData></VTKFile>",
      nullptr },
    // Data arrays: known types, offsets inside the appended data.
    { head +
        "<VTKFile><DataArray type=\"Float32\" offset=\"4\"/><AppendedData encoding=\"raw\"> "
        "_12345678</AppendedData></VTKFile>",
      nullptr },
    { head +
        "<VTKFile><DataArray type=\"Quaternion\" format=\"ascii\">1 2 3 4</DataArray></VTKFile>",
      "unknown type \"Quaternion\"" },
    { head +
        "<VTKFile><DataArray type=\"Float32\" offset=\"-8\"/><AppendedData encoding=\"raw\"> "
        "_12345678</AppendedData></VTKFile>",
      "offset \"-8\"" },
    { head +
        "<VTKFile><DataArray type=\"Float32\" offset=\"8\"/><AppendedData encoding=\"raw\"> "
        "_12345678</AppendedData></VTKFile>",
      "lies beyond the appended data" },
    { head +
        "<VTKFile><DataArray type=\"Float32\" offset=\"0\"/><AppendedData encoding=\"raw\"> _1234",
      "not complete" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Text.substr(0, 120));
    TempDir dir;
    const std::string path = dir.File("f.vtp");
    WriteText(path, c.Text);
    std::string why;
    const bool accepted = CheckXMLMarkup(path, why);
    if (c.Reason)
    {
      EXPECT_FALSE(accepted);
      EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
    }
    else
    {
      EXPECT_TRUE(accepted) << why;
    }
  }
}

TEST(XMLCheck, EveryEncodingOfVTKsWriterIsRead)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->Update();
  TempDir dir;
  for (int mode = 0; mode < 5; ++mode)
  {
    SCOPED_TRACE(mode);
    const std::string path = dir.File("s" + std::to_string(mode) + ".vtp");
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetInputData(sphere->GetOutput());
    writer->SetFileName(path.c_str());
    if (mode == 0)
    {
      writer->SetDataModeToAscii();
    }
    else if (mode == 1)
    {
      writer->SetDataModeToBinary();
    }
    else
    {
      writer->SetDataModeToAppended();
      writer->EncodeAppendedDataOff();
      writer->SetCompressorTypeToNone();
      if (mode == 3)
      {
        writer->SetCompressorTypeToZLib();
      }
      if (mode == 4)
      {
        writer->EncodeAppendedDataOn();
      }
    }
    ASSERT_EQ(writer->Write(), 1);
    std::string why;
    vtkSmartPointer<vtkPolyData> read = ReadPolyDataByExtension(path, &why);
    ASSERT_NE(read, nullptr) << why;
    EXPECT_EQ(read->GetNumberOfPoints(), sphere->GetOutput()->GetNumberOfPoints());
  }
}

TEST(XMLCheck, DeepLandmarkFilesAreRefusedByTheReader)
{
  TempDir dir;
  const std::string path = dir.File("deep.pp");
  WriteText(path,
    "<!DOCTYPE PickedPoints>\n<PickedPoints>" + Repeat("<a>", 100000) + Repeat("</a>", 100000) +
      "</PickedPoints>\n");
  std::string why;
  EXPECT_EQ(ReadPolyDataByExtension(path, &why), nullptr);
  EXPECT_NE(why.find("nest deeper"), std::string::npos) << why;
}
