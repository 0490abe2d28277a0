#pragma once

#include "CColorManager.h"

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

// Registration and comparison (SceneRegistrationOperations.cxx) ------------

namespace orvane
{
class Progress;
class CMessageSink;
class CSurfaceObject;

/// What the ICP operation takes (filled by the ICP dialog or the command
/// line; built afresh for every run) and, after a successful run, what it
/// found.
struct ICPSettings
{
  int SourceIndex = 0;
  int TargetIndex = 1;
  /// The applied-to object under ApplyMode 2.
  int OtherIndex = 1;
  /// 0 the source surface, 1 a copy of the source surface, 2 the other
  /// surface.
  int ApplyMode = 0;
  bool SignedComparison = false;
  bool StartByMatchingCentroids = false;
  int MaximumNumberOfLandmarks = 1000;
  int MaximumNumberOfIterations = 100;
  /// The run stops when the landmarks move less than this (root mean
  /// square) from one iteration to the next. Negative: a millionth of the
  /// target's bounding-box diagonal, so that the stop follows the scale of
  /// the data.
  double MaximumMeanDistance = -1;
  /// Drops matches on the target's border (its boundary edges, or for a
  /// point cloud its points with a one-sided neighbourhood), which suits
  /// partially overlapping scans. Selects the constrained ICP, which also
  /// runs for point-cloud targets.
  bool ExcludeEdgePoints = false;
  /// Overwrites the transformed surface's scalars with its distances to
  /// the target.
  bool CalculateRegistrationErrors = true;

  // Results of the last successful run.
  double Matrix[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }; ///< row major
  int NumberOfIterations = 0;
  /// Distances of the moved source to the target: root mean square and
  /// mean, over the matches used (those off the border with
  /// ExcludeEdgePoints).
  double RMSDistance = 0;
  double MeanDistance = 0;
  /// Share of the source's landmarks whose matches were used (1 without
  /// ExcludeEdgePoints).
  double Overlap = 1;
  /// The stop threshold the run used (MaximumMeanDistance resolved).
  double StopDistance = 0;
  /// Index of the object that holds the result.
  int ResultIndex = -1;
};

/// The one scene: the renderer, the ordered list of objects (addressed by
/// zero-based index), the shared lookup table, the colour manager and the
/// decorations (scalar bar, axes, on-screen text, background gradient, point
/// picker and pick marker, cut plane, marker sphere).
///
/// Every user operation is a method. Operations on a bad index report to the
/// message sink and change nothing; queries return their empty value.
/// Nothing here needs a display: rendering happens only when a render window
/// that holds the renderer is drawn.
class C3DScene
{
public:
  /// `colorFile` is the colour file to read (usually ColorManager.ini beside
  /// the program; see ProgramDirectory). An empty name reads nothing.
  explicit C3DScene(const std::string& colorFile = std::string());
  ~C3DScene();
  C3DScene(const C3DScene&) = delete;
  C3DScene& operator=(const C3DScene&) = delete;

  /// Where user messages go (the log until set). Never null.
  void SetMessageSink(std::shared_ptr<CMessageSink> sink);
  CMessageSink& GetMessageSink() const { return *this->Sink; }

  /// Creates the renderer, the lookup table and the decorations. Call once.
  void InitScene();
  vtkRenderer* GetRenderer() const;
  vtkLookupTable* GetLookupTable() const;
  CColorManager& GetColorManager() { return this->ColorManager; }

  // Objects -----------------------------------------------------------------
  int GetNumberOfSurfaces() const { return static_cast<int>(this->Objects.size()); }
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
  void StoreResult(CSurfaceObject* object, vtkPolyData* result, bool replace, bool fromWorld,
    const std::string& name);
  /// As StoreResult for a result whose scalars are the point of it: a
  /// replaced object also takes `name` and shows its scalars with the bar.
  void StoreScalarResult(CSurfaceObject* object, vtkPolyData* result, bool replace, bool fromWorld,
    const std::string& name);
  /// The object at `index`, or null for a bad index.
  CSurfaceObject* GetSurface(unsigned int index) const;

  /// Reads a surface file into one new object (an OBJ file with several
  /// materials into one per material). On failure nothing is added and the
  /// reason goes to `problem` when given, else to the log.
  bool ReadSurfaceFile(const std::string& path, std::string* problem = nullptr);
  /// Writes an object's geometry by the file's extension (see
  /// CSurfaceObject::WriteFile); the reason of a failure goes to `problem`
  /// when given, else to the log.
  bool WriteSurfaceFile(unsigned int index, const std::string& path, bool applyTransform,
    bool binary, bool writeNormals, bool writeScalars, std::string* problem = nullptr);
  void RemoveSurface(unsigned int index);
  void RemoveAllSurfaces();
  bool CanUndo(unsigned int index) const;
  void UndoSurface(unsigned int index);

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
  // actor placement (WorldCopy). Bad indices report "Selected objects not
  // valid!" ("Selected object not valid!" for FindClosestPoints) and change
  // nothing. Results are new objects named after the source, the operation
  // and the target, or are copied into the source with `replace`.

