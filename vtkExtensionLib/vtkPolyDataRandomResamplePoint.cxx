#include "vtkPolyDataRandomResamplePoint.h"

#include <vtkCell.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkGenericCell.h>
#include <vtkIdTypeArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocalObject.h>
#include <vtkSMPTools.h>
#include <vtkStaticCellLocator.h>

#include <atomic>
#include <cmath>
#include <new>
#include <string>
#include <vector>

vtkStandardNewMacro(vtkPolyDataRandomResamplePoint);

namespace
{
// Moves every sample to its closest surface point and, with corner normals,
// interpolates the normal there. Each sample is independent, so the work is
// split across threads; every thread has its own cell and weights.
class ClosestPointWorker
{
public:
  ClosestPointWorker(vtkPolyData* surface, vtkStaticCellLocator* locator, const double* samples,
    double* closest, vtkDataArray* cornerNormals, double* normals)
    : Surface(surface)
    , Locator(locator)
    , Samples(samples)
    , Closest(closest)
    , CornerNormals(cornerNormals)
    , Normals(normals)
  {
  }

  void Initialize() { this->Weights.Local().resize(VTK_CELL_SIZE); }

  void operator()(vtkIdType begin, vtkIdType end)
  {
    vtkGenericCell* cell = this->Cell.Local();
    std::vector<double>& weights = this->Weights.Local();
    for (vtkIdType i = begin; i < end; ++i)
    {
      double* c = this->Closest + 3 * i;
      vtkIdType cellId = -1;
      int subId = 0;
      double dist2 = 0.0;
      this->Locator->FindClosestPoint(this->Samples + 3 * i, c, cell, cellId, subId, dist2);
      if (!this->Normals)
      {
        continue;
      }
      double* n = this->Normals + 3 * i;
      n[0] = n[1] = n[2] = 0.0;
      if (cellId < 0)
      {
        continue;
      }
      this->Surface->GetCell(cellId, cell);
      if (cell->GetCellType() != VTK_TRIANGLE)
      {
        this->NonTriangle = true;
      }
      const vtkIdType corners = cell->GetNumberOfPoints();
      if (static_cast<size_t>(corners) > weights.size())
      {
        weights.resize(static_cast<size_t>(corners));
      }
      // Weights at the closest point itself: they lie in [0, 1] even where
      // the sample projects outside the cell.
      double closestOnCell[3];
      double pcoords[3];
      double cellDist2 = 0.0;
      cell->EvaluatePosition(c, closestOnCell, subId, pcoords, cellDist2, weights.data());
      for (vtkIdType k = 0; k < corners; ++k)
      {
        double corner[3];
        this->CornerNormals->GetTuple(cell->GetPointId(k), corner);
        for (int d = 0; d < 3; ++d)
        {
          n[d] += weights[static_cast<size_t>(k)] * corner[d];
        }
      }
    }
  }

  void Reduce() {}

  std::atomic<bool> NonTriangle{ false };

private:
  vtkPolyData* Surface;
  vtkStaticCellLocator* Locator;
  const double* Samples;
  double* Closest;
  vtkDataArray* CornerNormals;
  double* Normals;
  vtkSMPThreadLocalObject<vtkGenericCell> Cell;
  vtkSMPThreadLocal<std::vector<double>> Weights;
};

bool FiniteCoordinates(vtkPoints* points)
{
  std::atomic<bool> finite(true);
  vtkSMPTools::For(0, points->GetNumberOfPoints(), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end && finite; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      {
        finite = false;
      }
    }
  });
  return finite;
}
} // namespace

int vtkPolyDataRandomResamplePoint::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  vtkDebugMacro("-->Starting vtkPolyDataRandomResamplePoint");

  const vtkIdType count = this->ResamplePoints;
  vtkDataArray* cornerNormals =
    this->CreatePointNormals ? input->GetPointData()->GetNormals() : nullptr;
  if (cornerNormals && (cornerNormals->GetNumberOfComponents() != 3 ||
                         cornerNormals->GetNumberOfTuples() < input->GetNumberOfPoints()))
  {
    cornerNormals = nullptr;
  }

  try
  {
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    vtkSmartPointer<vtkDoubleArray> normals;
    if (cornerNormals)
    {
      normals = vtkSmartPointer<vtkDoubleArray>::New();
      normals->SetName("Normals");
      normals->SetNumberOfComponents(3);
    }

    if (count > 0)
    {
      if (input->GetNumberOfCells() < 1)
      {
        vtkErrorMacro("The input has no cells to place points on");
        return 0;
      }
      if (!FiniteCoordinates(input->GetPoints()))
      {
        vtkErrorMacro("The input has coordinates that are not finite numbers");
        return 0;
      }

      double bounds[6];
      input->GetBounds(bounds);
      // The generator is global and sequential: draw every sample first, in
      // the fixed order x, y, z per point.
      std::vector<double> samples(static_cast<size_t>(3 * count));
      const double margin = this->BoundsMargin;
      for (vtkIdType i = 0; i < count; ++i)
      {
        for (int d = 0; d < 3; ++d)
        {
          samples[static_cast<size_t>(3 * i + d)] =
            vtkMath::Random(bounds[2 * d] - margin, bounds[2 * d + 1] + margin);
        }
      }

      // The locator and the worker threads read the surface without
      // changing it; build its cells once here.
      vtkNew<vtkPolyData> surface;
      surface->ShallowCopy(input);
      surface->BuildCells();
      vtkNew<vtkStaticCellLocator> locator;
      locator->SetDataSet(surface);
      locator->SetNumberOfCellsPerNode(1);
      {
        // Built by one thread: a parallel build may order the cells of a bin
        // differently from run to run, and with them the choice between
        // equally close cells.
        const std::string backend = vtkSMPTools::GetBackend();
        vtkSMPTools::SetBackend("Sequential");
        locator->BuildLocator();
        vtkSMPTools::SetBackend(backend.c_str());
      }

      points->SetNumberOfPoints(count);
      double* closest = static_cast<vtkDoubleArray*>(points->GetData())->GetPointer(0);
      if (normals)
      {
        normals->SetNumberOfTuples(count);
      }
      ClosestPointWorker worker(surface, locator, samples.data(), closest, cornerNormals,
        normals ? normals->GetPointer(0) : nullptr);
      vtkSMPTools::For(0, count, worker);
      if (worker.NonTriangle)
      {
        vtkErrorMacro("Update: Only able to handle triangles");
      }
    }

    vtkNew<vtkIdTypeArray> offsets;
    offsets->SetNumberOfValues(count + 1);
    vtkNew<vtkIdTypeArray> connectivity;
    connectivity->SetNumberOfValues(count);
    for (vtkIdType i = 0; i < count; ++i)
    {
      offsets->SetValue(i, i);
      connectivity->SetValue(i, i);
    }
    offsets->SetValue(count, count);
    vtkNew<vtkCellArray> verts;
    verts->SetData(offsets, connectivity);

    output->SetPoints(points);
    output->SetVerts(verts);
    if (normals)
    {
      output->GetPointData()->SetNormals(normals);
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory for " << count << " points");
    output->Initialize();
    return 0;
  }
  vtkDebugMacro("<--Ending vtkPolyDataRandomResamplePoint");
  return 1;
}

void vtkPolyDataRandomResamplePoint::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "ResamplePoints: " << this->ResamplePoints << "\n";
  os << indent << "CreatePointNormals: " << this->CreatePointNormals << "\n";
}
