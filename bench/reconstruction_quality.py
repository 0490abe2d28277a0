"""Surface reconstruction quality and speed: orvane-cli reconstruct from
unoriented points against Open3D's screened Poisson (depth 9) from the same
points with their true normals.

How to run, from the repository root after building orvane-cli:

    /usr/bin/python3 bench/reconstruction_quality.py
    /usr/bin/python3 bench/reconstruction_quality.py --cli build/cli/orvane-cli \\
        --cases sphere,torus,scan --points 100000 --workdir /tmp/rq --keep

`--self-check` only checks the measuring code (topology, distances) on
meshes with known answers, in a few seconds, without orvane-cli.

Needs numpy and Open3D (Debian: python3-numpy, python3-open3d). The cases
(reconstruction_data.py) are a noisy sphere, a noisy torus and a six-view
partial range scan of a non-convex blob, all generated with fixed seeds.
Both programs run one after the other as whole processes, each under
/usr/bin/time -v (or wait4 when that is missing), so wall time and peak
memory include start-up and file reading and writing.

Printed: a Markdown table (case, method, error, closed & manifold,
triangles of the measured surface, wall time, peak resident memory in MiB,
user + system CPU time; with --repeat N those of the fastest of N runs),
orvane-cli's time per stage from its standard error, and details per
surface (error in both directions, topology, area, crop, the load average
when the process started: other work on the machine lengthens wall times).

- error: symmetric mean distance between the reconstructed surface and the
  true surface in percent of the true surface's bounding-box diagonal, the
  mean of (a) the distance from points sampled uniformly on the
  reconstruction to the true surface and (b) the distance from points
  sampled uniformly on the true surface (on the part the scan saw, for the
  scan) to the reconstruction. orvane-cli is measured on its cropped output,
  Poisson on its whole surface; for the scan, whose underside no camera saw,
  also on its surface without the vertices of lowest density (a second row,
  --density-quantile, the usual crop), since Poisson closes unseen parts
  with surface that no point supports.
- closed & manifold: of the whole surface before any cropping (orvane-cli's
  --surface-out file): every edge in exactly two triangles, every vertex
  with a single fan of triangles, no triangle repeating a vertex.
"""
import argparse
import os
import re
import shlex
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

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
TIME_TOOL = "/usr/bin/time"
STAGE_LINE = re.compile(r"Stage\s+(\d+)\s+\((.+?)\)\s+took\s+([0-9.eE+-]+)\s*s")


@dataclass
class ProcessRun:
    command: list
    returncode: int = 0
    wall: float = 0.0
    peak_mb: float = float("nan")
    cpu: float = float("nan")  # user + system seconds
    load: float = 0.0  # one-minute load average at the start
    stdout: str = ""
    stderr: str = ""
    timed_out: bool = False


@dataclass
class Topology:
    triangles: int
    boundary_edges: int
    nonmanifold_edges: int
    nonmanifold_vertices: int
    degenerate_triangles: int
    misoriented_edges: int
    components: int
    euler: int

    @property
    def closed_manifold(self):
        return (
            self.triangles > 0
            and self.boundary_edges == 0
            and self.nonmanifold_edges == 0
            and self.nonmanifold_vertices == 0
            and self.degenerate_triangles == 0
        )

    def faults(self):
        names = [
            (self.boundary_edges, "boundary edges"),
            (self.nonmanifold_edges, "non-manifold edges"),
            (self.nonmanifold_vertices, "non-manifold vertices"),
            (self.degenerate_triangles, "degenerate triangles"),
        ]
        text = ", ".join(f"{n} {what}" for n, what in names if n)
        return text or ("no triangles" if self.triangles == 0 else "")


@dataclass
class Result:
    case: str
    method: str
    error: str = "-"
    closed: str = "-"
    triangles: str = "-"
    wall: str = "-"
    peak: str = "-"
    cpu: str = "-"
    details: list = field(default_factory=list)
    stages: list = field(default_factory=list)


