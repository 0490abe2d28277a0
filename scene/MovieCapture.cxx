#include "MovieCapture.h"

#include <AtomicFileWrite.h>
#include <SurfaceFileIO.h>
#include <VTKErrorCapture.h>

#include <vtkBMPWriter.h>
#include <vtkErrorCode.h>
#include <vtkMJPEGAVIWriter.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkWindowToImageFilter.h>

#include <cstdio>

namespace orvane
{
namespace
{
bool Fail(std::string* problem, const std::string& why)
{
  if (problem)
  {
    *problem = why;
  }
  return false;
}

// The first error a watched movie writer reported, or its error code.
std::string WriterProblem(const VTKErrorCapture& errors, vtkGenericMovieWriter* writer)
{
  if (errors.HasError())
  {
    return errors.FirstError();
  }
  return vtkErrorCode::GetStringFromErrorCode(static_cast<unsigned long>(writer->GetError()));
}
} // namespace

MovieCapture::MovieCapture() = default;

MovieCapture::~MovieCapture()
{
  this->Abandon();
}

std::string MovieCapture::FormatProblem(const std::string& path)
{
  const std::string extension = FileExtension(path);
  if (extension == "bmp" || extension == "avi")
  {
    return std::string();
  }
  return "Movies are written as avi or numbered bmp pictures, not \"" + extension + "\"";
}

bool MovieCapture::Start(
  vtkRenderWindow* window, const std::string& path, double framesPerSecond, std::string* problem)
{
  this->Abandon();
  const std::string extension = FileExtension(path);
  this->Window = window;
  this->Frames = 0;
  this->Grab = vtkSmartPointer<vtkWindowToImageFilter>::New();
  this->Grab->SetInput(window);
  this->Grab->ReadFrontBufferOff();
  if (extension == "bmp")
  {
    this->BaseName = path.substr(0, path.size() - 4);
    this->Recording = true;
    return true;
  }
  const std::string refused = FormatProblem(path);
  if (!refused.empty())
  {
    return Fail(problem, refused);
  }
  auto writer = vtkSmartPointer<vtkMJPEGAVIWriter>::New();
  writer->SetRate(static_cast<int>(framesPerSecond + 0.5));
  writer->SetFileName(path.c_str());
  writer->SetInputConnection(this->Grab->GetOutputPort());
  VTKErrorCapture errors;
  errors.Watch(writer);
  writer->Start();
  if (errors.HasError() || writer->GetError())
  {
    return Fail(problem, WriterProblem(errors, writer));
  }
  this->Writer = writer;
  this->Recording = true;
  return true;
}

bool MovieCapture::CaptureFrame(std::string* problem)
{
  if (!this->Recording)
  {
    return Fail(problem, "No movie is being captured");
  }
  this->Grab->Modified();
  if (this->Writer)
  {
    VTKErrorCapture errors;
    errors.Watch(this->Writer);
    this->Writer->Write();
    if (errors.HasError() || this->Writer->GetError())
    {
      const std::string why = WriterProblem(errors, this->Writer);
      this->Abandon();
      return Fail(problem, why);
    }
    ++this->Frames;
    return true;
  }
  char number[16];
  std::snprintf(number, sizeof(number), "%08d", this->Frames + 1);
  const std::string name = this->BaseName + number + ".bmp";
  std::string why;
  const bool written = WriteFileAtomically(
    name,
    [this](const std::string& temporary) {
      vtkNew<vtkBMPWriter> bmp;
      bmp->SetInputConnection(this->Grab->GetOutputPort());
      bmp->SetFileName(temporary.c_str());
      VTKErrorCapture errors;
      errors.Watch(bmp);
      bmp->Write();
      return bmp->GetErrorCode() == 0 && !errors.HasError();
    },
    &why);
  if (!written)
  {
    this->Abandon();
    return Fail(problem, why);
  }
  ++this->Frames;
  return true;
}

bool MovieCapture::End(std::string* problem)
{
  if (!this->Recording)
  {
    return true;
  }
  this->Recording = false;
  if (!this->Writer)
  {
    return true;
  }
  VTKErrorCapture errors;
  errors.Watch(this->Writer);
  this->Writer->End();
  const bool ended = !errors.HasError() && this->Writer->GetError() == 0;
  const std::string why = ended ? std::string() : WriterProblem(errors, this->Writer);
  this->Writer = nullptr;
  return ended || Fail(problem, why);
}

void MovieCapture::Abandon()
{
  // A writer released without End drops its unfinished file.
  this->Writer = nullptr;
  this->Recording = false;
}
} // namespace orvane
