"""Test objects for the reconstruction benchmark (reconstruction_quality.py).

Each case is a point cloud with its true normals and the true surface it was
sampled from, so that a reconstruction can be measured against the surface
and not against the noisy points. Every case is deterministic: the same
arguments give the same points on every run.

- sphere: unit sphere, points uniform by area.
- torus:  major radius 1, tube radius 0.35, points uniform by area.
- scan:   a six-lobed star-shaped blob (concave valleys between the lobes)
          seen by six range cameras; only the first hit of every ray is kept,
          so occluded parts of the valleys stay empty. The rays are cast
          against the blob's implicit function (Open3D's RaycastingScene
          ray queries return no hits with Debian's python3-open3d 0.16);
          distances to the blob are taken to a dense mesh of it.

Noise: sphere and torus points get isotropic Gaussian noise, each coordinate
N(0, (noise * scale)^2) with scale the sphere radius or the torus major
radius. Scan points get range noise along their camera ray with a standard
deviation of half that.

Only numpy and Open3D are needed.
"""
from dataclasses import dataclass, field
from typing import Callable

import numpy as np
import open3d as o3d

TORUS_MAJOR = 1.0
TORUS_MINOR = 0.35

# The scan object: radius 0.8 + 0.6 (x^8 + y^8 + z^8) along the unit
# direction (x, y, z): lobes of radius 1.4 along the axes, valleys of about
# 0.82 towards the cube diagonals.
BLOB_BASE = 0.8
BLOB_LOBE = 0.6
BLOB_SUBDIVISIONS = 8  # 1.3 million triangles; chord error about 1e-5
SCAN_CAMERA_DISTANCE = 5.0
SCAN_FIELD_OF_VIEW = 40.0  # degrees; the blob spans about 33 from 5 units
# A turntable scan: six cameras around the object, alternately 15 and 45
# degrees above it, so the underside is not seen.
SCAN_VIEWS = [(azimuth, 15.0 if k % 2 == 0 else 45.0) for k, azimuth in enumerate(range(0, 360, 60))]


@dataclass
class Case:
    """A point cloud, its true normals and its true surface."""

    name: str
    description: str
    points: np.ndarray  # (n, 3) float32, noisy
    normals: np.ndarray  # (n, 3) float32, true unit normals, outwards
    diagonal: float  # bounding-box diagonal of the true surface
    area: float  # area of the whole true surface
    volume: float  # volume it encloses
    distance_to_truth: Callable[[np.ndarray], np.ndarray]  # unsigned, per point
    sample_truth: Callable[[int, np.random.Generator], np.ndarray]
    partial: bool = False  # parts of the true surface have no points
    notes: list = field(default_factory=list)


def _unit_vectors(n, rng):
    v = rng.normal(size=(n, 3))
    return v / np.linalg.norm(v, axis=1, keepdims=True)


def _sphere_samples(n, rng):
    return _unit_vectors(n, rng)


def _torus_samples(n, rng):
    """Points uniform by area on the torus and their normals.

    The area element is proportional to R + r cos(v), so v is drawn by
    rejection against R + r."""
    us = []
    vs = []
    count = 0
    while count < n:
        batch = max(1024, 2 * (n - count))
        v = rng.uniform(0.0, 2.0 * np.pi, batch)
        keep = rng.uniform(0.0, TORUS_MAJOR + TORUS_MINOR, batch) < TORUS_MAJOR + TORUS_MINOR * np.cos(v)
        v = v[keep]
        us.append(rng.uniform(0.0, 2.0 * np.pi, v.size))
        vs.append(v)
        count += v.size
    u = np.concatenate(us)[:n]
    v = np.concatenate(vs)[:n]
    ring = TORUS_MAJOR + TORUS_MINOR * np.cos(v)
    points = np.stack([ring * np.cos(u), ring * np.sin(u), TORUS_MINOR * np.sin(v)], axis=1)
    normals = np.stack([np.cos(v) * np.cos(u), np.cos(v) * np.sin(u), np.sin(v)], axis=1)
    return points, normals


def torus_distance(points):
    ring = np.hypot(points[:, 0], points[:, 1]) - TORUS_MAJOR
    return np.abs(np.hypot(ring, points[:, 2]) - TORUS_MINOR)


