#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <vtkSmartPointer.h>
#include <vtkType.h>

class vtkImageData;
class vtkPolyData;
class vtkPolyDataPCANormals;

namespace orvane
{
class NearestNeighbourTable;
class Progress;

/// The parameters of one reconstruction run. A fresh block holds the
/// defaults, the same that the scene's reconstruction operation offers;
/// values marked "adaptive" are overwritten by the statistics stage when
/// ComputeStatistics is on.
struct CMRFSurfaceReconstructionParameters
{
  /// When not empty, a stage whose result file already exists is skipped.
  std::string ResumeTag;
  /// Diagnostic files are OutputDirectory + OutputName + suffix, joined
  /// without a separator.
  std::string OutputName;
  std::string OutputDirectory;
  /// Which diagnostic files are written (a file of level L when DebugLevel >
  /// L); 0 writes none.
  int DebugLevel = 0;

  /// 0 points with no normals, 1 points with approximate normals, 2 points
  /// with good normals, 3 mesh with no normals, 4 mesh with approximate
  /// normals, 5 mesh with good normals. Set it with SetInputType, which also
  /// sets the three normal switches below.
  int InputType = 1;
  bool RecomputeNormals = true;
  bool OrientByVoting = true;
  bool UseInputNormalsInVoting = false;

  double NormalRadius = 2.5;       ///< PCA search radius; adaptive
  double NormalRadiusFactor = 2.5; ///< factor of the adaptive NormalRadius
  /// With the adaptive parameters, the neighbourhood of a normal and the
  /// finest voxel size follow the noise: NormalRadiusFactor,
  /// MinimumNeighbours and MinCellSizeFactor hold for noise of about half
  /// the point spacing and more, and a quieter cloud takes smaller ones,
  /// down to 1.5 spacings and 15 points per normal and voxels of one
  /// spacing where the noise is a seventh of the spacing or less (the
  /// sampling of a clean surface), so that the detail the points carry is
  /// neither smoothed away nor lost on a grid coarser than the points.
  bool DetailFollowsNoise = true;
  /// Parts of the cloud whose outward side the rays do not decide (pieces
  /// of an open scan, a flat patch) face Viewpoint when UseViewpoint is on
  /// (see vtkPolyDataOrientNormalsOutward).
  bool UseViewpoint = false;
  std::array<double, 3> Viewpoint{ 0, 0, 0 };
  /// > 0: the PCA takes this many nearest points per normal; otherwise the
  /// points within NormalRadius.
  int PointsPerNormal = -1;
  double Max3EigenValue = 10.0;
  double MaxPlaneDistance = 1.0; ///< adaptive
  int MinCliqueSize = 500;       ///< adaptive
  double MinCliqueFraction = 0.01;
  /// Keeps only the largest consistently oriented component.
  bool LargestCliqueOnly = false;
  double CliqueNeighbourDistance = 2.5; ///< voting search radius; adaptive
  /// Normals for every point that is not noise: the radius search takes at
  /// least MinimumNeighbours nearest points, the share of variance along the
  /// normal may reach 25 %, and the points of the cliques that voting does
  /// not keep are oriented from their neighbours instead of being dropped.
  /// The noise is cleaned by the distance of a point to its fitted plane,
  /// with a limit that follows the noise and the spacing of the point's
  /// region (the points within about 8 to 12 mean spacings): with the
  /// adaptive parameters the larger of s / 2 and 0.3 s^2 / d (s the mean
  /// distance between neighbours there, d the typical distance of its
  /// points from their planes due to noise, told apart from the distance
  /// that curvature gives by its spread), so that much noise compared to
  /// the spacing is cleaned hard, little noise hardly at all, and a sparse
  /// region keeps its points; with given parameters MaxPlaneDistance
  /// itself.
  /// Off: the PCA and the voting as they were, with the adaptive radius
  /// alone and small cliques dropped.
  bool PropagateOrientation = true;
  int MinimumNeighbours = 60;
  /// The normals output holds every point (a point without a fit has a zero
  /// normal); otherwise the points that PCA rejects as noise are left out.
  bool KeepAllPoints = false;