def stop_group(process):
    """Kills the session started for `process` (it and its children)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def wait_measured(process, run, use_time, deadline):
    """Waits for `process` until `deadline` (perf_counter seconds), then
    stops it with all it started. Returns the child's resource usage when
    it is waited for directly (no time tool)."""
    if use_time:
        try:
            run.returncode = process.wait(timeout=max(0.0, deadline - time.perf_counter()))
        except subprocess.TimeoutExpired:
            stop_group(process)
            run.returncode = process.wait()
            run.timed_out = True
        return None
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        if time.perf_counter() > deadline:
            stop_group(process)
            _, status, usage = os.wait4(process.pid, 0)
            run.timed_out = True
            break
        time.sleep(0.02)
    process.returncode = run.returncode = os.waitstatus_to_exitcode(status)
    return usage


def run_measured(command, log_path, timeout):
    """Runs `command` to completion; wall time, peak resident memory of the
    process and its output. The process gets a session of its own so that a
    timeout can stop it with everything it started."""
    run = ProcessRun(command=command)
    use_time = os.access(TIME_TOOL, os.X_OK)
    time_file = log_path + ".time"
    full = [TIME_TOOL, "-v", "-o", time_file] + command if use_time else command
    with open(log_path + ".out", "w+") as out, open(log_path + ".err", "w+") as err:
        run.load = os.getloadavg()[0]
        start = time.perf_counter()
        process = subprocess.Popen(full, stdout=out, stderr=err, start_new_session=True)
        try:
            usage = wait_measured(process, run, use_time, start + timeout)
        except BaseException:
            stop_group(process)
            raise
        run.wall = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        run.stdout = out.read()
        run.stderr = err.read()
    if use_time and os.path.exists(time_file):
        with open(time_file) as report:
            for line in report:
                if "Maximum resident set size" in line:
                    run.peak_mb = int(line.rsplit(":", 1)[1]) / 1024.0
                elif line.strip().startswith(("User time", "System time")):
                    run.cpu = (0.0 if np.isnan(run.cpu) else run.cpu) + float(line.rsplit(":", 1)[1])
                elif line.startswith("Command exited with non-zero status") and run.returncode == 0:
                    run.returncode = int(line.rsplit(" ", 1)[1])
    elif usage is not None:
        run.peak_mb = usage.ru_maxrss / 1024.0  # kilobytes on Linux
        run.cpu = usage.ru_utime + usage.ru_stime
    return run


def run_fastest(command, log_path, args, result):
    """Runs `command` --repeat times, stopping at the first failure, and
    keeps the run of least wall time (the one least disturbed by other work
    on the machine); its outputs are those of the last run."""
    runs = []
    for _ in range(args.repeat):
        runs.append(run_measured(command, log_path, args.timeout))
        if runs[-1].timed_out or runs[-1].returncode != 0:
            return runs[-1]
    if len(runs) > 1:
        result.details.append("wall times of the runs: " + ", ".join(f"{r.wall:.2f}" for r in runs))
    return min(runs, key=lambda r: r.wall)


def read_mesh(path):
    """Vertices (float64) and triangles (int64) of a surface file, or None."""
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    mesh = o3d.io.read_triangle_mesh(path)
    return np.asarray(mesh.vertices, dtype=np.float64), np.asarray(mesh.triangles, dtype=np.int64)


def components(count, pairs):
    """Connected-component label (the smallest member index) of each of
    `count` elements joined by the index pairs: every root is hooked under
    the smallest neighbouring root, then the trees are flattened, until no
    pair spans two trees."""
    parent = np.arange(count)
    if len(pairs) == 0:
        return parent
    i, j = pairs[:, 0], pairs[:, 1]
    while True:
        while True:
            grand = parent[parent]
            if np.array_equal(grand, parent):
                break
            parent = grand
        ri, rj = parent[i], parent[j]
        apart = ri != rj
        if not apart.any():
            return parent
        np.minimum.at(parent, np.maximum(ri[apart], rj[apart]), np.minimum(ri[apart], rj[apart]))


def topology(vertex_count, triangles):
    """Edge and vertex manifoldness of a triangle list, by vertex index."""
    t = len(triangles)
    if t == 0:
        return Topology(0, 0, 0, 0, 0, 0, 0, 0)
    degenerate = (
        (triangles[:, 0] == triangles[:, 1])
        | (triangles[:, 1] == triangles[:, 2])
        | (triangles[:, 2] == triangles[:, 0])
    )
    # Half-edge h = 3 * triangle + corner runs from corner h's vertex to the
    # next corner's; degenerate triangles take no part in the pairing.
    start = triangles.reshape(-1)
    following = np.arange(3 * t).reshape(-1, 3)[:, [1, 2, 0]].reshape(-1)
    end = start[following]
    usable = np.repeat(~degenerate, 3) & (start != end)
    halves = np.flatnonzero(usable)
    lo = np.minimum(start[halves], end[halves])
    hi = np.maximum(start[halves], end[halves])
    key = lo * np.int64(vertex_count) + hi
    order = np.argsort(key, kind="stable")
    sorted_key = key[order]
    _, first, counts = np.unique(sorted_key, return_index=True, return_counts=True)

    # Triangles across every shared edge are in one component.
    same = np.flatnonzero(sorted_key[1:] == sorted_key[:-1])
    triangle_pairs = np.stack([halves[order[same]] // 3, halves[order[same + 1]] // 3], axis=1)
    triangle_labels = components(t, triangle_pairs)
    component_count = len(np.unique(triangle_labels[~degenerate]))

    # Corners of a vertex are joined across the manifold edges around it; a
    # vertex whose corners fall into more than one group has more than one
    # fan of triangles.
    pair_first = first[counts == 2]
    h1 = halves[order[pair_first]]
    h2 = halves[order[pair_first + 1]]
    misoriented = start[h1] == start[h2]
    corner_pairs = np.concatenate(
        [
            np.stack([h1, np.where(misoriented, h2, following[h2])], axis=1),
            np.stack([following[h1], np.where(misoriented, following[h2], h2)], axis=1),
        ]
    )
    corner_labels = components(3 * t, corner_pairs)
    live = np.repeat(~degenerate, 3)
    fans = np.unique(start[live] * np.int64(3 * t) + corner_labels[live])
    fan_vertices, fan_counts = np.unique(fans // (3 * t), return_counts=True)

    used_vertices = len(fan_vertices)
    edges = len(counts)
    return Topology(
        triangles=t,
        boundary_edges=int(np.sum(counts == 1)),
        nonmanifold_edges=int(np.sum(counts > 2)),
        nonmanifold_vertices=int(np.sum(fan_counts > 1)),
        degenerate_triangles=int(np.sum(degenerate)),
        misoriented_edges=int(np.sum(misoriented)),
        components=component_count,
        euler=int(used_vertices - edges + int(np.sum(~degenerate))),
    )


def describe_topology(vertices, triangles):
    """The closed & manifold verdict for the table and a detail line."""
    top = topology(len(vertices), triangles)
    if top.closed_manifold:
        verdict = "yes"
    else:
        # Seams of duplicated vertices are a fault of the file, but say
        # whether the surface would be closed once they are merged.
        _, inverse = np.unique(vertices, axis=0, return_inverse=True)
        welded = topology(int(inverse.max()) + 1, inverse.reshape(-1)[triangles]) if len(vertices) else top
        verdict = f"no ({top.faults()})"
        if welded.closed_manifold:
            verdict += "; yes once coincident vertices are merged"
    detail = (
        f"{top.triangles} triangles, {top.components} component(s), Euler characteristic {top.euler}, "
        f"{top.misoriented_edges} edges with inconsistent triangle orientation"
    )
    return verdict, detail


def surface_error(case, vertices, triangles, samples, seed):
    """Mean distances reconstruction -> truth and truth -> reconstruction."""
    on_surface = data.sample_mesh(vertices, triangles, samples, np.random.default_rng(seed))
    to_truth = float(np.mean(case.distance_to_truth(on_surface)))
    # The same true samples for every method of a case.
    on_truth = case.sample_truth(samples, np.random.default_rng(seed + 1))
    from_truth = float(np.mean(data.MeshDistance(vertices, triangles)(on_truth)))
    return to_truth, from_truth


def crop_by_density(vertices, triangles, densities, quantile):
    """Poisson's surface without the vertices of lowest density."""
    keep = densities >= np.quantile(densities, quantile)
    kept_triangles = triangles[np.all(keep[triangles], axis=1)]
    remap = np.cumsum(keep) - 1
    return vertices[keep], remap[kept_triangles]


