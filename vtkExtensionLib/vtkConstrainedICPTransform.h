#pragma once
/**
 * @class vtkConstrainedICPTransform
 * @brief Iterative closest point registration for partial, open scans.
 *
 * Registers Source onto Target (both poly data; Target a surface whose
 * border is its boundary edges). Three constraints set it apart from
 * vtkIterativeClosestPointTransform:
 * - correspondences whose target point lies within squared distance 0.1 of
 *   the target's border never contribute to a fit;
 * - at most about MaximumNumberOfLandmarks source points are used (every
 *   (N / MaximumNumberOfLandmarks)-th one), and the first iterations use 3 %,
 *   5 % and 10 % of them (coarse to fine);
 * - the search starts point-to-point (LocatorType 1) and, once the iteration
 *   limit or the mean-distance limit is reached, switches to point-to-surface
 *   matching (LocatorType 0) for refinement. The switch changes the
 *   LocatorType property itself.
 *
 * The matrix is the product of the per-iteration fits of LandmarkTransform
 * (a vtkLandmarkTransform; callers choose its mode). Afterwards CheckMatrix,
 * Quarternion (x, y, z, w) and Translation hold a direct similarity fit of
 * the unmoved landmarks onto their final matches.
 *
 * Defaults: MaximumNumberOfIterations 50, CheckMeanDistance 0,
 * MeanDistanceMode 0 (RMS; 1 AbsoluteValue), MaximumMeanDistance 0.01,
 * MaximumNumberOfLandmarks 200, StartByMatchingCentroids 0, LocatorType 1,
 * DebugOutput off.
 *
 * Point-cloud targets (no polygons or strips): matches are the nearest
 * target points (point to point), and instead of the closest point on the
 * surface the projection onto the nearest point's tangent plane (point to
 * plane; the target's point normals, or PCA normals of its 16 nearest points
 * when it has none). The border of a cloud is made of the points whose
 * neighbourhood is one-sided: seen in their tangent plane, their 16 nearest
 * points leave an angular gap of more than 90 degrees.
 *
 * BorderDistance (default sqrt(0.1)) is the distance to the border below
 * which a match is dropped; callers that work at any scale set it from the
 * data (say the target's median edge length). With ExcludeBorder off
 * (default on) no match is dropped.
 *
 * Partial overlap (all off by default, so that the run is the plain
 * constrained ICP above):
 * - RejectOutliers drops, in every iteration, the matches whose distance
 *   lies beyond the median distance plus OutlierFactor (default 3) robust
 *   standard deviations (1.4826 times the median absolute deviation); a
 *   match within the target's sample spacing is never dropped this way.
 *   The distance is to the closest surface point, or to the nearest point
 *   of a cloud.
 * - MaximumNormalAngle (degrees, default 180: no test) drops the matches
 *   whose source normal, turned by the pose so far, makes a larger angle
 *   with the target's normal there. It applies only when both have point
 *   normals (a cloud target's own normals, not estimated ones), which must
 *   then be oriented alike (both outward, say).
 * - MaximumTangentialOffset (negative, the default: no test) drops the
 *   matches whose source point lies off its match along the target's
 *   tangent plane by more than this: beyond the target's border or over a
 *   hole.
 * - DropOnlyBeyondBorder makes the border exclusion drop only the matches
 *   at the border whose source point lies beyond it: offset along the
 *   target's tangent plane by at least BorderDistance. A source point over
 *   the surface near its border still counts, so that the fit cannot gain
 *   by sliding the source off the target.
 *   These two offset tests wait, in each iteration, until the source lies
 *   close: a quarter of the matches within two sample spacings of the
 *   target. Farther off, a point may lie beside the target only because
 *   the pose is still wrong.
 * - StrictIterationLimit: never more than MaximumNumberOfIterations
 *   iterations; the hand-over at the limit is made one iteration before it
 *   (with a limit below 2 there is no hand-over).
 * - StopAtCycles: the landmarks' move compared with the mean-distance limit
 *   is also taken from where they were two to four iterations before (in
 *   the same matching mode), so that a run whose kept matches alternate
 *   between a few sets, and whose poses repeat, stops.
 *
 * The sample spacing of the target is orvane::registration::MedianSpacing.
 * After a run, Converged tells whether the mean-distance rule ended it (not
 * the iteration limit), and RMSDistance, AbsoluteMeanDistance and Overlap
 * describe the result: every landmark is moved by the final matrix and
 * matched as in the last iteration; a match is kept when its distance (to
 * the closest surface point, or to the tangent plane of the nearest point
 * of a cloud) is at most OverlapDistance (negative, the default: one
 * sample spacing) and it passes the border, offset and normal tests.
 * Overlap is the share of landmarks kept, the distances are over the kept
 * ones.
 *
 * Errors leave the matrix unchanged: an empty source or target, a
 * non-positive MaximumNumberOfLandmarks, a LocatorType other than 0 or 1,
 * non-finite coordinates. With fewer than 34 landmarks the coarse
 * iterations, whose subset would hold no landmark, use all landmarks.
 *
 * Progress and stopping: every iteration invokes vtkCommand::ProgressEvent
 * with a `double*` fraction of the work (0 at the start, 1 at the end). An
 * observer may set AbortRegistration; it is looked at after every iteration
 * and between batches of the closest-point searches, and the registration
 * then stops within a fraction of a second: the matrix stays as it was
 * before the run (the identity for a fresh transform), LocatorType keeps its
 * value from before the run and NumberOfIterations is 0. Like AbortExecute
 * of VTK's algorithms the flag is cleared when a registration starts, so
 * set it from the progress observer (the event at the start comes first).
 *
 * Stages are timed on the process-wide orvane::CMultiTimer. Closest points come from
 * exact search structures (a k-d tree over the target points, a bounding
 * volume hierarchy over the target cells and the border edges), queried in
 * parallel with the same result as a serial run.
 */

