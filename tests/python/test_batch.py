"""Batch runs: on a Dask LocalCluster (failures stay per file, outputs
written whole, a second run skips what is done, outputs never collide, bad
plans refused before any work) and on a real `dask scheduler` with two
`dask worker` processes (one that cannot see the client's folder, one
killed in the middle of a scan, one frozen while Ctrl-C stops the client)."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
import queue

import pytest

import orvane
from conftest import sphere

pytest.importorskip("distributed")

DASK = shutil.which("dask", path=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
needs_dask_cli = pytest.mark.skipif(DASK is None, reason="needs the dask command (python3-distributed)")
# How long a step of a test may wait for a process it started before
# calling it hung; no result depends on it.
HUNG = 120


def batch(plan, scans, out, *options, **run):
    command = [sys.executable, "-m", "orvane.batch", str(plan), *map(str, scans), "-o", str(out),
               *options]
    return subprocess.run(command, capture_output=True, text=True, timeout=HUNG * 3, **run)


def write_plan(folder, plan):
    path = folder / "plan.json"
    path.write_text(json.dumps(plan))
    return path


def make_scans(folder, count, resolution=24):
    folder.mkdir(parents=True, exist_ok=True)
    scans = []
    for i in range(count):
        path = folder / f"scan{i:02d}.vtk"
        orvane.write(sphere(resolution + 2 * (i % 5), 1.0 + 0.1 * i), str(path))
        scans.append(path)
    return scans


def report_lines(out):
    with open(out / "batch-report.jsonl", encoding="utf-8") as stream:
        return [json.loads(line) for line in stream]


COMPARE_PLAN = {"steps": [{"op": "decimate", "args": {"reduction": 0.5}},
                          {"op": "compare", "with": "reference.ply"}],
                "output": "{stem}_compared.vtk"}


def compare_plan(folder):
    orvane.write(sphere(20, 1.05), str(folder / "reference.ply"))
    return write_plan(folder, COMPARE_PLAN)


def test_batch_on_a_local_cluster_reports_failures_and_resumes(tmp_path):
    scans = [str(p) for p in make_scans(tmp_path, 2, 16)]
    broken = tmp_path / "broken.ply"
    broken.write_text("ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nend_header\n1\n")
    scans.append(str(broken))
    plan = compare_plan(tmp_path)
    out = tmp_path / "out"

    first = batch(plan, scans, out, "--workers", "2")
    assert first.returncode == 1, first.stderr
    assert sorted(os.listdir(out)) == ["batch-report.jsonl", "scan00_compared.vtk", "scan01_compared.vtk"]
    table = first.stdout
    assert "broken.ply  failed" in table and "Could not read" in table
    assert "2 done, 0 skipped (already done), 1 failed" in table
    made = orvane.read(str(out / "scan01_compared.vtk"))[0]
    assert 0 < len(made.triangles) < len(sphere(18, 1.1).triangles)
    lines = {os.path.basename(r["file"]): r for r in report_lines(out)}
    assert lines["broken.ply"]["status"] == "failed"
    compared = lines["scan01.vtk"]["steps"][1]
    assert compared["op"] == "compare" and "Median" in str(compared["report"])

    second = batch(plan, scans, out, "--workers", "2")
    assert second.returncode == 1
    assert "0 done, 2 skipped (already done), 1 failed" in second.stdout
    # The skipped scans keep the report of the run that made them.
    again = {os.path.basename(r["file"]): r for r in report_lines(out)}
    assert again["scan01.vtk"] == lines["scan01.vtk"] and len(again) == 3


def test_scans_of_one_name_in_different_folders_keep_their_folders(tmp_path):
    scans = []
    for day, radius in (("dayA", 1.0), ("dayB", 2.0)):
        (tmp_path / day).mkdir()
        scans.append(tmp_path / day / "scan.ply")
        orvane.write(sphere(16, radius), str(scans[-1]))
    plan = write_plan(tmp_path, {"steps": [{"op": "normals"}], "output": "{stem}_{ext}.vtk"})
    out = tmp_path / "out"

    run = batch(plan, [scans[0], scans[1].as_uri()], out, "--workers", "1")  # a path and a URL
    assert run.returncode == 0, run.stderr
    for day, radius in (("dayA", 1.0), ("dayB", 2.0)):
        made = orvane.read(str(out / day / "scan_ply.vtk"))[0]
        assert abs(made.points).max() == pytest.approx(radius)
    assert f"dayA{os.sep}scan.ply  done" in run.stdout

    # Given a base folder, the names stay those of the whole set whatever
    # part of it a run gets.
    alone = batch(plan, scans[1:], out, "--workers", "1", "--relative-to", str(tmp_path))
    assert "0 done, 1 skipped (already done), 0 failed" in alone.stdout, alone.stderr


@pytest.mark.parametrize("names, reason", [
    (["scan.ply", "scan.vtk"], "scan.ply and scan.vtk would both write"),
    (["scan.ply", "scan.ply"], "scan.ply and scan.ply would both write"),
])
def test_scans_that_would_write_one_output_are_refused(tmp_path, names, reason):
    for name in set(names):
        orvane.write(sphere(8), str(tmp_path / name))
    plan = write_plan(tmp_path, {"steps": [{"op": "smooth"}], "output": "{stem}.vtk"})
    run = batch(plan, [tmp_path / n for n in names], tmp_path / "out")
    assert run.returncode == 2 and reason in run.stderr, run.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("plan, reason", [
    ({"steps": []}, "at least one step"),
    ({"steps": [{"op": "melt"}]}, "unknown operation 'melt'"),
    ({"steps": [{"op": "decimate", "args": {"speed": 2}}]}, "no parameter speed"),
    ({"steps": [{"op": "reconstruct", "args": {"input-type": "zero"}}]},
     'input-type takes a whole number, not "zero"'),
    ({"steps": [{"op": "reconstruct", "args": {"triangle-size-factor": 1000}}]},
     "triangle-size-factor must be 0.01..100, not 1000"),
    ({"steps": [{"op": "smooth", "args": {"method": "cubic"}}]}, "method is one of laplacian, sinc"),
    ({"steps": [{"op": "smooth", "args": {"iterations": 2.5}}]}, "iterations takes a whole number"),
    ({"steps": [{"op": "smooth"}], "output": "{name}_{date}.vtk"}, "unknown placeholder {date}"),
    ({"steps": [{"op": "smooth"}], "output": "{stem}.nosuch"}, "cannot write .nosuch files"),
    ({"steps": [{"op": "smooth"}], "output": "../{stem}.vtk"}, "must stay inside the output folder"),
    ({"steps": [{"op": "compare", "with": "missing.ply"}]}, "no file"),
    ({"steps": [{"op": "compare"}]}, 'needs a second object: give "with"'),
])
def test_bad_plans_are_refused_before_any_work(tmp_path, plan, reason):
    scan = tmp_path / "scan.vtk"
    orvane.write(sphere(8), str(scan))
    run = batch(write_plan(tmp_path, plan), [scan], tmp_path / "out")
    assert run.returncode == 2 and reason in run.stderr, run.stderr
    assert "Traceback" not in run.stderr
    assert not (tmp_path / "out").exists()


# --- a real scheduler and workers -------------------------------------------

# Loaded by a worker (--preload): at the first scan it starts, the worker
# leaves a mark and then is killed or frozen, so that scan is certainly in
# its hands when it goes.
WORKER_HOOK = textwrap.dedent("""
    import os, signal
    from distributed import WorkerPlugin

    class Hook(WorkerPlugin):
        def transition(self, key, start, finish, **kwargs):
            if finish == "executing" and key.startswith("run_scan") and not os.path.exists("taken"):
                open("taken", "w").close()
                os.kill(os.getpid(), getattr(signal, os.environ["ORVANE_TEST_WORKER_SIGNAL"]))

    async def dask_setup(worker):
        await worker.plugin_add(Hook(), name="test-hook")
