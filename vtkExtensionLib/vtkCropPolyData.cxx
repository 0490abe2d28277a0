#include "vtkCropPolyData.h"

#include <Log.h>

#include <vtkCellLinks.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <deque>
#include <iostream>
#include <new>

vtkStandardNewMacro(vtkCropPolyData);

void vtkCropPolyData::SetCropBounds(
  double xmin, double xmax, double ymin, double ymax, double zmin, double zmax)
{
  const double b[6] = { xmin, xmax, ymin, ymax, zmin, zmax };
  this->SetCropBounds(b);
}

void vtkCropPolyData::SetCropBounds(const double bounds[6])
{
  for (int i = 0; i < 6; ++i)
  {
    this->CropBounds[i] = bounds[i];
  }
  this->CropBoundsSet = true;
  this->Modified();
}

namespace
{
// The labels: uncovered points, and those cut away.
constexpr double Uncovered = 0;
constexpr double Cropped = 2;

// Labels Cropped the uncovered points (by their input labels `in`) within
// `tol` of a plane of the box `b`; their number.
vtkIdType MarkBoxSeeds(
  vtkPolyData* input, const double* in, double* l, const double b[6], double tol)
{
  const vtkIdType n = input->GetNumberOfPoints();
  vtkIdType seeds = 0;
  double x[3];
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (in[i] != Uncovered)
    {
      continue;
    }
    input->GetPoint(i, x);
    if (std::fabs(x[0] - b[0]) < tol || std::fabs(x[0] - b[1]) < tol ||
      std::fabs(x[1] - b[2]) < tol || std::fabs(x[1] - b[3]) < tol ||
      std::fabs(x[2] - b[4]) < tol || std::fabs(x[2] - b[5]) < tol)
    {
      l[i] = Cropped;
      ++seeds;
    }
  }
  return seeds;
}

// Spreads the label Cropped through the cells of `output` to every
// uncovered point connected to a seed.
void SpreadCropped(vtkPolyData* output, double* l)
{
  const vtkIdType n = output->GetNumberOfPoints();
  output->BuildLinks();
  std::deque<vtkIdType> queue;
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (l[i] == Cropped)
    {
      queue.push_back(i);
    }
  }
  vtkNew<vtkIdList> cellPoints;
  while (!queue.empty())
  {
    const vtkIdType p = queue.front();
    queue.pop_front();
    l[p] = Cropped;
    vtkIdType ncells = 0;
    vtkIdType* cells = nullptr;
    output->GetPointCells(p, ncells, cells);
    for (vtkIdType c = 0; c < ncells; ++c)
    {
      output->GetCellPoints(cells[c], cellPoints);
      for (vtkIdType k = 0; k < cellPoints->GetNumberOfIds(); ++k)
      {
        const vtkIdType q = cellPoints->GetId(k);
        if (l[q] == Uncovered)
        {
          l[q] = Cropped;
          queue.push_back(q);
        }
      }
    }
  }
}
} // namespace

int vtkCropPolyData::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output poly data");
    return 0;
  }
  orvane::LogDebug() << "Beginning vtkCropPolyData";
  if (!input->GetPoints() || input->GetNumberOfPoints() < 1)
  {
    vtkDebugMacro("No data to Operate On!");
    return 1;
  }
  if (!this->CropBoundsSet)
  {
    vtkErrorMacro("Crop bounds not set");
    return 0;
  }

  try
  {
    output->ShallowCopy(input);
    vtkDoubleArray* inScalars = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
    if (!inScalars || inScalars->GetNumberOfTuples() != input->GetNumberOfPoints())
    {
      orvane::LogWarning() << "No scalars in input; the surface is not cropped";
      return 1;
    }
    // The labels change in the output only.
    vtkNew<vtkDoubleArray> labels;
    labels->DeepCopy(inScalars);
    output->GetPointData()->SetScalars(labels);
    double* l = labels->GetPointer(0);
    const vtkIdType seeds =
      MarkBoxSeeds(input, inScalars->GetPointer(0), l, this->CropBounds, this->Tolerance);
    orvane::LogDebug() << "Found " << seeds << " edgepoints";
    SpreadCropped(output, l);
    labels->Modified();
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Out of memory cropping " << input->GetNumberOfPoints() << " points");
    output->Initialize();
    return 0;
  }
  return 1;
}

void vtkCropPolyData::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Tolerance: " << this->Tolerance << "\n";
  os << indent << "CropBounds: (" << this->CropBounds[0] << ", " << this->CropBounds[1] << ", "
     << this->CropBounds[2] << ", " << this->CropBounds[3] << ", " << this->CropBounds[4] << ", "
     << this->CropBounds[5] << ")" << (this->CropBoundsSet ? "" : " not set") << "\n";
}
