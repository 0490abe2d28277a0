"""Normals and surface reconstruction on real, third-party scans and meshes:
orvane-cli pca-normals and reconstruct against Open3D's normals and
screened Poisson, side by side, every program a whole process.

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/real_scans.py
    /usr/bin/python3 bench/real_scans.py --cli build/cli/orvane-cli \\
        --cases kitten,kitten-density,armadillo-sampled --json /tmp/real.json \\
        --workdir /tmp/real --keep

`--self-check` only checks the measuring code (volume, distances, topology,
self-intersections, the shell test, the density split) on meshes with known
answers, in a few seconds, without orvane-cli.

Needs numpy and Open3D (Debian: python3-numpy, python3-open3d). The data
(--data, default ../data/real next to the repository) are fetched with
../shared/data/real-scans.sh when a file is missing.

Cases (--cases, comma-separated names or the groups real, sampled, density;
default all):
- kitten, hippo1, hippo2, building, sphere_20k, cube: the points of the
  file; its normals are put aside as the reference (sphere_20k has none: its
  reference is the direction from the points' centroid). The programs get
  the points without normals, except the rows that take the reference
  normals as input.
- armadillo-sampled, fandisk-sampled, elephant-with-holes-sampled,
  mech-holes-shark-sampled, pig-sampled: --samples points (default 100,000)
  uniform by area on the mesh, fixed seed; the reference normal of a point
  is its triangle's normal, the mesh oriented outwards first (its triangles
  made consistent with Open3D's orient_triangles when they are not, and all
  turned when a closed mesh encloses negative volume). The mesh is the true
  surface.
- NAME-density for each of the above: every point of the half with x below
  the median and every fifth point of the other half.
Each case says how many pairs of neighbouring points have opposed reference
normals, which tells whether the reference itself is consistently oriented
(cube.pwn's normals are not: on its flat faces they all point along the
positive axes, so agreement with them measures nothing there).

Rows per case (wall time and peak resident memory of the whole process,
under /usr/bin/time -v or wait4, as in reconstruction_quality.py):
- orvane pca-normals: `orvane-cli pca-normals` on the points, defaults.
- Open3D normals: estimate_normals (30 nearest points), then
  orient_normals_consistent_tangent_plane(k), k = 30, else 20, else 10
  when an attempt fails or takes longer than --orient-limit seconds.
- orvane reconstruct t0: `reconstruct --input-type 0` on the points;
  t1 and t2: `--input-type 1` and `2` on the points with the reference
  normals. Measured on the cropped output (-o) for the distances and on the
  whole surface (--surface-out) for topology, volume, shell and
  self-intersections; normals from --normals-out (the points it kept).
- Open3D Poisson d8 and d9 (bench/open3d_poisson.py) on the points with the
  reference normals: the whole surface, and as a second row the surface
  without the vertices below the 5 % density quantile (everything measured
  on that trimmed surface; time and memory are the untrimmed run's).

Columns:
- normals agree %: points whose normal has a positive dot product with the
  reference normal, of the points in the output with a non-zero reference
  normal (matched to the input by position); zero %: points of the output
  with a zero normal. Both also in the details with the share kept.
- pt->surf mean, p95: distance from every input point to the surface;
  surf->pt mean: from points sampled uniformly on the surface
  (--measure-samples) to the nearest input point; all in per mille of the
  bounding-box diagonal of the case's points.
- true ‰ (sampled cases): symmetric mean distance between the surface and
  the mesh it was sampled from, the mean of surface->mesh and mesh->surface.
- closed: every edge in two triangles, every vertex one fan, no degenerate
  triangle; boundary edges, components; self-int.: pairs of triangles that
  do not share a vertex and cross (Open3D's triangle-triangle test, run
  cell by cell of a grid since its own search compares all pairs); the
  details say how many of them are nearly parallel (slivers lying on each
  other) rather than folds.
- volume: signed volume of the whole surface (negative: faces turned
  inwards), for orvane also that of the cropped output; shell: a component
  of the whole surface encloses the points' bounding box with a margin of
  more than 1 % of the diagonal on all six sides (a surface wrapped around
  the object or the work volume), or the whole surface's box reaches beyond
  the points' box by more than 10 % of the diagonal on some side. The
  details give every component's triangles and volume.
- triangles: of the measured surface (orvane: cropped output).
orvane-cli is copied into the work folder first, so that a rebuild while
the benchmark runs does not mix two builds in one table.
A failed or timed-out process is a row with its exit status and the first
line of its reason, and the script then exits with status 1 once all cases
have run. --json FILE writes every figure. Every process runs
with OMP_WAIT_POLICY=PASSIVE unless it is set: Open3D's OpenMP threads
otherwise spin while waiting and take the machine from other work.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

import numpy as np
import open3d as o3d

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reconstruction_data as data  # noqa: E402
from reconstruction_quality import crop_by_density, run_measured, topology  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
DEFAULT_DATA = os.path.normpath(os.path.join(REPOSITORY, "..", "data", "real"))
FETCH_SCRIPT = os.path.normpath(os.path.join(REPOSITORY, "..", "shared", "data", "real-scans.sh"))
REAL = ["kitten", "hippo1", "hippo2", "building", "sphere_20k", "cube"]
REAL_FILES = {"kitten": "kitten.xyz", "hippo1": "hippo1.ply", "hippo2": "hippo2.ply",
              "building": "building.ply", "sphere_20k": "sphere_20k.xyz", "cube": "cube.pwn"}
MESH_FILES = {"armadillo": "armadillo.off", "fandisk": "fandisk.off",
              "elephant-with-holes": "elephant-with-holes.off",
              "mech-holes-shark": "mech-holes-shark.off", "pig": "pig.stl"}
SAMPLED = [f"{m}-sampled" for m in MESH_FILES]
ALL_CASES = [name + suffix for suffix in ("", "-density") for name in REAL + SAMPLED]
TRIM_QUANTILE = 0.05
SHELL_MARGIN = 0.10
ENCLOSING_MARGIN = 0.01
ORIENT_KS = (30, 20, 10)

OPEN3D_NORMALS = r"""
import sys, open3d as o3d
cloud = o3d.io.read_point_cloud(sys.argv[1])
cloud.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(30))
cloud.orient_normals_consistent_tangent_plane(int(sys.argv[3]))
if not o3d.io.write_point_cloud(sys.argv[2], cloud):
    sys.exit("could not write " + sys.argv[2])
