#include "vtkOrientedPointSetDistanceFilter2.h"

#include "NearestNeighbourTable.h"
#include "PointNeighbourSearch.h"
#include "SMPBatches.h"

#include <Log.h>

#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPointSet.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>

vtkStandardNewMacro(vtkOrientedPointSetDistanceFilter2);

namespace
{
// Volumes beyond this are refused rather than attempted.
const double MaximumVoxels = 2e9;
// Longest side of a volume in voxels.
constexpr double MaximumSideVoxels = 1e6;
// Progress of the narrow band's stages: its seeds, its growth along x and
// y, and its end (the first tenth of the run).
constexpr double SeedsProgressEnd = 0.02;
constexpr double GrowXProgressEnd = 0.04;
constexpr double GrowYProgressEnd = 0.06;
constexpr double BandProgressEnd = 0.1;
// The narrow band reaches at least this many voxels from a point.
constexpr double MinimumBandVoxels = 2.0;
// WeightValueHigh is at least this many voxels.
constexpr double MinimumWeightVoxels = 2;

struct DistanceSetup
{
  const orvane::PointNeighbourSearch* Search;
  const double* Points;
  const double* Normals;
  int SearchMode;
  int NumberOfDistances;
  double SearchRadius;
  int DistanceMode;
  double WeightValueHigh;
};

struct DistanceScratch
{
  orvane::PointNeighbourSearch::Scratch Search;
  std::vector<vtkIdType> Ids;
  std::vector<std::pair<double, vtkIdType>> Values;
};

// Distance (stored sign: positive inside) and weight at voxel centre x.
// Returns false when no neighbour is found. `hint` bounds the distance of
// the farthest of the nearest points (infinity when unknown); the nearest
// search leaves there its actual value.
bool VoxelDistance(const DistanceSetup& setup, const double x[3], bool nearest,
  DistanceScratch& scratch, double& distance, double& weight, double& hint)
{
  if (nearest)
  {
    setup.Search->FindClosestN(
      x, setup.NumberOfDistances, scratch.Ids, scratch.Search, hint * hint);
    hint = std::sqrt(orvane::PointNeighbourSearch::LastDistance2(scratch.Search));
  }
  else
  {
    setup.Search->FindWithinRadius(x, setup.SearchRadius, scratch.Ids, scratch.Search);
  }
  if (scratch.Ids.empty())
  {
    return false;
  }
  const bool euclidean =
    setup.DistanceMode == 0 || setup.DistanceMode == 4 || setup.DistanceMode == 5;
  scratch.Values.clear();
  for (vtkIdType id : scratch.Ids)
  {
    const double* p = setup.Points + 3 * id;
    const double* n = setup.Normals + 3 * id;
    const double d = n[0] * (x[0] - p[0]) + n[1] * (x[1] - p[1]) + n[2] * (x[2] - p[2]);
    double value = d;
    if (euclidean)
    {
      const double e = std::sqrt(vtkMath::Distance2BetweenPoints(x, p));
      value = d < 0 ? -e : e;
    }
    scratch.Values.emplace_back(value, id);
  }
  // Values ascending, equal values by id.
  std::sort(scratch.Values.begin(), scratch.Values.end());
  const size_t count = scratch.Values.size();
  double b;
  if (setup.DistanceMode == 2 || setup.DistanceMode == 5)
  {
    b = scratch.Values[count / 2].first;
  }
  else
  {
    double sum = 0;
    for (const auto& v : scratch.Values)
    {
      sum += v.first;
    }
    b = sum / static_cast<double>(count);
  }
  distance = -b;
  const double* median = setup.Points + 3 * scratch.Values[count / 2].second;
  const double e = std::sqrt(vtkMath::Distance2BetweenPoints(x, median));
  weight = 1 - std::min(std::max(e / setup.WeightValueHigh, 0.0), 1.0);
  return true;
}

// Marks the voxels that hold points in `band` (sized and cleared here) and
// lists the points beyond the volume.
void SeedBand(const double* points, vtkIdType numberOfPoints, const double origin[3], double s,
  const int dims[3], std::vector<unsigned char>& band, std::vector<vtkIdType>& outside)
{
  const vtkIdType nx = dims[0], ny = dims[1], nz = dims[2];
  const vtkIdType nxy = nx * ny, total = nxy * nz;
  band.assign(static_cast<size_t>(total), 0);
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    vtkIdType cell[3];
    bool inside = true;
    for (int a = 0; a < 3; ++a)
    {
      const double c = std::trunc((points[3 * i + a] - origin[a]) / s);
      inside = inside && c >= 0 && c <= dims[a] - 1.0;
      cell[a] = inside ? static_cast<vtkIdType>(c) : 0;
    }
    if (inside)
    {
      band[cell[0] + nx * cell[1] + nxy * cell[2]] = 1;
    }
    else
    {
      outside.push_back(i);
    }
  }
}

