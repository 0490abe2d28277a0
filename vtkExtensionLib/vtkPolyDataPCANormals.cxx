#include "vtkPolyDataPCANormals.h"

#include "PointNeighbourSearch.h"
#include "SMPBatches.h"

#include <Log.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkTimerLog.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkPolyDataPCANormals);

namespace
{
enum PointStatus : unsigned char
{
  Accepted,
  TooFewNeighbours,
  BadEigenvalues,
  TooThick,
  TooFarFromPlane
};

struct PCAResult
{
  std::vector<unsigned char> Status;
  std::vector<double> Normal;
  std::vector<double> Scalar;
  std::vector<vtkIdType> NeighbourCount;
};

struct PCAWorker
{
  const double* Points;
  const orvane::PointNeighbourSearch* Search;
  bool RadiusMode;
  double SearchRadius;
  int PointsPerNormals;
  double MaxPlaneDistance;
  double Max3EigenValue;
  int ScalarMode;
  PCAResult* Result;
  const vtkIdType* Order;

  struct Scratch
  {
    orvane::PointNeighbourSearch::Scratch Search;
    std::vector<vtkIdType> Ids;
  };
  vtkSMPThreadLocal<Scratch> Local;

  void Initialize() {}

  void operator()(vtkIdType begin, vtkIdType end)
  {
    Scratch& scratch = this->Local.Local();
    for (vtkIdType k = begin; k < end; ++k)
    {
      const vtkIdType i = this->Order[k];
      this->Result->Status[i] = this->Estimate(i, scratch);
    }
  }

  void Reduce() {}

  unsigned char Estimate(vtkIdType pid, Scratch& scratch) const
  {
    const double* p = this->Points + 3 * pid;
    if (this->RadiusMode)
    {
      this->Search->FindWithinRadius(p, this->SearchRadius, scratch.Ids, scratch.Search);
    }
    else
    {
      this->Search->FindClosestN(p, this->PointsPerNormals, scratch.Ids, scratch.Search);
    }
    const vtkIdType found = static_cast<vtkIdType>(scratch.Ids.size());
    if (found < 4)
    {
      return TooFewNeighbours;
    }

    double centroid[3] = { 0, 0, 0 };
    int k = 0;
    for (vtkIdType id : scratch.Ids)
    {
      if (id == pid)
      {
        continue;
      }
      const double* q = this->Points + 3 * id;
      centroid[0] += q[0];
      centroid[1] += q[1];
      centroid[2] += q[2];
      ++k;
    }
    centroid[0] /= k;
    centroid[1] /= k;
    centroid[2] /= k;

    double c0[3] = { 0, 0, 0 }, c1[3] = { 0, 0, 0 }, c2[3] = { 0, 0, 0 };
    for (vtkIdType id : scratch.Ids)
    {
      if (id == pid)
      {
        continue;
      }
      const double* q = this->Points + 3 * id;
      const double d[3] = { q[0] - centroid[0], q[1] - centroid[1], q[2] - centroid[2] };
      c0[0] += d[0] * d[0];
      c0[1] += d[0] * d[1];
      c0[2] += d[0] * d[2];
      c1[1] += d[1] * d[1];
      c1[2] += d[1] * d[2];
      c2[2] += d[2] * d[2];
    }
    c1[0] = c0[1];
    c2[0] = c0[2];
    c2[1] = c1[2];
    for (int j = 0; j < 3; ++j)
    {
      c0[j] /= k;
      c1[j] /= k;
      c2[j] /= k;
    }
    double* a[3] = { c0, c1, c2 };
    double eigenvalues[3];
    double v0[3], v1[3], v2[3];
    double* v[3] = { v0, v1, v2 };
    vtkMath::Jacobi(a, eigenvalues, v);

    const double sum = eigenvalues[0] + eigenvalues[1] + eigenvalues[2];
    if (!(sum > 0))
    {
      return BadEigenvalues;
    }
    const double ratio = 100.0 * eigenvalues[2] / sum;
    if (ratio >= this->Max3EigenValue)
    {
      return TooThick;
    }
    double n[3] = { v0[2], v1[2], v2[2] };
    vtkMath::Normalize(n);
    const double distance = std::fabs((p[0] - centroid[0]) * n[0] + (p[1] - centroid[1]) * n[1] +
      (p[2] - centroid[2]) * n[2]);
    if (distance >= this->MaxPlaneDistance)
    {
      return TooFarFromPlane;
    }
    std::copy(n, n + 3, &this->Result->Normal[3 * pid]);
    this->Result->Scalar[pid] = this->ScalarMode == 1 ? distance : ratio;
    this->Result->NeighbourCount[pid] = found - 1;
    return Accepted;
  }
};
}

