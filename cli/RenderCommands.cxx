// orvane-cli render and movie: pictures and turntable movies of scans
// without the desktop program. They draw off-screen and so need an X
// display; main() starts Xvfb for them when none is set.

#include "Commands.h"

#include <C3DScene.h>
#include <CSurfaceObject.h>
#include <Log.h>
#include <MovieCapture.h>
#include <Progress.h>
#include <SceneView.h>

#include <CLI/CLI.hpp>

#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderer.h>
#include <vtkRenderWindow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

namespace orvane
{
namespace cli
{
namespace
{
const char* const ColorMaps[] = { "rainbow", "blue-skin", "grey-blue", "inverse-rainbow",
  "dark-gray-golden", "hot", "bone" };

/// What a picture shows and how.
struct PictureSettings
{
  std::vector<std::string> Files;
  std::string Output;
  std::string Camera = "front";
  std::string Size = "1024x768";
  std::string Background = "0,0,0";
  std::string Scalars;
  std::string ColorMap = "rainbow";
  bool ScalarBar = false;
};

void AddPictureOptions(CLI::App& command, PictureSettings& s)
{
  command.add_option("FILE", s.Files, "Surface files to show")->required();
  command.add_option("-o,--output", s.Output, "File to write")->required();
  command
    .add_option("--camera", s.Camera,
      "front, back, left, right, top, bottom, iso, or a camera file (.ovc) saved by the program")
    ->capture_default_str();
  command.add_option("--size", s.Size, "Picture size WIDTHxHEIGHT in pixels")
    ->capture_default_str();
  command.add_option("--background", s.Background, "Background colour R,G,B on 0 to 255")
    ->capture_default_str();
  command.add_option("--scalars", s.Scalars, "Colour the objects by this point-data array");
  command
    .add_option("--colormap", s.ColorMap,
      "Colour map of the scalars: rainbow, blue-skin, grey-blue, inverse-rainbow, "
      "dark-gray-golden, hot, bone")
    ->capture_default_str();
  command.add_flag("--scalar-bar", s.ScalarBar, "Show the colour bar of the scalars");
}

bool ParseSize(const std::string& text, int& width, int& height)
{
  char x = 0;
  std::istringstream in(text);
  return (in >> width >> x >> height) && x == 'x' && in.eof() && width >= 16 && height >= 16 &&
    width <= 16384 && height <= 16384;
}

bool ParseColour(const std::string& text, double colour[3])
{
  std::istringstream in(text);
  char comma = 0;
  for (int i = 0; i < 3; ++i)
  {
    double value = 0;
    if (!(in >> value) || value < 0 || value > 255 || (i < 2 && (!(in >> comma) || comma != ',')))
    {
      return false;
    }
    colour[i] = value / 255.0;
  }
  return in.eof() || (in >> std::ws).eof();
}

/// A scene with the files read and a render window drawing it off-screen,
/// set up as the settings say. Null after the reason on standard error.
struct Stage
{
  std::unique_ptr<C3DScene> Scene;
  vtkNew<vtkRenderWindow> Window;
};

std::unique_ptr<Stage> BuildStage(const CommandContext& context, const PictureSettings& s)
{
  int width = 0;
  int height = 0;
  double background[3];
  if (!ParseSize(s.Size, width, height))
  {
    LogError() << "--size must be WIDTHxHEIGHT, each 16 to 16384, not \"" << s.Size << "\"";
    return nullptr;
  }
  if (!ParseColour(s.Background, background))
  {
    LogError() << "--background must be R,G,B on 0 to 255, not \"" << s.Background << "\"";
    return nullptr;
  }
  const auto map = std::find(std::begin(ColorMaps), std::end(ColorMaps), s.ColorMap);
  if (map == std::end(ColorMaps))
  {
    LogError() << "Unknown colour map \"" << s.ColorMap << "\"";
    return nullptr;
  }
  CameraPreset preset = CameraPreset::Front;
  CameraRecord record;
  const bool presetCamera = ParseCameraPreset(s.Camera, preset);
  std::string why;
  if (!presetCamera && !ReadCameraFile(s.Camera, record, &why))
  {
    LogError() << "--camera: \"" << s.Camera << "\" is no preset and no camera file: " << why;
    return nullptr;
  }

  auto stage = std::make_unique<Stage>();
  stage->Scene = context.NewScene();
  C3DScene& scene = *stage->Scene;
  for (const std::string& file : s.Files)
  {
    if (ReadInput(scene, file) < 0)
    {
      return nullptr;
    }
  }
  scene.ApplyColorPreset(static_cast<int>(map - std::begin(ColorMaps)));
  scene.GetRenderer()->SetBackground(background);

  // Scalars by name: every object that has the array shows it, over the
  // common range of all of them.
  bool anyScalars = false;
  if (!s.Scalars.empty())
  {
    double range[2] = { std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest() };
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      CSurfaceObject* object = scene.GetSurface(static_cast<unsigned int>(i));
      vtkDataArray* array = object->GetPolyData()->GetPointData()->GetArray(s.Scalars.c_str());
      if (!array || array->GetNumberOfComponents() != 1)
      {
        object->GetMapper()->ScalarVisibilityOff();
        continue;
      }
      object->GetPolyData()->GetPointData()->SetActiveScalars(s.Scalars.c_str());
      double r[2];
      array->GetRange(r, 0);
      range[0] = std::min(range[0], r[0]);
      range[1] = std::max(range[1], r[1]);
      anyScalars = true;
    }
    if (!anyScalars)
    {
      // Name the arrays there are, so that the next try can hit one.
      std::set<std::string> names;
      for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
      {
        vtkPointData* data =
          scene.GetSurface(static_cast<unsigned int>(i))->GetPolyData()->GetPointData();
        for (int a = 0; a < data->GetNumberOfArrays(); ++a)
        {
          if (data->GetArrayName(a) && data->GetArray(a) &&
            data->GetArray(a)->GetNumberOfComponents() == 1)
          {
            names.insert(data->GetArrayName(a));
          }
        }
      }
      std::string known;
      for (const std::string& name : names)
      {
        known += (known.empty() ? "" : ", ") + name;
      }
      LogError() << "No object has a one-component point array \"" << s.Scalars
                 << "\" (there are: " << (known.empty() ? std::string("none") : known) << ")";
      return nullptr;
    }
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      vtkPolyDataMapper* mapper = scene.GetMapper(static_cast<unsigned int>(i));
      if (scene.GetSurface(static_cast<unsigned int>(i))
            ->GetPolyData()
            ->GetPointData()
            ->GetArray(s.Scalars.c_str()))
      {
        mapper->SetLookupTable(scene.GetLookupTable());
        mapper->SetScalarModeToUsePointData();
        mapper->SetScalarRange(range);
        mapper->ScalarVisibilityOn();
      }
    }
  }
  scene.SetScalarBarVisible(s.ScalarBar);
  if (s.ScalarBar && s.Scalars.empty())
  {
    LogWarning()
      << "--scalar-bar shows the range of the objects' own scalars; name them with --scalars";
  }