#include <vtkLinearTransform.h>

class vtkLandmarkTransform;
class vtkMatrix4x4;
class vtkPoints;
class vtkPolyData;

class vtkConstrainedICPTransform : public vtkLinearTransform
{
public:
  static vtkConstrainedICPTransform* New();
  vtkTypeMacro(vtkConstrainedICPTransform, vtkLinearTransform);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  void SetSource(vtkPolyData* source);
  void SetTarget(vtkPolyData* target);
  vtkGetObjectMacro(Source, vtkPolyData);
  vtkGetObjectMacro(Target, vtkPolyData);

  vtkSetMacro(MaximumNumberOfIterations, int);
  vtkGetMacro(MaximumNumberOfIterations, int);
  vtkGetMacro(NumberOfIterations, int);

  vtkSetMacro(CheckMeanDistance, int);
  vtkGetMacro(CheckMeanDistance, int);
  vtkBooleanMacro(CheckMeanDistance, int);

  vtkSetClampMacro(MeanDistanceMode, int, 0, 1);
  vtkGetMacro(MeanDistanceMode, int);
  void SetMeanDistanceModeToRMS() { this->SetMeanDistanceMode(0); }
  void SetMeanDistanceModeToAbsoluteValue() { this->SetMeanDistanceMode(1); }

  vtkSetMacro(MaximumMeanDistance, double);
  vtkGetMacro(MaximumMeanDistance, double);
  vtkGetMacro(MeanDistance, double);

  /// Lines about every iteration in the log, at Debug level.
  vtkSetMacro(DebugOutput, bool);

  /// Stops a running registration (see the class description).
  vtkSetMacro(AbortRegistration, bool);
  vtkGetMacro(AbortRegistration, bool);
  vtkBooleanMacro(AbortRegistration, bool);

  vtkSetMacro(MaximumNumberOfLandmarks, int);
  vtkGetMacro(MaximumNumberOfLandmarks, int);

  vtkSetMacro(LocatorType, int);
  vtkGetMacro(LocatorType, int);

