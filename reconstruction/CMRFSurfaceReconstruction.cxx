#include "CMRFSurfaceReconstruction.h"

#include "IsoSurface.h"
#include "MeshChecks.h"
#include "NearestNeighbourTable.h"
#include "PointNeighbourSearch.h"
#include "RobustStatistics.h"
#include "SMPBatches.h"
#include "SpatialOrder.h"
#include "SymmetricEigen3.h"
#include "vtkCropPolyData.h"
#include "vtkDistanceFieldMRFRegularisation.h"
#include "vtkOrientedPointSetDistanceFilter2.h"
#include "vtkPolyDataMarkCoveredCells.h"
#include "vtkPolyDataOrientNormalsByVoting.h"
#include "vtkPolyDataOrientNormalsOutward.h"
#include "vtkPolyDataPCANormals.h"

#include <AtomicFileWrite.h>
#include <Log.h>
#include <Progress.h>
#include <VTKErrorCapture.h>

#include <vtkAlgorithm.h>
#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkClipPolyData.h>
#include <vtkCubeSource.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkImplicitVolume.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkTimerLog.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLImageDataWriter.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

namespace orvane
{
namespace
{
// Fewest points the statistics and the distance field can work with.
constexpr vtkIdType MinimumPoints = 5;
// The kinds of input (CMRFSurfaceReconstructionParameters::InputType).
enum InputKind
{
  PointsWithoutNormals = 0,
  PointsWithApproximateNormals = 1,
  PointsWithGoodNormals = 2,
  MeshWithoutNormals = 3,
  MeshWithApproximateNormals = 4,
  MeshWithGoodNormals = 5,
};
// Row size of the nearest-point table of the statistics alone: a point and
// its nearest neighbour.
constexpr int StatisticsRowSize = 2;
// The progress of the normals: cleaning the points or the mesh normals up
// to NormalsPreparedAt, the PCA fits up to NormalsFittedAt, the voting the
// rest.
constexpr double NormalsPreparedAt = 0.1;
constexpr double NormalsFittedAt = 0.6;
// Where the voting ends when the outward orientation follows it.
constexpr double NormalsOrientedAt = 0.9;
// The outward orientation's voxels are this many mean neighbour distances.
constexpr double OutwardVoxelsPerSpacing = 2.0;
// The PCA's search mode that takes the PointsPerNormal nearest points.
constexpr int PCANearestPointsSearch = 1;
// Largest share of variance along the normal, in percent, that a PCA fit may
// have when the orientation is propagated (larger neighbourhoods on noisy
// points spread more along the normal).
constexpr double PropagationMax3EigenValue = 25.0;
/// Fewest ICM sweeps of a refinement level.
constexpr int MinimumLevelIterations = 12;
/// Nearest points each point's orientation propagates from.
constexpr int PropagationNeighbours = 10;
// The number of the coarse volume among the levels of the distance field
// (in the names of their diagnostic files); the refinement levels follow.
constexpr int CoarseLevel = 0;
// Levels of the refinement after which it ends in any case.
constexpr int MaximumLevels = 20;
// Times the normal estimation may double its search radius when too few
// consistently oriented normals are left.
constexpr int MaximumNormalWidenings = 2;
// Enlargements of a level's voxel size by 10 % before giving up on fitting
// it into the voxel budget (1.1^1000 is beyond any extent).
constexpr int MaximumEnlargements = 1000;
// Voxels per side beyond any budget; keeps the voxel count of a level
// within range when a tiny MinCellSize is given.
constexpr double MaximumSide = 1 << 20;
// Each refinement level divides the voxel size of the one before by this.
constexpr double RefinementFactor = 2;
// A level that does not fit MaxVoxels has its voxel size enlarged by this
// factor, as often as it takes (see MaximumEnlargements).
constexpr double SpacingEnlargement = 1.1;
// The refinement ends before a level with less than this many times the
// voxels of the one before: it would add little but time. So does a last
// level at MinCellSize, short of a full halving, whose voxels are not at
// least FinestStep times finer than the level before.
constexpr double MinimumLevelGrowth = 1.5;
constexpr double FinestStep = 4.0 / 3.0;
// With BandedICMFromSecondLevel the regularisation sweeps only the band
// around the surface from this refinement level on.
constexpr int FirstBandedLevel = 2;
// Each refinement level has the ICM sweeps of the one before divided by
// this (but at least MinimumLevelIterations).
constexpr int LevelIterationsDivisor = 4;
// Conjugate-gradient tolerance of the coarse volume, and of the first
// refinement level; each further level multiplies the tolerance of the one
// before by CGToleranceReduction while that is above CGToleranceFloor.
constexpr double CoarseCGTolerance = 2.0;
constexpr double FirstLevelCGTolerance = 1.0;
constexpr double CGToleranceReduction = 0.25;
constexpr double CGToleranceFloor = 0.1;
// The sweeps stop once the field changes less than this share of the
// diagonal of the points (root mean square), about 1e-6 for an object of
// unit size, so that the stop follows the scale of the data.
constexpr double MinimumChangeOfDiagonal = 5e-7;
// The coarse volume has this many voxels along the smallest extent of the
// points.
constexpr int CoarseMinSideVoxels = 8;
// The distance filter's search mode that takes the NumberOfDistances
// nearest points of every voxel.
constexpr int NearestPointsSearch = 1;
// The distance filter's compute modes: the whole volume, its geometry from
// the points (the coarse volume); a band around the points over the
// upsampled field of the level before, which it keeps elsewhere (every
// refinement level).
constexpr int WholeVolumeMode = 0;
constexpr int BandOverPreviousMode = 1;
// Row size of a nearest-point table with no rows: only its search tree,
// for the distance filter's own queries.
constexpr int SearchTreeOnly = 0;
// The progress of a level: upsampling the field up to LevelUpsampledAt,
// the distances up to LevelDistancesAt, the regularisation the rest (the
// coarse volume has no upsampling).
// A coarse field that takes more than this share of the volume's border as
// inside is turned inside out (the normals pointed inward).
constexpr double InsideOutBorderShare = 0.5;
constexpr double LevelUpsampledAt = 0.1;
constexpr double LevelDistancesAt = 0.5;
// Levels of the diagnostic files: a file of level L is written when
// DebugLevel > L. The results (the cropped surfaces), the product of each
// stage (the statistics, the oriented normals, the distance field, the
// surface), and the details within the stages.
constexpr int ResultFiles = 0;
constexpr int StageFiles = 1;
constexpr int DetailFiles = 2;

// Suffixes of the files that mark a stage as done when resuming.
const char* const RawSuffix = "_raw.vtk";
// ComputeStatisticsStage looks for this file without asking for a resume tag: it is skipped when
// ComputeStatistics is off and the file exists.
const char* const StatisticsSuffix = "_PointCloudStatistics.txt";
// A stage skipped because of its file leaves its member empty. The later stages then load this
// file, the distance field or the surface when they need it.
const char* const OrientedNormalsSuffix = "_Orientednormals.vtk";
const char* const DistanceFieldSuffix = "_MRFDistanceField.vti";
const char* const SurfaceSuffix = "_MRFSurface.vtk";
// Holds the labelled surface before anything is cut away. It needs a DebugLevel above 2, while the
// files of the earlier stages need only one above 1.
const char* const MarkedSuffix = "_MRFSurface_marked.vtk";

bool FileExists(const std::string& path)
{
  // The overload with an error code does not throw for a path that cannot be examined. Such a
  // path, like a directory, counts as no file.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

/// Runs `filter` with its errors captured (the first becomes the reason)
/// and, with `progress`, its progress mapped onto [from, to] of the current
/// stage and its abort flag raised on a cancel.
bool RunFilter(vtkAlgorithm* filter, const std::string& what, std::string& reason,
  orvane::Progress* progress, double from = 0, double to = 1)
{
  // VTK reports shift + scale * progress, so with the range 0.6 to 1.0 a filter that is half done
  // shows as 0.8. Filters that share a stage get adjoining ranges, which keeps the progress from
  // running backwards.
  filter->SetProgressShiftScale(from, to - from);
  return orvane::UpdateFilter(filter, what, reason, progress);
}

/// Writes a diagnostic file through a temporary file beside it, so that a
/// failed write never leaves a half-written file; a failure is a warning,
/// the run goes on.
void WriteFile(const std::string& path, const std::function<bool(const std::string&)>& write)
{
  std::string error;
  if (!orvane::WriteFileAtomically(path, write, &error))
  {
    orvane::LogWarning() << "Could not write to " << path << ": " << error;
  }
}

void WriteTextFile(const std::string& path, const std::string& content)
{
  WriteFile(path, [&content](const std::string& temporary) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Buffered text reaches the file only here, so a full disk shows in the stream state tested
    // next and fails the write.
    out.flush();
    return static_cast<bool>(out);
  });
}

/// Writes with a VTK writer; any error the writer reports fails the write.
template<class Writer>
bool WriteWithVTK(Writer* writer, const std::string& temporary)
{
  // The capture has to watch the writer before Write runs. The file counts as written only if
  // Write returns 1 and no error was reported on the way.
  orvane::VTKErrorCapture capture;
  capture.Watch(writer);
  writer->SetFileName(temporary.c_str());
  return writer->Write() == 1 && !capture.HasError();
}

void WritePolyDataFile(vtkPolyData* polyData, const std::string& path)
{
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(polyData);
  writer->SetFileTypeToBinary();
  WriteFile(path,
    [&writer](const std::string& temporary) { return WriteWithVTK(writer.Get(), temporary); });
}

void WriteImageFile(vtkImageData* image, const std::string& path)
{
  vtkNew<vtkXMLImageDataWriter> writer;
  writer->SetInputData(image);
  WriteFile(path,
    [&writer](const std::string& temporary) { return WriteWithVTK(writer.Get(), temporary); });
}

/// Reads a legacy VTK poly data file; false, with the reason "could not
/// read " and the path, when that is not possible.
bool ReadPolyDataFile(
  const std::string& path, vtkSmartPointer<vtkPolyData>& result, std::string& reason)
{
  // Set before the first attempt so that every early return carries it. It stays set on success
  // too, so callers must go by the return value and not by an empty reason.
  reason = "could not read " + path;
  if (!FileExists(path))
  {
    return false;
  }
  vtkNew<vtkPolyDataReader> reader;
  reader->SetFileName(path.c_str());
  std::string why;
  if (!reader->IsFilePolyData() || !orvane::UpdateFilter(reader, "reading", why))
  {
    orvane::LogDebug() << "Could not read " << path << ": " << why;
    return false;
  }
  result = vtkSmartPointer<vtkPolyData>::New();
  // The copy shares the reader's arrays by reference count, so the data outlive the reader at no
  // cost in memory.
  result->ShallowCopy(reader->GetOutput());
  return true;
}

/// Reads a VTK XML image file holding a distance volume.
bool ReadImageFile(
  const std::string& path, vtkSmartPointer<vtkImageData>& result, std::string& reason)
{
  reason = "could not read " + path;
  vtkNew<vtkXMLImageDataReader> reader;
  std::string why;
  bool read = FileExists(path) && reader->CanReadFile(path.c_str());
  if (read)
  {
    reader->SetFileName(path.c_str());
    // A volume without point scalars counts as unreadable, because the scalars are the distances
    // that the surface is taken from.
    read = orvane::UpdateFilter(reader, "reading", why) &&
      reader->GetOutput()->GetPointData()->GetScalars();
  }
  if (!read)
  {
    orvane::LogDebug() << "Could not read " << path << (why.empty() ? "" : ": ") << why;
    return false;
  }
  result = vtkSmartPointer<vtkImageData>::New();
  result->ShallowCopy(reader->GetOutput());
  return true;
}

/// Values with 10 significant digits, each followed by a blank.
std::string FormatValues(const double* values, int count)
{
  std::ostringstream text;
  text << std::setprecision(10);
  for (int i = 0; i < count; ++i)
  {
    text << values[i] << " ";
  }
  return text.str();
}

std::string FormatSpacing(vtkImageData* image)
{
  std::ostringstream text;
  // Only the x spacing is written. The refinement levels are made with the same spacing along all
  // three axes.
  text << std::setprecision(10) << image->GetSpacing()[0];
  return text.str();
}

/// A free-standing copy of a filter's output image, so that the filter and
/// everything it holds can be released.
vtkSmartPointer<vtkImageData> TakeImage(vtkImageData* image)
{
  auto copy = vtkSmartPointer<vtkImageData>::New();
  // The voxel array is shared, not duplicated. Once the filter is gone, this image is what keeps
  // it alive.
  copy->ShallowCopy(image);
  return copy;
}

void RemovePointScalars(vtkPolyData* polyData)
{
  vtkPointData* pointData = polyData->GetPointData();
  vtkDataArray* scalars = pointData->GetScalars();
  for (int i = 0; scalars && i < pointData->GetNumberOfArrays(); ++i)
  {
    // The array is found by identity, so this also works for scalars without a name. The loop must
    // end after the removal, as the indices of the arrays behind it have shifted.
    if (pointData->GetAbstractArray(i) == scalars)
    {
      pointData->RemoveArray(i);
      break;
    }
  }
}

/// The first problem that makes a point set unusable for the statistics and
/// the normals, or an empty text.
std::string CheckPointSet(vtkPolyData* points)
{
  if (!points || points->GetNumberOfPoints() == 0)
  {
    return "the input has no points";
  }
  if (!orvane::AllPointsFinite(points->GetPoints()))
  {
    return "the input has points with non-finite coordinates";
  }
  return std::string();
}

/// Distances from every point to its nearest distinct neighbour, in point
/// order; coincident points give no distance. With `progress` the search
/// runs in batches with a report after each; false when it was cancelled.
/// A table of the points with rows of two or more gives them directly.
bool NeighbourDistances(vtkPoints* points, std::vector<double>& positive,
  orvane::Progress* progress, const NearestNeighbourTable* table = nullptr)
{
  const vtkIdType n = points->GetNumberOfPoints();
  if (table && table->Describes(points) && table->GetRowSize() >= std::min<vtkIdType>(2, n))
  {
    std::vector<double> distance(static_cast<size_t>(n), 0.0);
    if (table->GetRowSize() >= 2)
    {
      vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
        double p[3], q[3];
        for (vtkIdType id = begin; id < end; ++id)
        {
          points->GetPoint(id, p);
          points->GetPoint(table->Row(id)[1], q);
          distance[static_cast<size_t>(id)] = std::sqrt(vtkMath::Distance2BetweenPoints(p, q));
        }
      });
    }
    positive.clear();
    positive.reserve(static_cast<size_t>(n));
    std::copy_if(distance.begin(), distance.end(), std::back_inserter(positive),
      [](double d) { return d > 0; });
    return true;
  }
  PointNeighbourSearch search(points);
  const std::vector<vtkIdType> order = search.SpatialOrder();
  std::vector<double> distance(static_cast<size_t>(n), 0.0);
  vtkSMPThreadLocal<PointNeighbourSearch::Scratch> scratch;
  vtkSMPThreadLocal<std::vector<vtkIdType>> found;
  const bool complete = orvane::smp::ForInBatches(
    0, n,
    [&](vtkIdType begin, vtkIdType end) {
      PointNeighbourSearch::Scratch& local = scratch.Local();
      std::vector<vtkIdType>& ids = found.Local();
      for (vtkIdType i = begin; i < end; ++i)
      {
        const vtkIdType id = order[static_cast<size_t>(i)];
        double p[3], q[3];
        points->GetPoint(id, p);
        search.FindClosestN(p, 2, ids, local);
        if (ids.size() == 2)
        {
          points->GetPoint(ids[1], q);
          distance[static_cast<size_t>(id)] = std::sqrt(vtkMath::Distance2BetweenPoints(p, q));
        }
      }
    },
    [&](vtkIdType done) {
      orvane::ReportProgress(progress, static_cast<double>(done) / static_cast<double>(n));
      return !orvane::IsCancelled(progress);
    });
  if (!complete || orvane::IsCancelled(progress))
  {
    return false;
  }
  positive.clear();
  positive.reserve(distance.size());
  for (double d : distance)
  {
    if (d > 0)
    {
      positive.push_back(d);
    }
  }
  return true;
}

