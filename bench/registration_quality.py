"""Rigid registration with known truth: orvane-cli icp, align and
align-views against Open3D's point-to-plane ICP, its RANSAC on FPFH
features followed by ICP and its multiway registration, every program a
whole process.

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/registration_quality.py
    /usr/bin/python3 bench/registration_quality.py --cli build/cli/orvane-cli \\
        --cases partial,hippo --json /tmp/reg.json --workdir /tmp/reg

Needs numpy, scipy and Open3D. The scans are read from --data (default
../data/real next to the repository; ../shared/data/real-scans.sh fetches
them). Every input is generated with fixed seeds into the work folder
(data/), the same bytes on every run.

Cases (--cases, comma-separated; default all):
- partial: two range images of the six-lobed blob of reconstruction_data.py
  from cameras 60 degrees apart (range noise 0.002; 68 % of the first lies
  on the second), the first moved by 5 degrees and 0.05 (the pair of
  icp_quality.py, the same random draws).
- hippo: hippo1.ply onto hippo2.ply (two real partial scans), with the
  files' normals. The truth is a reference pose: Open3D's RANSAC on FPFH +
  point-to-plane ICP (on the files' normals) run with seeds 0 to 4, the
  pose nearest to the others; their distances from it are printed, and so
  is where the same procedure ends with normals estimated from the points
  instead (about half a degree away: the reference is no sharper than
  that). Cached in the work folder as hippo_reference.json; Open3D's
  RANSAC runs in parallel and is not exactly repeatable, so a new work
  folder gives a reference some thousandths of a degree apart. Open3D's
  own RANSAC+ICP rows on this pair measure its repeatability, not its
  accuracy.
- sweep: 18 start rotations (30, 60, ..., 180 degrees about x, z and
  (1,1,1), about the source's centroid) of the source of each pair of
  --sweep-pairs: pairs of partial views sampled from meshes of the scan set
  (armadillo, fandisk by default) and the hippo pair. A view is what a
  virtual sensor sees: points uniform by area on the mesh, kept when a ray
  from the sensor reaches them first (VTK's cell locator) and the
  surface faces the sensor by more than 8 degrees, with range noise of
  --noise of the mesh's diagonal; the two sensors are 60 degrees apart
  about the mesh's y axis, 20 degrees above its xz plane, 2.5 diagonals
  from its centre. The truth of a mesh pair is the identity before the
  start rotation.
- views: --views (default 6) partial views of armadillo.off, sensors
  evenly around the y axis (60 degrees apart by default), each view moved
  by a random rigid motion (uniform rotation, translation of 0.3 diagonals
  per axis, fixed seed) and written as its own file; the truth is every
  view's pose in the frame of the first.

Rows (methods): orvane icp (`orvane-cli icp SOURCE TARGET -o OUT
--matrix-out M`, its defaults), orvane align (`orvane-cli align ...`, same
outputs), Open3D ICP (correspondences within --icp-distance, default 0.05
of the diagonal) and Open3D RANSAC+ICP (voxels of --voxel-fraction,
default 0.02 of the diagonal, seed --seed), both by
bench/open3d_registration.py, whose docstring gives the parameters (its
diagonal is that of each cloud's principal-axis box, so that it does not
change with the start pose); for views: orvane align-views (`orvane-cli
align-views VIEW... -o MERGED --matrices-out DIR`) and Open3D multiway
(pairwise RANSAC+ICP and a pose graph). A subcommand the given orvane-cli
lacks gives rows of "n/a". The rows "NAME at truth" are orvane-cli icp on
the pair with the source already at the truth: how far the fit walks off
the right pose, and the overlap it reports there.

Columns:
- rot deg: angle of the rotation left between the pose found and the
  truth; trans %: distance between where the pose found and the truth put
  the source's centroid, in per cent of the diagonal of the pair (of both
  clouds in the target's frame).
- ok: rot deg < --success-deg and trans % < --success-pct (default 1 and
  1).
- report: what the method said of its fit: orvane's report lines (RMS,
  overlap, iterations, converged, as far as it prints them), Open3D's
  fitness (share of source points matched) and inlier RMSE.
- wall s, peak MB: wall time and peak resident memory of the whole process
  (/usr/bin/time -v, or wait4), start-up and file reading included; the
  Open3D rows also give in their report the seconds of the registration
  alone.
Summary: sweep successes per method and pair out of 18, the median and
largest errors of the successes, the time of orvane align over that of
Open3D RANSAC+ICP on the sweep (sum of wall times), and the honest-report
check: each wrong final pose of an orvane method on the sweep and hippo
pairs counts as flagged when the process failed, the report says it did
not converge, or its overlap is more than --overlap-margin percentage
points below the overlap reported at the right pose (that of the "at
truth" row when it stayed at the truth, else the median over the orvane
rows of that pair that succeeded); a right pose reported as not converged
is counted too.
For views: every view's errors, and with --reconstruct the surface that
`orvane-cli reconstruct` makes of the merged cloud of each method and of
the views merged with their true poses: the mean distance from the views
merged with the true poses to that surface, in per mille of the diagonal.

orvane-cli is copied into the work folder first, so a rebuild during the
run does not mix two builds. Progress goes to standard error, one line per
row. --json FILE writes every figure, each row with the one-minute load
average at its start (the machine is shared: read the times with it).
Every process runs with OMP_WAIT_POLICY=PASSIVE unless it is set. The
script exits with status 1 when a process crashed or timed out or an
Open3D row failed; an orvane-cli that ends with status 1 (an operation
that says it failed) is a row like any other.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

import numpy as np
import open3d as o3d
import vtk
from scipy.spatial.transform import Rotation
from vtk.util import numpy_support

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import open3d_registration as o3dreg  # noqa: E402
import reconstruction_data as data  # noqa: E402
from icp_quality import motion  # noqa: E402
from reconstruction_quality import run_measured  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
DEFAULT_DATA = os.path.normpath(os.path.join(REPOSITORY, "..", "data", "real"))
FETCH_SCRIPT = os.path.normpath(os.path.join(REPOSITORY, "..", "shared", "data", "real-scans.sh"))
OPEN3D_TOOL = os.path.join(HERE, "open3d_registration.py")
PYTHON = "/usr/bin/python3"
CASES = ["partial", "hippo", "sweep", "views"]
MESHES = {"armadillo": "armadillo.off", "fandisk": "fandisk.off", "elephant": "elephant-with-holes.off",
          "shark": "mech-holes-shark.off", "pig": "pig.stl"}
SWEEP_ANGLES = (30, 60, 90, 120, 150, 180)
SWEEP_AXES = {"x": (1.0, 0.0, 0.0), "z": (0.0, 0.0, 1.0), "xyz": (1.0, 1.0, 1.0)}
SENSOR_DISTANCE = 2.5  # diagonals from the mesh's centre
SENSOR_ELEVATION = 20.0  # degrees above the xz plane
SENSOR_APART = 60.0  # degrees between the two sensors of a pair
GRAZING_LIMIT = np.cos(np.radians(82.0))  # surfaces seen more obliquely than this are not measured
REFERENCE_SEEDS = range(5)
PAIR_METHODS = ["orvane icp", "orvane align", "Open3D ICP", "Open3D RANSAC+ICP"]
VIEW_METHODS = ["orvane align-views", "Open3D multiway"]


@dataclass
class Pair:
    name: str  # case name, e.g. "sweep armadillo z 90"
    group: str  # partial, hippo, sweep
    base: str  # the pair before any start rotation (partial, hippo, armadillo, ...)
    source: str
    target: str
    truth: np.ndarray  # 4x4 taking the source file into the target's frame
    centroid: np.ndarray  # of the source file's points
    diagonal: float


@dataclass
class Row:
    case: str
    group: str
    method: str
    status: str = ""  # empty: ran and gave a matrix; else why not
    rot_deg: float = float("nan")
    trans_pct: float = float("nan")
    ok: bool = False
    report: dict = field(default_factory=dict)
    wall: float = float("nan")
    peak_mb: float = float("nan")
    returncode: int = 0
    details: list = field(default_factory=list)
    crashed: bool = False  # timed out, killed, or an exit status other than 0 and 1
    load: float = float("nan")  # one-minute load average when the process started


# ---------------------------------------------------------------- geometry

def rotation_about(axis, degrees, centre):
    m = np.eye(4)
    m[:3, :3] = Rotation.from_rotvec(np.radians(degrees) * np.asarray(axis) / np.linalg.norm(axis)).as_matrix()
    m[:3, 3] = centre - m[:3, :3] @ centre
    return m


def apply(m, points):
    return points @ m[:3, :3].T + m[:3, 3]


def pose_error(estimated, truth, centroid, diagonal):
    """Degrees of rotation between the two poses; distance between where they
    put `centroid`, in per cent of `diagonal`."""
    left = estimated[:3, :3] @ truth[:3, :3].T
    angle = float(np.degrees(np.arccos(np.clip((np.trace(left) - 1.0) / 2.0, -1.0, 1.0))))
    shift = np.linalg.norm(apply(estimated, centroid[None])[0] - apply(truth, centroid[None])[0])
    return angle, float(100.0 * shift / diagonal)


def diagonal_of(*point_sets):
    points = np.concatenate(point_sets)
    return float(np.linalg.norm(points.max(axis=0) - points.min(axis=0)))


def read_points(path, with_normals=False):
    cloud = o3d.io.read_point_cloud(path)
    points = np.asarray(cloud.points, dtype=np.float64)
    if not with_normals:
        return points
    return points, (np.asarray(cloud.normals, dtype=np.float64) if cloud.has_normals() else None)


def write_points(path, points, normals=None):
    data.write_ply(path, points, normals)
    return points.astype(np.float32).astype(np.float64)


def read_mesh(path):
    mesh = o3d.io.read_triangle_mesh(path)
    mesh.remove_duplicated_vertices()
    return np.asarray(mesh.vertices, dtype=np.float64), np.asarray(mesh.triangles, dtype=np.int64)


def sensor_eye(vertices, azimuth, elevation=SENSOR_ELEVATION):
    centre = 0.5 * (vertices.min(axis=0) + vertices.max(axis=0))
    a, e = np.radians(azimuth), np.radians(elevation)
    direction = np.array([np.cos(e) * np.sin(a), np.sin(e), np.cos(e) * np.cos(a)])
    return centre + SENSOR_DISTANCE * diagonal_of(vertices) * direction


def visible_view(vertices, triangles, eye, count, noise, rng):
    """`count` points uniform by area on the part of the mesh a sensor at
    `eye` sees, with Gaussian range noise of `noise` of the mesh's
    diagonal along the rays."""
    # Open3D's cast_rays misses every triangle in the Debian build, so the
    # visibility test is VTK's: no triangle crosses the segment from the
    # sensor to the point.
    points = vtk.vtkPoints()
    points.SetData(numpy_support.numpy_to_vtk(np.ascontiguousarray(vertices, dtype=np.float64), deep=True))
    cells = vtk.vtkCellArray()
    cells.SetData(numpy_support.numpy_to_vtkIdTypeArray(np.arange(0, 3 * len(triangles) + 1, 3, dtype=np.int64),
                                                        deep=True),
                  numpy_support.numpy_to_vtkIdTypeArray(triangles.astype(np.int64).ravel(), deep=True))
    mesh = vtk.vtkPolyData()
    mesh.SetPoints(points)
    mesh.SetPolys(cells)
    locator = vtk.vtkStaticCellLocator()
    locator.SetDataSet(mesh)
    locator.BuildLocator()
    t_hit, x, pcoords, sub = vtk.reference(0.0), [0.0] * 3, [0.0] * 3, vtk.reference(0)

    def unseen(end):
        return locator.IntersectWithLine(eye, end, 1e-9, t_hit, x, pcoords, sub) != 0

    a, b, c = (vertices[triangles[:, k]] for k in range(3))
    normals = np.cross(b - a, c - a)
    area = 0.5 * np.linalg.norm(normals, axis=1)
    normals /= np.maximum(2.0 * area, 1e-300)[:, None]
    diagonal = diagonal_of(vertices)
    kept = []
    total = 0
    while total < count:
        m = 4 * count
        chosen = rng.choice(len(triangles), size=m, p=area / area.sum())
        s, t = rng.random(m), rng.random(m)
        flip = s + t > 1.0
        s[flip], t[flip] = 1.0 - s[flip], 1.0 - t[flip]
        p = a[chosen] + s[:, None] * (b[chosen] - a[chosen]) + t[:, None] * (c[chosen] - a[chosen])
        ray = p - eye
        length = np.linalg.norm(ray, axis=1)
        ray /= length[:, None]
        seen = np.abs(np.einsum("ij,ij->i", ray, normals[chosen])) > GRAZING_LIMIT
        ends = p - 1e-4 * diagonal * ray
        seen[seen] = [not unseen(end) for end in ends[seen]]
        p = p[seen] + (noise * diagonal * rng.standard_normal(int(seen.sum())))[:, None] * ray[seen]
        kept.append(p)
        total += len(p)
    return np.concatenate(kept)[:count]


def overlap_share(first, second, spacing_factor=3.0):
    """Share of `first` within a few point spacings of `second`."""
    spacing = float(np.median(data.nearest_distances(second, second, k=2)))
    return float(np.mean(data.nearest_distances(second, first) <= spacing_factor * spacing))


# ---------------------------------------------------------------- the cases

def partial_pair(folder):
    """The partial-overlap pair of icp_quality.py, the same random draws."""
    rng = np.random.default_rng(5)
    mesh = o3d.geometry.TriangleMesh.create_icosahedron(1.0).subdivide_midpoint(6)
    directions = np.asarray(mesh.vertices)
    directions /= np.linalg.norm(directions, axis=1, keepdims=True)
    vertices = directions * (data.BLOB_BASE + data.BLOB_LOBE * np.sum(directions**8, axis=1))[:, None]
    data.sample_mesh(vertices, np.asarray(mesh.triangles).astype(np.int64), 50000, rng)
    views = []
    for eye in list(data._scan_views())[:2]:
        origins, rays, t = data._range_image(eye, 200)
        t = t + rng.normal(scale=0.002, size=t.shape)
        views.append(origins + t[:, None] * rays)
    moved = motion(1.0)
    source = os.path.join(folder, "partial_source.ply")
    target = os.path.join(folder, "partial_target.ply")
    s = write_points(source, apply(moved, views[0]))
    t = write_points(target, views[1])
    truth = np.linalg.inv(moved)
    note = (f"partial: blob range images, {len(s)} and {len(t)} points, "
            f"{100 * overlap_share(views[0], views[1]):.0f} % of the source lies on the target")
    return Pair("partial", "partial", "partial", source, target, truth, s.mean(axis=0),
                diagonal_of(apply(truth, s), t)), note


def hippo_reference(args, workdir):
    """Open3D's RANSAC on FPFH + ICP of hippo1 onto hippo2 over five seeds:
    the pose nearest to the others, and each seed's distance from it."""
    cache = os.path.join(workdir, "hippo_reference.json")
    files = [os.path.join(args.data, f) for f in ("hippo1.ply", "hippo2.ply")]
    key = {"voxel_fraction": args.voxel_fraction, "seeds": list(REFERENCE_SEEDS),
           "sizes": [os.path.getsize(f) for f in files]}
    if os.path.exists(cache):
        with open(cache) as f:
            stored = json.load(f)
        if stored.get("key") == key:
            return np.array(stored["reference"]), stored["spread"], True
    source, target = (o3d.io.read_point_cloud(f) for f in files)
    voxel = args.voxel_fraction * o3dreg.diagonal(source, target)
    prepared = (o3dreg.features(source, voxel), o3dreg.features(target, voxel))
    poses = [o3dreg.ransac_icp(source, target, voxel, seed, prepared).transformation for seed in REFERENCE_SEEDS]
    points = np.asarray(source.points)
    centroid = points.mean(axis=0)
    size = diagonal_of(points, np.asarray(target.points))
    errors = [[pose_error(p, q, centroid, size) for q in poses] for p in poses]
    best = int(np.argmin([sum(r + t for r, t in row) for row in errors]))
    spread = [{"seed": seed, "rot_deg": errors[k][best][0], "trans_pct": errors[k][best][1]}
              for k, seed in enumerate(REFERENCE_SEEDS)]
    # The final ICP uses the target's normals from the file; with normals
    # estimated from the points instead it ends elsewhere, which tells how
    # sharp the reference is.
    bare = o3d.geometry.PointCloud(target.points)
    estimated = o3dreg.ransac_icp(source, bare, voxel, REFERENCE_SEEDS[0], prepared).transformation
    spread.append({"seed": "estimated normals", "rot_deg": pose_error(estimated, poses[best], centroid, size)[0],
                   "trans_pct": pose_error(estimated, poses[best], centroid, size)[1]})
    with open(cache, "w") as f:
        json.dump({"key": key, "reference": poses[best].tolist(), "reference_seed": REFERENCE_SEEDS[best],
                   "spread": spread}, f, indent=1)
    return poses[best], spread, False