def _noisy(points, sigma, rng):
    return points + rng.normal(scale=sigma, size=points.shape)


def make_sphere(n, noise, seed=1):
    rng = np.random.default_rng(seed)
    normals = _sphere_samples(n, rng)
    points = _noisy(normals, noise, rng)
    return Case(
        name="sphere",
        description=f"unit sphere, {n} points, isotropic noise sigma {noise:g}",
        points=points.astype(np.float32),
        normals=normals.astype(np.float32),
        diagonal=2.0 * np.sqrt(3.0),
        area=4.0 * np.pi,
        volume=4.0 / 3.0 * np.pi,
        distance_to_truth=lambda q: np.abs(np.linalg.norm(q, axis=1) - 1.0),
        sample_truth=lambda m, g: _sphere_samples(m, g),
    )


def make_torus(n, noise, seed=2):
    rng = np.random.default_rng(seed)
    clean, normals = _torus_samples(n, rng)
    points = _noisy(clean, noise * TORUS_MAJOR, rng)
    extent = np.array([TORUS_MAJOR + TORUS_MINOR] * 2 + [TORUS_MINOR])
    return Case(
        name="torus",
        description=f"torus R {TORUS_MAJOR:g} r {TORUS_MINOR:g}, {n} points, isotropic noise sigma {noise * TORUS_MAJOR:g}",
        points=points.astype(np.float32),
        normals=normals.astype(np.float32),
        diagonal=float(2.0 * np.linalg.norm(extent)),
        area=4.0 * np.pi**2 * TORUS_MAJOR * TORUS_MINOR,
        volume=2.0 * np.pi**2 * TORUS_MAJOR * TORUS_MINOR**2,
        distance_to_truth=torus_distance,
        sample_truth=lambda m, g: _torus_samples(m, g)[0],
    )


def blob_mesh():
    """A dense mesh of the scan object, outward oriented; its vertices lie
    on the surface."""
    mesh = o3d.geometry.TriangleMesh.create_icosahedron(1.0).subdivide_midpoint(BLOB_SUBDIVISIONS)
    directions = np.asarray(mesh.vertices)
    directions = directions / np.linalg.norm(directions, axis=1, keepdims=True)
    radius = BLOB_BASE + BLOB_LOBE * np.sum(directions**8, axis=1)
    vertices = directions * radius[:, None]
    triangles = np.asarray(mesh.triangles).astype(np.int64)
    if signed_volume(vertices, triangles) < 0.0:
        triangles = triangles[:, ::-1]
    return vertices, triangles


def signed_volume(vertices, triangles):
    a, b, c = (vertices[triangles[:, k]] for k in range(3))
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0)


def _dot(u, v):
    return np.einsum("...i,...i->...", u, v)


def _segment_distance(p, a, b):
    ab = b - a
    length2 = _dot(ab, ab)
    with np.errstate(invalid="ignore", divide="ignore"):
        t = np.where(length2 > 0.0, np.clip(_dot(p - a, ab) / length2, 0.0, 1.0), 0.0)
    return np.linalg.norm(p - (a + t[..., None] * ab), axis=-1)


def point_triangle_distance(p, a, b, c):
    """Distance from points p to triangles (a, b, c), element by element
    (the Voronoi-region walk of Ericson, Real-Time Collision Detection
    5.1.5); degenerate triangles count as their edges."""
    ab = b - a
    ac = c - a
    ap = p - a
    d1 = _dot(ab, ap)
    d2 = _dot(ac, ap)
    bp = p - b
    d3 = _dot(ab, bp)
    d4 = _dot(ac, bp)
    cp = p - c
    d5 = _dot(ab, cp)
    d6 = _dot(ac, cp)
    va = d3 * d6 - d5 * d4
    vb = d5 * d2 - d1 * d6
    vc = d1 * d4 - d3 * d2
    with np.errstate(invalid="ignore", divide="ignore"):
        v_ab = d1 / (d1 - d3)
        w_ac = d2 / (d2 - d6)
        w_bc = (d4 - d3) / ((d4 - d3) + (d5 - d6))
        denominator = va + vb + vc
        v_in = vb / denominator
        w_in = vc / denominator
        conditions = [
            (d1 <= 0.0) & (d2 <= 0.0),
            (d3 >= 0.0) & (d4 <= d3),
            (vc <= 0.0) & (d1 >= 0.0) & (d3 <= 0.0),
            (d6 >= 0.0) & (d5 <= d6),
            (vb <= 0.0) & (d2 >= 0.0) & (d6 <= 0.0),
            (va <= 0.0) & (d4 - d3 >= 0.0) & (d5 - d6 >= 0.0),
        ]
        choices = [
            a,
            b,
            a + v_ab[..., None] * ab,
            c,
            a + w_ac[..., None] * ac,
            b + w_bc[..., None] * (c - b),
        ]
        closest = a + v_in[..., None] * ab + w_in[..., None] * ac
        for condition, choice in zip(reversed(conditions), reversed(choices)):
            closest = np.where(condition[..., None], choice, closest)
        distance = np.linalg.norm(p - closest, axis=-1)
    bad = ~np.isfinite(distance)
    if bad.any():
        distance[bad] = np.minimum.reduce(
            [_segment_distance(p[bad], a[bad], b[bad]), _segment_distance(p[bad], b[bad], c[bad]),
             _segment_distance(p[bad], c[bad], a[bad])]
        )
    return distance