// Grows the seeds of `in` by m along x into `out`, row by row: a voxel is
// marked when a seed lies within m.
void GrowAlongX(const std::vector<unsigned char>& in, std::vector<unsigned char>& out,
  const int dims[3], long long m)
{
  const vtkIdType nx = dims[0], ny = dims[1], nz = dims[2];
  vtkSMPTools::For(0, ny * nz, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType row = begin; row < end; ++row)
    {
      const unsigned char* seeds = in.data() + nx * row;
      unsigned char* marks = out.data() + nx * row;
      long long last = -m - 1; // the last seed at or before x
      for (vtkIdType x = 0; x < nx; ++x)
      {
        if (seeds[x])
        {
          last = x;
        }
        marks[x] = x - last <= m;
      }
      last = nx + m; // the first seed at or after x
      for (vtkIdType x = nx - 1; x >= 0; --x)
      {
        if (seeds[x])
        {
          last = x;
        }
        marks[x] = marks[x] | (last - x <= m);
      }
    }
  });
}

// Grows `in` by m along y or z into `out`: each row becomes the union of
// the rows within m of it along that axis (`stride` apart, `size` of them).
void GrowAcrossRows(const std::vector<unsigned char>& in, std::vector<unsigned char>& out,
  const int dims[3], long long m, vtkIdType stride, vtkIdType size, bool alongZ)
{
  const vtkIdType nx = dims[0], ny = dims[1], nz = dims[2];
  vtkSMPTools::For(0, ny * nz, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType row = begin; row < end; ++row)
    {
      const vtkIdType at = alongZ ? row / ny : row % ny;
      unsigned char* target = out.data() + nx * row;
      std::fill(target, target + nx, 0);
      const vtkIdType from = std::max<vtkIdType>(at - m, 0),
                      to = std::min<vtkIdType>(at + m, size - 1);
      for (vtkIdType r = from; r <= to; ++r)
      {
        const unsigned char* source = in.data() + nx * row + (r - at) * stride;
        for (vtkIdType x = 0; x < nx; ++x)
        {
          target[x] |= source[x];
        }
      }
    }
  });
}

// Marks the boxes of the points beyond the volume, clipped to it.
void MarkOutsideBoxes(const double* points, const std::vector<vtkIdType>& outside,
  const double origin[3], double s, const int dims[3], long long m,
  std::vector<unsigned char>& band)
{
  const vtkIdType nx = dims[0], nxy = nx * dims[1];
  for (const vtkIdType i : outside)
  {
    long long lo[3], hi[3];
    bool empty = false;
    for (int a = 0; a < 3; ++a)
    {
      const double c = std::trunc((points[3 * i + a] - origin[a]) / s);
      const double l = std::max(c - m, 0.0), h = std::min(c + m, dims[a] - 1.0);
      if (l > h)
      {
        empty = true;
        break;
      }
      lo[a] = static_cast<long long>(l);
      hi[a] = static_cast<long long>(h);
    }
    if (empty)
    {
      continue;
    }
    for (long long z = lo[2]; z <= hi[2]; ++z)
    {
      for (long long y = lo[1]; y <= hi[1]; ++y)
      {
        std::fill(
          band.begin() + nxy * z + nx * y + lo[0], band.begin() + nxy * z + nx * y + hi[0] + 1, 1);
      }
    }
  }
}

