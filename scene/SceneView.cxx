#include "SceneView.h"

#include <AtomicFileWrite.h>
#include <SurfaceFileIO.h>
#include <VTKErrorCapture.h>

#include <vtkBMPWriter.h>
#include <vtkCamera.h>
#include <vtkExporter.h>
#include <vtkGLTFExporter.h>
#include <vtkImageData.h>
#include <vtkImageWriter.h>
#include <vtkJPEGWriter.h>
#include <vtkNew.h>
#include <vtkOBJExporter.h>
#include <vtkPNGWriter.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkRenderWindow.h>
#include <vtkRIBExporter.h>
#include <vtkSmartPointer.h>
#include <vtkTIFFWriter.h>
#include <vtkVRMLExporter.h>
#include <vtkWindowToImageFilter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane
{
namespace
{
struct PresetRow
{
  CameraPreset Preset;
  const char* Name;
  double Position[3];
  double ViewUp[3];
};

const PresetRow Presets[] = {
  { CameraPreset::Front, "front", { 0, 0, 1 }, { 0, 1, 0 } },
  { CameraPreset::Back, "back", { 0, 0, -1 }, { 0, 1, 0 } },
  { CameraPreset::Left, "left", { -1, 0, 0 }, { 0, 1, 0 } },
  { CameraPreset::Right, "right", { 1, 0, 0 }, { 0, 1, 0 } },
  { CameraPreset::Top, "top", { 0, 1, 0 }, { 0, 0, 1 } },
  { CameraPreset::Bottom, "bottom", { 0, -1, 0 }, { 0, 0, 1 } },
  { CameraPreset::Isometric, "iso", { 1, 1, 1 }, { 0, 1, 0 } },
};

bool Fail(std::string* problem, const std::string& why)
{
  if (problem)
  {
    *problem = why;
  }
  return false;
}

// The folder of a path, with its trailing slash ("./" for a bare name).
std::string FolderOf(const std::string& path)
{
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The path without its extension.
std::string WithoutExtension(const std::string& path)
{
  const std::string::size_type dot = path.find_last_of('.');
  const std::string::size_type slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
  {
    return path;
  }
  return path.substr(0, dot);
}

// A fresh folder beside `path` that is removed with everything in it when
// this goes.
class ScratchFolder
{
public:
  explicit ScratchFolder(const std::string& beside)
  {
    std::string pattern = FolderOf(beside) + ".orvane-export-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()))
    {
      this->Path = name.data();
    }
    else
    {
      this->Error = std::strerror(errno);
    }
  }
  ~ScratchFolder()
  {
    if (this->Path.empty())
    {
      return;
    }
    for (const std::string& file : this->Files())
    {
      std::remove((this->Path + "/" + file).c_str());
    }
    ::rmdir(this->Path.c_str());
  }
  std::vector<std::string> Files() const
  {
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(this->Path.c_str()))
    {
      while (dirent* entry = ::readdir(dir))
      {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
          files.push_back(name);
        }
      }
      ::closedir(dir);
    }
    return files;
  }
  std::string Path;
  std::string Error;
};

// Moves every file of `scratch` into `folder`, each replacing an existing
// file only as a whole.
bool MoveInto(const ScratchFolder& scratch, const std::string& folder, std::string* problem)
{
  for (const std::string& file : scratch.Files())
  {
    const std::string from = scratch.Path + "/" + file;
    std::string why;
    if (!WriteFileAtomically(
          folder + file,
          [&from](const std::string& temporary) {
            return std::rename(from.c_str(), temporary.c_str()) == 0;
          },
          &why))
    {
      return Fail(problem, why);
    }
  }
  return true;
}

bool NonEmptyFile(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Runs an exporter with its messages captured.
bool RunExporter(vtkExporter* exporter, std::string& why)
{
  VTKErrorCapture errors;
  errors.Watch(exporter);
  exporter->Write();
  if (errors.HasError())
  {
    why = errors.FirstError();
    return false;
  }
  return true;
}

// A picture may be taken at one to this many times the window's size.
constexpr int MinimumMagnification = 1;
constexpr int MaximumMagnification = 16;

// A picture with a transparent background holds red, green, blue and
// opacity, each 0 to 255.
constexpr int PictureComponents = 4;
constexpr int ColourComponents = 3;
constexpr int FullIntensity = 255;

// The writer for a picture file's extension, or null for another.
vtkSmartPointer<vtkImageWriter> PictureWriter(const std::string& extension)
{
  if (extension == "tif")
  {
    return vtkSmartPointer<vtkTIFFWriter>::New();
  }
  if (extension == "bmp")
  {
    return vtkSmartPointer<vtkBMPWriter>::New();
  }
  if (extension == "jpg")
  {
    return vtkSmartPointer<vtkJPEGWriter>::New();
  }
  if (extension == "png")
  {
    return vtkSmartPointer<vtkPNGWriter>::New();
  }
  return nullptr;
}

// Gives every renderer of a window one plain background while this lives,
// and their own backgrounds (plain or gradient) back when it goes.
class PlainBackground
{
public:
  PlainBackground(vtkRenderWindow* window, const double* background)
  {
    vtkRendererCollection* renderers = window->GetRenderers();
    renderers->InitTraversal();
    while (vtkRenderer* renderer = renderers->GetNextItem())
    {
      const double* old = renderer->GetBackground();
      this->Saved.push_back(
        { renderer, { old[0], old[1], old[2] }, renderer->GetGradientBackground() != 0 });
      renderer->SetBackground(background[0], background[1], background[2]);
      renderer->GradientBackgroundOff();
    }
  }
  ~PlainBackground()
  {
    for (const Background& entry : this->Saved)
    {
      entry.Renderer->SetBackground(entry.Colour[0], entry.Colour[1], entry.Colour[2]);
      entry.Renderer->SetGradientBackground(entry.Gradient);
    }
  }
  PlainBackground(const PlainBackground&) = delete;
  PlainBackground& operator=(const PlainBackground&) = delete;

private:
  struct Background
  {
    vtkRenderer* Renderer;
    double Colour[3];
    bool Gradient;
  };
  std::vector<Background> Saved;
};

// The view at `magnification` times the window's size into `image`, drawn
// over `background` (a colour) when it is given: "" or why it failed.
std::string GrabView(vtkRenderWindow* window, int magnification, const double* background,
  vtkSmartPointer<vtkImageData>& image)
{
  std::unique_ptr<PlainBackground> plain;
  if (background)
  {
    plain = std::make_unique<PlainBackground>(window, background);
  }
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->SetScale(magnification);
  grab->ReadFrontBufferOff();
  std::string why;
  const bool grabbed = UpdateFilter(grab, "the picture of the view", why);
  plain.reset();
  if (grabbed)
  {
    image = vtkSmartPointer<vtkImageData>::New();
    image->DeepCopy(grab->GetOutput());
  }
  return grabbed ? std::string() : why;
}

// The picture with opacity from the same view over black and over white: a
// pixel lets through as much of the background as it lightens from one to
// the other, and its colour is what it shows over black with that opacity
// taken out.
vtkSmartPointer<vtkImageData> PictureWithOpacity(vtkImageData* overBlack, vtkImageData* overWhite)
{
  auto picture = vtkSmartPointer<vtkImageData>::New();
  picture->SetDimensions(overBlack->GetDimensions());
  picture->AllocateScalars(VTK_UNSIGNED_CHAR, PictureComponents);
  const vtkIdType pixels = overBlack->GetNumberOfPoints();
  const int components = overBlack->GetNumberOfScalarComponents();
  const auto* b = static_cast<const unsigned char*>(overBlack->GetScalarPointer());
  const auto* w = static_cast<const unsigned char*>(overWhite->GetScalarPointer());
  auto* out = static_cast<unsigned char*>(picture->GetScalarPointer());
  for (vtkIdType i = 0; i < pixels; ++i, b += components, w += components, out += PictureComponents)
  {
    int through = 0;
    for (int c = 0; c < ColourComponents; ++c)
    {
      through = std::max(through, static_cast<int>(w[c]) - static_cast<int>(b[c]));
    }
    const int alpha = FullIntensity - std::min(FullIntensity, std::max(0, through));
    // Over black a pixel shows its colour times its opacity: divided back,
    // rounded to the nearest.
    for (int c = 0; c < ColourComponents; ++c)
    {
      out[c] = alpha == 0 ? 0
                          : static_cast<unsigned char>(
                              std::min(FullIntensity, (b[c] * FullIntensity + alpha / 2) / alpha));
    }
    out[ColourComponents] = static_cast<unsigned char>(alpha);
  }
  return picture;
}

// The picture `options` ask for into `picture`: "" or why it failed. For a
// transparent background the view is drawn twice, over black and over
// white, and a pixel's opacity follows from how much the background shows
// through it (this needs no alpha channel in the window).
std::string TakePicture(
  vtkRenderWindow* window, const ScreenshotOptions& options, vtkSmartPointer<vtkImageData>& picture)
{
  if (!options.TransparentBackground)
  {
    return GrabView(window, options.Magnification, nullptr, picture);
  }
  const double black[3] = { 0, 0, 0 };
  const double white[3] = { 1, 1, 1 };
  vtkSmartPointer<vtkImageData> overBlack;
  vtkSmartPointer<vtkImageData> overWhite;
  std::string why = GrabView(window, options.Magnification, black, overBlack);
  if (why.empty())
  {
    why = GrabView(window, options.Magnification, white, overWhite);
  }
  if (why.empty())
  {
    picture = PictureWithOpacity(overBlack, overWhite);
  }
  return why;
}

// Writes `picture` to `path` with `writer`; the file is complete or not there.
bool WritePicture(
  vtkImageWriter* writer, vtkImageData* picture, const std::string& path, std::string* problem)
{
  writer->SetInputData(picture);
  return WriteFileAtomically(
    path,
    [writer](const std::string& temporary) {
      writer->SetFileName(temporary.c_str());
      VTKErrorCapture errors;
      errors.Watch(writer);
      writer->Write();
      return writer->GetErrorCode() == 0 && !errors.HasError() && NonEmptyFile(temporary);
    },
    problem);
}
} // namespace

CameraRecord GetCameraRecord(vtkCamera* camera)
{
  CameraRecord record;
  camera->GetPosition(record.Position);
  camera->GetFocalPoint(record.FocalPoint);
  record.ViewAngle = camera->GetViewAngle();
  camera->GetViewUp(record.ViewUp);
  camera->GetClippingRange(record.ClippingRange);
  return record;
}

void ApplyCameraRecord(vtkCamera* camera, const CameraRecord& record)
{
  camera->SetPosition(record.Position);
  camera->SetFocalPoint(record.FocalPoint);
  camera->SetViewAngle(record.ViewAngle);
  camera->SetViewUp(record.ViewUp);
  camera->SetClippingRange(record.ClippingRange);
}

const char* CameraPresetName(CameraPreset preset)
{
  for (const PresetRow& row : Presets)
  {
    if (row.Preset == preset)
    {
      return row.Name;
    }
  }
  return "";
}

bool ParseCameraPreset(const std::string& name, CameraPreset& preset)
{
  for (const PresetRow& row : Presets)
  {
    if (name == row.Name || (row.Preset == CameraPreset::Isometric && name == "isometric"))
    {
      preset = row.Preset;
      return true;
    }
  }
  return false;
}

void ApplyCameraPreset(vtkRenderer* renderer, CameraPreset preset)
{
  vtkCamera* camera = renderer->GetActiveCamera();
  CameraRecord record = GetCameraRecord(camera);
  for (const PresetRow& row : Presets)
  {
    if (row.Preset == preset)
    {
      for (int i = 0; i < 3; ++i)
      {
        record.Position[i] = row.Position[i];
        record.FocalPoint[i] = 0;
        record.ViewUp[i] = row.ViewUp[i];
      }
    }
  }
  ApplyCameraRecord(camera, record);
  renderer->ResetCamera();
}

bool WriteCameraFile(const std::string& path, const CameraRecord& record, std::string* problem)
{
  return WriteFileAtomically(
    path,
    [&record](const std::string& temporary) {
      std::ofstream out(temporary);
      out.imbue(std::locale::classic());
      const double* p = record.Position;
      const double* f = record.FocalPoint;
      const double* u = record.ViewUp;
      out << p[0] << " " << p[1] << " " << p[2] << "\n"
          << f[0] << " " << f[1] << " " << f[2] << "\n"
          << record.ViewAngle << "\n"
          << u[0] << " " << u[1] << " " << u[2] << "\n"
          << record.ClippingRange[0] << " " << record.ClippingRange[1] << "\n";
      out.close();
      return static_cast<bool>(out);
    },
    problem);
}

bool ReadCameraFile(const std::string& path, CameraRecord& record, std::string* problem)
{
  std::ifstream in(path);
  if (!in)
  {
    return Fail(problem, std::strerror(errno));
  }
  in.imbue(std::locale::classic());
  double values[12];
  for (double& value : values)
  {
    if (!(in >> value) || !std::isfinite(value))
    {
      return Fail(problem, "a camera file holds twelve numbers");
    }
  }
  CameraRecord read;
  std::copy(values, values + 3, read.Position);
  std::copy(values + 3, values + 6, read.FocalPoint);
  read.ViewAngle = values[6];
  std::copy(values + 7, values + 10, read.ViewUp);
  std::copy(values + 10, values + 12, read.ClippingRange);
  record = read;
  return true;
}

std::string ScreenshotProblem(const std::string& path, const ScreenshotOptions& options)
{
  const std::string extension = FileExtension(path);
  if (!PictureWriter(extension))
  {
    return "Pictures are written as tif, bmp, jpg or png, not \"" + extension + "\"";
  }
  if (options.Magnification < MinimumMagnification || options.Magnification > MaximumMagnification)
  {
    return "The magnification must be between " + std::to_string(MinimumMagnification) + " and " +
      std::to_string(MaximumMagnification);
  }
  if (options.TransparentBackground && extension != "png")
  {
    return "A transparent background needs a png file";
  }
  return std::string();
}

bool WriteScreenshot(vtkRenderWindow* window, const std::string& path,
  const ScreenshotOptions& options, std::string* problem)
{
  const std::string refused = ScreenshotProblem(path, options);
  if (!refused.empty())
  {
    return Fail(problem, refused);
  }
  const std::string extension = FileExtension(path);
  const vtkSmartPointer<vtkImageWriter> writer = PictureWriter(extension);

  vtkSmartPointer<vtkImageData> picture;
  const std::string why = TakePicture(window, options, picture);
  if (!why.empty())
  {
    return Fail(problem, why);
  }
  return WritePicture(writer, picture, path, problem);
}

bool ExportScene(vtkRenderWindow* window, const std::string& path, std::string* problem)
{
  const std::string extension = FileExtension(path);
  std::string why;
  if (extension == "obj" || extension == "rib")
  {
    // These write several files named after a prefix (and name each other
    // inside): they are written into a scratch folder under their final
    // names and moved beside `path` when complete.
    ScratchFolder scratch(path);
    if (scratch.Path.empty())
    {
      return Fail(problem, "cannot create a folder beside " + path + ": " + scratch.Error);
    }
    const std::string base = WithoutExtension(path).substr(FolderOf(path).size());
    const std::string prefix = scratch.Path + "/" + base;
    vtkSmartPointer<vtkExporter> exporter;
    if (extension == "obj")
    {
      auto obj = vtkSmartPointer<vtkOBJExporter>::New();
      obj->SetFilePrefix(prefix.c_str());
      exporter = obj;
    }
    else
    {
      auto rib = vtkSmartPointer<vtkRIBExporter>::New();
      rib->SetFilePrefix(prefix.c_str());
      exporter = rib;
    }
    exporter->SetRenderWindow(window);
    if (!RunExporter(exporter, why))
    {
      return Fail(problem, why);
    }
    if (!NonEmptyFile(prefix + "." + extension))
    {
      return Fail(problem, "the exporter wrote nothing");
    }
    return MoveInto(scratch, FolderOf(path), problem);
  }
  if (extension == "wrl" || extension == "gltf")
  {
    std::string atomic;
    const bool written = WriteFileAtomically(
      path,
      [&](const std::string& temporary) {
        vtkSmartPointer<vtkExporter> exporter;
        if (extension == "wrl")
        {
          auto vrml = vtkSmartPointer<vtkVRMLExporter>::New();
          vrml->SetFileName(temporary.c_str());
          exporter = vrml;
        }
        else
        {
          auto gltf = vtkSmartPointer<vtkGLTFExporter>::New();
          gltf->SetFileName(temporary.c_str());
          gltf->InlineDataOn();
          exporter = gltf;
        }
        exporter->SetRenderWindow(window);
        return RunExporter(exporter, why) && NonEmptyFile(temporary);
      },
      &atomic);
    return written || Fail(problem, why.empty() ? atomic : why);
  }
  return Fail(problem, "Scenes are exported as obj, rib, wrl or gltf, not \"" + extension + "\"");
}
} // namespace orvane
