#include "vtkTesselateBoundaryLoops.h"

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkFeatureEdges.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkReverseSense.h>
#include <vtkStripper.h>
#include <vtkTriangleFilter.h>

#include <new>
#include <vector>

vtkStandardNewMacro(vtkTesselateBoundaryLoops);

vtkTesselateBoundaryLoops::vtkTesselateBoundaryLoops()
{
  this->EdgeFilter->BoundaryEdgesOn();
  this->EdgeFilter->FeatureEdgesOff();
  this->EdgeFilter->ColoringOff();
  this->EdgeCleaner->SetInputConnection(this->EdgeFilter->GetOutputPort());
  this->Stripper->SetInputConnection(this->EdgeCleaner->GetOutputPort());
  this->Reverser->SetInputData(this->Loops);
  this->Reverser->ReverseNormalsOff();
  this->Triangulator->SetInputConnection(this->Reverser->GetOutputPort());
  this->Cleaner->SetInputConnection(this->Appender->GetOutputPort());
}

vtkTesselateBoundaryLoops::~vtkTesselateBoundaryLoops() = default;

int vtkTesselateBoundaryLoops::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);

  try
  {
    // The chain reads a shallow copy, so that it never holds on to the
    // pipeline's input object.
    vtkNew<vtkPolyData> source;
    source->ShallowCopy(input);

    this->EdgeFilter->SetInputData(source);
    this->EdgeFilter->SetNonManifoldEdges(this->NonManifoldEdges);
    this->EdgeCleaner->SetTolerance(this->Tolerance);
    this->Stripper->SetMaximumLength(this->MaximumLength);
    this->Stripper->Update();

    vtkPolyData* stripped = this->Stripper->GetOutput();
    vtkCellArray* lines = stripped->GetLines();
    this->NumberOfLoops = static_cast<int>(lines->GetNumberOfCells());

    // Every loop becomes one polygon. A closed loop comes back from the
    // stripper with its first point repeated at the end; the polygon
    // closes itself, so that repetition is dropped.
    vtkNew<vtkCellArray> polygons;
    polygons->AllocateEstimate(lines->GetNumberOfCells(), 8);
    std::vector<vtkIdType> ids;
    lines->InitTraversal();
    vtkIdType count = 0;
    const vtkIdType* loop = nullptr;
    while (lines->GetNextCell(count, loop))
    {
      ids.assign(loop, loop + count);
      if (ids.size() > 1 && ids.front() == ids.back())
      {
        ids.pop_back();
      }
      polygons->InsertNextCell(static_cast<vtkIdType>(ids.size()), ids.data());
    }
    this->Loops->Initialize();
    this->Loops->SetPoints(stripped->GetPoints());
    this->Loops->SetPolys(polygons);
    this->Loops->Modified();

    this->Reverser->SetReverseCells(this->ReverseSense);

    vtkPolyData* result = nullptr;
    this->Appender->RemoveAllInputs();
    if (this->AppendTesselationToInput)
    {
      this->Appender->AddInputConnection(this->Triangulator->GetOutputPort());
      this->Appender->AddInputData(source);
      this->Cleaner->Update();
      result = this->Cleaner->GetOutput();
    }
    else
    {
      this->Triangulator->Update();
      result = this->Triangulator->GetOutput();
    }

    // Of the input's type: a deep copy into new points converts to theirs
    // (float), which rounded double input.
    vtkNew<vtkPoints> points;
    if (result->GetPoints())
    {
      points->SetDataType(result->GetPoints()->GetDataType());
      points->DeepCopy(result->GetPoints());
    }
    vtkNew<vtkCellArray> polys;
    polys->DeepCopy(result->GetPolys());
    output->Initialize();
    output->SetPoints(points);
    output->SetPolys(polys);

    // Let go of the input until the next update.
    this->EdgeFilter->SetInputData(nullptr);
    this->Appender->RemoveAllInputs();
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory to close the holes");
    output->Initialize();
    return 0;
  }
  vtkDebugMacro("Finished tesselation");
  return 1;
}

void vtkTesselateBoundaryLoops::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Tolerance: " << this->Tolerance << "\n";
  os << indent << "MaximumLength: " << this->MaximumLength << "\n";
  os << indent << "AppendTesselationToInput: " << this->AppendTesselationToInput << "\n";
  os << indent << "ReverseSense: " << this->ReverseSense << "\n";
  os << indent << "NonManifoldEdges: " << this->NonManifoldEdges << "\n";
  os << indent << "NumberOfLoops: " << this->NumberOfLoops << "\n";
}
