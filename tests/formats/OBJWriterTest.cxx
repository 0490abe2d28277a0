// The OBJ writer: what an object has comes back through the readers, and
// a texture goes beside the file, named after its final name, together
// with it or not at all.
#include "OBJWriter.h"
#include "CCustomMultiTextureOBJImporter.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <AtomicFileWrite.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane_test;

namespace
{
using Cells = std::vector<std::vector<vtkIdType>>;

Cells CellsOf(vtkCellArray* cells)
{
  Cells result;
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  for (cells->InitTraversal(); cells->GetNextCell(size, ids);)
  {
    result.emplace_back(ids, ids + size);
  }
  return result;
}

void ExpectSameTuples(vtkDataArray* expected, vtkDataArray* actual, const char* what)
{
  SCOPED_TRACE(what);
  ASSERT_EQ(expected == nullptr, actual == nullptr);
  if (!expected)
  {
    return;
  }
  ASSERT_EQ(actual->GetNumberOfTuples(), expected->GetNumberOfTuples());
  ASSERT_EQ(actual->GetNumberOfComponents(), expected->GetNumberOfComponents());
  for (vtkIdType t = 0; t < expected->GetNumberOfTuples(); ++t)
  {
    for (int c = 0; c < expected->GetNumberOfComponents(); ++c)
    {
      ASSERT_EQ(actual->GetComponent(t, c), expected->GetComponent(t, c)) << "tuple " << t;
    }
  }
}

// A sphere with the source's normals and texture coordinates from its
// points (float values, which an OBJ reader gives back exactly).
vtkSmartPointer<vtkPolyData> TexturedSphere()
{
  vtkSmartPointer<vtkPolyData> sphere = MakeSphere(1.0, 0, 0, 0, 8);
  vtkNew<vtkFloatArray> tcoords;
  tcoords->SetName("TCoords");
  tcoords->SetNumberOfComponents(2);
  for (vtkIdType p = 0; p < sphere->GetNumberOfPoints(); ++p)
  {
    const double* x = sphere->GetPoint(p);
    tcoords->InsertNextTuple2(0.5 + 0.5 * x[0], 0.5 + 0.5 * x[1]);
  }
  sphere->GetPointData()->SetTCoords(tcoords);
  return sphere;
}

vtkSmartPointer<vtkPolyData> Shape(const std::vector<std::vector<double>>& points,
  const Cells& verts, const Cells& lines, const Cells& polys, const Cells& strips = {})
{
  auto data = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> pts;
  for (const auto& p : points)
  {
    pts->InsertNextPoint(p[0], p[1], p[2]);
  }
  data->SetPoints(pts);
  const auto fill = [](const Cells& cells) {
    vtkNew<vtkCellArray> array;
    for (const auto& cell : cells)
    {
      array->InsertNextCell(static_cast<vtkIdType>(cell.size()), cell.data());
    }
    return vtkSmartPointer<vtkCellArray>(array);
  };
  data->SetVerts(fill(verts));
  data->SetLines(fill(lines));
  data->SetPolys(fill(polys));
  data->SetStrips(fill(strips));
  return data;
}

std::vector<std::string> Listing(const TempDir& dir)
{
  std::vector<std::string> names = ListDir(dir.Path());
  std::sort(names.begin(), names.end());
  return names;
}

vtkSmartPointer<vtkImageData> Picture(int width, int height)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(width, height, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  auto* pixels = static_cast<unsigned char*>(image->GetScalarPointer());
  for (int i = 0; i < width * height * 3; ++i)
  {
    pixels[i] = static_cast<unsigned char>(i * 13);
  }
  return image;
}
} // namespace