""")


def can_hide_folders():
    try:
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                              capture_output=True).returncode == 0
    except OSError:
        return False


class Cluster:
    """A `dask scheduler` on 127.0.0.1 (a free port) and its workers."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        folder.mkdir()
        address_file = folder / "scheduler.json"
        self._start([DASK, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                     "--scheduler-file", str(address_file)], folder)
        # The scheduler says where it listens in the file it writes.
        deadline = time.monotonic() + HUNG
        while not address_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.address = json.loads(address_file.read_text())["address"]

    def _start(self, command, cwd, env=None):
        with open(cwd / "log.txt", "w") as log:
            process = subprocess.Popen(command, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def worker(self, name, hide=None, hook_signal=None):
        """Starts a worker in a folder of its own; `hide` is a folder it
        cannot see (an empty file system is mounted over it in a mount
        namespace of its own); `hook_signal` ("SIGKILL", "SIGSTOP") is what
        hits it at the first scan it starts."""
        cwd = self.folder / name
        cwd.mkdir()
        command = [DASK, "worker", self.address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
                   "--host", "127.0.0.1", "--name", name, "--local-directory", str(cwd)]
        env = dict(os.environ)
        if hook_signal:
            (cwd / "test_worker_hook.py").write_text(WORKER_HOOK)
            command += ["--preload", str(cwd / "test_worker_hook.py")]
            env["ORVANE_TEST_WORKER_SIGNAL"] = hook_signal
        if hide:
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount -t tmpfs tmpfs "$0" && exec "$@"', str(hide)] + command
        process = self._start(command, cwd, env)
        process.folder = cwd
        return process

    def wait_for_workers(self, count):
        from distributed import Client

        with Client(self.address, timeout=HUNG) as client:
            client.wait_for_workers(count, timeout=HUNG)
            return {info["name"]: address for address, info in client.scheduler_info()["workers"].items()}

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()


@contextlib.contextmanager
def cluster(tmp_path_factory):
    running = Cluster(tmp_path_factory.mktemp("cluster") / "c")
    try:
        yield running
    finally:
        running.close()


@needs_dask_cli
def test_workers_without_the_clients_folder_get_and_give_back_bytes(tmp_path, tmp_path_factory):
    if not can_hide_folders():
        pytest.skip("needs unshare --mount to start a worker that cannot see the client's folder")
    scans = make_scans(tmp_path / "scans", 40)
    plan = compare_plan(tmp_path)
    out = tmp_path / "out"
    with cluster(tmp_path_factory) as c:
        c.worker("near")
        far = c.worker("far", hide=tmp_path)
        names = c.wait_for_workers(2)
        # The far worker really does not see the scans.
        assert not os.path.exists(f"/proc/{far.pid}/root{scans[0]}")

        run = batch(plan, scans, out, "--scheduler", c.address)
        assert run.returncode == 0, run.stderr + run.stdout
        assert "40 done, 0 skipped (already done), 0 failed" in run.stdout
        workers = {r["worker"] for r in report_lines(out)}
        assert workers == {names["near"], names["far"]}

        # The same files as when the workers open the scans themselves.
        shared = tmp_path / "shared"
        local = batch(plan, scans, shared, "--workers", "2", "--shared-disk")
        assert local.returncode == 0, local.stderr
        for scan in scans:
            name = scan.stem + "_compared.vtk"
            assert (out / name).read_bytes() == (shared / name).read_bytes(), name

        # A rerun does exactly the scans whose outputs are missing.
        for scan in scans[3:6]:
            (out / (scan.stem + "_compared.vtk")).unlink()
        rerun = batch(plan, scans, out, "--scheduler", c.address)
        assert "3 done, 37 skipped (already done), 0 failed" in rerun.stdout, rerun.stderr
        for scan in scans:
            assert (out / (scan.stem + "_compared.vtk")).read_bytes() == \
                (shared / (scan.stem + "_compared.vtk")).read_bytes()
    assert not [n for n in os.listdir(out) if n.endswith(".part")]


@needs_dask_cli
def test_the_scans_of_a_killed_worker_are_done_by_another_once(tmp_path, tmp_path_factory):
    scans = make_scans(tmp_path / "scans", 12)
    plan = compare_plan(tmp_path)
    out = tmp_path / "out"
    with cluster(tmp_path_factory) as c:
        c.worker("stays")
        killed = c.worker("killed", hook_signal="SIGKILL")
        names = c.wait_for_workers(2)
        run = batch(plan, scans, out, "--scheduler", c.address)
        assert (killed.folder / "taken").exists() and killed.wait(HUNG) == -signal.SIGKILL
    assert run.returncode == 0, run.stderr + run.stdout
    assert "12 done, 0 skipped (already done), 0 failed" in run.stdout
    lines = report_lines(out)
    assert sorted(r["file"] for r in lines) == sorted(s.name for s in scans)
    assert {r["worker"] for r in lines} == {names["stays"]}
    progress = [line for line in run.stderr.splitlines() if line.endswith(": done")]
    assert len(progress) == 12
    assert sorted(os.listdir(out)) == sorted(["batch-report.jsonl"] + [s.stem + "_compared.vtk" for s in scans])


@needs_dask_cli
def test_ctrl_c_cancels_what_is_left_and_still_gives_the_summary(tmp_path, tmp_path_factory):
    scans = make_scans(tmp_path / "scans", 6)
    # No "with" file: its bytes could be on the frozen worker alone.
    plan = write_plan(tmp_path, {"steps": [{"op": "smooth"}], "output": "{stem}_smooth.vtk"})
    out = tmp_path / "out"
    with cluster(tmp_path_factory) as c:
        c.worker("works")
        frozen = c.worker("frozen", hook_signal="SIGSTOP")
        c.wait_for_workers(2)
        command = [sys.executable, "-m", "orvane.batch", str(plan), *map(str, scans), "-o", str(out),
                   "--scheduler", c.address]
        client = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  start_new_session=True)
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line) for line in client.stderr] + [lines.put("")])
        reader.start()
        try:
            # The frozen worker holds one scan for good, so the batch cannot
            # end by itself: Ctrl-C once the first scan is back, as a terminal
            # sends it (to the whole process group).
            line = lines.get(timeout=HUNG)
            while line and not line.startswith("1/6 "):
                line = lines.get(timeout=HUNG)
            assert line, "the batch ended before Ctrl-C"
            os.killpg(client.pid, signal.SIGINT)
            client.wait(HUNG)
            stdout = client.stdout.read()
        finally:
            if client.poll() is None:
                client.kill()
            reader.join()
        stderr = "".join(iter(lines.get_nowait, ""))
        assert (frozen.folder / "taken").exists()
        frozen.kill()
    assert client.returncode == 130, stderr
    assert "Traceback" not in stderr
    records = {r["file"]: r["status"] for r in report_lines(out)}
    done = {name for name, status in records.items() if status == "done"}
    assert len(records) == 6 and done and set(records.values()) <= {"done", "not run"}
    assert "not run" in records.values()
    assert f"{6 - len(done)} not run (interrupted)" in stdout
    assert sorted(os.listdir(out)) == sorted(["batch-report.jsonl"] +
                                             [n.replace(".vtk", "_smooth.vtk") for n in done])

    # The same command on a working cluster finishes the rest.
    again = batch(plan, scans, out, "--workers", "1")
    assert again.returncode == 0 and f"{6 - len(done)} done, {len(done)} skipped" in again.stdout