// Spread of the nearest-neighbour distances, in the units of the points. The adaptive parameters
// use only Mean and SDev; the other values go to the log or the statistics file.
struct NeighbourStatistics
{
  double Min = 0;
  double Max = 0;
  double Mean = 0;
  double SDev = 0;
  double Median = 0;
  double RMS = 0;
  double Fractile5 = 0;
  double Fractile95 = 0;
  double Fractile99 = 0;
};

/// Statistics of the neighbour distances of `points`; false when fewer than
/// two points lie apart, or with `reason` "Cancelled" when the progress
/// handle was cancelled.
bool ComputeNeighbourStatistics(vtkPoints* points, NeighbourStatistics& stats,
  orvane::Progress* progress, std::string& reason, const NearestNeighbourTable* table = nullptr)
{
  std::vector<double> distances;
  if (!NeighbourDistances(points, distances, progress, table))
  {
    // The reason is set only for a cancel. Callers read false with an empty reason as "all points
    // coincide", so a new kind of failure needs its own text.
    reason = orvane::CancelledMessage;
    return false;
  }
  if (distances.empty())
  {
    return false;
  }
  const double count = static_cast<double>(distances.size());
  double sum = 0, sum2 = 0;
  stats.Min = distances.front();
  stats.Max = distances.front();
  for (double d : distances)
  {
    sum += d;
    sum2 += d * d;
    stats.Min = std::min(stats.Min, d);
    stats.Max = std::max(stats.Max, d);
  }
  stats.Mean = sum / count;
  // A second pass over the deviations avoids subtracting two nearly equal sums, which would lose
  // digits when the spacing is regular. The divisor is the full count: distances 1 and 3 give mean
  // 2, SDev 1 and RMS 2.236.
  double deviation2 = 0;
  for (double d : distances)
  {
    deviation2 += (d - stats.Mean) * (d - stats.Mean);
  }
  stats.SDev = std::sqrt(deviation2 / count);
  stats.RMS = std::sqrt(sum2 / count);
  Fractile(distances, 0.05, stats.Fractile5);
  Fractile(distances, 0.95, stats.Fractile95);
  Fractile(distances, 0.99, stats.Fractile99);
  Fractile(distances, 0.50, stats.Median);
  return true;
}

// The noise of a cloud is judged from up to NoiseSamples points spread over
// it by id, each with its NoiseNeighbours nearest points: the median of the
// root of the smallest variance of those points, in mean point spacings.
constexpr vtkIdType NoiseSamples = 20000;
constexpr int NoiseNeighbours = 11;
// Noise up to QuietNoise spacings (a clean surface, randomly sampled, has
// about a tenth) takes the quiet neighbourhood; from NoisyNoise on the
// given one; in between a mix of the two.
constexpr double QuietNoise = 0.15;
constexpr double NoisyNoise = 0.45;
constexpr double QuietRadiusFactor = 1.5;
constexpr int QuietMinimumNeighbours = 15;
constexpr double QuietMinCellSizeFactor = 1.0;

/// The noise of `points` in mean spacings `spacing` (see NoiseSamples); -1
/// when it cannot be judged (fewer points than NoiseNeighbours). `table`, when given, holds rows of
/// at least NoiseNeighbours of these points.
double NoiseInSpacings(vtkPoints* points, const NearestNeighbourTable* table, double spacing)
{
  const vtkIdType n = points->GetNumberOfPoints();
  if (n < NoiseNeighbours || !(spacing > 0))
  {
    return -1;
  }
  std::unique_ptr<PointNeighbourSearch> search;
  if (!table || table->GetRowSize() < NoiseNeighbours)
  {
    search = std::make_unique<PointNeighbourSearch>(points);
  }
  const vtkIdType stride = std::max<vtkIdType>(1, n / NoiseSamples);
  const vtkIdType samples = (n + stride - 1) / stride;
  std::vector<double> roughness(static_cast<size_t>(samples), 0.0);
  vtkSMPTools::For(0, samples, [&](vtkIdType begin, vtkIdType end) {
    PointNeighbourSearch::Scratch scratch;
    std::vector<vtkIdType> ids;
    double x[3], q[3];
    for (vtkIdType s = begin; s < end; ++s)
    {
      const vtkIdType i = s * stride;
      ids.clear();
      if (search)
      {
        points->GetPoint(i, x);
        search->FindClosestN(x, NoiseNeighbours, ids, scratch);
      }
      else
      {
        const std::int32_t* row = table->Row(i);
        ids.assign(row, row + NoiseNeighbours);
      }
      double centre[3] = { 0, 0, 0 };
      for (const vtkIdType j : ids)
      {
        points->GetPoint(j, q);
        for (int a = 0; a < 3; ++a)
        {
          centre[a] += q[a] / static_cast<double>(ids.size());
        }
      }
      double covariance[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
      for (const vtkIdType j : ids)
      {
        points->GetPoint(j, q);
        for (int a = 0; a < 3; ++a)
        {
          for (int b = a; b < 3; ++b)
          {
            covariance[a][b] +=
              (q[a] - centre[a]) * (q[b] - centre[b]) / static_cast<double>(ids.size());
          }
        }
      }
      double eigenvalues[3], smallest[3];
      if (SmallestEigenvector(covariance, eigenvalues, smallest))
      {
        roughness[static_cast<size_t>(s)] = std::sqrt(std::max(eigenvalues[2], 0.0));
      }
    }
  });
  const auto middle = roughness.begin() + static_cast<std::ptrdiff_t>(roughness.size() / 2);
  std::nth_element(roughness.begin(), middle, roughness.end());
  return *middle / spacing;
}

// Given normals count as pointing into the object in part when the outward
// orientation would turn more than InwardGivenShare of them, but not nearly
// all (all inward the distance field finds out and turns).
constexpr double InwardGivenShare = 0.05;
constexpr double AllInwardShare = 0.95;
// After the voting with approximate normals, a point whose normal is this
// cosine or more from its own given normal's opposite takes the given side.
constexpr double GivenSideCosine = 0.5;

/// Turns every normal of `normals` that points against the given normal of
/// the nearest point of `given` by GivenSideCosine or more: the voting
/// decides a whole clique by its majority, and the points of a clique that
/// wraps around a thin part or a sparse region would otherwise keep a side
/// their own normals deny. Returns the number turned.
vtkIdType TurnAgainstGiven(vtkPolyData* normals, vtkPolyData* given)
{
  vtkDataArray* own = normals->GetPointData()->GetNormals();
  vtkDataArray* reference = given ? given->GetPointData()->GetNormals() : nullptr;
  if (!own || !reference || given->GetNumberOfPoints() < 1 ||
    reference->GetNumberOfTuples() != given->GetNumberOfPoints() ||
    !orvane::AllPointsFinite(given->GetPoints()))
  {
    return 0;
  }
  vtkNew<vtkDoubleArray> turned;
  turned->DeepCopy(own);
  const orvane::PointNeighbourSearch search(given->GetPoints());
  vtkPoints* points = normals->GetPoints();
  const vtkIdType n = normals->GetNumberOfPoints();
  std::vector<char> turn(static_cast<size_t>(n), 0);
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end; ++i)
    {
      double x[3], a[3], b[3];
      points->GetPoint(i, x);
      turned->GetTuple(i, a);
      reference->GetTuple(search.FindClosest(x), b);
      const double la = vtkMath::Norm(a), lb = vtkMath::Norm(b);
      turn[static_cast<size_t>(i)] =
        la > 0 && lb > 0 && vtkMath::Dot(a, b) <= -GivenSideCosine * la * lb;
    }
  });
  vtkIdType count = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (turn[static_cast<size_t>(i)])
    {
      double a[3];
      turned->GetTuple(i, a);
      turned->SetTuple3(i, -a[0], -a[1], -a[2]);
      ++count;
    }
  }
  if (count > 0)
  {
    normals->GetPointData()->SetNormals(turned);
  }
  return count;
}

