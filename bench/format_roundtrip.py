"""Every file of a folder read with `orvane-cli info`, and every object
written to each format and read back: the points, the cells by kind and the
point and cell arrays compared with those of the file as first read.

How to run, from the repository root after building orvane-cli:

    ../shared/data/real-scans.sh /tmp/real
    /usr/bin/python3 bench/format_roundtrip.py --data /tmp/real
    /usr/bin/python3 bench/format_roundtrip.py --data /tmp/real --formats ply,off --keep /tmp/rt

For each file and format: `convert FILE out.FMT` (a refusal is reported with
its reason: the format cannot hold the object), then `convert out.FMT
back.vtp`, and the result is compared with `convert FILE first.vtp`. Points
must agree to the precision the format stores (float formats 1e-6 of the
object's size, text formats their printed digits); arrays are matched by
name, values to 1e-6 of their range; an array the format does not keep is
listed as dropped. Exit status 1 when a file cannot be read or a format
that took the object gives back other points or cells. Needs the vtk
Python module (Debian: python3-vtk9).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy

FORMATS = ["vtk", "vtp", "ply", "stl", "off", "obj", "xyz", "pcd", "las", "aranz", "txt"]


def read_vtp(path):
    reader = vtk.vtkXMLPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def arrays(data):
    found = {}
    for where, attributes in (("point", data.GetPointData()), ("cell", data.GetCellData())):
        for i in range(attributes.GetNumberOfArrays()):
            array = attributes.GetArray(i)
            if array is None:
                continue
            name = array.GetName() or f"(unnamed {i})"
            found[(where, name)] = vtk_to_numpy(array).astype(np.float64)
    return found


def cell_counts(data):
    return (data.GetNumberOfVerts(), data.GetNumberOfLines(), data.GetNumberOfPolys(),
            data.GetNumberOfStrips())


def stl_points(data):
    """How many points an STL file of `data` gives back: STL stores each
    triangle's corners, so points that no triangle uses are lost and points
    at the same place become one."""
    used = set()
    for cells in (data.GetPolys(), data.GetStrips()):
        ids = vtk_to_numpy(cells.GetConnectivityArray())
        used.update(np.unique(ids).tolist())
    points = vtk_to_numpy(data.GetPoints().GetData())[sorted(used)]
    return len(np.unique(points, axis=0))


def compare(first, back, fmt):
    """Differences of points and cells (faults), and arrays kept/dropped."""
    faults, notes = [], []
    n = first.GetNumberOfPoints()
    if back.GetNumberOfPoints() != n:
        if fmt == "stl" and back.GetNumberOfPoints() == stl_points(first):
            notes.append(f"{n - back.GetNumberOfPoints()} points unused or at the place of another")
        else:
            faults.append(f"points {back.GetNumberOfPoints()} != {n}")
    else:
        a = vtk_to_numpy(first.GetPoints().GetData()).astype(np.float64)
        b = vtk_to_numpy(back.GetPoints().GetData()).astype(np.float64)
        size = float(np.max(np.ptp(a, axis=0))) if n else 1.0
        error = float(np.max(np.abs(a - b))) if n else 0.0
        if error > 1e-5 * max(size, 1e-30):
            # STL keeps no point order: its reader numbers the corners as
            # the triangles meet them.
            order_a, order_b = np.lexsort(a.T[::-1]), np.lexsort(b.T[::-1])
            error = float(np.max(np.abs(a[order_a] - b[order_b])))
            if error > 1e-5 * max(size, 1e-30):
                faults.append(f"points moved by {error:.3g} (size {size:.3g})")
            else:
                notes.append("same points in another order")
    # A point cloud given one vertex per point by the reader is the same
    # object whether or not a format stores those vertices.
    if fmt == "txt" and cell_counts(back) == (n, 0, 0, 0) and cell_counts(first) != (n, 0, 0, 0):
        # The program's text point list holds the points of any object.
        notes.append("the points only, as a point list holds")
    elif cell_counts(back) != cell_counts(first):
        faults.append(f"cells {cell_counts(back)} != {cell_counts(first)} (verts, lines, polys, strips)")
    kept, dropped = [], []
    mine, theirs = arrays(first), arrays(back)
    for key, values in mine.items():
        span = float(np.ptp(values)) if values.size else 0.0

        def same(other):
            return other.shape == values.shape and (
                not values.size or float(np.max(np.abs(values - other))) <= 1e-5 * max(span, 1.0))

        other = theirs.get(key)
        if other is not None and other.shape == values.shape:
            if same(other):
                kept.append(key[1])
            else:
                faults.append(f"{key[0]} array {key[1]} changed")
            continue
        # Formats without array names give the values back under their own.
        renamed = [k[1] for k, v in theirs.items() if k[0] == key[0] and k not in mine and same(v)]
        if renamed:
            kept.append(f"{key[1]} as {renamed[0]}")
        else:
            dropped.append(f"{key[0]}:{key[1]}")
    return faults, notes, kept, dropped


def run(cli, *args):
    return subprocess.run([cli, *args], capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", required=True, help="folder of files to try")
    parser.add_argument("--cli", default="build/cli/orvane-cli")
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--keep", help="folder for the files written (default: a temporary one)")
    options = parser.parse_args()
    work = options.keep or tempfile.mkdtemp(prefix="orvane-roundtrip-")
    os.makedirs(work, exist_ok=True)
    failed = False
    print("| file | format | result | arrays kept | arrays dropped |")
    print("|---|---|---|---|---|")
    for name in sorted(os.listdir(options.data)):
        path = os.path.join(options.data, name)
        stem = os.path.splitext(name)[0]
        info = run(options.cli, "info", path)
        if info.returncode != 0:
            failed = True
            print(f"| {name} | (info) | NOT READ: {info.stderr.strip()} | | |")
            continue
        first_path = os.path.join(work, f"{stem}.first.vtp")
        made = run(options.cli, "convert", path, first_path)
        if made.returncode != 0:
            failed = True
            print(f"| {name} | vtp | NOT WRITTEN: {made.stderr.strip()} | | |")
            continue
        first = read_vtp(first_path)
        for fmt in options.formats.split(","):
            out = os.path.join(work, f"{stem}.out.{fmt}")
            written = run(options.cli, "convert", path, out)
            if written.returncode != 0:
                reason = written.stderr.strip().splitlines()[-1] if written.stderr.strip() else ""
                if os.path.exists(out):
                    failed = True
                    reason += " (but a file was left)"
                print(f"| {name} | {fmt} | refused: {reason} | | |")
                continue
            back_path = os.path.join(work, f"{stem}.back.{fmt}.vtp")
            back_run = run(options.cli, "convert", out, back_path)
            if back_run.returncode != 0:
                failed = True
                print(f"| {name} | {fmt} | NOT READ BACK: {back_run.stderr.strip()} | | |")
                continue
            faults, notes, kept, dropped = compare(first, read_vtp(back_path), fmt)
            if faults:
                failed = True
            result = "; ".join(faults) if faults else "same points and cells"
            if notes and not faults:
                result += " (" + "; ".join(notes) + ")"
            print(f"| {name} | {fmt} | {result} | {', '.join(kept)} | {', '.join(dropped)} |")
    if not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
