#include "SurfaceFileIO.h"

#include <AtomicFileWrite.h>
#include "CLandmarkCollection.h"
#include "InputFileChecks.h"

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkDataReader.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPLYWriter.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>
#include <vtk3DMDTxtReader.h>
#include <vtkARANZReader.h>
#include <vtkARANZWriter.h>
#include <vtkParallelPolyDataWriter.h>
#include <vtkPolyDataTextReader.h>
#include <vtkRawPolyWriter.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <type_traits>

namespace
{
// Collects the errors a reader or writer reports, so that a failure that
// VTK only prints is seen by the caller too.
class ErrorCollector
{
public:
  void Watch(vtkObject* object)
  {
    vtkNew<vtkCallbackCommand> callback;
    callback->SetClientData(this);
    callback->SetCallback([](vtkObject*, unsigned long, void* clientData, void* callData) {
      auto* self = static_cast<ErrorCollector*>(clientData);
      self->Failed = true;
      if (callData)
      {
        self->Messages += static_cast<const char*>(callData);
      }
    });
    object->AddObserver(vtkCommand::ErrorEvent, callback);
    vtkNew<vtkCallbackCommand> warning;
    warning->SetClientData(this);
    warning->SetCallback([](vtkObject*, unsigned long, void* clientData, void* callData) {
      auto* self = static_cast<ErrorCollector*>(clientData);
      self->Warned = true;
      if (callData)
      {
        self->Warnings += static_cast<const char*>(callData);
      }
    });
    object->AddObserver(vtkCommand::WarningEvent, warning);
  }
  bool Failed = false;
  std::string Messages;
  bool Warned = false;
  std::string Warnings;
};

void ReportUnreadable(const std::string& path, const std::string& why)
{
  std::cerr << "Could not read: " << path << std::endl;
  if (!why.empty())
  {
    std::cerr << "  " << why << std::endl;
  }
}

enum class Acceptance
{
  HasPoints, ///< the output must hold at least one point
  NoError,   ///< any output the reader produced without reporting an error
};

// Notes whether any warning passes through VTK's output window while it is
// installed, and hands every text on to the window it replaced.
class WarningRecorder : public vtkOutputWindow
{
public:
  static WarningRecorder* New();
  vtkTypeMacro(WarningRecorder, vtkOutputWindow);

  void DisplayText(const char* text) override { this->Previous->DisplayText(text); }
  void DisplayErrorText(const char* text) override { this->Previous->DisplayErrorText(text); }
  void DisplayWarningText(const char* text) override
  {
    this->Warned = true;
    this->Previous->DisplayWarningText(text);
  }
  void DisplayGenericWarningText(const char* text) override
  {
    this->Warned = true;
    this->Previous->DisplayGenericWarningText(text);
  }
  void DisplayDebugText(const char* text) override { this->Previous->DisplayDebugText(text); }