def hippo_pair(args, workdir, folder):
    reference, spread, cached = hippo_reference(args, workdir)
    source = os.path.join(folder, "hippo_source.ply")
    target = os.path.join(folder, "hippo_target.ply")
    s = write_points(source, *read_points(os.path.join(args.data, "hippo1.ply"), True))
    t = write_points(target, *read_points(os.path.join(args.data, "hippo2.ply"), True))
    seeds = [x for x in spread if x["seed"] != "estimated normals"]
    other = [x for x in spread if x["seed"] == "estimated normals"]
    note = (f"hippo: {len(s)} and {len(t)} points with the files' normals; reference pose "
            f"{'(cached) ' if cached else ''}from Open3D RANSAC+ICP over seeds {seeds[0]['seed']}-{seeds[-1]['seed']}: "
            "the seeds lie within " + ", ".join(f"{x['rot_deg']:.4f}" for x in seeds) + " deg and "
            + ", ".join(f"{x['trans_pct']:.4f}" for x in seeds) + " % of it")
    if other:
        note += (f"; with normals estimated from the points instead of the file's its ICP ends "
                 f"{other[0]['rot_deg']:.3f} deg and {other[0]['trans_pct']:.3f} % away")
    note += f"; {100 * overlap_share(apply(reference, s), t):.0f} % of the source lies on the target there"
    return Pair("hippo", "hippo", "hippo", source, target, reference, s.mean(axis=0),
                diagonal_of(apply(reference, s), t)), note