  vtkSetMacro(BorderDistance, double);
  vtkGetMacro(BorderDistance, double);
  /// In point-to-surface mode, each step minimises the distances to the
  /// tangent planes at the matches (linearised, Chen and Medioni) instead
  /// of fitting the landmarks onto the matched points; it converges in far
  /// fewer iterations. Off by default.
  vtkSetMacro(PointToPlane, int);
  vtkGetMacro(PointToPlane, int);
  vtkBooleanMacro(PointToPlane, int);
  /// Mean distance at which point-to-point matching hands over to
  /// point-to-surface matching (at least MaximumMeanDistance); negative, the
  /// default: MaximumMeanDistance itself.
  vtkSetMacro(SwitchMeanDistance, double);
  vtkGetMacro(SwitchMeanDistance, double);

  vtkSetMacro(ExcludeBorder, int);
  vtkGetMacro(ExcludeBorder, int);
  vtkBooleanMacro(ExcludeBorder, int);

  vtkSetMacro(RejectOutliers, int);
  vtkGetMacro(RejectOutliers, int);
  vtkBooleanMacro(RejectOutliers, int);
  vtkSetMacro(OutlierFactor, double);
  vtkGetMacro(OutlierFactor, double);
  vtkSetClampMacro(MaximumNormalAngle, double, 0, 180);
  vtkGetMacro(MaximumNormalAngle, double);
  vtkSetMacro(DropOnlyBeyondBorder, int);
  vtkGetMacro(DropOnlyBeyondBorder, int);
  vtkBooleanMacro(DropOnlyBeyondBorder, int);
  vtkSetMacro(StrictIterationLimit, int);
  vtkGetMacro(StrictIterationLimit, int);
  vtkBooleanMacro(StrictIterationLimit, int);
  vtkSetMacro(StopAtCycles, int);
  vtkGetMacro(StopAtCycles, int);
  vtkBooleanMacro(StopAtCycles, int);
  vtkSetMacro(MaximumTangentialOffset, double);
  vtkGetMacro(MaximumTangentialOffset, double);
  vtkSetMacro(OverlapDistance, double);
  vtkGetMacro(OverlapDistance, double);

  /// Results of the last run (see the class description).
  vtkGetMacro(Converged, int);
  vtkGetMacro(RMSDistance, double);
  vtkGetMacro(AbsoluteMeanDistance, double);
  vtkGetMacro(Overlap, double);

  vtkSetMacro(StartByMatchingCentroids, int);
  vtkGetMacro(StartByMatchingCentroids, int);
  vtkBooleanMacro(StartByMatchingCentroids, int);

  vtkGetObjectMacro(LandmarkTransform, vtkLandmarkTransform);
  double* GetQuarternion() { return this->Quarternion; }
  double* GetTranslation() { return this->Translation; }
  vtkGetObjectMacro(CheckMatrix, vtkMatrix4x4);

  vtkMTimeType GetMTime() override;
  void Inverse() override;
  vtkAbstractTransform* MakeTransform() override;

  /// Landmark step and count for N source points (step 1 when N does not
  /// exceed the limit). `maximumNumberOfLandmarks` must be positive.
  static void LandmarkSampling(
    vtkIdType numberOfPoints, int maximumNumberOfLandmarks, vtkIdType& step, vtkIdType& count);
  /// Number of landmarks used in iteration `iteration` (0-based) out of
  /// `maximumIterations`, with `count` landmarks, and their stride.
  static void LandmarkSubset(vtkIdType count, int iteration, int maximumIterations,
    vtkIdType& stride, vtkIdType& subsetSize);

  /// Squared distance to the target's border below which a match is dropped.
  static constexpr double BorderDistance2 = 0.1;

protected:
  vtkConstrainedICPTransform();
  ~vtkConstrainedICPTransform() override;

  void InternalUpdate() override;
  void InternalDeepCopy(vtkAbstractTransform* transform) override;