  vtkSmartPointer<vtkOutputWindow> Previous;
  bool Warned = false;
};
vtkStandardNewMacro(WarningRecorder);

// Installs a WarningRecorder for the lifetime of the object.
class ScopedWarningRecorder
{
public:
  ScopedWarningRecorder()
  {
    this->Recorder->Previous = vtkOutputWindow::GetInstance();
    vtkOutputWindow::SetInstance(this->Recorder);
  }
  ~ScopedWarningRecorder() { vtkOutputWindow::SetInstance(this->Recorder->Previous); }
  bool Warned() const { return this->Recorder->Warned; }

private:
  vtkNew<WarningRecorder> Recorder;
};

// The legacy reader reports data that ends early or does not match its
// declaration only as a warning (some of them not even through the reader
// object), and hands out the partly filled arrays. Such data is refused.
template <typename Reader>
bool WarningsMeanFailure()
{
  return std::is_base_of<vtkDataReader, Reader>::value;
}

// Runs a VTK poly data reader and applies the acceptance rule.
template <typename Reader>
vtkSmartPointer<vtkPolyData> RunReader(const std::string& path, Acceptance acceptance)
{
  std::unique_ptr<ScopedWarningRecorder> warnings;
  if (WarningsMeanFailure<Reader>())
  {
    warnings = std::make_unique<ScopedWarningRecorder>();
  }
  vtkNew<Reader> reader;
  ErrorCollector errors;
  errors.Watch(reader);
  reader->SetFileName(path.c_str());
  try
  {
    reader->Update();
  }
  catch (const std::bad_alloc&)
  {
    ReportUnreadable(path, "not enough memory");
    return nullptr;
  }
  vtkPolyData* output = reader->GetOutput();
  if (!output)
  {
    return nullptr;
  }
  if (errors.Warned)
  {
    std::cerr << errors.Warnings;
  }
  if ((errors.Warned || (warnings && warnings->Warned())) && WarningsMeanFailure<Reader>())
  {
    return nullptr;
  }
  if (acceptance == Acceptance::HasPoints && output->GetNumberOfPoints() < 1)
  {
    if (errors.Failed)
    {
      std::cerr << errors.Messages;
    }
    return nullptr;
  }
  if (acceptance == Acceptance::NoError && errors.Failed)
  {
    ReportUnreadable(path, errors.Messages);
    return nullptr;
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(output);
  return result;
}

using ReaderFunction = std::function<vtkSmartPointer<vtkPolyData>(const std::string&)>;

// Text point lists: accepted when the reader does not report a failure,
// whatever it produced (a five- or eight-field file gives an empty cloud).
vtkSmartPointer<vtkPolyData> ReadTextPoints(const std::string& path)
{
  vtkNew<vtkPolyDataTextReader> reader;
  ErrorCollector errors;
  errors.Watch(reader);
  reader->SetFileName(path.c_str());
  try
  {
    reader->Update();
  }
  catch (const std::bad_alloc&)
  {
    ReportUnreadable(path, "not enough memory");
    return nullptr;
  }
  if (reader->GetReadFailure() || !reader->GetOutput())
  {
    if (errors.Failed)
    {
      std::cerr << errors.Messages;
    }
    return nullptr;
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(reader->GetOutput());
  return result;
}

// MeshLab picked-point files: the landmarks become a point cloud; a file
// without landmarks is a failed read.
vtkSmartPointer<vtkPolyData> ReadLandmarks(const std::string& path)
{
  CLandmarkCollection landmarks;
  if (!landmarks.ReadLandmarkFile(path))
  {
    return nullptr;
  }
  return landmarks.GetLandmarksAsPolyData();
}

const std::map<std::string, ReaderFunction>& ReadDispatch()
{
  static const std::map<std::string, ReaderFunction> table = {
    { "vtk", [](const std::string& p) { return RunReader<vtkPolyDataReader>(p, Acceptance::HasPoints); } },
    // A VTP file is taken whatever it holds, as long as it could be read.
    { "vtp", [](const std::string& p) { return RunReader<vtkXMLPolyDataReader>(p, Acceptance::NoError); } },
    { "stl", [](const std::string& p) { return RunReader<vtkSTLReader>(p, Acceptance::HasPoints); } },
    { "obj", [](const std::string& p) { return RunReader<vtkOBJReader>(p, Acceptance::HasPoints); } },
    { "ply", [](const std::string& p) { return RunReader<vtkPLYReader>(p, Acceptance::HasPoints); } },
    { "aranz", [](const std::string& p) { return RunReader<vtkARANZReader>(p, Acceptance::HasPoints); } },
    { "3dmtxt", [](const std::string& p) { return RunReader<vtk3DMDTxtReader>(p, Acceptance::HasPoints); } },
    { "dat", ReadTextPoints },
    { "csv", ReadTextPoints },
    { "pts", ReadTextPoints },
    { "txt", ReadTextPoints },
    { "anno", ReadTextPoints },
    { "pp", ReadLandmarks },
  };
  return table;
}

using WriterFunction =
  std::function<bool(const std::string&, vtkPolyData*, const SurfaceWriteOptions&)>;

// Runs a configured VTK writer on `path`; success is Write() returning 1
// with no error reported on the way.
template <typename Writer>
bool RunWriter(Writer* writer, const std::string& path, vtkPolyData* data)
{
  ErrorCollector errors;
  errors.Watch(writer);
  writer->SetInputData(data);
  writer->SetFileName(path.c_str());
  int ok = 0;
  try
  {
    ok = writer->Write();
  }
  catch (const std::bad_alloc&)
  {
    ok = 0;
  }
  if (errors.Failed)
  {
    std::cerr << errors.Messages;
  }
  return ok == 1 && !errors.Failed && writer->GetErrorCode() == 0;
}

const std::map<std::string, WriterFunction>& WriteDispatch()
{
  static const std::map<std::string, WriterFunction> table = {
    { "vtk",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        vtkNew<vtkParallelPolyDataWriter> w;
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "vtp",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        vtkNew<vtkXMLPolyDataWriter> w;
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "stl",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions& o) {
        vtkNew<vtkSTLWriter> w;
        if (o.Binary)
        {
          w->SetFileTypeToBinary();
        }
        else
        {
          w->SetFileTypeToASCII();
        }
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "ply",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        // vtkPLYWriter appends ".ply" to a name that does not end with it,
        // such as the temporary name of an atomic write; move its file to
        // the name asked for.
        const std::string suffix = ".ply";
        const bool named = p.size() >= suffix.size() &&
          p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
        const std::string written = named ? p : p + suffix;
        vtkNew<vtkPLYWriter> w;
        bool ok = RunWriter(w.GetPointer(), p, d);
        if (!named)
        {
          ok = ok && std::rename(written.c_str(), p.c_str()) == 0;
          std::remove(written.c_str());
        }
        return ok;
      } },
    { "aranz",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        vtkNew<vtkARANZWriter> w;
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "txt",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions& o) {
        vtkNew<vtkRawPolyWriter> w;
        w->SetWriteNormals(o.WriteNormals ? 1 : 0);
        w->SetWriteScalars(o.WriteScalars ? 1 : 0);
        return RunWriter(w.GetPointer(), p, d);
      } },
  };
  return table;
}
} // namespace