TEST(OBJWriter, WhatTheObjectHasComesBackThroughTheReader)
{
  TempDir dir;
  const std::vector<std::vector<double>> corners = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 },
    { 1, 1, 0.25 }, { 0.1, 0.2, 1e-7 } };
  vtkSmartPointer<vtkPolyData> coloured = Shape(corners, {}, {}, { { 0, 1, 2 }, { 1, 3, 2 } });
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("RGB");
  colours->SetNumberOfComponents(3);
  for (int p = 0; p < 5; ++p)
  {
    colours->InsertNextTuple3(255 * (p % 2), 0, 51 * p);
  }
  coloured->GetPointData()->SetScalars(colours);

  const struct
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Data;
    Cells Verts, Lines, Polys; // as read back
    const char* Text;          // a line the file must have ("" for none)
    const char* NotText;       // text the file must not have
  } cases[] = {
    { "mesh with normals and texture coordinates", TexturedSphere(), {}, {},
      CellsOf(TexturedSphere()->GetPolys()), "\nvt 0.5 0.5\n", "\np " },
    { "polylines", Shape(corners, {}, { { 0, 1, 3 }, { 2, 4 } }, {}), {}, { { 0, 1, 3 }, { 2, 4 } },
      {}, "\nl 1 2 4\n", "\nf " },
    { "point cloud", MakePointCloud({ { 0, 0, 0 }, { 1.5, 2, 3 }, { -1, 0.125, 7 } }),
      { { 0 }, { 1 }, { 2 } }, {}, {}, "v 1.5 2 3\n", "\np " },
    { "vertices of some points and a polyline",
      Shape(corners, { { 3 }, { 4, 0 } }, { { 0, 1 } }, {}), { { 3 }, { 4, 0 } }, { { 0, 1 } }, {},
      "\np 5 1\n", "" },
    { "colours", coloured, {}, {}, { { 0, 1, 2 }, { 1, 3, 2 } }, "\nv 1 1 0.25 1 0 0.6\n", "" },
    { "triangle strip", Shape(corners, {}, {}, {}, { { 0, 1, 2, 3 } }), {}, {},
      { { 0, 1, 2 }, { 1, 3, 2 } }, "\nf 2 4 3\n", "" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File("out.obj");
    std::string why;
    ASSERT_TRUE(WritePolyDataWithOptions(path, c.Data, SurfaceWriteOptions(), &why)) << why;
    const std::string text = "\n" + ReadBytes(path);
    EXPECT_NE(text.find(c.Text), std::string::npos) << text.substr(0, 400);
    if (*c.NotText)
    {
      EXPECT_EQ(text.find(c.NotText), std::string::npos);
    }
    EXPECT_EQ(text.find("mtllib"), std::string::npos); // no texture, no material library
    vtkSmartPointer<vtkPolyData> back = ReadPolyDataByExtension(path, &why);
    ASSERT_NE(back, nullptr) << why;
    ASSERT_EQ(back->GetNumberOfPoints(), c.Data->GetNumberOfPoints());
    for (vtkIdType p = 0; p < back->GetNumberOfPoints(); ++p)
    {
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_EQ(back->GetPoint(p)[k], static_cast<float>(c.Data->GetPoint(p)[k]));
      }
    }
    EXPECT_EQ(CellsOf(back->GetVerts()), c.Verts);
    EXPECT_EQ(CellsOf(back->GetLines()), c.Lines);
    EXPECT_EQ(CellsOf(back->GetPolys()), c.Polys);
    EXPECT_EQ(back->GetNumberOfStrips(), 0);
    ExpectSameTuples(
      c.Data->GetPointData()->GetNormals(), back->GetPointData()->GetNormals(), "normals");
    ExpectSameTuples(c.Data->GetPointData()->GetTCoords(), back->GetPointData()->GetTCoords(),
      "texture coordinates");
  }

  // What the file could not give back is refused before a file is made.
  vtkNew<vtkPolyData> empty;
  empty->SetPoints(vtkNew<vtkPoints>());
  const struct
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Data;
    const char* Reason;
  } refused[] = {
    { "no points", vtkSmartPointer<vtkPolyData>(empty), "no points" },
    { "a line beside a triangle", Shape(corners, {}, { { 3, 4 } }, { { 0, 1, 2 } }),
      "1 lines and 1 faces" },
  };
  for (const auto& r : refused)
  {
    SCOPED_TRACE(r.Name);
    std::string why;
    EXPECT_FALSE(WritePolyDataWithOptions(dir.File("no.obj"), r.Data, SurfaceWriteOptions(), &why));
    EXPECT_NE(why.find(r.Reason), std::string::npos) << why;
    EXPECT_FALSE(FileExists(dir.File("no.obj")));
  }
}

