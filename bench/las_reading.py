"""Reading a LAS file: `orvane-cli info` on a LAS file (point format 1)
against Open3D's read_point_cloud on the same points as a binary PCD file
(Open3D reads no LAS), each a whole process, side by side (wall time and
peak memory of the process, median of the runs, under /usr/bin/time -v).

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/las_reading.py
    /usr/bin/python3 bench/las_reading.py --points 10000000 --runs 5 \\
        --cli build/cli/orvane-cli --workdir /tmp/las-bench

The points (a fixed seed) lie in a georeferenced 1 km tile (x about
500000, y about 4500000, scale 0.001); each has an intensity, return
number and count, a classification, a scan angle, a point source and a GPS
time. The PCD file holds x y z (F 8), intensity (U 2) and gps_time (F 8)
of the same points, binary. --format 3 adds 16-bit colours to the LAS file
and rgb to the PCD file. Needs numpy and Open3D (Debian: python3-numpy,
python3-open3d).
"""

import argparse
import os
import subprocess
import sys

import numpy as np

from process_timing import measure

OPEN3D_READ = (
    "import sys, open3d as o3d; "
    "c = o3d.io.read_point_cloud(sys.argv[1], format='pcd'); "
    "print(len(c.points))"
)

SCALE = 0.001
OFFSET = (500000.0, 4500000.0, 0.0)


def make_points(points, with_colour):
    rng = np.random.default_rng(20270104)
    raw = np.empty((points, 3), dtype="<i4")
    raw[:, 0] = rng.integers(0, 1_000_000, points)
    raw[:, 1] = rng.integers(0, 1_000_000, points)
    raw[:, 2] = rng.integers(0, 200_000, points)
    fields = {
        "intensity": rng.integers(0, 65536, points).astype("<u2"),
        "returns": rng.integers(1, 4, points).astype("u1"),
        "classification": rng.choice(np.array([1, 2, 3, 5, 6], "u1"), points),
        "angle": rng.integers(-30, 31, points).astype("i1"),
        "source": np.full(points, 7, "<u2"),
        "gps": np.sort(rng.uniform(1e8, 1e8 + 3600, points)).astype("<f8"),
    }
    if with_colour:
        fields["rgb"] = rng.integers(0, 256, (points, 3)).astype("u1")
    return raw, fields


def write_las(path, raw, fields, point_format):
    n = len(raw)
    record = [
        ("xyz", "<i4", 3),
        ("intensity", "<u2"),
        ("flags", "u1"),
        ("classification", "u1"),
        ("angle", "i1"),
        ("user", "u1"),
        ("source", "<u2"),
        ("gps", "<f8"),
    ]
    if point_format == 3:
        record.append(("rgb", "<u2", 3))
    records = np.zeros(n, dtype=np.dtype(record))
    records["xyz"] = raw
    records["intensity"] = fields["intensity"]
    returns = fields["returns"]
    records["flags"] = (1 + (np.arange(n) % returns)) | (returns << 3)
    records["classification"] = fields["classification"]
    records["angle"] = fields["angle"]
    records["source"] = fields["source"]
    records["gps"] = fields["gps"]
    if point_format == 3:
        records["rgb"] = fields["rgb"].astype("<u2") * 257
    header = bytearray(227)
    header[0:4] = b"LASF"
    header[24:26] = bytes([1, 2])
    header[26:32] = b"bench\0"
    np.frombuffer(header, "<u2", 1, 94)[:] = 227
    np.frombuffer(header, "<u4", 1, 96)[:] = 227
    header[104] = point_format
    np.frombuffer(header, "<u2", 1, 105)[:] = records.dtype.itemsize
    np.frombuffer(header, "<u4", 1, 107)[:] = n
    np.frombuffer(header, "<f8", 3, 131)[:] = SCALE
    np.frombuffer(header, "<f8", 3, 155)[:] = OFFSET
    low = raw.min(axis=0) * SCALE + OFFSET
    high = raw.max(axis=0) * SCALE + OFFSET
    bounds = np.frombuffer(header, "<f8", 6, 179)
    bounds[0::2] = high
    bounds[1::2] = low
    with open(path, "wb") as f:
        f.write(header)
        f.write(records.tobytes())


def write_pcd(path, raw, fields):
    n = len(raw)
    record = [("xyz", "<f8", 3), ("intensity", "<u2"), ("gps_time", "<f8")]
    names, sizes, types = "x y z intensity gps_time", "8 8 8 2 8", "F F F U F"
    if "rgb" in fields:
        record.append(("rgb", "<u4"))
        names, sizes, types = names + " rgb", sizes + " 4", types + " U"
    records = np.zeros(n, dtype=np.dtype(record))
    records["xyz"] = raw * SCALE + np.array(OFFSET)
    records["intensity"] = fields["intensity"]
    records["gps_time"] = fields["gps"]
    if "rgb" in fields:
        c = fields["rgb"].astype("<u4")
        records["rgb"] = (c[:, 0] << 16) | (c[:, 1] << 8) | c[:, 2]
    header = (
        "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
        f"FIELDS {names}\nSIZE {sizes}\nTYPE {types}\nCOUNT {' '.join('1' * len(names.split()))}\n"
        f"WIDTH {n}\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS {n}\nDATA binary\n"
    )
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(records.tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--format", type=int, choices=(1, 3), default=1)
    parser.add_argument("--cli", default="build/cli/orvane-cli")
    parser.add_argument("--workdir", default="/tmp/orvane-las-bench")
    args = parser.parse_args()

    os.makedirs(args.workdir, exist_ok=True)
    stem = os.path.join(args.workdir, f"cloud-{args.points}-format{args.format}")
    las, pcd = stem + ".las", stem + ".pcd"
    if not (os.path.exists(las) and os.path.exists(pcd)):
        raw, fields = make_points(args.points, args.format == 3)
        write_las(las, raw, fields, args.format)
        write_pcd(pcd, raw, fields)
    for path in (las, pcd):
        print(f"{path}: {os.path.getsize(path) / 1e6:.0f} MB, {args.points} points", flush=True)

    ours = [os.path.abspath(args.cli), "info", las]
    theirs = [sys.executable, "-c", OPEN3D_READ, pcd]
    # Both must have read every point before their figures mean anything.
    for command in (ours, theirs):
        shown = subprocess.run(command, capture_output=True, text=True, check=True).stdout
        if str(args.points) not in shown:
            sys.exit(f"{command[0]} did not read the {args.points} points:\n{shown}")
    print(f"{'':28} {'wall s':>8} {'peak MB':>8}")
    for name, command in (("orvane-cli info (LAS)", ours), ("Open3D read (PCD)", theirs)):
        wall, peak = measure(command, args.runs)
        print(f"{name:28} {wall:8.2f} {peak:8.0f}", flush=True)


if __name__ == "__main__":
    main()