  /// Distances from the source's points to the target surface as scalars
  /// (vtkPolyDataDifference); name + "_ComparedTo_" + target name. The
  /// target needs a polygon ("Target must be a triangulated surface").
  bool CompareSurfaces(unsigned int source, unsigned int target, bool signedDistance, bool replace,
    bool excludeEdgePoints);
  /// Rigid ICP of the source onto the target, a surface or a point cloud
  /// (vtkConstrainedICPTransform, point to point and then point to plane,
  /// dropping matches on the target's border with ExcludeEdgePoints),
  /// applied to the object chosen by ApplyMode; fills the results of
  /// `settings`. A target with fewer than 3 points is refused.
  bool RegisterICP(ICPSettings& settings);
  /// Keeps the source points that are the nearest source point of a target
  /// point within `maximumDistance`, with the polygons all of whose points
  /// are kept; name + "_ClosestPointsTo_" + target name.
  bool FindClosestPoints(
    unsigned int source, unsigned int target, bool replace, double maximumDistance);
  /// Moves the source's points onto the target (vtkPolyDataProjection);
  /// name + "_ProjectedTo_" + target name, and with
  /// `createDisplacementObject` one more object name + "_displacements".
  bool ProjectSurface(
    unsigned int source, unsigned int target, bool createDisplacementObject, bool replace);
  /// All points of both objects as one point cloud, with normals when both
  /// have them; first name + "_MergedWith_" + second name.
  bool MergePoints(unsigned int first, unsigned int second);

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

  void AttachCutPlane(vtkRenderWindowInteractor* interactor, unsigned int index);
  void RemoveCutPlane();
  bool HasCutPlane() const { return this->CutPlane != nullptr; }
  vtkPlaneWidget* GetCutPlane() const;
  void FlipCutPlane();
  bool SaveCutPlane(const std::string& path);
  bool LoadCutPlane(const std::string& path);

  void AttachMarkerSphere(vtkRenderWindowInteractor* interactor, unsigned int index);
  void PrepareMarkerPainting(unsigned int index);
  void RemoveMarkerSphere();
  void EndMarkerPainting();
  void PaintMarker(unsigned int index);
  bool HasMarkerSphere() const { return this->MarkerSphere != nullptr; }
  vtkSphereWidget* GetMarkerSphere() const;
  void SetMarkerValue(double value) { this->MarkerValue = value; }
  double GetMarkerValue() const { return this->MarkerValue; }
  void SetMarkerRadius(double radius);
  double GetMarkerRadius() const;

  // Geometry operations (SceneGeometryOperations.cxx) ------------------------
  // Each reports a bad index with "Selected object not valid!" and returns
  // whether it made or changed an object. Results are added as new objects
  // named after the source and the parameters, or with `replace` copied into
  // the source. Cut, mirror, flip and close holes read the world copy of the
  // object (a replaced source gets the identity placement); the others read
  // its own geometry.

