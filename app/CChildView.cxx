/*
 * Shows the scene in an OpenGL widget and turns requests of the window into calls on the scene.
 * PlaneObject and MarkerObject record which object carries the cut plane and the marker sphere,
 * with -1 for none; the cut, mirror, undo and paint methods act on those indices and do nothing
 * without them. Results of such scene calls pass through Done, which shows the reason of a
 * failure. Picking and the visibility test read the same renderer and render window that the
 * widget draws.
 */
#include "CChildView.h"

#include "C3DScene.h"
#include "NumberFormat.h"
#include "UserMessages.h"

#include <QCursor>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkInteractorStyleTrackballActor.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkMapper.h>
#include <vtkPointData.h>
#include <vtkPointPicker.h>
#include <vtkRenderer.h>
#include <vtkRenderWindowInteractor.h>

#include <cmath>

namespace orvane
{
CChildView::CChildView(
  const std::string& colorFile, std::shared_ptr<CUserMessages> messages, QWidget* parent)
  : QWidget(parent)
  , RenderWindow(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New())
  , Scene(std::make_unique<C3DScene>(colorFile))
  , Messages(std::move(messages))
  , CameraStyle(vtkSmartPointer<vtkInteractorStyleTrackballCamera>::New())
  , ActorStyle(vtkSmartPointer<vtkInteractorStyleTrackballActor>::New())
{
  this->Scene->InitScene();

  this->VTKWidget = new QVTKOpenGLNativeWidget(this);
  // The widget gives the render window its interactor here, so GetInteractor() and the mouse style
  // can only be used after this call.
  this->VTKWidget->setRenderWindow(this->RenderWindow);
  this->VTKWidget->setFocusPolicy(Qt::StrongFocus);
  this->GetInteractor()->SetInteractorStyle(this->CameraStyle);
  this->RenderWindow->AddRenderer(this->Scene->GetRenderer());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(this->VTKWidget);
  // Focus given to the view goes on to the VTK widget, which is the one that handles keys.
  this->setFocusProxy(this->VTKWidget);
}

CChildView::~CChildView()
{
  // The widgets hold the interactor; let them go while it still exists.
  this->Scene->RemoveCutPlane();
  this->Scene->RemoveMarkerSphere();
}

C3DScene* CChildView::GetScene() const
{
  return this->Scene.get();
}

bool CChildView::Done(const OperationOutcome& outcome) const
{
  // Without a message object a failure is still returned, only not shown.
  if (!outcome.Succeeded && this->Messages)
  {
    this->Messages->Show(outcome.Reason);
  }
  return outcome.Succeeded;
}

vtkRenderWindow* CChildView::GetRenderWindow() const
{
  return this->RenderWindow;
}

vtkRenderWindowInteractor* CChildView::GetInteractor() const
{
  return this->RenderWindow->GetInteractor();
}

void CChildView::Redraw()
{
  this->RenderWindow->Render();
}

void CChildView::SetActorMode(bool actorMode)
{
  if (actorMode == this->ActorMode)
  {
    return;
  }
  this->ActorMode = actorMode;
  // Both styles live as long as the view, so switching only changes which one the interactor
  // listens to.
  this->GetInteractor()->SetInteractorStyle(this->GetCurrentStyle());
}

vtkInteractorStyle* CChildView::GetCurrentStyle() const
{
  if (this->ActorMode)
  {
    return this->ActorStyle;
  }
  return this->CameraStyle;
}

vtkInteractorStyleTrackballCamera* CChildView::GetCameraStyle() const
{
  return this->CameraStyle;
}

vtkInteractorStyleTrackballActor* CChildView::GetActorStyle() const
{
  return this->ActorStyle;
}

void CChildView::AttachOrRemoveCutPlane(int index)
{
  // An attached plane is removed before the index is looked at, so a caller can pass -1 to mean
  // "remove only".
  if (this->PlaneObject != -1)
  {
    this->Scene->RemoveCutPlane();
    this->PlaneObject = -1;
    return;
  }
  if (index < 0)
  {
    return;
  }
  // A refused index leaves no plane, and the rules must not act as if
  // there were one.
  if (this->Done(
        this->Scene->AttachCutPlane(this->GetInteractor(), static_cast<unsigned int>(index))))
  {
    this->PlaneObject = index;
  }
}

void CChildView::AttachOrRemoveMarkerSphere(int index)
{
  if (this->MarkerObject != -1)
  {
    this->Scene->RemoveMarkerSphere();
    // Painting was readied on attach, so it has to end together with the sphere.
    this->Scene->EndMarkerPainting();
    this->MarkerObject = -1;
    return;
  }
  if (index < 0)
  {
    return;
  }
  if (this->Done(
        this->Scene->AttachMarkerSphere(this->GetInteractor(), static_cast<unsigned int>(index))))
  {
    this->MarkerObject = index;
    // The index is already stored at this point: if the object cannot be readied for painting, the
    // reason is shown but the sphere stays attached and the next call removes it.
    this->Done(this->Scene->PrepareMarkerPainting(static_cast<unsigned int>(index)));
  }
}

bool CChildView::CutAttached()
{
  if (this->PlaneObject == -1)
  {
    return false;
  }
  // The result of the cut is only shown. The return value says that a plane was attached, not that
  // the cut succeeded; mirroring, painting and undo follow the same rule.
  this->Done(this->Scene->CutWithPlane(static_cast<unsigned int>(this->PlaneObject)));
  return true;
}

bool CChildView::MirrorAttached()
{
  if (this->PlaneObject == -1)
  {
    return false;
  }
  this->Done(this->Scene->MirrorInPlane(static_cast<unsigned int>(this->PlaneObject)));
  return true;
}

bool CChildView::PaintAttached()
{
  if (this->MarkerObject == -1)
  {
    return false;
  }
  this->Done(this->Scene->PaintMarker(static_cast<unsigned int>(this->MarkerObject)));
  return true;
}

bool CChildView::UndoAttached()
{
  // Undo is tied to the plane's object, so without a plane there is nothing to undo here, whatever
  // other objects have gone through.
  if (this->PlaneObject == -1)
  {
    return false;
  }
  this->Done(this->Scene->UndoSurface(static_cast<unsigned int>(this->PlaneObject)));
  return true;
}

std::string CChildView::PickAt(int x, int y)
{
  // The render window counts pixels from the bottom, in device pixels.
  const double ratio = this->VTKWidget->devicePixelRatioF();
  const int height = static_cast<int>(std::lround(this->VTKWidget->height() * ratio));
  const double displayX = std::floor(x * ratio);
  // Rows run from 0 to height - 1, hence the final 1. With a ratio of 2 and a widget 300 high, y =
  // 10 gives 600 - 20 - 1 = 579.
  const double displayY = height - std::floor(y * ratio) - 1;

  vtkPointPicker* picker = this->Scene->GetPointPicker();
  if (!picker->Pick(displayX, displayY, 0.0, this->Scene->GetRenderer()))
  {
    return std::string();
  }
  const vtkIdType id = picker->GetPointId();
  vtkActor* actor = picker->GetActor();
  vtkDataSet* input =
    actor && actor->GetMapper() ? actor->GetMapper()->GetInputAsDataSet() : nullptr;
  // The id is used as an index into this data set, so it is checked against the number of points
  // before any array is read.
  if (!input || id < 0 || id >= input->GetNumberOfPoints())
  {
    return std::string();
  }
  double p[3];
  input->GetPoint(id, p);
  vtkActor* marker = this->Scene->GetPickMarker();
  // The marker is only moved and switched on; it appears with the next render, which is left to
  // the caller.
  marker->SetPosition(p);
  marker->VisibilityOn();

  std::string text = "Point ID " + std::to_string(id) + " (" + FormatNumber(p[0]) + ", " +
    FormatNumber(p[1]) + ", " + FormatNumber(p[2]) + ")";
  if (vtkDataArray* scalars = input->GetPointData()->GetScalars())
  {
    text += " value " + FormatNumber(scalars->GetComponent(id, 0));
  }
  if (vtkDataArray* tcoords = input->GetPointData()->GetTCoords())
  {
    text += " TCoords (" + FormatNumber(tcoords->GetComponent(id, 0)) + ", " +
      FormatNumber(tcoords->GetNumberOfComponents() > 1 ? tcoords->GetComponent(id, 1) : 0.0) + ")";
  }
  return text;
}

bool CChildView::IsInView(const double bounds[6]) const
{
  vtkRenderer* renderer = this->Scene->GetRenderer();
  const int* size = this->RenderWindow->GetSize();
  // A window without height would divide by zero; it counts as square.
  const double aspect = size[1] > 0 ? static_cast<double>(size[0]) / size[1] : 1.0;
  double planes[24];
  renderer->GetActiveCamera()->GetFrustumPlanes(aspect, planes);
  for (int corner = 0; corner < 8; ++corner)
  {
    // The three bits of corner choose minimum or maximum per axis: 5 is binary 101 and gives xmax,
    // ymin, zmax.
    const double point[3] = { bounds[(corner & 1) ? 1 : 0], bounds[(corner & 2) ? 3 : 2],
      bounds[(corner & 4) ? 5 : 4] };
    for (int p = 0; p < 6; ++p)
    {
      const double* plane = planes + 4 * p;
      // Each plane is four coefficients with its normal pointing into the view, so a negative
      // result puts the corner outside. The frustum is convex: when all eight corners are inside,
      // so is the whole box.
      if (plane[0] * point[0] + plane[1] * point[1] + plane[2] * point[2] + plane[3] < 0)
      {
        return false;
      }
    }
  }
  return true;
}

std::string CChildView::PickAtCursor()
{
  // This gives widget coordinates in logical pixels, as PickAt expects; PickAt does the scaling to
  // device pixels.
  const QPoint at = this->VTKWidget->mapFromGlobal(QCursor::pos());
  return this->PickAt(at.x(), at.y());
}
} // namespace orvane
