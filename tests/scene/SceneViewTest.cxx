// Camera presets and files, pictures of the view and scene export, on an
// off-screen render window (run under Xvfb).

#include "SceneView.h"
#include "SurfaceFileIO.h"
#include "TestData.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkImageReader2Factory.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>
#include <vtkWindowToImageFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

using namespace orvane;
using namespace orvane_test;

namespace
{
// Three spheres of three colours on the +x, +y and +z axes and a grey one at
// the origin: every direction sees a different picture.
struct View : ::testing::Test
{
  View()
  {
    const double colours[4][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0.6, 0.6, 0.6 } };
    const double centres[4][3] = { { 2, 0, 0 }, { 0, 2, 0 }, { 0, 0, 2 }, { 0, 0, 0 } };
    for (int i = 0; i < 4; ++i)
    {
      vtkNew<vtkPolyDataMapper> mapper;
      mapper->SetInputData(
        MakeSphere(i == 3 ? 1.0 : 0.6, centres[i][0], centres[i][1], centres[i][2]));
      vtkNew<vtkActor> actor;
      actor->SetMapper(mapper);
      actor->GetProperty()->SetColor(colours[i][0], colours[i][1], colours[i][2]);
      renderer->AddActor(actor);
    }
    renderer->SetBackground(0.1, 0.1, 0.1);
    window->SetOffScreenRendering(1);
    window->SetSize(160, 120);
    window->AddRenderer(renderer);
    renderer->ResetCamera();
    window->Render();
  }

  // The picture the window shows, as bytes.
  std::string Picture()
  {
    window->Render();
    vtkNew<vtkWindowToImageFilter> grab;
    grab->SetInput(window);
    grab->ReadFrontBufferOff();
    grab->Update();
    vtkImageData* image = grab->GetOutput();
    const auto* bytes = static_cast<const char*>(image->GetScalarPointer());
    return std::string(
      bytes, bytes + image->GetNumberOfPoints() * image->GetNumberOfScalarComponents());
  }

  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindow> window;
  TempDir dir;
};

vtkSmartPointer<vtkImageData> ReadImage(const std::string& path)
{
  vtkNew<vtkImageReader2Factory> factory;
  vtkSmartPointer<vtkImageReader2> reader;
  reader.TakeReference(factory->CreateImageReader2(path.c_str()));
  if (!reader)
  {
    return nullptr;
  }
  reader->SetFileName(path.c_str());
  reader->Update();
  return reader->GetOutput();
}
} // namespace

TEST_F(View, EveryPresetLooksAlongItsDirectionAndShowsItsOwnPicture)
{
  const struct
  {
    const char* Name;
    double From[3]; // where the camera sits, seen from the scene's centre
  } presets[] = {
    { "front", { 0, 0, 1 } },
    { "back", { 0, 0, -1 } },
    { "left", { -1, 0, 0 } },
    { "right", { 1, 0, 0 } },
    { "top", { 0, 1, 0 } },
    { "bottom", { 0, -1, 0 } },
    { "iso", { 1, 1, 1 } },
  };
  std::set<std::string> pictures;
  for (const auto& p : presets)
  {
    SCOPED_TRACE(p.Name);
    CameraPreset preset;
    ASSERT_TRUE(ParseCameraPreset(p.Name, preset));
    EXPECT_EQ(std::string(CameraPresetName(preset)), p.Name);
    ApplyCameraPreset(renderer, preset);
    vtkCamera* camera = renderer->GetActiveCamera();
    const double norm =
      std::sqrt(p.From[0] * p.From[0] + p.From[1] * p.From[1] + p.From[2] * p.From[2]);
    const double* direction = camera->GetDirectionOfProjection();
    for (int i = 0; i < 3; ++i)
    {
      EXPECT_NEAR(direction[i], -p.From[i] / norm, 1e-9);
    }
    pictures.insert(Picture());
  }
  EXPECT_EQ(pictures.size(), 7u);
  CameraPreset unknown;
  EXPECT_FALSE(ParseCameraPreset("diagonal", unknown));
}

