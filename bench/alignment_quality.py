"""Alignment without a start pose: orvane-cli align and align-views against
Open3D's RANSAC on FPFH features followed by point-to-plane ICP, every
program a whole process.

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/alignment_quality.py --cli build/cli/orvane-cli \\
        --data ../data/real
    /usr/bin/python3 bench/alignment_quality.py --cases armadillo --skip-open3d
    /usr/bin/python3 bench/alignment_quality.py --views-only

Pairs (--cases, comma-separated; default all): for each mesh of the data
folder (armadillo, elephant-with-holes, fandisk, mech-holes-shark), two
partial views as sensors 60 degrees apart about the vertical see them: the
mesh is sampled afresh for each view (60,000 points uniform by area, fixed
seed) and a view keeps the points that face its sensor and that a depth
buffer of 160 x 160 pixels does not hide, with their triangles' normals
(armadillo-bare: the same without normals). hippo: hippo1.ply onto
hippo2.ply, two partial scans of one object; its reference pose is Open3D's
RANSAC plus ICP with a voxel of 0.02 (the same within 0.002 degrees over
seeds). Each pair is aligned from 18 start poses: the source turned by 30,
60, ..., 180 degrees about x, z and (1, 1, 1) through its centroid. Open3D
gets the voxel size that orvane-cli chose; its ICP pairs points within 0.4
voxels.

Rows: for each pair and program, how many of the 18 starts end within 0.05
degrees of the truth (hippo: within 0.1 degrees of the reference, since
point-to-plane ICP with other pairing distances and robust or generalised
ICP end up to about 0.08 degrees apart on this pair), the largest rotation
left, and the wall time of the 18 runs. Open3D's time includes starting Python
and importing open3d (about 0.6 s a run on the machine where this was
written).

Views (skipped with --pairs-only): 4 and 6 partial views of armadillo
around the vertical, each moved by a random pose (seeds 3, 11, 23), through
orvane-cli align-views; the largest rotation left over the views.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import open3d as o3d

OPEN3D_SCRIPT = r"""
import sys, numpy as np, open3d as o3d
src, tgt, voxel, out = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
if len(sys.argv) > 5:
    o3d.utility.random.seed(int(sys.argv[5]))
reg = o3d.pipelines.registration
def prepare(path):
    cloud = o3d.io.read_point_cloud(path)
    down = cloud.voxel_down_sample(voxel)
    down.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=2 * voxel, max_nn=30))
    feature = reg.compute_fpfh_feature(
        down, o3d.geometry.KDTreeSearchParamHybrid(radius=5 * voxel, max_nn=100))
    return cloud, down, feature
s, sd, sf = prepare(src)
t, td, tf = prepare(tgt)
d = 1.5 * voxel
coarse = reg.registration_ransac_based_on_feature_matching(sd, td, sf, tf, True, d,
    reg.TransformationEstimationPointToPoint(False), 3,
    [reg.CorrespondenceCheckerBasedOnEdgeLength(0.9), reg.CorrespondenceCheckerBasedOnDistance(d)],
    reg.RANSACConvergenceCriteria(100000, 0.999))
if not t.has_normals():
    t.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=2 * voxel, max_nn=30))
fine = reg.registration_icp(s, t, 0.4 * voxel, coarse.transformation,
    reg.TransformationEstimationPointToPlane())
