#include "CChildView.h"

#include "C3DScene.h"
#include "MessageSink.h"

#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkNew.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

CChildView::CChildView(const std::string& colorFile,
                       std::shared_ptr<CMessageSink> sink,
                       QWidget* parent)
  : QWidget(parent)
  , RenderWindow(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New())
  , Scene(std::make_unique<C3DScene>(colorFile))
{
  this->Scene->SetMessageSink(std::move(sink));
  this->Scene->InitScene();
  this->RenderWindow->AddRenderer(this->Scene->GetRenderer());

  this->VTKWidget = new QVTKOpenGLNativeWidget(this);
  this->VTKWidget->setRenderWindow(this->RenderWindow);
  vtkNew<vtkInteractorStyleTrackballCamera> style;
  this->RenderWindow->GetInteractor()->SetInteractorStyle(style);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(this->VTKWidget);
}

CChildView::~CChildView() = default;

C3DScene* CChildView::GetScene() const
{
  return this->Scene.get();
}

vtkRenderWindow* CChildView::GetRenderWindow() const
{
  return this->RenderWindow;
}

void CChildView::Redraw()
{
  this->RenderWindow->Render();
}
