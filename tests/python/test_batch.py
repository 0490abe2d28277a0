"""Batch runs on a Dask LocalCluster: failures stay per file, outputs are
written whole, a second run skips what is done."""

import json
import os
import subprocess
import sys

import orvane
from conftest import sphere


def test_batch_on_a_local_cluster_reports_failures_and_resumes(tmp_path):
    scans = []
    for i in range(2):
        path = tmp_path / f"scan{i}.vtk"
        orvane.write(sphere(16 + 4 * i, 1.0 + i), str(path))
        scans.append(str(path))
    broken = tmp_path / "broken.ply"
    broken.write_text("ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nend_header\n1\n")
    scans.append(str(broken))
    plan = tmp_path / "plan.json"
    plan.write_text(json.dumps({"steps": [{"op": "decimate", "args": {"reduction": 0.5}},
                                          {"op": "smooth"}],
                                "output": "{stem}_done.vtk"}))
    out = tmp_path / "out"
    command = [sys.executable, "-m", "orvane.batch", str(plan), *scans, "-o", str(out),
               "--workers", "2"]

    first = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert first.returncode == 1, first.stderr
    assert sorted(os.listdir(out)) == ["scan0_done.vtk", "scan1_done.vtk"]
    table = first.stdout
    assert "broken.ply  failed" in table and "Could not read" in table
    assert "2 done, 0 skipped (already done), 1 failed" in table
    made = orvane.read(str(out / "scan1_done.vtk"))[0]
    assert 0 < len(made.triangles) < len(sphere(20, 2.0).triangles)

    second = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert second.returncode == 1
    assert "0 done, 2 skipped (already done), 1 failed" in second.stdout


def test_bad_plans_are_refused_before_any_work(tmp_path):
    for plan, reason in [({"steps": []}, "at least one step"),
                         ({"steps": [{"op": "melt"}]}, "unknown operation 'melt'"),
                         ({"steps": [{"op": "decimate", "args": {"speed": 2}}]}, "no parameter speed")]:
        path = tmp_path / "plan.json"
        path.write_text(json.dumps(plan))
        run = subprocess.run([sys.executable, "-m", "orvane.batch", str(path), "x.vtk",
                              "-o", str(tmp_path / "out")], capture_output=True, text=True)
        assert run.returncode == 2 and reason in run.stderr, run.stderr
        assert not (tmp_path / "out").exists()
