"""Rigid registration with the defaults: orvane-cli icp against Open3D's
point-to-plane ICP, as whole processes.

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/icp_quality.py --cli build/cli/orvane-cli

Cases (the six-lobed blob of reconstruction_data.py, 1.4 units across):
- full: 50,000 points sampled on the blob, moved by 5 degrees and 0.05,
  registered onto a mesh of the blob (81,920 triangles). The same pair is
  also run scaled by 1000 ("full x1000", millimetres instead of metres).
- partial: two range images of the blob from cameras 60 degrees apart
  (about 200 x 200 pixels each, range noise 0.002), both as point clouds;
  the first is moved by 5 degrees and 0.05 (68 % of its points lie on the
  second).
- hippo: the real scans hippo1.ply onto hippo2.ply (--data, default
  ../data/real next to the repository; skipped when missing), two partial
  scans of one object, with their normals, 43 degrees apart. The reference
  pose is Open3D's RANSAC on FPFH features (voxel 1/50 of the diagonal)
  followed by point-to-plane ICP, computed in the run; five seeds agree
  within 0.004 degrees. It is, row by row:
      0.73280804668810051 -0.047311561842509106 0.67878861424245485 0.10297775750604631
      0.014414900849628652 0.99843532202216112 0.054028866099510117 0.0080756203019876575
      -0.68028271868588963 -0.029808117258993291 0.73234342954846521 -0.044237910870990937
      0 0 0 1

Rows: orvane-cli with its defaults (and with --exclude-edge-points for the
partial scans), Open3D's point-to-plane ICP (target normals from the mesh,
or estimated from the 30 nearest points; correspondences up to a tenth of
the diagonal; at most 100 iterations). Columns: the rotation left after
the registration undid the motion (or away from the reference pose), in
degrees; the translation left, in thousandths of the diagonal; what
orvane-cli's report says (converged, overlap); wall time in seconds of the
whole process.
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
source = o3d.io.read_point_cloud(sys.argv[1])
if sys.argv[3] == "mesh":
    mesh = o3d.io.read_triangle_mesh(sys.argv[2])
    mesh.compute_vertex_normals()
    target = o3d.geometry.PointCloud(mesh.vertices)
    target.normals = mesh.vertex_normals
else:
    target = o3d.io.read_point_cloud(sys.argv[2])
    target.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(30))
distance = float(sys.argv[4])
result = o3d.pipelines.registration.registration_icp(
    source, target, distance, np.eye(4),
    o3d.pipelines.registration.TransformationEstimationPointToPlane(),
    o3d.pipelines.registration.ICPConvergenceCriteria(max_iteration=100))
np.savetxt(sys.argv[5], result.transformation)
"""

REFERENCE_SCRIPT = r"""
import sys, numpy as np, open3d as o3d
source = o3d.io.read_point_cloud(sys.argv[1])
target = o3d.io.read_point_cloud(sys.argv[2])
both = np.vstack([np.asarray(source.points), np.asarray(target.points)])
voxel = np.linalg.norm(both.max(0) - both.min(0)) / 50
def prepare(cloud):
    down = cloud.voxel_down_sample(voxel)
    down.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=2 * voxel, max_nn=30))
    features = o3d.pipelines.registration.compute_fpfh_feature(
        down, o3d.geometry.KDTreeSearchParamHybrid(radius=5 * voxel, max_nn=100))
    return down, features
sd, sf = prepare(source)
td, tf = prepare(target)
o3d.utility.random.seed(0)
coarse = o3d.pipelines.registration.registration_ransac_based_on_feature_matching(
    sd, td, sf, tf, True, 1.5 * voxel,
    o3d.pipelines.registration.TransformationEstimationPointToPoint(False), 3,
    [o3d.pipelines.registration.CorrespondenceCheckerBasedOnEdgeLength(0.9),
     o3d.pipelines.registration.CorrespondenceCheckerBasedOnDistance(1.5 * voxel)],
    o3d.pipelines.registration.RANSACConvergenceCriteria(100000, 0.999))
target.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(30))
fine = o3d.pipelines.registration.registration_icp(
    source, target, 0.4 * voxel, coarse.transformation,
    o3d.pipelines.registration.TransformationEstimationPointToPlane(),
    o3d.pipelines.registration.ICPConvergenceCriteria(max_iteration=200))
np.savetxt(sys.argv[3], fine.transformation)
"""


def motion(scale):
    """5 degrees about a fixed oblique axis, then 0.05 * scale along another."""
    axis = np.array([0.3, -0.5, 0.8])
    axis /= np.linalg.norm(axis)
    angle = np.radians(5.0)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    rotation = np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k
    shift = np.array([1.0, -2.0, 0.5])
    shift = 0.05 * scale * shift / np.linalg.norm(shift)
    m = np.eye(4)
    m[:3, :3] = rotation
    m[:3, 3] = shift
    return m


def apply(m, points):
    return points @ m[:3, :3].T + m[:3, 3]


