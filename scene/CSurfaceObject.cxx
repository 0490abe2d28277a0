#include "CSurfaceObject.h"

#include <ImageFiles.h>
#include <Log.h>

#include "CColorManager.h"
#include "SurfaceFileIO.h"

#include <vtkActor.h>
#include <vtkAlgorithm.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkTexture.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <sys/stat.h>

namespace orvane
{
CSurfaceObject::CSurfaceObject(
  vtkLookupTable* lookupTable, CColorManager* colorManager, int pointSize)
  : LookupTable(lookupTable)
  , ColorManager(colorManager)
  , PointSize(pointSize)
{
}

CSurfaceObject::~CSurfaceObject() = default;

vtkPolyData* CSurfaceObject::GetPolyData() const
{
  return this->PolyData;
}
vtkPolyDataMapper* CSurfaceObject::GetMapper() const
{
  return this->Mapper;
}
vtkActor* CSurfaceObject::GetActor() const
{
  return this->Actor;
}
vtkTexture* CSurfaceObject::GetTexture() const
{
  return this->Texture;
}

void CSurfaceObject::SetPolyData(vtkPolyData* source, bool share)
{
  this->PolyData = vtkSmartPointer<vtkPolyData>::New();
  if (source && share)
  {
    this->PolyData->ShallowCopy(source);
  }
  else if (source)
  {
    this->PolyData->DeepCopy(source);
  }
  this->Mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  this->Mapper->SetInputData(this->PolyData);
  this->Actor = vtkSmartPointer<vtkActor>::New();
  this->Actor->SetMapper(this->Mapper);

  const CColorManager::Color c = this->ColorManager ? this->ColorManager->NextColor(true)
                                                    : CColorManager::Color{ 1.0, 1.0, 1.0 };
  vtkProperty* property = this->Actor->GetProperty();
  property->SetColor(c[0], c[1], c[2]);
  property->SetSpecularColor(1.0, 1.0, 1.0);
  property->SetSpecular(0.3);
  property->SetSpecularPower(20);
  property->SetAmbient(0.2);
  property->SetDiffuse(0.8);
  property->SetOpacity(1.0);
  property->SetPointSize(static_cast<float>(this->PointSize));
  property->SetLineWidth(1.0);

  this->UpdateScalarDisplay();
}

void CSurfaceObject::UpdateScalarDisplay()
{
  if (!this->Mapper)
  {
    return;
  }
  vtkDataArray* scalars = this->PolyData ? this->PolyData->GetPointData()->GetScalars() : nullptr;
  if (!this->LookupTable || !scalars)
  {
    this->Mapper->ScalarVisibilityOff();
    return;
  }
  double range[2];
  scalars->GetRange(range, 0);
  if (range[0] == range[1])
  {
    this->Mapper->ScalarVisibilityOff();
    return;
  }
  this->Mapper->SetScalarRange(range);
  this->Mapper->SetLookupTable(this->LookupTable);
  this->Mapper->ScalarVisibilityOn();
}

bool CSurfaceObject::HasScalars() const
{
  return this->PolyData && this->PolyData->GetPointData()->GetScalars() != nullptr;
}

bool CSurfaceObject::GetScalarRange(double out[2]) const
{
  if (!this->HasScalars() || !this->Mapper)
  {
    return false;
  }
  this->Mapper->GetScalarRange(out);
  return out[0] == out[1];
}

void CSurfaceObject::SetScalarRange(const double range[2])
{
  if (!this->Mapper)
  {
    return;
  }
  this->Mapper->SetScalarRange(range[0], range[1]);
  this->Mapper->Update();
}

void CSurfaceObject::SetTextureImage(vtkImageData* image)
{
  if (!this->Actor)
  {
    return;
  }
  this->Texture = vtkSmartPointer<vtkTexture>::New();
  this->Texture->InterpolateOff();
  this->Texture->SetInputData(image);
  this->Actor->SetTexture(this->Texture);
  this->Actor->GetProperty()->SetColor(1.0, 1.0, 1.0);
  this->Actor->GetProperty()->SetAmbient(1.0);
}

void CSurfaceObject::SetTextureImage(vtkAlgorithmOutput* image)
{
  if (!this->Actor)
  {
    return;
  }
  this->Texture = vtkSmartPointer<vtkTexture>::New();
  this->Texture->InterpolateOff();
  this->Texture->SetInputConnection(image);
  this->Actor->SetTexture(this->Texture);
  this->Actor->GetProperty()->SetColor(1.0, 1.0, 1.0);
  this->Actor->GetProperty()->SetAmbient(1.0);
}

bool CSurfaceObject::LoadTextureBesideFile(const std::string& path)
{
  if (!this->PolyData || !this->PolyData->GetPointData()->GetTCoords())
  {
    return false;
  }
  const std::string::size_type dot = path.find_last_of('.');
  const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
  for (const char* extension : { ".png", ".tif", ".bmp", ".jpg" })
  {
    const std::string imagePath = stem + extension;
    struct stat st;
    if (::stat(imagePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    {
      continue;
    }
    std::string why;
    if (vtkSmartPointer<vtkImageData> image = orvane::ReadImageFile(imagePath, why))
    {
      this->SetTextureImage(image);
    }
    else
    {
      orvane::LogWarning() << "The texture image " << imagePath << " could not be read: " << why;
    }
    break;
  }
  return true;
}

void CSurfaceObject::MakeBackup()
{
  if (!this->PolyData || !this->Actor)
  {
    return;
  }
  if (!this->BackupPolyData)
  {
    this->BackupPolyData = vtkSmartPointer<vtkPolyData>::New();
  }
  if (!this->BackupMatrix)
  {
    this->BackupMatrix = vtkSmartPointer<vtkMatrix4x4>::New();
  }
  this->BackupPolyData->DeepCopy(this->PolyData);
  this->BackupMatrix->DeepCopy(this->Actor->GetMatrix());
  this->BackupName = this->Name;
  this->BackupFullFileName = this->FullFileName;
  this->Backup = true;
}

void CSurfaceObject::RestoreBackup()
{
  if (!this->BackupPolyData || !this->BackupMatrix || !this->Actor)
  {
    return;
  }
  this->PolyData->DeepCopy(this->BackupPolyData);
  this->PolyData->Modified();
  // Setting the user matrix alone would compose with whatever position,
  // orientation and scale the actor has now; reset those so the object is
  // drawn exactly as it was when the copy was taken.
  this->Actor->SetPosition(0, 0, 0);
  this->Actor->SetOrientation(0, 0, 0);
  this->Actor->SetScale(1, 1, 1);
  this->Actor->SetOrigin(0, 0, 0);
  vtkNew<vtkMatrix4x4> matrix;
  matrix->DeepCopy(this->BackupMatrix);
  this->Actor->SetUserMatrix(matrix);
  this->Name = this->BackupName;
  this->FullFileName = this->BackupFullFileName;
  this->Backup = false;
  this->UpdateScalarDisplay();
}

vtkSmartPointer<vtkPolyData> CSurfaceObject::WorldCopy() const
{
  auto result = vtkSmartPointer<vtkPolyData>::New();
  if (!this->PolyData || !this->Actor)
  {
    return result;
  }
  vtkNew<vtkTransform> transform;
  transform->Identity();
  transform->Concatenate(this->Actor->GetMatrix());
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetTransform(transform);
  filter->SetInputData(this->PolyData);
  filter->Update();
  result->DeepCopy(filter->GetOutput());
  return result;
}

bool CSurfaceObject::ReadFile(const std::string& path, std::string* problem)
{
  this->FullFileName = path;
  this->Name = orvane::BaseName(path);
  const std::string ext = orvane::FileExtension(path);
  std::string why;
  vtkSmartPointer<vtkPolyData> data = orvane::ReadPolyDataByExtension(path, &why);
  if (!data)
  {
    if (problem)
    {
      *problem = why;
    }
    return false;
  }
  // The data read is this object's alone: shared, not copied.
  this->SetPolyData(data, true);
  if (ext == "vtk" || ext == "stl" || ext == "obj")
  {
    this->LoadTextureBesideFile(path);
  }
  return true;
}

bool CSurfaceObject::WriteFile(const std::string& path, bool applyTransform,
  const orvane::SurfaceWriteOptions& options, std::string* problem)
{
  this->FullFileName = options.FinalPath.empty() ? path : options.FinalPath;
  if (!this->PolyData)
  {
    return false;
  }
  vtkSmartPointer<vtkPolyData> data = applyTransform ? this->WorldCopy() : this->PolyData;
  orvane::SurfaceWriteOptions write = options;
  write.Texture = this->GetTextureImage();
  return orvane::WritePolyDataWithOptions(path, data, write, problem);
}

vtkImageData* CSurfaceObject::GetTextureImage() const
{
  if (!this->Texture)
  {
    return nullptr;
  }
  if (this->Texture->GetInputAlgorithm())
  {
    this->Texture->GetInputAlgorithm()->Update();
  }
  return vtkImageData::SafeDownCast(this->Texture->GetInput());
}
} // namespace orvane
