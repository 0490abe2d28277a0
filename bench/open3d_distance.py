"""Signed distances of a point cloud to a triangle mesh with Open3D's
RaycastingScene, for comparison with orvane-cli compare --signed.

usage: open3d_distance.py CLOUD.ply MESH.ply OUT.bin
OUT.bin receives one little-endian double per point."""
import sys

import numpy as np
import open3d as o3d

cloud = o3d.io.read_point_cloud(sys.argv[1])
mesh = o3d.t.geometry.TriangleMesh.from_legacy(o3d.io.read_triangle_mesh(sys.argv[2]))
scene = o3d.t.geometry.RaycastingScene()
scene.add_triangles(mesh)
points = o3d.core.Tensor(np.asarray(cloud.points, dtype=np.float32))
distances = scene.compute_signed_distance(points).numpy()
distances.astype("<f8").tofile(sys.argv[3])
