// The scene's side of the displacement animation.

#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "SceneOperationSupport.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace orvane
{
OperationOutcome C3DScene::AnimateStep(unsigned int sourceIndex, unsigned int displacementIndex,
  unsigned int& animatedIndex, double factor)
{
  if (!this->ValidIndex(sourceIndex))
  {
    return InvalidObjects();
  }
  CSurfaceObject* source = this->Objects[sourceIndex].get();
  OperationOutcome outcome;
  if (animatedIndex > this->Objects.size())
  {
    this->NewResultObject(source->GetPolyData(), source->GetName() + "_animated");
    animatedIndex = static_cast<unsigned int>(this->Objects.size() - 1);
    outcome.AddCreated("result", static_cast<int>(animatedIndex));
    return outcome.Succeed();
  }
  if (!this->ValidIndex(animatedIndex) || !this->ValidIndex(displacementIndex))
  {
    return InvalidObjects();
  }
  vtkPoints* sourcePoints = source->GetPolyData()->GetPoints();
  vtkPoints* displacements = this->Objects[displacementIndex]->GetPolyData()->GetPoints();
  vtkPolyData* animated = this->Objects[animatedIndex]->GetPolyData();
  vtkPoints* animatedPoints = animated->GetPoints();
  const vtkIdType n = sourcePoints ? sourcePoints->GetNumberOfPoints() : 0;
  if (!displacements || !animatedPoints || displacements->GetNumberOfPoints() != n ||
    animatedPoints->GetNumberOfPoints() != n)
  {
    return OperationOutcome::Failure(
      "The source, the displacements and the animated object differ in their points");
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    double d[3];
    sourcePoints->GetPoint(i, p);
    displacements->GetPoint(i, d);
    animatedPoints->SetPoint(i, p[0] + factor * d[0], p[1] + factor * d[1], p[2] + factor * d[2]);
  }
  animatedPoints->Modified();
  animated->Modified();
  outcome.AddChanged("result", static_cast<int>(animatedIndex));
  return outcome.Succeed();
}
} // namespace orvane
