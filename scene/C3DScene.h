#pragma once

#include "CColorManager.h"
#include "OperationOutcome.h"
#include "SceneAlignmentOperations.h"
#include "SceneGeometryOperations.h"
#include "ScenePointCloudOperations.h"
#include "ScenePointPairAlignment.h"
#include "SceneRegistrationOperations.h"

#include <vtkSmartPointer.h>

#include <memory>
#include <string>
#include <vector>

class vtkActor;
class vtkAlgorithm;
class vtkActor2D;
class vtkAxesActor;
class vtkLookupTable;
class vtkPlaneWidget;
class vtkPointLocator;
class vtkPointPicker;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkRenderWindowInteractor;
class vtkRenderer;
class vtkScalarBarActor;
class vtkSphereSource;
class vtkSphereWidget;
class vtkTextActor;

namespace orvane
{
class OutputSet;
class Progress;
class CSurfaceObject;

/// How an object is written to a file (see CSurfaceObject::WriteFile).
struct WriteOptions
{
  /// The coordinates as drawn (through the object's placement).
  bool ApplyTransform = false;
  /// Binary instead of ASCII, where the format has both (STL).
  bool Binary = false;
  /// The text point formats: also the point normals, the point scalars.
  bool WriteNormals = false;
  bool WriteScalars = false;
  /// For a caller that writes to a temporary staged in its own set of
  /// outputs: the set that takes the files beside the written one (an OBJ
  /// file's material library and texture) and the name the file will
  /// have (see orvane::SurfaceWriteOptions).
  orvane::OutputSet* SideOutputs = nullptr;
  std::string FinalPath;
};

/// The one scene: the renderer, the ordered list of objects (addressed by
/// zero-based index), the shared lookup table, the colour manager and the
/// decorations (scalar bar, axes, on-screen text, background gradient, point
/// picker and pick marker, cut plane, marker sphere).
///
/// Every user operation is a method that takes the objects (by position), the
/// operation's parameter struct and a progress-and-cancel handle (null for
/// none), and returns its outcome: success with the objects it made and
/// changed, or failure with the reason. A failed or cancelled operation
/// makes and changes nothing; an operation on a bad position fails with
/// "Selected object not valid!" ("Selected objects not valid!" for two).
/// Queries on a bad position return their empty value. Nothing here needs a
/// display: rendering happens only when a render window that holds the
/// renderer is drawn.
class C3DScene
{
public:
  /// `colorFile` is the colour file to read (usually ColorManager.ini beside
  /// the program; see ProgramDirectory). An empty name reads nothing.
  explicit C3DScene(const std::string& colorFile = std::string());
  ~C3DScene();
  C3DScene(const C3DScene&) = delete;
  C3DScene& operator=(const C3DScene&) = delete;

  /// Creates the renderer, the lookup table and the decorations. Call once.
  void InitScene();
  vtkRenderer* GetRenderer() const;
  vtkLookupTable* GetLookupTable() const;
  CColorManager& GetColorManager() { return this->ColorManager; }

  // Objects -----------------------------------------------------------------
  int GetNumberOfObjects() const { return static_cast<int>(this->Objects.size()); }
  /// Appends a constructed and filled object; shows the scalar bar when the
  /// object has one-component scalars; updates the axes length.
  void AddSurface(std::unique_ptr<CSurfaceObject> object);
  /// Constructs an object with the scene's table, colours and point size.
  std::unique_ptr<CSurfaceObject> NewSurfaceObject();
  /// Constructs, fills (deep copy), names and adds a result object. With
  /// `share` the object shares `polyData`'s arrays instead of copying them.
  CSurfaceObject* NewResultObject(
    vtkPolyData* polyData, const std::string& name, bool share = false);
  /// Copies `polyData` into the object's geometry. With `fromWorld` the
  /// actor's placement is reset, because the geometry already carries it.
  void ReplaceSource(CSurfaceObject* object, vtkPolyData* polyData, bool fromWorld);
  /// The result of an operation on `object`: with `replace` copied into the
  /// object (ReplaceSource), otherwise added as a new object named `name`.
  /// Returns the position of the object that holds it.
  int StoreResult(CSurfaceObject* object, vtkPolyData* result, bool replace, bool fromWorld,
    const std::string& name);
  /// As StoreResult for a result whose scalars are the point of it: a
  /// replaced object also takes `name` and shows its scalars with the bar.
  int StoreScalarResult(CSurfaceObject* object, vtkPolyData* result, bool replace, bool fromWorld,
    const std::string& name);
  /// The position of `object` in the scene; -1 when it is not there.
  int IndexOf(const CSurfaceObject* object) const;
  /// The object at `index`, or null for a bad index.
  CSurfaceObject* GetSurface(unsigned int index) const;