// Marks in `band` (one byte per voxel, 1 in the band) the voxels within m
// voxels along every axis of the voxel that holds a point: the union of the
// boxes of 2m + 1 voxels a side around the points' voxels, clipped to the
// volume. Points that share a voxel share its box, so the voxels that hold
// points are marked first and then grown by m along x, y and z in turn (a
// box is the product of three intervals); the rare points beyond the volume
// mark their clipped boxes directly. Returns false when aborted.
bool MarkBand(const double* points, vtkIdType numberOfPoints, const double origin[3], double s,
  const int dims[3], long long m, std::vector<unsigned char>& band, vtkAlgorithm* filter)
{
  const vtkIdType nx = dims[0], ny = dims[1], nz = dims[2];
  const vtkIdType nxy = nx * ny, total = nxy * nz;
  std::vector<vtkIdType> outside;
  SeedBand(points, numberOfPoints, origin, s, dims, band, outside);
  filter->UpdateProgress(SeedsProgressEnd);
  if (filter->GetAbortExecute())
  {
    return false;
  }
  std::vector<unsigned char> grown(static_cast<size_t>(total));
  GrowAlongX(band, grown, dims, m);
  filter->UpdateProgress(GrowXProgressEnd);
  GrowAcrossRows(grown, band, dims, m, nx, ny, false);
  filter->UpdateProgress(GrowYProgressEnd);
  GrowAcrossRows(band, grown, dims, m, nxy, nz, true);
  band.swap(grown);
  grown = std::vector<unsigned char>();
  MarkOutsideBoxes(points, outside, origin, s, dims, m, band);
  filter->UpdateProgress(BandProgressEnd);
  return !filter->GetAbortExecute();
}
}

vtkOrientedPointSetDistanceFilter2::vtkOrientedPointSetDistanceFilter2() = default;
vtkOrientedPointSetDistanceFilter2::~vtkOrientedPointSetDistanceFilter2() = default;

vtkImageData* vtkOrientedPointSetDistanceFilter2::GetWeightVolume()
{
  return this->WeightVolume;
}

void vtkOrientedPointSetDistanceFilter2::SetInputDistances(vtkImageData* distances)
{
  if (this->InputDistances != distances)
  {
    this->InputDistances = distances;
    this->Modified();
  }
}

int vtkOrientedPointSetDistanceFilter2::FillInputPortInformation(int, vtkInformation* info)
{
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkDataSet");
  return 1;
}

bool vtkOrientedPointSetDistanceFilter2::ComputeGeometry(
  vtkDataSet* input, int extent[6], double origin[3], double& spacing)
{
  if (this->ComputeMode == 1)
  {
    if (!this->InputDistances)
    {
      return false;
    }
    int dims[3];
    this->InputDistances->GetDimensions(dims);
    this->InputDistances->GetOrigin(origin);
    spacing = this->InputDistances->GetSpacing()[0];
    for (int a = 0; a < 3; ++a)
    {
      extent[2 * a] = 0;
      extent[2 * a + 1] = dims[a] - 1;
    }
    return true;
  }
  if (!input || input->GetNumberOfPoints() < 1)
  {
    return false;
  }
  double bounds[6];
  input->GetBounds(bounds);
  const double d[3] = { bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4] };
  spacing = std::min(d[0], std::min(d[1], d[2])) / this->MinSideVoxels;
  if (!(spacing > 0) || !std::isfinite(spacing))
  {
    return false;
  }
  const int pad = static_cast<int>(this->PadVoxels);
  double voxels = 1;
  for (int a = 0; a < 3; ++a)
  {
    const double last = std::trunc(2.0 * pad + d[a] / spacing) + 1;
    if (!(last >= 0) || last > MaximumSideVoxels)
    {
      return false;
    }
    extent[2 * a] = 0;
    extent[2 * a + 1] = static_cast<int>(last);
    voxels *= last + 1;
    origin[a] = bounds[2 * a] - pad * spacing;
  }
  return voxels <= MaximumVoxels;
}

int vtkOrientedPointSetDistanceFilter2::RequestInformation(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkDataSet* input = vtkDataSet::GetData(inputVector[0]);
  int extent[6] = { 0, -1, 0, -1, 0, -1 };
  double origin[3] = { 0, 0, 0 };
  double spacing = 1;
  if (!this->ComputeGeometry(input, extent, origin, spacing))
  {
    std::fill(extent, extent + 6, 0);
    spacing = 1;
  }
  const double spacings[3] = { spacing, spacing, spacing };
  outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent, 6);
  outInfo->Set(vtkDataObject::ORIGIN(), origin, 3);
  outInfo->Set(vtkDataObject::SPACING(), spacings, 3);
  vtkDataObject::SetPointDataActiveScalarInfo(outInfo, VTK_DOUBLE, 1);
  return 1;
}