"""


@dataclass
class Cloud:
    name: str
    description: str
    points: np.ndarray  # (n, 3) float64 (float32 values, as written for the programs)
    normals: np.ndarray  # (n, 3) reference normals, unit or zero
    truth: tuple = None  # (vertices, triangles) of the true surface
    notes: list = field(default_factory=list)

    @property
    def diagonal(self):
        return float(np.linalg.norm(self.points.max(axis=0) - self.points.min(axis=0)))


@dataclass
class Row:
    case: str
    method: str
    figures: dict = field(default_factory=dict)
    status: str = ""  # empty when the process succeeded
    details: list = field(default_factory=list)


# ---------------------------------------------------------------- the cases

def unit(vectors):
    length = np.linalg.norm(vectors, axis=1, keepdims=True)
    return np.divide(vectors, length, out=np.zeros_like(vectors), where=length > 0)


def load_real(name, folder):
    path = os.path.join(folder, REAL_FILES[name])
    if path.endswith(".ply"):
        cloud = o3d.io.read_point_cloud(path)
        points = np.asarray(cloud.points, dtype=np.float64)
        normals = np.asarray(cloud.normals, dtype=np.float64) if cloud.has_normals() else None
    else:
        table = np.loadtxt(path, ndmin=2)
        points = table[:, :3]
        normals = table[:, 3:6] if table.shape[1] >= 6 else None
    points = points.astype(np.float32).astype(np.float64)
    notes = []
    if normals is None:
        normals = points - points.mean(axis=0)
        notes.append("the file has no normals: the reference is the direction from the points' centroid")
    result = Cloud(name, f"{REAL_FILES[name]}, {len(points)} points", points, unit(normals), notes=notes)
    zero = int(np.sum(np.linalg.norm(result.normals, axis=1) == 0))
    if zero:
        result.notes.append(f"{zero} reference normals are zero; those points are left out of the agreement")
    return result


def oriented_mesh(path):
    """Vertices, triangles (coincident vertices merged) and what was done to
    orient them outwards."""
    mesh = o3d.io.read_triangle_mesh(path)
    mesh.remove_duplicated_vertices()
    notes = []
    top = topology(len(mesh.vertices), np.asarray(mesh.triangles, dtype=np.int64))
    if top.misoriented_edges:
        consistent = mesh.orient_triangles()
        notes.append(f"{top.misoriented_edges} edges joined triangles of opposite orientation; "
                     f"orient_triangles {'made them consistent' if consistent else 'could not orient it'}")
    vertices = np.asarray(mesh.vertices, dtype=np.float64)
    triangles = np.asarray(mesh.triangles, dtype=np.int64)
    top = topology(len(vertices), triangles)
    volume = data.signed_volume(vertices, triangles)
    if top.boundary_edges == 0 and volume < 0:
        triangles = triangles[:, ::-1].copy()
        notes.append("closed and enclosing negative volume: all triangles turned")
    closed = "closed" if top.closed_manifold else f"open ({top.boundary_edges} boundary edges)"
    notes.append(f"mesh {len(vertices)} vertices, {len(triangles)} triangles, {closed}, {top.components} "
                 f"component(s), {top.misoriented_edges} inconsistent edges, signed volume "
                 f"{data.signed_volume(vertices, triangles):.4g}; reference normals: its face normals as oriented")
    return vertices, triangles, notes


def sample_with_normals(vertices, triangles, count, rng):
    """`count` points uniform by area and the normals of their triangles."""
    a, b, c = (vertices[triangles[:, k]] for k in range(3))
    cross = np.cross(b - a, c - a)
    area = 0.5 * np.linalg.norm(cross, axis=1)
    chosen = rng.choice(len(triangles), size=count, p=area / area.sum())
    s, t = rng.random(count), rng.random(count)
    flip = s + t > 1.0
    s[flip], t[flip] = 1.0 - s[flip], 1.0 - t[flip]
    points = a[chosen] + s[:, None] * (b[chosen] - a[chosen]) + t[:, None] * (c[chosen] - a[chosen])
    return points, unit(cross[chosen])


def load_sampled(name, folder, count):
    mesh_name = name[: -len("-sampled")]
    vertices, triangles, notes = oriented_mesh(os.path.join(folder, MESH_FILES[mesh_name]))
    points, normals = sample_with_normals(vertices, triangles, count, np.random.default_rng(20240))
    points = points.astype(np.float32).astype(np.float64)
    return Cloud(name, f"{count} points sampled on {MESH_FILES[mesh_name]}", points, normals,
                 truth=(vertices, triangles), notes=notes)


def density_split(points):
    """Indices: every point with x below the median, every fifth of the rest."""
    dense = points[:, 0] < np.median(points[:, 0])
    return np.sort(np.concatenate([np.flatnonzero(dense), np.flatnonzero(~dense)[::5]]))


def density_copy(cloud):
    keep = density_split(cloud.points)
    return Cloud(cloud.name + "-density",
                 f"{cloud.name} with every point of x < median and every fifth of the rest: {len(keep)} points",
                 cloud.points[keep], cloud.normals[keep], cloud.truth, list(cloud.notes))


def load_case(name, folder, samples, cache):
    base = name[: -len("-density")] if name.endswith("-density") else name
    if base not in cache:
        cache[base] = load_real(base, folder) if base in REAL_FILES else load_sampled(base, folder, samples)
        cloud = cache[base]
        # Neighbouring reference normals that point opposite ways betray a
        # reference that is not consistently oriented (or thin walls).
        idx = knn(cloud.points, cloud.points, 11)[:, 1:]
        dots = np.einsum("ij,ikj->ik", cloud.normals, cloud.normals[idx])
        opposed = 100.0 * np.mean(dots < -0.5)
        cloud.notes.append(f"{opposed:.2f}% of the pairs of 10 nearest neighbours have opposed reference "
                           f"normals (dot < -0.5)" + (": the reference is not consistently oriented, or the "
                                                      "object has thin parts; read its agreement with care"
                                                      if opposed > 1.0 else ""))
    return cache[base] if base == name else density_copy(cache[base])


# ---------------------------------------------------------------- measuring

def knn(reference, queries, k):
    search = o3d.core.nns.NearestNeighborSearch(o3d.core.Tensor(np.ascontiguousarray(reference, dtype=np.float64)))
    search.knn_index()
    index, _ = search.knn_search(o3d.core.Tensor(np.ascontiguousarray(queries, dtype=np.float64)), k)
    return index.numpy().astype(np.int64)


def normals_agreement(cloud, out_points, out_normals):
    """Agreement of the output normals with the reference: the output points
    are matched to the input by position (in order when the output keeps
    every point in order)."""
    tolerance = 1e-6 * cloud.diagonal
    n = len(cloud.points)
    in_order = len(out_points) == n and np.max(np.abs(out_points - cloud.points), initial=0.0) <= tolerance
    if in_order:
        rows = np.arange(n)
    else:
        rows = knn(cloud.points, out_points, 1)[:, 0] if len(out_points) else np.zeros(0, dtype=np.int64)
        close = np.linalg.norm(out_points - cloud.points[rows], axis=1) <= tolerance
        rows, out_normals = rows[close], out_normals[close]
    reference = cloud.normals[rows]
    usable = np.linalg.norm(reference, axis=1) > 0
    length = np.linalg.norm(out_normals, axis=1)
    dots = np.einsum("ij,ij->i", out_normals, reference)
    with_normal = usable & (length > 0)
    cosine = np.abs(dots[with_normal]) / length[with_normal]
    return {
        "in_order": bool(in_order),
        "kept_percent": 100.0 * len(np.unique(rows)) / n,
        "agree_percent": 100.0 * np.mean(dots[usable] > 0) if usable.any() else float("nan"),
        "zero_percent": 100.0 * np.mean(length == 0) if len(length) else float("nan"),
        "mean_angle_deg": float(np.degrees(np.arccos(np.clip(cosine, 0, 1))).mean()) if len(cosine) else float("nan"),
    }


def self_intersections(vertices, triangles, per_cell=500):
    """Pairs of triangles that cross (an array of index pairs into the
    merged triangles, and those triangles' corners), by Open3D's test (which compares every
    pair of a mesh and skips pairs sharing a vertex) on the triangles of each
    cell of a grid: two crossing triangles both overlap the cell holding a
    point of their crossing. Coincident vertices are merged and triangles
    repeating a vertex left out first."""
    vertices, inverse = np.unique(vertices, axis=0, return_inverse=True)
    triangles = inverse.reshape(-1)[triangles]
    keep = (triangles[:, 0] != triangles[:, 1]) & (triangles[:, 1] != triangles[:, 2]) & (triangles[:, 2] != triangles[:, 0])
    ids = np.flatnonzero(keep)
    if len(ids) < 2:
        return np.zeros((0, 2), dtype=np.int64), vertices[triangles]
    corners = vertices[triangles[ids]]
    lo, hi = corners.min(axis=1), corners.max(axis=1)
    origin = lo.min(axis=0)
    area = data.triangle_areas(vertices, triangles[ids])
    size = max(np.sqrt(per_cell * max(area.mean(), 1e-300)), float(np.quantile(hi - lo, 0.99)), 1e-12)
    while True:
        first = np.floor((lo - origin) / size).astype(np.int64)
        spans = np.floor((hi - origin) / size).astype(np.int64) - first + 1
        counts = np.prod(spans, axis=1)
        if counts.sum() <= 20 * len(ids):
            break
        size *= 2.0
    owner = np.repeat(np.arange(len(ids)), counts)
    offset = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
    sx, sy = spans[owner, 0], spans[owner, 1]
    cell = first[owner] + np.stack([offset % sx, (offset // sx) % sy, offset // (sx * sy)], axis=1)
    cell -= cell.min(axis=0)
    dims = cell.max(axis=0) + 1
    key = (cell[:, 0] * dims[1] + cell[:, 1]) * dims[2] + cell[:, 2]
    order = np.argsort(key, kind="stable")
    key, owner = key[order], owner[order]
    bounds = np.flatnonzero(np.diff(key)) + 1
    found = []
    for group in np.split(owner, bounds):
        if len(group) < 2:
            continue
        local = triangles[ids[group]]
        used, remapped = np.unique(local, return_inverse=True)
        mesh = o3d.geometry.TriangleMesh(
            o3d.utility.Vector3dVector(vertices[used]),
            o3d.utility.Vector3iVector(remapped.reshape(-1, 3).astype(np.int32)))
        pairs = np.asarray(mesh.get_self_intersecting_triangles())
        if len(pairs):
            found.append(np.sort(ids[group][pairs], axis=1))
    pairs = np.unique(np.concatenate(found), axis=0) if found else np.zeros((0, 2), dtype=np.int64)
    return pairs, vertices[triangles]


def crossing_figures(vertices, triangles):
    """Self-intersecting pairs, and how many of them are between nearly
    parallel triangles (normal lines within 10 degrees: slivers lying on
    each other, or a test near its tolerance) rather than folds."""
    pairs, corners = self_intersections(vertices, triangles)
    normals = unit(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]))
    cosine = np.abs(np.einsum("ij,ij->i", normals[pairs[:, 0]], normals[pairs[:, 1]]))
    return {"self_intersecting_pairs": int(len(pairs)),
            "self_intersecting_parallel_pairs": int(np.sum(cosine > np.cos(np.radians(10.0))))}


def shell_overshoot(points, vertices):
    """How far the surface's bounding box reaches beyond the points' box, in
    parts of the points' diagonal (largest side)."""
    lo, hi = points.min(axis=0), points.max(axis=0)
    beyond = np.concatenate([lo - vertices.min(axis=0), vertices.max(axis=0) - hi])
    return float(max(beyond.max(), 0.0) / np.linalg.norm(hi - lo))


def component_figures(points, vertices, triangles):
    """Per connected component (triangles joined across edges), largest
    first: triangles, signed volume, and the smallest margin by which its
    bounding box encloses the points' box (negative: it does not), in parts
    of the points' diagonal."""
    mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(vertices),
                                     o3d.utility.Vector3iVector(triangles.astype(np.int32)))
    labels, counts, _ = mesh.cluster_connected_triangles()
    labels, counts = np.asarray(labels), np.asarray(counts)
    lo, hi = points.min(axis=0), points.max(axis=0)
    diagonal = np.linalg.norm(hi - lo)
    result = []
    for label in np.argsort(-counts, kind="stable"):
        own = triangles[labels == label]
        corners = vertices[np.unique(own)]
        margin = np.concatenate([lo - corners.min(axis=0), corners.max(axis=0) - hi]).min() / diagonal
        result.append({"triangles": int(counts[label]), "signed_volume": data.signed_volume(vertices, own),
                       "enclosing_margin": float(margin)})
    return result