  /// Reads a surface file into one new object (an OBJ file with several
  /// materials into one per material). On failure nothing is added and the
  /// reason goes to `problem` when given, else to the log.
  bool ReadSurfaceFile(const std::string& path, std::string* problem = nullptr);
  /// Writes an object's geometry by the file's extension (see
  /// CSurfaceObject::WriteFile); the reason of a failure goes to `problem`
  /// when given, else to the log.
  bool WriteSurfaceFile(unsigned int index, const std::string& path, const WriteOptions& options,
    std::string* problem = nullptr);
  OperationOutcome RemoveSurface(unsigned int index);
  void RemoveAllSurfaces();
  bool CanUndo(unsigned int index) const;
  OperationOutcome UndoSurface(unsigned int index);

  std::string GetSurfaceName(unsigned int index) const;
  std::string GetSurfaceFileName(unsigned int index) const;
  vtkActor* GetActor(unsigned int index) const;
  vtkPolyDataMapper* GetMapper(unsigned int index) const;
  bool GetDataScalarRange(unsigned int index, double out[2]) const;
  bool GetDisplayScalarRange(unsigned int index, double out[2]) const;
  void SetDisplayScalarRange(unsigned int index, const double range[2]);
  bool HasNormals(unsigned int index) const;
  void RemoveNormals(unsigned int index);
  void RemoveScalars(unsigned int index);

  /// The axes' total length: half the largest extent of the union of all
  /// objects' bounds together with the origin.
  void UpdateAxesLength();
  const double* GetSceneBounds() const { return this->SceneBounds; }
  void SetText(const std::string& text, bool visible);

  int GetDefaultPointSize() const { return this->DefaultPointSize; }
  void SetDefaultPointSize(int size) { this->DefaultPointSize = size; }
  int GetLastMirrorIndex() const { return this->LastMirrorIndex; }
  void SetLastMirrorIndex(int index) { this->LastMirrorIndex = index; }

  // Statistics --------------------------------------------------------------
  /// The statistics report of an object's own geometry, lines ended by
  /// "\r\n"; "Surface ID out of range" for a bad index.
  std::string GetSurfaceValuesText(unsigned int index) const;

  // Registration and comparison (SceneRegistrationOperations.cxx) ------------
  // All of them work in world coordinates: every object is taken through its
  // actor placement (WorldCopy). Results are new objects named after the
  // source, the operation and the target ("result"), or are copied into the
  // source with Replace.

  /// Distances from the source's points to the target surface as scalars
  /// (vtkPolyDataDifference); name + "_ComparedTo_" + target name. The
  /// target needs a polygon ("Target must be a triangulated surface"). The
  /// report holds the statistics of the result.
  OperationOutcome CompareSurfaces(unsigned int source, unsigned int target,
    const CompareParameters& parameters, Progress* progress = nullptr);
  /// Rigid ICP of the source onto the target, a surface or a point cloud,
  /// applied to the object ApplyTo chooses (`other` for ApplyTo 2). A target
  /// with fewer than 3 points is refused. The result is name of the moved
  /// object + "_ICPAlignedTo_" + target name; the report gives the RMS and
  /// mean distance, overlap and iterations (also as figures), the text
  /// "matrix" the 4x4 matrix, row by row. The registration starts from the
  /// parameters' start pose; a start-pose file that cannot be read is
  /// refused with the reason. The report says whether the run converged
  /// (figure "converged", 1 or 0): the iterations' moves fell below the
  /// stop distance before the iteration limit. The RMS and mean distance
  /// are over the source points kept after the fit (within one sample
  /// spacing of the target, normals agreeing, not beside it, off its border with
  /// ExcludeEdgePoints); "overlap" is their share.
  OperationOutcome RegisterICP(unsigned int source, unsigned int target, int other,
    const ICPParameters& parameters, Progress* progress = nullptr);
  /// Moves the object (as placed in the scene) by the transform the
  /// parameters make; name + "_Transformed", or the object itself with
  /// Replace (its placement then cleared). The text "matrix" holds the 4x4
  /// matrix applied. A matrix file that cannot be read, a scale that is
  /// not positive or a zero axis with a non-zero angle is refused.
  OperationOutcome TransformObject(
    unsigned int object, const TransformParameters& parameters, Progress* progress = nullptr);
  /// Keeps the source points that are the nearest source point of a target
  /// point within MaximumDistance (at least 1e-8), with the polygons all of
  /// whose points are kept; name + "_ClosestPointsTo_" + target name.
  OperationOutcome FindClosestPoints(unsigned int source, unsigned int target,
    const ClosestPointsParameters& parameters, Progress* progress = nullptr);
  /// Moves the source's points onto the target (vtkPolyDataProjection);
  /// name + "_ProjectedTo_" + target name, and with Displacements one more
  /// object name + "_displacements" ("displacements").
  OperationOutcome ProjectSurface(unsigned int source, unsigned int target,
    const ProjectParameters& parameters, Progress* progress = nullptr);
  /// All points of both objects as one point cloud, with normals when both
  /// have them; first name + "_MergedWith_" + second name.
  OperationOutcome MergePoints(
    unsigned int first, unsigned int second, Progress* progress = nullptr);