/// The neighbourhood of the normals and the finest voxel size for noise of
/// `noise` spacings (see DetailFollowsNoise).
void FollowNoise(double noise, CMRFSurfaceReconstructionParameters& p)
{
  if (!p.DetailFollowsNoise || noise < 0)
  {
    return;
  }
  const double t = std::clamp((noise - QuietNoise) / (NoisyNoise - QuietNoise), 0.0, 1.0);
  auto toward = [t](double quiet, double given) {
    return given > quiet ? quiet + t * (given - quiet) : given;
  };
  if (p.PointsPerNormal <= 0)
  {
    p.NormalRadiusFactor = toward(QuietRadiusFactor, p.NormalRadiusFactor);
    p.MinimumNeighbours = static_cast<int>(
      std::lround(toward(QuietMinimumNeighbours, static_cast<double>(p.MinimumNeighbours))));
  }
  p.MinCellSizeFactor = toward(QuietMinCellSizeFactor, p.MinCellSizeFactor);
  orvane::LogInfo() << "Noise of about " << noise
                    << " point spacings: normals from the points within " << p.NormalRadiusFactor
                    << " spacings (at least " << p.MinimumNeighbours << "), voxels down to "
                    << p.MinCellSizeFactor << " spacings";
}

void SetAdaptiveParameters(
  const NeighbourStatistics& stats, vtkIdType n, CMRFSurfaceReconstructionParameters& p)
{
  // Overwrites whatever the caller had set for these six values, which ties the lengths among them
  // to the mean point spacing. With mean 2 and SDev 0.5 points up to 2 + 6 * 0.5 = 5 apart count
  // as neighbours in the orientation. The clique size is rounded down, so a small point set can
  // get 0.
  p.NormalRadius = p.NormalRadiusFactor * stats.Mean;
  p.MaxPlaneDistance = stats.Mean;
  p.MinCliqueSize = static_cast<int>(std::trunc(static_cast<double>(n) * p.MinCliqueFraction));
  p.CliqueNeighbourDistance = stats.Mean + 6 * stats.SDev;
  p.MinCellSize = stats.Mean * p.MinCellSizeFactor;
  p.LocalWeightMaxDist = stats.Mean * p.LocalWeightMaxDistFactor;
}

/// The adaptive parameters of `p`, one "name value" line each.
std::string AdaptiveParametersText(const CMRFSurfaceReconstructionParameters& p)
{
  std::ostringstream adaptive;
  adaptive << "NormalRadius " << p.NormalRadius << "\n"
           << "MaxPlaneDistance " << p.MaxPlaneDistance << "\n"
           << "MinCliqueSize " << p.MinCliqueSize << "\n"
           << "CliqueNeighbourDistance " << p.CliqueNeighbourDistance << "\n"
           << "MinCellSize " << p.MinCellSize << "\n"
           << "LocalWeightMaxDist " << p.LocalWeightMaxDist << "\n";
  return adaptive.str();
}

/// The neighbour distance statistics, one line each.
std::string StatisticsText(const NeighbourStatistics& stats)
{
  std::ostringstream statistics;
  statistics << "Point cloud neighbour point distances: \n"
             << " Min: " << stats.Min << "\n"
             << " Max: " << stats.Max << "\n"
             << " Average: " << stats.Mean << "\n"
             << " Sdev: " << stats.SDev << "\n"
             << " Median: " << stats.Median << "\n"
             << " RMS: " << stats.RMS << "\n"
             << " 5% fractile: " << stats.Fractile5 << "\n"
             << " 95% fractile: " << stats.Fractile95 << "\n"
             << " 99% fractile: " << stats.Fractile99 << "\n";
  return statistics.str();
}

/// Whether the input is points whose normals are estimated here.
bool EstimatesPointNormals(int type)
{
  return type == PointsWithoutNormals || type == PointsWithApproximateNormals;
}

/// Whether the normals keep every input point: they then share the nearest
/// points that the statistics find, and the input order.
bool KeepsEveryPoint(const CMRFSurfaceReconstructionParameters& p)
{
  return EstimatesPointNormals(p.InputType) && p.KeepAllPoints;
}

/// The geometry of the next refinement level.
struct LevelGeometry
{
  double Spacing = 0;
  /// At MinCellSize, less than FinestStep finer than the level before.
  bool ShortStep = false;
  double Origin[3] = { 0, 0, 0 };
  long long Size[3] = { 0, 0, 0 };
  // Each side is capped at 2^20, so the product is at most 2^60 and fits a long long. An int would
  // already overflow at 1300 voxels a side.
  long long Voxels = 0;
};

/// The geometry of the refinement level after `field`: half its voxel size
/// (but not below MinCellSize) over the point bounds, enlarged in steps of
/// 10 % until it fits MaxVoxels; or plain halving over the field's bounds.
LevelGeometry NextLevelGeometry(
  const CMRFSurfaceReconstructionParameters& p, vtkImageData* field, vtkPolyData* points)
{
  LevelGeometry level;
  const double half = field->GetSpacing()[0] / RefinementFactor;
  if (p.LimitLevelsByPointBounds)
  {
    double bounds[6];
    points->GetBounds(bounds);
    const double pad = p.PadVoxels;
    level.Spacing = std::max(half, p.MinCellSize);
    level.ShortStep = half < p.MinCellSize && RefinementFactor * half < FinestStep * p.MinCellSize;
    for (int step = 0;; ++step)
    {
      level.Voxels = 1;
      for (int a = 0; a < 3; ++a)
      {
        const double extent = bounds[2 * a + 1] - bounds[2 * a];
        level.Size[a] = static_cast<long long>(
          std::min(std::trunc(extent / level.Spacing + 2 * pad) + 1, MaximumSide));
        level.Voxels *= level.Size[a];
      }
      if (level.Voxels <= p.MaxVoxels || step == MaximumEnlargements)
      {
        break;
      }
      level.Spacing *= SpacingEnlargement;
    }
    for (int a = 0; a < 3; ++a)
    {
      level.Origin[a] = bounds[2 * a] - pad * level.Spacing;
    }
  }
  else
  {
    double bounds[6];
    field->GetBounds(bounds);
    level.Spacing = half;
    level.Voxels = 1;
    for (int a = 0; a < 3; ++a)
    {
      level.Size[a] = static_cast<long long>(
        std::min(std::trunc((bounds[2 * a + 1] - bounds[2 * a]) / level.Spacing), MaximumSide));
      level.Voxels *= level.Size[a];
      level.Origin[a] = bounds[2 * a];
    }
  }
  return level;
}

/// The voxels of `image`.
long long VoxelCount(vtkImageData* image)
{
  int dims[3];
  image->GetDimensions(dims);
  return static_cast<long long>(dims[0]) * dims[1] * dims[2];
}

/// Whether the refinement ends before `level`: more voxels than MaxVoxels,
/// too little growth over the `previousVoxels` of the level before, or
/// voxels smaller than MinCellSize. Logs every reason that holds.
bool LevelLimitReached(const CMRFSurfaceReconstructionParameters& p, const LevelGeometry& level,
  long long previousVoxels)
{
  const bool tooLarge = level.Voxels > p.MaxVoxels;
  const bool tooLittleGrowth =
    level.ShortStep || static_cast<double>(level.Voxels) < MinimumLevelGrowth * previousVoxels;
  const bool tooFine = p.MinCellSize > level.Spacing;
  if (!tooLarge && !tooLittleGrowth && !tooFine)
  {
    return false;
  }
  // One line for every reason that holds.
  std::string reasons;
  for (const auto& why : { std::make_pair(tooLarge, " max volume size reached"),
         std::make_pair(tooLittleGrowth, " increase in volume size to small"),
         std::make_pair(tooFine, " samplespacing less than minimum spacing") })
  {
    if (why.first)
    {
      reasons += (reasons.empty() ? "" : "\n") + std::string(why.second);
    }
  }
  orvane::LogInfo() << "Limit reached with (" << level.Size[0] << ", " << level.Size[1] << ", "
                    << level.Size[2] << ") " << level.Voxels << reasons;
  return true;
}

/// How the regularisation of one level sweeps.
struct SweepSettings
{
  int Iterations = 0; ///< ICM sweeps at most
  double CGTolerance = 0;
  bool Banded = false; ///< ICM on the band around the surface only
};

/// The sweeps of the coarse volume.
SweepSettings CoarseSweeps(const CMRFSurfaceReconstructionParameters& p)
{
  SweepSettings sweeps;
  sweeps.Iterations = std::max(p.CoarseIterations, MinimumLevelIterations);
  sweeps.CGTolerance = CoarseCGTolerance;
  return sweeps;
}

/// The sweeps of the first refinement level.
SweepSettings FirstLevelSweeps(const CMRFSurfaceReconstructionParameters& p)
{
  SweepSettings sweeps = CoarseSweeps(p);
  sweeps.CGTolerance = FirstLevelCGTolerance;
  return sweeps;
}

/// The sweeps of the level after one with `sweeps`, before the choice of
/// the band.
SweepSettings NextLevelSweeps(SweepSettings sweeps)
{
  sweeps.Iterations = std::max(sweeps.Iterations / LevelIterationsDivisor, MinimumLevelIterations);
  if (sweeps.CGTolerance > CGToleranceFloor)
  {
    sweeps.CGTolerance *= CGToleranceReduction;
  }
  return sweeps;
}

/// Sets up the distances of one level from `points` (searched with
/// `search`): the whole coarse volume when there is no `previous` level,
/// otherwise the band around the points over the field `previous`
/// upsampled to this level.
void SetupDistances(vtkOrientedPointSetDistanceFilter2* distances,
  const CMRFSurfaceReconstructionParameters& p, vtkPolyData* points,
  const std::shared_ptr<const NearestNeighbourTable>& search, vtkImageData* previous)
{
  distances->SetInputData(points);
  distances->SetNeighbourTable(search);
  distances->SetDistanceMode(p.DistanceMode);
  distances->SetWeightValueHigh(p.LocalWeightMaxDist);
  distances->CreateWeightVolumeOn();
  distances->SetSearchMode(NearestPointsSearch);
  distances->SetNumberOfDistances(p.NumberOfDistances);
  distances->SetPadVoxels(p.PadVoxels);
  if (previous)
  {
    distances->SetInputDistances(previous);
    distances->SetComputeMode(BandOverPreviousMode);
  }
  else
  {
    distances->SetMinSideVoxels(CoarseMinSideVoxels);
    distances->SetComputeMode(WholeVolumeMode);
  }
}