def measure_surface(cloud, surface, whole, samples, seed=11):
    """Figures of a surface (vertices, triangles): distances from `surface`,
    topology, volume, shell and self-intersections from `whole`."""
    vertices, triangles = surface
    diagonal = cloud.diagonal
    f = {"triangles": int(len(triangles)), "whole_triangles": int(len(whole[1]))}
    if len(triangles):
        to_surface = data.MeshDistance(vertices, triangles)(cloud.points)
        on_surface = data.sample_mesh(vertices, triangles, samples, np.random.default_rng(seed))
        to_points = data.nearest_distances(cloud.points, on_surface)
        f.update({
            "points_to_surface_mean": 1000.0 * float(to_surface.mean()) / diagonal,
            "points_to_surface_p95": 1000.0 * float(np.quantile(to_surface, 0.95)) / diagonal,
            "surface_to_points_mean": 1000.0 * float(to_points.mean()) / diagonal,
            "surface_to_points_p95": 1000.0 * float(np.quantile(to_points, 0.95)) / diagonal,
        })
        if cloud.truth is not None:
            to_truth = data.MeshDistance(*cloud.truth)(on_surface)
            on_truth = data.sample_mesh(*cloud.truth, samples, np.random.default_rng(seed + 1))
            from_truth = data.MeshDistance(vertices, triangles)(on_truth)
            f.update({
                "surface_to_truth_mean": 1000.0 * float(to_truth.mean()) / diagonal,
                "truth_to_surface_mean": 1000.0 * float(from_truth.mean()) / diagonal,
                "truth_symmetric_mean": 500.0 * float(to_truth.mean() + from_truth.mean()) / diagonal,
            })
    wv, wt = whole
    top = topology(len(wv), wt)
    f.update({
        "closed_manifold": bool(top.closed_manifold),
        "boundary_edges": top.boundary_edges,
        "nonmanifold_edges": top.nonmanifold_edges,
        "nonmanifold_vertices": top.nonmanifold_vertices,
        "degenerate_triangles": top.degenerate_triangles,
        "misoriented_edges": top.misoriented_edges,
        "components": top.components,
        "euler": top.euler,
    })
    if len(wt):
        f.update(crossing_figures(wv, wt))
        f["signed_volume"] = data.signed_volume(wv, wt)
        f["shell_overshoot"] = shell_overshoot(cloud.points, wv)
        f["components_figures"] = component_figures(cloud.points, wv, wt)
        f["enclosing_component"] = any(c["enclosing_margin"] > ENCLOSING_MARGIN for c in f["components_figures"])
        f["shell"] = f["enclosing_component"] or f["shell_overshoot"] > SHELL_MARGIN
        if len(triangles) and surface is not whole:
            f["measured_signed_volume"] = data.signed_volume(vertices, triangles)
    return f


