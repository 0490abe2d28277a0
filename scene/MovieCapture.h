#pragma once

#include <vtkSmartPointer.h>

#include <string>

class vtkGenericMovieWriter;
class vtkRenderWindow;
class vtkWindowToImageFilter;

namespace orvane
{
/// Captures what a render window shows, one frame per call, into a movie:
/// an AVI file of Motion-JPEG frames for a path ending in ".avi", or
/// numbered BMP pictures for ".bmp" (the path without its extension, then
/// the frame number from 1 with eight digits, then ".bmp": "turn.bmp" gives
/// turn00000001.bmp, turn00000002.bmp, ...). Extensions compare in any case.
///
/// An AVI file appears at its path only when the capture ends, complete; a
/// capture that is abandoned or fails leaves an existing file as it was.
class MovieCapture
{
public:
  MovieCapture();
  ~MovieCapture();
  MovieCapture(const MovieCapture&) = delete;
  MovieCapture& operator=(const MovieCapture&) = delete;

  /// Why Start would refuse `path` for its extension (neither avi nor bmp),
  /// or empty.
  static std::string FormatProblem(const std::string& path);

  /// Starts capturing `window` to `path` at `framesPerSecond` (AVI only).
  /// False, with the reason, for another extension or a file that cannot
  /// be started; nothing is captured then.
  bool Start(vtkRenderWindow* window, const std::string& path, double framesPerSecond = 10,
    std::string* problem = nullptr);
  /// Captures the window's current picture as the next frame. On failure the
  /// capture is abandoned (IsRecording becomes false).
  bool CaptureFrame(std::string* problem = nullptr);
  /// Ends the capture: the AVI file is completed and put in place. Frames
  /// captured so far stay. Nothing happens when not recording.
  bool End(std::string* problem = nullptr);
  /// Drops an unfinished AVI file (numbered pictures already written stay).
  void Abandon();

  bool IsRecording() const { return this->Recording; }
  /// Frames captured since Start.
  int GetNumberOfFrames() const { return this->Frames; }

private:
  bool Recording = false;
  int Frames = 0;
  std::string BaseName; ///< numbered pictures: path without extension
  vtkRenderWindow* Window = nullptr;
  vtkSmartPointer<vtkWindowToImageFilter> Grab;
  vtkSmartPointer<vtkGenericMovieWriter> Writer;
};
} // namespace orvane