def measure(result, case, surface, whole, args, seed):
    """Fills the measured columns of `result` from the measured surface and
    the whole (uncropped) one."""
    vertices, triangles = surface
    result.triangles = str(len(triangles))
    if len(triangles) == 0:
        result.error = "no surface"
    else:
        to_truth, from_truth = surface_error(case, vertices, triangles, args.samples, seed)
        symmetric = 50.0 * (to_truth + from_truth) / case.diagonal
        result.error = f"{symmetric:.4f}"
        result.details.append(
            f"mean distance surface -> truth {to_truth:.6f} ({100.0 * to_truth / case.diagonal:.4f}%), "
            f"truth -> surface {from_truth:.6f} ({100.0 * from_truth / case.diagonal:.4f}%), "
            f"diagonal {case.diagonal:.4f}"
        )
    result.closed, detail = describe_topology(*whole)
    result.details.append(
        f"whole surface: {detail}; area {data.mesh_area(*whole):.4f} (true {case.area:.4f}), "
        f"signed volume {data.signed_volume(*whole):.4f} (true {case.volume:.4f}; negative: faces turned inwards)"
    )


def record_process(result, run):
    result.wall = f"{run.wall:.2f}"
    result.peak = f"{run.peak_mb:.0f}"
    result.cpu = f"{run.cpu:.2f}"
    result.details.append(f"load average when started {run.load:.2f} (2 cores shared with whatever else runs)")


