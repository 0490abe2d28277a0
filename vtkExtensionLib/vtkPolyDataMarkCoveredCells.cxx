/*
 * Marks each point of the input surface with 1 or 0, depending on whether a point of the Source
 * data set lies within MarkRadius. RequestData copies the source points, builds a neighbour search
 * on them and asks it, in parallel, for the nearest source point of every surface point. The marks
 * become the point scalars of a shallow copy of the input. SetSource only stores the data set and
 * marks the filter modified.
 */
#include "vtkPolyDataMarkCoveredCells.h"

#include <Log.h>

#include "PointNeighbourSearch.h"

#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <iostream>
#include <new>

vtkStandardNewMacro(vtkPolyDataMarkCoveredCells);

vtkPolyDataMarkCoveredCells::vtkPolyDataMarkCoveredCells() = default;
vtkPolyDataMarkCoveredCells::~vtkPolyDataMarkCoveredCells() = default;

void vtkPolyDataMarkCoveredCells::SetSource(vtkDataSet* source)
{
  if (this->Source != source)
  {
    this->Source = source;
    this->Modified();
  }
}

vtkDataSet* vtkPolyDataMarkCoveredCells::GetSource()
{
  return this->Source;
}

int vtkPolyDataMarkCoveredCells::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output poly data");
    return 0;
  }
  orvane::LogDebug() << "Beginning vtkPolyDataMarkCoveredCells";
  if (!input->GetPoints() || input->GetNumberOfPoints() < 1)
  {
    vtkDebugMacro("No data to Operate On!");
    return 1;
  }
  if (!this->Source)
  {
    vtkDebugMacro("Source not set!");
    return 1;
  }

  try
  {
    // "A source point within MarkRadius of the surface point" is the same
    // relation seen from either side; asking it per surface point lets the
    // points be marked independently, and each writes only its own value.
    vtkNew<vtkPoints> sourcePoints;
    // The points are copied one by one because a general vtkDataSet offers GetPoint but no
    // vtkPoints object to hand to the search.
    sourcePoints->SetDataTypeToDouble();
    const vtkIdType ns = this->Source->GetNumberOfPoints();
    sourcePoints->SetNumberOfPoints(ns);
    double x[3];
    for (vtkIdType i = 0; i < ns; ++i)
    {
      this->Source->GetPoint(i, x);
      sourcePoints->SetPoint(i, x);
    }
    if (!orvane::AllPointsFinite(sourcePoints) || !orvane::AllPointsFinite(input->GetPoints()))
    {
      vtkErrorMacro("Input or source has non-finite point coordinates");
      return 0;
    }

    // Shares the arrays with the input. SetScalars below changes only the output's own point data,
    // so the input keeps its scalars.
    output->ShallowCopy(input);
    const vtkIdType n = input->GetNumberOfPoints();
    vtkNew<vtkDoubleArray> marks;
    marks->SetNumberOfValues(n);
    double* m = marks->GetPointer(0);
    orvane::PointNeighbourSearch search(sourcePoints);
    vtkPoints* points = input->GetPoints();
    const double radius2 = this->MarkRadius * this->MarkRadius;
    // Squaring loses the sign: a radius of -1 would give 1 and mark points, so a negative radius
    // is caught here and marks nothing.
    const bool any = this->MarkRadius >= 0;
    vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
      double p[3], s[3];
      for (vtkIdType i = begin; i < end; ++i)
      {
        points->GetPoint(i, p);
        // Testing the nearest source point is enough, for if it lies outside the radius all others
        // do too.
        const vtkIdType nearest = any ? search.FindClosest(p) : -1;
        bool covered = false;
        if (nearest >= 0)
        {
          sourcePoints->GetPoint(nearest, s);
          // Compares squares to save the root. With radius 2, a source point at distance 2 gives 4
          // <= 4 and the point is marked.
          covered = vtkMath::Distance2BetweenPoints(p, s) <= radius2;
        }
        m[i] = covered ? 1.0 : 0.0;
      }
    });
    output->GetPointData()->SetScalars(marks);
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Out of memory marking covered points");
    output->Initialize();
    return 0;
  }
  return 1;
}

void vtkPolyDataMarkCoveredCells::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Source: " << this->Source.Get() << "\n";
  os << indent << "MarkRadius: " << this->MarkRadius << "\n";
}
