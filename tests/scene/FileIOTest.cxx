/*
 * Checks how a C3DScene reads and writes surface files, and how the free functions FileExtension,
 * BaseName and ReadPolyDataByExtension treat names and contents. The scene tests share a fixture
 * with an initialised scene and a temporary folder. They put geometry into the scene or write a
 * file directly, call WriteSurfaceFile or ReadSurfaceFile, and judge the result by the bytes on
 * disk, by reading the file back and by the scene's state. The last test leaves the scene out and
 * hands files from VTK's legacy writer straight to the reader.
 */
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <Log.h>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkPolyDataWriter.h>
#include <vtkRenderer.h>
#include <vtkTexture.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;

using namespace orvane_test;

// The extension is what follows the last dot, in lower case; the base name loses the folder (with
// either kind of slash) and then that last extension, and keeps its case. The two are worked out
// separately: for "dir.d/file" the last dot sits in the folder name, so the extension comes out as
// "d/file" while the base name is still "file".
TEST(FileNames, ExtensionAndBaseName)
{
  struct Case
  {
    const char* Path;
    const char* Extension;
    const char* Base;
  } cases[] = {
    { "C:\\data\\Scan.V1.STL", "stl", "Scan.V1" },
    { "/home/u/Scan.V1.STL", "stl", "Scan.V1" },
    { "relative/dir/head.obj", "obj", "head" },
    { "noextension", "", "noextension" },
    { "archive.tar.GZ", "gz", "archive.tar" },
    { "dir.d/file", "d/file", "file" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(orvane::FileExtension(c.Path), c.Extension);
    EXPECT_EQ(orvane::BaseName(c.Path), c.Base);
  }
}

namespace
{
// GoogleTest builds a new fixture object for each test, so no test sees objects or files left by
// another, and object indices start at 0 every time.
struct FileFixture : ::testing::Test
{
  FileFixture() { scene.InitScene(); }
  C3DScene scene;
  TempDir dir;
};

// Compares point by point, so both data sets must hold their points in the same order. The count
// is asserted first because the loop indexes both with the same i. A failed ASSERT leaves this
// helper but not the test that called it.
void ExpectSamePoints(vtkPolyData* a, vtkPolyData* b, double tolerance)
{
  ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i)
  {
    double p[3], q[3];
    a->GetPoint(i, p);
    b->GetPoint(i, q);
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(p[k], q[k], tolerance) << "point " << i;
  }
}
} // namespace

using SurfaceFiles = FileFixture;

TEST_F(SurfaceFiles, RoundTripsThroughEveryWritableFormat)
{
  auto sphere = MakeSphere(2.0, 1, 2, 3, 12);
  std::vector<double> values;
  // Point i gets the value 0.5 * i, so the check on point 7 further down expects 3.5.
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
    values.push_back(0.5 * static_cast<double>(i));
  SetScalars(sphere, values);
  scene.NewResultObject(sphere, "sphere");

  struct Case
  {
    const char* Name;
    bool Binary;
    bool KeepsScalars;
  } cases[] = {
    { "out.vtk", false, true },
    { "out.vtp", false, true },
    { "ascii.stl", false, false },
    { "binary.stl", true, false },
    { "out.ply", false, false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name);
    WriteOptions options;
    // No placement is set on the actor here, so even with the transform applied the file is
    // expected to hold the sphere's own coordinates.
    options.ApplyTransform = true;
    options.Binary = c.Binary;
    ASSERT_TRUE(scene.WriteSurfaceFile(0, path, options));
    // A successful write makes the path the object's file name, so this changes with each pass of
    // the loop.
    EXPECT_EQ(scene.GetSurfaceFileName(0), path);
    vtkSmartPointer<vtkPolyData> back = orvane::ReadPolyDataByExtension(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetNumberOfPolys(), sphere->GetNumberOfPolys());
    if (orvane::FileExtension(path) == "stl")
    {
      // STL stores triangles only; the reader merges their corners again.
      EXPECT_EQ(back->GetNumberOfPoints(), sphere->GetNumberOfPoints());
      // A text STL starts with the word "solid". A binary one is an 80-byte header, a 4-byte count
      // and 50 bytes per triangle, hence 84 + 50 * n below; a text file has no such fixed length,
      // so there the size is compared with itself.
      const bool isBinary = ReadBytes(path).compare(0, 5, "solid") != 0;
      EXPECT_EQ(isBinary, c.Binary);
      EXPECT_EQ(ReadBytes(path).size(),
        c.Binary ? 84 + 50 * static_cast<size_t>(sphere->GetNumberOfPolys())
                 : ReadBytes(path).size());
    }
    else
    {
      // These formats must keep the number and order of the points; the tolerance leaves room for
      // rounded coordinates.
      ExpectSamePoints(back, sphere, 1e-5);
    }
    vtkDataArray* scalars = back->GetPointData()->GetScalars();
    if (c.KeepsScalars)
    {
      ASSERT_NE(scalars, nullptr);
      EXPECT_DOUBLE_EQ(scalars->GetTuple1(7), 3.5);
    }
  }
  // No temporary files are left beside the results.
  EXPECT_EQ(ListDir(dir.Path()).size(), std::size(cases));
}