class MeshDistance:
    """Exact unsigned distance from points to a triangle mesh.

    The triangles are grouped by size (centroid-to-vertex radius within a
    factor of two). In each group the candidates of a point are the
    triangles with the k nearest centroids; the group is settled for the
    point once the best distance found so far plus the group's largest
    radius is within the k-th centroid distance, since every other triangle
    of the group is then at least that far. Unsettled groups are asked again
    with four times as many candidates (all of a small group at once).

    (Open3D's RaycastingScene.compute_distance would do, but Debian's
    python3-open3d 0.16 aborts in it on some meshes with an Eigen
    assertion.)"""

    PAIRS_PER_STEP = 1 << 18  # point-triangle pairs evaluated at once
    FIRST_CANDIDATES = 16

    def __init__(self, vertices, triangles):
        triangles = np.asarray(triangles, dtype=np.int64)
        if len(triangles) == 0:
            raise ValueError("no triangles to measure the distance to")
        corners = np.asarray(vertices, dtype=np.float64)[triangles]  # (t, 3, 3)
        centroids = corners.mean(axis=1)
        radii = np.max(np.linalg.norm(corners - centroids[:, None, :], axis=2), axis=1)
        unit = max(float(np.median(radii)), 1e-300)
        group = np.ceil(np.log2(np.maximum(radii / unit, 1.0))).astype(np.int64)
        self.groups = []
        for g in np.unique(group):
            members = group == g
            search = o3d.core.nns.NearestNeighborSearch(o3d.core.Tensor(np.ascontiguousarray(centroids[members])))
            search.knn_index()
            self.groups.append((corners[members], float(radii[members].max()), search))

    def __call__(self, points):
        points = np.asarray(points, dtype=np.float64)
        best = np.full(len(points), np.inf)
        work = []  # per group: points still unsettled, candidates, k-th centroid distance
        for corners, radius, search in self.groups:
            everyone = np.arange(len(points))
            work.append([everyone, self.FIRST_CANDIDATES // 4, np.zeros(len(points))])
        while any(len(w[0]) for w in work):
            for (corners, radius, search), w in zip(self.groups, work):
                pending, k, kth = w
                if len(pending) == 0:
                    continue
                k = min(4 * k, len(corners))
                query = points[pending]
                ids, squared = search.knn_search(o3d.core.Tensor(np.ascontiguousarray(query)), k)
                best[pending] = np.minimum(best[pending], self._best(query, corners, ids.numpy()))
                kth[pending] = np.inf if k == len(corners) else np.sqrt(squared.numpy()[:, -1])
                w[1] = k
            for (corners, radius, search), w in zip(self.groups, work):
                pending, kth = w[0], w[2]
                w[0] = pending[best[pending] + radius > kth[pending]]
        return best

    def _best(self, query, corners, ids):
        """Distance from each query point to the nearest of its triangles
        corners[ids[i]]."""
        best = np.empty(len(query))
        rows = max(1, self.PAIRS_PER_STEP // ids.shape[1])
        for start in range(0, len(query), rows):
            part = slice(start, start + rows)
            chosen = corners[ids[part]]  # (m, k, 3, 3)
            repeated = np.broadcast_to(query[part, None, :], chosen.shape[:2] + (3,))
            best[part] = point_triangle_distance(
                repeated, chosen[..., 0, :], chosen[..., 1, :], chosen[..., 2, :]
            ).min(axis=1)
        return best


def triangle_areas(vertices, triangles):
    a, b, c = (vertices[triangles[:, k]].astype(np.float64) for k in range(3))
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)


def mesh_area(vertices, triangles):
    return float(triangle_areas(vertices, triangles).sum())


def sample_mesh(vertices, triangles, m, rng):
    """`m` points uniform by area on a triangle mesh."""
    a, b, c = (vertices[triangles[:, k]].astype(np.float64) for k in range(3))
    area = triangle_areas(vertices, triangles)
    total = area.sum()
    if not total > 0.0:
        raise ValueError("the mesh has no area to sample")
    chosen = rng.choice(len(triangles), size=m, p=area / total)
    s = rng.random(m)
    t = rng.random(m)
    flip = s + t > 1.0
    s[flip] = 1.0 - s[flip]
    t[flip] = 1.0 - t[flip]
    return a[chosen] + s[:, None] * (b[chosen] - a[chosen]) + t[:, None] * (c[chosen] - a[chosen])


def nearest_distances(reference, queries, k=1):
    """Distance from each query to its k-th nearest reference point."""
    search = o3d.core.nns.NearestNeighborSearch(o3d.core.Tensor(np.ascontiguousarray(reference, dtype=np.float32)))
    search.knn_index()
    _, squared = search.knn_search(o3d.core.Tensor(np.ascontiguousarray(queries, dtype=np.float32)), k)
    return np.sqrt(squared.numpy()[:, k - 1].astype(np.float64))


def blob_function(p):
    """Negative inside the blob, positive outside, zero on its surface."""
    squared = p * p
    length2 = np.sum(squared, axis=-1)
    u8 = squared * squared
    u8 *= u8
    return np.sqrt(length2) - BLOB_BASE - BLOB_LOBE * np.sum(u8, axis=-1) / (length2 * length2 * length2 * length2)


def blob_normals(p):
    """Outward unit normals (gradient direction of blob_function)."""
    length = np.linalg.norm(p, axis=-1, keepdims=True)
    u = p / length
    g = 8.0 * u**7
    gradient = u - BLOB_LOBE / length * (g - u * np.sum(u * g, axis=-1, keepdims=True))
    return gradient / np.linalg.norm(gradient, axis=-1, keepdims=True)


def _camera_rays(eye, pixels):
    """Pinhole rays (origins, unit directions) of a camera at `eye` looking
    at the origin with z up."""
    forward = -eye / np.linalg.norm(eye)
    right = np.cross(forward, [0.0, 0.0, 1.0])
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    half = np.tan(np.radians(SCAN_FIELD_OF_VIEW) / 2.0)
    offsets = (np.arange(pixels) + 0.5) / pixels * 2.0 - 1.0
    x, y = np.meshgrid(offsets * half, -offsets * half)
    directions = forward + x.reshape(-1, 1) * right + y.reshape(-1, 1) * up
    directions /= np.linalg.norm(directions, axis=1, keepdims=True)
    return np.broadcast_to(eye, directions.shape), directions


def _first_hits(origins, directions, step=0.01, batch=4096):
    """Ray parameter of the first blob surface crossing of every ray, inf
    for a miss. The rays are marched in fixed steps through the bounding
    sphere and every crossing is refined by bisection."""
    bound = BLOB_BASE + BLOB_LOBE + 1e-3
    b = np.sum(origins * directions, axis=1)
    c = np.sum(origins * origins, axis=1) - bound * bound
    disc = b * b - c
    result = np.full(len(origins), np.inf)
    for start in range(0, len(origins), batch):
        part = slice(start, start + batch)
        o, d, bb, dd = origins[part], directions[part], b[part], disc[part]
        enter = -bb - np.sqrt(np.maximum(dd, 0.0))
        steps = int(np.ceil(2.0 * bound / step)) + 1
        t = enter[:, None] + step * np.arange(steps)[None, :]
        samples = o[:, None, :].astype(np.float32) + t[..., None].astype(np.float32) * d[:, None, :].astype(np.float32)
        values = blob_function(samples)
        inside = values <= 0.0
        hit = (dd > 0.0) & inside.any(axis=1)
        first = np.argmax(inside, axis=1)
        lo = t[np.arange(len(t)), np.maximum(first - 1, 0)]
        hi = t[np.arange(len(t)), first]
        for _ in range(30):
            mid = 0.5 * (lo + hi)
            below = blob_function(o + mid[:, None] * d) <= 0.0
            hi = np.where(below, mid, hi)
            lo = np.where(below, lo, mid)
        result[part] = np.where(hit, hi, np.inf)
    return result


def _scan_views():
    for azimuth, elevation in SCAN_VIEWS:
        a = np.radians(azimuth)
        e = np.radians(elevation)
        yield SCAN_CAMERA_DISTANCE * np.array([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)])


def _range_image(eye, pixels):
    origins, directions = _camera_rays(eye, pixels)
    t = _first_hits(origins, directions)
    seen = np.isfinite(t)
    return origins[seen], directions[seen], t[seen]


def make_scan(n, noise, seed=3):
    """Six range images of the blob, merged, with range noise."""
    rng = np.random.default_rng(seed)
    eyes = list(_scan_views())
    # Choose the image size so that the views together give about n hits.
    trial = 64
    trial_hits = sum(len(_range_image(eye, trial)[2]) for eye in eyes)
    pixels = max(8, int(round(trial * np.sqrt(n / trial_hits))))
    points = []
    normals = []
    for eye in eyes:
        origins, directions, t = _range_image(eye, pixels)
        normals.append(blob_normals(origins + t[:, None] * directions))
        t = t + rng.normal(scale=0.5 * noise, size=t.shape)
        points.append(origins + t[:, None] * directions)
    points = np.concatenate(points)
    normals = np.concatenate(normals)
    vertices, triangles = blob_mesh()
    distance = MeshDistance(vertices, triangles)

    # Only the part of the true surface that the cameras saw can be asked
    # of a reconstruction: a true sample counts when an input point lies
    # within three median point spacings of it.
    spacing = float(np.median(nearest_distances(points, points, k=2)))
    reach = 3.0 * spacing

    def sample_seen(m, g):
        kept = []
        count = 0
        while count < m:
            candidates = sample_mesh(vertices, triangles, 2 * (m - count) + 1024, g)
            candidates = candidates[nearest_distances(points, candidates) <= reach]
            kept.append(candidates)
            count += len(candidates)
        return np.concatenate(kept)[:m]

    probe = sample_mesh(vertices, triangles, 200000, np.random.default_rng(seed + 2000))
    area_seen = float(np.mean(nearest_distances(points, probe) <= reach))
    lo = vertices.min(axis=0)
    hi = vertices.max(axis=0)
    return Case(
        name="scan",
        description=(
            f"six-lobed blob, {len(SCAN_VIEWS)} range images of {pixels}x{pixels}, {len(points)} points, "
            f"range noise sigma {0.5 * noise:g}"
        ),
        points=points.astype(np.float32),
        normals=normals.astype(np.float32),
        diagonal=float(np.linalg.norm(hi - lo)),
        area=mesh_area(vertices, triangles),
        volume=signed_volume(vertices, triangles),
        distance_to_truth=distance,
        sample_truth=sample_seen,
        partial=True,
        notes=[
            f"{100.0 * area_seen:.1f}% of the true surface lies within {reach:.4f} "
            f"(3 median spacings) of an input point; the error towards the true surface uses only that part"
        ],
    )


MAKERS = {"sphere": make_sphere, "torus": make_torus, "scan": make_scan}


def make_case(name, n, noise):
    return MAKERS[name](n, noise)


def write_ply(path, points, normals=None):
    """A binary little-endian PLY of float vertices, with normals if given."""
    names = ["x", "y", "z"] + (["nx", "ny", "nz"] if normals is not None else [])
    columns = [points] if normals is None else [points, normals]
    data = np.ascontiguousarray(np.concatenate(columns, axis=1), dtype="<f4")
    header = "ply\nformat binary_little_endian 1.0\n"
    header += f"element vertex {len(points)}\n"
    header += "".join(f"property float {name}\n" for name in names)
    header += "end_header\n"
    with open(path, "wb") as out:
        out.write(header.encode("ascii"))
        out.write(data.tobytes())
