#include "DetachedRun.h"

#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "OperationRegistry.h"

#include <vtkActor.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>

#include <algorithm>
#include <map>

namespace orvane
{
/// One input object: the original in the user's scene and what its copy
/// looked like before the run.
struct DetachedRun::Copy
{
  CSurfaceObject* Original = nullptr;
  vtkNew<vtkMatrix4x4> Placement;
  bool ScalarVisibility = false;
  double ScalarRange[2] = { 0, 1 };
};

namespace
{
bool SameMatrix(vtkMatrix4x4* a, vtkMatrix4x4* b)
{
  for (int i = 0; i < 16; ++i)
  {
    if (a->GetData()[i] != b->GetData()[i])
    {
      return false;
    }
  }
  return true;
}

// Places `actor` by `matrix` alone.
void SetPlacement(vtkActor* actor, vtkMatrix4x4* matrix)
{
  actor->SetPosition(0, 0, 0);
  actor->SetOrientation(0, 0, 0);
  actor->SetScale(1, 1, 1);
  actor->SetOrigin(0, 0, 0);
  if (matrix->IsIdentity())
  {
    actor->SetUserMatrix(nullptr);
  }
  else
  {
    vtkNew<vtkMatrix4x4> copy;
    copy->DeepCopy(matrix);
    actor->SetUserMatrix(copy);
  }
}

// The display state an operation may set on an object it made or changed.
void CopyDisplay(const CSurfaceObject& from, CSurfaceObject& to)
{
  to.GetActor()->SetVisibility(from.GetActor()->GetVisibility());
  to.GetMapper()->SetScalarVisibility(from.GetMapper()->GetScalarVisibility());
  to.GetMapper()->SetScalarRange(from.GetMapper()->GetScalarRange());
}
} // namespace

DetachedRun::DetachedRun(const C3DScene& scene, const Operation& operation,
  const std::vector<int>& inputs, const ParameterValues& given)
  : Op(operation)
  , Work(std::make_unique<C3DScene>())
{
  this->Work->InitScene();
  std::vector<int> wanted = inputs;
  const bool takesAll = std::any_of(operation.Inputs.begin(), operation.Inputs.end(),
    [](const InputDeclaration& input) { return input.AllObjects; });
  if (takesAll && wanted.empty())
  {
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      wanted.push_back(i);
    }
  }

  // Unknown parameters and bad values are the run's to report; resolving
  // only fills in what was not given.
  this->Values = given;
  const ParameterValues resolved = ResolveParameters(scene, operation, wanted, given);
  for (const auto& value : resolved)
  {
    this->Values.emplace(value.first, value.second);
  }

  // One copy per distinct object; positions that are not objects stay
  // invalid so that the run reports them.
  std::map<int, int> copyOf;
  for (const int index : wanted)
  {
    CSurfaceObject* original =
      index >= 0 ? scene.GetSurface(static_cast<unsigned int>(index)) : nullptr;
    if (!original)
    {
      this->WorkInputs.push_back(-1);
      continue;
    }
    const auto found = copyOf.find(index);
    if (found != copyOf.end())
    {
      this->WorkInputs.push_back(found->second);
      continue;
    }
    std::unique_ptr<CSurfaceObject> object = this->Work->NewSurfaceObject();
    object->SetPolyData(original->GetPolyData());
    object->SetName(original->GetName());
    object->SetFullFileName(original->GetFullFileName());
    Copy copy;
    copy.Original = original;
    copy.Placement->DeepCopy(original->GetActor()->GetMatrix());
    SetPlacement(object->GetActor(), copy.Placement);
    CopyDisplay(*original, *object);
    copy.ScalarVisibility = object->GetMapper()->GetScalarVisibility() != 0;
    object->GetMapper()->GetScalarRange(copy.ScalarRange);
    this->Work->AddSurface(std::move(object));
    const int position = static_cast<int>(this->Copies.size());
    this->Copies.push_back(std::move(copy));
    copyOf[index] = position;
    this->WorkInputs.push_back(position);
  }
  if (takesAll && inputs.empty())
  {
    this->WorkInputs.clear();
  }
  this->ScalarBarBefore = this->Work->IsScalarBarVisible();
}

DetachedRun::~DetachedRun() = default;

void DetachedRun::Execute(Progress* progress)
{
  this->Result = RunOperation(*this->Work, this->Op, this->WorkInputs, this->Values, progress);
  this->Executed = true;
}

OperationOutcome DetachedRun::Deliver(C3DScene& scene)
{
  OperationOutcome result = this->Result;
  if (!this->Executed || !result.Succeeded)
  {
    return result;
  }
  // Copies and made objects, by their position in the work scene, become
  // positions in the user's scene.
  std::map<int, int> position;
  auto indexOf = [&scene](const CSurfaceObject* object) {
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      if (scene.GetSurface(static_cast<unsigned int>(i)) == object)
      {
        return i;
      }
    }
    return -1;
  };
  auto addNew = [&scene](const CSurfaceObject& made) {
    // The work scene goes after this: its data is taken over, not copied.
    CSurfaceObject* added = scene.NewResultObject(made.GetPolyData(), made.GetName(), true);
    added->SetFullFileName(made.GetFullFileName());
    SetPlacement(added->GetActor(), made.GetActor()->GetMatrix());
    CopyDisplay(made, *added);
    return scene.GetNumberOfObjects() - 1;
  };

  std::vector<int> changed;
  std::vector<int> created;
  for (const int w : result.Changed)
  {
    const CSurfaceObject& copy = *this->Work->GetSurface(static_cast<unsigned int>(w));
    const Copy& record = this->Copies.at(static_cast<std::size_t>(w));
    const int index = indexOf(record.Original);
    if (index < 0)
    {
      position[w] = addNew(copy);
      created.push_back(position[w]);
      continue;
    }
    CSurfaceObject& original = *record.Original;
    original.GetPolyData()->ShallowCopy(copy.GetPolyData());
    original.GetPolyData()->Modified();
    original.SetName(copy.GetName());
    if (!SameMatrix(copy.GetActor()->GetMatrix(), record.Placement))
    {
      SetPlacement(original.GetActor(), copy.GetActor()->GetMatrix());
    }
    double range[2];
    copy.GetMapper()->GetScalarRange(range);
    if ((copy.GetMapper()->GetScalarVisibility() != 0) != record.ScalarVisibility ||
      range[0] != record.ScalarRange[0] || range[1] != record.ScalarRange[1])
    {
      CopyDisplay(copy, original);
    }
    position[w] = index;
    changed.push_back(index);
  }
  for (const int w : result.Created)
  {
    position[w] = addNew(*this->Work->GetSurface(static_cast<unsigned int>(w)));
    created.push_back(position[w]);
  }
  std::sort(created.begin(), created.end());
  result.Created = created;
  result.Changed = changed;
  for (OperationOutput& output : result.Outputs)
  {
    const auto found = position.find(output.Index);
    output.Index = found == position.end() ? -1 : found->second;
  }
  if (this->Work->IsScalarBarVisible() && !this->ScalarBarBefore)
  {
    scene.SetScalarBarVisible(true);
  }
  // Delivered once: a second call finds nothing to do.
  this->Result.Succeeded = false;
  this->Result.Reason = "Already delivered";
  return result;
}
} // namespace orvane