// The volume being made: its grid, the input's points and normals, the
// previous distances (ComputeMode 1), the narrow band and the output's
// values.
struct vtkOrientedPointSetDistanceFilter2::Volume
{
  vtkDoubleArray* Previous = nullptr;
  vtkNew<vtkPoints> Points;
  vtkIdType NumberOfPoints = 0;
  std::vector<double> Normals;
  int Extent[6];
  double Origin[3];
  double Spacing = 0;
  int Nx = 0, Ny = 0, Nz = 0;
  vtkIdType Nxy = 0, Total = 0;
  double* Out = nullptr;
  double* Weight = nullptr;
  std::vector<unsigned char> Band;
};

int vtkOrientedPointSetDistanceFilter2::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkDataSet* input = vtkDataSet::GetData(inputVector[0]);
  vtkImageData* output = vtkImageData::GetData(outputVector);
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output");
    return 0;
  }
  output->Initialize();

  Volume volume;
  if (!this->PrepareVolume(input, volume))
  {
    return 0;
  }
  this->SampleSpacing = volume.Spacing;

  try
  {
    if (!this->PrepareOutput(input, output, volume))
    {
      output->Initialize();
      return 0;
    }
    // The input's own points describe the same coordinates as the copy.
    vtkPointSet* pointSet = vtkPointSet::SafeDownCast(input);
    const orvane::NearestNeighbourTable* table =
      this->NeighbourTable && pointSet && this->NeighbourTable->Describes(pointSet->GetPoints())
      ? this->NeighbourTable.get()
      : nullptr;
    std::unique_ptr<orvane::PointNeighbourSearch> ownSearch;
    if (!table)
    {
      ownSearch = std::make_unique<orvane::PointNeighbourSearch>(volume.Points);
    }
    const orvane::PointNeighbourSearch& search = table ? table->GetSearch() : *ownSearch;

    // An aborted run leaves no output behind.
    if ((this->ComputeMode != 0 && !this->MarkNarrowBand(volume)) ||
      !this->ComputeDistances(volume, search))
    {
      output->Initialize();
      this->WeightVolume = nullptr;
      return 1;
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Out of memory making a distance volume of " << volume.Total << " voxels");
    output->Initialize();
    return 0;
  }
  return 1;
}

bool vtkOrientedPointSetDistanceFilter2::PrepareVolume(vtkDataSet* input, Volume& volume)
{
  if (this->ComputeMode == 1 && !this->InputDistances)
  {
    vtkErrorMacro("Problem with input distances: ComputeMode 1 needs InputDistances");
    return false;
  }
  if (this->ComputeMode == 1)
  {
    volume.Previous =
      vtkDoubleArray::SafeDownCast(this->InputDistances->GetPointData()->GetScalars());
    if (!volume.Previous || volume.Previous->GetNumberOfComponents() != 1 ||
      volume.Previous->GetNumberOfTuples() != this->InputDistances->GetNumberOfPoints())
    {
      vtkErrorMacro("Problem with input distances: InputDistances needs one double per voxel");
      return false;
    }
  }
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();
  volume.NumberOfPoints = numberOfPoints;
  vtkPoints* points = volume.Points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(numberOfPoints);
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    points->SetPoint(i, input->GetPoint(i));
  }
  if (!orvane::AllPointsFinite(points))
  {
    vtkErrorMacro("Input has non-finite point coordinates");
    return false;
  }
  if (!this->ComputeGeometry(input, volume.Extent, volume.Origin, volume.Spacing))
  {
    vtkErrorMacro("Cannot make a volume for this input: it needs points with a positive extent "
                  "along every axis and a volume of at most "
      << MaximumVoxels << " voxels");
    return false;
  }
  volume.Nx = volume.Extent[1] + 1;
  volume.Ny = volume.Extent[3] + 1;
  volume.Nz = volume.Extent[5] + 1;
  volume.Nxy = static_cast<vtkIdType>(volume.Nx) * volume.Ny;
  volume.Total = volume.Nxy * volume.Nz;
  return true;
}