  double MinCellSize = 2.5; ///< smallest voxel size of the refinement; adaptive
  double MinCellSizeFactor = 2.0;
  double LocalWeightMaxDist = 3.0; ///< distance at which the data weight is 0; adaptive
  double LocalWeightMaxDistFactor = 3.0;
  int PadVoxels = 5;
  bool LimitLevelsByPointBounds = true;
  int DistanceMode = 2;
  /// Points per distance estimate in a voxel.
  int NumberOfDistances = 5;
  int PriorType = 0; ///< 0 difference of Laplacians, 1 membrane
  double GlobalBeta = 0.9;
  bool BandedICMFromSecondLevel = true;
  /// Off: the continuation polygoniser.
  bool UseMarchingCubes = true;
  double TriangleSizeFactor = 1.0; ///< > 1 gives smaller triangles
  int WeightType = 1;
  bool UseCutNormalsFile = false;
  bool UseNoiseNormalsFile = false;
  int MaxVoxels = 10000000;
  bool Remesh = true;
  int Optimisation = 0;
  /// ICM sweeps in a fixed order of colour classes, each class in parallel:
  /// the same result for every run and number of threads (see
  /// vtkDistanceFieldMRFRegularisation::ColouredSweeps). Off: the random
  /// visit order on one thread.
  bool ParallelICM = true;
  /// Over-relaxation of the ICM sweeps (1 plain ICM; see
  /// vtkDistanceFieldMRFRegularisation::Relaxation) and the sweeps on the
  /// coarsest volume and the first refinement; each finer level has a
  /// quarter of the sweeps of the one before, down to 12 (at least 12 in
  /// any case). The sweeps of a level end earlier once the field changes
  /// less than 5e-7 of the points' diagonal.
  double Relaxation = 1.6;
  int CoarseIterations = 50;
  bool ComputeStatistics = true;
  bool AggressiveCrop = true;

  /// Sets InputType and the normal switches that follow from it: type 0
  /// recompute and vote without reference; types 1, 3, 4 all three on;
  /// types 2, 5 recompute and vote off, the input as voting reference.
  void SetInputType(int type);
};

/// Whether input type `type` reads the input's own point normals (points or
/// mesh with approximate or good normals: 1, 2, 4, 5).
bool InputTypeNeedsNormals(int type);

/// Turns a point cloud (with no, approximate or good normals) or a mesh into
/// a closed triangle surface in five stages: neighbour statistics and
/// adaptive parameters, oriented normals, a multilevel MRF-regularised
/// distance field, the iso-surface, and cropping of the parts that no input
/// point covers.
///
/// When the normal estimation with the adaptive search radius leaves fewer
/// than 5 consistently oriented points (noise about as large as the point
/// spacing does that), stage 2 repeats it with twice and then four times the
/// radius before it fails. A radius or number of points given by the caller
/// (ComputeStatistics off, or PointsPerNormal above 0) is used as given.
///
/// Points with good normals (type 2) keep their normals, but are cleaned of
/// noise as bare points are (a PCA fit per point judges its distance from
/// its plane), when the adaptive parameters are computed.
///
/// Normals that no reference orients (points without normals, or a
/// reference switched off) are turned part by part to point away from the
/// object after the consistent orientation (vtkPolyDataOrientNormalsOutward);
/// GetOutwardOrientation tells how many parts were turned and how many the
/// test could not decide.
///
/// What the stages do goes to the log: the time of every stage ("Stage 3
/// (distance field) took 2.10 s") and their figures at Info, internals at
/// Debug, problems that do not stop the run as warnings. A failing call
/// returns false and, in `message`, names the failing stage and its reason;
/// results of the stages that succeeded stay available.
///
/// With a progress handle (SetProgress) every stage begins a stage of the
/// handle ("Point statistics", "Normals", "Distance field", "Distance field
/// level 1", ..., "Surface", "Remeshing", "Cropping") and reports the
/// fraction done within it, never going back. A cancel of the handle, from
/// any thread, stops the work within a fraction of a second: the call then
/// returns false with `message` exactly "Cancelled" (orvane::CancelledMessage);
/// the input is never changed.
class CMRFSurfaceReconstruction
{
public:
  CMRFSurfaceReconstruction();
  ~CMRFSurfaceReconstruction();
  CMRFSurfaceReconstruction(const CMRFSurfaceReconstruction&) = delete;
  CMRFSurfaceReconstruction& operator=(const CMRFSurfaceReconstruction&) = delete;

