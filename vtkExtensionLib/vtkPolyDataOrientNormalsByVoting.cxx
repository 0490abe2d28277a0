#include "vtkPolyDataOrientNormalsByVoting.h"

#include "PointNeighbourSearch.h"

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
#include <vtkTimerLog.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>

vtkStandardNewMacro(vtkPolyDataOrientNormalsByVoting);

vtkPolyDataOrientNormalsByVoting::vtkPolyDataOrientNormalsByVoting() = default;
vtkPolyDataOrientNormalsByVoting::~vtkPolyDataOrientNormalsByVoting() = default;

void vtkPolyDataOrientNormalsByVoting::SetReferencePolyData(vtkPolyData* reference)
{
  if (this->ReferencePolyData != reference)
  {
    this->ReferencePolyData = reference;
    this->Modified();
  }
}

vtkPolyData* vtkPolyDataOrientNormalsByVoting::GetReferencePolyData()
{
  return this->ReferencePolyData;
}

namespace
{
void NegateNormals(vtkDoubleArray* normals, const std::vector<vtkIdType>& members)
{
  double* n = normals->GetPointer(0);
  for (vtkIdType id : members)
  {
    n[3 * id] = -n[3 * id];
    n[3 * id + 1] = -n[3 * id + 1];
    n[3 * id + 2] = -n[3 * id + 2];
  }
}

// One vertex cell per point, points 0..n-1.
vtkSmartPointer<vtkCellArray> VertexCells(vtkIdType n)
{
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(n);
  vtkNew<vtkIdTypeArray> offsets;
  offsets->SetNumberOfValues(n + 1);
  for (vtkIdType i = 0; i < n; ++i)
  {
    connectivity->SetValue(i, i);
    offsets->SetValue(i, i);
  }
  offsets->SetValue(n, n);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(offsets, connectivity);
  return cells;
}
}

int vtkPolyDataOrientNormalsByVoting::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  this->Cliques.clear();
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output poly data");
    return 0;
  }
  if (input->GetNumberOfPoints() < 1)
  {
    vtkErrorMacro("No points in input");
    return 0;
  }
  if (!orvane::AllPointsFinite(input->GetPoints()))
  {
    vtkErrorMacro("Input has non-finite point coordinates");
    return 0;
  }

  output->ShallowCopy(input);
  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();
  try
  {
    orvane::LogDebug() << "Computing cliques using a search radius of " << this->SearchRadius;
    vtkDataArray* inNormals = input->GetPointData()->GetNormals();
    if (!inNormals || inNormals->GetNumberOfComponents() != 3 ||
      inNormals->GetNumberOfTuples() != input->GetNumberOfPoints())
    {
      orvane::LogWarning() << "No normals to orient in the input";
    }
    else
    {
      // The flips act on a copy: the input keeps its normals.
      vtkNew<vtkDoubleArray> normals;
      normals->DeepCopy(inNormals);
      normals->SetName(inNormals->GetName() ? inNormals->GetName() : "Normals");
      output->GetPointData()->SetNormals(normals);

      if (!this->GrowCliques(output, normals))
      {
        output->Initialize();
        this->Cliques.clear();
        return 1;
      }
      this->UpdateProgress(0.6);

      bool voted = false;
      if (this->ReferencePolyData && !this->OrientByVote(output, normals, voted))
      {
        output->Initialize();
        this->Cliques.clear();
        return 1;
      }
      if (!voted)
      {
        this->OrientByCentroid(output, normals);
      }
      this->UpdateProgress(0.8);
      if (this->GetAbortExecute())
      {
        output->Initialize();
        this->Cliques.clear();
        return 1;
      }

      if (this->MinCliqueSize > 0)
      {
        if (this->LargestCliqueOnly)
        {
          this->KeepLargestClique(output);
        }
        else
        {
          this->DropSmallCliques(output);
        }
      }
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Out of memory orienting the normals of " << input->GetNumberOfPoints()
                                                            << " points");
    output->Initialize();
    this->Cliques.clear();
    return 0;
  }
  timer->StopTimer();
  orvane::LogDebug() << "Orient normals by voting took " << timer->GetElapsedTime() << " s";
  return 1;
}

