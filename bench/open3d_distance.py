"""Distances of a point cloud to a triangle mesh with Open3D's
RaycastingScene, for comparison with orvane-cli compare.

usage: open3d_distance.py [--signed] CLOUD.ply MESH.ply OUT.bin
Without --signed: RaycastingScene.compute_distance (unsigned); with it:
compute_signed_distance. OUT.bin receives one little-endian double per
point."""
import sys

import numpy as np
import open3d as o3d

args = sys.argv[1:]
signed = args[:1] == ["--signed"]
if signed:
    args = args[1:]
if len(args) != 3:
    sys.exit(__doc__)
cloud = o3d.io.read_point_cloud(args[0])
mesh = o3d.t.geometry.TriangleMesh.from_legacy(o3d.io.read_triangle_mesh(args[1]))
scene = o3d.t.geometry.RaycastingScene()
scene.add_triangles(mesh)
points = o3d.core.Tensor(np.asarray(cloud.points, dtype=np.float32))
if signed:
    distances = scene.compute_signed_distance(points).numpy()
else:
    distances = scene.compute_distance(points).numpy()
distances.astype("<f8").tofile(args[2])
