#include "vtkRemoveNonManifoldCells.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <iostream>
#include <new>

vtkStandardNewMacro(vtkRemoveNonManifoldCells);

void vtkRemoveNonManifoldCells::CollectRevisions(ostream& os)
{
  os << "vtkRemoveNonManifoldCells $Revision: 1.0 $\n";
}

void vtkRemoveNonManifoldCells::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfRemovedCells: " << this->NumberOfRemovedCells << "\n";
}

int vtkRemoveNonManifoldCells::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  this->NumberOfRemovedCells = 0;
  vtkDebugMacro(<< "Beginning vtkRemoveNonManifoldCells");
  if (!input || !output || input->GetNumberOfPoints() < 1 || input->GetNumberOfCells() < 1)
  {
    vtkDebugMacro(<< "No data to Operate On!");
    return 1;
  }

  try
  {
    vtkNew<vtkPolyData> mesh;
    mesh->ShallowCopy(input);
    mesh->BuildLinks();

    vtkNew<vtkCellArray> triangles;
    vtkNew<vtkIdList> neighbours;
    vtkIdType removed = 0;
    const vtkIdType numberOfCells = mesh->GetNumberOfCells();
    for (vtkIdType cellId = 0; cellId < numberOfCells; ++cellId)
    {
      vtkIdType npts = 0;
      const vtkIdType* pts = nullptr;
      if (mesh->GetCellType(cellId) != VTK_TRIANGLE)
      {
        vtkErrorMacro(<< "Only handles triangles");
        output->Initialize();
        return 0;
      }
      mesh->GetCellPoints(cellId, npts, pts);
      bool nonManifold = false;
      for (int e = 0; e < 3 && !nonManifold; ++e)
      {
        mesh->GetCellEdgeNeighbors(cellId, pts[e], pts[(e + 1) % 3], neighbours);
        nonManifold = neighbours->GetNumberOfIds() > 1;
      }
      if (nonManifold)
      {
        ++removed;
      }
      else
      {
        triangles->InsertNextCell(3, pts);
      }
    }

    vtkNew<vtkPoints> points;
    points->SetDataType(input->GetPoints()->GetDataType());
    points->DeepCopy(input->GetPoints());
    output->SetPoints(points);
    output->SetPolys(triangles);
    this->NumberOfRemovedCells = removed;
    orvane::LogInfo() << "Found and removed " << removed << " triangles with non-manifold edges";
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro(<< "Out of memory");
    output->Initialize();
    return 0;
  }
  return 1;
}