def run_orvane(case, paths, args):
    label = "orvane-cli" if args.input_type == 0 else f"orvane-cli t{args.input_type}"
    result = Result(case.name, label)
    source = paths["points"] if args.input_type == 0 else paths["oriented"]
    command = [
        args.cli, "reconstruct", source, "-o", paths["orvane_cropped"],
        "--input-type", str(args.input_type), "--surface-out", paths["orvane_whole"],
    ] + shlex.split(args.extra)
    run = run_fastest(command, paths["orvane_log"], args, result)
    record_process(result, run)
    for stream in (run.stderr, run.stdout):
        for line in stream.splitlines():
            match = STAGE_LINE.search(line)
            if match:
                result.stages.append((int(match.group(1)), match.group(2), float(match.group(3))))
    if run.timed_out or run.returncode != 0:
        result.error = "timed out" if run.timed_out else f"failed (exit {run.returncode})"
        tail = [line for line in run.stderr.splitlines() if line.strip()][-8:]
        result.details.append("command: " + shlex.join(command))
        result.details.extend("stderr: " + line for line in tail)
        return result
    cropped = read_mesh(paths["orvane_cropped"])
    whole = read_mesh(paths["orvane_whole"])
    if cropped is None or whole is None:
        result.error = "no output file"
        return result
    measure(result, case, cropped, whole, args, seed=11)
    if len(whole[1]) != len(cropped[1]):
        result.details.append(f"cropping kept {len(cropped[1])} of {len(whole[1])} triangles")
    return result


def run_poisson(case, paths, args):
    """The Poisson rows of a case: the whole surface, and for a case with
    unseen parts also the surface cut by density, since Poisson closes the
    unseen parts with surface that no point supports."""
    result = Result(case.name, f"Open3D Poisson d{args.depth}")
    command = [
        sys.executable, os.path.join(HERE, "open3d_poisson.py"), paths["oriented"],
        paths["poisson_mesh"], paths["poisson_densities"], str(args.depth),
    ]
    run = run_fastest(command, paths["poisson_log"], args, result)
    record_process(result, run)
    whole = read_mesh(paths["poisson_mesh"])
    if run.timed_out or run.returncode != 0 or whole is None:
        result.error = "timed out" if run.timed_out else f"failed (exit {run.returncode})"
        result.details.extend("stderr: " + line for line in run.stderr.splitlines()[-8:])
        return [result]
    measure(result, case, whole, whole, args, seed=11)
    if not case.partial or args.density_quantile <= 0.0:
        return [result]
    cropped = Result(case.name, f"{result.method}, density cut {args.density_quantile:g}")
    cropped.wall, cropped.peak, cropped.cpu = result.wall, result.peak, result.cpu
    surface = crop_by_density(whole[0], whole[1], np.load(paths["poisson_densities"]), args.density_quantile)
    cropped.details.append(
        f"vertices below the {args.density_quantile:g} quantile of Poisson's density removed: "
        f"kept {len(surface[1])} of {len(whole[1])} triangles; time and memory as the uncut row"
    )
    measure(cropped, case, surface, whole, args, seed=11)
    return [result, cropped]


