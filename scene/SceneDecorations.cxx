// The scene's decorations: lookup-table presets, scalar bar, axes, on-screen
// text, background gradient, picker, cut plane and marker-sphere painting.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "SceneOperationSupport.h"
#include "SurfaceFileIO.h"

#include <Log.h>

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCoordinate.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkLookupTable.h>
#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPointPicker.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataMapper2D.h>
#include <vtkProperty.h>
#include <vtkProperty2D.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>
#include <vtkSphereSource.h>
#include <vtkSphereWidget.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <iterator>

namespace orvane
{
namespace
{
struct ColorPreset
{
  double Hue[2];
  double Saturation[2];
  double Value[2];
};

// Presets 0 to 6: Rainbow, Blue-Skin, Grey-Blue, Inverse Rainbow,
// Dark Gray-Golden, Hot, Bone.
const ColorPreset ColorPresets[] = {
  { { 2.0 / 3.0, 0.0 }, { 1.0, 1.0 }, { 1.0, 1.0 } },
  { { 2.0 / 3.0, 0.0 }, { 0.7, 0.3 }, { 1.0, 0.93 } },
  { { 0.3, 0.6 }, { 0.0, 0.8 }, { 0.5, 0.8 } },
  { { 0.0, 2.0 / 3.0 }, { 1.0, 1.0 }, { 1.0, 1.0 } },
  { { 50.0 / 360.0, 50.0 / 360.0 }, { 0.0, 0.85 }, { 0.5, 0.8 } },
  { { 0.0, 1.0 / 6.0 }, { 1.0, 1.0 }, { 0.5, 1.0 } },
  { { 0.0, 0.0 }, { 0.0, 0.0 }, { 0.2, 0.8 } },
};

vtkSmartPointer<vtkActor2D> MakeGradientBackground()
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(1, 1, 0);
  points->InsertNextPoint(0, 1, 0);
  vtkNew<vtkCellArray> quad;
  const vtkIdType corners[4] = { 0, 1, 2, 3 };
  quad->InsertNextCell(4, corners);
  vtkNew<vtkUnsignedCharArray> colors;
  colors->SetNumberOfComponents(4);
  colors->InsertNextTuple4(128, 128, 128, 255);
  colors->InsertNextTuple4(128, 128, 128, 255);
  colors->InsertNextTuple4(255, 255, 255, 255);
  colors->InsertNextTuple4(255, 255, 255, 255);
  vtkNew<vtkPolyData> polyData;
  polyData->SetPoints(points);
  polyData->SetPolys(quad);
  polyData->GetPointData()->SetScalars(colors);

  vtkNew<vtkCoordinate> coordinate;
  coordinate->SetCoordinateSystemToNormalizedDisplay();
  vtkNew<vtkPolyDataMapper2D> mapper;
  mapper->SetInputData(polyData);
  mapper->SetTransformCoordinate(coordinate);
  auto actor = vtkSmartPointer<vtkActor2D>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetDisplayLocationToBackground();
  actor->VisibilityOff();
  return actor;
}
} // namespace