  // Alignment by point pairs (ScenePointPairAlignment.cxx) ------------------
  /// Moves the source rigidly so that the source points of `pairs` (world
  /// coordinates) come as close as they can onto their target points
  /// (least squares, vtkLandmarkTransformDirectQuart in rigid-body mode),
  /// then, with RefineWithICP, refines the pose by RegisterICP onto the
  /// target. The moved source goes into name + "_PairAlignedTo_" + target
  /// name, or with Replace into the source itself, which keeps its name
  /// and can be undone ("result"). Refused: fewer than 3 pairs ("At least 3
  /// point pairs are needed"), points that are not finite, the points of
  /// either side on one line or at one place ("The source points lie on one
  /// line", "The target points lie on one line"), the same object as source
  /// and target ("The source and the target must be two different
  /// objects"), a failed ICP run (its reason; nothing moves then). The report
  /// and the figures give the number of pairs ("pairs"), the RMS and the
  /// largest distance of the pairs after the move ("pair-rms-distance",
  /// "pair-max-distance"), and after a refinement the ICP figures and the
  /// pairs' RMS distance after it ("refined-pair-rms-distance"); the text
  /// "matrix" is the whole move, row by row.
  OperationOutcome AlignByPointPairs(unsigned int source, unsigned int target,
    const std::vector<PointPair>& pairs, const PointPairParameters& parameters,
    Progress* progress = nullptr);

  // Alignment without a start pose (SceneAlignmentOperations.cxx) -----------
  // In world coordinates, as the registration operations.

  /// Aligns the source onto the target from any start pose: shape
  /// descriptors on thinned copies, a consensus over their matches
  /// (orvane::registration::AlignFeatureClouds), a robust point-to-plane
  /// fit on all points (AlignmentTarget::Refine), then, with Refine, ICP
  /// (vtkConstrainedICPTransform, its border matches left out), whose pose
  /// is kept unless it fits the overlap worse. The moved copy of the
  /// source is name + "_AlignedTo_" + target name ("result"); the text
  /// "matrix" holds the 4x4 matrix as ICP writes it; the report and
  /// figures give the descriptor matches, the coarse fitness (share of
  /// thinned source points within 1.5 voxels of the thinned target), the
  /// final pose's overlap (share of source points within half a voxel of
  /// the target) and RMS distance (to the target's tangent planes, over
  /// that overlap), the ICP's iterations and whether its pose was kept.
  /// Fails when no pose is found.
  OperationOutcome AlignObjects(unsigned int source, unsigned int target,
    const AlignParameters& parameters, Progress* progress = nullptr);
  /// Registers the objects `views` (at least two) into the frame of the
  /// first: every pair aligned as AlignObjects does, the pairs whose
  /// coarse fitness and final overlap reach MinimumFitness joined in a
  /// pose graph whose poses are adjusted together (pairs the adjusted poses
  /// contradict dropped). Makes the merged point cloud of all views as
  /// placed (with normals when all have them; "result") and the text
  /// "matrices/<k>" of each view's matrix. Fails when some view is joined
  /// to the first by no chain of pairs.
  OperationOutcome AlignViews(const std::vector<int>& views, const AlignViewsParameters& parameters,
    Progress* progress = nullptr);

