#include "vtkPolyDataOrientNormalsOutward.h"

#include "NearestNeighbourTable.h"

#include <Log.h>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <vector>

vtkStandardNewMacro(vtkPolyDataOrientNormalsOutward);

namespace
{
// The voxel size is this many times the median nearest-point distance, so
// that a sampled surface fills its voxels without gaps.
constexpr double VoxelsPerSpacing = 2.0;
// The most voxels the grid may have; a larger grid takes larger voxels.
constexpr std::int64_t MaximumVoxels = std::int64_t(1) << 25;
// Each step of growing the voxels to fit that limit.
constexpr double VoxelGrowth = 1.25;
// Empty voxels around the points on every side of the grid.
constexpr int Margin = 2;
// A ray starts this many voxels from its point: beyond the point's own
// voxel and the voxels it was grown into.
constexpr double RayStart = 2.5;

// An occupancy grid of isotropic voxels.
struct Grid
{
  double Origin[3] = { 0, 0, 0 };
  double Size = 1;
  int Dims[3] = { 0, 0, 0 };
  std::vector<std::uint8_t> Occupied;

  std::int64_t Index(int i, int j, int k) const
  {
    return i + std::int64_t(this->Dims[0]) * (j + std::int64_t(this->Dims[1]) * k);
  }
  bool Inside(const int v[3]) const
  {
    return v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && v[0] < this->Dims[0] && v[1] < this->Dims[1] &&
      v[2] < this->Dims[2];
  }
};

bool FinitePoints(vtkPoints* points)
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

// Twice the median distance from a point to its nearest other point; a
// hundredth of the diagonal when every point has a twin.
double AutomaticVoxelSize(vtkPoints* points, double diagonal)
{
  const auto table = orvane::NearestNeighbourTable::Build(points, 2);
  std::vector<double> distances;
  const vtkIdType n = points->GetNumberOfPoints();
  distances.reserve(static_cast<size_t>(n));
  for (vtkIdType i = 0; table && i < n; ++i)
  {
    const double d2 = table->LastDistance2(i);
    if (d2 > 0)
    {
      distances.push_back(std::sqrt(d2));
    }
  }
  if (distances.empty())
  {
    return 0.01 * diagonal;
  }
  auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
  std::nth_element(distances.begin(), middle, distances.end());
  return VoxelsPerSpacing * *middle;
}

// The grid of `points` with voxels of at least `size`, every point's voxel
// and its 26 neighbours occupied.
Grid Occupancy(vtkPoints* points, const double bounds[6], double size)
{
  Grid grid;
  grid.Size = size;
  for (;;)
  {
    std::int64_t total = 1;
    for (int a = 0; a < 3; ++a)
    {
      grid.Dims[a] = static_cast<int>(std::floor((bounds[2 * a + 1] - bounds[2 * a]) / grid.Size)) +
        1 + 2 * Margin;
      total *= grid.Dims[a];
    }
    if (total <= MaximumVoxels)
    {
      grid.Occupied.assign(static_cast<size_t>(total), 0);
      break;
    }
    grid.Size *= VoxelGrowth;
  }
  for (int a = 0; a < 3; ++a)
  {
    grid.Origin[a] = bounds[2 * a] - Margin * grid.Size;
  }
  const vtkIdType n = points->GetNumberOfPoints();
  for (vtkIdType id = 0; id < n; ++id)
  {
    double p[3];
    points->GetPoint(id, p);
    int v[3];
    for (int a = 0; a < 3; ++a)
    {
      v[a] = static_cast<int>(std::floor((p[a] - grid.Origin[a]) / grid.Size));
    }
    for (int k = v[2] - 1; k <= v[2] + 1; ++k)
    {
      for (int j = v[1] - 1; j <= v[1] + 1; ++j)
      {
        for (int i = v[0] - 1; i <= v[0] + 1; ++i)
        {
          const int w[3] = { i, j, k };
          if (grid.Inside(w))
          {
            grid.Occupied[static_cast<size_t>(grid.Index(i, j, k))] = 1;
          }
        }
      }
    }
  }
  return grid;
}

// Whether the ray from `p` along `d` (not zero) leaves the grid without
// meeting an occupied voxel, once RayStart voxels away from `p` (a walk
// through the voxels it crosses, one at a time).
bool Escapes(const Grid& grid, const double p[3], const double d[3])
{
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  double x[3];
  int v[3];
  int step[3];
  double next[3];
  double delta[3];
  for (int a = 0; a < 3; ++a)
  {
    const double u = d[a] / length;
    x[a] = (p[a] - grid.Origin[a]) / grid.Size + RayStart * u;
    v[a] = static_cast<int>(std::floor(x[a]));
    step[a] = u > 0 ? 1 : (u < 0 ? -1 : 0);
    const double infinity = std::numeric_limits<double>::infinity();
    delta[a] = u != 0 ? 1.0 / std::abs(u) : infinity;
    next[a] = u > 0 ? (v[a] + 1 - x[a]) / u : (u < 0 ? (v[a] - x[a]) / u : infinity);
  }
  while (grid.Inside(v))
  {
    if (grid.Occupied[static_cast<size_t>(grid.Index(v[0], v[1], v[2]))])
    {
      return false;
    }
    const int a = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
    v[a] += step[a];
    next[a] += delta[a];
  }
  return true;
}

// The points of each part, by label, in id order.
std::map<long long, std::vector<vtkIdType>> Parts(vtkDataArray* labels, vtkIdType n)
{
  std::map<long long, std::vector<vtkIdType>> parts;
  for (vtkIdType i = 0; i < n; ++i)
  {
    const long long label = labels ? static_cast<long long>(labels->GetTuple1(i)) : 0;
    if (label >= 0)
    {
      parts[label].push_back(i);
    }
  }
  return parts;
}

// Up to `count` points of `ids` with a normal, spread evenly over the list.
std::vector<vtkIdType> Samples(const std::vector<vtkIdType>& ids, vtkDataArray* normals, int count)
{
  std::vector<vtkIdType> samples;
  const size_t stride = std::max<size_t>(1, ids.size() / static_cast<size_t>(count));
  for (size_t k = 0; k < ids.size() && samples.size() < static_cast<size_t>(count); k += stride)
  {
    double m[3];
    normals->GetTuple(ids[k], m);
    if (m[0] != 0 || m[1] != 0 || m[2] != 0)
    {
      samples.push_back(ids[k]);
    }
  }
  return samples;
}
// The points of every part and up to `count` samples of each, all in one
// list so that the rays of all parts are cast in one parallel loop.
struct PartSamples
{
  std::map<long long, std::vector<vtkIdType>> Parts;
  std::vector<vtkIdType> Samples;
  std::vector<size_t> First; ///< where each part's samples start, and the end
};

PartSamples SamplePartsOf(vtkDataArray* labels, vtkDataArray* normals, vtkIdType n, int count)
{
  PartSamples sampled;
  sampled.Parts = Parts(labels, n);
  for (const auto& part : sampled.Parts)
  {
    sampled.First.push_back(sampled.Samples.size());
    const std::vector<vtkIdType> chosen = Samples(part.second, normals, count);
    sampled.Samples.insert(sampled.Samples.end(), chosen.begin(), chosen.end());
  }
  sampled.First.push_back(sampled.Samples.size());
  return sampled;
}

// For every sample: +1 when only the ray along its normal escapes, -1 when
// only the one against it does, 0 otherwise.
std::vector<int> CastRays(
  const Grid& grid, vtkPoints* points, vtkDataArray* normals, const std::vector<vtkIdType>& samples)
{
  std::vector<int> votes(samples.size(), 0);
  vtkSMPTools::For(0, static_cast<vtkIdType>(samples.size()), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType s = begin; s < end; ++s)
    {
      double p[3];
      double m[3];
      points->GetPoint(samples[static_cast<size_t>(s)], p);
      normals->GetTuple(samples[static_cast<size_t>(s)], m);
      const double against[3] = { -m[0], -m[1], -m[2] };
      votes[static_cast<size_t>(s)] =
        static_cast<int>(Escapes(grid, p, m)) - static_cast<int>(Escapes(grid, p, against));
    }
  });
  return votes;
}

