// The multi-texture OBJ importer on its own.
#include "CCustomMultiTextureOBJImporter.h"
#include "ImageFiles.h"
#include "InputFileChecks.h"
#include "TestData.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

using namespace orvane;

using namespace orvane_test;

namespace
{
void WritePNG(const std::string& path, int width, int height)
{
  vtkNew<vtkImageData> image;
  image->SetDimensions(width, height, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  vtkNew<vtkPNGWriter> png;
  png->SetInputData(image);
  png->SetFileName(path.c_str());
  png->Write();
}

int Width(vtkImageData* image)
{
  return image ? image->GetDimensions()[0] : -1;
}

// Four vertices, each with its own texture coordinate.
const std::string Square = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                           "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n";
} // namespace

TEST(OBJImporter, MeshesPerMaterialGroupTakeImagesInMaterialOrder)
{
  TempDir dir;
  WritePNG(dir.File("hair.png"), 8, 2);
  WritePNG(dir.File("skin.png"), 4, 4);
  // The MTL file lists hair before skin; keywords in any letter case.
  WriteText(dir.File("head.mtl"),
    "# materials\nnewmtl hair\n  MAP_KD hair.png  \nnewmtl skin\nmap_kd skin.png\n");
  WriteText(dir.File("head.obj"),
    "mtllib head.mtl\n" + Square +
      "usemtl skin\nf 1/1 2/2 3/3\n"
      "usemtl hair\nf 2/2/1 4/4/1 3/3/1\nf 2//1 4//1 3//1");
  CCustomMultiTextureOBJImporter importer;
  ASSERT_TRUE(importer.ReadOBJFile(dir.File("head.obj"))) << importer.GetMessages();
  ASSERT_EQ(importer.GetNumberOfMeshes(), 2);
  EXPECT_EQ(importer.GetMesh(2), nullptr);
  EXPECT_EQ(importer.GetMesh(-1), nullptr);
  // Mesh b takes material b's image, whatever its usemtl line says.
  EXPECT_EQ(Width(importer.GetTextureImage(0)), 8);
  EXPECT_EQ(Width(importer.GetTextureImage(1)), 4);
  EXPECT_EQ(importer.GetTextureImage(2), nullptr);

  vtkPolyData* skin = importer.GetMesh(0);
  EXPECT_EQ(skin->GetNumberOfPoints(), 3); // vertex 4 is not used here
  EXPECT_EQ(skin->GetNumberOfPolys(), 1);
  vtkPolyData* hair = importer.GetMesh(1);
  EXPECT_EQ(hair->GetNumberOfPoints(), 3); // 2, 4, 3: shared with skin
  EXPECT_EQ(hair->GetNumberOfPolys(), 2);  // the last face has no line end
  double p[3];
  hair->GetPoint(1, p);
  EXPECT_DOUBLE_EQ(p[0], 1.0);
  EXPECT_DOUBLE_EQ(p[1], 1.0);
  vtkDataArray* tcoords = hair->GetPointData()->GetTCoords();
  ASSERT_NE(tcoords, nullptr);
  ASSERT_EQ(tcoords->GetNumberOfTuples(), 3);
  EXPECT_DOUBLE_EQ(tcoords->GetComponent(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(tcoords->GetComponent(1, 1), 1.0);
}

TEST(OBJImporter, FacesBeforeTheFirstMaterialFormTheirOwnMesh)
{
  TempDir dir;
  WriteText(dir.File("a.obj"), Square + "f 1 2 3\nusemtl skin\nf 2 4 3\n");
  CCustomMultiTextureOBJImporter importer;
  ASSERT_TRUE(importer.ReadOBJFile(dir.File("a.obj")));
  ASSERT_EQ(importer.GetNumberOfMeshes(), 2);
  // References v//n and v name no texture coordinates; in the last group
  // the file's list applies, one coordinate per vertex.
  EXPECT_EQ(importer.GetMesh(0)->GetPointData()->GetTCoords(), nullptr);
  vtkDataArray* last = importer.GetMesh(1)->GetPointData()->GetTCoords();
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->GetNumberOfTuples(), 3);
  EXPECT_DOUBLE_EQ(last->GetComponent(1, 0), 1.0); // vertex 4 -> vt 4 (1, 1)
  EXPECT_DOUBLE_EQ(last->GetComponent(1, 1), 1.0);
  EXPECT_EQ(importer.GetTextureImage(0), nullptr);
}

TEST(OBJImporter, IgnoredLinesAndFailures)
{
  TempDir dir;
  struct Case
  {
    const char* Name;
    std::string Text;
    int Meshes;
    const char* Message;
  } cases[] = {
    { "quads only", Square + "f 1 2 4 3\n", 0, "" },
    { "doubled spaces and tabs",
      Square + "f  1 2 3\nf\t1\t2\t3\nv 1 2 3 4\nUSEMTL x\nf 1 2 3 4 5\n", 0, "" },
    { "capital usemtl is not a group", Square + "f 1 2 3\nUSEMTL hair\nf 2 4 3\n", 1, "" },
    { "vertex beyond the list", Square + "f 1 2 5\n", 0, "refers to vertex 5" },
    { "vertex defined only later", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", 0,
      "refers to vertex 3" },
    { "relative vertex", Square + "f -1 -2 -3\n", 0, "refers to vertex -1" },
    { "zero vertex", Square + "f 0 1 2\n", 0, "refers to vertex 0" },
    { "texture beyond the list", Square + "f 1/1 2/2 3/9\n", 0, "texture coordinate 9" },
    { "negative texture", Square + "f 1/1 2/-1 3/3\n", 0, "texture coordinate -1" },
    { "huge index", Square + "f 1 2 99999999999999999999999\n", 0, "refers to vertex" },
    { "no such mtllib", "mtllib missing.mtl\n" + Square + "f 1 2 3\n", 1, "Could not read" },
    { "mtllib without name", "mtllib\n" + Square + "f 1 2 3\n", 1,
      "mtllib not followed by filename" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    WriteText(dir.File("t.obj"), c.Text);
    CCustomMultiTextureOBJImporter importer;
    EXPECT_EQ(importer.ReadOBJFile(dir.File("t.obj")), c.Meshes > 0);
    EXPECT_EQ(importer.GetNumberOfMeshes(), c.Meshes);
    EXPECT_NE(importer.GetMessages().find(c.Message), std::string::npos) << importer.GetMessages();
  }
  CCustomMultiTextureOBJImporter importer;
  EXPECT_FALSE(importer.ReadOBJFile(dir.File("missing.obj")));
  EXPECT_NE(
    importer.GetMessages().find("Could not read " + dir.File("missing.obj")), std::string::npos);
  // Folders and other files that are not regular files are not opened.
  ::mkdir(dir.File("folder.obj").c_str(), 0700);
  EXPECT_FALSE(importer.ReadOBJFile(dir.File("folder.obj")));
}

TEST(OBJImporter, TextureCoordinatesAlwaysMatchThePoints)
{
  TempDir dir;
  // Vertex 1 is used with two texture coordinates (a seam), vertex 3 with
  // none; the array still has one tuple per point, the first use winning.
  WriteText(dir.File("seam.obj"),
    Square + "usemtl a\nf 1/1 2/2 3/3\nf 1/4 3 4\nf 4/4 2/2 1/2\nusemtl b\nf 1 2 3\n");
  CCustomMultiTextureOBJImporter importer;
  ASSERT_TRUE(importer.ReadOBJFile(dir.File("seam.obj")));
  ASSERT_EQ(importer.GetNumberOfMeshes(), 2);
  vtkPolyData* a = importer.GetMesh(0);
  ASSERT_EQ(a->GetNumberOfPoints(), 4);
  vtkDataArray* t = a->GetPointData()->GetTCoords();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetNumberOfTuples(), 4);
  EXPECT_DOUBLE_EQ(t->GetComponent(0, 0), 0.0); // vertex 1 keeps vt 1
  EXPECT_DOUBLE_EQ(t->GetComponent(3, 0), 1.0); // vertex 4 got vt 4
  std::string why;
  EXPECT_TRUE(CheckPolyDataConsistency(a, why)) << why;
  // The last group has no texture indices; the file's list has one
  // coordinate per vertex, so it applies by vertex.
  vtkDataArray* b = importer.GetMesh(1)->GetPointData()->GetTCoords();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetNumberOfTuples(), importer.GetMesh(1)->GetNumberOfPoints());

  // With fewer coordinates than vertices, the file's list is not attached.
  WriteText(dir.File("few.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1 2 3\n");
  ASSERT_TRUE(importer.ReadOBJFile(dir.File("few.obj")));
  EXPECT_EQ(importer.GetMesh(0)->GetPointData()->GetTCoords(), nullptr);
}

TEST(OBJImporter, MaterialFileRules)
{
  TempDir dir;
  WritePNG(dir.File("ok.png"), 2, 2);
  WriteText(dir.File("photo.jpeg"), "not read");
  WriteText(dir.File("m.mtl"),
    "map_Kd early.png\n"
    "newmtl a\nmap_Kd photo.jpeg\n"
    "newmtl b\nmap_Kd texture.gif\n"
    "newmtl\n"
    "newmtl c\nmap_Kd ok.png");
  CCustomMultiTextureOBJImporter importer;
  WriteText(dir.File("m.obj"),
    "mtllib m.mtl\n" + Square +
      "f 1 2 3\nusemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl c\nf 1 2 3\n");
  ASSERT_TRUE(importer.ReadOBJFile(dir.File("m.obj")));
  const std::string log = importer.GetMessages();
  EXPECT_NE(log.find("newmtl needed before map_kd"), std::string::npos) << log;
  EXPECT_NE(
    log.find("This reader ONLY support map_kd followed by imagefile name. Found texture.gif"),
    std::string::npos);
  EXPECT_EQ(log.find("Found photo.jpeg"), std::string::npos); // jpeg passes the check
  EXPECT_NE(log.find("newmtl not followed by name"), std::string::npos);
  ASSERT_EQ(importer.GetMaterials().size(), 4u);
  EXPECT_EQ(importer.GetMaterials()[0].ImageFile, "photo.jpeg");
  EXPECT_EQ(importer.GetMaterials()[1].ImageFile, "texture.gif");
  ASSERT_EQ(importer.GetNumberOfMeshes(), 4);
  EXPECT_EQ(importer.GetTextureImage(0), nullptr); // jpeg gets no image
  EXPECT_EQ(importer.GetTextureImage(1), nullptr);
  EXPECT_EQ(importer.GetTextureImage(2), nullptr);  // no image file
  EXPECT_EQ(Width(importer.GetTextureImage(3)), 2); // last line without a line end

  WriteText(dir.File("none.mtl"), "newmtl a\nKd 1 1 1\n");
  CCustomMultiTextureOBJImporter other;
  EXPECT_FALSE(other.ReadMTLFile(dir.File("none.mtl")));
  EXPECT_NE(
    other.GetMessages().find("No image file names found with tag map_Kd"), std::string::npos);
  EXPECT_EQ(other.GetMaterials().size(), 1u);
}

TEST(OBJImporter, UnreadableAndOversizedImagesGiveNoImage)
{
  TempDir dir;
  WriteText(dir.File("broken.png"), "not a png at all");
  // A BMP header that claims 60000 x 60000 pixels in a file of 60 bytes.
  std::string bmp = "BM";
  bmp += std::string(8, '\0') + std::string("\x36\0\0\0", 4) + std::string("\x28\0\0\0", 4);
  bmp += std::string("\x60\xea\0\0", 4) + std::string("\x60\xea\0\0", 4);
  bmp += std::string("\x01\0\x18\0", 4) + std::string(24, '\0');
  WriteText(dir.File("huge.bmp"), bmp);
  WriteText(dir.File("i.mtl"), "newmtl a\nmap_Kd broken.png\nnewmtl b\nmap_Kd huge.bmp\n");
  WriteText(dir.File("i.obj"), "mtllib i.mtl\n" + Square + "f 1 2 3\nusemtl a\nf 2 3 4\n");
  CCustomMultiTextureOBJImporter importer;
  ASSERT_TRUE(importer.ReadOBJFile(dir.File("i.obj")));
  EXPECT_EQ(importer.GetTextureImage(0), nullptr);
  EXPECT_EQ(importer.GetTextureImage(1), nullptr);
  EXPECT_NE(importer.GetMessages().find("Could not load the texture image"), std::string::npos);
}

TEST(OBJImporter, AnImageNamedByManyMaterialsIsDecodedOnce)
{
  TempDir dir;
  WritePNG(dir.File("shared.png"), 3, 2);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0777), 0);
  // 20000 materials, under two spellings of the one file's path.
  constexpr int materials = 20000;
  std::string mtl, obj = "mtllib many.mtl\n" + Square;
  for (int m = 0; m < materials; ++m)
  {
    mtl += "newmtl m" + std::to_string(m) + "\nmap_Kd " + (m % 2 ? "sub/../" : "") + "shared.png\n";
    obj += "usemtl m" + std::to_string(m) + "\nf 1/1 2/2 3/3\n";
  }
  WriteText(dir.File("many.mtl"), mtl);
  WriteText(dir.File("many.obj"), obj);
  const std::size_t before = PicturesDecoded();
  CCustomMultiTextureOBJImporter importer;
  ASSERT_TRUE(importer.ReadOBJFile(dir.File("many.obj"))) << importer.GetMessages();
  EXPECT_EQ(PicturesDecoded() - before, 1u);
  ASSERT_NE(importer.GetTextureImage(0), nullptr);
  EXPECT_EQ(Width(importer.GetTextureImage(0)), 3);
  for (int m = 1; m < materials; ++m)
  {
    ASSERT_EQ(importer.GetTextureImage(m), importer.GetTextureImage(0)) << m;
  }
}
