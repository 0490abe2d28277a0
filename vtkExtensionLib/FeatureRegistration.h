#pragma once
// Rigid alignment of two point sets without a start pose, from local shape
// descriptors.
//
// Each object is thinned on a voxel grid (one point per occupied voxel, the
// mean of its points), given normals at the scale of a few voxels (a PCA
// plane fit, signed like the object's own normals where it has them, else
// made consistent across the object by propagation from neighbour to
// neighbour and turned away from its centroid), and described at every
// thinned point by a Fast Point Feature Histogram (Rusu, Blodow and Beetz,
// "Fast Point Feature Histograms (FPFH) for 3D registration", ICRA 2009):
// three 11-bin histograms of the angles between the normals of the point and
// its neighbours, 33 numbers.
//
// Two described objects are matched by mutual nearest descriptors. A RANSAC
// over the matches (three matches a sample; a sample whose three pairwise
// distances differ by more than a tenth between the objects is dropped
// before any fit) proposes poses, scored by the matches they carry; the best
// proposals are judged by the share of the thinned source points that land
// within the inlier distance of the thinned target, and the winner is
// polished by a point-to-plane ICP on the thinned points (kept where it
// fits no worse).
//
// The point-to-plane fits, here and in AlignmentTarget::Refine, pair each
// point with its nearest target point within a distance and weigh the
// pairs by Tukey's biweight of their residual, the cutoff 4.685 robust
// standard deviations (1.4826 times the median absolute residual), so that
// pairs across a sharp edge or past the end of the overlap hardly count.
//
// Everything is deterministic: the samples come from a counter-based
// generator seeded by Seed and the sample's number, the parallel loops store
// by index and the choices break ties by position, so any number of threads
// gives the same pose.

#include <vtkType.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class vtkDataArray;
class vtkPoints;

namespace orvane
{
class PointNeighbourSearch;
}

namespace orvane::registration
{
/// Bins of one angle histogram, and the descriptor length.
constexpr int FeatureBins = 11;
constexpr int FeatureLength = 3 * FeatureBins;

/// How objects are thinned and described.
struct FeatureCloudSettings
{
  /// Edge of the thinning voxels (in the data's unit); must be positive.
  double VoxelSize = 0;
  /// Normals are fitted to the thinned points within this many voxels.
  double NormalRadius = 2;
  /// Descriptors gather the thinned points within this many voxels.
  double FeatureRadius = 5;
  /// At most this many nearest points make a neighbourhood.
  int MaximumNeighbours = 100;
};

/// A thinned object with normals and descriptors.
struct FeatureCloud
{
  std::vector<double> Points;  ///< 3 per point
  std::vector<double> Normals; ///< 3 per point, unit length
  std::vector<float> Features; ///< FeatureLength per point
  double VoxelSize = 0;
  vtkIdType Size() const { return static_cast<vtkIdType>(this->Points.size() / 3); }
};

/// A voxel size that thins `points` to about `count` points: the median
/// spacing of the points (their nearest-neighbour distance over at most
/// 20,000 of them) times the square root of the ratio of their number to
/// `count`, as for a surface sampled evenly. 0 for fewer than two points.
double SuggestVoxelSize(vtkPoints* points, int count);

/// Thins and describes `points` (finite coordinates). `normals`, when not
/// null, are the object's own point normals (3 components), which sign the
/// fitted ones. `keepGoing` is asked between phases; false stops the work
/// and the function returns false. False also for a non-positive voxel
/// size. Fewer than 4 thinned points give a cloud without descriptors.
bool BuildFeatureCloud(vtkPoints* points, vtkDataArray* normals,
  const FeatureCloudSettings& settings, FeatureCloud& cloud,
  const std::function<bool()>& keepGoing = std::function<bool()>());

/// How two described objects are aligned.
struct FeatureAlignmentSettings
{
  /// A match is an inlier of a pose when the moved source point lies within
  /// this many voxels of its target point; also the distance for the
  /// fitness.
  double InlierDistance = 1.5;
  /// The most RANSAC samples drawn.
  int MaximumIterations = 100000;
  /// The sampling stops once a sample of inliers only has been drawn with
  /// this probability (given the best proposal's share of inliers), but
  /// not before MinimumIterations samples (a wrong pose that many matches
  /// happen to carry would stop it early).
  double Confidence = 0.999;
  int MinimumIterations = 20000;
  /// Pairwise distances of a sample must agree to this ratio.
  double EdgeSimilarity = 0.9;
  /// The distinct proposals (apart by more than 3 degrees or 2 voxels)
  /// that carry the most matches are judged by their fitness, this many.
  int Candidates = 100;
  /// ICP iterations on the thinned points after the consensus.
  int PolishIterations = 30;
  std::uint64_t Seed = 0;
};

/// The outcome of an alignment.
struct FeatureAlignmentResult
{
  bool Found = false;
  /// Row-major 4x4 rigid matrix that moves the source onto the target.
  double Matrix[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  /// Share of the thinned source points within the inlier distance of the
  /// thinned target after the move, and the RMS of those distances.
  double Fitness = 0;
  double InlierRMS = 0;
  /// Mutual descriptor matches, those the pose carries, samples drawn.
  vtkIdType Matches = 0;
  vtkIdType InlierMatches = 0;
  int Iterations = 0;
};

/// Aligns `source` onto `target` (built with the same voxel size). Not
/// found when either has fewer than three descriptors or no sample gives a
/// pose. `keepGoing` as above; a stop gives a result not found.
FeatureAlignmentResult AlignFeatureClouds(const FeatureCloud& source, const FeatureCloud& target,
  const FeatureAlignmentSettings& settings,
  const std::function<bool()>& keepGoing = std::function<bool()>());

/// Fitness of `matrix` (row-major 4x4) as FeatureAlignmentResult gives it:
/// the share of `source` points within `distance` of a `target` point, and
/// the RMS of those distances.
void MeasureFitness(const FeatureCloud& source, const FeatureCloud& target, const double matrix[16],
  double distance, double& fitness, double& rms);

/// The points of an object to refine and judge poses against: a search
/// tree over them and their normals (the object's own, or plane fits of
/// their 16 nearest points).
class AlignmentTarget
{
public:
  /// `points` finite; `normals` may be null (3 components, one per point,
  /// otherwise ignored).
  AlignmentTarget(vtkPoints* points, vtkDataArray* normals);
  ~AlignmentTarget();
  AlignmentTarget(const AlignmentTarget&) = delete;
  AlignmentTarget& operator=(const AlignmentTarget&) = delete;

  /// Refines `matrix` (row-major 4x4, moving `source` onto the target) by
  /// point-to-plane ICP of up to `samples` points of `source`, evenly
  /// spread over their order, pairing each with its nearest target point
  /// when they lie within each of `distances` in turn (at most
  /// `iterations` steps each).
  void Refine(vtkPoints* source, const std::vector<double>& distances, int iterations, int samples,
    double matrix[16]) const;
  /// Of up to `samples` points of `source` moved by `matrix`: the share
  /// whose nearest target point lies within `distance`, and the RMS of
  /// their distances to its tangent plane.
  void Measure(vtkPoints* source, const double matrix[16], double distance, int samples,
    double& share, double& rms) const;

private:
  std::vector<double> Points;
  std::vector<double> Normals;
  std::unique_ptr<PointNeighbourSearch> Search;
};
} // namespace orvane::registration
