"""Reading a binary PCD file: `orvane-cli info` against Open3D's
read_point_cloud, each a whole process, side by side (time and peak
memory of the process under /usr/bin/time -v, median of the runs).

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/pcd_reading.py
    /usr/bin/python3 bench/pcd_reading.py --points 10000000 --runs 5 \\
        --cli build/cli/orvane-cli --workdir /tmp/pcd-bench

The file (x y z normal_x normal_y normal_z, all float, DATA binary) is made
from a fixed seed; --compressed makes it binary_compressed through Open3D.
Needs numpy and Open3D (Debian: python3-numpy, python3-open3d).
"""

import argparse
import os
import subprocess
import sys

import numpy as np

from process_timing import side_by_side

OPEN3D_READ = (
    "import sys, open3d as o3d; "
    "c = o3d.io.read_point_cloud(sys.argv[1], format='pcd'); "
    "print(len(c.points), c.has_normals())"
)


def write_cloud(path, points, compressed):
    rng = np.random.default_rng(20270103)
    xyz = rng.uniform(-1.0, 1.0, size=(points, 3)).astype(np.float32)
    normals = rng.normal(size=(points, 3)).astype(np.float32)
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    if compressed:
        import open3d as o3d

        cloud = o3d.geometry.PointCloud()
        cloud.points = o3d.utility.Vector3dVector(xyz.astype(np.float64))
        cloud.normals = o3d.utility.Vector3dVector(normals.astype(np.float64))
        o3d.io.write_point_cloud(path, cloud, write_ascii=False, compressed=True)
        return
    header = (
        "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
        "FIELDS x y z normal_x normal_y normal_z\nSIZE 4 4 4 4 4 4\n"
        "TYPE F F F F F F\nCOUNT 1 1 1 1 1 1\n"
        f"WIDTH {points}\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS {points}\nDATA binary\n"
    )
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(np.hstack([xyz, normals]).astype("<f4").tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cli", default="build/cli/orvane-cli")
    parser.add_argument("--workdir", default="/tmp/orvane-pcd-bench")
    parser.add_argument("--compressed", action="store_true")
    args = parser.parse_args()

    os.makedirs(args.workdir, exist_ok=True)
    kind = "compressed" if args.compressed else "binary"
    path = os.path.join(args.workdir, f"cloud-{args.points}-{kind}.pcd")
    if not os.path.exists(path):
        write_cloud(path, args.points, args.compressed)
    print(f"{path}: {os.path.getsize(path) / 1e6:.0f} MB, {args.points} points", flush=True)

    ours = [os.path.abspath(args.cli), "info", path]
    theirs = [sys.executable, "-c", OPEN3D_READ, path]
    side_by_side([("orvane-cli info", ours), ("Open3D read_point_cloud", theirs)], args.runs)

if __name__ == "__main__":
    main()
