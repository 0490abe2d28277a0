#pragma once

#include <vtkSmartPointer.h>

#include <QWidget>

#include <memory>
#include <string>

class C3DScene;
class CMessageSink;
class QVTKOpenGLNativeWidget;
class vtkGenericOpenGLRenderWindow;
class vtkRenderWindow;

/// The 3D view: an OpenGL widget whose render window draws the scene's
/// renderer. The view owns the scene.
class CChildView : public QWidget
{
  Q_OBJECT

public:
  /// `colorFile` is handed to the scene; `sink` receives the scene's
  /// messages.
  CChildView(const std::string& colorFile,
             std::shared_ptr<CMessageSink> sink,
             QWidget* parent = nullptr);
  ~CChildView() override;

  C3DScene* GetScene() const;
  vtkRenderWindow* GetRenderWindow() const;
  QVTKOpenGLNativeWidget* GetVTKWidget() const { return this->VTKWidget; }

  /// Draws the scene again.
  void Redraw();

private:
  QVTKOpenGLNativeWidget* VTKWidget = nullptr;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> RenderWindow;
  // Declared last so that it goes first, while the render window still
  // holds the renderer and the OpenGL context is alive.
  std::unique_ptr<C3DScene> Scene;
};