  stage->Window->SetOffScreenRendering(1);
  stage->Window->SetSize(width, height);
  stage->Window->AddRenderer(scene.GetRenderer());
  if (presetCamera)
  {
    ApplyCameraPreset(scene.GetRenderer(), preset);
  }
  else
  {
    ApplyCameraRecord(scene.GetRenderer()->GetActiveCamera(), record);
  }
  stage->Window->Render();
  return stage;
}
} // namespace

CommandAction DefineRenderCommand(CLI::App& command)
{
  auto settings = std::make_shared<PictureSettings>();
  AddPictureOptions(command, *settings);
  auto magnification = std::make_shared<int>(1);
  auto transparent = std::make_shared<bool>(false);
  command
    .add_option("--magnification", *magnification,
      "Draw the picture this many times larger than --size, in tiles (1 to 16)")
    ->capture_default_str();
  command.add_flag("--transparent", *transparent, "Leave the background out (png only)");
  return [settings, magnification, transparent](const CommandContext& context) {
    std::unique_ptr<Stage> stage = BuildStage(context, *settings);
    if (!stage)
    {
      return static_cast<int>(ExitFailure);
    }
    ScreenshotOptions options;
    options.Magnification = *magnification;
    options.TransparentBackground = *transparent;
    std::string why;
    if (!WriteScreenshot(stage->Window, settings->Output, options, &why))
    {
      LogError() << "Could not write " << settings->Output << ": " << why;
      return static_cast<int>(ExitFailure);
    }
    return static_cast<int>(ExitSuccess);
  };
}

CommandAction DefineMovieCommand(CLI::App& command)
{
  auto settings = std::make_shared<PictureSettings>();
  AddPictureOptions(command, *settings);
  auto frames = std::make_shared<int>(0);
  auto rate = std::make_shared<double>(25);
  command
    .add_option(
      "--turntable", *frames, "Frames of one full turn of the camera about the view-up axis")
    ->required()
    ->check(CLI::Range(1, 100000));
  command.add_option("--rate", *rate, "Frames per second of the movie (avi)")
    ->capture_default_str()
    ->check(CLI::Range(1.0, 120.0));
  return [settings, frames, rate](const CommandContext& context) {
    std::unique_ptr<Stage> stage = BuildStage(context, *settings);
    if (!stage)
    {
      return static_cast<int>(ExitFailure);
    }
    MovieCapture movie;
    std::string why;
    if (!movie.Start(stage->Window, settings->Output, *rate, &why))
    {
      LogError() << "Could not write " << settings->Output << ": " << why;
      return static_cast<int>(ExitFailure);
    }
    vtkCamera* camera = stage->Scene->GetRenderer()->GetActiveCamera();
    context.Work.BeginStage("Turntable");
    for (int frame = 0; frame < *frames; ++frame)
    {
      if (context.Work.IsCancelled())
      {
        movie.Abandon();
        LogError() << CancelledMessage;
        return static_cast<int>(ExitFailure);
      }
      stage->Window->Render();
      if (!movie.CaptureFrame(&why))
      {
        LogError() << "Could not write " << settings->Output << ": " << why;
        return static_cast<int>(ExitFailure);
      }
      camera->Azimuth(360.0 / *frames);
      context.Work.Report(static_cast<double>(frame + 1) / *frames);
    }
    if (!movie.End(&why))
    {
      LogError() << "Could not write " << settings->Output << ": " << why;
      return static_cast<int>(ExitFailure);
    }
    return static_cast<int>(ExitSuccess);
  };
}
} // namespace cli
} // namespace orvane