/// Sets up the regularisation of the distances that `distances` made, with
/// their weights; its sweeps stop once the field changes less than
/// `minimumChange`.
void SetupRegularisation(vtkDistanceFieldMRFRegularisation* mrf,
  const CMRFSurfaceReconstructionParameters& p, vtkOrientedPointSetDistanceFilter2* distances,
  const SweepSettings& sweeps, double minimumChange)
{
  mrf->SetInputData(distances->GetOutput());
  mrf->SetWeightVolume(distances->GetWeightVolume());
  mrf->SetIterations(sweeps.Iterations);
  mrf->SetRelaxation(p.Relaxation);
  mrf->SetMinRMS(minimumChange);
  mrf->SetGlobalBeta(p.GlobalBeta);
  mrf->SetWeightType(p.WeightType);
  mrf->SetWeightValueHigh(p.LocalWeightMaxDist);
  mrf->SetPriorType(p.PriorType);
  mrf->SetOptimisation(p.Optimisation);
  mrf->SetColouredSweeps(p.ParallelICM ? 1 : 0);
  mrf->SetCGTolerance(sweeps.CGTolerance);
  mrf->SetBandedICM(sweeps.Banded ? 1 : 0);
}

/// `field` resampled (trilinear) onto the geometry of the next level, or
/// null with the reason. `field` is released once it is resampled.
vtkSmartPointer<vtkImageData> UpsampleField(vtkSmartPointer<vtkImageData>& field,
  const LevelGeometry& level, orvane::Progress* progress, std::string& reason)
{
  orvane::LogDebug() << "Upsampling field";
  vtkNew<vtkImageReslice> reslice;
  reslice->SetInputData(field);
  reslice->SetOutputSpacing(level.Spacing, level.Spacing, level.Spacing);
  reslice->SetOutputOrigin(level.Origin);
  reslice->SetOutputExtent(0, static_cast<int>(level.Size[0]), 0, static_cast<int>(level.Size[1]),
    0, static_cast<int>(level.Size[2]));
  reslice->SetInterpolationModeToLinear();
  if (!RunFilter(reslice, "upsampling the distance field", reason, progress, 0.0, LevelUpsampledAt))
  {
    return nullptr;
  }
  vtkSmartPointer<vtkImageData> resliced = TakeImage(reslice->GetOutput());
  // The coarser level is not needed any more.
  reslice->SetInputData(nullptr);
  field = nullptr;
  orvane::LogDebug() << "Created volume: (" << level.Size[0] << ", " << level.Size[1] << ", "
                     << level.Size[2] << ") " << level.Voxels << " SS " << level.Spacing;
  return resliced;
}

/// The first problem that keeps oriented points from giving a distance
/// field with the parameters `p`, or an empty text.
std::string CheckFieldInput(vtkPolyData* points, const CMRFSurfaceReconstructionParameters& p)
{
  if (points->GetNumberOfPoints() < MinimumPoints)
  {
    return "less than 5 oriented points";
  }
  if (!orvane::AllPointsFinite(points->GetPoints()))
  {
    return "oriented points with non-finite coordinates";
  }
  double bounds[6];
  points->GetBounds(bounds);
  for (int a = 0; a < 3; ++a)
  {
    if (!(bounds[2 * a + 1] > bounds[2 * a]))
    {
      return std::string("the points are flat: no extent along ") + "xyz"[a] +
        "; a closed surface needs points spread in all three directions";
    }
  }
  if (p.MaxVoxels < 1 || p.PadVoxels < 0 || p.NumberOfDistances < 1)
  {
    return "MaxVoxels and NumberOfDistances must be at least 1 and PadVoxels at least 0";
  }
  return std::string();
}

/// The length of the diagonal of the bounds of `points`.
double BoundsDiagonal(vtkPolyData* points)
{
  double bounds[6];
  points->GetBounds(bounds);
  const double lower[3] = { bounds[0], bounds[2], bounds[4] };
  const double upper[3] = { bounds[1], bounds[3], bounds[5] };
  return std::sqrt(vtkMath::Distance2BetweenPoints(lower, upper));
}

/// The share of the outermost layer of voxels of `volume` that its field
/// takes as inside (positive); -1 without a field of double values.
double InsideShareOfBorder(vtkImageData* volume)
{
  auto* values = vtkDoubleArray::SafeDownCast(volume->GetPointData()->GetScalars());
  int dims[3];
  volume->GetDimensions(dims);
  if (!values || values->GetNumberOfTuples() != static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2])
  {
    return -1;
  }
  const double* v = values->GetPointer(0);
  double inside = 0, border = 0;
  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      const bool face = z == 0 || y == 0 || z == dims[2] - 1 || y == dims[1] - 1;
      const int step = face ? 1 : std::max(dims[0] - 1, 1);
      for (int x = 0; x < dims[0]; x += step)
      {
        border += 1;
        inside +=
          v[x + static_cast<vtkIdType>(dims[0]) * (y + static_cast<vtkIdType>(dims[1]) * z)] > 0
          ? 1
          : 0;
      }
    }
  }
  return border > 0 ? inside / border : -1;
}

/// Negates the field of `volume` and the normals of `points`: the other
/// side taken as inside.
void TurnInsideOut(vtkImageData* volume, vtkPolyData* points)
{
  if (auto* values = vtkDoubleArray::SafeDownCast(volume->GetPointData()->GetScalars()))
  {
    double* v = values->GetPointer(0);
    for (vtkIdType i = 0; i < values->GetNumberOfValues(); ++i)
    {
      v[i] = -v[i];
    }
    values->Modified();
  }
  if (vtkDataArray* normals = points->GetPointData()->GetNormals())
  {
    for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
    {
      for (int a = 0; a < 3; ++a)
      {
        normals->SetComponent(i, a, -normals->GetComponent(i, a));
      }
    }
    normals->Modified();
  }
}

/// Makes the outermost layer of voxels of a distance volume outside
/// (negative, at least half a voxel), so that its zero level set is closed.
void CloseAtBorder(vtkImageData* volume)
{
  auto* values = vtkDoubleArray::SafeDownCast(volume->GetPointData()->GetScalars());
  int dims[3];
  volume->GetDimensions(dims);
  if (!values || values->GetNumberOfTuples() != static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2])
  {
    return;
  }
  const double outside = -0.5 * volume->GetSpacing()[0];
  double* v = values->GetPointer(0);
  constexpr int layers = 1;
  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        const bool border = x < layers || y < layers || z < layers || x >= dims[0] - layers ||
          y >= dims[1] - layers || z >= dims[2] - layers;
        double& value =
          v[x + static_cast<vtkIdType>(dims[0]) * (y + static_cast<vtkIdType>(dims[1]) * z)];
        if (border && !(value <= outside))
        {
          value = outside;
        }
      }
    }
  }
  values->Modified();
}

/// Components smaller than this many median triangles are specks.
constexpr double SpeckTriangles = 20;

/// Removes the specks of `surface` and says how many went.
void DropSpecks(vtkPolyData* surface, const char* what)
{
  vtkIdType cells = 0;
  const vtkIdType specks = orvane::RemoveSpecks(surface, SpeckTriangles, cells);
  if (specks > 0)
  {
    orvane::LogInfo() << "Removed " << specks << " specks (" << cells << " triangles) from the "
                      << what;
  }
}

/// Logs the wall time of one stage when it goes out of scope.
class CStageClock
{
public:
  // The name is kept as a pointer and must outlive the clock; Run passes string literals from its
  // static table.
  CStageClock(int stage, const char* name)
    : Stage(stage)
    , Name(name)
    , Start(std::chrono::steady_clock::now())
  {
  }
  ~CStageClock()
  {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - this->Start;
    // The process's peak memory so far, to tell which stage needs the most.
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, hence the division by 1024. The peak covers the whole
    // process and does not go down, so a stage raised it only if the figure is higher than after
    // the stage before.
    orvane::LogInfo() << "Stage " << this->Stage << " (" << this->Name << ") took " << std::fixed
                      << std::setprecision(2) << seconds.count() << " s; peak memory so far "
                      << usage.ru_maxrss / 1024 << " MB";
  }
  // A copy would log the same stage a second time when it is destroyed.
  CStageClock(const CStageClock&) = delete;
  CStageClock& operator=(const CStageClock&) = delete;

private:
  int Stage;
  const char* Name;
  std::chrono::steady_clock::time_point Start;
};
} // namespace

void CMRFSurfaceReconstructionParameters::SetInputType(int type)
{
  this->InputType = type;
  if (type == PointsWithGoodNormals || type == MeshWithGoodNormals)
  {
    this->RecomputeNormals = false;
    this->OrientByVoting = false;
    this->UseInputNormalsInVoting = true;
  }
  else
  {
    this->RecomputeNormals = true;
    this->OrientByVoting = true;
    this->UseInputNormalsInVoting = type != PointsWithoutNormals;
  }
}

bool InputTypeNeedsNormals(int type)
{
  return type == PointsWithApproximateNormals || type == PointsWithGoodNormals ||
    type == MeshWithApproximateNormals || type == MeshWithGoodNormals;
}

CMRFSurfaceReconstruction::CMRFSurfaceReconstruction() = default;

CMRFSurfaceReconstruction::~CMRFSurfaceReconstruction() = default;

void CMRFSurfaceReconstruction::ReleaseResults()
{
  this->Outward = OutwardOrientation();
  this->TurnedInsideOut = false;
  this->InputCopy = nullptr;
  this->Neighbours = nullptr;
  this->SpatialIds.clear();
  this->UnorderedInput = nullptr;
  this->NormalData = nullptr;
  this->DistanceField = nullptr;
  this->Surface = nullptr;
  this->CroppedSurface = nullptr;
  this->AggressiveCroppedSurface = nullptr;
}

std::string CMRFSurfaceReconstruction::FilePath(const std::string& suffix) const
{
  // The parts are joined without a separator, so OutputDirectory has to end with one: "out/" and
  // "scan" give "out/scan_raw.vtk" for the raw points.
  return this->Parameters.OutputDirectory + this->Parameters.OutputName + suffix;
}

bool CMRFSurfaceReconstruction::Resuming(const std::string& suffix) const
{
  // Only whether the tag is empty matters here; its text is not compared with anything.
  return !this->Parameters.ResumeTag.empty() && FileExists(this->FilePath(suffix));
}

void CMRFSurfaceReconstruction::Start(
  const CMRFSurfaceReconstructionParameters& parameters, vtkPolyData* input)
{
  this->Parameters = parameters;
  this->ReleaseResults();
  // A deep copy lets the caller change or free its points during the run. Without an input
  // InputCopy stays null, and LoadInput then reads the raw file from the output directory.
  if (input)
  {
    this->InputCopy = vtkSmartPointer<vtkPolyData>::New();
    try
    {
      this->InputCopy->DeepCopy(input);
    }
    catch (const std::bad_alloc&)
    {
      // Stage 1 then reports an empty input.
      this->InputCopy->Initialize();
    }
  }
}

bool CMRFSurfaceReconstruction::Run(
  const CMRFSurfaceReconstructionParameters& parameters, vtkPolyData* input, std::string& message)
{
  this->Start(parameters, input);
  struct Stage
  {
    const char* Name;
    const char* Failure;
    bool (CMRFSurfaceReconstruction::*Method)(std::string&);
  };
  static const Stage stages[] = {
    { "statistics", "Could not calculate input statistics",
      &CMRFSurfaceReconstruction::ComputeStatisticsStage },
    { "normals", "Could not calculate normals", &CMRFSurfaceReconstruction::NormalsStage },
    { "distance field", "Could not compute the distance field",
      &CMRFSurfaceReconstruction::DistanceFieldStage },
    { "surface", "Could not extract the surface", &CMRFSurfaceReconstruction::SurfaceStage },
    { "cropping", "Could not crop the surface", &CMRFSurfaceReconstruction::CropStage },
  };
  for (int i = 0; i < 5; ++i)
  {
    std::string reason;
    bool ok = false;
    {
      CStageClock clock(i + 1, stages[i].Name);
      ok = this->RunStage(stages[i].Method, reason);
    }
    if (!ok)
    {
      message = reason == orvane::CancelledMessage ? std::string(orvane::CancelledMessage)
                                                   : std::string(stages[i].Failure) + ": " + reason;
      return false;
    }
  }
  message.clear();
  return true;
}