  /// Runs all five stages on a copy of `input`, starting from scratch.
  bool Run(const CMRFSurfaceReconstructionParameters& parameters, vtkPolyData* input,
    std::string& message);

  /// Stages 1 (when ComputeStatistics is on) and 2 only; the product is
  /// GetNormalData.
  bool ComputeOrientedNormals(const CMRFSurfaceReconstructionParameters& parameters,
    vtkPolyData* input, std::string& message);

  /// The neighbour-distance statistics of `points` and the adaptive
  /// parameters derived from them, written into `parameters`. Fails for
  /// fewer than 5 points; `message` says why ("Cancelled" after a cancel).
  bool EstimateAdaptiveParameters(
    vtkPolyData* points, CMRFSurfaceReconstructionParameters& parameters, std::string& message);
  /// The same with the reason of a failure (other than a cancel) logged as
  /// an error.
  bool EstimateAdaptiveParameters(
    vtkPolyData* points, CMRFSurfaceReconstructionParameters& parameters);

  /// Progress and cancel of the following calls (null: none). The handle
  /// must outlive them.
  void SetProgress(orvane::Progress* progress) { this->Handle = progress; }

  /// Results of the last run; null when not made.
  vtkPolyData* GetNormalData() const;
  vtkImageData* GetDistanceField() const;
  vtkPolyData* GetSurface() const;
  vtkPolyData* GetCroppedSurface() const;
  vtkPolyData* GetAggressiveCroppedSurface() const;

  /// What the outward orientation of the last run did (all zero when the
  /// normals took their orientation from a reference).
  struct OutwardOrientation
  {
    int Parts = 0;
    int Groups = 0;
    vtkIdType TurnedPoints = 0;
    int UndecidedGroups = 0;
    vtkIdType UndecidedPoints = 0;
  };
  const OutwardOrientation& GetOutwardOrientation() const { return this->Outward; }
  /// Whether the last run's distance field had the object inside out (most
  /// of the volume's border inside) and turned it and the normals.
  bool GetTurnedInsideOut() const { return this->TurnedInsideOut; }

  /// The parameters of the last run, with the adaptive values stage 1 set.
  const CMRFSurfaceReconstructionParameters& GetParameters() const { return this->Parameters; }

private:
  void ReleaseResults();
  /// Copies the parameters, releases all results and deep-copies `input`
  /// (when given).
  void Start(const CMRFSurfaceReconstructionParameters& parameters, vtkPolyData* input);
  /// OutputDirectory + OutputName + suffix.
  std::string FilePath(const std::string& suffix) const;
  /// True when ResumeTag is set and the file with this suffix exists.
  bool Resuming(const std::string& suffix) const;

  /// Runs one stage; running out of memory fails it, and a cancel of the
  /// handle fails it with the reason "Cancelled".
  bool RunStage(bool (CMRFSurfaceReconstruction::*stage)(std::string&), std::string& reason);
  // The stages; each returns false with a reason a user can act on.
  bool ComputeStatisticsStage(std::string& reason);
  bool NormalsStage(std::string& reason);
  bool DistanceFieldStage(std::string& reason);
  bool SurfaceStage(std::string& reason);
  bool CropStage(std::string& reason);

