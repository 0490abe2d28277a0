"""Point normals on scanner-like clouds: orvane-cli pca-normals against
Open3D's normals (30 nearest points) with its tangent-plane orientation.

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/normals_quality.py --cli build/cli/orvane-cli
    /usr/bin/python3 bench/normals_quality.py --cli build/cli/orvane-cli \\
        --cases sphere,torus,scan --points 1000000 --no-open3d

The clouds come from reconstruction_data.py (sphere, torus, six-view scan)
with Gaussian noise of one point spacing (sqrt(area / points); for the scan
the range noise along the camera rays is one spacing), so that the noise is
as large as the distance between neighbouring points, as on real scans.

Rows (every program a whole process, timed by wall clock, including reading
and writing the cloud):
- orvane: `orvane-cli pca-normals` with its defaults;
- orvane voting only: with `--voting-only` (orientation by voting alone;
  points of small components and points the fit rejects are dropped);
- open3d: estimate_normals with the 30 nearest points, then
  orient_normals_consistent_tangent_plane(30) (skipped with --no-open3d).

Columns: points that have a normal in the output, in percent of the input;
points whose normal points inward (negative dot product with the true
normal), in percent of those with a normal; the mean angle between the
normal line and the true normal (sign ignored, so orientation and fit are
measured apart); wall time in seconds.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import open3d as o3d

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reconstruction_data as data  # noqa: E402

OPEN3D_SCRIPT = r"""
import sys, numpy as np, open3d as o3d
cloud = o3d.io.read_point_cloud(sys.argv[1])
cloud.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(30))
cloud.orient_normals_consistent_tangent_plane(30)
o3d.io.write_point_cloud(sys.argv[2], cloud)
"""


def make_cloud(name, n, seed_noise=1.0):
    """The case with noise of `seed_noise` point spacings."""
    probe = data.make_case(name, n, 0.0)
    spacing = float(np.sqrt(probe.area / n))
    if name == "scan":
        # Range noise is half the noise argument (reconstruction_data).
        return data.make_case(name, n, 2.0 * seed_noise * spacing), spacing
    scale = 1.0  # sphere radius and torus major radius are 1
    return data.make_case(name, n, seed_noise * spacing / scale), spacing


def match_rows(reference, queries):
    """Index of the reference point at each query (exact copies expected)."""
    search = o3d.core.nns.NearestNeighborSearch(
        o3d.core.Tensor(np.ascontiguousarray(reference, dtype=np.float64)))
    search.knn_index()
    index, _ = search.knn_search(o3d.core.Tensor(np.ascontiguousarray(queries, dtype=np.float64)), 1)
    return index.numpy()[:, 0]


def score(case, out_points, out_normals):
    rows = match_rows(case.points.astype(np.float64), out_points)
    truth = case.normals[rows].astype(np.float64)
    length = np.linalg.norm(out_normals, axis=1)
    has = length > 0
    n = out_normals[has] / length[has, None]
    dots = np.sum(n * truth[has], axis=1)
    angle = np.degrees(np.arccos(np.clip(np.abs(dots), 0.0, 1.0)))
    with_normal = 100.0 * has.sum() / len(case.points)
    inward = 100.0 * np.mean(dots < 0) if has.any() else float("nan")
    return with_normal, inward, float(angle.mean()) if has.any() else float("nan")


def run(command):
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        return None, seconds, result.stderr.strip().splitlines()[-1:] or [""]
    return result, seconds, []


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default="build/cli/orvane-cli")
    parser.add_argument("--cases", default="sphere,torus,scan")
    parser.add_argument("--points", type=int, default=100000)
    parser.add_argument("--noise", type=float, default=1.0, help="noise in point spacings (default 1)")
    parser.add_argument("--no-open3d", action="store_true")
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()

    workdir = args.workdir or tempfile.mkdtemp(prefix="normals-")
    os.makedirs(workdir, exist_ok=True)
    print(f"| case | points | method | with normal % | inward % | mean angle error (deg) | wall s |")
    print(f"|---|---|---|---|---|---|---|")
    for name in args.cases.split(","):
        case, spacing = make_cloud(name, args.points, args.noise)
        source = os.path.join(workdir, f"{name}.ply")
        data.write_ply(source, case.points)
        methods = [
            ("orvane", [args.cli, "pca-normals", source, "-o"], []),
            ("orvane voting only", [args.cli, "pca-normals", source, "-o"], ["--voting-only"]),
        ]
        if not args.no_open3d:
            methods.append(("open3d", ["/usr/bin/python3", "-c", OPEN3D_SCRIPT, source], []))
        for label, command, extra in methods:
            target = os.path.join(workdir, f"{name}-{label.replace(' ', '_')}.ply")
            if os.path.exists(target):
                os.remove(target)
            result, seconds, error = run(command + [target] + extra)
            if result is None:
                print(f"| {name} | {len(case.points)} | {label} | failed: {error[0]} | | | {seconds:.2f} |")
                continue
            cloud = o3d.io.read_point_cloud(target)
            points = np.asarray(cloud.points)
            normals = np.asarray(cloud.normals) if cloud.has_normals() else np.zeros_like(points)
            with_normal, inward, angle = score(case, points, normals)
            print(f"| {name} | {len(case.points)} | {label} | {with_normal:.2f} | {inward:.2f} | "
                  f"{angle:.2f} | {seconds:.2f} |", flush=True)


if __name__ == "__main__":
    main()