def mesh_pair(name, args, folder):
    vertices, triangles = read_mesh(os.path.join(args.data, MESHES[name]))
    rng = np.random.default_rng(20270 + sorted(MESHES).index(name))
    views = [visible_view(vertices, triangles, sensor_eye(vertices, azimuth), args.points, args.noise, rng)
             for azimuth in (0.0, SENSOR_APART)]
    source = os.path.join(folder, f"{name}_source.ply")
    target = os.path.join(folder, f"{name}_target.ply")
    s = write_points(source, views[0])
    t = write_points(target, views[1])
    note = (f"{name}: views {SENSOR_APART:.0f} deg apart of {MESHES[name]}, {len(s)} points each, "
            f"{100 * overlap_share(s, t):.0f} % of the source lies on the target")
    return Pair(name, "sweep", name, source, target, np.eye(4), s.mean(axis=0), diagonal_of(s, t)), note


def sweep_pairs(base, folder):
    """The 18 start rotations of `base`'s source about its centroid."""
    points, normals = read_points(base.source, True)
    pairs = []
    for axis_name, axis in SWEEP_AXES.items():
        for angle in SWEEP_ANGLES:
            start = rotation_about(axis, angle, base.centroid)
            path = os.path.join(folder, f"sweep_{base.base}_{axis_name}_{angle}.ply")
            moved = write_points(path, apply(start, points), None if normals is None else normals @ start[:3, :3].T)
            pairs.append(Pair(f"{base.base} {axis_name} {angle}", "sweep", base.base, path, base.target,
                              base.truth @ np.linalg.inv(start), moved.mean(axis=0), base.diagonal))
    return pairs


