// The direct PLY decoder against VTK's reader: each variant of the table is
// written in ASCII and in both binary byte orders and read through the file
// dispatch twice, once as it reads PLY files and once through VTK's reader
// only; the two must hold the same, bit for bit, and bad files must be
// refused with the same reason.
#include "PLYReader.h"
#include "SamePolyData.h"
#include "SurfaceFileIO.h"

#include <TestData.h>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
struct Property
{
  std::string Type; ///< a PLY type name
  std::string Name;
  std::string Count; ///< the count type of a list; empty for a value
};

struct Element
{
  std::string Name;
  std::vector<Property> Properties;
  // One row an instance: the values in property order, a list as its count
  // and then its items.
  std::vector<std::vector<double>> Rows;
};

std::size_t SizeOf(const std::string& t)
{
  if (t == "char" || t == "uchar" || t == "int8" || t == "uint8")
    return 1;
  if (t == "short" || t == "ushort" || t == "int16" || t == "uint16")
    return 2;
  if (t == "double" || t == "float64")
    return 8;
  return 4;
}

void AppendBinary(std::string& out, const std::string& t, double v, bool bigEndian)
{
  unsigned char b[8];
  const std::size_t n = SizeOf(t);
  if (t == "float" || t == "float32")
  {
    const float f = static_cast<float>(v);
    std::memcpy(b, &f, 4);
  }
  else if (t == "double" || t == "float64")
  {
    std::memcpy(b, &v, 8);
  }
  else
  {
    const std::int64_t i = static_cast<std::int64_t>(v);
    for (std::size_t k = 0; k < n; ++k)
    {
      b[k] = static_cast<unsigned char>((static_cast<std::uint64_t>(i) >> (8 * k)) & 0xff);
    }
  }
  for (std::size_t k = 0; k < n; ++k)
  {
    out += static_cast<char>(b[bigEndian ? n - 1 - k : k]);
  }
}

void AppendAscii(std::string& out, const std::string& t, double v)
{
  char word[64];
  if (t == "float" || t == "float32" || t == "double" || t == "float64")
  {
    std::snprintf(word, sizeof(word), "%.17g", t == "double" ? v : static_cast<float>(v));
  }
  else
  {
    std::snprintf(word, sizeof(word), "%lld", static_cast<long long>(v));
  }
  out += out.empty() || out.back() == '\n' ? "" : " ";
  out += word;
}

// A PLY file of these elements in `format`, with a comment and obj_info.
std::string MakePLY(const std::vector<Element>& elements, const std::string& format)
{
  std::string text = "ply\nformat " + format + " 1.0\ncomment made in a test\nobj_info none\n";
  for (const Element& e : elements)
  {
    text += "element " + e.Name + " " + std::to_string(e.Rows.size()) + "\n";
    for (const Property& p : e.Properties)
    {
      text += p.Count.empty() ? "property " + p.Type + " " + p.Name + "\n"
                              : "property list " + p.Count + " " + p.Type + " " + p.Name + "\n";
    }
  }
  text += "end_header\n";
  const bool ascii = format == "ascii";
  const bool big = format == "binary_big_endian";
  for (const Element& e : elements)
  {
    for (const std::vector<double>& row : e.Rows)
    {
      std::size_t at = 0;
      std::string line;
      for (const Property& p : e.Properties)
      {
        std::size_t values = 1;
        if (!p.Count.empty())
        {
          values = static_cast<std::size_t>(row[at]);
          ascii ? AppendAscii(line, p.Count, row[at]) : AppendBinary(line, p.Count, row[at], big);
          ++at;
        }
        for (std::size_t k = 0; k < values; ++k, ++at)
        {
          ascii ? AppendAscii(line, p.Type, row[at]) : AppendBinary(line, p.Type, row[at], big);
        }
      }
      text += line + (ascii ? "\n" : "");
    }
  }
  return text;
}

// Vertex rows of `n` points: coordinates and then `extra` more values,
// varied and reproducible (no randomness).
std::vector<std::vector<double>> Rows(std::size_t n, std::size_t extra)
{
  std::vector<std::vector<double>> rows(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    const double t = static_cast<double>(i);
    rows[i] = { 0.1 * t - 3.3, 1.0 / (t + 3.0), t * 0.7071067811865476 };
    for (std::size_t k = 0; k < extra; ++k)
    {
      rows[i].push_back(static_cast<double>((i * 37 + k * 11) % 200));
    }
  }
  return rows;
}

