// The scene's side of the displacement animation.

#include "C3DScene.h"

#include "CSurfaceObject.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace orvane
{
bool C3DScene::AnimateStep(unsigned int sourceIndex, unsigned int displacementIndex,
  unsigned int& animatedIndex, double factor)
{
  if (!this->ValidIndex(sourceIndex))
  {
    this->Message("Selected objects not valid!");
    return false;
  }
  CSurfaceObject* source = this->Objects[sourceIndex].get();
  if (animatedIndex > this->Objects.size())
  {
    this->NewResultObject(source->GetPolyData(), source->GetName() + "_animated");
    animatedIndex = static_cast<unsigned int>(this->Objects.size() - 1);
    return true;
  }
  if (!this->ValidIndex(animatedIndex) || !this->ValidIndex(displacementIndex))
  {
    return false;
  }
  vtkPoints* sourcePoints = source->GetPolyData()->GetPoints();
  vtkPoints* displacements = this->Objects[displacementIndex]->GetPolyData()->GetPoints();
  vtkPolyData* animated = this->Objects[animatedIndex]->GetPolyData();
  vtkPoints* animatedPoints = animated->GetPoints();
  if (!sourcePoints || !displacements || !animatedPoints)
  {
    return false;
  }
  const vtkIdType n = sourcePoints->GetNumberOfPoints();
  if (displacements->GetNumberOfPoints() != n || animatedPoints->GetNumberOfPoints() != n)
  {
    return false;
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
  return true;
}
} // namespace orvane