// The transform belongs in the written file and not in the scene. Were it baked into the object as
// well, the square would have points at z = 5 under a placement of z = 5 and be drawn at z = 10,
// which the checks after the loop rule out.
TEST_F(SurfaceFiles, ApplyTransformWritesPlacedGeometryAndKeepsTheObject)
{
  scene.NewResultObject(MakeSquare(), "square");
  scene.GetActor(0)->SetPosition(0, 0, 5);
  for (bool apply : { true, false })
  {
    SCOPED_TRACE(apply);
    const std::string path = dir.File(apply ? "placed.vtk" : "own.vtk");
    WriteOptions options;
    options.ApplyTransform = apply;
    ASSERT_TRUE(scene.WriteSurfaceFile(0, path, options));
    vtkSmartPointer<vtkPolyData> back = orvane::ReadPolyDataByExtension(path);
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->GetPoint(2)[2], apply ? 5.0 : 0.0);
  }
  EXPECT_DOUBLE_EQ(scene.GetSurface(0)->GetPolyData()->GetPoint(2)[2], 0.0);
  EXPECT_DOUBLE_EQ(scene.GetActor(0)->GetPosition()[2], 5.0);
  EXPECT_EQ(scene.GetSurfaceName(0), "square");
}

TEST_F(SurfaceFiles, ReadSurfaceFileNamesObjectsAndResetsTheCameraForTheFirstOnly)
{
  // The files are made with VTK's writer, so this test does not depend on the scene's own writing.
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(MakeSphere(1.0, 100, 0, 0));
  writer->SetFileName(dir.File("Far.Away.VTK").c_str());
  writer->Write();
  writer->SetInputData(MakeSphere(1.0, -100, 0, 0));
  writer->SetFileName(dir.File("other.vtk").c_str());
  writer->Write();

  ASSERT_TRUE(scene.ReadSurfaceFile(dir.File("Far.Away.VTK")));
  // Just the last extension is cut off, and its upper case does not stop the file from being
  // recognised.
  EXPECT_EQ(scene.GetSurfaceName(0), "Far.Away");
  EXPECT_EQ(scene.GetSurfaceFileName(0), dir.File("Far.Away.VTK"));
  double focal[3];
  scene.GetRenderer()->GetActiveCamera()->GetFocalPoint(focal);
  EXPECT_NEAR(focal[0], 100, 1e-3);

  ASSERT_TRUE(scene.ReadSurfaceFile(dir.File("other.vtk")));
  scene.GetRenderer()->GetActiveCamera()->GetFocalPoint(focal);
  // The view must stay on the first sphere. A second camera reset would centre on both, spanning x
  // = -101 to 101, and move the focal point to about 0.
  EXPECT_NEAR(focal[0], 100, 1e-3);
  EXPECT_EQ(scene.GetNumberOfObjects(), 2);
}

