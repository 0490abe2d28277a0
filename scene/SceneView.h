#pragma once
// What acts on the rendered view as a whole: camera presets and camera
// files, pictures of the view and export of the whole scene. Qt-free: the
// desktop program passes its render window, orvane-cli an off-screen one.

#include <string>

class vtkCamera;
class vtkRenderWindow;
class vtkRenderer;

namespace orvane
{
/// A camera as a camera file holds it.
struct CameraRecord
{
  double Position[3] = { 0, 0, 1 };
  double FocalPoint[3] = { 0, 0, 0 };
  double ViewAngle = 30;
  double ViewUp[3] = { 0, 1, 0 };
  double ClippingRange[2] = { 0.01, 1000.01 };
};

/// The active camera's record.
CameraRecord GetCameraRecord(vtkCamera* camera);
/// Sets position, focal point, view angle, view up and clipping range, in
/// this order.
void ApplyCameraRecord(vtkCamera* camera, const CameraRecord& record);

/// The seven fixed directions, looking at the scene from the given side.
enum class CameraPreset
{
  Front,
  Back,
  Left,
  Right,
  Top,
  Bottom,
  Isometric
};
/// "front", "back", "left", "right", "top", "bottom", "iso".
const char* CameraPresetName(CameraPreset preset);
/// A preset by name (the names above, "isometric" too); false for others.
bool ParseCameraPreset(const std::string& name, CameraPreset& preset);
/// Looks along the preset's direction (camera at the preset's position
/// relative to the focal point, view up as fixed for it), then frames
/// everything visible (VTK's camera reset, which also sets the view angle
/// to 30 degrees).
void ApplyCameraPreset(vtkRenderer* renderer, CameraPreset preset);

/// Writes a camera file (".ovc"): five lines (position; focal point; view
/// angle; view up; near and far), numbers with six significant digits. The
/// file is complete or not there (an existing one is left as it was); false,
/// with the reason, when it could not be written.
bool WriteCameraFile(
  const std::string& path, const CameraRecord& record, std::string* problem = nullptr);
/// Reads the twelve numbers of a camera file (line breaks do not matter);
/// false, with the reason and `record` unchanged, when the file cannot be
/// read or holds fewer than twelve finite numbers.
bool ReadCameraFile(const std::string& path, CameraRecord& record, std::string* problem = nullptr);

/// How a picture of the view is taken.
struct ScreenshotOptions
{
  /// The picture is this many times the window's size in each direction,
  /// rendered in tiles (1 to 16).
  int Magnification = 1;
  /// The background is transparent (PNG only; the gradient background is
  /// left out).
  bool TransparentBackground = false;
};

/// Why WriteScreenshot would refuse `path` with `options` (an extension
/// without a picture format, a magnification out of range, a transparent
/// background in a format without one), or empty. Needs no window, so that
/// a command can check before it draws.
std::string ScreenshotProblem(const std::string& path, const ScreenshotOptions& options);

/// Writes a picture of what `window` shows, in the format of the path's
/// extension (tif, bmp, jpg or png, in any case). Nothing is written for
/// another extension. The file is complete or not there; false with the
/// reason on failure.
bool WriteScreenshot(vtkRenderWindow* window, const std::string& path,
  const ScreenshotOptions& options = ScreenshotOptions(), std::string* problem = nullptr);

/// Exports everything `window` shows by the path's extension: "obj" (with a
/// ".mtl" of the same name beside it), "rib" (RenderMan), "wrl" (VRML 2) or
/// "gltf" (glTF 2.0 with its data in the file). False with the reason for
/// another extension or a failed write; files that were already there are
/// replaced only when the export is complete.
bool ExportScene(vtkRenderWindow* window, const std::string& path, std::string* problem = nullptr);
} // namespace orvane