def print_report(cases, results):
    print()
    print("| case | method | error % of diagonal | closed & manifold | triangles | wall s | peak MB | CPU s |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        print(f"| {r.case} | {r.method} | {r.error} | {r.closed} | {r.triangles} | {r.wall} | {r.peak} | {r.cpu} |")
    print()
    print("orvane-cli time per stage (s):")
    for r in results:
        if r.method != "orvane-cli":
            continue
        stages = ", ".join(f"{number} {name} {seconds:.2f}" for number, name, seconds in r.stages)
        print(f"- {r.case}: {stages or 'no stage lines on its standard error'}")
    print()
    print("Cases:")
    for case in cases:
        print(f"- {case.name}: {case.description}")
        for note in case.notes:
            print(f"  {note}")
    print()
    print("Details:")
    for r in results:
        print(f"- {r.case}, {r.method}:")
        for line in r.details:
            print(f"  {line}")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(REPOSITORY, "build", "cli", "orvane-cli"),
                        help="orvane-cli to run (default: build/cli/orvane-cli of this repository)")
    parser.add_argument("--cases", default="sphere,torus,scan",
                        help="comma-separated cases out of sphere, torus, scan (default: all)")
    parser.add_argument("--points", type=int, default=100000, help="points per case (default 100000)")
    parser.add_argument("--noise", type=float, default=0.01,
                        help="noise as a fraction of the object's radius (default 0.01)")
    parser.add_argument("--samples", type=int, default=200000,
                        help="points sampled on each surface for the error (default 200000)")
    parser.add_argument("--depth", type=int, default=9, help="Poisson octree depth (default 9)")
    parser.add_argument("--density-quantile", type=float, default=0.01,
                        help="for cases with unseen parts, also measure Poisson's surface without "
                             "this fraction of its lowest-density vertices (default 0.01; 0: no such row)")
    parser.add_argument("--extra", default="", help="further arguments for orvane-cli reconstruct")
    parser.add_argument("--input-type", type=int, default=0,
                        help="orvane-cli's input type: 0 (default) the bare points; 1 or 2 the "
                             "points with their true normals, as approximate or good normals")
    parser.add_argument("--repeat", type=int, default=1,
                        help="run each program this many times and report its fastest run (default 1)")
    parser.add_argument("--no-poisson", action="store_true", help="run orvane-cli only")
    parser.add_argument("--timeout", type=float, default=3600.0, help="seconds per process (default 3600)")
    parser.add_argument("--workdir", help="folder for inputs, outputs and logs (default: a temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--self-check", action="store_true",
                        help="only check the measuring code on meshes with known answers, then stop")
    args = parser.parse_args()
    if args.self_check:
        return args
    args.cases = [c.strip() for c in args.cases.split(",") if c.strip()]
    unknown = [c for c in args.cases if c not in data.MAKERS]
    if unknown or not args.cases:
        parser.error(f"unknown case(s) {', '.join(unknown) or '(none given)'}; choose from {', '.join(data.MAKERS)}")
    if args.points < 100:
        parser.error("--points must be at least 100")
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    if args.samples < 1000:
        parser.error("--samples must be at least 1000")
    if not 0.0 <= args.density_quantile < 1.0:
        parser.error("--density-quantile must be in [0, 1)")
    if not (os.path.isfile(args.cli) and os.access(args.cli, os.X_OK)):
        parser.error(f"no orvane-cli at {args.cli}; build it or give --cli")
    args.cli = os.path.abspath(args.cli)
    return args