def read_mesh(path):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    mesh = o3d.io.read_triangle_mesh(path)
    return np.asarray(mesh.vertices, dtype=np.float64), np.asarray(mesh.triangles, dtype=np.int64)


def read_normals(path):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    cloud = o3d.io.read_point_cloud(path)
    points = np.asarray(cloud.points, dtype=np.float64)
    normals = np.asarray(cloud.normals, dtype=np.float64) if cloud.has_normals() else np.zeros_like(points)
    return points, normals


# ---------------------------------------------------------------- the runs

def first_reason(run):
    if run.timed_out:
        return "timed out"
    lines = [line.strip() for line in (run.stderr + "\n" + run.stdout).splitlines() if line.strip()]
    return f"failed (exit {run.returncode}): {lines[0] if lines else 'no message'}"


def process_figures(run):
    return {"wall_s": run.wall, "peak_mib": run.peak_mb, "cpu_s": run.cpu, "load": run.load}


def fresh(*paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)


def normals_rows(cloud, files, args):
    rows = []
    out = files("pca.ply")
    fresh(out)
    run = run_measured([args.cli, "-q", "pca-normals", files("points.ply"), "-o", out], files("pca"), args.timeout)
    row = Row(cloud.name, "orvane pca-normals", process_figures(run))
    result = read_normals(out) if run.returncode == 0 and not run.timed_out else None
    if result is None:
        row.status = first_reason(run) if run.returncode or run.timed_out else "no output file"
    else:
        row.figures.update(normals_agreement(cloud, *result))
    rows.append(row)
    if args.no_open3d:
        return rows
    for k in ORIENT_KS:
        out = files(f"open3d_normals_k{k}.ply")
        fresh(out)
        command = [sys.executable, "-c", OPEN3D_NORMALS, files("points.ply"), out, str(k)]
        run = run_measured(command, files(f"open3d_normals_k{k}"), min(args.timeout, args.orient_limit))
        row = Row(cloud.name, f"Open3D normals k{k}", process_figures(run))
        result = read_normals(out) if run.returncode == 0 and not run.timed_out else None
        if result is not None:
            row.figures.update(normals_agreement(cloud, *result))
            rows.append(row)
            break
        row.status = first_reason(run) if run.returncode or run.timed_out else "no output file"
        rows.append(row)
    return rows