def many_views(args, folder):
    """--views views of armadillo around its y axis, each moved by a random
    motion; truth: each file's pose in the frame of the first file."""
    vertices, triangles = read_mesh(os.path.join(args.data, MESHES["armadillo"]))
    rng = np.random.default_rng(31)
    size = diagonal_of(vertices)
    files, truths, world, motions = [], [], [], []
    for k in range(args.views):
        view = visible_view(vertices, triangles, sensor_eye(vertices, 360.0 * k / args.views), args.points,
                            args.noise, rng)
        m = np.eye(4)
        m[:3, :3] = Rotation.random(random_state=int(rng.integers(1 << 31))).as_matrix()
        m[:3, 3] = rng.normal(scale=0.3 * size, size=3)
        path = os.path.join(folder, f"armadillo_view{k}.ply")
        written = write_points(path, apply(m, view))
        files.append(path)
        motions.append(m)
        world.append(apply(np.linalg.inv(m), written))
    for m in motions:
        truths.append(motions[0] @ np.linalg.inv(m))
    merged_truth = apply(motions[0], np.concatenate(world))
    neighbours = [overlap_share(world[k], world[(k + 1) % len(world)]) for k in range(len(world))]
    note = (f"views: {args.views} views of armadillo.off, {args.points} points each, sensors "
            f"{360.0 / args.views:.0f} deg apart; share of each view on the next: "
            + ", ".join(f"{100 * s:.0f} %" for s in neighbours))
    return files, truths, merged_truth, vertices, triangles, note


