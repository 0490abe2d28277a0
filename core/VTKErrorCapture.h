#pragma once

#include <string>
#include <vector>

class vtkAlgorithm;
class vtkObject;

namespace orvane
{
class Progress;

/// Collects the errors and warnings that the VTK objects it watches report
/// (their ErrorEvent and WarningEvent), so that a failure VTK would only
/// print becomes a reason the caller can hand on. Observers are removed when
/// the capture goes. Messages are kept without VTK's "ERROR: In file, line
/// n / vtkClass (0x...): " prefix.
class VTKErrorCapture
{
public:
  VTKErrorCapture();
  ~VTKErrorCapture();
  VTKErrorCapture(const VTKErrorCapture&) = delete;
  VTKErrorCapture& operator=(const VTKErrorCapture&) = delete;

  /// Watches `object`; for an algorithm its executive too, whose messages
  /// (that the algorithm failed) are kept out of the log but not recorded.
  void Watch(vtkObject* object);

  bool HasError() const { return !this->Errors.empty(); }
  const std::vector<std::string>& GetErrors() const { return this->Errors; }
  const std::vector<std::string>& GetWarnings() const { return this->Warnings; }
  /// The first error, or `fallback` without one.
  std::string FirstError(const std::string& fallback = std::string()) const;

  /// The message of an ErrorEvent's or WarningEvent's text.
  static std::string MessageOf(const char* eventText);

  /// Records a message (used by the event callbacks).
  void AddError(const std::string& text);
  void AddWarning(const std::string& text);

private:
  struct Observation;
  std::vector<Observation> Observed;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
};

/// Runs `filter` to completion with its errors captured and, when `progress`
/// is given, its progress events reported to the handle and its abort flag
/// raised once a cancel is requested. Returns true only when the update
/// succeeded, no watched object reported an error, memory sufficed and no
/// cancel was requested; otherwise `reason` says why: "Cancelled", the
/// filter's first error, "out of memory in " + `what`, or `what` + " failed".
/// Warnings go to the log.
bool UpdateFilter(
  vtkAlgorithm* filter, const std::string& what, std::string& reason, Progress* progress = nullptr);

/// Makes VTK's output window (the messages of objects that nobody observes)
/// write into the log: errors at Error, warnings at Warning, the rest at
/// Debug. The programs call this once at start.
void RouteVTKOutputToLog();
} // namespace orvane