bool vtkPolyDataOrientNormalsByVoting::GrowCliques(vtkPolyData* output, vtkDoubleArray* normals)
{
  // Progress is reported and the abort flag looked at after every batch of
  // this many neighbour lookups (one per point).
  constexpr vtkIdType lookupsPerReport = 16384;
  vtkPoints* points = output->GetPoints();
  const vtkIdType n = points->GetNumberOfPoints();
  orvane::PointNeighbourSearch search(points);
  orvane::PointNeighbourSearch::Scratch scratch;
  std::vector<vtkIdType> found;

  double* nd = normals->GetPointer(0);
  std::vector<double> labels(n, 0.0);
  int label = 1;
  double neighbourTotal = 0;
  vtkIdType lookups = 0;
  std::deque<vtkIdType> queue;
  std::vector<vtkIdType> members;
  const double maxAngle = this->NeighbourAngle;

  for (vtkIdType i = 0; i < n; ++i)
  {
    if (labels[i] != 0)
    {
      continue;
    }
    queue.assign(1, i);
    members.assign(1, i);
    while (!queue.empty())
    {
      const vtkIdType q = queue.front();
      queue.pop_front();
      labels[q] = label;
      double x[3];
      points->GetPoint(q, x);
      search.FindWithinRadius(x, this->SearchRadius, found, scratch);
      neighbourTotal += static_cast<double>(found.size());
      if (++lookups % lookupsPerReport == 0)
      {
        this->UpdateProgress(0.6 * static_cast<double>(lookups) / static_cast<double>(n));
        if (this->GetAbortExecute())
        {
          return false;
        }
      }
      const double* nq = nd + 3 * q;
      for (vtkIdType j : found)
      {
        if (labels[j] != 0)
        {
          continue;
        }
        double* nj = nd + 3 * j;
        const double dot = std::max(-1.0, std::min(1.0, vtkMath::Dot(nq, nj)));
        double angle = vtkMath::DegreesFromRadians(std::acos(dot));
        bool flip = false;
        if (std::fabs(angle) > 90)
        {
          angle = std::fabs(angle - 180);
          flip = true;
        }
        if (std::fabs(angle) <= maxAngle)
        {
          labels[j] = label;
          queue.push_back(j);
          members.push_back(j);
          if (flip)
          {
            nj[0] = -nj[0];
            nj[1] = -nj[1];
            nj[2] = -nj[2];
          }
        }
      }
    }
    if (members.size() >= 2)
    {
      this->Cliques.push_back(members);
      ++label;
    }
  }
  orvane::LogInfo() << "Found " << this->Cliques.size()
                    << " cliques. Average neighbours per neighbour lookup "
                    << (lookups > 0 ? neighbourTotal / lookups : 0.0) << " lookups: " << lookups;

  normals->Modified();
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfValues(n);
  std::copy(labels.begin(), labels.end(), scalars->GetPointer(0));
  output->GetPointData()->SetScalars(scalars);
  return true;
}

bool vtkPolyDataOrientNormalsByVoting::OrientByVote(
  vtkPolyData* output, vtkDoubleArray* normals, bool& voted)
{
  voted = false;
  vtkPolyData* reference = this->ReferencePolyData;
  vtkDataArray* refNormals = reference->GetPointData()->GetNormals();
  if (!refNormals || refNormals->GetNumberOfComponents() != 3 ||
    refNormals->GetNumberOfTuples() != reference->GetNumberOfPoints() ||
    reference->GetNumberOfPoints() < 1)
  {
    orvane::LogWarning() << "No normals defined for reference poly data; orienting by the "
                            "centroid rule";
    return true;
  }
  if (!orvane::AllPointsFinite(reference->GetPoints()))
  {
    vtkWarningMacro("Reference has non-finite point coordinates; orienting by the centroid rule");
    return true;
  }
  orvane::PointNeighbourSearch search(reference->GetPoints());
  vtkPoints* points = output->GetPoints();
  const double* nd = normals->GetPointer(0);
  const double total = static_cast<double>(std::max<vtkIdType>(points->GetNumberOfPoints(), 1));
  vtkIdType visited = 0;
  for (const auto& clique : this->Cliques)
  {
    vtkIdType votesFor = 0, votesAgainst = 0;
    for (vtkIdType id : clique)
    {
      if (++visited % 16384 == 0)
      {
        this->UpdateProgress(0.6 + 0.2 * static_cast<double>(visited) / total);
        if (this->GetAbortExecute())
        {
          return false;
        }
      }
      double x[3], rn[3];
      points->GetPoint(id, x);
      const vtkIdType nearest = search.FindClosest(x);
      refNormals->GetTuple(nearest, rn);
      if (vtkMath::Dot(nd + 3 * id, rn) < 0)
      {
        ++votesAgainst;
      }
      else
      {
        ++votesFor;
      }
    }
    if (votesFor < votesAgainst)
    {
      NegateNormals(normals, clique);
    }
  }
  normals->Modified();
  output->GetPointData()->SetNormals(normals);
  voted = true;
  return true;
}

