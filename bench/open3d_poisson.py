"""Open3D's screened Poisson reconstruction as a process of its own, so that
its wall time and peak memory can be measured like orvane-cli's.

usage: open3d_poisson.py ORIENTED.ply MESH.ply DENSITIES.npy [DEPTH]
ORIENTED.ply holds points with normals; MESH.ply receives the surface and
DENSITIES.npy the density of every surface vertex (float64)."""
import sys

import numpy as np
import open3d as o3d

cloud = o3d.io.read_point_cloud(sys.argv[1])
if not cloud.has_points() or not cloud.has_normals():
    sys.exit(f"{sys.argv[1]}: no points with normals")
depth = int(sys.argv[4]) if len(sys.argv) > 4 else 9
mesh, densities = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(cloud, depth=depth)
if not o3d.io.write_triangle_mesh(sys.argv[2], mesh):
    sys.exit(f"could not write {sys.argv[2]}")
np.save(sys.argv[3], np.asarray(densities))