def orvane_row(cloud, files, args, input_type):
    source = files("points.ply") if input_type == 0 else files("oriented.ply")
    cropped, whole, normals = (files(f"orvane_t{input_type}{s}.ply") for s in ("", "_whole", "_normals"))
    fresh(cropped, whole, normals)
    command = [args.cli, "-q", "reconstruct", source, "-o", cropped, "--input-type", str(input_type),
               "--surface-out", whole, "--normals-out", normals]
    run = run_measured(command, files(f"orvane_t{input_type}"), args.timeout)
    row = Row(cloud.name, f"orvane reconstruct t{input_type}", process_figures(run))
    if run.timed_out or run.returncode != 0:
        row.status = first_reason(run)
        return row
    cropped_mesh, whole_mesh = read_mesh(cropped), read_mesh(whole)
    if cropped_mesh is None or whole_mesh is None:
        row.status = "no output file"
        return row
    row.figures.update(measure_surface(cloud, cropped_mesh, whole_mesh, args.measure_samples))
    points_normals = read_normals(normals)
    if points_normals is not None:
        row.figures.update(normals_agreement(cloud, *points_normals))
    return row


def poisson_rows(cloud, files, args, depth):
    mesh_path, density_path = files(f"poisson_d{depth}.ply"), files(f"poisson_d{depth}_densities.npy")
    fresh(mesh_path, density_path)
    command = [sys.executable, os.path.join(HERE, "open3d_poisson.py"), files("oriented.ply"),
               mesh_path, density_path, str(depth)]
    run = run_measured(command, files(f"poisson_d{depth}"), args.timeout)
    row = Row(cloud.name, f"Open3D Poisson d{depth}", process_figures(run))
    whole = read_mesh(mesh_path) if run.returncode == 0 and not run.timed_out else None
    if whole is None:
        row.status = first_reason(run) if run.returncode or run.timed_out else "no output file"
        return [row]
    row.figures.update(measure_surface(cloud, whole, whole, args.measure_samples))
    trimmed = crop_by_density(whole[0], whole[1], np.load(density_path), TRIM_QUANTILE)
    cut = Row(cloud.name, f"Open3D Poisson d{depth} trimmed", process_figures(run))
    cut.details.append(f"vertices below the {TRIM_QUANTILE:g} density quantile removed: kept {len(trimmed[1])} "
                       f"of {len(whole[1])} triangles; time and memory of the untrimmed run")
    cut.figures.update(measure_surface(cloud, trimmed, trimmed, args.measure_samples))
    return [row, cut]


def run_case(cloud, workdir, args):
    def files(suffix):
        return os.path.join(workdir, f"{cloud.name}_{suffix}")

    data.write_ply(files("points.ply"), cloud.points)
    data.write_ply(files("oriented.ply"), cloud.points, cloud.normals)
    steps = [("normals", lambda: normals_rows(cloud, files, args))]
    steps += [(f"reconstruct t{t}", lambda t=t: [orvane_row(cloud, files, args, t)]) for t in (0, 1, 2)]
    if not args.no_open3d:
        steps += [(f"Poisson d{d}", lambda d=d: poisson_rows(cloud, files, args, d)) for d in (8, 9)]
    rows = []
    for label, make in steps:
        print(f"{cloud.name}: {label}", file=sys.stderr, flush=True)
        rows.extend(make())
    return rows