const std::vector<Property> XYZ = { { "float", "x", "" }, { "float", "y", "" },
  { "float", "z", "" } };

std::vector<Property> With(std::vector<Property> first, const std::vector<Property>& more)
{
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

struct Variant
{
  const char* Name;
  std::vector<Element> Elements;
  bool Decoded; ///< taken by the direct decoder, not only by VTK's reader
};

std::vector<Variant> Variants()
{
  const Element cloud{ "vertex", XYZ, Rows(5, 0) };
  const Element square{ "vertex", XYZ, Rows(4, 0) };
  std::vector<Variant> v;
  v.push_back({ "points", { cloud }, true });
  v.push_back({ "many points", { { "vertex", XYZ, Rows(70000, 0) } }, true });
  v.push_back({ "double coordinates, normals, colours",
    { { "vertex",
      { { "double", "x", "" }, { "double", "y", "" }, { "double", "z", "" }, { "float", "nx", "" },
        { "float", "ny", "" }, { "float", "nz", "" }, { "uchar", "red", "" },
        { "uchar", "green", "" }, { "uchar", "blue", "" } },
      Rows(6, 6) } },
    true });
  v.push_back({ "colours with alpha, texture coordinates, scalars of several types",
    { { "vertex",
      With(XYZ,
        { { "uchar", "red", "" }, { "uchar", "green", "" }, { "uchar", "blue", "" },
          { "uchar", "alpha", "" }, { "float", "u", "" }, { "double", "v", "" },
          { "float", "quality", "" }, { "short", "intensity", "" }, { "int", "label", "" },
          { "char", "flag", "" }, { "ushort", "count", "" }, { "uint", "id", "" } }),
      Rows(7, 12) } },
    true });
  v.push_back({ "diffuse colours, texture_u and texture_v, a vector of scalars",
    { { "vertex",
      With(XYZ,
        { { "float", "texture_u", "" }, { "float", "texture_v", "" },
          { "uchar", "diffuse_red", "" }, { "uchar", "diffuse_green", "" },
          { "uchar", "diffuse_blue", "" }, { "double", "g", "" }, { "double", "g_1", "" },
          { "double", "g_2", "" } }),
      Rows(5, 8) } },
    true });
  v.push_back({ "faces with uchar counts and colours",
    { square,
      { "face",
        { { "int", "vertex_indices", "uchar" }, { "uchar", "red", "" }, { "uchar", "green", "" },
          { "uchar", "blue", "" } },
        { { 3, 0, 1, 2, 10, 20, 30 }, { 4, 0, 2, 3, 1, 40, 50, 60 } } } },
    true });
  v.push_back({ "faces with int counts, uint corners, alpha and a scalar",
    { square,
      { "face",
        { { "float", "quality", "" }, { "uint", "vertex_indices", "int" }, { "uchar", "red", "" },
          { "uchar", "green", "" }, { "uchar", "blue", "" }, { "uchar", "alpha", "" } },
        { { 0.5, 3, 0, 1, 2, 1, 2, 3, 4 }, { -2.25, 3, 1, 2, 3, 5, 6, 7, 8 } } } },
    true });
  v.push_back({ "faces named vertex_index with ushort corners",
    { square, { "face", { { "ushort", "vertex_index", "uchar" } }, { { 3, 3, 2, 1 } } } }, true });
  v.push_back(
    { "no faces", { square, { "face", { { "int", "vertex_indices", "uchar" } }, {} } }, true });
  v.push_back({ "edges with values",
    { square,
      { "edge", { { "int", "vertex1", "" }, { "int", "vertex2", "" }, { "float", "w", "" } },
        { { 0, 1, 0.5 }, { 1, 3, 1.5 }, { 3, 2, 2.5 } } } },
    true });
  v.push_back({ "faces and edges sharing a cell value",
    { square,
      { "face", { { "int", "vertex_indices", "uchar" }, { "int", "region", "" } },
        { { 3, 0, 1, 2, 7 } } },
      { "edge", { { "int", "vertex1", "" }, { "int", "vertex2", "" }, { "int", "region", "" } },
        { { 2, 3, 9 } } } },
    true });
  // What the decoder leaves to VTK's reader.
  v.push_back({ "face intensity",
    { square,
      { "face", { { "int", "vertex_indices", "uchar" }, { "uchar", "intensity", "" } },
        { { 3, 0, 1, 2, 9 } } } },
    false });
  v.push_back({ "colours as floats",
    { { "vertex",
      With(XYZ, { { "float", "red", "" }, { "float", "green", "" }, { "float", "blue", "" } }),
      Rows(3, 3) } },
    false });
  v.push_back({ "an element of another kind",
    { cloud, { "material", { { "float", "shine", "" } }, { { 0.5 } } } }, false });
  std::vector<double> big = { 300 };
  for (int k = 0; k < 300; ++k)
  {
    big.push_back(k % 4);
  }
  v.push_back({ "a face of 300 corners",
    { square, { "face", { { "int", "vertex_indices", "int" } }, { big } } }, false });
  return v;
}

class PLYReaderTest : public ::testing::Test
{
protected:
  std::string Write(const std::string& name, const std::string& bytes)
  {
    const std::string path = this->Folder.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  orvane_test::TempDir Folder;
};

// Reads `path` as it is read normally and through VTK's reader only, and
// expects the same outcome; except that a file VTK's reader cannot be given
// is refused through it alone.
void ExpectSameAsVTK(const std::string& path)
{
  std::string fastProblem, vtkProblem;
  const vtkSmartPointer<vtkPolyData> fast = ReadPolyDataAs(path, "ply", &fastProblem);
  vtkSmartPointer<vtkPolyData> reference;
  {
    const ScopedPLYDecodingOff off;
    reference = ReadPolyDataAs(path, "ply", &vtkProblem);
  }
  const std::string notVTKs = WhyVTKCannotReadPLY(path);
  if (!reference && !notVTKs.empty() && vtkProblem == notVTKs)
  {
    return;
  }
  EXPECT_EQ(fastProblem, vtkProblem);
  EXPECT_EQ(orvane_fuzz::PolyDataDifference(fast, reference), "");
}
} // namespace

TEST_F(PLYReaderTest, EveryVariantReadsAsVTKReadsIt)
{
  for (const Variant& variant : Variants())
  {
    for (const char* format : { "ascii", "binary_little_endian", "binary_big_endian" })
    {
      SCOPED_TRACE(std::string(variant.Name) + ", " + format);
      const std::string path = this->Write("variant.ply", MakePLY(variant.Elements, format));
      vtkSmartPointer<vtkPolyData> decoded;
      std::vector<PLYExtraProperty> extras;
      EXPECT_EQ(DecodePLYFile(path, decoded, extras) == PLYDecoding::Decoded, variant.Decoded);
      std::string problem;
      const vtkSmartPointer<vtkPolyData> data = ReadPolyDataAs(path, "ply", &problem);
      ASSERT_TRUE(data) << problem;
      EXPECT_EQ(data->GetNumberOfPoints(), static_cast<vtkIdType>(variant.Elements[0].Rows.size()));
      ExpectSameAsVTK(path);
    }
  }
}

TEST_F(PLYReaderTest, BadFilesAreRefusedWithTheirReason)
{
  const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
                             "property float x\nproperty float y\nproperty float z\n";
  const std::string vertices(24, '\0');
  struct Case
  {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  };
  const Case cases[] = {
    { "binary data cut short", header + "end_header\n" + vertices.substr(0, 20),
      "the PLY data ends inside element 'vertex'" },
    { "a list longer than the data",
      header + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + vertices +
        std::string("\x03\x00\x00\x00\x00", 5),
      "a PLY list in element 'face' is longer than the data" },
    { "a corner beyond the vertices",
      header + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + vertices +
        std::string("\x03\x00\x00\x00\x00\x01\x00\x00\x00\x05\x00\x00\x00", 13),
      "a PLY face refers to a vertex that does not exist" },
    { "more ASCII vertices declared than given",
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nend_header\n0 0 0\n1 1 1\n",
      "the PLY data ends before all of element 'vertex' is read" },
    { "an ASCII line too short",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
      "property float z\nend_header\n0 0\n",
      "a PLY line of element 'vertex' has too few values" },
    // VTK's reader sizes lists it does not keep from an unset type in ASCII
    // files, and renames whatever starts with "vertex_index" into the
    // faces' corners.
    { "a list in ASCII vertices",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
      "property float z\nproperty list uchar int near\nend_header\n0 0 0 1 0\n",
      "VTK's PLY reader (needed for this file's contents) cannot read the list 'near' of the "
      "vertex element of an ASCII file; write the file in binary" },
    { "a second list VTK's reader would take for the corners",
      header +
        "element face 1\nproperty list uchar int vertex_index2\n"
        "property list uchar int vertex_indices\nend_header\n" +
        vertices + std::string("\x01\x07\x00\x00\x00\x01\x00\x00\x00\x00", 10),
      "the PLY header names something after 'vertex_index' in a way VTK's reader misreads: "
      "'vertex_index2'" },
    { "an edge to a missing vertex",
      "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
      "property float z\nelement edge 1\nproperty int vertex1\nproperty int vertex2\n"
      "end_header\n0 0 0\n1 1 1\n0 2\n",
      "edge 0 of the PLY file joins a vertex it does not have" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string path = this->Write("bad.ply", c.Bytes);
    std::string problem;
    EXPECT_FALSE(ReadPolyDataAs(path, "ply", &problem));
    EXPECT_EQ(problem, c.Reason);
    ExpectSameAsVTK(path);
  }
}

TEST_F(PLYReaderTest, TheFuzzersPLYInputsReadAsVTKReadsThem)
{
  const std::filesystem::path fuzz(ORVANE_FUZZ_FOLDER);
  for (const char* folder : { "corpus", "corpus-ply" })
  {
    for (const auto& entry : std::filesystem::directory_iterator(fuzz / folder))
    {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string start(3, '\0');
      in.read(&start[0], 3);
      if (start != "ply")
      {
        continue;
      }
      SCOPED_TRACE(entry.path().string());
      ExpectSameAsVTK(entry.path().string());
    }
  }
}

TEST_F(PLYReaderTest, ALastLineWithoutLineBreakIsReadWholeOrRefused)
{
  const std::string vertices = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\n";
  const std::string points = "1 2 3\n4 5 6\n7 8 9";
  struct Case
  {
    const char* Name;
    std::string Text;
    vtkIdType Polys; ///< -1: refused
  };
  const Case cases[] = {
    { "points", vertices + "end_header\n" + points, 0 },
    { "faces",
      vertices + "element face 2\nproperty list uchar int vertex_indices\nend_header\n" + points +
        "\n3 0 1 2\n3 2 1 0",
      2 },
    // VTK's reader would free the corners of the face before twice.
    { "faces VTK's reader reads",
      vertices +
        "element face 2\nproperty list uchar int vertex_indices\nproperty uchar intensity\n"
        "end_header\n" +
        points + "\n3 0 1 2 5\n3 2 1 0 6",
      -1 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::string problem;
    const vtkSmartPointer<vtkPolyData> data =
      ReadPolyDataAs(this->Write("unended.ply", c.Text), "ply", &problem);
    if (c.Polys < 0)
    {
      EXPECT_FALSE(data);
      EXPECT_EQ(problem, PLYUnendedLine);
      continue;
    }
    ASSERT_TRUE(data) << problem;
    ASSERT_EQ(data->GetNumberOfPoints(), 3);
    EXPECT_EQ(data->GetPoint(2)[0], 7.0);
    EXPECT_EQ(data->GetPoint(2)[2], 9.0);
    ASSERT_EQ(data->GetNumberOfPolys(), c.Polys);
    if (c.Polys == 2)
    {
      vtkNew<vtkIdList> ids;
      data->GetPolys()->GetCellAtId(1, ids);
      ASSERT_EQ(ids->GetNumberOfIds(), 3);
      EXPECT_EQ(ids->GetId(0), 2);
      EXPECT_EQ(ids->GetId(2), 0);
    }
  }
}