void C3DScene::InitScene()
{
  if (this->Renderer)
  {
    return;
  }
  this->Renderer = vtkSmartPointer<vtkRenderer>::New();
  this->Renderer->SetBackground(0, 0, 0);

  this->LookupTable = vtkSmartPointer<vtkLookupTable>::New();
  this->ApplyColorPreset(0);

  this->Axes = vtkSmartPointer<vtkAxesActor>::New();
  this->Axes->VisibilityOff();
  this->Renderer->AddActor(this->Axes);

  this->TextActor = vtkSmartPointer<vtkTextActor>::New();
  this->TextActor->SetInput("Hello world!");
  this->TextActor->GetTextProperty()->SetFontSize(18);
  this->TextActor->GetTextProperty()->SetFontFamilyToArial();
  this->TextActor->VisibilityOff();
  this->Renderer->AddActor2D(this->TextActor);

  this->GradientBackground = MakeGradientBackground();
  this->Renderer->AddActor2D(this->GradientBackground);

  vtkNew<vtkTextProperty> labels;
  labels->ShadowOff();
  labels->SetColor(0.5, 0.5, 0.5);
  this->ScalarBar = vtkSmartPointer<vtkScalarBarActor>::New();
  this->ScalarBar->SetLabelTextProperty(labels);
  this->ScalarBar->SetLookupTable(this->LookupTable);
  this->ScalarBar->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  this->ScalarBar->GetPositionCoordinate()->SetValue(0.01, 0.2);
  this->ScalarBar->SetOrientationToVertical();
  this->ScalarBar->SetWidth(0.5 * this->ScalarBar->GetWidth());
  // From 0.2 to 0.9 of the height: the label above the top end stays inside
  // the window.
  this->ScalarBar->SetHeight(0.7);
  this->ScalarBar->SetMaximumNumberOfColors(255);
  this->ScalarBar->SetVisibility(this->ScalarBarVisible);
  this->Renderer->AddActor2D(this->ScalarBar);

  this->PointPicker = vtkSmartPointer<vtkPointPicker>::New();
  this->PointPicker->SetTolerance(0.01);

  this->PickMarkerSource = vtkSmartPointer<vtkSphereSource>::New();
  this->PickMarkerSource->SetThetaResolution(50);
  this->PickMarkerSource->SetPhiResolution(50);
  this->PickMarkerMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  this->PickMarkerMapper->SetInputConnection(this->PickMarkerSource->GetOutputPort());
  this->PickMarker = vtkSmartPointer<vtkActor>::New();
  this->PickMarker->SetMapper(this->PickMarkerMapper);
  this->PickMarker->PickableOff();
  this->PickMarker->VisibilityOff();
  this->Renderer->AddActor(this->PickMarker);
}

vtkScalarBarActor* C3DScene::GetScalarBar() const
{
  return this->ScalarBar;
}
vtkAxesActor* C3DScene::GetAxes() const
{
  return this->Axes;
}
vtkTextActor* C3DScene::GetTextActor() const
{
  return this->TextActor;
}
vtkActor2D* C3DScene::GetGradientBackground() const
{
  return this->GradientBackground;
}
vtkPointPicker* C3DScene::GetPointPicker() const
{
  return this->PointPicker;
}
vtkActor* C3DScene::GetPickMarker() const
{
  return this->PickMarker;
}
vtkSphereSource* C3DScene::GetPickMarkerSource() const
{
  return this->PickMarkerSource;
}
vtkPlaneWidget* C3DScene::GetCutPlane() const
{
  return this->CutPlane;
}
vtkSphereWidget* C3DScene::GetMarkerSphere() const
{
  return this->MarkerSphere;
}

void C3DScene::ApplyColorPreset(int number)
{
  if (!this->LookupTable)
  {
    return;
  }
  if (number >= 0 && number < static_cast<int>(std::size(ColorPresets)))
  {
    const ColorPreset& p = ColorPresets[number];
    this->LookupTable->SetHueRange(p.Hue[0], p.Hue[1]);
    this->LookupTable->SetSaturationRange(p.Saturation[0], p.Saturation[1]);
    this->LookupTable->SetValueRange(p.Value[0], p.Value[1]);
  }
  // Build() alone does not rebuild a table that was built before.
  this->LookupTable->ForceBuild();
}

void C3DScene::SetScalarBarVisible(bool visible)
{
  if (visible == this->ScalarBarVisible)
  {
    return;
  }
  this->ScalarBarVisible = visible;
  if (this->ScalarBar)
  {
    this->ScalarBar->SetVisibility(visible);
  }
}

void C3DScene::SetAxesVisible(bool visible)
{
  if (visible == this->AxesVisible)
  {
    return;
  }
  this->AxesVisible = visible;
  if (this->Axes)
  {
    this->Axes->SetVisibility(visible);
  }
}

void C3DScene::SetGradientBackgroundVisible(bool visible)
{
  if (this->GradientBackground)
  {
    this->GradientBackground->SetVisibility(visible);
  }
}

bool C3DScene::IsGradientBackgroundVisible() const
{
  return this->GradientBackground && this->GradientBackground->GetVisibility();
}

void C3DScene::RotateCameraStep()
{
  if (this->Renderer)
  {
    this->Renderer->GetActiveCamera()->Azimuth(1.0);
  }
}

void C3DScene::SetText(const std::string& text, bool visible)
{
  if (this->TextActor)
  {
    this->TextActor->SetInput(text.c_str());
    this->TextActor->SetVisibility(visible);
  }
}

// Cut plane -------------------------------------------------------------------

