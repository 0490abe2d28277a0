#include "MeshChecks.h"

#include <Log.h>

#include <vtkFeatureEdges.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>

namespace orvane
{
void Fractile(std::vector<double>& values, double p, double& out)
{
  if (values.empty())
  {
    return;
  }
  const double position = static_cast<double>(values.size()) * p;
  // Guard the conversion: NaN or a huge p must not reach the cast.
  if (!(position > -1.0 && position < static_cast<double>(values.size())))
  {
    orvane::LogWarning() << "fractile incorrect";
    return;
  }
  const long long k = static_cast<long long>(position);
  if (k < 0 || k >= static_cast<long long>(values.size()))
  {
    orvane::LogWarning() << "fractile incorrect";
    return;
  }
  // A NaN breaks the ordering std::sort relies on; keep them at the end.
  std::sort(values.begin(), values.end(), [](double a, double b) {
    return std::isnan(b) ? !std::isnan(a) : a < b;
  });
  out = values[static_cast<std::size_t>(k)];
}

bool CheckMeshForNonManifoldEdges(vtkPolyData* polyData, std::string& message)
{
  if (!polyData || polyData->GetNumberOfPoints() < 3)
  {
    message = "Iso-surface contains less than 3 points!";
    return false;
  }
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(polyData);
  edges->NonManifoldEdgesOn();
  edges->BoundaryEdgesOff();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  const vtkIdType n = edges->GetOutput()->GetNumberOfLines();
  if (n == 0)
  {
    return true;
  }
  message = "Surface contains " + std::to_string(n) + " non-manifold edges!";
  return false;
}
} // namespace orvane