TEST(OBJWriter, TheTextureGoesBesideTheFileUnderItsFinalNameWithItOrNotAtAll)
{
  TempDir dir;
  vtkSmartPointer<vtkPolyData> sphere = TexturedSphere();
  vtkSmartPointer<vtkImageData> texture = Picture(6, 3);
  SurfaceWriteOptions options;
  options.Texture = texture;

  // Written on its own: the three files, naming each other.
  std::string why;
  ASSERT_TRUE(WritePolyDataWithOptions(dir.File("scan.obj"), sphere, options, &why)) << why;
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{ "scan.mtl", "scan.obj", "scan.png" }));
  EXPECT_EQ(ReadBytes(dir.File("scan.obj")).rfind("mtllib scan.mtl\n", 0), 0u);
  EXPECT_NE(ReadBytes(dir.File("scan.mtl")).find("map_Kd scan.png\n"), std::string::npos);
  CCustomMultiTextureOBJImporter importer;
  ASSERT_TRUE(importer.ReadOBJFile(dir.File("scan.obj"))) << importer.GetMessages();
  ASSERT_EQ(importer.GetNumberOfMeshes(), 1);
  EXPECT_EQ(importer.GetMesh(0)->GetNumberOfPoints(), sphere->GetNumberOfPoints());
  ASSERT_NE(importer.GetTextureImage(0), nullptr) << importer.GetMessages();
  EXPECT_EQ(importer.GetTextureImage(0)->GetDimensions()[0], 6);
  EXPECT_EQ(importer.GetTextureImage(0)->GetDimensions()[1], 3);

  // Staged by a caller that writes to a temporary name: the side files are
  // named after the final name and are in place only after the commit;
  // abandoned, none of them is left.
  const std::vector<std::string> before = Listing(dir);
  for (const bool commit : { false, true })
  {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    OutputSet outputs;
    const std::string target = dir.File("moved.obj");
    ASSERT_TRUE(outputs.Stage(
      target,
      [&](const std::string& temporary) {
        SurfaceWriteOptions staged = options;
        staged.SideOutputs = &outputs;
        staged.FinalPath = target;
        return WritePolyDataWithOptions(temporary, sphere, staged, &why);
      },
      &why))
      << why;
    EXPECT_FALSE(FileExists(target));
    EXPECT_FALSE(FileExists(dir.File("moved.mtl")));
    EXPECT_FALSE(FileExists(dir.File("moved.png")));
    if (commit)
    {
      ASSERT_TRUE(outputs.Commit(&why)) << why;
      EXPECT_EQ(ReadBytes(target).rfind("mtllib moved.mtl\n", 0), 0u);
      EXPECT_NE(ReadBytes(dir.File("moved.mtl")).find("map_Kd moved.png\n"), std::string::npos);
      EXPECT_TRUE(FileExists(dir.File("moved.png")));
    }
    else
    {
      outputs.Abandon();
      EXPECT_EQ(Listing(dir), before);
    }
  }

  // A side file that cannot be written fails the whole write: the folder
  // in the way of the material library stays, no other file appears and
  // the existing OBJ file is untouched.
  WriteText(dir.File("kept.obj"), "v 0 0 0\n");
  ASSERT_EQ(::mkdir(dir.File("kept.mtl").c_str(), 0777), 0);
  const std::vector<std::string> blocked = Listing(dir);
  EXPECT_FALSE(WritePolyDataWithOptions(dir.File("kept.obj"), sphere, options, &why));
  EXPECT_NE(why.find("kept.mtl"), std::string::npos) << why;
  EXPECT_EQ(Listing(dir), blocked);
  EXPECT_EQ(ReadBytes(dir.File("kept.obj")), "v 0 0 0\n");
}