  // Decorations and colour presets -------------------------------------------
  /// Sets the lookup table to preset 0 "Rainbow", 1 "Blue-Skin", 2
  /// "Grey-Blue", 3 "Inverse Rainbow", 4 "Dark Gray-Golden", 5 "Hot" or 6
  /// "Bone"; any other number only rebuilds the table.
  void ApplyColorPreset(int number);
  void SetScalarBarVisible(bool visible);
  bool IsScalarBarVisible() const { return this->ScalarBarVisible; }
  void SetAxesVisible(bool visible);
  bool IsAxesVisible() const { return this->AxesVisible; }
  void SetGradientBackgroundVisible(bool visible);
  bool IsGradientBackgroundVisible() const;
  void RotateCameraStep();

  vtkScalarBarActor* GetScalarBar() const;
  vtkAxesActor* GetAxes() const;
  vtkTextActor* GetTextActor() const;
  vtkActor2D* GetGradientBackground() const;
  vtkPointPicker* GetPointPicker() const;
  vtkActor* GetPickMarker() const;
  vtkSphereSource* GetPickMarkerSource() const;

  // The cut plane and the marker sphere: a widget placed on one object. The
  // plane's methods fail with "No plane!" while none is attached, the
  // sphere's with "No Sphere!"; a plane file holds the plane's origin and
  // its two axis points as a legacy VTK file.
  OperationOutcome AttachCutPlane(vtkRenderWindowInteractor* interactor, unsigned int index);
  void RemoveCutPlane();
  bool HasCutPlane() const { return this->CutPlane != nullptr; }
  vtkPlaneWidget* GetCutPlane() const;
  OperationOutcome FlipCutPlane();
  OperationOutcome SaveCutPlane(const std::string& path);
  OperationOutcome LoadCutPlane(const std::string& path);

  OperationOutcome AttachMarkerSphere(vtkRenderWindowInteractor* interactor, unsigned int index);
  OperationOutcome PrepareMarkerPainting(unsigned int index);
  void RemoveMarkerSphere();
  void EndMarkerPainting();
  OperationOutcome PaintMarker(unsigned int index);
  bool HasMarkerSphere() const { return this->MarkerSphere != nullptr; }
  vtkSphereWidget* GetMarkerSphere() const;
  void SetMarkerValue(double value) { this->MarkerValue = value; }
  double GetMarkerValue() const { return this->MarkerValue; }
  void SetMarkerRadius(double radius);
  double GetMarkerRadius() const;

  // Geometry operations (SceneGeometryOperations.cxx) ------------------------
  // Results ("result") are added as new objects named after the source and
  // the parameters, or with Replace copied into the source. Cut, mirror,
  // flip, close holes and crop read the world copy of the object (a replaced
  // source gets the identity placement); the others read its own geometry.

