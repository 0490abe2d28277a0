#pragma once

#include <vtkSmartPointer.h>

#include <QWidget>

#include <memory>
#include <string>

class QVTKOpenGLNativeWidget;
class vtkGenericOpenGLRenderWindow;
class vtkInteractorStyle;
class vtkInteractorStyleTrackballActor;
class vtkInteractorStyleTrackballCamera;
class vtkRenderWindow;
class vtkRenderWindowInteractor;

namespace orvane
{
class C3DScene;
class CUserMessages;
struct OperationOutcome;

/// The 3D view: an OpenGL widget whose render window draws the scene's
/// renderer. The view owns the scene, the two mouse styles (moving the
/// camera, or the object under the mouse) and the indices of the objects
/// that the cut plane and the marker sphere are attached to.
class CChildView : public QWidget
{
  Q_OBJECT

public:
  /// `colorFile` is handed to the scene; `messages` shows why a cut, a
  /// mirror, painting or an undo of the view's keys could not be done.
  CChildView(const std::string& colorFile, std::shared_ptr<CUserMessages> messages,
    QWidget* parent = nullptr);
  ~CChildView() override;

  C3DScene* GetScene() const;
  vtkRenderWindow* GetRenderWindow() const;
  vtkRenderWindowInteractor* GetInteractor() const;
  QVTKOpenGLNativeWidget* GetVTKWidget() const { return this->VTKWidget; }

  /// Draws the scene again, at once.
  void Redraw();

  /// Actor mode: mouse drags move the object under the mouse instead of the
  /// camera. Setting the current value again changes nothing.
  void SetActorMode(bool actorMode);
  bool GetActorMode() const { return this->ActorMode; }
  vtkInteractorStyle* GetCurrentStyle() const;
  vtkInteractorStyleTrackballCamera* GetCameraStyle() const;
  vtkInteractorStyleTrackballActor* GetActorStyle() const;

  /// The object the cut plane is attached to, -1 for none.
  int GetPlaneObject() const { return this->PlaneObject; }
  /// The object the marker sphere is attached to, -1 for none.
  int GetMarkerObject() const { return this->MarkerObject; }

  /// Without a cut plane: attaches one to object `index` (nothing for a
  /// negative index). With a cut plane: removes it, whatever the index.
  void AttachOrRemoveCutPlane(int index);
  /// The same for the marker sphere, which also readies the object for
  /// painting on attach and ends painting on removal.
  void AttachOrRemoveMarkerSphere(int index);

  /// Cuts the plane object with the cut plane; false without one.
  bool CutAttached();
  /// Mirrors the plane object in the cut plane; false without one.
  bool MirrorAttached();
  /// Paints the marker value into the marker object; false without one.
  bool PaintAttached();
  /// Undoes the last change of the plane object; false without one.
  bool UndoAttached();

  /// Whether the box `bounds` (xmin, xmax, ymin, ymax, zmin, zmax) lies
  /// wholly inside what the camera sees.
  bool IsInView(const double bounds[6]) const;

  /// Picks the point under (x, y) in view coordinates (x to the right, y
  /// down). On a hit the pick marker moves to the point and the text is
  /// "Point ID <id> (<x>, <y>, <z>)", then " value <s>" when the object has
  /// point scalars and " TCoords (<s>, <t>)" when it has texture
  /// coordinates. Coordinates are the object's own, without its placement.
  /// Empty background gives an empty text and leaves the marker alone.
  std::string PickAt(int x, int y);
  /// PickAt at the mouse cursor.
  std::string PickAtCursor();

private:
  QVTKOpenGLNativeWidget* VTKWidget = nullptr;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> RenderWindow;
  // Declared after the render window so that it goes first, while the
  // render window still holds the renderer and the OpenGL context is alive.
  /// Shows the reason of a failed scene call; true when it succeeded.
  bool Done(const OperationOutcome& outcome) const;

  std::unique_ptr<C3DScene> Scene;
  std::shared_ptr<CUserMessages> Messages;
  vtkSmartPointer<vtkInteractorStyleTrackballCamera> CameraStyle;
  vtkSmartPointer<vtkInteractorStyleTrackballActor> ActorStyle;
  bool ActorMode = false;
  int PlaneObject = -1;
  int MarkerObject = -1;
};
} // namespace orvane
