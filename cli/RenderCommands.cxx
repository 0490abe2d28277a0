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
// Loads surface files into an off-screen scene and saves either a still picture or a turntable
// movie of it. Both commands share the picture options, and their actions start with BuildStage,
// which checks the settings, reads the files, sets up colours and camera and draws once. The still
// then goes to WriteScreenshot, while the movie runs through Start, a CaptureFrame for each camera
// step, and End. The order of these names matters: a name's position is the number passed to
// ApplyColorPreset.
const char* const ColorMaps[] = { "rainbow", "blue-skin", "grey-blue", "inverse-rainbow",
  "dark-gray-golden", "hot", "bone" };

/// What a picture shows and how.
struct PictureSettings
{
  std::vector<std::string> Files;
  std::string Output;
  std::string Camera = "front";
  // Vectors are words of their own ("1024 768", "255 255 255"), as the
  // operations take them; main() splits the one-word forms "1024x768" and
  // "255,255,255" of earlier versions.
  std::vector<std::string> Size = { "1024", "768" };
  std::vector<std::string> Background = { "0", "0", "0" };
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
  command
    .add_option(
      "--size", s.Size, "Picture size in pixels: WIDTH HEIGHT (or WIDTHxHEIGHT) [16 to 16384]")
    ->expected(2)
    ->type_name("W H")
    ->capture_default_str();
  command
    .add_option("--background", s.Background, "Background colour: R G B (or R,G,B) [0 to 255]")
    ->expected(3)
    ->type_name("R G B")
    ->capture_default_str();
  command.add_option("--scalars", s.Scalars, "Colour the objects by this point-data array");
  command
    .add_option("--colormap", s.ColorMap,
      "Colour map of the scalars: rainbow, blue-skin, grey-blue, inverse-rainbow, "
      "dark-gray-golden, hot, bone")
    ->capture_default_str();
  command.add_flag("--scalar-bar", s.ScalarBar, "Show the colour bar of the scalars");
}

// Picture sides, in pixels, that --size accepts.
constexpr int MinimumPictureSide = 16;
constexpr int MaximumPictureSide = 16384;
// --background gives each component on 0 to MaximumColourValue.
constexpr double MaximumColourValue = 255.0;

