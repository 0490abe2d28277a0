import os
import sys

import numpy as np
import pytest

import orvane


def sphere(resolution=16, radius=1.0, name="sphere"):
    """A triangulated UV sphere with outward normals and a height scalar."""
    theta = np.linspace(0, 2 * np.pi, resolution, endpoint=False)
    phi = np.linspace(0, np.pi, resolution // 2 + 1)[1:-1]
    t, p = np.meshgrid(theta, phi)
    ring = np.column_stack([np.sin(p.ravel()) * np.cos(t.ravel()),
                            np.sin(p.ravel()) * np.sin(t.ravel()),
                            np.cos(p.ravel())])
    points = np.vstack([ring, [[0, 0, 1], [0, 0, -1]]]) * radius
    rows, n = len(phi), resolution
    top, bottom = len(points) - 2, len(points) - 1
    triangles = []
    for j in range(n):
        k = (j + 1) % n
        triangles.append([top, j, k])
        triangles.append([bottom, (rows - 1) * n + k, (rows - 1) * n + j])
        for i in range(rows - 1):
            a, b = i * n + j, i * n + k
            c, d = (i + 1) * n + j, (i + 1) * n + k
            triangles += [[a, c, b], [b, c, d]]
    return orvane.Object(points, np.array(triangles), normals=points / radius,
                         scalars={"height": points[:, 2].copy()}, name=name)


@pytest.fixture
def ball():
    return sphere()


@pytest.fixture
def cli():
    return os.environ.get("ORVANE_CLI", "orvane-cli")
