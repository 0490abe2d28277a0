#include "COperationRunner.h"

#include "C3DScene.h"
#include "DetachedRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <cmath>

namespace orvane
{
COperationRunner::COperationRunner(C3DScene& scene, QWidget* window)
  : QObject(window)
  , Scene(scene)
  , Window(window)
{
  this->Timer = new QTimer(this);
  this->Timer->setInterval(100);
  connect(this->Timer, &QTimer::timeout, this, &COperationRunner::Poll);
}

COperationRunner::~COperationRunner()
{
  // The window goes: stop the work and wait for it; nothing is delivered.
  if (this->Handle)
  {
    this->Handle->RequestCancel();
  }
  if (this->Worker.joinable())
  {
    this->Worker.join();
  }
}

bool COperationRunner::Start(const Operation& operation, const std::vector<int>& inputs,
  const ParameterValues& values, Done done)
{
  if (this->IsBusy())
  {
    return false;
  }
  this->Run = std::make_unique<DetachedRun>(this->Scene, operation, inputs, values);
  this->Handle = std::make_unique<Progress>(this->Observer);
  this->OnDone = std::move(done);

  this->Dialog = new QProgressDialog(this->Window);
  this->Dialog->setWindowTitle(QString::fromStdString(operation.Label));
  this->Dialog->setLabelText(QString::fromStdString(operation.Label));
  this->Dialog->setRange(0, 100);
  // The window stays usable: the view turns, menus open, other files load.
  this->Dialog->setWindowModality(Qt::NonModal);
  this->Dialog->setAutoClose(false);
  this->Dialog->setAutoReset(false);
  this->Dialog->setMinimumDuration(this->ShowDelay);
  this->Dialog->setValue(0);
  connect(this->Dialog, &QProgressDialog::canceled, this, &COperationRunner::Cancel);

  DetachedRun* run = this->Run.get();
  Progress* handle = this->Handle.get();
  QPointer<COperationRunner> self(this);
  this->Worker = std::thread([run, handle, self]() {
    run->Execute(handle);
    QMetaObject::invokeMethod(
      self,
      [self]() {
        if (self)
        {
          self->Deliver();
        }
      },
      Qt::QueuedConnection);
  });
  this->Timer->start();
  return true;
}

std::string COperationRunner::GetRunningLabel() const
{
  return this->Run ? this->Run->GetOperation().Label : std::string();
}

void COperationRunner::Cancel()
{
  if (this->Handle)
  {
    this->Handle->RequestCancel();
    if (this->Dialog)
    {
      this->Dialog->setLabelText(QStringLiteral("Cancelling..."));
    }
  }
}

void COperationRunner::Poll()
{
  if (!this->Handle || !this->Dialog || this->Handle->IsCancelled())
  {
    return;
  }
  const ProgressState state = this->Handle->GetState();
  QString text = QString::fromStdString(this->Run->GetOperation().Label);
  if (!state.Stage.empty() && state.Stage != this->Run->GetOperation().Label)
  {
    text += QStringLiteral(": ") + QString::fromStdString(state.Stage);
  }
  if (this->Dialog->labelText() != text)
  {
    this->Dialog->setLabelText(text);
  }
  this->Dialog->setValue(static_cast<int>(std::lround(state.Fraction * 100)));
}

void COperationRunner::Deliver()
{
  if (this->Worker.joinable())
  {
    this->Worker.join();
  }
  this->Timer->stop();
  if (this->Dialog)
  {
    this->Dialog->hide();
    this->Dialog->deleteLater();
    this->Dialog = nullptr;
  }
  std::unique_ptr<DetachedRun> run = std::move(this->Run);
  this->Handle.reset();
  const OperationOutcome result = run->Deliver(this->Scene);
  run.reset();
  Done done = std::move(this->OnDone);
  this->OnDone = nullptr;
  if (done)
  {
    done(result);
  }
  emit this->Finished();
}

bool COperationRunner::WaitUntilIdle(int timeoutMs)
{
  QElapsedTimer clock;
  clock.start();
  while (this->IsBusy() && clock.elapsed() < timeoutMs)
  {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !this->IsBusy();
}
} // namespace orvane
