#include "C3DScene.h"

#include "CCustomMultiTextureOBJImporter.h"
#include "CSurfaceObject.h"
#include "InputFileChecks.h"
#include "SceneOperationSupport.h"
#include "SurfaceFileIO.h"
#include "SurfaceStatistics.h"

#include <Log.h>
#include <Progress.h>
#include <VTKErrorCapture.h>

#include <vtkActor.h>
#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPropCollection.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane
{
C3DScene::C3DScene(const std::string& colorFile)
{
  if (!colorFile.empty())
  {
    this->ColorManager.ReadColorFile(colorFile);
  }
}

C3DScene::~C3DScene()
{
  this->RemoveCutPlane();
  this->RemoveMarkerSphere();
  if (this->Renderer)
  {
    for (const auto& object : this->Objects)
    {
      this->Renderer->RemoveActor(object->GetActor());
    }
  }
  this->Objects.clear();
}

vtkRenderer* C3DScene::GetRenderer() const
{
  return this->Renderer;
}

vtkLookupTable* C3DScene::GetLookupTable() const
{
  return this->LookupTable;
}

CSurfaceObject* C3DScene::GetSurface(unsigned int index) const
{
  return this->ValidIndex(index) ? this->Objects[index].get() : nullptr;
}

std::unique_ptr<CSurfaceObject> C3DScene::NewSurfaceObject()
{
  return std::make_unique<CSurfaceObject>(
    this->LookupTable, &this->ColorManager, this->DefaultPointSize);
}

void C3DScene::AddSurface(std::unique_ptr<CSurfaceObject> object)
{
  if (!object)
  {
    return;
  }
  if (this->Renderer && object->GetActor())
  {
    // The actor of a new object is in no renderer yet: it joins the view's
    // props without AddActor's search of them all, which made a file of
    // 20,000 material groups take seconds.
    vtkActor* actor = object->GetActor();
    if (actor->GetNumberOfConsumers() == 0)
    {
      this->Renderer->GetViewProps()->AddItem(actor);
      actor->AddConsumer(this->Renderer);
    }
    else
    {
      this->Renderer->AddActor(actor);
    }
  }
  vtkDataArray* scalars =
    object->GetPolyData() ? object->GetPolyData()->GetPointData()->GetScalars() : nullptr;
  this->Objects.push_back(std::move(object));
  if (scalars && scalars->GetNumberOfComponents() == 1 && !this->ScalarBarVisible)
  {
    this->SetScalarBarVisible(true);
  }
  // The bounds grow by the new object alone (a file of 20,000 material
  // groups adds as many objects).
  if (this->Objects.size() == 1)
  {
    std::fill(std::begin(this->SceneBounds), std::end(this->SceneBounds), 0.0);
  }
  this->IncludeInSceneBounds(*this->Objects.back());
  this->UpdateAxesFromBounds();
}

CSurfaceObject* C3DScene::NewResultObject(
  vtkPolyData* polyData, const std::string& name, bool share)
{
  std::unique_ptr<CSurfaceObject> object = this->NewSurfaceObject();
  object->SetPolyData(polyData, share);
  object->SetName(name);
  CSurfaceObject* result = object.get();
  this->AddSurface(std::move(object));
  return result;
}

void C3DScene::ReplaceSource(CSurfaceObject* object, vtkPolyData* polyData, bool fromWorld)
{
  if (!object || !object->GetPolyData() || !polyData)
  {
    return;
  }
  object->GetPolyData()->DeepCopy(polyData);
  object->GetPolyData()->Modified();
  if (fromWorld && object->GetActor())
  {
    vtkActor* actor = object->GetActor();
    actor->SetPosition(0, 0, 0);
    actor->SetOrientation(0, 0, 0);
    actor->SetScale(1, 1, 1);
    actor->SetOrigin(0, 0, 0);
    actor->SetUserMatrix(nullptr);
  }
}

int C3DScene::StoreResult(CSurfaceObject* object, vtkPolyData* result, bool replace, bool fromWorld,
  const std::string& name)
{
  if (replace)
  {
    this->ReplaceSource(object, result, fromWorld);
    return this->IndexOf(object);
  }
  this->NewResultObject(result, name);
  return this->GetNumberOfObjects() - 1;
}

int C3DScene::StoreScalarResult(CSurfaceObject* object, vtkPolyData* result, bool replace,
  bool fromWorld, const std::string& name)
{
  if (!replace)
  {
    this->NewResultObject(result, name);
    return this->GetNumberOfObjects() - 1;
  }
  this->ReplaceSource(object, result, fromWorld);
  object->SetName(name);
  object->UpdateScalarDisplay();
  this->SetScalarBarVisible(true);
  return this->IndexOf(object);
}

int C3DScene::IndexOf(const CSurfaceObject* object) const
{
  for (std::size_t i = 0; i < this->Objects.size(); ++i)
  {
    if (this->Objects[i].get() == object)
    {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool C3DScene::ReadSurfaceFile(const std::string& path, std::string* problem)
{
  // OBJ files with several materials become one textured object per
  // material group; files the importer cannot take go to the plain reader.
  if (orvane::FileExtension(path) == "obj")
  {
    CCustomMultiTextureOBJImporter importer;
    bool imported = importer.ReadOBJFile(path);
    for (int b = 0; imported && b < importer.GetNumberOfMeshes(); ++b)
    {
      std::string why;
      imported = CheckPolyDataConsistency(importer.GetMesh(b), why);
    }
    if (imported)
    {
      const int meshes = importer.GetNumberOfMeshes();
      for (int b = 0; b < meshes; ++b)
      {
        std::unique_ptr<CSurfaceObject> object = this->NewSurfaceObject();
        object->SetPolyData(importer.GetMesh(b));
        if (vtkImageData* image = importer.GetTextureImage(b))
        {
          object->SetTextureImage(image);
        }
        object->SetName(orvane::BaseName(path) + "_" + std::to_string(b));
        this->AddSurface(std::move(object));
      }
      if (this->Objects.size() == static_cast<std::size_t>(meshes) && this->Renderer)
      {
        this->Renderer->ResetCamera();
      }
      return true;
    }
  }
  std::unique_ptr<CSurfaceObject> object = this->NewSurfaceObject();
  std::string why;
  if (!object->ReadFile(path, &why))
  {
    if (problem)
    {
      *problem = why;
    }
    else
    {
      orvane::LogError() << "Could not read: " << path << ": " << why;
    }
    return false;
  }
  this->AddSurface(std::move(object));
  if (this->Objects.size() == 1 && this->Renderer)
  {
    this->Renderer->ResetCamera();
  }
  return true;
}

bool C3DScene::WriteSurfaceFile(
  unsigned int index, const std::string& path, const WriteOptions& options, std::string* problem)
{
  if (!this->ValidIndex(index))
  {
    if (problem)
    {
      *problem = InvalidObject().Reason;
    }
    return false;
  }
  orvane::SurfaceWriteOptions write;
  write.Binary = options.Binary;
  write.WriteNormals = options.WriteNormals;
  write.WriteScalars = options.WriteScalars;
  write.SideOutputs = options.SideOutputs;
  write.FinalPath = options.FinalPath;
  return this->Objects[index]->WriteFile(path, options.ApplyTransform, write, problem);
}

OperationOutcome C3DScene::RemoveSurface(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  if (this->Renderer)
  {
    this->Renderer->RemoveActor(this->Objects[index]->GetActor());
  }
  this->Objects.erase(this->Objects.begin() + index);
  this->UpdateAxesLength();
  return OperationOutcome().Succeed();
}

void C3DScene::RemoveAllSurfaces()
{
  if (this->Renderer)
  {
    for (const auto& object : this->Objects)
    {
      this->Renderer->RemoveActor(object->GetActor());
    }
  }
  this->Objects.clear();
  this->UpdateAxesLength();
}

bool C3DScene::CanUndo(unsigned int index) const
{
  return this->ValidIndex(index) && this->Objects[index]->HasBackup();
}

OperationOutcome C3DScene::UndoSurface(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return InvalidObject();
  }
  this->Objects[index]->RestoreBackup();
  OperationOutcome outcome;
  outcome.AddChanged("result", static_cast<int>(index));
  return outcome.Succeed();
}

std::string C3DScene::GetSurfaceName(unsigned int index) const
{
  return this->ValidIndex(index) ? this->Objects[index]->GetName() : std::string();
}

std::string C3DScene::GetSurfaceFileName(unsigned int index) const
{
  return this->ValidIndex(index) ? this->Objects[index]->GetFullFileName() : std::string();
}

vtkActor* C3DScene::GetActor(unsigned int index) const
{
  return this->ValidIndex(index) ? this->Objects[index]->GetActor() : nullptr;
}

vtkPolyDataMapper* C3DScene::GetMapper(unsigned int index) const
{
  return this->ValidIndex(index) ? this->Objects[index]->GetMapper() : nullptr;
}

bool C3DScene::GetDataScalarRange(unsigned int index, double out[2]) const
{
  if (!this->ValidIndex(index))
  {
    return false;
  }
  vtkDataArray* scalars = this->Objects[index]->GetPolyData()->GetPointData()->GetScalars();
  if (!scalars)
  {
    return false;
  }
  scalars->GetRange(out, 0);
  return true;
}

bool C3DScene::GetDisplayScalarRange(unsigned int index, double out[2]) const
{
  return this->ValidIndex(index) && this->Objects[index]->GetScalarRange(out);
}

void C3DScene::SetDisplayScalarRange(unsigned int index, const double range[2])
{
  if (this->ValidIndex(index))
  {
    this->Objects[index]->SetScalarRange(range);
  }
}

bool C3DScene::HasNormals(unsigned int index) const
{
  return this->ValidIndex(index) &&
    this->Objects[index]->GetPolyData()->GetPointData()->GetNormals() != nullptr;
}

void C3DScene::RemoveNormals(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return;
  }
  vtkPolyData* data = this->Objects[index]->GetPolyData();
  data->GetPointData()->SetNormals(nullptr);
  data->Modified();
}

void C3DScene::RemoveScalars(unsigned int index)
{
  if (!this->ValidIndex(index))
  {
    return;
  }
  CSurfaceObject* object = this->Objects[index].get();
  object->GetPolyData()->GetPointData()->SetScalars(nullptr);
  object->GetPolyData()->Modified();
  const double none[2] = { 0.0, 0.0 };
  object->SetScalarRange(none);
  object->UpdateScalarDisplay();
}

void C3DScene::UpdateAxesLength()
{
  if (this->Objects.empty())
  {
    return;
  }
  std::fill(std::begin(this->SceneBounds), std::end(this->SceneBounds), 0.0);
  for (const auto& object : this->Objects)
  {
    this->IncludeInSceneBounds(*object);
  }
  this->UpdateAxesFromBounds();
}

void C3DScene::IncludeInSceneBounds(const CSurfaceObject& object)
{
  vtkPolyData* data = object.GetPolyData();
  if (!data || data->GetNumberOfPoints() == 0)
  {
    return;
  }
  double b[6];
  data->GetBounds(b);
  for (int axis = 0; axis < 3; ++axis)
  {
    // Infinite or NaN coordinates must not make the axes unusable.
    if (std::isfinite(b[2 * axis]) && std::isfinite(b[2 * axis + 1]) &&
      b[2 * axis] <= b[2 * axis + 1])
    {
      this->SceneBounds[2 * axis] = std::min(this->SceneBounds[2 * axis], b[2 * axis]);
      this->SceneBounds[2 * axis + 1] = std::max(this->SceneBounds[2 * axis + 1], b[2 * axis + 1]);
    }
  }
}

void C3DScene::UpdateAxesFromBounds()
{
  const double dx = this->SceneBounds[1] - this->SceneBounds[0];
  const double dy = this->SceneBounds[3] - this->SceneBounds[2];
  const double dz = this->SceneBounds[5] - this->SceneBounds[4];
  const double d = 0.5 * std::max({ dx, dy, dz });
  // Setting the length rebuilds the axes' props even when it stays.
  if (this->Axes)
  {
    const double* now = this->Axes->GetTotalLength();
    if (now[0] != d || now[1] != d || now[2] != d)
    {
      this->Axes->SetTotalLength(d, d, d);
    }
  }
}

std::string C3DScene::GetSurfaceValuesText(unsigned int index) const
{
  if (!this->ValidIndex(index))
  {
    return "Surface ID out of range";
  }
  return BuildStatisticsText(this->Objects[index]->GetPolyData(), "\r\n", "");
}

std::string ProgramDirectory(const std::string& argv0)
{
  const std::string::size_type slash = argv0.find_last_of("\\/");
  if (slash != std::string::npos)
  {
    return argv0.substr(0, slash + 1);
  }
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0)
  {
    return std::string();
  }
  const std::string exe(buffer, static_cast<std::size_t>(n));
  const std::string::size_type last = exe.find_last_of('/');
  return last == std::string::npos ? std::string() : exe.substr(0, last + 1);
}
std::string FindSettingsFile(const std::string& name, const std::string& programDirectory)
{
  std::vector<std::string> candidates;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config && *config)
  {
    candidates.push_back(std::string(config) + "/orvane/" + name);
  }
  else if (home && *home)
  {
    candidates.push_back(std::string(home) + "/.config/orvane/" + name);
  }
  candidates.push_back(programDirectory + name);
  // The installation's own: <prefix>/etc/orvane beside <prefix>/bin, and
  // /etc/orvane for programs in /usr/bin (the system's prefix keeps its
  // configuration at the root).
  const std::string usrBin = "/usr/bin/";
  const bool systemPrefix = programDirectory.size() >= usrBin.size() &&
    programDirectory.compare(programDirectory.size() - usrBin.size(), usrBin.size(), usrBin) == 0;
  if (!programDirectory.empty())
  {
    candidates.push_back(
      programDirectory + (systemPrefix ? "../../etc/orvane/" : "../etc/orvane/") + name);
  }
  candidates.push_back("/etc/orvane/" + name);
  for (const std::string& candidate : candidates)
  {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    {
      return candidate;
    }
  }
  return programDirectory + name;
}
} // namespace orvane