# ---------------------------------------------------------------- report

def cell(figures, key, form="{:.2f}"):
    value = figures.get(key)
    if value is None or (isinstance(value, float) and np.isnan(value)):
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "no"
    return form.format(value)


def volume_cell(figures):
    text = cell(figures, "signed_volume", "{:+.3g}")
    if "measured_signed_volume" in figures:
        text += f" (cropped {figures['measured_signed_volume']:+.3g})"
    return text


def print_table(clouds, rows, seconds, args):
    print("| case | method | normals agree % | zero normals % | pt->surf mean ‰ | pt->surf p95 ‰ | "
          "surf->pt mean ‰ | true ‰ | closed | boundary edges | components | self-int. | volume | shell | "
          "triangles | wall s | peak MiB |")
    print("|" + "---|" * 17)
    for r in rows:
        f = r.figures
        time_cells = f"{cell(f, 'wall_s')} | {cell(f, 'peak_mib', '{:.0f}')}"
        if r.status:
            print(f"| {r.case} | {r.method} | {r.status} |" + " |" * 12 + f" {time_cells} |")
            continue
        print(f"| {r.case} | {r.method} | {cell(f, 'agree_percent', '{:.1f}')} | {cell(f, 'zero_percent', '{:.1f}')} | "
              f"{cell(f, 'points_to_surface_mean')} | {cell(f, 'points_to_surface_p95')} | "
              f"{cell(f, 'surface_to_points_mean')} | {cell(f, 'truth_symmetric_mean')} | {cell(f, 'closed_manifold')} | "
              f"{cell(f, 'boundary_edges', '{}')} | {cell(f, 'components', '{}')} | "
              f"{cell(f, 'self_intersecting_pairs', '{}')} | {volume_cell(f)} | "
              f"{cell(f, 'shell')} | {cell(f, 'triangles', '{}')} | {time_cells} |")
    print()
    built = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(args.cli)))
    print(f"Whole benchmark: {seconds:.0f} s; orvane-cli {args.cli_source} built {built}.")
    print()
    print("Cases:")
    for c in clouds:
        print(f"- {c.name}: {c.description}; diagonal {c.diagonal:.4g}")
        for note in c.notes:
            print(f"  {note}")
    print()
    print("Details:")
    for r in rows:
        f = r.figures
        lines = list(r.details)
        if "kept_percent" in f:
            lines.append(f"normals: {f['kept_percent']:.1f}% of the input points in the output"
                         f"{' in input order' if f['in_order'] else ''}; mean angle to the reference line "
                         f"{f['mean_angle_deg']:.2f} deg")
        if "misoriented_edges" in f:
            lines.append(f"whole surface: {f['whole_triangles']} triangles, {f['nonmanifold_edges']} non-manifold "
                         f"edges, {f['nonmanifold_vertices']} non-manifold vertices, {f['degenerate_triangles']} "
                         f"degenerate, {f['misoriented_edges']} inconsistently oriented edges, Euler {f['euler']}, "
                         f"box beyond the points' by {100.0 * f.get('shell_overshoot', 0.0):.1f}% of the diagonal, "
                         f"{f.get('self_intersecting_parallel_pairs', 0)} of the self-intersecting pairs nearly "
                         f"parallel (within 10 deg)")
        if f.get("components_figures"):
            parts = f["components_figures"]
            lines.append("components (largest first): " + ", ".join(
                f"{c['triangles']} triangles volume {c['signed_volume']:+.3g}"
                + (f" enclosing the points' box by {100.0 * c['enclosing_margin']:.1f}%"
                   if c["enclosing_margin"] > ENCLOSING_MARGIN else "") for c in parts[:4])
                + (f", {len(parts) - 4} more" if len(parts) > 4 else ""))
        if "surface_to_points_p95" in f:
            lines.append(f"surf->pt p95 {f['surface_to_points_p95']:.2f}‰" + (
                f"; surface->true mesh {f['surface_to_truth_mean']:.3f}‰, true mesh->surface "
                f"{f['truth_to_surface_mean']:.3f}‰" if "truth_symmetric_mean" in f else ""))
        if "cpu_s" in f:
            lines.append(f"CPU {f['cpu_s']:.2f} s, load average at the start {f['load']:.1f}")
        print(f"- {r.case}, {r.method}: " + "; ".join(lines))


def write_json(path, clouds, rows, seconds, args):
    def clean(value):
        if isinstance(value, (np.floating, float)):
            return None if np.isnan(value) else float(value)
        if isinstance(value, (np.integer,)):
            return int(value)
        if isinstance(value, (np.bool_,)):
            return bool(value)
        return value

    report = {
        "cli": args.cli_source, "cli_built": os.path.getmtime(args.cli), "data": args.data, "samples": args.samples, "measure_samples": args.measure_samples,
        "seconds": seconds,
        "cases": [{"name": c.name, "description": c.description, "points": len(c.points),
                   "diagonal": c.diagonal, "notes": c.notes} for c in clouds],
        "rows": [{"case": r.case, "method": r.method, "status": r.status or "ok", "details": r.details,
                  **{k: clean(v) for k, v in r.figures.items()}} for r in rows],
    }
    with open(path, "w") as out:
        json.dump(report, out, indent=1)