// The words of a vector option as one text.
std::string VectorText(const std::vector<std::string>& words)
{
  std::string text;
  for (const std::string& word : words)
  {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// Whole numbers, `count` of them and nothing else.
bool ReadNumbers(const std::string& text, std::size_t count, std::vector<double>& values)
{
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  values.clear();
  double value = 0;
  while (in >> value)
  {
    values.push_back(value);
  }
  return in.eof() && values.size() == count;
}

bool ParseSize(const std::vector<std::string>& words, int& width, int& height)
{
  std::vector<double> values;
  if (!ReadNumbers(VectorText(words), 2, values))
  {
    return false;
  }
  for (double side : values)
  {
    if (side != std::floor(side) || side < MinimumPictureSide || side > MaximumPictureSide)
    {
      return false;
    }
  }
  width = static_cast<int>(values[0]);
  height = static_cast<int>(values[1]);
  return true;
}

bool ParseColour(const std::vector<std::string>& words, double colour[3])
{
  std::vector<double> values;
  if (!ReadNumbers(VectorText(words), 3, values))
  {
    return false;
  }
  for (int i = 0; i < 3; ++i)
  {
    if (values[i] < 0 || values[i] > MaximumColourValue)
    {
      return false;
    }
    colour[i] = values[i] / MaximumColourValue;
  }
  return true;
}

/// A scene with the files read and a render window drawing it off-screen,
/// set up as the settings say. Null after the reason on standard error.
struct Stage
{
  // Declared before the window so that it is destroyed after it: the window goes while the scene
  // whose renderer it draws still exists.
  std::unique_ptr<C3DScene> Scene;
  vtkNew<vtkRenderWindow> Window;
};

/// The picture settings read from their texts.
struct PictureLayout
{
  int Width = 0;
  int Height = 0;
  double Background[3] = { 0, 0, 0 };
  int ColorPreset = 0;
  bool PresetCamera = false;
  CameraPreset Preset = CameraPreset::Front;
  CameraRecord Record;
};

// Reads the size, background, colour map and camera of the settings; false
// after the reason in the log.
bool ReadPictureLayout(const PictureSettings& s, PictureLayout& layout)
{
  if (!ParseSize(s.Size, layout.Width, layout.Height))
  {
    LogError() << "--size must be WIDTH HEIGHT, whole numbers 16 to 16384, not \""
               << VectorText(s.Size) << "\"";
    return false;
  }
  if (!ParseColour(s.Background, layout.Background))
  {
    LogError() << "--background must be R G B on 0 to 255, not \"" << VectorText(s.Background)
               << "\"";
    return false;
  }
  const auto map = std::find(std::begin(ColorMaps), std::end(ColorMaps), s.ColorMap);
  if (map == std::end(ColorMaps))
  {
    LogError() << "Unknown colour map \"" << s.ColorMap << "\"";
    return false;
  }
  layout.ColorPreset = static_cast<int>(map - std::begin(ColorMaps));
  layout.PresetCamera = ParseCameraPreset(s.Camera, layout.Preset);
  std::string why;
  if (!layout.PresetCamera && !ReadCameraFile(s.Camera, layout.Record, &why))
  {
    LogError() << "--camera: \"" << s.Camera << "\" is no preset and no camera file: " << why;
    return false;
  }
  return true;
}

// Makes every object with the one-component point array `name` show it
// (others show no scalars); `range` becomes the range over all of them.
// False when no object has such an array.
bool ActivateNamedScalars(C3DScene& scene, const std::string& name, double range[2])
{
  range[0] = std::numeric_limits<double>::max();
  range[1] = std::numeric_limits<double>::lowest();
  bool anyScalars = false;
  for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
  {
    CSurfaceObject* object = scene.GetSurface(static_cast<unsigned int>(i));
    vtkDataArray* array = object->GetPolyData()->GetPointData()->GetArray(name.c_str());
    if (!array || array->GetNumberOfComponents() != 1)
    {
      object->GetMapper()->ScalarVisibilityOff();
      continue;
    }
    object->GetPolyData()->GetPointData()->SetActiveScalars(name.c_str());
    double r[2];
    array->GetRange(r, 0);
    range[0] = std::min(range[0], r[0]);
    range[1] = std::max(range[1], r[1]);
    anyScalars = true;
  }
  return anyScalars;
}

// The names of the one-component point arrays of all objects, sorted,
// separated by ", "; empty when there are none.
std::string OneComponentArrayNames(C3DScene& scene)
{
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
  return known;
}

// Colours the objects that have the point array `name` by it, through the
// scene's lookup table over `range`.
void ColourByScalars(C3DScene& scene, const std::string& name, const double range[2])
{
  for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
  {
    vtkPolyDataMapper* mapper = scene.GetMapper(static_cast<unsigned int>(i));
    if (scene.GetSurface(static_cast<unsigned int>(i))
          ->GetPolyData()
          ->GetPointData()
          ->GetArray(name.c_str()))
    {
      mapper->SetLookupTable(scene.GetLookupTable());
      mapper->SetScalarModeToUsePointData();
      mapper->SetScalarRange(range);
      mapper->ScalarVisibilityOn();
    }
  }
}

// Scalars by name: every object that has the array shows it, over the
// common range of all of them. False after the reason in the log when no
// object has it.
bool ShowNamedScalars(C3DScene& scene, const std::string& name)
{
  double range[2];
  if (!ActivateNamedScalars(scene, name, range))
  {
    // Name the arrays there are, so that the next try can hit one.
    const std::string known = OneComponentArrayNames(scene);
    LogError() << "No object has a one-component point array \"" << name
               << "\" (there are: " << (known.empty() ? std::string("none") : known) << ")";
    return false;
  }
  ColourByScalars(scene, name, range);
  return true;
}

// Sizes the off-screen window, points the camera and draws the scene once.
void DrawStage(Stage& stage, const PictureLayout& layout)
{
  C3DScene& scene = *stage.Scene;
  stage.Window->SetOffScreenRendering(1);
  stage.Window->SetSize(layout.Width, layout.Height);
  stage.Window->AddRenderer(scene.GetRenderer());
  if (layout.PresetCamera)
  {
    ApplyCameraPreset(scene.GetRenderer(), layout.Preset);
  }
  else
  {
    ApplyCameraRecord(scene.GetRenderer()->GetActiveCamera(), layout.Record);
  }
  stage.Window->Render();
}

std::unique_ptr<Stage> BuildStage(const CommandContext& context, const PictureSettings& s)
{
  PictureLayout layout;
  if (!ReadPictureLayout(s, layout))
  {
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
  scene.ApplyColorPreset(layout.ColorPreset);
  scene.GetRenderer()->SetBackground(layout.Background);

  if (!s.Scalars.empty() && !ShowNamedScalars(scene, s.Scalars))
  {
    return nullptr;
  }
  scene.SetScalarBarVisible(s.ScalarBar);
  if (s.ScalarBar && s.Scalars.empty())
  {
    LogWarning()
      << "--scalar-bar shows the range of the objects' own scalars; name them with --scalars";
  }

  DrawStage(*stage, layout);
  return stage;
}

// Whether a picture or movie can be written at `path`, checked before
// anything is read or drawn; `formatProblem` is the format's own refusal.
// False after the reason on the log.
bool AcceptableOutput(const std::string& path, const std::string& formatProblem)
{
  const std::string why = formatProblem.empty() ? UnwritablePlace(path) : formatProblem;
  if (!why.empty())
  {
    LogError() << path << ": " << why;
  }
  return why.empty();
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
    ScreenshotOptions options;
    options.Magnification = *magnification;
    options.TransparentBackground = *transparent;
    if (!AcceptableOutput(settings->Output, ScreenshotProblem(settings->Output, options)))
    {
      return static_cast<int>(ExitUsage);
    }
    std::unique_ptr<Stage> stage = BuildStage(context, *settings);
    if (!stage)
    {
      return static_cast<int>(ExitFailure);
    }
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
    if (!AcceptableOutput(settings->Output, MovieCapture::FormatProblem(settings->Output)))
    {
      return static_cast<int>(ExitUsage);
    }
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