# ---------------------------------------------------------------- running

REPORT_LINE = re.compile(r"^\s*([A-Za-z][A-Za-z /()-]*?)\s*:\s*(.+?)\s*$")
REPORT_KEYS = ("rms", "overlap", "iteration", "converge", "fitness")


def parse_report(text):
    """The "Name: value" lines of a report that speak of the fit."""
    found = {}
    for line in text.splitlines():
        match = REPORT_LINE.match(line)
        if match and any(k in match.group(1).lower() for k in REPORT_KEYS):
            found[match.group(1)] = match.group(2)
    for match in re.finditer(r"(fitness|rmse|seconds):\s*([0-9.eE+-]+)", text):
        found[match.group(1)] = match.group(2)
    return found


def report_value(report, word):
    for key, value in report.items():
        if word in key.lower():
            return value
    return None


def overlap_percent(report):
    value = report_value(report, "overlap")
    if value is None:
        return None
    match = re.search(r"[0-9.]+", value)
    return float(match.group(0)) if match else None


def not_converged(report):
    value = report_value(report, "converge")
    return value is not None and value.strip().lower().startswith(("no", "false", "0"))


def report_text(report):
    keep = [f"{k} {v}" for k, v in report.items() if k != "seconds"]
    if "seconds" in report:
        keep.append(f"(registration alone {float(report['seconds']):.2f} s)")
    return "; ".join(keep) or "-"


def measured(row, command, log):
    run = run_measured(command, log, TIMEOUT)
    row.wall, row.peak_mb, row.returncode, row.load = run.wall, run.peak_mb, run.returncode, run.load
    row.report = parse_report(run.stdout + "\n" + run.stderr)
    if run.timed_out or run.returncode != 0:
        reason = (run.stderr.strip().splitlines() or ["no message"])[-1][:100]
        row.status = "timed out" if run.timed_out else f"exit {run.returncode}: {reason}"
        row.crashed = run.timed_out or run.returncode not in (0, 1)
    return run


def pair_command(method, pair, out, matrix, args):
    if method == "orvane icp":
        return [args.cli, "icp", pair.source, pair.target, "-o", out, "--matrix-out", matrix]
    if method == "orvane align":
        return [args.cli, "align", pair.source, pair.target, "-o", out, "--matrix-out", matrix]
    if method == "Open3D ICP":
        return [PYTHON, OPEN3D_TOOL, "icp", pair.source, pair.target, matrix, "--distance-fraction",
                str(args.icp_distance)]
    return [PYTHON, OPEN3D_TOOL, "ransac", pair.source, pair.target, matrix, "--voxel-fraction",
            str(args.voxel_fraction), "--seed", str(args.seed)]


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_")


def run_pair(pair, method, args, workdir):
    row = Row(pair.name, pair.group, method)
    if method.startswith("orvane") and method.split()[1] not in args.subcommands:
        row.status = "n/a"
        return row
    name = slug(f"{pair.name} {method}")
    out = os.path.join(workdir, "out", name + ".ply")
    matrix = os.path.join(workdir, "out", name + ".txt")
    if os.path.exists(matrix):
        os.remove(matrix)
    measured(row, pair_command(method, pair, out, matrix, args), os.path.join(workdir, "logs", name))
    if not row.status and not os.path.exists(matrix):
        row.status = "no matrix written"
    if os.path.exists(matrix) and not row.status:
        estimated = np.loadtxt(matrix).reshape(4, 4)
        row.rot_deg, row.trans_pct = pose_error(estimated, pair.truth, pair.centroid, pair.diagonal)
        row.ok = row.rot_deg < args.success_deg and row.trans_pct < args.success_pct
    return row


def right_pose_overlap(pair, args, workdir):
    """The overlap orvane-cli icp reports for `pair` started at the truth."""
    path = os.path.join(workdir, "data", f"{pair.base}_source_at_truth.ply")
    points, normals = read_points(pair.source, True)
    write_points(path, apply(pair.truth, points), None if normals is None else normals @ pair.truth[:3, :3].T)
    moved = Pair(pair.name + " at truth", pair.group, pair.base, path, pair.target, np.eye(4),
                 apply(pair.truth, pair.centroid[None])[0], pair.diagonal)
    row = run_pair(moved, "orvane icp", args, workdir)
    return row


class Overlaps(dict):
    notes = {}


def right_pose_overlaps(at_truth, rows):
    """Per pair, the overlap an orvane method reports when it ends at the
    right pose: that of icp started at the truth when it stayed there, else
    the median over the orvane runs on the pair that succeeded."""
    result = Overlaps()
    result.notes = {}
    for base, row in at_truth.items():
        value = overlap_percent(row.report)
        if row.ok and value is not None:
            result[base], result.notes[base] = value, "icp started at the truth"
            continue
        good = [overlap_percent(r.report) for r in rows if r.method.startswith("orvane") and r.ok
                and r.group in ("sweep", "hippo") and r.case.split()[0] == base]
        good = [v for v in good if v is not None]
        if good:
            result[base], result.notes[base] = float(np.median(good)), f"median of {len(good)} orvane successes"
        elif value is not None:
            result[base] = value
            result.notes[base] = (f"icp started at the truth, though it ended {row.rot_deg:.2f} deg and "
                                  f"{row.trans_pct:.2f} % away")
    return result, result.notes