bool vtkOrientedPointSetDistanceFilter2::PrepareOutput(
  vtkDataSet* input, vtkImageData* output, Volume& volume)
{
  const double s = volume.Spacing;
  output->SetExtent(volume.Extent);
  output->SetOrigin(volume.Origin);
  output->SetSpacing(s, s, s);
  output->AllocateScalars(VTK_DOUBLE, 1);
  volume.Out = vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars())->GetPointer(0);
  orvane::LogInfo() << "Created output volume of dimensions: (" << volume.Nx << ", " << volume.Ny
                    << ", " << volume.Nz << ") size: " << volume.Total;
  orvane::LogDebug() << "Samplespacing " << s;

  vtkDataArray* normalArray = input->GetPointData()->GetNormals();
  if (!normalArray || normalArray->GetNumberOfComponents() != 3 ||
    normalArray->GetNumberOfTuples() != volume.NumberOfPoints)
  {
    vtkErrorMacro("No normals found: the input needs point normals");
    return false;
  }
  volume.Normals.resize(3 * static_cast<size_t>(volume.NumberOfPoints));
  for (vtkIdType i = 0; i < volume.NumberOfPoints; ++i)
  {
    normalArray->GetTuple(i, &volume.Normals[3 * i]);
  }

  if (this->CreateWeightVolume)
  {
    this->WeightValueHigh = std::max(this->WeightValueHigh, MinimumWeightVoxels * s);
    orvane::LogDebug() << "Using weight value high: " << this->WeightValueHigh;
    this->WeightVolume = vtkSmartPointer<vtkImageData>::New();
    this->WeightVolume->CopyStructure(output);
    vtkNew<vtkDoubleArray> weights;
    weights->SetNumberOfValues(volume.Total);
    this->WeightVolume->GetPointData()->SetScalars(weights);
    volume.Weight = weights->GetPointer(0);
  }

  this->LogSearch();
  if (this->NumberOfDistances < 1 && (this->SearchMode == 1 || this->ComputeMode == 0))
  {
    vtkErrorMacro("NumberOfDistances must be at least 1, not " << this->NumberOfDistances);
    return false;
  }
  return true;
}

void vtkOrientedPointSetDistanceFilter2::LogSearch() const
{
  static const char* const modeLines[] = { nullptr, nullptr,
    "Computing distances using median of projected distances",
    "Computing distances using average of projected distances",
    "Computing distances using average of Euclidean distances",
    "Computing distances using median of Euclidean distances" };
  if (modeLines[this->DistanceMode])
  {
    orvane::LogDebug() << modeLines[this->DistanceMode];
  }
  if (this->SearchMode == 1)
  {
    orvane::LogDebug() << "Using nearest neighbour search mode with " << this->NumberOfDistances
                       << " neighbours to be found";
  }
  else
  {
    orvane::LogDebug() << "Using search radius of " << this->SearchRadius
                       << " to locate neighbours";
  }
}

bool vtkOrientedPointSetDistanceFilter2::MarkNarrowBand(Volume& volume)
{
  const double s = volume.Spacing;
  orvane::LogDebug() << "Marking narrow band with " << volume.NumberOfPoints << " points.";
  const long long m =
    static_cast<long long>(std::max(MinimumBandVoxels, this->WeightValueHigh / s + 1));
  orvane::LogDebug() << "Mark size " << m << " voxels";
  const int dims[3] = { volume.Nx, volume.Ny, volume.Nz };
  const double* pointData = vtkDoubleArray::SafeDownCast(volume.Points->GetData())->GetPointer(0);
  if (!MarkBand(pointData, volume.NumberOfPoints, volume.Origin, s, dims, m, volume.Band, this))
  {
    return false;
  }
  vtkIdType count = 0;
  for (const unsigned char marked : volume.Band)
  {
    count += marked;
  }
  orvane::LogDebug() << "Narrow band consists of " << count << " voxels";
  return true;
}

