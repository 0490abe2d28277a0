// The program's own formats in the scene's read and write dispatch, and the
// multi-texture OBJ path of ReadSurfaceFile.
#include "C3DScene.h"
#include "CCustomMultiTextureOBJImporter.h"
#include "CLandmarkCollection.h"
#include "CSurfaceObject.h"
#include "InputFileChecks.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCleanPolyData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkTexture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace orvane;

using namespace orvane_test;

namespace
{
struct Dispatch : ::testing::Test
{
  Dispatch() { scene.InitScene(); }
  bool Read(const std::string& path)
  {
    errors.clear();
    return scene.ReadSurfaceFile(path, &errors);
  }
  C3DScene scene;
  TempDir dir;
  std::string errors;
};

void WritePNG(const std::string& path, int width)
{
  vtkNew<vtkImageData> image;
  image->SetDimensions(width, 2, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  vtkNew<vtkPNGWriter> png;
  png->SetInputData(image);
  png->SetFileName(path.c_str());
  png->Write();
}

vtkSmartPointer<vtkPolyData> CloudWithNormalsAndScalars()
{
  auto cloud = MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 2, 0 } });
  SetScalars(cloud, { 0.5, 1.5, 2.5 });
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  normals->SetName("Normals");
  for (int i = 0; i < 3; ++i)
    normals->InsertNextTuple3(0, 0, 1);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}
} // namespace

TEST_F(Dispatch, OwnFormatsWriteAndReadBackThroughTheScene)
{
  scene.NewResultObject(CloudWithNormalsAndScalars(), "cloud");
  scene.GetActor(0)->SetPosition(0, 0, 5);
  for (bool apply : { true, false })
  {
    SCOPED_TRACE(apply);
    // Only "Write Scalars": scalars and no normals, transform or not.
    WriteOptions scalarsOnly;
    scalarsOnly.ApplyTransform = apply;
    scalarsOnly.WriteScalars = true;
    ASSERT_TRUE(scene.WriteSurfaceFile(0, dir.File("c.txt"), scalarsOnly));
    EXPECT_EQ(ReadBytes(dir.File("c.txt")).substr(0, 10), apply ? "0 0 5 0.5\n" : "0 0 0 0.5\n");
    WriteOptions plain;
    plain.ApplyTransform = apply;
    ASSERT_TRUE(scene.WriteSurfaceFile(0, dir.File("c.aranz"), plain));
  }
  ASSERT_TRUE(Read(dir.File("c.txt"))) << errors;
  ASSERT_TRUE(Read(dir.File("c.aranz"))) << errors;
  ASSERT_EQ(scene.GetNumberOfObjects(), 3);
  for (int i : { 1, 2 })
  {
    vtkPolyData* data = scene.GetSurface(i)->GetPolyData();
    EXPECT_EQ(data->GetNumberOfPoints(), 3);
    EXPECT_EQ(data->GetNumberOfVerts(), 3);
    EXPECT_DOUBLE_EQ(data->GetPoint(2)[1], 2.0);
    ASSERT_NE(data->GetPointData()->GetScalars(), nullptr);
    EXPECT_DOUBLE_EQ(data->GetPointData()->GetScalars()->GetTuple1(2), 2.5);
    // The text file keeps normals only when asked to; ARANZ keeps them as
    // gradients.
    EXPECT_EQ(data->GetPointData()->GetNormals() != nullptr, i == 2);
  }
  EXPECT_EQ(scene.GetSurfaceName(1), "c");
  EXPECT_EQ(scene.GetSurfaceFileName(2), dir.File("c.aranz"));

  // With both options the text file holds seven columns.
  WriteOptions both;
  both.WriteNormals = true;
  both.WriteScalars = true;
  ASSERT_TRUE(scene.WriteSurfaceFile(0, dir.File("all.txt"), both));
  EXPECT_EQ(ReadBytes(dir.File("all.txt")).substr(0, 16), "0 0 0 0 0 1 0.5\n");
}