bool CMRFSurfaceReconstruction::RunStage(
  bool (CMRFSurfaceReconstruction::*stage)(std::string&), std::string& reason)
{
  if (orvane::IsCancelled(this->Handle))
  {
    reason = orvane::CancelledMessage;
    return false;
  }
  bool done = false;
  // Only a failed allocation becomes a reason here; other exceptions leave through Run. Members
  // set before the exception stay as they are until the next Start.
  try
  {
    done = (this->*stage)(reason);
  }
  catch (const std::bad_alloc&)
  {
    reason = "out of memory";
  }
  // A cancel during the stage wins over whatever became of it.
  if (orvane::IsCancelled(this->Handle))
  {
    reason = orvane::CancelledMessage;
    return false;
  }
  return done;
}

bool CMRFSurfaceReconstruction::ComputeOrientedNormals(
  const CMRFSurfaceReconstructionParameters& parameters, vtkPolyData* input, std::string& message)
{
  this->Start(parameters, input);
  std::string reason;
  if (this->Parameters.ComputeStatistics &&
    !this->RunStage(&CMRFSurfaceReconstruction::ComputeStatisticsStage, reason))
  {
    message = reason == orvane::CancelledMessage
      ? reason
      : "Could not calculate input statistics: " + reason;
    return false;
  }
  // A stage resumed from its file leaves the points there; they are the
  // product here.
  if (!this->RunStage(&CMRFSurfaceReconstruction::NormalsStage, reason) ||
    (!this->NormalData &&
      !ReadPolyDataFile(this->FilePath(OrientedNormalsSuffix), this->NormalData, reason)))
  {
    message =
      reason == orvane::CancelledMessage ? reason : "Could not calculate normals: " + reason;
    return false;
  }
  message.clear();
  return true;
}

bool CMRFSurfaceReconstruction::EstimateAdaptiveParameters(
  vtkPolyData* points, CMRFSurfaceReconstructionParameters& parameters)
{
  std::string message;
  if (!this->EstimateAdaptiveParameters(points, parameters, message))
  {
    // A cancel is the user's wish and not an error, so it is not logged as one.
    if (message != orvane::CancelledMessage)
    {
      orvane::LogError() << message;
    }
    return false;
  }
  return true;
}

bool CMRFSurfaceReconstruction::EstimateAdaptiveParameters(
  vtkPolyData* points, CMRFSurfaceReconstructionParameters& parameters, std::string& message)
{
  if (!points || points->GetNumberOfPoints() < MinimumPoints)
  {
    message = "Less than 5 points";
    return false;
  }
  if (!orvane::AllPointsFinite(points->GetPoints()))
  {
    message = "Points with non-finite coordinates";
    return false;
  }
  orvane::BeginStage(this->Handle, "Point statistics");
  NeighbourStatistics stats;
  try
  {
    std::string reason;
    if (!ComputeNeighbourStatistics(points->GetPoints(), stats, this->Handle, reason))
    {
      message = reason.empty() ? std::string("All points coincide") : reason;
      return false;
    }
  }
  catch (const std::bad_alloc&)
  {
    message = "Out of memory computing neighbour distances";
    return false;
  }
  orvane::LogDebug() << "Estimating parameters";
  FollowNoise(NoiseInSpacings(points->GetPoints(), nullptr, stats.Mean), parameters);
  SetAdaptiveParameters(stats, points->GetNumberOfPoints(), parameters);
  message.clear();
  return true;
}

bool CMRFSurfaceReconstruction::LoadInput(std::string& reason)
{
  // Whatever is already in memory wins over the file, and a file once read stays in InputCopy for
  // the later stages.
  if (this->InputCopy)
  {
    return true;
  }
  return ReadPolyDataFile(this->FilePath(RawSuffix), this->InputCopy, reason);
}

bool CMRFSurfaceReconstruction::ComputeStatisticsStage(std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  if (!p.ComputeStatistics && FileExists(this->FilePath(StatisticsSuffix)))
  {
    return true;
  }
  orvane::BeginStage(this->Handle, "Point statistics");
  orvane::LogDebug() << "Computing point cloud statistics";
  if (!this->LoadInput(reason))
  {
    return false;
  }
  reason = CheckPointSet(this->InputCopy);
  if (!reason.empty())
  {
    return false;
  }
  const vtkIdType n = this->InputCopy->GetNumberOfPoints();
  if (n < MinimumPoints)
  {
    reason = "less than 5 points in the input";
    return false;
  }
  orvane::LogDebug() << "Estimating point cloud statistics";
  NeighbourStatistics stats;
  bool computed = false;
  try
  {
    if (!this->FindNeighbours(reason))
    {
      return false;
    }
    computed = ComputeNeighbourStatistics(
      this->InputCopy->GetPoints(), stats, this->Handle, reason, this->Neighbours.get());
    if (!KeepsEveryPoint(p))
    {
      this->Neighbours = nullptr;
    }
  }
  catch (const std::bad_alloc&)
  {
    reason = "out of memory computing neighbour distances";
    return false;
  }
  if (!computed)
  {
    if (reason.empty())
    {
      reason = "all input points coincide";
    }
    return false;
  }
  orvane::LogInfo() << "Point distances: mean " << stats.Mean << ", median " << stats.Median
                    << ", standard deviation " << stats.SDev;
  if (p.ComputeStatistics)
  {
    orvane::LogDebug() << "Estimating adaptive parameters";
    FollowNoise(NoiseInSpacings(this->InputCopy->GetPoints(),
                  this->Neighbours && this->Neighbours->Describes(this->InputCopy->GetPoints())
                    ? this->Neighbours.get()
                    : nullptr,
                  stats.Mean),
      this->Parameters);
    SetAdaptiveParameters(stats, n, this->Parameters);
  }
  if (p.DebugLevel > StageFiles)
  {
    WriteTextFile(this->FilePath("_AdaptiveParameters.txt"), AdaptiveParametersText(p));
    WriteTextFile(this->FilePath(StatisticsSuffix), StatisticsText(stats));
  }
  return true;
}

bool CMRFSurfaceReconstruction::FindNeighbours(std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  // When the normals keep every point they take their neighbourhoods from
  // the same search: the nearest points needed by the fits and the
  // propagation (each row holds its point too), found once here.
  const bool shared = KeepsEveryPoint(p);
  const int k = shared ? std::max({ StatisticsRowSize, p.MinimumNeighbours, p.PointsPerNormal,
                           PropagationNeighbours + 1 })
                       : StatisticsRowSize;
  const double cellSize = shared ? this->ArrangeSharedPoints(k) : 0;
  const auto searchStart = std::chrono::steady_clock::now();
  this->Neighbours = NearestNeighbourTable::Build(
    this->InputCopy->GetPoints(), k,
    [this](double fraction) {
      orvane::ReportProgress(this->Handle, fraction);
      return !orvane::IsCancelled(this->Handle);
    },
    cellSize);
  if (orvane::IsCancelled(this->Handle))
  {
    reason = orvane::CancelledMessage;
    return false;
  }
  orvane::LogDebug()
    << "The " << k << " nearest points of every point took "
    << std::chrono::duration<double>(std::chrono::steady_clock::now() - searchStart).count()
    << " s";
  return true;
}

double CMRFSurfaceReconstruction::ArrangeSharedPoints(int rowSize)
{
  double cellSize = 0;
  if (!this->Parameters.LargestCliqueOnly)
  {
    // Every point stays, so the normals can be found in spatial order,
    // where the neighbours of a point lie close in memory, and put back
    // into the input's order at the end. The order is the table's own:
    // its positions become the point ids. (The points become doubles, the
    // type the normals share with the table.)
    this->SpatialIds =
      NearestNeighbourTable::GridOrder(this->InputCopy->GetPoints(), rowSize, &cellSize);
    this->UnorderedInput = this->InputCopy;
    this->InputCopy = Permuted(this->UnorderedInput, this->SpatialIds);
  }
  else if (this->InputCopy->GetPoints()->GetDataType() != VTK_DOUBLE)
  {
    // The normals are made on double points that share this object, so
    // the table must describe double points (the values stay exact).
    vtkPoints* inputPoints = this->InputCopy->GetPoints();
    const vtkIdType n = inputPoints->GetNumberOfPoints();
    vtkNew<vtkPoints> exact;
    exact->SetDataTypeToDouble();
    exact->SetNumberOfPoints(n);
    double x[3];
    for (vtkIdType i = 0; i < n; ++i)
    {
      inputPoints->GetPoint(i, x);
      exact->SetPoint(i, x);
    }
    this->InputCopy->SetPoints(exact);
  }
  return cellSize;
}

void CMRFSurfaceReconstruction::SetupPCA(vtkPolyDataPCANormals* pca, int widening) const
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  // Each widening doubles the radius of the neighbourhood.
  pca->SetSearchRadius(std::ldexp(p.NormalRadius, widening));
  if (p.PointsPerNormal > 0)
  {
    pca->SetSearchMode(PCANearestPointsSearch);
    pca->SetPointsPerNormals(p.PointsPerNormal);
  }
  pca->SetMax3EigenValue(p.Max3EigenValue);
  pca->SetMaxPlaneDistance(p.MaxPlaneDistance);
  if (p.PropagateOrientation)
  {
    pca->SetMinimumNeighbours(p.MinimumNeighbours);
    pca->SetMax3EigenValue(std::max(p.Max3EigenValue, PropagationMax3EigenValue));
    // Every point comes out with its outcome; the distance field then takes
    // the quiet ones (QuietPoints).
    pca->KeepAllPointsOn();
    pca->SetRobustThresholds(p.KeepAllPoints);
    if (!p.KeepAllPoints)
    {
      pca->SetMaxPlaneDistance(std::numeric_limits<double>::infinity());
    }
  }
}

