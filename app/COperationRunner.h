#pragma once

#include <Operation.h>
#include <Progress.h>

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <thread>

class QProgressDialog;
class QTimer;
class QWidget;

namespace orvane
{
class C3DScene;
class DetachedRun;

/// Runs one operation at a time in a worker thread on copies of its inputs,
/// while the window keeps drawing and answering. A progress window (shown
/// when the work lasts more than a moment) gives the stage and percent and
/// has Cancel. The results are delivered into the scene on the GUI thread,
/// then `done` runs there with the result.
class COperationRunner : public QObject
{
  Q_OBJECT

public:
  using Done = std::function<void(const OperationOutcome&)>;

  COperationRunner(C3DScene& scene, QWidget* window);
  ~COperationRunner() override;

  /// Starts `operation` on `inputs` with `values`. False when another
  /// operation is still running (nothing starts then).
  bool Start(const Operation& operation, const std::vector<int>& inputs,
    const ParameterValues& values, Done done);

  bool IsBusy() const { return static_cast<bool>(this->Run); }
  /// The label of the running operation, empty when idle.
  std::string GetRunningLabel() const;
  /// Asks the running operation to stop.
  void Cancel();
  /// Waits, handling events, until the running operation has been
  /// delivered or `timeoutMs` has passed; true when idle.
  bool WaitUntilIdle(int timeoutMs = 60000);
  /// The progress window (exists while an operation runs).
  QProgressDialog* GetProgressDialog() const { return this->Dialog; }
  /// How long to wait before the progress window shows (ms).
  void SetShowDelay(int ms) { this->ShowDelay = ms; }
  /// Told every report of the runs started from now on, on the thread that
  /// does the work (see Progress::Observer); null for none.
  void SetProgressObserver(Progress::Observer observer) { this->Observer = std::move(observer); }

signals:
  void Finished();

private:
  void Poll();
  void Deliver();

  C3DScene& Scene;
  QWidget* Window;
  std::unique_ptr<DetachedRun> Run;
  std::unique_ptr<Progress> Handle;
  std::thread Worker;
  Done OnDone;
  QProgressDialog* Dialog = nullptr;
  QTimer* Timer = nullptr;
  int ShowDelay = 400;
  Progress::Observer Observer;
};
} // namespace orvane