def run_views(files, truths, args, workdir):
    rows, merged = [], {}
    centroids = [read_points(f).mean(axis=0) for f in files]
    size = diagonal_of(*[apply(t, read_points(f)) for t, f in zip(truths, files)])
    for method in VIEW_METHODS:
        name = slug(method)
        folder = os.path.join(workdir, "out", name)
        shutil.rmtree(folder, ignore_errors=True)
        row = Row("views", "views", method)
        if method == "orvane align-views":
            if "align-views" not in args.subcommands:
                row.status = "n/a"
                rows.append(row)
                continue
            merged_path = os.path.join(workdir, "out", name + "_merged.ply")
            command = [args.cli, "align-views"] + files + ["-o", merged_path, "--matrices-out", folder]
        else:
            if args.no_open3d:
                continue
            merged_path = None
            command = [PYTHON, OPEN3D_TOOL, "multiway"] + files + ["--matrices-out", folder, "--voxel-fraction",
                                                                   str(args.voxel_fraction), "--seed",
                                                                   str(args.seed)]
        measured(row, command, os.path.join(workdir, "logs", "views_" + name))
        rows.append(row)
        poses = []
        for k, path in enumerate(files):
            matrix = os.path.join(folder, os.path.splitext(os.path.basename(path))[0] + ".txt")
            view = Row(f"view {k}", "views", method)
            if os.path.exists(matrix):
                estimated = np.loadtxt(matrix).reshape(4, 4)
                poses.append(estimated)
                view.rot_deg, view.trans_pct = pose_error(estimated, truths[k], centroids[k], size)
                view.ok = view.rot_deg < args.success_deg and view.trans_pct < args.success_pct
            else:
                view.status = "no matrix"
            rows.append(view)
        if len(poses) == len(files):
            if merged_path is None:
                merged_path = os.path.join(workdir, "out", name + "_merged.ply")
                write_points(merged_path, np.concatenate([apply(p, read_points(f)) for p, f in zip(poses, files)]))
            merged[method] = merged_path
    return rows, merged, size


def surface_distance(surface_path, points):
    mesh = o3d.io.read_triangle_mesh(surface_path)
    if len(mesh.triangles) == 0:
        return float("nan")
    scene = o3d.t.geometry.RaycastingScene()
    scene.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(mesh))
    return float(np.mean(scene.compute_distance(o3d.core.Tensor(points.astype(np.float32))).numpy()))


def reconstruct_views(merged, merged_truth, size, args, workdir):
    """orvane-cli reconstruct of each merged cloud; mean distance from the
    truly merged views to the surface, per mille of the diagonal."""
    rows = []
    truth_path = os.path.join(workdir, "data", "armadillo_views_true_poses.ply")
    write_points(truth_path, merged_truth)
    for label, path in [("true poses", truth_path)] + list(merged.items()):
        row = Row("views reconstruct", "reconstruct", label)
        surface = os.path.join(workdir, "out", slug("reconstruct " + label) + ".ply")
        measured(row, [args.cli, "reconstruct", path, "-o", surface], os.path.join(workdir, "logs",
                                                                                     slug("reconstruct " + label)))
        if not row.status and os.path.exists(surface):
            row.report = {"pt->surf mean permille": f"{1000.0 * surface_distance(surface, merged_truth) / size:.3f}"}
        rows.append(row)
    return rows


# ---------------------------------------------------------------- output

def figure(value, digits):
    return "-" if value is None or not np.isfinite(value) else f"{value:.{digits}f}"