def write_mesh_ply(path, vertices, triangles):
    header = (f"ply\nformat binary_little_endian 1.0\nelement vertex {len(vertices)}\n"
              "property float x\nproperty float y\nproperty float z\n"
              f"element face {len(triangles)}\nproperty list uchar int vertex_indices\nend_header\n")
    faces = np.empty(len(triangles), dtype=[("n", "u1"), ("v", "<i4", (3,))])
    faces["n"] = 3
    faces["v"] = triangles
    with open(path, "wb") as out:
        out.write(header.encode("ascii"))
        out.write(np.ascontiguousarray(vertices, dtype="<f4").tobytes())
        out.write(faces.tobytes())


def residual(estimated, truth, diagonal):
    left = estimated @ truth
    angle = np.degrees(np.arccos(np.clip((np.trace(left[:3, :3]) - 1) / 2, -1, 1)))
    return angle, 1000.0 * np.linalg.norm(left[:3, 3]) / diagonal


def run(command):
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return result, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default="build/cli/orvane-cli")
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "..", "..", "data", "real"))
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="icp-")
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(5)

    mesh = o3d.geometry.TriangleMesh.create_icosahedron(1.0).subdivide_midpoint(6)
    directions = np.asarray(mesh.vertices)
    directions /= np.linalg.norm(directions, axis=1, keepdims=True)
    vertices = directions * (data.BLOB_BASE + data.BLOB_LOBE * np.sum(directions**8, axis=1))[:, None]
    triangles = np.asarray(mesh.triangles).astype(np.int64)
    samples = data.sample_mesh(vertices, triangles, 50000, rng)

    eyes = list(data._scan_views())
    views = []
    for eye in eyes[:2]:
        origins, directions_, t = data._range_image(eye, 200)
        t = t + rng.normal(scale=0.002, size=t.shape)
        views.append(origins + t[:, None] * directions_)

    cases = []
    for scale in (1.0, 1000.0):
        truth = motion(scale)
        name = "full" if scale == 1.0 else "full x1000"
        source = os.path.join(work, f"{name.replace(' ', '_')}_source.ply")
        target = os.path.join(work, f"{name.replace(' ', '_')}_target.ply")
        data.write_ply(source, apply(truth, scale * samples))
        write_mesh_ply(target, scale * vertices, triangles)
        cases.append((name, source, target, "mesh", truth, scale * np.linalg.norm(vertices.max(0) - vertices.min(0))))
    truth = motion(1.0)
    source = os.path.join(work, "partial_source.ply")
    target = os.path.join(work, "partial_target.ply")
    data.write_ply(source, apply(truth, views[0]))
    data.write_ply(target, views[1])
    both = np.concatenate(views)
    cases.append(("partial", source, target, "cloud", truth, np.linalg.norm(both.max(0) - both.min(0))))
    seen = data.nearest_distances(views[1], views[0]) <= 3 * float(np.median(data.nearest_distances(views[1], views[1], k=2)))
    print(f"partial scans: {len(views[0])} and {len(views[1])} points; {100 * seen.mean():.0f}% of the first lie on the second")
    hippo = [os.path.join(args.data, name) for name in ("hippo1.ply", "hippo2.ply")]
    if all(os.path.exists(path) for path in hippo):
        reference = os.path.join(work, "hippo_reference.txt")
        result, _ = run(["/usr/bin/python3", "-c", REFERENCE_SCRIPT, hippo[0], hippo[1], reference])
        if result.returncode == 0:
            both = np.concatenate([np.asarray(o3d.io.read_point_cloud(path).points) for path in hippo])
            cases.append(("hippo", hippo[0], hippo[1], "cloud", np.linalg.inv(np.loadtxt(reference)),
                          np.linalg.norm(both.max(0) - both.min(0))))

    print("| case | method | rotation left (deg) | translation left (1e-3 diag) | report | wall s |")
    print("|---|---|---|---|---|---|")
    for name, source, target, kind, truth, diagonal in cases:
        rows = [("orvane-cli icp", [])]
        if kind == "cloud":
            rows.append(("orvane-cli icp --exclude-edge-points", ["--exclude-edge-points"]))
        for label, extra in rows:
            matrix = os.path.join(work, "matrix.txt")
            result, seconds = run([args.cli, "icp", source, target, "-o", os.path.join(work, "moved.ply"),
                                   "--matrix-out", matrix, "--no-errors"] + extra)
            if result.returncode != 0:
                print(f"| {name} | {label} | failed: {result.stderr.strip()[-80:]} | | | {seconds:.2f} |")
                continue
            angle, shift = residual(np.loadtxt(matrix), truth, diagonal)
            lines = dict(line.split(": ", 1) for line in result.stdout.splitlines() if ": " in line)
            report = f"{lines.get('Converged', '?')[:3]}, {lines.get('Overlap', '?')}"
            print(f"| {name} | {label} | {angle:.4f} | {shift:.3f} | {report} | {seconds:.2f} |", flush=True)
        matrix = os.path.join(work, "open3d.txt")
        result, seconds = run(["/usr/bin/python3", "-c", OPEN3D_SCRIPT, source, target, kind,
                               str(0.1 * diagonal), matrix])
        if result.returncode != 0:
            print(f"| {name} | Open3D point-to-plane | failed | | | {seconds:.2f} |")
            continue
        angle, shift = residual(np.loadtxt(matrix), truth, diagonal)
        print(f"| {name} | Open3D point-to-plane | {angle:.4f} | {shift:.3f} | | {seconds:.2f} |", flush=True)


if __name__ == "__main__":
    main()