# ---------------------------------------------------------------- self-check

def self_check():
    failures = []

    def expect(name, ok, got):
        if not ok:
            failures.append(f"{name}: got {got}")

    sphere = o3d.geometry.TriangleMesh.create_icosahedron().subdivide_midpoint(3)
    v = unit(np.asarray(sphere.vertices))
    t = np.asarray(sphere.triangles, dtype=np.int64)
    if data.signed_volume(v, t) < 0:
        t = t[:, ::-1].copy()
    cloud = Cloud("icosphere", "", v, unit(v))
    f = measure_surface(cloud, (v, t), (v, t), 5000)
    expect("icosphere volume", 4.0 < f["signed_volume"] < 4.0 / 3.0 * np.pi, f["signed_volume"])
    expect("icosphere distances", f["points_to_surface_mean"] < 1e-9 and f["points_to_surface_p95"] < 1e-9,
           (f["points_to_surface_mean"], f["points_to_surface_p95"]))
    # Surface samples lie within an edge (about 0.16) of a vertex.
    expect("icosphere surface to points", 0 < f["surface_to_points_mean"] < 1000 * 0.16 / cloud.diagonal,
           f["surface_to_points_mean"])
    expect("icosphere closed", f["closed_manifold"] and f["components"] == 1 and f["boundary_edges"] == 0, f)
    expect("icosphere self-intersections", f["self_intersecting_pairs"] == 0, f["self_intersecting_pairs"])
    expect("icosphere shell", not f["shell"], f["shell_overshoot"])
    inside_out = measure_surface(cloud, (v, t[:, ::-1]), (v, t[:, ::-1]), 1000)
    expect("inside-out volume", inside_out["signed_volume"] < -4.0, inside_out["signed_volume"])

    box = o3d.geometry.TriangleMesh.create_box()
    bv, bt = np.asarray(box.vertices), np.asarray(box.triangles, dtype=np.int64)
    holed = measure_surface(Cloud("box", "", bv, unit(bv)), (bv, bt[2:]), (bv, bt[2:]), 1000)
    expect("box with a hole", (holed["closed_manifold"], holed["boundary_edges"]) == (False, 4),
           (holed["closed_manifold"], holed["boundary_edges"]))

    two = np.concatenate([v, v + 5.0]), np.concatenate([t, t + len(v)])
    apart = measure_surface(Cloud("two", "", two[0], unit(two[0])), two, two, 1000)
    expect("two spheres", (apart["components"], apart["self_intersecting_pairs"]) == (2, 0),
           (apart["components"], apart["self_intersecting_pairs"]))

    # Crossing spheres: the cell-by-cell count against Open3D's own search
    # over all pairs, with cells small enough to split the mesh.
    crossing = np.concatenate([v, v + [0.7, 0.3, 0.1]]), np.concatenate([t, t + len(v)])
    mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(crossing[0]),
                                     o3d.utility.Vector3iVector(crossing[1].astype(np.int32)))
    everything = len(np.asarray(mesh.get_self_intersecting_triangles()))
    by_cells = len(self_intersections(*crossing, per_cell=20)[0])
    expect("crossing spheres", everything > 0 and by_cells == everything and mesh.is_self_intersecting(),
           (by_cells, everything))

    # A triangle crossing another at right angles, one lying on another.
    pair_vertices = np.array([[0, 0, 0], [2, 0, 0], [0, 2, 0], [0.5, 0.5, -1], [0.5, 0.5, 1], [1.5, 0.5, 0],
                              [0.2, 0.2, 0], [1.0, 0.2, 0], [0.2, 1.0, 0]], dtype=float)
    crossed = crossing_figures(pair_vertices, np.array([[0, 1, 2], [3, 4, 5]]))
    stacked = crossing_figures(pair_vertices, np.array([[0, 1, 2], [6, 7, 8]]))
    expect("crossing kinds", (crossed["self_intersecting_pairs"], crossed["self_intersecting_parallel_pairs"],
                              stacked["self_intersecting_pairs"], stacked["self_intersecting_parallel_pairs"]) ==
           (1, 0, 1, 1), (crossed, stacked))

    # Shell: the whole sphere around points on one cap only; a sphere of
    # radius 1.2 around the unit sphere's points, with them.
    cap = v[v[:, 2] > 0.5]
    expect("shell around a cap", shell_overshoot(cap, v) > SHELL_MARGIN, shell_overshoot(cap, v))
    wrapped = np.concatenate([v, 1.2 * v]), np.concatenate([t, t[:, ::-1] + len(v)])
    shell = measure_surface(cloud, wrapped, wrapped, 1000)
    expect("wrapping shell", (shell["shell"], shell["enclosing_component"], shell["shell_overshoot"] < SHELL_MARGIN,
                              [c["signed_volume"] < 0 for c in shell["components_figures"]]) ==
           (True, True, True, [False, True]), (shell["shell"], shell["components_figures"]))

    # Sampling: face normals of an outward sphere point outwards; density.
    points, normals = sample_with_normals(v, t, 4000, np.random.default_rng(1))
    expect("sampled normals outward", bool(np.all(np.einsum("ij,ij->i", points, normals) > 0)), "some inward")
    expect("sampled on the surface", bool(np.all(data.MeshDistance(v, t)(points) < 1e-9)), "off the surface")
    keep = density_split(points)
    low = points[:, 0] < np.median(points[:, 0])
    expect("density split", len(keep) == low.sum() + len(np.flatnonzero(~low)[::5]), len(keep))

    sampled = Cloud("s", "", points, normals)
    same = normals_agreement(sampled, points, normals)
    flipped = normals_agreement(sampled, points[::-1], -normals[::-1] * 2.0)
    zeroed = normals.copy()
    zeroed[:1000] = 0
    partly = normals_agreement(sampled, points, zeroed)
    expect("normals agreement", (same["agree_percent"], same["in_order"], flipped["agree_percent"],
                                 flipped["in_order"], flipped["kept_percent"]) == (100.0, True, 0.0, False, 100.0),
           (same, flipped))
    expect("zero normals", (partly["agree_percent"], partly["zero_percent"]) == (75.0, 25.0), partly)

    densities = np.linspace(0.0, 1.0, len(v))
    trimmed = crop_by_density(v, t, densities, TRIM_QUANTILE)
    expect("density trim", len(trimmed[0]) == np.sum(densities >= np.quantile(densities, TRIM_QUANTILE)),
           len(trimmed[0]))
    return failures