namespace
{
// A point's distance from its fitted plane is judged in its region: the
// points in the 3 x 3 x 3 cells of a grid of cells of RegionSpacings point
// spacings around its own cell.
constexpr double RegionSpacings = 8;

/// Each point's limit of the distance from its fitted plane, judged in its
/// region (see RegionSpacings) as it would be over the whole cloud: with s
/// the mean distance of the region's points to their nearest other points
/// and the noise the median distance of its points from their planes,
/// unless those distances hardly vary, as on a smooth but coarsely sampled
/// surface whose curvature alone keeps every point at about the same
/// distance from the plane of its neighbours (for distances of pure noise,
/// a folded normal distribution, the median is 1.688 times the median
/// absolute deviation around it), the limit is max(s / 2, 0.3 s^2 /
/// noise): noise thins a thick band of points to its middle, and a sparse
/// or quiet region keeps its points. False when the nearest points could
/// not be found.
bool QuietLimits(vtkPolyData* points, vtkDataArray* status, vtkDataArray* distances, double spacing,
  const std::shared_ptr<const NearestNeighbourTable>& shared, std::vector<double>& limits)
{
  const vtkIdType n = points->GetNumberOfPoints();
  std::shared_ptr<const NearestNeighbourTable> table = shared;
  if (!table || !table->Describes(points->GetPoints()) ||
    table->GetRowSize() < std::min<vtkIdType>(2, n))
  {
    table = NearestNeighbourTable::Build(points->GetPoints(), 2);
  }
  if (!table || !(spacing > 0))
  {
    return false;
  }
  // Each point's distance to its nearest other point (0 for twins only)
  // and from its plane (-1 without a fit), and its cell.
  double bounds[6];
  points->GetBounds(bounds);
  const double size = RegionSpacings * spacing;
  using Key = std::array<std::int64_t, 3>;
  std::vector<double> nearest(static_cast<size_t>(n), 0.0);
  std::vector<double> plane(static_cast<size_t>(n), -1.0);
  std::vector<std::pair<Key, vtkIdType>> cells(static_cast<size_t>(n));
  vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
    double p[3], q[3];
    for (vtkIdType i = begin; i < end; ++i)
    {
      if (status->GetTuple1(i) == vtkPolyDataPCANormals::Accepted)
      {
        plane[static_cast<size_t>(i)] = distances->GetTuple1(i);
      }
      points->GetPoint(i, p);
      const std::int32_t* ids = table->Row(i);
      for (int e = 0; e < table->GetRowSize(); ++e)
      {
        points->GetPoint(ids[e], q);
        const double d2 = vtkMath::Distance2BetweenPoints(p, q);
        if (d2 > 0)
        {
          nearest[static_cast<size_t>(i)] = std::sqrt(d2);
          break;
        }
      }
      Key key;
      for (size_t a = 0; a < 3; ++a)
      {
        key[a] = static_cast<std::int64_t>(std::floor((p[a] - bounds[2 * a]) / size));
      }
      cells[static_cast<size_t>(i)] = { key, i };
    }
  });
  vtkSMPTools::Sort(cells.begin(), cells.end());
  // The cells that hold points and where their points begin.
  std::vector<Key> keys;
  std::vector<size_t> starts;
  for (size_t k = 0; k < cells.size(); ++k)
  {
    if (k == 0 || cells[k].first != cells[k - 1].first)
    {
      keys.push_back(cells[k].first);
      starts.push_back(k);
    }
  }
  starts.push_back(cells.size());
  const vtkIdType occupied = static_cast<vtkIdType>(keys.size());
  vtkSMPTools::For(0, occupied, [&](vtkIdType begin, vtkIdType end) {
    std::vector<double> noise;
    for (vtkIdType c = begin; c < end; ++c)
    {
      noise.clear();
      double sum = 0;
      double count = 0;
      const Key& here = keys[static_cast<size_t>(c)];
      for (std::int64_t dz = -1; dz <= 1; ++dz)
      {
        for (std::int64_t dy = -1; dy <= 1; ++dy)
        {
          for (std::int64_t dx = -1; dx <= 1; ++dx)
          {
            const Key there = { here[0] + dx, here[1] + dy, here[2] + dz };
            const auto found = std::lower_bound(keys.begin(), keys.end(), there);
            if (found == keys.end() || *found != there)
            {
              continue;
            }
            const size_t at = static_cast<size_t>(found - keys.begin());
            for (size_t k = starts[at]; k < starts[at + 1]; ++k)
            {
              const size_t i = static_cast<size_t>(cells[k].second);
              if (nearest[i] > 0)
              {
                sum += nearest[i];
                count += 1;
              }
              if (plane[i] >= 0)
              {
                noise.push_back(plane[i]);
              }
            }
          }
        }
      }
      double median = 0, deviation = 0;
      MedianAndDeviation(noise, median, deviation);
      const double s = count > 0 ? sum / count : spacing;
      const double level = std::min(median, 1.688 * deviation);
      const double limit = level > 0 ? std::max(0.5 * s, 0.3 * s * s / level)
                                     : std::numeric_limits<double>::infinity();
      for (size_t k = starts[static_cast<size_t>(c)]; k < starts[static_cast<size_t>(c) + 1]; ++k)
      {
        limits[static_cast<size_t>(cells[k].second)] = limit;
      }
    }
  });
  return true;
}
} // namespace

vtkSmartPointer<vtkPolyData> CMRFSurfaceReconstruction::QuietPoints(vtkPolyData* pcaOutput) const
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  auto result = vtkSmartPointer<vtkPolyData>::New();
  vtkDataArray* status = pcaOutput->GetPointData()->GetArray("NormalStatus");
  vtkDataArray* distances = pcaOutput->GetPointData()->GetScalars();
  vtkDataArray* normals = pcaOutput->GetPointData()->GetNormals();
  if (!p.PropagateOrientation || p.KeepAllPoints || !status || !distances || !normals)
  {
    result->ShallowCopy(pcaOutput);
    return result;
  }
  const vtkIdType n = pcaOutput->GetNumberOfPoints();
  // The limit of each point's distance from its fitted plane.
  std::vector<double> limits(static_cast<size_t>(n), p.MaxPlaneDistance);
  if (p.ComputeStatistics &&
    !QuietLimits(pcaOutput, status, distances, p.MaxPlaneDistance, this->Neighbours, limits))
  {
    limits.assign(static_cast<size_t>(n), std::numeric_limits<double>::infinity());
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> kept;
  kept->SetName("Normals");
  kept->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> keptDistances;
  for (vtkIdType i = 0; i < n; ++i)
  {
    if (status->GetTuple1(i) == vtkPolyDataPCANormals::Accepted &&
      distances->GetTuple1(i) < limits[static_cast<size_t>(i)])
    {
      points->InsertNextPoint(pcaOutput->GetPoint(i));
      kept->InsertNextTuple(normals->GetTuple3(i));
      keptDistances->InsertNextValue(distances->GetTuple1(i));
    }
  }
  const vtkIdType m = points->GetNumberOfPoints();
  vtkNew<vtkCellArray> verts;
  verts->AllocateExact(m, m);
  for (vtkIdType i = 0; i < m; ++i)
  {
    verts->InsertNextCell(1, &i);
  }
  result->SetPoints(points);
  result->SetVerts(verts);
  result->GetPointData()->SetNormals(kept);
  result->GetPointData()->SetScalars(keptDistances);
  orvane::LogInfo() << "Kept " << m << " of " << n
                    << " points for the distance field (distance to the fitted plane below the "
                       "limit of its region)";
  return result;
}

bool CMRFSurfaceReconstruction::OrientNormals(
  vtkPolyData* normals, bool useReference, bool& tooFew, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  tooFew = normals->GetNumberOfPoints() < MinimumPoints;
  if (tooFew)
  {
    orvane::LogDebug() << "Less than 5 points in oriented normals cloud";
    reason = "less than 5 points in oriented normals cloud";
    return false;
  }
  vtkNew<vtkPolyDataOrientNormalsByVoting> voting;
  voting->SetInputData(normals);
  voting->SetSearchRadius(p.CliqueNeighbourDistance);
  voting->SetMinCliqueSize(p.MinCliqueSize);
  voting->SetLargestCliqueOnly(p.LargestCliqueOnly);
  voting->SetPropagateOrientation(p.PropagateOrientation);
  voting->SetPropagationNeighbours(PropagationNeighbours);
  voting->SetNeighbourTable(this->Neighbours);
  if (useReference)
  {
    voting->SetReferencePolyData(this->InputCopy);
  }
  if (!RunFilter(voting, "orienting the normals", reason, this->Handle, NormalsFittedAt,
        useReference ? 1.0 : NormalsOrientedAt))
  {
    return false;
  }
  tooFew = voting->GetOutput()->GetNumberOfPoints() < MinimumPoints;
  if (tooFew)
  {
    orvane::LogDebug() << "Less than 5 points in oriented normals cloud";
    reason = "less than 5 points in oriented normals cloud (" +
      std::to_string(voting->GetOutput()->GetNumberOfPoints()) +
      " left after orientation; the components are too small)";
    return false;
  }
  this->NormalData = vtkSmartPointer<vtkPolyData>::New();
  this->NormalData->ShallowCopy(voting->GetOutput());
  if (!useReference)
  {
    return this->TurnPartsOutward(reason);
  }
  const vtkIdType turned = TurnAgainstGiven(this->NormalData, this->InputCopy);
  if (turned > 0)
  {
    orvane::LogInfo() << "Turned " << turned
                      << " normals that the voting left against their own given normals";
  }
  this->CheckGivenNormals(this->NormalData, "input type 0 (orienting bare points)");
  return true;
}

void CMRFSurfaceReconstruction::CheckGivenNormals(vtkPolyData* normals, const char* remedy)
{
  if (!normals->GetPointData()->GetNormals() || normals->GetNumberOfPoints() < MinimumPoints)
  {
    return;
  }
  // What the outward orientation would turn; the normals stay as given.
  vtkNew<vtkPolyDataOrientNormalsOutward> outward;
  outward->SetInputData(normals);
  std::string problem;
  if (!RunFilter(outward, "checking the given normals", problem, nullptr))
  {
    return;
  }
  const double share = static_cast<double>(outward->GetNumberOfTurnedPoints()) /
    static_cast<double>(normals->GetNumberOfPoints());
  if (share > InwardGivenShare && share < AllInwardShare)
  {
    orvane::LogWarning() << "The given normals of " << std::lround(100 * share)
                         << " % of the points point into the object; " << remedy
                         << " makes a sound surface of them";
  }
}

bool CMRFSurfaceReconstruction::TurnPartsOutward(std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  vtkNew<vtkPolyDataOrientNormalsOutward> outward;
  outward->SetInputData(this->NormalData);
  outward->SetNeighbourTable(this->Neighbours);
  outward->SetUseViewpoint(p.UseViewpoint);
  outward->SetViewpoint(p.Viewpoint.data());
  if (p.ComputeStatistics && p.MaxPlaneDistance > 0)
  {
    // The adaptive MaxPlaneDistance is the mean distance between neighbours.
    outward->SetVoxelSize(OutwardVoxelsPerSpacing * p.MaxPlaneDistance);
  }
  if (!RunFilter(
        outward, "turning the normals outward", reason, this->Handle, NormalsOrientedAt, 1.0))
  {
    return false;
  }
  this->Outward.Parts = outward->GetNumberOfParts();
  this->Outward.Groups = outward->GetNumberOfGroups();
  this->Outward.TurnedPoints = outward->GetNumberOfTurnedPoints();
  this->Outward.UndecidedGroups = outward->GetNumberOfUndecidedGroups();
  this->Outward.UndecidedPoints = outward->GetNumberOfUndecidedPoints();
  if (this->Outward.UndecidedGroups > 0)
  {
    orvane::LogWarning() << "The outward side of " << this->Outward.UndecidedPoints
                         << " points could not be decided; they keep the orientation voting "
                            "gave them";
  }
  this->NormalData = vtkSmartPointer<vtkPolyData>::New();
  this->NormalData->ShallowCopy(outward->GetOutput());
  return true;
}

bool CMRFSurfaceReconstruction::NormalsStage(std::string& reason)
{
  // The input goes back to its order however the stage ends (also when
  // it is skipped); the normals when it succeeds.
  struct InputOrder
  {
    CMRFSurfaceReconstruction* Self;
    ~InputOrder()
    {
      if (this->Self->UnorderedInput)
      {
        this->Self->InputCopy = this->Self->UnorderedInput;
        this->Self->UnorderedInput = nullptr;
      }
      this->Self->SpatialIds.clear();
    }
  } restore{ this };
  if (this->NormalData)
  {
    return true;
  }
  if (this->Resuming(OrientedNormalsSuffix))
  {
    return true;
  }
  if (!this->LoadInput(reason))
  {
    return false;
  }
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  orvane::BeginStage(this->Handle, "Normals");
  orvane::LogDebug() << "Estimating normals with input data type " << p.InputType;
  reason = CheckPointSet(this->InputCopy);
  if (!reason.empty())
  {
    return false;
  }
  if (p.InputType < PointsWithoutNormals || p.InputType > MeshWithGoodNormals)
  {
    reason = "unknown input type " + std::to_string(p.InputType) + " (0 to 5)";
    return false;
  }
  // On noisy points the PCA neighbourhood derived from the point spacing can
  // be too small for normals that agree with their neighbours: voting then
  // drops every component. A wider neighbourhood averages the noise out, so
  // the estimation is repeated with it before giving up.
  // Only a radius derived from the spacing is widened: a radius or a number
  // of points that the caller chose is used as given.
  const bool adaptiveRadius = (EstimatesPointNormals(p.InputType) || p.RecomputeNormals) &&
    p.ComputeStatistics && p.PointsPerNormal <= 0;
  for (int widening = 0;; ++widening)
  {
    bool tooFew = false;
    if (this->EstimateOrientedNormals(widening, tooFew, reason))
    {
      break;
    }
    if (!tooFew || !adaptiveRadius)
    {
      return false;
    }
    if (widening == MaximumNormalWidenings)
    {
      reason += "; search radii up to 4 times larger did not help either";
      return false;
    }
    orvane::LogWarning() << "Too few consistently oriented normals; estimating again with a "
                            "twice larger search radius";
    orvane::BeginStage(this->Handle, "Normals, wider search");
  }
  if (!this->SpatialIds.empty())
  {
    if (this->NormalData->GetNumberOfPoints() != static_cast<vtkIdType>(this->SpatialIds.size()))
    {
      reason = "the normals lost points that they were to keep";
      return false;
    }
    this->NormalData = Unpermuted(this->NormalData, this->SpatialIds);
  }
  this->WriteDebugPolyData(StageFiles, this->NormalData, OrientedNormalsSuffix);
  this->Neighbours = nullptr;
  return true;
}