  /// Keeps the part on the side the cut plane's normal points to, in place,
  /// with an undo copy; the name gains "_cut" unless it ends in "cut".
  /// "No plane!" without a cut plane.
  bool CutWithPlane(unsigned int index);
  /// The same with the plane through `origin` with normal `normal`.
  bool CutWithPlane(unsigned int index, const double origin[3], const double normal[3]);
  /// Reflects the object in the cut plane into name + "_mirror"; repeated
  /// calls update that copy while it is still at LastMirrorIndex.
  bool MirrorInPlane(unsigned int index);
  /// The same with the plane through `origin` with normal `normal`.
  bool MirrorInPlane(unsigned int index, const double origin[3], const double normal[3]);
  /// Mirrors the object across the world plane x = 0 (name + "_flip");
  /// point normals, when present, are computed again.
  bool FlipObject(unsigned int index, bool replace);
  /// One point cloud "AllMerged" of every object's points in object
  /// coordinates, with normals and scalars where every object has them in
  /// the same kind.
  bool MergeAllSets();
  /// vtkPolyDataNormals; name + "_normals".
  bool CalculateNormals(
    unsigned int index, bool replace, bool flip, bool splitting, double featureAngle);
  /// Windowed sinc (`sinc`) or Laplacian smoothing; the name records every
  /// parameter.
  bool SmoothSurface(unsigned int index, bool replace, bool sinc, int iterations,
    double relaxationOrPassBand, bool boundarySmoothing, bool featureEdgeSmoothing,
    double featureAngle, bool errorScalars);
  /// `method` 0 DecimatePro, 1 quadric decimation; `targetReduction` is the
  /// fraction of triangles to remove.
  bool DecimateSurface(
    unsigned int index, bool replace, int method, float targetReduction, bool preserveTopology);
  /// `method` 0 linear, 1 butterfly, 2 Loop; zero subdivisions triangulate
  /// only. Refuses counts whose result would not fit in memory.
  bool SubdivideSurface(unsigned int index, bool replace, int method, int subdivisions);
  /// `edgeType` 0 boundary, 1 non-manifold, 2 manifold, 3 feature edges at
  /// `featureAngle`. Always a new object.
  bool ExtractFeatureEdges(unsigned int index, int edgeType, double featureAngle);
  /// `mode` 0 every region as its own object (replace ignored), 1 the
  /// largest region, 2 the region whose points lie farthest from their
  /// centroid on average.
  bool ExtractConnectivity(unsigned int index, bool replace, int mode);
  /// Keeps the band low < scalar < high, cutting the cells that cross it.
  bool ScalarThreshold(unsigned int index, bool replace, double low, double high);
  /// Closes the boundary loops (vtkTesselateBoundaryLoops); name +
  /// "_CloseHoles".
  bool CloseHoles(unsigned int index, bool replace);
  bool CreateCube(double xLength, double yLength, double zLength);
  /// Angles in degrees.
  bool CreateSphere(double radius, double startTheta, double endTheta, double startPhi,
    double endPhi, int thetaResolution, int phiResolution, const double centre[3]);
  bool CreateCylinder(double radius, double height, int resolution, bool capping);
  /// Angles in degrees (vtkTrapezoidSource).
  bool CreateTrapezoid(
    double xLength, double yLength, double zLength, double alpha, double beta, bool capping);

  // Point-cloud operations (ScenePointCloudOperations.cxx) -------------------
  // Each reports a bad index with "Selected object not valid!" and returns
  // whether it made or changed an object; a failed operation adds nothing
  // and changes nothing. Objects with coordinates that are not finite
  // numbers are refused. The PCA, estimate and reconstruction operations run
  // the reconstruction pipeline (CMRFSurfaceReconstruction) without
  // diagnostic files and show the reason it gives when it fails.