// How many of the samples [from, to) face `viewpoint` minus how many face
// away from it.
long long ViewpointVote(vtkPoints* points, vtkDataArray* normals,
  const std::vector<vtkIdType>& samples, size_t from, size_t to, const double viewpoint[3])
{
  long long vote = 0;
  for (size_t s = from; s < to; ++s)
  {
    double p[3];
    double m[3];
    points->GetPoint(samples[s], p);
    normals->GetTuple(samples[s], m);
    const double toward =
      (viewpoint[0] - p[0]) * m[0] + (viewpoint[1] - p[1]) * m[1] + (viewpoint[2] - p[2]) * m[2];
    vote += toward > 0 ? 1 : (toward < 0 ? -1 : 0);
  }
  return vote;
}

// Negates the normals of `ids`.
void Turn(vtkDoubleArray* normals, const std::vector<vtkIdType>& ids)
{
  for (const vtkIdType id : ids)
  {
    double* m = normals->GetPointer(3 * id);
    m[0] = -m[0];
    m[1] = -m[1];
    m[2] = -m[2];
  }
}
struct Counts
{
  int Parts = 0;
  int Turned = 0;
  int Undecided = 0;
  vtkIdType TurnedPoints = 0;
  vtkIdType UndecidedPoints = 0;
};