def print_rows(rows):
    print("| case | method | rot deg | trans % | ok | report | wall s | peak MB |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        if r.status == "n/a":
            print(f"| {r.case} | {r.method} | n/a | n/a | n/a | n/a | n/a | n/a |")
            continue
        ok = "-" if r.status or not np.isfinite(r.rot_deg) else ("yes" if r.ok else "NO")
        report = report_text(r.report)
        if r.status:
            report = f"{r.status}; {report}" if r.report else r.status
        print(f"| {r.case} | {r.method} | {figure(r.rot_deg, 4)} | {figure(r.trans_pct, 4)} | {ok} | {report} | "
              f"{figure(r.wall, 2)} | {figure(r.peak_mb, 0)} |")


def summarise(rows, pairs, right_overlaps, args):
    """Summary lines of the sweep and the honest-report check."""
    lines, summary = [], {}
    sweep = [r for r in rows if r.group == "sweep"]
    bases = sorted({p.base for p in pairs if p.group == "sweep"}, key=lambda b: [p.base for p in pairs].index(b))
    for method in PAIR_METHODS if sweep else []:
        mine = [r for r in sweep if r.method == method]
        if not mine or all(r.status == "n/a" for r in mine):
            lines.append(f"- {method}: n/a")
            summary[method] = "n/a"
            continue
        per_base = {b: (sum(r.ok for r in mine if r.case.split()[0] == b),
                        sum(1 for r in mine if r.case.split()[0] == b)) for b in bases}
        good = [r for r in mine if r.ok]
        rot = [r.rot_deg for r in good]
        trans = [r.trans_pct for r in good]
        text = ", ".join(f"{b} {k}/{n}" for b, (k, n) in per_base.items())
        if good:
            text += (f"; on the successes rot median {np.median(rot):.4f} max {np.max(rot):.4f} deg, "
                     f"trans median {np.median(trans):.4f} max {np.max(trans):.4f} %")
        wall = sum(r.wall for r in mine if np.isfinite(r.wall))
        text += f"; wall {wall:.1f} s in all"
        lines.append(f"- {method}: successes {text}")
        summary[method] = {"successes": {b: k for b, (k, _) in per_base.items()},
                           "cases": {b: n for b, (_, n) in per_base.items()},
                           "rot_median": float(np.median(rot)) if rot else None,
                           "rot_max": float(np.max(rot)) if rot else None,
                           "trans_median": float(np.median(trans)) if trans else None,
                           "trans_max": float(np.max(trans)) if trans else None, "wall": wall}
    align = summary.get("orvane align")
    ransac = summary.get("Open3D RANSAC+ICP")
    if isinstance(align, dict) and isinstance(ransac, dict) and ransac["wall"] > 0:
        ratio = align["wall"] / ransac["wall"]
        lines.append(f"- time orvane align / Open3D RANSAC+ICP on the sweep: {ratio:.2f} (sum of wall times)")
        summary["time_ratio_align_over_ransac"] = ratio
    elif sweep:
        lines.append("- time orvane align / Open3D RANSAC+ICP on the sweep: n/a")
    # Honest reports: a wrong pose must be flagged.
    for method in ("orvane icp", "orvane align"):
        checked = [r for r in rows if r.method == method and r.group in ("sweep", "hippo") and r.status != "n/a"]
        if not checked:
            lines.append(f"- honest report, {method}: n/a")
            continue
        wrong = [r for r in checked if not r.ok]
        flagged, unflagged, unknown = [], [], []
        for r in wrong:
            right = right_overlaps.get(r.case.split()[0])
            overlap = overlap_percent(r.report)
            if r.status or not_converged(r.report):
                flagged.append(r)
            elif overlap is not None and right is not None and overlap < right - args.overlap_margin:
                flagged.append(r)
            elif overlap is None and report_value(r.report, "converge") is None:
                unknown.append(r)
            else:
                unflagged.append(r)
        false_alarms = [r for r in checked if r.ok and not_converged(r.report)]
        text = (f"{len(wrong)} wrong poses of {len(checked)}: {len(flagged)} flagged, "
                f"{len(unflagged)} reported as good")
        if unknown:
            text += f", {len(unknown)} without a report to judge"
        if unflagged:
            text += " (" + ", ".join(f"{r.case}: {report_text(r.report)}" for r in unflagged[:6])
            text += ", ..." if len(unflagged) > 6 else ""
            text += ")"
        text += f"; right poses reported as not converged: {len(false_alarms)}"
        lines.append(f"- honest report, {method}: {text}")
        summary[f"honest {method}"] = {"wrong": len(wrong), "flagged": len(flagged), "unflagged": len(unflagged),
                                       "unknown": len(unknown), "false_alarms": len(false_alarms),
                                       "unflagged_cases": [r.case for r in unflagged]}
    if right_overlaps:
        lines.append("- overlap reported at the right pose: "
                     + ", ".join(f"{b} {figure(v, 1)} % ({right_overlaps.notes[b]})"
                                 for b, v in right_overlaps.items()))
    return lines, summary


# ---------------------------------------------------------------- main

TIMEOUT = 600.0


def subcommands(cli):
    """The subcommands the given orvane-cli lists in its help."""
    text = subprocess.run([cli, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    names, listing = set(), False
    for line in text.splitlines():
        if line.startswith("Subcommands:"):
            listing = True
        elif listing and line.startswith("  ") and line.strip():
            names.add(line.split()[0])
    return names


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(REPOSITORY, "build", "cli", "orvane-cli"),
                        help="orvane-cli to run (default: build/cli/orvane-cli of this repository)")
    parser.add_argument("--data", default=DEFAULT_DATA, help=f"folder of the scans (default {DEFAULT_DATA})")
    parser.add_argument("--cases", default="all", help="comma-separated: " + ", ".join(CASES) + " or all")
    parser.add_argument("--sweep-pairs", default="armadillo,fandisk,hippo",
                        help="pairs of the sweep: meshes (" + ", ".join(MESHES) + ") and hippo "
                             "(default armadillo,fandisk,hippo)")
    parser.add_argument("--points", type=int, default=20000, help="points per sampled view (default 20000)")
    parser.add_argument("--noise", type=float, default=0.0005,
                        help="range noise of the sampled views, share of the mesh's diagonal (default 0.0005)")
    parser.add_argument("--views", type=int, default=6, help="views of the views case, 2 to 8 (default 6)")
    parser.add_argument("--reconstruct", action="store_true",
                        help="views: also reconstruct the merged clouds and measure them")
    parser.add_argument("--success-deg", type=float, default=1.0, help="success below this rotation error")
    parser.add_argument("--success-pct", type=float, default=1.0,
                        help="success below this translation error, per cent of the diagonal")
    parser.add_argument("--overlap-margin", type=float, default=10.0,
                        help="a wrong pose is flagged by its overlap when that is this many percentage points "
                             "below the overlap at the right pose (default 10)")
    parser.add_argument("--voxel-fraction", type=float, default=0.02,
                        help="Open3D RANSAC+ICP voxel size, share of the diagonal (default 0.02)")
    parser.add_argument("--seed", type=int, default=1, help="Open3D's random seed (default 1)")
    parser.add_argument("--icp-distance", type=float, default=0.05,
                        help="Open3D ICP correspondence distance, share of the diagonal (default 0.05)")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per process (default 600)")
    parser.add_argument("--no-open3d", action="store_true", help="orvane-cli rows only")
    parser.add_argument("--json", help="also write every figure to this file")
    parser.add_argument("--workdir", help="folder for inputs, outputs and logs (default: a temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    names = CASES if args.cases == "all" else [c.strip() for c in args.cases.split(",") if c.strip()]
    for name in names:
        if name not in CASES:
            parser.error(f"unknown case {name}; choose from {', '.join(CASES)}")
    args.cases = names
    args.sweep_pairs = [p.strip() for p in args.sweep_pairs.split(",") if p.strip()]
    for name in args.sweep_pairs:
        if name not in MESHES and name != "hippo":
            parser.error(f"unknown sweep pair {name}")
    if not 2 <= args.views <= 8 or args.points < 1000:
        parser.error("--views must be 2 to 8 and --points at least 1000")
    if not (os.path.isfile(args.cli) and os.access(args.cli, os.X_OK)):
        parser.error(f"no orvane-cli at {args.cli}; build it or give --cli")
    args.cli = os.path.abspath(args.cli)
    args.data = os.path.abspath(args.data)
    return args


def ensure_data(folder):
    wanted = ["hippo1.ply", "hippo2.ply"] + list(MESHES.values())
    if all(os.path.isfile(os.path.join(folder, f)) for f in wanted):
        return
    print(f"fetching the scans into {folder} with {FETCH_SCRIPT}", file=sys.stderr)
    subprocess.run(["bash", FETCH_SCRIPT, folder], check=True)


def main():
    global TIMEOUT
    args = parse_arguments()
    TIMEOUT = args.timeout
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    # Open3D's OpenMP threads otherwise spin while they wait and take the
    # machine from other work; orvane-cli uses TBB and is not affected.
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
    ensure_data(args.data)
    workdir = os.path.abspath(args.workdir) if args.workdir else tempfile.mkdtemp(prefix="orvane-registration-")
    for sub in ("data", "out", "logs"):
        os.makedirs(os.path.join(workdir, sub), exist_ok=True)
    print(f"work folder: {workdir}", file=sys.stderr)
    built = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(args.cli)))
    args.cli_source = args.cli
    args.cli = os.path.join(workdir, "orvane-cli")
    shutil.copy2(args.cli_source, args.cli)
    args.subcommands = subcommands(args.cli)
    missing = [s for s in ("icp", "align", "align-views") if s not in args.subcommands]
    print(f"orvane-cli: {args.cli_source}, built {built}"
          + (f"; it has no {', '.join(missing)}: those rows are n/a" if missing else ""))
    methods = [m for m in PAIR_METHODS if not (args.no_open3d and m.startswith("Open3D"))]
    folder = os.path.join(workdir, "data")
    start = time.perf_counter()
    rows, pairs, notes, right_overlaps, summary = [], [], [], {}, {}
    try:
        bases = {}
        if "partial" in args.cases:
            pair, note = partial_pair(folder)
            pairs.append(pair)
            notes.append(note)
        if "hippo" in args.cases or ("sweep" in args.cases and "hippo" in args.sweep_pairs):
            pair, note = hippo_pair(args, workdir, folder)
            bases["hippo"] = pair
            notes.append(note)
            if "hippo" in args.cases:
                pairs.append(pair)
        if "sweep" in args.cases:
            for name in args.sweep_pairs:
                if name not in bases:
                    bases[name], note = mesh_pair(name, args, folder)
                    notes.append(note)
                pairs.extend(sweep_pairs(bases[name], folder))
        views = None
        if "views" in args.cases:
            views = many_views(args, folder)
            notes.append(views[-1])
        print("\n".join(f"- {n}" for n in notes), flush=True)
        at_truth = {}
        for base in bases.values():
            at_truth[base.base] = right_pose_overlap(base, args, workdir)
            at_truth[base.base].group = "right pose"
            rows.append(at_truth[base.base])
        for pair in pairs:
            for method in methods:
                rows.append(run_pair(pair, method, args, workdir))
                r = rows[-1]
                print(f"  {r.case} | {r.method} | {figure(r.rot_deg, 4)} | {figure(r.trans_pct, 4)} | "
                      f"{r.status or report_text(r.report)} | {figure(r.wall, 2)}", file=sys.stderr, flush=True)
        if views is not None:
            files, truths, merged_truth, _, _, _ = views
            view_rows, merged, size = run_views(files, truths, args, workdir)
            rows.extend(view_rows)
            if args.reconstruct:
                rows.extend(reconstruct_views(merged, merged_truth, size, args, workdir))
        right_overlaps, overlap_notes = right_pose_overlaps(at_truth, rows)
        seconds = time.perf_counter() - start
        print()
        print_rows(rows)
        lines, summary = summarise(rows, pairs, right_overlaps, args)
        if any(p.group == "sweep" for p in pairs) or "hippo" in args.cases:
            print()
            print("\n".join(lines))
        print(f"\n{len(rows)} rows in {seconds:.0f} s; success: < {args.success_deg} deg and < {args.success_pct} %")
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"cli": args.cli_source, "built": built, "subcommands": sorted(args.subcommands),
                           "notes": notes, "seconds": seconds, "summary": summary,
                           "right_pose_overlap": right_overlaps,
                           "pairs": [{"name": p.name, "group": p.group, "source": p.source, "target": p.target,
                                      "truth": p.truth.tolist(), "diagonal": p.diagonal} for p in pairs],
                           "rows": [{**{k: v for k, v in r.__dict__.items()}} for r in rows]},
                          f, indent=1, default=float)
    finally:
        if args.workdir or args.keep:
            print(f"files kept in {workdir}", file=sys.stderr)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    failed = [r for r in rows if r.crashed or (r.method.startswith("Open3D") and r.status)]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
