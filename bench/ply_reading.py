"""Reading a binary PLY point cloud: `orvane-cli info` against Open3D's
read_point_cloud, each a whole process, side by side (time and peak
memory of the process under /usr/bin/time -v, median of the runs).

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/ply_reading.py
    /usr/bin/python3 bench/ply_reading.py --points 40000000 --runs 5 \\
        --cli build/cli/orvane-cli --workdir /tmp/ply-bench --normals

The file (x y z float, binary_little_endian; with --normals also
nx ny nz float) is made from a fixed seed. The machine should be otherwise idle:
the load average is printed before and after.
Needs numpy and Open3D (Debian: python3-numpy, python3-open3d).
"""

import argparse
import os
import sys

import numpy as np

from process_timing import side_by_side

OPEN3D_READ = (
    "import sys, open3d as o3d; "
    "c = o3d.io.read_point_cloud(sys.argv[1], format='ply'); "
    "print(len(c.points), c.has_normals())"
)

# Points written per block, so that making the file needs little memory.
BLOCK = 5_000_000


def write_cloud(path, points, normals):
    rng = np.random.default_rng(20270104)
    names = ["x", "y", "z"] + (["nx", "ny", "nz"] if normals else [])
    header = "ply\nformat binary_little_endian 1.0\ncomment made by bench/ply_reading.py\n"
    header += f"element vertex {points}\n"
    header += "".join(f"property float {n}\n" for n in names)
    header += "end_header\n"
    with open(path + ".part", "wb") as f:
        f.write(header.encode("ascii"))
        for start in range(0, points, BLOCK):
            n = min(BLOCK, points - start)
            columns = [rng.uniform(-1.0, 1.0, size=(n, 3))]
            if normals:
                d = rng.normal(size=(n, 3))
                columns.append(d / np.linalg.norm(d, axis=1, keepdims=True))
            f.write(np.hstack(columns).astype("<f4").tobytes())
    os.replace(path + ".part", path)


def load():
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=40_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cli", default="build/cli/orvane-cli")
    parser.add_argument("--workdir", default="/tmp/orvane-ply-bench")
    parser.add_argument("--normals", action="store_true")
    args = parser.parse_args()

    os.makedirs(args.workdir, exist_ok=True)
    kind = "xyzn" if args.normals else "xyz"
    path = os.path.join(args.workdir, f"cloud-{args.points}-{kind}.ply")
    if not os.path.exists(path):
        write_cloud(path, args.points, args.normals)
    print(f"{path}: {os.path.getsize(path) / 1e6:.0f} MB, {args.points} points", flush=True)
    print(f"load average before: {load()}", flush=True)

    ours = [os.path.abspath(args.cli), "info", path]
    theirs = [sys.executable, "-c", OPEN3D_READ, path]
    side_by_side([("orvane-cli info", ours), ("Open3D read_point_cloud", theirs)], args.runs)
    print(f"load average after: {load()}", flush=True)


if __name__ == "__main__":
    main()
