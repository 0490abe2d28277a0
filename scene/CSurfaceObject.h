#pragma once

#include <vtkSmartPointer.h>

#include <string>

class vtkActor;
class vtkAlgorithmOutput;
class vtkImageData;
class vtkLookupTable;
class vtkMatrix4x4;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkTexture;

namespace orvane
{
class CColorManager;
struct SurfaceWriteOptions;

/// One scene object: a loaded or computed surface, line set or point cloud
/// with the mapper and actor that draw it, an optional texture, its names
/// and a one-level undo copy. The geometry is in object coordinates; the
/// actor's placement is the user's transform of the object.
///
/// The object is filled exactly once, right after construction, by
/// SetPolyData or ReadFile. The lookup table and colour manager belong to
/// the scene and must outlive the object.
class CSurfaceObject
{
public:
  CSurfaceObject(vtkLookupTable* lookupTable, CColorManager* colorManager, int pointSize);
  ~CSurfaceObject();
  CSurfaceObject(const CSurfaceObject&) = delete;
  CSurfaceObject& operator=(const CSurfaceObject&) = delete;

  /// Deep-copies `source` and builds mapper, actor, colour and properties.
  /// With `share` the object shares `source`'s arrays instead (for data
  /// that nothing else will change, such as a finished result).
  void SetPolyData(vtkPolyData* source, bool share = false);

  /// Colours by the point scalars when they vary, by the object's own colour
  /// otherwise.
  void UpdateScalarDisplay();

  bool HasScalars() const;
  /// False without point scalars; otherwise the mapper's colour range goes
  /// to `out` and the result says whether its two bounds are equal.
  bool GetScalarRange(double out[2]) const;
  void SetScalarRange(const double range[2]);

  /// Attaches an image as texture, shown unshaded by the object colour.
  void SetTextureImage(vtkImageData* image);
  /// Attaches the output of an image reader as texture.
  void SetTextureImage(vtkAlgorithmOutput* image);
  /// Looks for path.png, .tif, .bmp, .jpg beside a surface file (the
  /// extension replaced) when the geometry has texture coordinates; the
  /// first one that exists becomes the texture. True whenever the geometry
  /// has texture coordinates.
  bool LoadTextureBesideFile(const std::string& path);

  void MakeBackup();
  void RestoreBackup();
  bool HasBackup() const { return this->Backup; }

  /// Reads a surface file into this (not yet filled) object. On failure
  /// `problem` (when given) says why.
  bool ReadFile(const std::string& path, std::string* problem = nullptr);
  /// Writes the object's geometry, placed by the actor when
  /// `applyTransform` is set, with its texture image where the format keeps
  /// one (OBJ; `options.Texture` is set here). `FullFileName` becomes
  /// `path` (or `options.FinalPath` when given) whatever the outcome. On
  /// failure `problem` (when given) says why; without it the reason goes to
  /// the log.
  bool WriteFile(const std::string& path, bool applyTransform,
    const orvane::SurfaceWriteOptions& options, std::string* problem = nullptr);

  /// The texture's image (brought up to date), or null without a texture.
  vtkImageData* GetTextureImage() const;

  /// The geometry through the actor's placement (world coordinates), with
  /// its point data carried along.
  vtkSmartPointer<vtkPolyData> WorldCopy() const;

  const std::string& GetName() const { return this->Name; }
  void SetName(const std::string& name) { this->Name = name; }
  const std::string& GetFullFileName() const { return this->FullFileName; }
  void SetFullFileName(const std::string& name) { this->FullFileName = name; }
  vtkPolyData* GetPolyData() const;
  vtkPolyDataMapper* GetMapper() const;
  vtkActor* GetActor() const;
  vtkTexture* GetTexture() const;
  int GetPointSize() const { return this->PointSize; }

private:
  std::string Name;
  std::string FullFileName;
  vtkSmartPointer<vtkPolyData> PolyData;
  vtkSmartPointer<vtkPolyDataMapper> Mapper;
  vtkSmartPointer<vtkTexture> Texture;
  vtkSmartPointer<vtkActor> Actor;
  vtkLookupTable* LookupTable;
  CColorManager* ColorManager;
  vtkSmartPointer<vtkPolyData> BackupPolyData;
  vtkSmartPointer<vtkMatrix4x4> BackupMatrix;
  std::string BackupName;
  std::string BackupFullFileName;
  bool Backup = false;
  int PointSize;
};
} // namespace orvane