  /// The input copy, read from "_raw.vtk" when there is none.
  bool LoadInput(std::string& reason);
  /// The nearest points of the input's points (Neighbours): a point and its
  /// nearest neighbour for the statistics, or as many as the normals need
  /// when they share the table. False with the reason "Cancelled" after a
  /// cancel.
  bool FindNeighbours(std::string& reason);
  /// Prepares InputCopy for a table that the normals share: in spatial
  /// order (SpatialIds) when every point stays, otherwise with double
  /// points. Returns the cell size of the order's grid (0 without an order).
  double ArrangeSharedPoints(int rowSize);
  /// The oriented points stages 3 and 5 work on: NormalData, or one of the
  /// normals files.
  bool LoadOrientedPoints(vtkSmartPointer<vtkPolyData>& points, std::string& reason);
  /// DistanceField, read from its file when not in memory.
  bool LoadDistanceField(std::string& reason);
  // The phases of stage 3.
  struct FieldInput;
  struct FieldLevel;
  /// The coarse volume: the distances over the bounds of the points and
  /// their regularisation.
  bool CoarseField(
    const FieldInput& input, vtkSmartPointer<vtkImageData>& field, std::string& reason);
  /// The refinement levels after the coarse `field`, each with half the
  /// voxel size of the one before, until a limit holds; `field` becomes the
  /// finest.
  bool RefineField(
    const FieldInput& input, vtkSmartPointer<vtkImageData>& field, std::string& reason);
  /// One refinement level: `field` upsampled, its distances recomputed in a
  /// band around the points, and regularised.
  bool RefineLevel(const FieldInput& input, const FieldLevel& level,
    vtkSmartPointer<vtkImageData>& field, std::string& reason);
  /// The diagnostic files of the finished field; `seconds` the time it took.
  void WriteFieldFiles(vtkImageData* field, double seconds) const;
  /// PCA parameters, the search radius doubled `widening` times.
  void SetupPCA(vtkPolyDataPCANormals* pca, int widening) const;
  /// The PCA output that the distance field is to use: with propagation,
  /// the points whose fit was accepted and that lie close enough to their
  /// fitted plane (see PropagateOrientation); otherwise the output as it is.
  vtkSmartPointer<vtkPolyData> QuietPoints(vtkPolyData* pcaOutput) const;
  /// One attempt of stage 2 (NormalData becomes its result); `tooFew` tells
  /// a failure for lack of oriented points.
  bool EstimateOrientedNormals(int widening, bool& tooFew, std::string& reason);
  // The three ways of EstimateOrientedNormals: points whose normals keep
  // every point; points that are cleaned first and keep the quiet ones;
  // meshes and points with good normals.
  bool EstimateNormalsOfAllPoints(int widening, bool& tooFew, std::string& reason);
  bool EstimateNormalsOfCleanedPoints(int widening, bool& tooFew, std::string& reason);
  bool EstimateNormalsOfMeshOrNormalPoints(int widening, bool& tooFew, std::string& reason);
  /// Orients `normals` by voting; NormalData becomes the result.
  bool OrientNormals(vtkPolyData* normals, bool useReference, bool& tooFew, std::string& reason);
  /// Turns the parts of NormalData that point inward (Outward tells how).
  bool TurnPartsOutward(std::string& reason);
  /// Warns when normals used as given, or whose sides follow the given
  /// ones, point into the object in part; `remedy` names what to use instead.
  void CheckGivenNormals(vtkPolyData* normals, const char* remedy);
  /// The diagnostic files of refinement level `level`.
  void WriteLevelFiles(vtkImageData* field, int level) const;
  /// Writes `polyData` to the file with `suffix` when DebugLevel > level.
  void WriteDebugPolyData(int level, vtkPolyData* polyData, const std::string& suffix) const;

  CMRFSurfaceReconstructionParameters Parameters;
  OutwardOrientation Outward;
  bool TurnedInsideOut = false;
  orvane::Progress* Handle = nullptr;
  vtkSmartPointer<vtkPolyData> InputCopy;
  /// The nearest points of the input's points, found by the statistics
  /// stage and shared with the normals when they keep every point.
  std::shared_ptr<const NearestNeighbourTable> Neighbours;
  /// While the normals keep every point, stages 1 and 2 work on InputCopy
  /// renumbered in spatial order (SpatialIds[k] is the input id of point
  /// k); UnorderedInput holds the input as it came, and the normals go back
  /// to its order at the end of stage 2.
  std::vector<vtkIdType> SpatialIds;
  vtkSmartPointer<vtkPolyData> UnorderedInput;
  vtkSmartPointer<vtkPolyData> NormalData;
  vtkSmartPointer<vtkImageData> DistanceField;
  vtkSmartPointer<vtkPolyData> Surface;
  vtkSmartPointer<vtkPolyData> CroppedSurface;
  vtkSmartPointer<vtkPolyData> AggressiveCroppedSurface;
};
} // namespace orvane
