#pragma once

#include "CColorManager.h"

#include <vtkSmartPointer.h>

#include <memory>
#include <string>
#include <vector>

class CMessageSink;
class CSurfaceObject;
class vtkActor;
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

  /// Where user messages go (standard error until set). Never null.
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
  /// Constructs, fills (deep copy), names and adds a result object.
  CSurfaceObject* NewResultObject(vtkPolyData* polyData, const std::string& name);
  /// Copies `polyData` into the object's geometry. With `fromWorld` the
  /// actor's placement is reset, because the geometry already carries it.
  void ReplaceSource(CSurfaceObject* object, vtkPolyData* polyData, bool fromWorld);
  /// The object at `index`, or null for a bad index.
  CSurfaceObject* GetSurface(unsigned int index) const;

  bool ReadSurfaceFile(const std::string& path);
  bool WriteSurfaceFile(unsigned int index, const std::string& path, bool applyTransform,
    bool binary, bool writeNormals, bool writeScalars);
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

  /// Shows a message to the user through the sink.
  void Message(const std::string& text) const;

private:
  bool ValidIndex(unsigned int index) const { return index < this->Objects.size(); }

  std::shared_ptr<CMessageSink> Sink;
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
