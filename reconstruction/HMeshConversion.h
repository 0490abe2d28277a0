#pragma once

#include <vtkSmartPointer.h>

#include <string>

#include "Manifold.h"

class vtkPolyData;

namespace orvane
{
/// Loads the polygons of `polyData` into `mesh`: one vertex per point
/// (single precision, point order) and one face per polygon cell (its point
/// ids in cell order). Vertex, line and strip cells are ignored. Returns the
/// number of polygons the half-edge mesh cannot hold (see
/// `HMesh::Manifold::build`).
std::size_t VTKToHMesh(vtkPolyData* polyData, HMesh::Manifold& mesh);

/// The mesh as poly data: a point per vertex in id order and a polygon cell
/// per face in id order, its vertices in loop order. The mesh must be
/// compact (`cleanup()`).
vtkSmartPointer<vtkPolyData> HMeshToVTK(const HMesh::Manifold& mesh);
} // namespace orvane