  /// Keeps the part on the side the plane's normal points to, in place,
  /// with an undo copy; the name gains "_cut" unless it ends in "cut".
  OperationOutcome CutWithPlane(
    unsigned int index, const PlaneParameters& plane, Progress* progress = nullptr);
  /// The same with the cut plane ("No plane!" without one).
  OperationOutcome CutWithPlane(unsigned int index);
  /// Reflects the object in the plane into name + "_mirror"; repeated calls
  /// update that copy while it is still at LastMirrorIndex.
  OperationOutcome MirrorInPlane(
    unsigned int index, const PlaneParameters& plane, Progress* progress = nullptr);
  /// The same with the cut plane ("No plane!" without one).
  OperationOutcome MirrorInPlane(unsigned int index);
  /// Mirrors the object across the world plane x = 0 (name + "_flip");
  /// point normals, when present, are computed again.
  OperationOutcome FlipObject(
    unsigned int index, const ReplaceParameters& parameters, Progress* progress = nullptr);
  /// One point cloud "AllMerged" of every object's points in object
  /// coordinates, with normals and scalars where every object has them in
  /// the same kind.
  OperationOutcome MergeAllSets(Progress* progress = nullptr);
  /// vtkPolyDataNormals; name + "_normals".
  OperationOutcome CalculateNormals(
    unsigned int index, const NormalsParameters& parameters, Progress* progress = nullptr);
  /// Windowed sinc or Laplacian smoothing; the name records every
  /// parameter.
  OperationOutcome SmoothSurface(
    unsigned int index, const SmoothParameters& parameters, Progress* progress = nullptr);
  /// DecimatePro or quadric decimation of the triangles with an area.
  OperationOutcome DecimateSurface(
    unsigned int index, const DecimateParameters& parameters, Progress* progress = nullptr);
  /// Linear, butterfly or Loop subdivision; zero subdivisions triangulate
  /// only. Refuses counts whose result would not fit in memory.
  OperationOutcome SubdivideSurface(
    unsigned int index, const SubdivideParameters& parameters, Progress* progress = nullptr);
  /// Boundary, non-manifold, manifold or sharp edges. Always a new object.
  OperationOutcome ExtractFeatureEdges(
    unsigned int index, const FeatureEdgesParameters& parameters, Progress* progress = nullptr);
  /// Every region as a numbered object, the largest region, or the outer
  /// region.
  OperationOutcome ExtractConnectivity(
    unsigned int index, const ConnectivityParameters& parameters, Progress* progress = nullptr);
  /// Keeps the band Low < scalar < High, cutting the cells that cross it.
  OperationOutcome ScalarThreshold(
    unsigned int index, const ThresholdParameters& parameters, Progress* progress = nullptr);
  /// Closes the boundary loops (vtkTesselateBoundaryLoops); name +
  /// "_CloseHoles".
  OperationOutcome CloseHoles(
    unsigned int index, const ReplaceParameters& parameters, Progress* progress = nullptr);
  /// The points inside (or outside) an axis-aligned box of the world copy,
  /// with the cells all of whose points are kept; name + "_Cropped" (or
  /// "_CroppedOutside").
  OperationOutcome CropByBox(
    unsigned int index, const CropBoxParameters& parameters, Progress* progress = nullptr);
  OperationOutcome CreateCube(const CubeParameters& parameters, Progress* progress = nullptr);
  OperationOutcome CreateSphere(const SphereParameters& parameters, Progress* progress = nullptr);
  OperationOutcome CreateCylinder(
    const CylinderParameters& parameters, Progress* progress = nullptr);
  OperationOutcome CreateTrapezoid(
    const TrapezoidParameters& parameters, Progress* progress = nullptr);

  // Point-cloud operations (ScenePointCloudOperations.cxx) -------------------
  // Objects with coordinates that are not finite numbers are refused. The
  // PCA, estimate and reconstruction operations run the reconstruction
  // pipeline (CMRFSurfaceReconstruction) and fail with the reason it gives.

  /// Consistently oriented point normals by local PCA, computed on the
  /// world copy of the object: name + "_PCANormals", or with Replace into
  /// the object (identity placement); with Visualise also the normals as
  /// lines ("lines"). UseInputNormalsInVoting needs the object's normals
  /// ("Selected input does not have normals").
  OperationOutcome ComputePCANormals(
    unsigned int index, const PCANormalsParameters& parameters, Progress* progress = nullptr);
  /// The adaptive PCA parameters of the object's own points: a report of
  /// lines "name value" named as the parameters of the manual mode, and the
  /// same figures. Fails for fewer than 5 points ("Could not compute
  /// adaptive parameters").
  OperationOutcome EstimatePCAParameters(
    unsigned int index, const PCAEstimateParameters& parameters, Progress* progress = nullptr);
  /// Gives every point the unit normal toward Viewpoint (world
  /// coordinates), as drawn (a point at the viewpoint gets a zero normal).
  /// The normals replace the object's own; nothing else changes.
  OperationOutcome NormalsFromCamera(
    unsigned int index, const ViewpointParameters& parameters, Progress* progress = nullptr);
  /// The same toward the active camera's position; needs the renderer
  /// (InitScene).
  OperationOutcome NormalsFromCamera(unsigned int index);
  /// The point normals as line segments of 1 % of the bounding-box diagonal
  /// from each point of the world copy: name + "_LineNormals". "No normals
  /// computed for object!" without point normals.
  OperationOutcome VisualiseNormals(unsigned int index, Progress* progress = nullptr);
  /// Points random on the surface (vtkPolyDataRandomResamplePoint on the
  /// world copy), with interpolated normals when CopyNormals and the surface
  /// has normals: name + "_PointResampled", or with Replace into the object,
  /// which is renamed so and shows its scalar bar.
  OperationOutcome RandomResample(
    unsigned int index, const ResampleParameters& parameters, Progress* progress = nullptr);
  /// Thins the points of the world copy evenly by index: name +
  /// "_PointSubSampled", or with Replace as RandomResample.
  OperationOutcome SubsamplePoints(
    unsigned int index, const SubsampleParameters& parameters, Progress* progress = nullptr);
  /// The points of the world copy that are not statistical outliers, with
  /// the cells all of whose points are kept: name + "_OutliersRemoved", or
  /// with Replace into the object (identity placement). The report says how
  /// many points went.
  OperationOutcome RemoveOutliers(
    unsigned int index, const OutlierParameters& parameters, Progress* progress = nullptr);
  /// The whole MRF reconstruction of the object's own geometry. Input types
  /// 1, 2, 4 and 5 need point normals ("Selected input does not have
  /// normals"). With Replace the cropped surface (without scalars) becomes
  /// the object's geometry ("result"); otherwise four objects are added:
  /// name + "_MRFSurface" (hidden, "surface"), "_MRFSurface_Cropped"
  /// (visible, "result"), "_MRFSurface_AggresiveCrop" (hidden,
  /// "aggressive") and "_NormalData" (hidden, "normals").
  OperationOutcome ReconstructMRF(
    unsigned int index, const ReconstructParameters& parameters, Progress* progress = nullptr);

