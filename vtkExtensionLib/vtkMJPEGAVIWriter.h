#pragma once
/**
 * @class vtkMJPEGAVIWriter
 * @brief Writes a movie of the images on its input as Motion-JPEG in an
 * AVI 1.0 file.
 *
 * Used like VTK's other movie writers: connect the input (typically a
 * vtkWindowToImageFilter), SetFileName, Start(), Write() once per frame,
 * End(). Each Write() updates the input's whole extent and appends it as one
 * frame.
 *
 * Input: a 2D vtkImageData of unsigned char with 3 (RGB) or 4 (RGBA)
 * components; the alpha of RGBA is dropped. Every frame must have the size
 * of the first. The rows are stored top first, so a window capture plays
 * upright.
 *
 * File: RIFF 'AVI ' holding 'hdrl' (avih, and one 'strl' with a 'vids' /
 * 'MJPG' stream header and a BITMAPINFOHEADER of compression 'MJPG'), a
 * 'movi' list of '00dc' chunks, each a complete baseline JPEG (vtkJPEGWriter
 * at Quality) padded to an even size, and an 'idx1' index marking every
 * frame a key frame. Frame counts and sizes are filled in at End(). AVI 1.0
 * readers expect at most 1 GiB, so the file never grows beyond
 * MaximumFileSize (at most and by default 1 GiB): the frame that would cross
 * it is refused with an error and the movie is finished and put in place
 * with the frames before it; later Write() calls until the next Start() add
 * nothing.
 *
 * Parameters: FileName (inherited, none), Quality (JPEG quality 0..100,
 * default 95), Rate (frames per second, 1..5000, default 10),
 * MaximumFileSize (bytes, default and at most 1 GiB).
 *
 * The file appears only when the movie is complete: between Start() and
 * End() the frames go to a hidden temporary file beside FileName, and End()
 * flushes it to disk and renames it over FileName (a symbolic link there is
 * followed; an existing file keeps its permission bits). Until then an
 * existing file at FileName keeps its bytes.
 *
 * End() after zero frames is an error (InitError) and leaves no file: a
 * movie without frames has no picture size, and players and ffmpeg treat
 * such a file as broken rather than as an empty movie.
 *
 * Errors: each failure is reported once with vtkErrorMacro, sets
 * GetErrorCode() and GetError() (both cleared by the next Start()), removes
 * the temporary file and drops the whole movie; an existing file at
 * FileName is untouched. The Write() and End() calls that follow a failure
 * do nothing (and report nothing) until the next Start().
 * - "Please specify a file name" (vtkErrorCode::NoFileNameError);
 * - "Please specify an input" (NoInputError), "The input could not be
 *   updated" (NoInputError): the input is needed from the first Write() on;
 * - "Cannot create the movie: <reason>" (vtkErrorCode::CannotOpenFileError),
 *   e.g. the folder is missing or not writable;
 * - "Write called before Start", "End called before Start" (InitError,
 *   nothing to drop);
 * - "Start called while a movie was being written; the unfinished movie is
 *   dropped" (InitError): the new movie is not started either (the next
 *   Start() starts it);
 * - "The input has no image", "The input must be unsigned char with 3 or 4
 *   components ..." or "... a 2D image ..." (CanNotFormat);
 * - "The frame size changed from WxH to W'xH' ..." (ChangedResolutionError):
 *   the earlier frames are dropped too, not committed as a shorter movie;
 * - "JPEG compression failed ..." (CanNotCompress);
 * - "Cannot write the movie: <reason>" (vtkErrorCode::OutOfDiskSpaceError),
 *   a failed write, flush, sync or close (full disk) or rename;
 * - "The movie would exceed ... bytes ..." (CanNotFormat): the frames
 *   before it are kept, see above;
 * - "Out of memory; the movie is dropped" (vtkErrorCode::UnknownError);
 * - "The writer was destroyed before End; the unfinished movie is dropped"
 *   (from the destructor; VTK has removed the observers by then, so it
 *   reaches VTK's output window).
 */

#include <vtkGenericMovieWriter.h>

#include <memory>
#include <string>

class vtkDataArray;
class vtkUnsignedCharArray;

class vtkMJPEGAVIWriter : public vtkGenericMovieWriter
{
public:
  static vtkMJPEGAVIWriter* New();
  vtkTypeMacro(vtkMJPEGAVIWriter, vtkGenericMovieWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Opens the temporary file of a new movie.
  void Start() override;
  /// Appends the input's current image as the next frame.
  void Write() override;
  /// Finishes the movie and puts it in place at FileName.
  void End() override;

  ///@{
  /// JPEG quality of the frames, 0 (smallest) to 100 (best).
  vtkSetClampMacro(Quality, int, 0, 100);
  vtkGetMacro(Quality, int);
  ///@}

  ///@{
  /// Frames per second of playback; read at Start().
  vtkSetClampMacro(Rate, int, 1, 5000);
  vtkGetMacro(Rate, int);
  ///@}

  /// The size AVI 1.0 readers can be relied on to handle: 1 GiB.
  static constexpr vtkTypeInt64 AVI1SizeLimit = vtkTypeInt64(1) << 30;

  ///@{
  /// The largest file, in bytes, that the writer makes (headers, frames
  /// and index included); read at Start().
  vtkSetClampMacro(MaximumFileSize, vtkTypeInt64, 0, AVI1SizeLimit);
  vtkGetMacro(MaximumFileSize, vtkTypeInt64);
  ///@}

  /// Number of frames in the movie being written (or last written).
  vtkGetMacro(NumberOfFrames, int);

protected:
  vtkMJPEGAVIWriter();
  ~vtkMJPEGAVIWriter() override;

  int Quality = 95;
  int Rate = 10;
  vtkTypeInt64 MaximumFileSize = AVI1SizeLimit;
  int NumberOfFrames = 0;

private:
  vtkMJPEGAVIWriter(const vtkMJPEGAVIWriter&) = delete;
  void operator=(const vtkMJPEGAVIWriter&) = delete;

  struct Internals;

  // Reports a failure, drops the movie and stops until the next Start().
  void Fail(unsigned long code, const std::string& message);
  // The phases of Write, each reporting its failure.
  // Updates the input and checks that it is a frame of the movie: its
  // scalars and dimensions; false when it is not.
  bool UpdateFrame(vtkDataArray*& scalars, int dims[3]);
  // Hands the frame's RGB values to the encoder's image.
  void SetEncoderFrame(vtkDataArray* scalars, const int dims[3]);
  // Encodes the frame; the JPEG bytes, or null when that failed.
  vtkUnsignedCharArray* EncodeFrame();
  // Appends one encoded frame; false (with the failure reported) when it
  // could not.
  bool AppendFrame(const unsigned char* jpeg, vtkTypeInt64 size);
  // Writes the index and the final headers and commits the file; false
  // (with the failure reported) when it could not.
  bool Finish();

  std::unique_ptr<Internals> Impl;
};