TEST_F(Dispatch, EveryReadRowServesItsExtensions)
{
  WriteText(dir.File("s.3dmtxt"), "12 position (1.5, 2, 3) normal (0, 0, 2) 0.25 4 7\n");
  WriteText(dir.File("p.DAT"), "1 2 3\n");
  WriteText(dir.File("p.csv"), "1,2,3\n");
  WriteText(dir.File("p.pts"), "1;2;3\n");
  WriteText(dir.File("p.anno"), "1\t2\t3\n");
  WriteText(dir.File("l.pp"),
    "<PickedPoints><point x=\"1\" y=\"2\" z=\"3\" active=\"1\" name=\"a\"/></PickedPoints>\n");
  for (const char* name : { "s.3dmtxt", "p.DAT", "p.csv", "p.pts", "p.anno", "l.pp" })
  {
    SCOPED_TRACE(name);
    vtkSmartPointer<vtkPolyData> data = orvane::ReadPolyDataByExtension(dir.File(name));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetNumberOfPoints(), 1);
    EXPECT_DOUBLE_EQ(data->GetPoint(0)[1], 2.0);
  }
  // A five-field text file succeeds with no points, as its reader says.
  WriteText(dir.File("five.txt"), "1 2 3 4 5\n");
  vtkSmartPointer<vtkPolyData> five = orvane::ReadPolyDataByExtension(dir.File("five.txt"));
  ASSERT_TRUE(five);
  EXPECT_EQ(five->GetNumberOfPoints(), 0);
}

TEST_F(Dispatch, FilesTheReadersRefuseAddNothing)
{
  WriteText(dir.File("bad.aranz"), "%ARANZ-1.0\n[index]\nLocation Double 3 5;\n[ascii]\n1 2 3\n");
  WriteText(dir.File("bad.3dmtxt"), "no data\n");
  WriteText(dir.File("bad.txt"), "x y z\n1 2 3\n");
  WriteText(dir.File("empty.pp"), "<PickedPoints><DocumentData/></PickedPoints>\n");
  WriteText(dir.File("bad.pp"), "<PickedPoints><point x=\"1\"/></PickedPoints>\n");
  for (const char* name : { "bad.aranz", "bad.3dmtxt", "bad.txt", "empty.pp", "bad.pp" })
  {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Read(dir.File(name)));
  }
  EXPECT_EQ(scene.GetNumberOfObjects(), 0);
}