TEST_F(SurfaceFiles, ObjFileWithTextureCoordinatesFindsItsImage)
{
  // A quad: the multi-texture importer takes triangles only, so the file
  // goes to the plain reader, which looks for an image beside the file.
  WriteText(dir.File("face.obj"),
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n");
  // The pixels are not filled in, because the test asks whether the image is found and attached,
  // not what it shows.
  vtkNew<vtkImageData> image;
  image->SetDimensions(4, 4, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  vtkNew<vtkPNGWriter> png;
  png->SetInputData(image);
  png->SetFileName(dir.File("face.png").c_str());
  png->Write();

  ASSERT_TRUE(scene.ReadSurfaceFile(dir.File("face.obj")));
  CSurfaceObject* object = scene.GetSurface(0);
  ASSERT_NE(object->GetTexture(), nullptr);
  EXPECT_EQ(object->GetActor()->GetTexture(), object->GetTexture());
  EXPECT_EQ(scene.GetSurfaceName(0), "face");
}

TEST_F(SurfaceFiles, EmptyVtkIsRefusedButEmptyVtpIsTaken)
{
  vtkNew<vtkPolyData> empty;
  vtkNew<vtkPoints> none;
  // Gives the data set a point array that exists but holds nothing, so the two writers produce
  // valid files with zero points.
  empty->SetPoints(none);
  vtkNew<vtkPolyDataWriter> legacy;
  legacy->SetInputData(empty);
  legacy->SetFileName(dir.File("empty.vtk").c_str());
  legacy->Write();
  vtkNew<vtkXMLPolyDataWriter> xml;
  xml->SetInputData(empty);
  xml->SetFileName(dir.File("empty.vtp").c_str());
  xml->Write();

  std::string problem;
  EXPECT_FALSE(scene.ReadSurfaceFile(dir.File("empty.vtk"), &problem));
  EXPECT_EQ(problem, "no points could be read");
  EXPECT_TRUE(scene.ReadSurfaceFile(dir.File("empty.vtp")));
  // The refused file must add no object, so the one counted here comes from the .vtp file.
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
}

TEST_F(SurfaceFiles, UnknownExtensionsAreRefusedWithTheirReason)
{
  WriteText(dir.File("notes.abc"), "1 2 3\n");
  WriteText(dir.File("nodot"), "1 2 3\n");
  struct Case
  {
    std::string Path;
    // Just the start of the message is compared; the list of readable extensions that follows may
    // grow without breaking the test.
    std::string Output;
  } cases[] = {
    { dir.File("notes.abc"), "Unknown extension abc (readable: 3dmtxt, " },
    { dir.File("nodot"), "Unknown extension (readable: 3dmtxt, " },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Path);
    std::string problem;
    EXPECT_FALSE(scene.ReadSurfaceFile(c.Path, &problem));
    EXPECT_EQ(problem.substr(0, c.Output.size()), c.Output);
  }
  // Index 0 has to be a real object, so that the extension is what the write fails on.
  scene.NewResultObject(MakeSquare(), "square");
  orvane::RecordingLog log;
  EXPECT_FALSE(scene.WriteSurfaceFile(0, dir.File("out.abc"), WriteOptions{}));
  // rfind with position 0 can match at the very start alone, so this is a "starts with" test: the
  // log must begin with this message.
  EXPECT_EQ(
    log->Text().rfind(
      "Could not write: " + dir.File("out.abc") + ": Unknown extension abc (writable: aranz, ", 0),
    0u);
  EXPECT_FALSE(FileExists(dir.File("out.abc")));
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
}

TEST_F(SurfaceFiles, FailedWriteKeepsTheExistingFile)
{
  scene.NewResultObject(MakeSquare(), "square");
  const std::string path = dir.File("keep.vtk");
  // This file stays writable itself; just the folder is locked. Overwriting it in place would
  // therefore work and destroy the text, so the expected failure shows that the write needs a new
  // file in the same folder.
  WriteText(path, "precious");
  ::chmod(dir.Path().c_str(), 0500); // no new files in the folder
  // Root may write in spite of the folder's mode, so for root the outcome says nothing and the
  // checks are skipped.
  const bool asRoot = ::geteuid() == 0;
  const bool written = scene.WriteSurfaceFile(0, path, WriteOptions{});
  ::chmod(dir.Path().c_str(), 0700);
  if (!asRoot)
  {
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(path), "precious");
    EXPECT_EQ(ListDir(dir.Path()).size(), 1u);
  }

  // A folder that does not exist: nothing is created anywhere.
  EXPECT_FALSE(scene.WriteSurfaceFile(0, dir.File("missing/out.vtk"), WriteOptions{}));
  // The missing parent folder must not be made on the way.
  EXPECT_FALSE(FileExists(dir.File("missing")));
}

