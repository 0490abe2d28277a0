#include "VTKErrorCapture.h"

#include "Log.h"
#include "Progress.h"

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkExecutive.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cctype>
#include <new>

namespace orvane
{
struct VTKErrorCapture::Observation
{
  vtkSmartPointer<vtkObject> Object;
  unsigned long ErrorTag;
  unsigned long WarningTag;
};

namespace
{
void OnError(vtkObject*, unsigned long, void* clientData, void* callData)
{
  static_cast<VTKErrorCapture*>(clientData)
    ->AddError(VTKErrorCapture::MessageOf(static_cast<const char*>(callData)));
}

void OnWarning(vtkObject*, unsigned long, void* clientData, void* callData)
{
  static_cast<VTKErrorCapture*>(clientData)
    ->AddWarning(VTKErrorCapture::MessageOf(static_cast<const char*>(callData)));
}

// The executive only repeats that its algorithm failed (with addresses and
// a dump of the request); observing it keeps that out of the log, and the
// failure itself is known from the update's result.
void Ignore(vtkObject*, unsigned long, void*, void*) {}
} // namespace

VTKErrorCapture::VTKErrorCapture() = default;

VTKErrorCapture::~VTKErrorCapture()
{
  for (const Observation& observation : this->Observed)
  {
    observation.Object->RemoveObserver(observation.ErrorTag);
    observation.Object->RemoveObserver(observation.WarningTag);
  }
}

void VTKErrorCapture::Watch(vtkObject* object)
{
  if (!object)
  {
    return;
  }
  const bool executive = vtkExecutive::SafeDownCast(object) != nullptr;
  vtkNew<vtkCallbackCommand> error;
  error->SetClientData(this);
  error->SetCallback(executive ? &Ignore : &OnError);
  vtkNew<vtkCallbackCommand> warning;
  warning->SetClientData(this);
  warning->SetCallback(executive ? &Ignore : &OnWarning);
  this->Observed.push_back({ object, object->AddObserver(vtkCommand::ErrorEvent, error),
    object->AddObserver(vtkCommand::WarningEvent, warning) });
  if (auto* algorithm = vtkAlgorithm::SafeDownCast(object))
  {
    this->Watch(algorithm->GetExecutive());
  }
}

std::string VTKErrorCapture::FirstError(const std::string& fallback) const
{
  return this->Errors.empty() ? fallback : this->Errors.front();
}

std::string VTKErrorCapture::MessageOf(const char* eventText)
{
  std::string text = eventText ? eventText : "";
  // "ERROR: In file, line n\nvtkClass (0x...): message\n\n"
  const std::string::size_type start = text.find("): ");
  if (start != std::string::npos)
  {
    text = text.substr(start + 3);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
  {
    text.pop_back();
  }
  return text;
}

void VTKErrorCapture::AddError(const std::string& text)
{
  this->Errors.push_back(text);
}

void VTKErrorCapture::AddWarning(const std::string& text)
{
  this->Warnings.push_back(text);
}

namespace
{
// Reports a filter's progress to a handle and raises its abort flag once a
// cancel is requested. The executive clears the flag when execution starts
// and then reports progress 0, so the first event already stops a filter
// whose cancel came before its update.
class ProgressLink
{
public:
  ProgressLink(vtkAlgorithm* filter, Progress* progress)
    : Filter(filter)
    , Handle(progress)
  {
    if (!progress)
    {
      return;
    }
    vtkNew<vtkCallbackCommand> callback;
    callback->SetClientData(this);
    callback->SetCallback([](vtkObject* caller, unsigned long, void* clientData, void* callData) {
      auto* self = static_cast<ProgressLink*>(clientData);
      auto* filter = static_cast<vtkAlgorithm*>(caller);
      if (callData)
      {
        // Within the filter's share: shift + scale * progress may round a
        // last bit beyond its end, where the next filter's share begins.
        const double end = filter->GetProgressShift() + filter->GetProgressScale();
        self->Handle->Report(std::min(*static_cast<double*>(callData), end));
      }
      if (self->Handle->IsCancelled())
      {
        filter->SetAbortExecute(1);
      }
    });
    this->Tag = filter->AddObserver(vtkCommand::ProgressEvent, callback);
  }
  ~ProgressLink()
  {
    if (this->Handle)
    {
      this->Filter->RemoveObserver(this->Tag);
    }
  }
  ProgressLink(const ProgressLink&) = delete;
  ProgressLink& operator=(const ProgressLink&) = delete;

private:
  vtkAlgorithm* Filter;
  Progress* Handle;
  unsigned long Tag = 0;
};
} // namespace

bool UpdateFilter(
  vtkAlgorithm* filter, const std::string& what, std::string& reason, Progress* progress)
{
  if (IsCancelled(progress))
  {
    reason = CancelledMessage;
    return false;
  }
  VTKErrorCapture capture;
  capture.Watch(filter);
  bool updated = false;
  bool outOfMemory = false;
  {
    ProgressLink link(filter, progress);
    try
    {
      updated = filter->GetExecutive()->Update() == 1;
    }
    catch (const std::bad_alloc&)
    {
      outOfMemory = true;
    }
  }
  for (const std::string& warning : capture.GetWarnings())
  {
    Log(LogLevel::Warning, warning);
  }
  if (IsCancelled(progress))
  {
    reason = CancelledMessage;
    return false;
  }
  if (outOfMemory)
  {
    reason = "out of memory in " + what;
    return false;
  }
  if (!updated || capture.HasError())
  {
    reason = capture.FirstError(what + " failed");
    return false;
  }
  return true;
}

namespace
{
// VTK's output window writing into the log.
class LogOutputWindow : public vtkOutputWindow
{
public:
  static LogOutputWindow* New();
  vtkTypeMacro(LogOutputWindow, vtkOutputWindow);

  void DisplayText(const char* text) override { Log(LogLevel::Debug, Clean(text)); }
  void DisplayErrorText(const char* text) override { Log(LogLevel::Error, Clean(text)); }
  void DisplayWarningText(const char* text) override { Log(LogLevel::Warning, Clean(text)); }
  void DisplayGenericWarningText(const char* text) override { Log(LogLevel::Warning, Clean(text)); }
  void DisplayDebugText(const char* text) override { Log(LogLevel::Debug, Clean(text)); }

private:
  static std::string Clean(const char* text) { return VTKErrorCapture::MessageOf(text); }
};
vtkStandardNewMacro(LogOutputWindow);
} // namespace

void RouteVTKOutputToLog()
{
  vtkNew<LogOutputWindow> window;
  vtkOutputWindow::SetInstance(window);
  // VTK also hands its errors and warnings to its own logger, which prints
  // them on standard error; the output window above is their one way out.
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
}
} // namespace orvane