int vtkPolyDataPCANormals::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output poly data");
    return 0;
  }
  vtkPoints* points = input->GetPoints();
  if (!orvane::AllPointsFinite(points))
  {
    vtkErrorMacro("Input has non-finite point coordinates");
    return 0;
  }
  if (this->SearchMode == 1 && this->PointsPerNormals < 1)
  {
    vtkErrorMacro("PointsPerNormals must be at least 1, not " << this->PointsPerNormals);
    return 0;
  }

  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();
  const bool radiusMode = this->SearchMode == 0;
  if (radiusMode)
  {
    orvane::LogDebug() << "Compute local PCA by searching in a radius of " << this->SearchRadius;
  }
  else
  {
    orvane::LogDebug() << "Compute local PCA with the " << this->PointsPerNormals
                       << " nearest points";
  }

  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  try
  {
    PCAResult result;
    result.Status.assign(n, TooFewNeighbours);
    result.Normal.assign(3 * static_cast<size_t>(n), 0.0);
    result.Scalar.assign(n, 0.0);
    result.NeighbourCount.assign(n, 0);

    if (n > 0)
    {
      orvane::PointNeighbourSearch search(points);
      // Every point writes only its own results, so the order of the
      // queries changes nothing but their speed.
      const std::vector<vtkIdType> order = search.SpatialOrder();
      std::vector<double> coordinates(3 * static_cast<size_t>(n));
      for (vtkIdType i = 0; i < n; ++i)
      {
        points->GetPoint(i, &coordinates[3 * i]);
      }
      this->UpdateProgress(0.2);
      if (this->GetAbortExecute())
      {
        output->Initialize();
        return 1;
      }
      PCAWorker worker{ coordinates.data(), &search, radiusMode, this->SearchRadius,
        this->PointsPerNormals, this->MaxPlaneDistance, this->Max3EigenValue, this->ScalarMode,
        &result, order.data(), {} };
      if (!orvane::smp::ForWithProgress(this, 0, n, 0.2, 0.9, worker))
      {
        output->Initialize();
        return 1;
      }
    }
    this->UpdateProgress(0.9);

    vtkIdType counts[5] = { 0, 0, 0, 0, 0 };
    for (unsigned char status : result.Status)
    {
      ++counts[status];
    }
    const vtkIdType accepted = counts[Accepted];

    vtkNew<vtkPoints> outPoints;
    outPoints->SetDataTypeToDouble();
    outPoints->SetNumberOfPoints(accepted);
    vtkNew<vtkDoubleArray> normals;
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    normals->SetNumberOfTuples(accepted);
    vtkNew<vtkDoubleArray> scalars;
    scalars->SetNumberOfValues(accepted);
    vtkNew<vtkIdTypeArray> connectivity;
    connectivity->SetNumberOfValues(accepted);
    vtkNew<vtkIdTypeArray> offsets;
    offsets->SetNumberOfValues(accepted + 1);

    vtkIdType minCount = std::numeric_limits<vtkIdType>::max(), maxCount = 0, sumCount = 0;
    vtkIdType next = 0;
    double p[3];
    for (vtkIdType i = 0; i < n; ++i)
    {
      if (result.Status[i] != Accepted)
      {
        continue;
      }
      points->GetPoint(i, p);
      outPoints->SetPoint(next, p);
      normals->SetTypedTuple(next, &result.Normal[3 * i]);
      scalars->SetValue(next, result.Scalar[i]);
      connectivity->SetValue(next, next);
      offsets->SetValue(next, next);
      const vtkIdType count = result.NeighbourCount[i];
      minCount = std::min(minCount, count);
      maxCount = std::max(maxCount, count);
      sumCount += count;
      ++next;
    }
    offsets->SetValue(accepted, accepted);
    vtkNew<vtkCellArray> verts;
    verts->SetData(offsets, connectivity);

    output->Initialize();
    output->SetPoints(outPoints);
    output->SetVerts(verts);
    output->GetPointData()->SetScalars(scalars);
    output->GetPointData()->SetNormals(normals);

    orvane::LogInfo() << "Created " << accepted << " points with normals";
    orvane::LogDebug() << "Points with not enough neighbours to use for normal calculation "
                       << counts[TooFewNeighbours];
    orvane::LogDebug() << "Points with bad evals " << counts[BadEigenvalues];
    orvane::LogDebug() << "Points where the 3rd Eigenvector explained more than "
                       << this->Max3EigenValue << " % of the variation " << counts[TooThick];
    orvane::LogDebug() << "Points where the distance to the fitted plane was more than "
                       << this->MaxPlaneDistance << " mm " << counts[TooFarFromPlane];
    if (radiusMode && accepted > 0)
    {
      orvane::LogDebug() << "For the normals computed: min number of point used: " << minCount
                         << " max number " << maxCount << " average number "
                         << sumCount / accepted;
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Out of memory estimating normals of " << n << " points");
    output->Initialize();
    return 0;
  }

  timer->StopTimer();
  orvane::LogDebug() << "Creating PCA normals took " << timer->GetElapsedTime() << " s";
  return 1;
}

void vtkPolyDataPCANormals::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "PointsPerNormals: " << this->PointsPerNormals << "\n";
  os << indent << "MaxPlaneDistance: " << this->MaxPlaneDistance << "\n";
  os << indent << "Max3EigenValue: " << this->Max3EigenValue << "\n";
  os << indent << "ScalarMode: " << this->ScalarMode << "\n";
  os << indent << "SearchMode: " << this->SearchMode << "\n";
}