  // Displacement animation (SceneAnimationOperations.cxx) --------------------
  /// Writes source + factor * displacement into the animated object. When
  /// `animatedIndex` is beyond the object list, the animated object is
  /// created first (a copy of the source named name + "_animated") and
  /// `animatedIndex` becomes its index; that step moves nothing. Source,
  /// displacement and animated object must have the same number of points.
  OperationOutcome AnimateStep(unsigned int sourceIndex, unsigned int displacementIndex,
    unsigned int& animatedIndex, double factor);

private:
  /// Widens SceneBounds by the bounds of `object`.
  void IncludeInSceneBounds(const CSurfaceObject& object);
  /// The axes' length from SceneBounds.
  void UpdateAxesFromBounds();
  bool ValidIndex(unsigned int index) const { return index < this->Objects.size(); }

  vtkSmartPointer<vtkRenderer> Renderer;
  std::vector<std::unique_ptr<CSurfaceObject>> Objects;
  vtkSmartPointer<vtkScalarBarActor> ScalarBar;
  bool ScalarBarVisible = false;
  vtkSmartPointer<vtkAxesActor> Axes;
  bool AxesVisible = false;
  vtkSmartPointer<vtkLookupTable> LookupTable;
  vtkSmartPointer<vtkPlaneWidget> CutPlane;
  vtkSmartPointer<vtkSphereWidget> MarkerSphere;
  CColorManager ColorManager;
  double SceneBounds[6] = { 0, 0, 0, 0, 0, 0 };
  vtkSmartPointer<vtkPointLocator> MarkerLocator;
  double MarkerValue = 1.0;
  vtkSmartPointer<vtkTextActor> TextActor;
  vtkSmartPointer<vtkActor2D> GradientBackground;
  vtkSmartPointer<vtkPointPicker> PointPicker;
  vtkSmartPointer<vtkSphereSource> PickMarkerSource;
  vtkSmartPointer<vtkPolyDataMapper> PickMarkerMapper;
  vtkSmartPointer<vtkActor> PickMarker;
  int DefaultPointSize = 1;
  int LastMirrorIndex = -1;
};

/// The folder the program was started from: the directory part of `argv0`
/// (up to and including its last "/" or "\"), or, when `argv0` holds no
/// directory, the folder of the running executable. Ends with "/" unless
/// empty.
std::string ProgramDirectory(const std::string& argv0);

/// Where a settings file of the programs (ColorManager.ini, Orvane.ini) is
/// read from: the user's own (`$XDG_CONFIG_HOME/orvane/`, or
/// `~/.config/orvane/`) first, then the one beside the program, then the
/// installation's (`<prefix>/etc/orvane/` for a program in `<prefix>/bin`;
/// `/etc/orvane/` for one in `/usr/bin`), then `/etc/orvane/`.
/// The first that exists; the one beside the program when none does.
std::string FindSettingsFile(const std::string& name, const std::string& programDirectory);
} // namespace orvane
