#include <orvane/scene/C3DScene.h>
#include <orvane/scene/SurfaceStatistics.h>

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>

#include <iostream>

int main()
{
  orvane::C3DScene scene;
  scene.InitScene();
  vtkNew<vtkSphereSource> sphere;
  sphere->Update();
  scene.NewResultObject(sphere->GetOutput(), "sphere");
  std::cout << scene.GetSurfaceValuesText(0);
  return scene.GetNumberOfObjects() == 1 ? 0 : 1;
}