  vtkPolyData* Source = nullptr;
  vtkPolyData* Target = nullptr;
  int MaximumNumberOfIterations = 50;
  int NumberOfIterations = 0;
  int CheckMeanDistance = 0;
  int MeanDistanceMode = 0;
  double MaximumMeanDistance = 0.01;
  double MeanDistance = 0;
  int MaximumNumberOfLandmarks = 200;
  int StartByMatchingCentroids = 0;
  int LocatorType = 1;
  double BorderDistance = 0.31622776601683794; // sqrt(BorderDistance2)
  int ExcludeBorder = 1;
  int PointToPlane = 0;
  double SwitchMeanDistance = -1;
  int RejectOutliers = 0;
  double OutlierFactor = 3;
  double MaximumNormalAngle = 180;
  int DropOnlyBeyondBorder = 0;
  int StrictIterationLimit = 0;
  int StopAtCycles = 0;
  double MaximumTangentialOffset = -1;
  double OverlapDistance = -1;
  int Converged = 0;
  double RMSDistance = 0;
  double AbsoluteMeanDistance = 0;
  double Overlap = 0;
  bool DebugOutput = false;
  bool AbortRegistration = false;
  vtkLandmarkTransform* LandmarkTransform;
  double Quarternion[4] = { 0, 0, 0, 0 };
  double Translation[3] = { 0, 0, 0 };
  vtkMatrix4x4* CheckMatrix;

private:
  /// The registration; false when it was stopped.
  bool Run();
  /// Invokes the progress event; false when the registration is to stop.
  bool ReportProgress(double fraction);

  /// The target's search structures, the landmarks and the pairs of a run.
  struct RunState;
  /// One landmark's match on the target.
  struct MatchResult;
  // The phases of Run, in order; those returning bool return false when
  // the registration was stopped.
  /// Flags the cloud points whose neighbourhood is one-sided.
  bool FlagCloudBorder(RunState& state);
  /// Flags the surface points near its boundary edges.
  bool FlagSurfaceBorder(RunState& state);
  /// Builds the closest-point structures over the target.
  void BuildLocators(RunState& state);
  /// Picks the landmarks among the source points.
  void SampleLandmarks(RunState& state);
  /// Moves the landmarks' centroid onto the target's, if asked to.
  void MatchCentroids(RunState& state);
  /// How an iteration ends: with more to follow, with the result, or with
  /// the registration stopped.
  enum class IterationEnd
  {
    Continue,
    Converged,
    Stopped
  };
  /// One iteration: match, fit, report progress, move, test for the end.
  IterationEnd Iterate(RunState& state);
  /// Matches an iteration's subset of landmarks on the target.
  bool MatchLandmarks(RunState& state, vtkIdType stride, vtkIdType subset, vtkPoints* moving,
    vtkPoints* matched, vtkIdType& borderPairs);
  /// Whether a match of landmark `landmark` passes the border, offset and
  /// normal tests, with the pose's rotation `rotation` (row by row); the
  /// offset tests only when the source is `close`.
  bool PassesTests(const RunState& state, vtkIdType landmark, const MatchResult& match,
    const double rotation[9], bool close) const;
  /// Gathers the pairs of the matches kept (those away from the border,
  /// with agreeing normals and, when asked, not far beyond the others);
  /// `borderPairs` counts every match dropped.
  void CollectPairs(RunState& state, vtkIdType stride, vtkIdType subset, vtkPoints* moving,
    vtkPoints* matched, vtkIdType& borderPairs);
  /// Fits the iteration's step and adds it to the accumulated matrix.
  void FitStep(RunState& state, vtkPoints* moving, vtkPoints* matched);
  /// Switches to point-to-surface matching if it may; true to stop instead.
  bool SwitchOrStop(const RunState& state);
  /// Moves the landmarks by the step; the sum of their (squared) moves.
  double MoveLandmarks(RunState& state);
  /// The smallest sum of (squared) distances of the landmarks from where
  /// they were two or more iterations before, in this matching mode;
  /// remembers where they are now.
  double SmallestReturn(RunState& state);
  /// Sets MeanDistance from the moves; true when the run is to stop.
  bool MeanDistanceReached(const RunState& state, double sum);
  /// Sets RMSDistance, AbsoluteMeanDistance and Overlap of the result.
  void MeasureResidual(const RunState& state);
  /// Fits CheckMatrix, Quarternion and Translation; reports the end.
  void ComputeCheckTransform(const RunState& state);

  vtkConstrainedICPTransform(const vtkConstrainedICPTransform&) = delete;
  void operator=(const vtkConstrainedICPTransform&) = delete;
};
