/*
 * Carries a surface between VTK poly data and the half-edge mesh by way of flat index lists.
 * Inbound, the points, polygon sizes and corner ids are gathered into three arrays and given to
 * the mesh in a single build; outbound, the loop of each face in use is walked to recover its
 * corners. A point index and a vertex id are the same number in both directions, so no lookup
 * table is needed.
 */
#include "HMeshConversion.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <vector>

namespace orvane
{
std::size_t VTKToHMesh(vtkPolyData* polyData, HMesh::Manifold& mesh)
{
  std::vector<HMesh::Vec3f> positions;
  std::vector<std::uint32_t> sizes, indices;
  // Null input counts as zero points and skips the polygons, so the mesh is built from empty
  // arrays.
  const vtkIdType numberOfPoints = polyData ? polyData->GetNumberOfPoints() : 0;
  positions.resize(static_cast<std::size_t>(numberOfPoints));
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    double p[3];
    polyData->GetPoint(i, p);
    positions[static_cast<std::size_t>(i)] = { static_cast<float>(p[0]), static_cast<float>(p[1]),
      static_cast<float>(p[2]) };
  }
  if (polyData && polyData->GetPolys())
  {
    auto it = vtk::TakeSmartPointer(polyData->GetPolys()->NewIterator());
    sizes.reserve(static_cast<std::size_t>(polyData->GetNumberOfPolys()));
    // Sized for triangles; larger polygons only make the vector grow.
    indices.reserve(3 * static_cast<std::size_t>(polyData->GetNumberOfPolys()));
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell())
    {
      vtkIdType n = 0;
      const vtkIdType* ids = nullptr;
      it->GetCurrentCell(n, ids);
      bool ok = true;
      for (vtkIdType k = 0; k < n; ++k)
      {
        ok = ok && ids[k] >= 0 && ids[k] < numberOfPoints;
      }
      if (!ok)
      {
        // An id out of range: hand an empty polygon, which build() refuses.
        sizes.push_back(0);
        // No ids are stored for the refused polygon, which keeps the later ones aligned: sizes 3,
        // 0, 3 go with six indices.
        continue;
      }
      sizes.push_back(static_cast<std::uint32_t>(n));
      for (vtkIdType k = 0; k < n; ++k)
      {
        indices.push_back(static_cast<std::uint32_t>(ids[k]));
      }
    }
  }
  return mesh.build(positions, sizes, indices);
}

vtkSmartPointer<vtkPolyData> HMeshToVTK(const HMesh::Manifold& mesh)
{
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  // Vertices are copied without an in-use test, because the faces below use vertex ids directly as
  // point ids.
  points->SetNumberOfPoints(static_cast<vtkIdType>(mesh.allocated_vertices()));
  for (std::size_t i = 0; i < mesh.allocated_vertices(); ++i)
  {
    const HMesh::Vec3f& p = mesh.pos(HMesh::VertexID(static_cast<std::uint32_t>(i)));
    points->SetPoint(static_cast<vtkIdType>(i), p[0], p[1], p[2]);
  }
  vtkNew<vtkCellArray> polys;
  std::vector<vtkIdType> ids;
  for (std::size_t i = 0; i < mesh.allocated_faces(); ++i)
  {
    const HMesh::FaceID f(static_cast<std::uint32_t>(i));
    if (!mesh.in_use(f))
    {
      continue;
    }
    ids.clear();
    const HMesh::HalfEdgeID start = mesh.last(f);
    HMesh::HalfEdgeID h = start;
    // The size test ends the walk even if the next links never lead back to the start.
    do
    {
      ids.push_back(mesh.vert(h).index);
      h = mesh.next(h);
    } while (h != start && ids.size() <= mesh.allocated_halfedges());
    polys->InsertNextCell(static_cast<vtkIdType>(ids.size()), ids.data());
  }
  polyData->SetPoints(points);
  polyData->SetPolys(polys);
  return polyData;
}
} // namespace orvane