np.savetxt(out, fine.transformation)
"""

MESHES = ["armadillo", "elephant-with-holes", "fandisk", "mech-holes-shark"]


def rotation(axis, degrees):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    t = np.radians(degrees)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(t) * k + (1 - np.cos(t)) * k @ k


def angle(m):
    return np.degrees(np.arccos(np.clip((np.trace(m[:3, :3]) - 1) / 2, -1, 1)))


def make_views(mesh_path, count, step, seed, random_poses, normals, folder):
    """Writes view_k.ply and returns the poses that moved each view."""
    mesh = o3d.io.read_triangle_mesh(mesh_path)
    mesh.compute_triangle_normals()
    v = np.asarray(mesh.vertices)
    centre = (v.min(0) + v.max(0)) / 2
    diagonal = np.linalg.norm(v.max(0) - v.min(0))
    rng = np.random.default_rng(seed)
    poses, files = [], []
    for k in range(count):
        o3d.utility.random.seed(seed * 100 + k)
        cloud = mesh.sample_points_uniformly(60000, use_triangle_normal=True)
        p, n = np.asarray(cloud.points), np.asarray(cloud.normals)
        a = np.radians(step * k)
        d = np.array([np.sin(a), 0.25, np.cos(a)])
        d /= np.linalg.norm(d)
        eye = centre + 2.0 * diagonal * d
        forward = -d
        right = np.cross(forward, [0, 1, 0])
        right /= np.linalg.norm(right)
        up = np.cross(right, forward)
        q = p - eye
        z = q @ forward
        x, y = (q @ right) / z, (q @ up) / z
        extent = max(np.abs(x).max(), np.abs(y).max())
        res = 160
        px = np.clip(((x / extent + 1) / 2 * res).astype(int), 0, res - 1)
        py = np.clip(((y / extent + 1) / 2 * res).astype(int), 0, res - 1)
        pixel = py * res + px
        nearest = np.full(res * res, np.inf)
        np.minimum.at(nearest, pixel, z)
        keep = ((n * q).sum(1) < 0) & (z <= nearest[pixel] + 0.01 * diagonal)
        p, n = p[keep], n[keep]
        pose = np.eye(4)
        if random_poses and k > 0:
            pose[:3, :3] = rotation(rng.normal(size=3), rng.uniform(30, 180))
            pose[:3, 3] = rng.normal(size=3) * 0.3 * diagonal
        view = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(p @ pose[:3, :3].T + pose[:3, 3]))
        if normals:
            view.normals = o3d.utility.Vector3dVector(n @ pose[:3, :3].T)
        files.append(os.path.join(folder, "view_%d.ply" % k))
        o3d.io.write_point_cloud(files[-1], view)
        poses.append(pose)
    return files, poses


def run_timed(command):
    start = time.time()
    result = subprocess.run(command, capture_output=True, text=True)
    return result, time.time() - start


def sweep(cli, source, target, truth, folder, with_open3d):
    cloud = o3d.io.read_point_cloud(source)
    centre = np.asarray(cloud.points).mean(0)
    rows = {"orvane": [], "open3d": []}
    seconds = {"orvane": 0.0, "open3d": 0.0}
    for axis in ([1, 0, 0], [0, 0, 1], [1, 1, 1]):
        for degrees in (30, 60, 90, 120, 150, 180):
            start = np.eye(4)
            start[:3, :3] = rotation(axis, degrees)
            start[:3, 3] = centre - start[:3, :3] @ centre
            moved = o3d.geometry.PointCloud(cloud)
            moved.transform(start)
            path = os.path.join(folder, "start.ply")
            o3d.io.write_point_cloud(path, moved)
            matrix = os.path.join(folder, "matrix.txt")
            result, t = run_timed([cli, "align", path, target, "-o",
                                   os.path.join(folder, "moved.ply"), "--matrix-out", matrix])
            seconds["orvane"] += t
            if result.returncode:
                rows["orvane"].append(180.0)
                continue
            rows["orvane"].append(angle(np.loadtxt(matrix) @ start @ np.linalg.inv(truth)))
            voxel = result.stdout.split("Voxel size: ")[1].split()[0]
            if with_open3d:
                _, t = run_timed([sys.executable, "-c", OPEN3D_SCRIPT, path, target, voxel, matrix])
                seconds["open3d"] += t
                rows["open3d"].append(angle(np.loadtxt(matrix) @ start @ np.linalg.inv(truth)))
    return rows, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", default="build/cli/orvane-cli")
    parser.add_argument("--data", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "real"))
    parser.add_argument("--cases", default=",".join(MESHES + ["armadillo-bare", "hippo"]))
    parser.add_argument("--skip-open3d", action="store_true")
    parser.add_argument("--pairs-only", action="store_true")
    parser.add_argument("--views-only", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="alignment_quality_")
    if not args.views_only:
        print("%-22s %-8s %7s %7s %11s %9s" % ("pair", "program", "within", "of", "max (deg)",
                                               "time (s)"))
        for case in args.cases.split(","):
            folder = os.path.join(work, case)
            os.makedirs(folder, exist_ok=True)
            if case == "hippo":
                source = os.path.join(args.data, "hippo1.ply")
                target = os.path.join(args.data, "hippo2.ply")
                reference = os.path.join(folder, "reference.txt")
                subprocess.run([sys.executable, "-c", OPEN3D_SCRIPT, source, target, "0.02",
                                reference, "1"], check=True, capture_output=True)
                truth = np.loadtxt(reference)
            else:
                mesh = case.replace("-bare", "")
                files, _ = make_views(os.path.join(args.data, mesh + ".off"), 2, 60, 1, False,
                                      not case.endswith("-bare"), folder)
                source, target, truth = files[1], files[0], np.eye(4)
            rows, seconds = sweep(args.cli, source, target, truth, folder, not args.skip_open3d)
            limit = 0.1 if case == "hippo" else 0.05
            for program in ("orvane", "open3d"):
                if rows[program]:
                    errors = np.array(rows[program])
                    print("%-22s %-8s %4d/18 %7.2f %11.4f %9.2f" % (
                        case, program, (errors < limit).sum(), limit, errors.max(), seconds[program]))
            sys.stdout.flush()
    if not args.pairs_only:
        for count in (4, 6):
            for seed in (3, 11, 23):
                folder = os.path.join(work, "views_%d_%d" % (count, seed))
                os.makedirs(folder, exist_ok=True)
                files, poses = make_views(os.path.join(args.data, "armadillo.off"), count,
                                          360 / count, seed, True, True, folder)
                result, t = run_timed([args.cli, "align-views"] + files + [
                    "-o", os.path.join(folder, "merged.ply"), "--matrices-out",
                    os.path.join(folder, "matrices")])
                if result.returncode:
                    print("views %d seed %2d: failed: %s" % (count, seed, result.stderr.strip()))
                    continue
                worst = max(angle(np.loadtxt(os.path.join(folder, "matrices", "view_%d.txt" % k))
                                  @ poses[k]) for k in range(count))
                print("views %d seed %2d: largest rotation left %.4f deg, %.2f s" % (
                    count, seed, worst, t))


if __name__ == "__main__":
    main()