# ---------------------------------------------------------------- main

def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(REPOSITORY, "build", "cli", "orvane-cli"),
                        help="orvane-cli to run (default: build/cli/orvane-cli of this repository)")
    parser.add_argument("--data", default=DEFAULT_DATA, help=f"folder of the scans (default {DEFAULT_DATA})")
    parser.add_argument("--cases", default="all",
                        help="comma-separated cases or groups (real, sampled, density, all); cases: "
                             + ", ".join(ALL_CASES))
    parser.add_argument("--samples", type=int, default=100000,
                        help="points sampled on each mesh for its -sampled case (default 100000)")
    parser.add_argument("--measure-samples", type=int, default=100000,
                        help="points sampled on each surface for surface->points distances (default 100000)")
    parser.add_argument("--no-open3d", action="store_true", help="orvane-cli rows only")
    parser.add_argument("--timeout", type=float, default=1800.0, help="seconds per process (default 1800)")
    parser.add_argument("--orient-limit", type=float, default=300.0,
                        help="seconds per attempt of Open3D's normal orientation (default 300)")
    parser.add_argument("--json", help="also write every figure to this file")
    parser.add_argument("--workdir", help="folder for inputs, outputs and logs (default: a temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--self-check", action="store_true",
                        help="only check the measuring code on meshes with known answers, then stop")
    args = parser.parse_args()
    if args.self_check:
        return args
    groups = {"all": ALL_CASES, "real": REAL, "sampled": SAMPLED,
              "density": [c for c in ALL_CASES if c.endswith("-density")]}
    names = []
    for item in (c.strip() for c in args.cases.split(",") if c.strip()):
        for name in groups.get(item, [item]):
            if name not in ALL_CASES:
                parser.error(f"unknown case {name}; choose from {', '.join(ALL_CASES)} or a group")
            if name not in names:
                names.append(name)
    if not names:
        parser.error("no case given")
    args.cases = names
    if args.samples < 1000 or args.measure_samples < 1000:
        parser.error("--samples and --measure-samples must be at least 1000")
    if not (os.path.isfile(args.cli) and os.access(args.cli, os.X_OK)):
        parser.error(f"no orvane-cli at {args.cli}; build it or give --cli")
    args.cli = os.path.abspath(args.cli)
    args.data = os.path.abspath(args.data)
    return args


def ensure_data(folder):
    wanted = list(REAL_FILES.values()) + list(MESH_FILES.values())
    if all(os.path.isfile(os.path.join(folder, f)) for f in wanted):
        return
    print(f"fetching the scans into {folder} with {FETCH_SCRIPT}", file=sys.stderr)
    subprocess.run(["bash", FETCH_SCRIPT, folder], check=True)


def main():
    args = parse_arguments()
    if args.self_check:
        start = time.perf_counter()
        failures = self_check()
        print("\n".join(failures) or f"measuring code: all checks passed ({time.perf_counter() - start:.1f} s)")
        return 1 if failures else 0
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    # Open3D's OpenMP threads otherwise spin while they wait, which on a
    # machine shared with other work stretches a Poisson run of 5,000 points
    # from 1.5 s to 40 s; orvane-cli uses TBB and is not affected.
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
    ensure_data(args.data)
    workdir = os.path.abspath(args.workdir) if args.workdir else tempfile.mkdtemp(prefix="orvane-real-scans-")
    os.makedirs(workdir, exist_ok=True)
    print(f"work folder: {workdir}", file=sys.stderr)
    # The rows of one run come from one build even when orvane-cli is
    # rebuilt while the benchmark runs.
    built = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(args.cli)))
    args.cli_source = args.cli
    args.cli = os.path.join(workdir, "orvane-cli")
    shutil.copy2(args.cli_source, args.cli)
    print(f"orvane-cli: {args.cli_source}, built {built}, copied to {args.cli}", file=sys.stderr)
    start = time.perf_counter()
    clouds, rows, cache = [], [], {}
    try:
        for name in args.cases:
            cloud = load_case(name, args.data, args.samples, cache)
            clouds.append(cloud)
            rows.extend(run_case(cloud, workdir, args))
        seconds = time.perf_counter() - start
        print_table(clouds, rows, seconds, args)
        if args.json:
            write_json(args.json, clouds, rows, seconds, args)
    finally:
        if args.workdir or args.keep:
            print(f"files kept in {workdir}", file=sys.stderr)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return 1 if any(r.status for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