// Turns in `oriented` the parts whose rays vote inward (or, when the rays
// do not decide, that face away from `viewpoint` when one is given).
Counts TurnInwardParts(const PartSamples& sampled, const std::vector<int>& votes, vtkPoints* points,
  vtkDataArray* normals, const double* viewpoint, vtkDoubleArray* oriented)
{
  Counts counts;
  counts.Parts = static_cast<int>(sampled.Parts.size());
  size_t partNumber = 0;
  for (const auto& part : sampled.Parts)
  {
    const size_t from = sampled.First[partNumber];
    const size_t to = sampled.First[partNumber + 1];
    ++partNumber;
    long long vote = 0;
    for (size_t s = from; s < to; ++s)
    {
      vote += votes[s];
    }
    if (vote == 0 && viewpoint)
    {
      vote = ViewpointVote(points, normals, sampled.Samples, from, to, viewpoint);
    }
    const vtkIdType count = static_cast<vtkIdType>(part.second.size());
    if (vote == 0)
    {
      ++counts.Undecided;
      counts.UndecidedPoints += count;
    }
    else if (vote < 0)
    {
      ++counts.Turned;
      counts.TurnedPoints += count;
      Turn(oriented, part.second);
    }
  }
  return counts;
}
} // namespace

void vtkPolyDataOrientNormalsOutward::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "VoxelSize: " << this->VoxelSize << "\n";
  os << indent << "SamplesPerPart: " << this->SamplesPerPart << "\n";
  os << indent << "UseViewpoint: " << this->UseViewpoint << "\n";
  os << indent << "Viewpoint: " << this->Viewpoint[0] << " " << this->Viewpoint[1] << " "
     << this->Viewpoint[2] << "\n";
  os << indent << "NumberOfParts: " << this->NumberOfParts << "\n";
  os << indent << "NumberOfTurnedParts: " << this->NumberOfTurnedParts << "\n";
  os << indent << "NumberOfUndecidedParts: " << this->NumberOfUndecidedParts << "\n";
}

int vtkPolyDataOrientNormalsOutward::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0], 0);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  this->NumberOfParts = this->NumberOfTurnedParts = this->NumberOfUndecidedParts = 0;
  this->NumberOfTurnedPoints = this->NumberOfUndecidedPoints = 0;
  if (!input || !output)
  {
    vtkErrorMacro("A point set with normals is needed");
    return 0;
  }
  const vtkIdType n = input->GetNumberOfPoints();
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  if (n == 0)
  {
    output->ShallowCopy(input);
    return 1;
  }
  if (!normals || normals->GetNumberOfComponents() != 3 || normals->GetNumberOfTuples() != n)
  {
    vtkErrorMacro("The input has no normal for every point");
    return 0;
  }
  if (!FinitePoints(input->GetPoints()))
  {
    vtkErrorMacro("The input has coordinates that are not finite numbers");
    return 0;
  }
  vtkDataArray* labels = input->GetPointData()->GetScalars();
  if (labels && (labels->GetNumberOfComponents() != 1 || labels->GetNumberOfTuples() != n))
  {
    labels = nullptr;
  }
  try
  {
    double bounds[6];
    input->GetPoints()->GetBounds(bounds);
    const double diagonal = std::sqrt((bounds[1] - bounds[0]) * (bounds[1] - bounds[0]) +
      (bounds[3] - bounds[2]) * (bounds[3] - bounds[2]) +
      (bounds[5] - bounds[4]) * (bounds[5] - bounds[4]));
    double size =
      this->VoxelSize > 0 ? this->VoxelSize : AutomaticVoxelSize(input->GetPoints(), diagonal);
    if (!(size > 0))
    {
      size = diagonal > 0 ? 0.01 * diagonal : 1.0;
    }
    this->UpdateProgress(0.2);
    const Grid grid = Occupancy(input->GetPoints(), bounds, size);
    this->UpdateProgress(0.4);

    const PartSamples sampled = SamplePartsOf(labels, normals, n, this->SamplesPerPart);
    vtkPoints* points = input->GetPoints();
    const std::vector<int> votes = CastRays(grid, points, normals, sampled.Samples);
    this->UpdateProgress(0.8);

    vtkNew<vtkDoubleArray> oriented;
    oriented->DeepCopy(normals);
    oriented->SetName("Normals");
    const Counts counts = TurnInwardParts(
      sampled, votes, points, normals, this->UseViewpoint ? this->Viewpoint : nullptr, oriented);
    this->NumberOfParts = counts.Parts;
    this->NumberOfTurnedParts = counts.Turned;
    this->NumberOfUndecidedParts = counts.Undecided;
    this->NumberOfTurnedPoints = counts.TurnedPoints;
    this->NumberOfUndecidedPoints = counts.UndecidedPoints;
    output->ShallowCopy(input);
    output->GetPointData()->SetNormals(oriented);
    orvane::LogInfo() << "Outward orientation: " << this->NumberOfParts << " parts, "
                      << this->NumberOfTurnedParts << " turned (" << this->NumberOfTurnedPoints
                      << " points), " << this->NumberOfUndecidedParts << " undecided ("
                      << this->NumberOfUndecidedPoints << " points)";
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory to orient " << n << " normals outward");
    return 0;
  }
  this->UpdateProgress(1.0);
  return 1;
}