TEST_F(Dispatch, TexturedObjBecomesOneObjectPerMaterial)
{
  WritePNG(dir.File("skin.png"), 4);
  WritePNG(dir.File("hair.png"), 8);
  WriteText(dir.File("head.mtl"), "newmtl skin\nmap_Kd skin.png\nnewmtl hair\nmap_Kd hair.png\n");
  WriteText(dir.File("head.obj"),
    "mtllib head.mtl\nv 100 0 0\nv 101 0 0\nv 100 1 0\nv 101 1 0\n"
    "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
    "usemtl skin\nf 1/1 2/2 3/3\nusemtl hair\nf 2/2 4/4 3/3\n");
  ASSERT_TRUE(Read(dir.File("head.obj"))) << errors;
  ASSERT_EQ(scene.GetNumberOfObjects(), 2);
  const int widths[] = { 4, 8 };
  for (unsigned int b = 0; b < 2; ++b)
  {
    SCOPED_TRACE(b);
    EXPECT_EQ(scene.GetSurfaceName(b), "head_" + std::to_string(b));
    EXPECT_EQ(scene.GetSurfaceFileName(b), "");
    CSurfaceObject* object = scene.GetSurface(b);
    ASSERT_NE(object->GetTexture(), nullptr);
    EXPECT_EQ(object->GetActor()->GetTexture(), object->GetTexture());
    auto* image = vtkImageData::SafeDownCast(object->GetTexture()->GetInputDataObject(0, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetDimensions()[0], widths[b]);
    EXPECT_NE(object->GetPolyData()->GetPointData()->GetTCoords(), nullptr);
  }
  double focal[3];
  scene.GetRenderer()->GetActiveCamera()->GetFocalPoint(focal);
  EXPECT_NEAR(focal[0], 100.5, 1e-3);

  // A second OBJ file does not move the camera.
  WriteText(dir.File("far.obj"), "v -50 0 0\nv -49 0 0\nv -50 1 0\nf 1 2 3\n");
  ASSERT_TRUE(Read(dir.File("far.obj")));
  EXPECT_EQ(scene.GetSurfaceName(2), "far_0");
  EXPECT_EQ(scene.GetSurface(2)->GetTexture(), nullptr);
  scene.GetRenderer()->GetActiveCamera()->GetFocalPoint(focal);
  EXPECT_NEAR(focal[0], 100.5, 1e-3);
}

TEST_F(Dispatch, ObjFilesTheImporterCannotTakeGoToThePlainReader)
{
  // Quads only: the importer makes no mesh; VTK's reader takes the file.
  WriteText(dir.File("quad.obj"), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
  ASSERT_TRUE(Read(dir.File("quad.obj"))) << errors;
  EXPECT_EQ(scene.GetSurfaceName(0), "quad");
  EXPECT_EQ(scene.GetSurfaceFileName(0), dir.File("quad.obj"));
  // A reference outside the vertex list is refused by both.
  WriteText(dir.File("bad.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n");
  EXPECT_FALSE(Read(dir.File("bad.obj")));
  EXPECT_NE(errors.find("the OBJ file refers to a vertex that does not exist"), std::string::npos)
    << errors;
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
  // A malformed reference, such as one that ends in a slash (found by
  // fuzzing: VTK's reader then reads on past the texture coordinates and
  // crashes). Quads, so that the plain reader would get the file.
  for (const char* face : { "f 1/ 2 3 4\n", "f 1 2 3 4/\n", "f 1///2 2 3 4\n", "f /1 2 3 4\n" })
  {
    SCOPED_TRACE(face);
    errors.clear();
    WriteText(dir.File("slash.obj"), std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n") + face);
    EXPECT_FALSE(Read(dir.File("slash.obj")));
    EXPECT_NE(errors.find("the OBJ file has a malformed reference"), std::string::npos) << errors;
  }
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
}

// Inputs the OBJ importer and landmark fuzz targets kept (see tests/fuzz):
// each is read or refused, and what is read is consistent.
TEST(FuzzerFindings, ImporterAndLandmarkInputsStayHarmless)
{
  const std::string folder = ORVANE_FUZZ_FOLDER;
  TempDir dir;
  for (const std::string& name : ListDir(folder + "/corpus-obj"))
  {
    SCOPED_TRACE(name);
    const std::string bytes = ReadBytes(folder + "/corpus-obj/" + name);
    const std::size_t nul = bytes.find('\0');
    WriteText(dir.File("input.obj"), bytes.substr(0, nul));
    WriteText(dir.File("input.mtl"), nul == std::string::npos ? "" : bytes.substr(nul + 1));
    CCustomMultiTextureOBJImporter importer;
    const bool read = importer.ReadOBJFile(dir.File("input.obj"));
    EXPECT_EQ(read, importer.GetNumberOfMeshes() > 0);
    for (int b = 0; b < importer.GetNumberOfMeshes(); ++b)
    {
      std::string why;
      EXPECT_TRUE(CheckPolyDataConsistency(importer.GetMesh(b), why)) << why;
    }
  }
  for (const std::string& name : ListDir(folder + "/corpus-pp"))
  {
    SCOPED_TRACE(name);
    WriteText(dir.File("input.pp"), ReadBytes(folder + "/corpus-pp/" + name));
    CLandmarkCollection landmarks;
    testing::internal::CaptureStderr();
    landmarks.ReadLandmarkFile(dir.File("input.pp"));
    testing::internal::GetCapturedStderr();
    vtkSmartPointer<vtkPolyData> cloud = landmarks.GetLandmarksAsPolyData();
    std::string why;
    EXPECT_TRUE(!cloud || CheckPolyDataConsistency(cloud, why)) << why;
  }
}

// A scanned point cloud often comes as points without cells: it is given a
// vertex per point when read, so that it is drawn and cleaning keeps it.
TEST_F(Dispatch, PointsWithoutCellsGetAVertexEach)
{
  const std::string ply = dir.File("cloud.ply");
  WriteText(ply,
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n");
  const std::string surface = dir.File("square.ply");
  WriteText(surface,
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  ASSERT_TRUE(Read(ply)) << errors;
  ASSERT_TRUE(Read(surface)) << errors;
  vtkPolyData* cloud = scene.GetSurface(0)->GetPolyData();
  EXPECT_EQ(cloud->GetNumberOfVerts(), 3);
  EXPECT_EQ(cloud->GetNumberOfCells(), 3);
  // A surface keeps its cells as they are.
  EXPECT_EQ(scene.GetSurface(1)->GetPolyData()->GetNumberOfVerts(), 0);
  EXPECT_EQ(scene.GetSurface(1)->GetPolyData()->GetNumberOfPolys(), 1);
  // Cleaning keeps every point of the cloud.
  vtkNew<vtkCleanPolyData> clean;
  clean->SetInputData(cloud);
  clean->Update();
  EXPECT_EQ(clean->GetOutput()->GetNumberOfPoints(), 3);
}
