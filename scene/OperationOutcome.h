#pragma once
// What one run of a scene operation hands back.

#include <map>
#include <string>
#include <vector>

namespace orvane
{
/// One object an operation made or changed, with its role.
struct OperationOutput
{
  /// The role the operation's declaration names: "result", "surface",
  /// "displacements", ...
  std::string Role;
  int Index = -1; ///< position in the scene
  /// For an output of several objects: the object's number within its set
  /// (files get it after the output's suffix); -1 for a single object.
  int Number = -1;
};

/// The outcome of a scene operation: success, or failure with its reason,
/// and what the run made and changed. A failed or cancelled run made and
/// changed nothing.
struct OperationOutcome
{
  bool Succeeded = false;
  bool Cancelled = false;
  /// Why it failed ("Selected object has no polygons", "Cancelled").
  std::string Reason;
  /// Messages for the user that did not stop the work.
  std::vector<std::string> Messages;
  /// Objects made (in order) and objects whose geometry or name changed.
  std::vector<int> Created;
  std::vector<int> Changed;
  /// Made or changed objects by role, in the order they were made.
  std::vector<OperationOutput> Outputs;
  /// Report text for the user (statistics, registration figures); empty
  /// when the operation has none.
  std::string Report;
  /// The report's figures by name ("rms-distance", "search-radius"), for
  /// callers that use them as numbers.
  std::map<std::string, double> Figures;
  /// Text outputs by role ("matrix").
  std::map<std::string, std::string> Texts;

  /// A failed outcome with its reason.
  static OperationOutcome Failure(const std::string& reason);
  /// The outcome of a cancelled run ("Cancelled").
  static OperationOutcome Cancel();

  /// Records an object the run made.
  void AddCreated(const std::string& role, int index, int number = -1);
  /// Records an object the run changed.
  void AddChanged(const std::string& role, int index);
  /// AddChanged for a result stored into its source, else AddCreated.
  void AddStored(const std::string& role, int index, bool intoSource);
  /// Marks the run as succeeded and returns the outcome.
  OperationOutcome Succeed();

  /// Indices of the objects of `role`.
  std::vector<int> OutputsOf(const std::string& role) const;
};
} // namespace orvane