bool vtkOrientedPointSetDistanceFilter2::ComputeDistances(
  const Volume& volume, const orvane::PointNeighbourSearch& search)
{
  const int computeMode = this->ComputeMode;
  if (computeMode == 0)
  {
    orvane::LogDebug() << "Computing distances in full volume (" << volume.Total << " voxels)";
  }
  else if (computeMode == 1)
  {
    orvane::LogDebug()
      << "Computing distances in band and interpolate the rest from lower resolution";
  }
  else
  {
    orvane::LogDebug() << "Computing distances in band and set the rest to 0";
  }
  const double* pointData = vtkDoubleArray::SafeDownCast(volume.Points->GetData())->GetPointer(0);
  const DistanceSetup setup{ &search, pointData, volume.Normals.data(), this->SearchMode,
    this->NumberOfDistances, this->SearchRadius, this->DistanceMode, this->WeightValueHigh };
  const double* previousValues = volume.Previous ? volume.Previous->GetPointer(0) : nullptr;
  const bool nearestMode = this->SearchMode == 1;
  const int nx = volume.Nx, ny = volume.Ny;
  const vtkIdType nxy = volume.Nxy;
  const double s = volume.Spacing;
  const double* origin = volume.Origin;
  const std::vector<unsigned char>& band = volume.Band;
  double* out = volume.Out;
  double* weight = volume.Weight;
  vtkSMPThreadLocal<DistanceScratch> scratches;
  const vtkIdType rows = static_cast<vtkIdType>(ny) * volume.Nz;
  // The voxels, row by row in parallel, in batches of rows with a progress
  // report and a look at the abort flag after each.
  return orvane::smp::ForWithProgress(
    this, 0, rows, band.empty() ? 0.0 : BandProgressEnd, 1.0,
    [&](vtkIdType rowBegin, vtkIdType rowEnd) {
      DistanceScratch& scratch = scratches.Local();
      for (vtkIdType row = rowBegin; row < rowEnd; ++row)
      {
        const vtkIdType y = row % ny;
        const vtkIdType z = row / ny;
        // Along a row the n-th nearest distance grows by at most one
        // voxel size per voxel, which bounds each search by the last.
        double hint = std::numeric_limits<double>::infinity();
        for (int x = 0; x < nx; ++x)
        {
          hint += s;
          const vtkIdType v = x + nx * y + nxy * z;
          const double centre[3] = { origin[0] + x * s, origin[1] + y * s, origin[2] + z * s };
          double distance = 0, w = 0;
          if (computeMode == 0)
          {
            if (!VoxelDistance(setup, centre, nearestMode, scratch, distance, w, hint) &&
              !nearestMode)
            {
              VoxelDistance(setup, centre, true, scratch, distance, w, hint);
            }
          }
          else if (!band[v] ||
            !VoxelDistance(setup, centre, nearestMode, scratch, distance, w, hint))
          {
            distance = computeMode == 1 ? previousValues[v] : 0.0;
            w = 0;
          }
          out[v] = distance;
          if (weight)
          {
            weight[v] = w;
          }
        }
      }
    },
    // Rows differ much in cost (near the points or in the band, or not),
    // so a batch sized after cheaper rows can last several times longer.
    orvane::smp::SecondsPerBatch / 2);
}

void vtkOrientedPointSetDistanceFilter2::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Sample Spacing:" << this->SampleSpacing << "\n";
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "WeightValueHigh: " << this->WeightValueHigh << "\n";
  os << indent << "SearchMode: " << this->SearchMode << "\n";
  os << indent << "NumberOfDistances: " << this->NumberOfDistances << "\n";
  os << indent << "DistanceMode: " << this->DistanceMode << "\n";
  os << indent << "ComputeMode: " << this->ComputeMode << "\n";
  os << indent << "CreateWeightVolume: " << this->CreateWeightVolume << "\n";
  os << indent << "WeightVolume: " << this->WeightVolume.Get() << "\n";
  os << indent << "InputDistances: " << this->InputDistances.Get() << "\n";
  os << indent << "MinSideVoxels: " << this->MinSideVoxels << "\n";
  os << indent << "PadVoxels: " << this->PadVoxels << "\n";
  os << indent << "NeighbourTable: " << (this->NeighbourTable ? "set" : "none") << "\n";
}

void vtkOrientedPointSetDistanceFilter2::SetNeighbourTable(
  std::shared_ptr<const orvane::NearestNeighbourTable> table)
{
  if (table != this->NeighbourTable)
  {
    this->NeighbourTable = std::move(table);
    this->Modified();
  }
}
