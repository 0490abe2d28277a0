// How long the desktop program's event loop stalls while a long operation
// runs: a 100,000-point reconstruction started as the MRF command starts it,
// with the camera turning on the 33 ms timer (a frame drawn every tick), and
// a 1 ms timer whose largest gap between two ticks is the longest stall.
// The same reconstruction run on the GUI thread is measured for comparison.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/bench/bench_gui_stall [POINTS]

#include "C3DScene.h"
#include "CMainFrame.h"
#include "CommandTable.h"
#include "COperationRunner.h"
#include "COrvaneApp.h"
#include "OperationRegistry.h"
#include "UserMessages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace orvane;

namespace
{
// A noisy sphere of radius 50 with normals that are roughly right.
vtkSmartPointer<vtkPolyData> NoisySphere(int count)
{
  std::mt19937 random(7);
  std::normal_distribution<double> gauss(0.0, 1.0);
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  normals->SetName("Normals");
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < count; ++i)
  {
    double d[3] = { gauss(random), gauss(random), gauss(random) };
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double radius = 50.0 + 0.1 * gauss(random);
    points->InsertNextPoint(radius * d[0] / length, radius * d[1] / length, radius * d[2] / length);
    double n[3] = { d[0] / length + 0.05 * gauss(random), d[1] / length + 0.05 * gauss(random),
      d[2] / length + 0.05 * gauss(random) };
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    normals->InsertNextTuple3(n[0] / nl, n[1] / nl, n[2] / nl);
    vertices->InsertNextCell(1, &i);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

// Records the gaps between the ticks of a 1 ms timer.
struct StallMeter
{
  QElapsedTimer Clock;
  qint64 Last = 0;
  std::vector<double> Gaps;
  std::vector<std::pair<double, double>> Long; ///< (end time s, gap ms) of gaps over 50 ms
  void Tick()
  {
    const qint64 now = Clock.nsecsElapsed();
    if (Last != 0)
    {
      Gaps.push_back((now - Last) / 1e6);
      if (Gaps.back() > 50)
      {
        Long.emplace_back(now / 1e9, Gaps.back());
      }
    }
    Last = now;
  }
  double Largest() const { return Gaps.empty() ? 0 : *std::max_element(Gaps.begin(), Gaps.end()); }
  double Percentile(double p) const
  {
    if (Gaps.empty())
    {
      return 0;
    }
    std::vector<double> sorted = Gaps;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(p * (sorted.size() - 1))];
  }
};
} // namespace

int main(int argc, char* argv[])
{
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;

  COrvaneApp app(std::make_shared<CRecordedMessages>());
  app.InitInstance({ "orvane" });
  CMainFrame* frame = app.GetMainFrame();
  frame->GetScene()->NewResultObject(NoisySphere(count), "cloud");
  frame->PanelRefresh();
  frame->Redraw();
  frame->RunCommand(ID_VIEW_ROTATE_CAMERA);

  // The cloud is on screen and turning before the work starts, as it would
  // be for a user.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1000)
  {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  StallMeter meter;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&meter]() { meter.Tick(); });
  meter.Clock.start();
  ticker.start();

  // In the background, as the command runs it.
  QElapsedTimer run;
  run.start();
  int frames = 0;
  QObject::connect(frame->GetTimer(), &QTimer::timeout, [&frames]() { ++frames; });
  std::printf("start at %.2f s\n", meter.Clock.nsecsElapsed() / 1e9);
  frame->StartOperation("reconstruct", { 0 }, {});
  std::printf("started at %.2f s\n", meter.Clock.nsecsElapsed() / 1e9);
  QObject::connect(&frame->GetRunner(), &COperationRunner::Finished,
    [&meter]() { std::printf("delivered at %.2f s\n", meter.Clock.nsecsElapsed() / 1e9); });
  frame->WaitForOperation(600000);
  const double seconds = run.nsecsElapsed() / 1e9;
  std::printf("%d points, reconstruction in the background: %.2f s, %d objects made, "
              "%d frames drawn (%.1f per second)\n",
    count, seconds, frame->GetScene()->GetNumberOfObjects() - 1, frames, frames / seconds);
  std::printf("event loop: longest stall %.1f ms, 99th percentile gap %.1f ms, median %.2f ms "
              "(%zu ticks of a 1 ms timer)\n",
    meter.Largest(), meter.Percentile(0.99), meter.Percentile(0.5), meter.Gaps.size());

  if (std::getenv("ORVANE_STALL_DETAIL"))
  {
    for (const auto& gap : meter.Long)
    {
      std::printf("  gap of %.1f ms ending at %.2f s\n", gap.second, gap.first);
    }
  }

  // The same work on the GUI thread: the window is frozen for all of it.
  QElapsedTimer blocking;
  blocking.start();
  const OperationOutcome result = RunOperation(*frame->GetScene(), "reconstruct", { 0 }, {});
  std::printf("the same on the GUI thread: %s, the window frozen for %.2f s\n",
    result.Succeeded ? "succeeded" : result.Reason.c_str(), blocking.nsecsElapsed() / 1e9);
  return 0;
}