// Writing to a link must replace the content of its target. Putting a new file at the link's own
// path would turn the link into a plain file and leave the target with its old content.
TEST_F(SurfaceFiles, OverwritingKeepsPermissionsAndFollowsLinks)
{
  scene.NewResultObject(MakeSquare(), "square");
  const std::string real = dir.File("real.vtk");
  const std::string link = dir.File("link.vtk");
  WriteText(real, "old");
  ::chmod(real.c_str(), 0640);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

  ASSERT_TRUE(scene.WriteSurfaceFile(0, link, WriteOptions{}));
  struct stat st;
  // lstat looks at the link itself, while the stat call below follows it to the target.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions set by chmod above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  vtkSmartPointer<vtkPolyData> back = orvane::ReadPolyDataByExtension(real);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetNumberOfPoints(), 4);
}

// Files as VTK's own legacy writer makes them, with every kind of attribute
// the program produces, pass the checks made before reading.
TEST(LegacyFiles, EverythingVTKWritesIsAccepted)
{
  TempDir dir;
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(MakeSphere(1.0, 0, 0, 0, 10));
  normals->ComputeCellNormalsOn();
  normals->Update();
  vtkSmartPointer<vtkPolyData> data = normals->GetOutput();
  vtkNew<vtkFloatArray> tcoords;
  tcoords->SetNumberOfComponents(2);
  tcoords->SetName("TCoords");
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetName("Distance");
  vtkNew<vtkIntArray> extra;
  extra->SetName("Region");
  extra->SetNumberOfComponents(2);
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    tcoords->InsertNextTuple2(0.5, 0.25);
    // Small negative values make the text form use signs and exponents. Point 3 gets -4.5e-7, the
    // value checked after reading.
    scalars->InsertNextValue(-1.5e-7 * static_cast<double>(i));
    extra->InsertNextTuple2(static_cast<double>(i), -7);
  }
  data->GetPointData()->SetTCoords(tcoords);
  data->GetPointData()->SetScalars(scalars);
  // Added as a plain array, not as an active attribute, so it takes another route through the file
  // than the scalars, normals and texture coordinates.
  data->GetPointData()->AddArray(extra);
  vtkNew<vtkPolyData> withLines;
  withLines->DeepCopy(data);
  vtkNew<vtkCellArray> lines;
  const vtkIdType line[3] = { 0, 1, 2 };
  lines->InsertNextCell(3, line);
  withLines->SetLines(lines);
  // The copied cell normals have one tuple per polygon, and the added line is one cell more, so
  // the cell data would no longer match the cells.
  withLines->GetCellData()->Initialize();

  for (bool binary : { false, true })
  {
    for (vtkPolyData* input : { data.GetPointer(), withLines.GetPointer() })
    {
      SCOPED_TRACE(binary);
      // Both inputs use the same name in turn, so the second pass overwrites a file that has
      // already been read.
      const std::string path = dir.File(binary ? "binary.vtk" : "ascii.vtk");
      vtkNew<vtkPolyDataWriter> writer;
      writer->SetInputData(input);
      writer->SetFileName(path.c_str());
      writer->SetFileType(binary ? VTK_BINARY : VTK_ASCII);
      ASSERT_TRUE(writer->Write());
      vtkSmartPointer<vtkPolyData> back = orvane::ReadPolyDataByExtension(path);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->GetNumberOfCells(), input->GetNumberOfCells());
      EXPECT_NE(back->GetPointData()->GetNormals(), nullptr);
      EXPECT_NE(back->GetPointData()->GetTCoords(), nullptr);
      EXPECT_NE(back->GetPointData()->GetArray("Region"), nullptr);
      EXPECT_DOUBLE_EQ(back->GetPointData()->GetScalars()->GetTuple1(3), -4.5e-7);
    }
  }
}