TEST_F(View, CameraFilesRoundTripToSixDigits)
{
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->SetPosition(1.23456789, -20.5, 300.125);
  camera->SetFocalPoint(0.1, 0.2, 0.3);
  camera->SetViewAngle(33.3333333);
  camera->SetViewUp(0, 1, 0);
  camera->SetClippingRange(0.5, 1234.5678);
  const CameraRecord written = GetCameraRecord(camera);
  const std::string path = dir.File("view.ovc");
  ASSERT_TRUE(WriteCameraFile(path, written));
  EXPECT_EQ(ReadBytes(path), "1.23457 -20.5 300.125\n0.1 0.2 0.3\n33.3333\n0 1 0\n0.5 1234.57\n");

  ApplyCameraPreset(renderer, CameraPreset::Top);
  CameraRecord read;
  ASSERT_TRUE(ReadCameraFile(path, read));
  ApplyCameraRecord(camera, read);
  const CameraRecord now = GetCameraRecord(camera);
  auto near6 = [](double a, double b) { return std::abs(a - b) <= 5e-6 * std::abs(b) + 1e-12; };
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_TRUE(near6(now.Position[i], written.Position[i])) << i;
    EXPECT_TRUE(near6(now.FocalPoint[i], written.FocalPoint[i])) << i;
  }
  EXPECT_TRUE(near6(now.ViewAngle, written.ViewAngle));
  EXPECT_TRUE(near6(now.ClippingRange[1], written.ClippingRange[1]));

  // Short, missing or non-numeric files leave the record alone.
  const CameraRecord before = read;
  for (const std::string& text : { std::string("1 2 3\n4 5 6\n"),
         std::string("1 2 3 4 5 6 7 8 9 10 11 x"), std::string("1 2 3 4 5 6 7 nan 9 10 11 12") })
  {
    WriteText(dir.File("bad.ovc"), text);
    std::string why;
    EXPECT_FALSE(ReadCameraFile(dir.File("bad.ovc"), read, &why)) << text;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(read.Position[0], before.Position[0]);
  }
  EXPECT_FALSE(ReadCameraFile(dir.File("missing.ovc"), read));
  std::string why;
  EXPECT_FALSE(WriteCameraFile(dir.File("no/such/folder/view.ovc"), written, &why));
  EXPECT_FALSE(why.empty());
}

TEST_F(View, PicturesInEachFormatHaveTheWindowsSize)
{
  for (const char* name : { "shot.tif", "shot.bmp", "shot.jpg", "shot.png", "SHOT2.PNG" })
  {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    std::string why;
    ASSERT_TRUE(WriteScreenshot(window, path, ScreenshotOptions(), &why)) << why;
    vtkSmartPointer<vtkImageData> image = ReadImage(path);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetDimensions()[0], 160);
    EXPECT_EQ(image->GetDimensions()[1], 120);
  }
  // Larger than the window, and with a transparent background.
  ScreenshotOptions large;
  large.Magnification = 3;
  large.TransparentBackground = true;
  ASSERT_TRUE(WriteScreenshot(window, dir.File("large.png"), large));
  vtkSmartPointer<vtkImageData> image = ReadImage(dir.File("large.png"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetDimensions()[0], 480);
  EXPECT_EQ(image->GetDimensions()[1], 360);
  ASSERT_EQ(image->GetNumberOfScalarComponents(), 4);
  EXPECT_EQ(image->GetScalarComponentAsDouble(0, 0, 0, 3), 0.0);
  // The spheres are opaque, the rest (a corner) shows through.
  int opaque = 0;
  for (int y = 0; y < 360; ++y)
  {
    for (int x = 0; x < 480; ++x)
    {
      opaque += image->GetScalarComponentAsDouble(x, y, 0, 3) == 255.0 ? 1 : 0;
    }
  }
  EXPECT_GT(opaque, 480 * 360 / 50);
  EXPECT_LT(opaque, 480 * 360 / 2);

  // Other extensions and impossible requests write nothing.
  const struct
  {
    const char* Name;
    int Magnification;
    bool Transparent;
  } refused[] = { { "shot.tiff", 1, false }, { "shot.jpeg", 1, false }, { "shot", 1, false },
    { "shot9.png", 0, false }, { "shot8.jpg", 1, true } };
  for (const auto& r : refused)
  {
    SCOPED_TRACE(r.Name);
    ScreenshotOptions options;
    options.Magnification = r.Magnification;
    options.TransparentBackground = r.Transparent;
    std::string why;
    EXPECT_FALSE(WriteScreenshot(window, dir.File(r.Name), options, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(FileExists(dir.File(r.Name)));
  }
  std::string why;
  EXPECT_FALSE(WriteScreenshot(window, dir.File("no/such/shot.png"), ScreenshotOptions(), &why));
  EXPECT_FALSE(why.empty());
}

TEST_F(View, ExportedScenesReadBack)
{
  std::string why;
  ASSERT_TRUE(ExportScene(window, dir.File("scene.obj"), &why)) << why;
  EXPECT_TRUE(FileExists(dir.File("scene.mtl")));
  // The geometry names its material file by the final name.
  EXPECT_NE(ReadBytes(dir.File("scene.obj")).find("mtllib scene.mtl"), std::string::npos);
  vtkSmartPointer<vtkPolyData> read = ReadPolyDataByExtension(dir.File("scene.obj"), &why);
  ASSERT_NE(read, nullptr) << why;
  EXPECT_GT(read->GetNumberOfPoints(), 100);
  for (const char* name : { "scene.wrl", "scene.rib", "scene.gltf" })
  {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ExportScene(window, dir.File(name), &why)) << why;
    EXPECT_GT(ReadBytes(dir.File(name)).size(), 100u);
  }
  EXPECT_NE(ReadBytes(dir.File("scene.gltf")).find("\"asset\""), std::string::npos);
  EXPECT_FALSE(ExportScene(window, dir.File("scene.x3d"), &why));
  EXPECT_FALSE(FileExists(dir.File("scene.x3d")));
  EXPECT_FALSE(ExportScene(window, dir.File("no/such/scene.obj"), &why));
  // Nothing is left behind in the folder but the exported files.
  for (const std::string& file : ListDir(dir.Path()))
  {
    EXPECT_EQ(file.find(".orvane-export"), std::string::npos) << file;
  }
}
