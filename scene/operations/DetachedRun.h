#pragma once
// Running an operation away from the scene the user looks at.
//
// The desktop program keeps drawing and answering while long work runs, so
// the work cannot touch the objects being drawn. A DetachedRun copies the
// objects an operation takes into a scene of its own, runs the operation
// there (in any thread), and hands the results back to the user's scene on
// the scene's own thread: new objects are added, changed objects take the
// new geometry, name and placement.

#include "Operation.h"

#include <memory>
#include <vector>

namespace orvane
{
class C3DScene;
class CSurfaceObject;
class Progress;

class DetachedRun
{
public:
  /// On the scene's thread: resolves the parameter values against `scene`
  /// (defaults that follow the objects or the camera are read now) and
  /// copies the input objects (every object for an operation that takes
  /// all). Problems with the inputs or values are found by Execute and
  /// come back from Deliver.
  DetachedRun(const C3DScene& scene, const Operation& operation, const std::vector<int>& inputs,
    const ParameterValues& given);
  ~DetachedRun();
  DetachedRun(const DetachedRun&) = delete;
  DetachedRun& operator=(const DetachedRun&) = delete;

  const Operation& GetOperation() const { return this->Op; }

  /// Runs the operation on the copies. Any thread, once.
  void Execute(Progress* progress = nullptr);

  /// On the scene's thread, after Execute: brings the results into `scene`
  /// (the scene the run was made from) and returns the operation's result
  /// with the scene's object positions. A failed or cancelled run changes
  /// nothing. An input object that was removed from the scene meanwhile
  /// gets its changed version added as a new object.
  OperationOutcome Deliver(C3DScene& scene);

private:
  struct Copy;
  const Operation& Op;
  std::unique_ptr<C3DScene> Work;
  std::vector<Copy> Copies;
  std::vector<int> WorkInputs;
  ParameterValues Values;
  OperationOutcome Result;
  bool Executed = false;
  bool ScalarBarBefore = false;
};
} // namespace orvane