void vtkPolyDataOrientNormalsByVoting::OrientByCentroid(vtkPolyData* output, vtkDoubleArray* normals)
{
  vtkPoints* points = output->GetPoints();
  const double* nd = normals->GetPointer(0);
  std::vector<double> moved;
  for (const auto& clique : this->Cliques)
  {
    const size_t m = clique.size();
    moved.resize(6 * m);
    double cp[3] = { 0, 0, 0 }, cq[3] = { 0, 0, 0 };
    for (size_t k = 0; k < m; ++k)
    {
      double* p = &moved[6 * k];
      double* q = p + 3;
      points->GetPoint(clique[k], p);
      for (int a = 0; a < 3; ++a)
      {
        q[a] = p[a] + nd[3 * clique[k] + a];
        cp[a] += p[a];
        cq[a] += q[a];
      }
    }
    for (int a = 0; a < 3; ++a)
    {
      cp[a] /= m;
      cq[a] /= m;
    }
    double meanP = 0, meanQ = 0;
    for (size_t k = 0; k < m; ++k)
    {
      meanP += std::sqrt(vtkMath::Distance2BetweenPoints(&moved[6 * k], cp));
      meanQ += std::sqrt(vtkMath::Distance2BetweenPoints(&moved[6 * k + 3], cq));
    }
    meanP /= m;
    meanQ /= m;
    // Normals that point towards the centroid on average (the moved points
    // draw together) are turned outwards.
    if (meanP > meanQ)
    {
      NegateNormals(normals, clique);
    }
  }
  normals->Modified();
  output->GetPointData()->SetNormals(normals);
}

void vtkPolyDataOrientNormalsByVoting::KeepLargestClique(vtkPolyData* output)
{
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  if (!normals)
  {
    orvane::LogWarning() << "No normals; all cliques are kept";
    return;
  }
  const std::vector<vtkIdType>* largest = nullptr;
  for (const auto& clique : this->Cliques)
  {
    if (!largest || clique.size() > largest->size())
    {
      largest = &clique;
    }
  }
  if (!largest)
  {
    orvane::LogWarning() << "No clique found; nothing is kept";
    return;
  }
  const vtkIdType m = static_cast<vtkIdType>(largest->size());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(m);
  vtkNew<vtkDoubleArray> keptNormals;
  keptNormals->SetName("Normals");
  keptNormals->SetNumberOfComponents(3);
  keptNormals->SetNumberOfTuples(m);
  for (vtkIdType k = 0; k < m; ++k)
  {
    const vtkIdType id = (*largest)[k];
    points->SetPoint(k, output->GetPoint(id));
    keptNormals->SetTuple(k, normals->GetTuple(id));
  }
  output->Initialize();
  output->SetPoints(points);
  output->SetVerts(VertexCells(m));
  output->GetPointData()->SetNormals(keptNormals);
  orvane::LogInfo() << "Kept largest clique with " << m << " points";
}

void vtkPolyDataOrientNormalsByVoting::DropSmallCliques(vtkPolyData* output)
{
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  if (!normals)
  {
    orvane::LogWarning() << "No normals; all cliques are kept";
    return;
  }
  if (!vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars()))
  {
    orvane::LogWarning() << "No clique labels; all cliques are kept";
    return;
  }
  vtkIdType total = 0;
  for (const auto& clique : this->Cliques)
  {
    if (static_cast<vtkIdType>(clique.size()) > this->MinCliqueSize)
    {
      total += static_cast<vtkIdType>(clique.size());
    }
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(total);
  vtkNew<vtkDoubleArray> keptNormals;
  keptNormals->SetName("Normals");
  keptNormals->SetNumberOfComponents(3);
  keptNormals->SetNumberOfTuples(total);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfValues(total);
  vtkIdType next = 0;
  int copied = 0, cut = 0;
  for (const auto& clique : this->Cliques)
  {
    if (static_cast<vtkIdType>(clique.size()) <= this->MinCliqueSize)
    {
      ++cut;
      continue;
    }
    for (vtkIdType id : clique)
    {
      points->SetPoint(next, output->GetPoint(id));
      keptNormals->SetTuple(next, normals->GetTuple(id));
      scalars->SetValue(next, copied);
      ++next;
    }
    ++copied;
  }
  output->Initialize();
  output->SetPoints(points);
  output->SetVerts(VertexCells(total));
  output->GetPointData()->SetScalars(scalars);
  output->GetPointData()->SetNormals(keptNormals);
  orvane::LogInfo() << "Cliques copied " << copied << " and cut " << cut;
}

void vtkPolyDataOrientNormalsByVoting::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "NeighbourAngle: " << this->NeighbourAngle << "\n";
  os << indent << "MinCliqueSize: " << this->MinCliqueSize << "\n";
  os << indent << "LargestCliqueOnly: " << this->LargestCliqueOnly << "\n";
  os << indent << "ReferencePolyData: " << this->ReferencePolyData.Get() << "\n";
}