namespace
{
const char* const NoPlane = "No plane!";
const char* const NoSphere = "No Sphere!";
} // namespace

OperationOutcome C3DScene::AttachCutPlane(vtkRenderWindowInteractor* interactor, unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  this->RemoveCutPlane();
  this->CutPlane = vtkSmartPointer<vtkPlaneWidget>::New();
  this->CutPlane->SetResolution(50);
  this->CutPlane->SetRepresentationToSurface();
  this->CutPlane->SetInteractor(interactor);
  this->CutPlane->GetPlaneProperty()->SetOpacity(0.8);
  this->CutPlane->GetPlaneProperty()->SetColor(0, 0.8, 0.8);
  this->CutPlane->SetPlaceFactor(1.0);
  this->CutPlane->SetInputData(this->Objects[index]->GetPolyData());
  this->CutPlane->PlaceWidget();
  if (interactor)
  {
    this->CutPlane->On();
  }
  return OperationOutcome().Succeed();
}

void C3DScene::RemoveCutPlane()
{
  if (!this->CutPlane)
  {
    return;
  }
  if (this->CutPlane->GetInteractor())
  {
    this->CutPlane->Off();
  }
  this->CutPlane->SetInteractor(nullptr);
  this->CutPlane = nullptr;
}

OperationOutcome C3DScene::FlipCutPlane()
{
  if (!this->CutPlane)
  {
    return OperationOutcome::Failure(NoPlane);
  }
  double n[3];
  this->CutPlane->GetNormal(n);
  this->CutPlane->SetNormal(-n[0], -n[1], -n[2]);
  return OperationOutcome().Succeed();
}