bool CMRFSurfaceReconstruction::EstimateOrientedNormals(
  int widening, bool& tooFew, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  if (KeepsEveryPoint(p))
  {
    return this->EstimateNormalsOfAllPoints(widening, tooFew, reason);
  }
  if (EstimatesPointNormals(p.InputType))
  {
    return this->EstimateNormalsOfCleanedPoints(widening, tooFew, reason);
  }
  return this->EstimateNormalsOfMeshOrNormalPoints(widening, tooFew, reason);
}

bool CMRFSurfaceReconstruction::EstimateNormalsOfAllPoints(
  int widening, bool& tooFew, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  // Every point stays, in its order: no cleaning.
  vtkNew<vtkPolyDataPCANormals> pca;
  this->SetupPCA(pca, widening);
  pca->SetNeighbourTable(this->Neighbours);
  pca->SetInputData(this->InputCopy);
  if (!RunFilter(pca, "estimating normals", reason, this->Handle, 0.0, NormalsFittedAt))
  {
    return false;
  }
  if (p.DebugLevel > DetailFiles)
  {
    this->WriteDebugPolyData(DetailFiles,
      this->SpatialIds.empty() ? pca->GetOutput()
                               : Unpermuted(pca->GetOutput(), this->SpatialIds).GetPointer(),
      "_normals.vtk");
  }
  const bool useReference =
    p.InputType == PointsWithApproximateNormals && p.UseInputNormalsInVoting;
  if (!p.OrientByVoting)
  {
    this->NormalData = vtkSmartPointer<vtkPolyData>::New();
    this->NormalData->ShallowCopy(pca->GetOutput());
    return true;
  }
  return this->OrientNormals(pca->GetOutput(), useReference, tooFew, reason);
}

bool CMRFSurfaceReconstruction::EstimateNormalsOfCleanedPoints(
  int widening, bool& tooFew, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  vtkNew<vtkCleanPolyData> cleaner;
  cleaner->SetInputData(this->InputCopy);
  if (!RunFilter(cleaner, "cleaning the points", reason, this->Handle, 0.0, NormalsPreparedAt))
  {
    return false;
  }
  const vtkIdType before = this->InputCopy->GetNumberOfPoints();
  const vtkIdType after = cleaner->GetOutput()->GetNumberOfPoints();
  orvane::LogInfo() << "Original number of points " << before << " after cleaning " << after
                    << ". Removed " << before - after << " points";
  vtkPolyData* cleaned = cleaner->GetOutput();
  if (after == 0 && before > 0)
  {
    orvane::LogWarning() << "Cleaner removed all points - we try with the originals instead";
    cleaned = this->InputCopy;
  }
  vtkNew<vtkPolyDataPCANormals> pca;
  this->SetupPCA(pca, widening);
  pca->SetInputData(cleaned);
  if (!RunFilter(
        pca, "estimating normals", reason, this->Handle, NormalsPreparedAt, NormalsFittedAt))
  {
    return false;
  }
  this->WriteDebugPolyData(DetailFiles, pca->GetOutput(), "_normals.vtk");
  bool useReference = false;
  if (p.InputType == PointsWithApproximateNormals && p.UseInputNormalsInVoting)
  {
    orvane::LogDebug() << "Using input data normals in the voting scheme";
    useReference = true;
  }
  return this->OrientNormals(this->QuietPoints(pca->GetOutput()), useReference, tooFew, reason);
}

bool CMRFSurfaceReconstruction::EstimateNormalsOfMeshOrNormalPoints(
  int widening, bool& tooFew, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  vtkSmartPointer<vtkPolyData> source = this->InputCopy;
  if (p.InputType == MeshWithoutNormals)
  {
    vtkNew<vtkPolyDataNormals> meshNormals;
    meshNormals->SetInputData(this->InputCopy);
    meshNormals->SplittingOff();
    meshNormals->ConsistencyOn();
    meshNormals->NonManifoldTraversalOff();
    if (!RunFilter(
          meshNormals, "computing the mesh normals", reason, this->Handle, 0.0, NormalsPreparedAt))
    {
      return false;
    }
    source = vtkSmartPointer<vtkPolyData>::New();
    source->ShallowCopy(meshNormals->GetOutput());
  }
  auto normals = vtkSmartPointer<vtkPolyData>::New();
  if (p.RecomputeNormals)
  {
    vtkNew<vtkPolyDataPCANormals> pca;
    this->SetupPCA(pca, widening);
    pca->SetInputData(source);
    if (!RunFilter(
          pca, "estimating normals", reason, this->Handle, NormalsPreparedAt, NormalsFittedAt))
    {
      return false;
    }
    normals = this->QuietPoints(pca->GetOutput());
    this->WriteDebugPolyData(DetailFiles, normals, "_normals.vtk");
  }
  else if (p.InputType == PointsWithGoodNormals && p.ComputeStatistics && p.PropagateOrientation &&
    source->GetPointData()->GetNormals())
  {
    // Good normals are kept as they are, but the points are cleaned of
    // noise as bare points would be: a fit per point only for its distance
    // from its plane (the fit keeps every point in order).
    vtkNew<vtkPolyDataPCANormals> pca;
    this->SetupPCA(pca, widening);
    pca->SetInputData(source);
    if (!RunFilter(pca, "judging the noise of the points", reason, this->Handle, NormalsPreparedAt,
          NormalsFittedAt))
    {
      return false;
    }
    vtkNew<vtkPolyData> fitted;
    fitted->ShallowCopy(pca->GetOutput());
    vtkNew<vtkDoubleArray> given;
    given->DeepCopy(source->GetPointData()->GetNormals());
    given->SetName("Normals");
    fitted->GetPointData()->SetNormals(given);
    normals = this->QuietPoints(fitted);
  }
  else
  {
    normals->DeepCopy(source);
  }
  if (!normals->GetPointData()->GetNormals())
  {
    reason = "the input has no point normals; choose an input type that recomputes them";
    return false;
  }
  if (!p.OrientByVoting)
  {
    this->CheckGivenNormals(normals, "an input type that orients the normals (0 or 1)");
    this->NormalData = normals;
    return true;
  }
  orvane::LogDebug() << "Using input data normals in the voting scheme";
  return this->OrientNormals(normals, p.UseInputNormalsInVoting, tooFew, reason);
}

bool CMRFSurfaceReconstruction::LoadOrientedPoints(
  vtkSmartPointer<vtkPolyData>& points, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  if (p.UseCutNormalsFile)
  {
    return ReadPolyDataFile(this->FilePath("_Orientednormals_cut.vtk"), points, reason);
  }
  if (p.UseNoiseNormalsFile)
  {
    return ReadPolyDataFile(this->FilePath("_Orientednormals_Noise.vtk"), points, reason);
  }
  if (!this->NormalData &&
    !ReadPolyDataFile(this->FilePath(OrientedNormalsSuffix), this->NormalData, reason))
  {
    return false;
  }
  points = this->NormalData;
  return true;
}

void CMRFSurfaceReconstruction::WriteLevelFiles(vtkImageData* field, int level) const
{
  if (this->Parameters.DebugLevel <= DetailFiles)
  {
    return;
  }
  const std::string it = "_it" + std::to_string(level);
  double bounds[6];
  field->GetBounds(bounds);
  vtkNew<vtkCubeSource> box;
  box->SetBounds(bounds);
  box->Update();
  WritePolyDataFile(box->GetOutput(), this->FilePath("_DistanceField_Bounds" + it + ".vtk"));
  int dims[3];
  field->GetDimensions(dims);
  WriteTextFile(this->FilePath("_DistanceField_Dimensions" + it + ".txt"),
    std::to_string(dims[0]) + " " + std::to_string(dims[1]) + " " + std::to_string(dims[2]));
  WriteTextFile(this->FilePath("_DistanceField_Bounds" + it + ".txt"), FormatValues(bounds, 6));
  WriteTextFile(this->FilePath("_DistanceField_Spacing" + it + ".txt"), FormatSpacing(field));
  const double h = field->GetSpacing()[0];
  vtkNew<vtkCubeSource> voxel;
  voxel->SetXLength(h);
  voxel->SetYLength(h);
  voxel->SetZLength(h);
  voxel->SetCenter(0, 0, 0);
  voxel->Update();
  WritePolyDataFile(voxel->GetOutput(), this->FilePath("_DistanceField_VoxelSize" + it + ".vtk"));
}

void CMRFSurfaceReconstruction::WriteDebugPolyData(
  int level, vtkPolyData* polyData, const std::string& suffix) const
{
  // The level must be exceeded: 0 writes from DebugLevel 1 on, 2 only from 3 on. A null data set
  // is skipped without a message.
  if (this->Parameters.DebugLevel > level && polyData)
  {
    WritePolyDataFile(polyData, this->FilePath(suffix));
  }
}

/// What every level of the distance field works on.
struct CMRFSurfaceReconstruction::FieldInput
{
  vtkPolyData* Points = nullptr;
  /// One search over the points serves the distances of every level.
  std::shared_ptr<const NearestNeighbourTable> Search;
  /// The sweeps of every level stop once the field changes less than this.
  double MinimumChange = 0;
};

/// One refinement level of the distance field.
struct CMRFSurfaceReconstruction::FieldLevel
{
  int Number = CoarseLevel + 1;
  LevelGeometry Geometry;
  SweepSettings Sweeps;
};

bool CMRFSurfaceReconstruction::DistanceFieldStage(std::string& reason)
{
  if (this->DistanceField || this->Resuming(DistanceFieldSuffix))
  {
    return true;
  }
  vtkSmartPointer<vtkPolyData> points;
  if (!this->LoadOrientedPoints(points, reason))
  {
    return false;
  }
  reason = CheckFieldInput(points, this->Parameters);
  if (!reason.empty())
  {
    return false;
  }
  orvane::BeginStage(this->Handle, "Distance field");
  orvane::LogDebug() << "Computing initial distance map";
  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();
  FieldInput input;
  input.Points = points;
  input.Search = NearestNeighbourTable::Build(points->GetPoints(), SearchTreeOnly);
  input.MinimumChange = MinimumChangeOfDiagonal * BoundsDiagonal(points);
  vtkSmartPointer<vtkImageData> field;
  if (!this->CoarseField(input, field, reason) || !this->RefineField(input, field, reason))
  {
    return false;
  }
  timer->StopTimer();
  const double seconds = timer->GetElapsedTime();
  orvane::LogDebug() << "MRF Regularisation took " << seconds << " seconds";
  this->WriteFieldFiles(field, seconds);
  // No filter of the run holds the field any more: it is the result as it
  // is, without a second copy of the largest volume.
  this->DistanceField = field;
  return true;
}

