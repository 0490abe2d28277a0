/*
 * Draws numbered dots from one shared vtkPolyData, which feeds both the dot mapper and the label
 * mapper. SetPoints rebuilds its points, vertices and label strings together, so dots and numbers
 * cannot get out of step. The constructor adds the two actors to the renderer and the destructor
 * removes them; without a renderer the data is still built.
 */
#include "CPointPairMarks.h"

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkLabeledDataMapper.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkStringArray.h>
#include <vtkTextProperty.h>

#include <string>

namespace orvane
{
namespace
{
// Sizes on screen, in pixels.
constexpr float DotSize = 11;
constexpr int LabelFontSize = 18;
} // namespace

CPointPairMarks::CPointPairMarks(vtkRenderer* renderer, const std::array<double, 3>& rgb)
  : Renderer(renderer)
  , Marks(vtkSmartPointer<vtkPolyData>::New())
  , Dots(vtkSmartPointer<vtkActor>::New())
  , Labels(vtkSmartPointer<vtkActor2D>::New())
{
  vtkNew<vtkPolyDataMapper> dotMapper;
  dotMapper->SetInputData(this->Marks);
  // The dots take the actor's colour, not colours mapped from data arrays.
  dotMapper->ScalarVisibilityOff();
  this->Dots->SetMapper(dotMapper);
  vtkProperty* dot = this->Dots->GetProperty();
  dot->SetColor(rgb[0], rgb[1], rgb[2]);
  dot->SetPointSize(DotSize);
  dot->RenderPointsAsSpheresOn();
  dot->LightingOff();
  this->Dots->PickableOff();
  // Resetting the camera frames the objects, not their marks.
  this->Dots->UseBoundsOff();

  vtkNew<vtkLabeledDataMapper> labelMapper;
  labelMapper->SetInputData(this->Marks);
  labelMapper->SetLabelModeToLabelFieldData();
  // This must be the name that SetPoints gives its string array, or the mapper finds no labels.
  labelMapper->SetFieldDataName("Number");
  vtkTextProperty* text = labelMapper->GetLabelTextProperty();
  text->SetColor(rgb[0], rgb[1], rgb[2]);
  text->SetFontSize(LabelFontSize);
  text->BoldOn();
  text->ShadowOn();
  // Beside the dot rather than over it.
  text->SetJustificationToLeft();
  text->SetVerticalJustificationToBottom();
  this->Labels->SetMapper(labelMapper);
  this->Labels->PickableOff();

  // Gives the data its (empty) points and hides both actors until there is something to mark.
  this->SetPoints({});
  if (this->Renderer)
  {
    this->Renderer->AddActor(this->Dots);
    this->Renderer->AddActor2D(this->Labels);
  }
}

CPointPairMarks::~CPointPairMarks()
{
  if (this->Renderer)
  {
    this->Renderer->RemoveActor(this->Dots);
    this->Renderer->RemoveActor2D(this->Labels);
  }
}

void CPointPairMarks::SetPoints(const std::vector<std::array<double, 3>>& points)
{
  // Callers may repeat the same points at every drawing, so unchanged ones cost only a comparison.
  // The second test lets the constructor's first call through, when Current is empty as well.
  if (points == this->Current && this->Marks->GetPoints())
  {
    return;
  }
  this->Current = points;
  vtkNew<vtkPoints> coordinates;
  // vtkPoints stores floats by default, which would round large coordinates.
  coordinates->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkStringArray> numbers;
  numbers->SetName("Number");
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    const vtkIdType id = coordinates->InsertNextPoint(points[i].data());
    // Points are drawn only through cells, so each gets a vertex of its own.
    vertices->InsertNextCell(1, &id);
    // A space keeps the number clear of the dot.
    numbers->InsertNextValue(" " + std::to_string(i + 1));
  }
  this->Marks->SetPoints(coordinates);
  this->Marks->SetVerts(vertices);
  // Old labels go first, so that the array has one string per current point.
  this->Marks->GetPointData()->Initialize();
  this->Marks->GetPointData()->AddArray(numbers);
  this->Marks->Modified();
  this->Dots->SetVisibility(!points.empty());
  this->Labels->SetVisibility(!points.empty());
}

vtkPolyData* CPointPairMarks::GetMarks() const
{
  return this->Marks;
}

vtkActor* CPointPairMarks::GetDots() const
{
  return this->Dots;
}

vtkActor2D* CPointPairMarks::GetLabels() const
{
  return this->Labels;
}
} // namespace orvane