  /// Consistently oriented point normals by local PCA, computed on the
  /// world copy of the object: name + "_PCANormals", or with `replace` into
  /// the object (identity placement). `connectedComponentAnalysis` orients
  /// the normals by voting over connected components, `keepLargestClique`
  /// keeps only the largest of them, `useInputNormals` makes the object's
  /// own normals the voting reference ("Selected input does not have
  /// normals" without them). In adaptive mode the search radius is
  /// `radiusFactor` times the mean neighbour distance; with `manualMode` the
  /// four absolute values are used. `pointsPerNormal` > 0 searches that many
  /// nearest points instead of a radius. With `visualise` the result's
  /// normals are shown as lines too (VisualiseNormals).
  /// The result keeps every point of the object, in its order (unless
  /// `keepLargestClique`): a point without a fit has a zero normal, and the
  /// points that voting does not orient are oriented from their neighbours.
  /// `propagate` off orients by voting alone and drops the points of small
  /// components and those the PCA rejects.
  bool ComputePCANormals(unsigned int index, bool replace, bool connectedComponentAnalysis,
    bool keepLargestClique, bool useInputNormals, bool visualise, bool manualMode,
    double radiusFactor, double pointsPerNormal, double searchRadius, double maxPlaneDistance,
    int minimumComponentSize, double maxNeighbourDistance, bool propagate = true);
  /// The adaptive PCA parameters of the object's own points for
  /// `radiusFactor`. They are written to the four outputs even when the
  /// estimate fails ("Could not compute adaptive parameters", fewer than 5
  /// points); the outputs then hold the pipeline's defaults. A bad index
  /// leaves them untouched.
  bool EstimatePCAParameters(unsigned int index, double radiusFactor, double& searchRadius,
    double& maxPlaneDistance, int& minimumComponentSize, double& maxNeighbourDistance);
  /// Gives every point the unit normal toward the active camera's position,
  /// as drawn (a point at the camera gets a zero normal). The normals replace
  /// the object's own; nothing else changes. Needs the renderer (InitScene).
  bool NormalsFromCamera(unsigned int index);
  /// The same toward `viewpoint` (world coordinates); needs no renderer.
  bool NormalsFromCamera(unsigned int index, const double viewpoint[3]);
  /// The point normals as line segments of 1 % of the bounding-box diagonal
  /// from each point of the world copy: name + "_LineNormals". "No normals
  /// computed for object!" without point normals.
  bool VisualiseNormals(unsigned int index);
  /// `numberOfPoints` random points on the surface
  /// (vtkPolyDataRandomResamplePoint on the world copy; VTK's global random
  /// generator, not seeded here), with interpolated normals when
  /// `copyNormals` and the surface has normals: name + "_PointResampled",
  /// or with `replace` into the object, which is renamed so and shows its
  /// scalar bar.
  bool RandomResample(unsigned int index, bool replace, int numberOfPoints, bool copyNormals);
  /// Thins the points of the world copy evenly by index to `numberOfPoints`
  /// (vtkPolyDataResamplePoints): name + "_PointSubSampled", or with
  /// `replace` as RandomResample.
  bool SubsamplePoints(unsigned int index, bool replace, int numberOfPoints);
  /// The whole MRF reconstruction of the object's own geometry, thinned
  /// first to `maxNumberOfPoints` when that is not negative. `inputType` 0
  /// to 5 as CMRFSurfaceReconstructionParameters::InputType; types 1, 2, 4
  /// and 5 need point normals ("Selected input does not have normals").
  /// `prior` 0 difference of Laplacians, 1 membrane. With `replace` the
  /// cropped surface (without scalars) becomes the object's geometry;
  /// otherwise four objects are added: name + "_MRFSurface" (hidden),
  /// "_MRFSurface_Cropped" (visible), "_MRFSurface_AggresiveCrop" (hidden)
  /// and "_NormalData" (hidden).
  bool ReconstructMRF(unsigned int index, bool replace, bool recomputeNormals, int prior,
    bool largestComponentOnly, bool marchingCubes, bool connectedComponentAnalysis, int inputType,
    int maxNumberOfPoints, int pointsPerNormal, int pointsPerDistanceEstimate,
    double triangleSizeFactor);
  /// Diagnostic files of a reconstruction run: with DebugLevel above 0 the
  /// pipeline writes them into OutputDirectory (made when missing), named
  /// OutputName (the object's name when empty) and a suffix.
  /// PropagateOrientation off orients the normals by voting alone and drops
  /// the points of small components (see CMRFSurfaceReconstructionParameters).
  struct ReconstructionOptions
  {
    int DebugLevel = 0;
    std::string OutputDirectory;
    std::string OutputName;
    bool PropagateOrientation = true;
  };
  /// ReconstructMRF with diagnostic files and the orientation choice.
  bool ReconstructMRF(unsigned int index, bool replace, bool recomputeNormals, int prior,
    bool largestComponentOnly, bool marchingCubes, bool connectedComponentAnalysis, int inputType,
    int maxNumberOfPoints, int pointsPerNormal, int pointsPerDistanceEstimate,
    double triangleSizeFactor, const ReconstructionOptions& files);

  // Displacement animation (SceneAnimationOperations.cxx) --------------------
  /// Writes source + factor * displacement into the animated object. When
  /// `animatedIndex` is beyond the object list, the animated object is
  /// created first (a copy of the source named name + "_animated") and
  /// `animatedIndex` becomes its index; that step moves nothing. Source,
  /// displacement and animated object must have the same number of points.
  bool AnimateStep(unsigned int sourceIndex, unsigned int displacementIndex,
    unsigned int& animatedIndex, double factor);

  /// Shows a message to the user through the sink, or, while an operation
  /// runs through the registry, keeps it for the operation's result.
  void Message(const std::string& text) const;

  // Operations run through the registry ------------------------------------
  /// Open while a registry operation runs: the operation's progress handle
  /// reaches the filters, and the messages it addresses to the user are
  /// kept (GetMessages) instead of shown. Scopes do not nest.
  class OperationScope
  {
  public:
    OperationScope(C3DScene& scene, orvane::Progress* progress);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
    const std::vector<std::string>& GetMessages() const { return this->Messages; }

  private:
    C3DScene& Scene;
    std::vector<std::string> Messages;
  };
  /// The running operation's progress handle; null outside an operation.
  orvane::Progress* GetProgress() const { return this->ActiveProgress; }
  /// Runs a filter of an operation to completion with its errors captured,
  /// its progress reported and a cancel honoured. On failure tells the user
  /// `failure` + ": " + the reason ("Cancelled" alone after a cancel) and
  /// returns false.
  bool RunFilter(vtkAlgorithm* filter, const std::string& failure) const;

private:
  bool ValidIndex(unsigned int index) const { return index < this->Objects.size(); }

  std::shared_ptr<CMessageSink> Sink;
  orvane::Progress* ActiveProgress = nullptr;
  std::vector<std::string>* CapturedMessages = nullptr;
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