def self_check():
    """Checks the topology and distance code on meshes with known answers;
    returns the failures."""
    failures = []

    def expect(name, got, wanted):
        if got != wanted:
            failures.append(f"{name}: {got} instead of {wanted}")

    sphere = o3d.geometry.TriangleMesh.create_icosahedron().subdivide_midpoint(2)
    vertices = np.asarray(sphere.vertices)
    triangles = np.asarray(sphere.triangles, dtype=np.int64)
    closed = topology(len(vertices), triangles)
    expect("closed sphere", (closed.closed_manifold, closed.euler, closed.components), (True, 2, 1))
    opened = topology(len(vertices), triangles[1:])
    expect("sphere less one triangle", (opened.closed_manifold, opened.boundary_edges), (False, 3))
    flipped = triangles.copy()
    flipped[0] = flipped[0, ::-1]
    expect("one triangle flipped", topology(len(vertices), flipped).misoriented_edges, 3)
    # Two spheres sharing one vertex: closed, every edge in two triangles,
    # but the shared vertex has two fans.
    mirrored = 2.0 * vertices[0] - vertices
    second = triangles[:, ::-1] + len(vertices)
    second[second == len(vertices)] = 0
    touching = topology(2 * len(vertices), np.concatenate([triangles, second]))
    expect("spheres sharing a vertex", (touching.nonmanifold_vertices, touching.boundary_edges,
                                        touching.components), (1, 0, 2))
    fin = topology(5, np.array([[0, 1, 2], [1, 0, 3], [0, 1, 4]]))
    expect("three triangles on an edge", fin.nonmanifold_edges, 1)
    expect("degenerate triangle", topology(3, np.array([[0, 1, 1]])).degenerate_triangles, 1)
    torus = o3d.geometry.TriangleMesh.create_torus(1.0, 0.35, 60, 30)
    expect("torus Euler characteristic", topology(len(torus.vertices), np.asarray(torus.triangles)).euler, 0)
    separate = np.concatenate([vertices, vertices + 5.0]), np.concatenate([triangles, triangles + len(vertices)])
    expect("two spheres", topology(len(separate[0]), separate[1]).components, 2)

    # Distances: brute force over a mesh with degenerate and very large
    # triangles, and a fine sphere mesh against the unit sphere.
    rng = np.random.default_rng(5)
    noisy = vertices + rng.normal(scale=0.02, size=vertices.shape)
    extra = np.array([[5.0, 5.0, 5.0], [-5.0, 4.0, 5.0], [5.0, -5.0, -5.0]])
    mesh_vertices = np.concatenate([noisy, extra])
    n = len(noisy)
    mesh_triangles = np.concatenate([triangles, [[0, 0, 1], [2, 2, 2], [n, n + 1, n + 2]]])
    queries = rng.normal(size=(500, 3)) * 1.5
    corners = mesh_vertices[mesh_triangles]
    shape = (len(queries), len(corners), 3)
    brute = data.point_triangle_distance(
        np.broadcast_to(queries[:, None, :], shape), *(np.broadcast_to(corners[None, :, k], shape) for k in range(3))
    ).min(axis=1)
    got = data.MeshDistance(mesh_vertices, mesh_triangles)(queries)
    expect("distance against brute force", bool(np.allclose(got, brute, rtol=0.0, atol=1e-12)), True)
    fine = o3d.geometry.TriangleMesh.create_icosahedron().subdivide_midpoint(6)
    fine_vertices = np.asarray(fine.vertices)
    fine_vertices = fine_vertices / np.linalg.norm(fine_vertices, axis=1, keepdims=True)
    case = data.make_sphere(1000, 0.0)
    to_truth, from_truth = surface_error(case, fine_vertices, np.asarray(fine.triangles, dtype=np.int64), 20000, 3)
    # Chords of about 0.02 lie at most about 5e-5 inside the unit sphere.
    expect("fine sphere error", bool(0.0 < to_truth < 1e-4 and 0.0 < from_truth < 1e-4), True)
    return failures


def main():
    args = parse_arguments()
    if args.self_check:
        failures = self_check()
        print("\n".join(failures) or "measuring code: all checks passed")
        return 1 if failures else 0
    # A terminated run still stops its child and tidies its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    if args.workdir:
        workdir = os.path.abspath(args.workdir)
        os.makedirs(workdir, exist_ok=True)
    else:
        workdir = tempfile.mkdtemp(prefix="orvane-reconstruction-")
    print(f"work folder: {workdir}", file=sys.stderr)
    cases = []
    results = []
    try:
        for name in args.cases:
            print(f"{name}: generating", file=sys.stderr)
            case = data.make_case(name, args.points, args.noise)
            cases.append(case)
            paths = {key: os.path.join(workdir, f"{name}_{suffix}") for key, suffix in [
                ("points", "points.ply"), ("oriented", "oriented.ply"),
                ("orvane_cropped", "orvane.ply"), ("orvane_whole", "orvane_whole.ply"), ("orvane_log", "orvane"),
                ("poisson_mesh", "poisson.ply"), ("poisson_densities", "poisson_densities.npy"),
                ("poisson_log", "poisson"),
            ]}
            for key in ("orvane_cropped", "orvane_whole", "poisson_mesh"):
                if os.path.exists(paths[key]):
                    os.remove(paths[key])
            data.write_ply(paths["points"], case.points)
            data.write_ply(paths["oriented"], case.points, case.normals)
            print(f"{name}: orvane-cli reconstruct", file=sys.stderr)
            results.append(run_orvane(case, paths, args))
            if not args.no_poisson:
                print(f"{name}: Open3D Poisson", file=sys.stderr)
                results.extend(run_poisson(case, paths, args))
        print_report(cases, results)
    finally:
        if not args.workdir and not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
        elif args.keep or args.workdir:
            print(f"files kept in {workdir}", file=sys.stderr)
    failed = [r for r in results if r.error.startswith(("failed", "timed out", "no "))]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