bool CMRFSurfaceReconstruction::CoarseField(
  const FieldInput& input, vtkSmartPointer<vtkImageData>& field, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  vtkNew<vtkOrientedPointSetDistanceFilter2> distances;
  SetupDistances(distances, p, input.Points, input.Search, nullptr);
  if (!RunFilter(
        distances, "the coarse distance volume", reason, this->Handle, 0.0, LevelDistancesAt))
  {
    return false;
  }
  this->WriteLevelFiles(distances->GetOutput(), CoarseLevel);

  orvane::LogDebug() << "Initial MRF regularisation";
  vtkNew<vtkDistanceFieldMRFRegularisation> mrf;
  SetupRegularisation(mrf, p, distances, CoarseSweeps(p), input.MinimumChange);
  if (!RunFilter(
        mrf, "the regularisation of the coarse volume", reason, this->Handle, LevelDistancesAt))
  {
    return false;
  }
  field = TakeImage(mrf->GetOutput());
  // The border of the volume lies away from the points, outside the object.
  // A field that takes most of it as inside has the object inside out: the
  // normals point inward. The field and the normals are turned, and the
  // finer levels follow.
  const double insideBorder = InsideShareOfBorder(field);
  orvane::LogDebug() << "Share of the coarse volume's border inside the object " << insideBorder;
  if (insideBorder > InsideOutBorderShare)
  {
    TurnInsideOut(field, input.Points);
    this->TurnedInsideOut = true;
    orvane::LogWarning() << "The distance field took " << std::lround(100 * insideBorder)
                         << " % of the volume's border as inside: the normals pointed into the "
                            "object and were turned";
  }
  return true;
}

bool CMRFSurfaceReconstruction::RefineField(
  const FieldInput& input, vtkSmartPointer<vtkImageData>& field, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  long long previousVoxels = VoxelCount(field);
  FieldLevel level;
  level.Sweeps = FirstLevelSweeps(p);
  for (level.Number = CoarseLevel + 1; level.Number <= MaximumLevels; ++level.Number)
  {
    orvane::LogDebug() << "Iteration " << level.Number;
    const auto levelStart = std::chrono::steady_clock::now();
    level.Geometry = NextLevelGeometry(p, field, input.Points);
    if (LevelLimitReached(p, level.Geometry, previousVoxels))
    {
      break;
    }
    previousVoxels = level.Geometry.Voxels;
    level.Sweeps.Banded = p.BandedICMFromSecondLevel && level.Number >= FirstBandedLevel;
    if (!this->RefineLevel(input, level, field, reason))
    {
      return false;
    }
    const std::chrono::duration<double> levelTime = std::chrono::steady_clock::now() - levelStart;
    orvane::LogInfo() << "Level " << level.Number << " (" << level.Geometry.Size[0] << ", "
                      << level.Geometry.Size[1] << ", " << level.Geometry.Size[2] << ") took "
                      << levelTime.count() << " s";
    level.Sweeps = NextLevelSweeps(level.Sweeps);
  }
  return true;
}

bool CMRFSurfaceReconstruction::RefineLevel(const FieldInput& input, const FieldLevel& level,
  vtkSmartPointer<vtkImageData>& field, std::string& reason)
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  const std::string number = std::to_string(level.Number);
  orvane::BeginStage(this->Handle, "Distance field level " + number);
  vtkSmartPointer<vtkImageData> resliced =
    UpsampleField(field, level.Geometry, this->Handle, reason);
  if (!resliced)
  {
    return false;
  }

  orvane::LogDebug() << "Calculating banded distance";
  vtkNew<vtkOrientedPointSetDistanceFilter2> distances;
  SetupDistances(distances, p, input.Points, input.Search, resliced);
  if (!RunFilter(distances, "the banded distances of level " + number, reason, this->Handle,
        LevelUpsampledAt, LevelDistancesAt))
  {
    return false;
  }
  // The upsampled field is not needed any more.
  distances->SetInputDistances(nullptr);
  resliced = nullptr;

  orvane::LogDebug() << "Regularisation";
  vtkNew<vtkDistanceFieldMRFRegularisation> mrf;
  SetupRegularisation(mrf, p, distances, level.Sweeps, input.MinimumChange);
  if (!RunFilter(
        mrf, "the regularisation of level " + number, reason, this->Handle, LevelDistancesAt))
  {
    return false;
  }
  field = TakeImage(mrf->GetOutput());
  this->WriteLevelFiles(field, level.Number);
  return true;
}

void CMRFSurfaceReconstruction::WriteFieldFiles(vtkImageData* field, double seconds) const
{
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  if (p.DebugLevel > DetailFiles)
  {
    std::ostringstream timing;
    timing << "Multilevel MRF regularisation " << seconds << " seconds";
    WriteTextFile(this->FilePath("_DistanceField_Timings.txt"), timing.str());
  }
  if (p.DebugLevel > StageFiles)
  {
    orvane::LogDebug() << "Writing MRF distance field";
    WriteImageFile(field, this->FilePath(DistanceFieldSuffix));
    double bounds[6];
    field->GetBounds(bounds);
    WriteTextFile(this->FilePath("_DistanceField_Bounds.txt"), FormatValues(bounds, 6));
    WriteTextFile(this->FilePath("_DistanceField_CellSize.txt"), FormatSpacing(field));
  }
}

bool CMRFSurfaceReconstruction::LoadDistanceField(std::string& reason)
{
  return this->DistanceField ||
    ReadImageFile(this->FilePath(DistanceFieldSuffix), this->DistanceField, reason);
}

bool CMRFSurfaceReconstruction::SurfaceStage(std::string& reason)
{
  if (this->Surface)
  {
    return true;
  }
  if (this->Resuming(SurfaceSuffix))
  {
    return true;
  }
  if (!this->LoadDistanceField(reason))
  {
    return false;
  }
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  orvane::BeginStage(this->Handle, "Surface");
  orvane::LogDebug() << "Extracting isosurface from distance map";
  // The surface is closed at the border of the volume: its outermost layer
  // of voxels counts as outside, so that where the data leave a side unseen
  // the level set turns along the border instead of running into it. The
  // turn lies within a voxel of the border, where cropping finds it. (The
  // field is changed in place; cropping needs only its geometry.)
  CloseAtBorder(this->DistanceField);
  vtkImageData* closed = this->DistanceField;
  vtkNew<vtkImplicitVolume> implicit;
  implicit->SetVolume(closed);
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  std::string extraction;
  int result = 0;
  try
  {
    result = ExtractIsoSurface(closed, implicit, surface, p.UseMarchingCubes, p.TriangleSizeFactor,
      p.Remesh, true, extraction, this->Handle);
  }
  catch (const std::bad_alloc&)
  {
    extraction = "out of memory";
  }
  if (result == 0)
  {
    reason = extraction.empty() ? std::string("no surface found") : extraction;
    return false;
  }
  DropSpecks(surface, "surface");
  this->Surface = surface;
  this->WriteDebugPolyData(StageFiles, this->Surface, SurfaceSuffix);
  if (!extraction.empty())
  {
    orvane::LogInfo() << extraction;
  }
  return true;
}

bool CMRFSurfaceReconstruction::CropStage(std::string& reason)
{
  if (this->CroppedSurface)
  {
    return true;
  }
  if (this->Resuming(MarkedSuffix))
  {
    return true;
  }
  vtkSmartPointer<vtkPolyData> points;
  if (!this->LoadOrientedPoints(points, reason) ||
    (!this->Surface && !ReadPolyDataFile(this->FilePath(SurfaceSuffix), this->Surface, reason)) ||
    !this->LoadDistanceField(reason))
  {
    return false;
  }
  const CMRFSurfaceReconstructionParameters& p = this->Parameters;
  orvane::BeginStage(this->Handle, "Cropping");
  orvane::LogDebug() << "Cropping surface";

  vtkNew<vtkPolyDataMarkCoveredCells> mark;
  mark->SetInputData(this->Surface);
  mark->SetSource(points);
  mark->SetMarkRadius(p.NormalRadius);
  if (!RunFilter(mark, "marking the covered surface", reason, this->Handle, 0.0, 0.5))
  {
    return false;
  }
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputConnection(mark->GetOutputPort());
  crop->SetCropBounds(this->DistanceField->GetBounds());
  crop->SetTolerance(this->DistanceField->GetSpacing()[0]);
  if (!RunFilter(crop, "labelling the uncovered surface", reason, this->Handle, 0.5, 0.8))
  {
    return false;
  }
  this->WriteDebugPolyData(DetailFiles, crop->GetOutput(), MarkedSuffix);

  vtkNew<vtkClipPolyData> clip;
  clip->SetInputConnection(crop->GetOutputPort());
  clip->SetValue(1.5);
  clip->InsideOutOn();
  clip->GenerateClipScalarsOff();
  clip->GenerateClippedOutputOff();
  if (!RunFilter(clip, "cutting away the uncovered border parts", reason, this->Handle, 0.8, 0.9))
  {
    return false;
  }
  this->CroppedSurface = vtkSmartPointer<vtkPolyData>::New();
  this->CroppedSurface->ShallowCopy(clip->GetOutput());
  DropSpecks(this->CroppedSurface, "cropped surface");
  this->WriteDebugPolyData(ResultFiles, this->CroppedSurface, "_MRFSurface_cropped.vtk");

  if (p.AggressiveCrop)
  {
    vtkNew<vtkClipPolyData> covered;
    covered->SetInputConnection(crop->GetOutputPort());
    covered->SetValue(0.5);
    covered->InsideOutOff();
    covered->GenerateClipScalarsOff();
    covered->GenerateClippedOutputOff();
    vtkNew<vtkClipPolyData> border;
    border->SetInputConnection(covered->GetOutputPort());
    border->SetValue(1.5);
    border->InsideOutOn();
    border->GenerateClipScalarsOff();
    border->GenerateClippedOutputOff();
    if (!RunFilter(border, "cutting away all uncovered parts", reason, this->Handle, 0.9, 1.0))
    {
      return false;
    }
    this->AggressiveCroppedSurface = vtkSmartPointer<vtkPolyData>::New();
    this->AggressiveCroppedSurface->ShallowCopy(border->GetOutput());
    RemovePointScalars(this->AggressiveCroppedSurface);
    DropSpecks(this->AggressiveCroppedSurface, "aggressively cropped surface");
    this->WriteDebugPolyData(
      ResultFiles, this->AggressiveCroppedSurface, "_MRFSurface_Aggresive_cropped.vtk");
  }
  return true;
}

vtkPolyData* CMRFSurfaceReconstruction::GetNormalData() const
{
  // As with the other getters, the object stays owned by this class and is released by the next
  // start. It is null before the stage has run, and also if a resumed stage was skipped and no
  // later step loaded the file.
  return this->NormalData;
}

vtkImageData* CMRFSurfaceReconstruction::GetDistanceField() const
{
  // After the surface stage the outermost layer of voxels has been set to outside, so these values
  // differ there from those written to the distance field file.
  return this->DistanceField;
}

vtkPolyData* CMRFSurfaceReconstruction::GetSurface() const
{
  return this->Surface;
}

vtkPolyData* CMRFSurfaceReconstruction::GetCroppedSurface() const
{
  return this->CroppedSurface;
}

vtkPolyData* CMRFSurfaceReconstruction::GetAggressiveCroppedSurface() const
{
  return this->AggressiveCroppedSurface;
}
} // namespace orvane