OperationOutcome C3DScene::SaveCutPlane(const std::string& path)
{
  if (!this->CutPlane)
  {
    return OperationOutcome::Failure(NoPlane);
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble(); // the plane comes back exactly as saved
  points->InsertNextPoint(this->CutPlane->GetOrigin());
  points->InsertNextPoint(this->CutPlane->GetPoint1());
  points->InsertNextPoint(this->CutPlane->GetPoint2());
  vtkNew<vtkCellArray> verts;
  for (vtkIdType i = 0; i < 3; ++i)
  {
    verts->InsertNextCell(1, &i);
  }
  vtkNew<vtkPolyData> plane;
  plane->SetPoints(points);
  plane->SetVerts(verts);
  // Plane files are legacy VTK files whatever their name ends with.
  std::string problem;
  if (!orvane::WritePolyDataAs(path, "vtk", plane, orvane::SurfaceWriteOptions(), &problem))
  {
    return OperationOutcome::Failure(problem);
  }
  return OperationOutcome().Succeed();
}

OperationOutcome C3DScene::LoadCutPlane(const std::string& path)
{
  if (!this->CutPlane)
  {
    return OperationOutcome::Failure(NoPlane);
  }
  std::string problem;
  vtkSmartPointer<vtkPolyData> plane = orvane::ReadPolyDataAs(path, "vtk", &problem);
  if (!plane)
  {
    orvane::LogError() << "Could not read: " << path << ": " << problem;
    return OperationOutcome::Failure(problem);
  }
  if (plane->GetNumberOfPoints() != 3)
  {
    return OperationOutcome::Failure(
      "A plane file holds three points, not " + std::to_string(plane->GetNumberOfPoints()));
  }
  this->CutPlane->SetOrigin(plane->GetPoint(0));
  this->CutPlane->SetPoint1(plane->GetPoint(1));
  this->CutPlane->SetPoint2(plane->GetPoint(2));
  return OperationOutcome().Succeed();
}

// Marker sphere and painting ----------------------------------------------------

OperationOutcome C3DScene::AttachMarkerSphere(
  vtkRenderWindowInteractor* interactor, unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  this->RemoveMarkerSphere();
  this->MarkerSphere = vtkSmartPointer<vtkSphereWidget>::New();
  this->MarkerSphere->SetThetaResolution(50);
  this->MarkerSphere->SetPhiResolution(50);
  this->MarkerSphere->SetRepresentationToSurface();
  this->MarkerSphere->SetInteractor(interactor);
  this->MarkerSphere->GetSphereProperty()->SetOpacity(0.8);
  this->MarkerSphere->GetSphereProperty()->SetColor(0, 0.8, 0.8);
  this->MarkerSphere->SetPlaceFactor(0.15);
  this->MarkerSphere->SetInputData(this->Objects[index]->GetPolyData());
  this->MarkerSphere->PlaceWidget();
  if (interactor)
  {
    this->MarkerSphere->On();
  }
  return OperationOutcome().Succeed();
}

void C3DScene::RemoveMarkerSphere()
{
  if (!this->MarkerSphere)
  {
    return;
  }
  if (this->MarkerSphere->GetInteractor())
  {
    this->MarkerSphere->Off();
  }
  this->MarkerSphere->SetInteractor(nullptr);
  this->MarkerSphere = nullptr;
}

OperationOutcome C3DScene::PrepareMarkerPainting(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  if (!this->MarkerSphere)
  {
    return OperationOutcome::Failure(NoSphere);
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkPointData* pointData = object->GetPolyData()->GetPointData();
  vtkDataArray* scalars = pointData->GetScalars();
  if (!scalars || scalars->GetNumberOfComponents() != 1)
  {
    // Painting writes one value per point. Multi-component scalars (colours)
    // stay in the point data under a name; the painted values become the
    // active scalars.
    if (scalars && !scalars->GetName())
    {
      scalars->SetName("Colors");
    }
    vtkSmartPointer<vtkDataArray> previous = scalars;
    vtkNew<vtkDoubleArray> zeros;
    zeros->SetNumberOfValues(object->GetPolyData()->GetNumberOfPoints());
    zeros->FillValue(0.0);
    pointData->SetScalars(zeros);
    if (previous)
    {
      pointData->AddArray(previous);
    }
    object->GetPolyData()->Modified();
    object->UpdateScalarDisplay();
  }
  this->MarkerLocator = vtkSmartPointer<vtkPointLocator>::New();
  vtkSmartPointer<vtkPolyData> world = object->WorldCopy();
  if (world->GetNumberOfPoints() > 0)
  {
    this->MarkerLocator->SetDataSet(world);
    this->MarkerLocator->BuildLocator();
  }
  if (this->TextActor)
  {
    this->TextActor->VisibilityOn();
  }
  return OperationOutcome().Succeed();
}

void C3DScene::EndMarkerPainting()
{
  this->MarkerLocator = nullptr;
  if (this->TextActor)
  {
    this->TextActor->VisibilityOff();
  }
}

OperationOutcome C3DScene::PaintMarker(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  if (!this->MarkerSphere)
  {
    return OperationOutcome::Failure(NoSphere);
  }
  CSurfaceObject* object = this->Objects[index].get();
  vtkDataArray* scalars = object->GetPolyData()->GetPointData()->GetScalars();
  if (!this->MarkerLocator || !this->MarkerLocator->GetDataSet() || !scalars)
  {
    // Nothing to paint into: painting has not started on this object.
    return OperationOutcome().Succeed();
  }
  double centre[3];
  this->MarkerSphere->GetCenter(centre);
  const double radius = this->MarkerSphere->GetRadius();
  vtkNew<vtkIdList> ids;
  this->MarkerLocator->FindPointsWithinRadius(radius, centre, ids);
  const vtkIdType n = scalars->GetNumberOfTuples();
  vtkIdType painted = 0;
  for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i)
  {
    const vtkIdType id = ids->GetId(i);
    // The locator was built when painting started; the object may have
    // fewer points since.
    if (id < n)
    {
      scalars->SetComponent(id, 0, this->MarkerValue);
      ++painted;
    }
  }
  scalars->Modified();
  object->GetPolyData()->Modified();
  if (painted > 0)
  {
    double range[2];
    object->GetScalarRange(range);
    range[0] = std::min(range[0], this->MarkerValue);
    range[1] = std::max(range[1], this->MarkerValue);
    object->SetScalarRange(range);
    object->UpdateScalarDisplay();
  }
  OperationOutcome outcome;
  outcome.AddChanged("result", static_cast<int>(index));
  return outcome.Succeed();
}

void C3DScene::SetMarkerRadius(double radius)
{
  if (this->MarkerSphere)
  {
    this->MarkerSphere->SetRadius(radius);
  }
}

double C3DScene::GetMarkerRadius() const
{
  return this->MarkerSphere ? this->MarkerSphere->GetRadius() : -1.0;
}
} // namespace orvane