std::string FileExtension(const std::string& path)
{
  std::string::size_type dot = path.find_last_of('.');
  if (dot == std::string::npos)
  {
    return std::string();
  }
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string BaseName(const std::string& path)
{
  std::string::size_type slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string::size_type dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

vtkSmartPointer<vtkPolyData> ReadPolyDataByExtension(const std::string& path, std::string* problem)
{
  return ReadPolyDataAs(path, FileExtension(path), problem);
}

vtkSmartPointer<vtkPolyData> ReadPolyDataAs(
  const std::string& path, const std::string& ext, std::string* problem)
{
  const auto& table = ReadDispatch();
  auto row = table.find(ext);
  if (row == table.end())
  {
    std::cout << "Unknown extension " << ext << std::endl;
    return nullptr;
  }
  auto refuse = [&](const std::string& why) -> vtkSmartPointer<vtkPolyData> {
    if (problem)
    {
      *problem = why;
    }
    else
    {
      ReportUnreadable(path, why);
    }
    return nullptr;
  };
  std::string why;
  if (!CheckInputFile(path, ext, why))
  {
    return refuse(why);
  }
  vtkSmartPointer<vtkPolyData> result = row->second(path);
  if (result && !CheckPolyDataConsistency(result, why))
  {
    return refuse(why);
  }
  return result;
}

bool WritePolyDataWithOptions(
  const std::string& path, vtkPolyData* polyData, const SurfaceWriteOptions& options)
{
  return WritePolyDataAs(path, FileExtension(path), polyData, options);
}

bool WritePolyDataAs(const std::string& path, const std::string& ext, vtkPolyData* polyData,
  const SurfaceWriteOptions& options)
{
  const auto& table = WriteDispatch();
  auto row = table.find(ext);
  if (row == table.end())
  {
    std::cout << "Unknown extension " << ext << std::endl;
    return false;
  }
  if (!polyData)
  {
    return false;
  }
  std::string why;
  const bool ok = orvane::WriteFileAtomically(
    path,
    [&](const std::string& temporary) { return row->second(temporary, polyData, options); }, &why);
  if (!ok)
  {
    std::cerr << "Could not write: " << path << std::endl << "  " << why << std::endl;
  }
  return ok;
}

bool WritePolyDataByExtension(
  const std::string& path, vtkPolyData* polyData, bool writeNormals, bool writeScalars)
{
  SurfaceWriteOptions options;
  options.WriteNormals = writeNormals;
  options.WriteScalars = writeScalars;
  return WritePolyDataWithOptions(path, polyData, options);
}
