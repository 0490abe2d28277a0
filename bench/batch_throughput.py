"""Throughput of `python3 -m orvane.batch` on a real Dask cluster: one
worker against two, on the same cores, without a shared disk.

    PYTHONPATH=build/python python3 bench/batch_throughput.py [--scans 40]
        [--points 20000] [--cores auto|0,1] [--repeat 3] [--real /work/data/real] [--threads split|all|one]

Starts a `dask scheduler` on 127.0.0.1 and one, then two `dask worker`
processes (one thread each, all pinned to the same two cores with taskset,
by default the two least busy ones of a shared machine; each
worker's parallel loops limited to its share of those cores with
VTK_SMP_MAX_THREADS, see --threads), runs the
same batch of scans (pca-normals, reconstruct, compare with a sphere) into
a fresh folder each time, sending the scans' bytes (no --shared-disk), and
prints scans a minute for each run, the median of each setup, their
ratio and the machine's load average before and after. For comparison
the same work also runs in one and two plain processes on those cores
(no scheduler, no bytes sent, the scans shared out beforehand): what the
cores give at best. The scans are
noisy spheres made with a fixed seed, or with --real the point clouds and
meshes of a folder (taken in turn until there are --scans of them).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import orvane


def noisy_sphere(points, seed):
    rng = np.random.default_rng(seed)
    directions = rng.normal(size=(points, 3))
    directions /= np.linalg.norm(directions, axis=1)[:, None]
    radius = 10.0 * (1.0 + 0.005 * rng.normal(size=(points, 1)))
    return orvane.Object(directions * radius, name=f"sphere{seed}")


def least_busy_cores(count, seconds=2.0):
    """The cores other programs used least over a short look at /proc/stat."""
    def sample():
        times = {}
        with open("/proc/stat") as stream:
            for line in stream:
                fields = line.split()
                if fields[0].startswith("cpu") and fields[0] != "cpu":
                    values = list(map(int, fields[1:]))
                    times[int(fields[0][3:])] = (sum(values), values[3] + values[4])
        return times
    before = sample()
    time.sleep(seconds)
    after = sample()
    idle = {c: (after[c][1] - before[c][1]) / max(1, after[c][0] - before[c][0]) for c in after}
    return sorted(sorted(idle, key=idle.get, reverse=True)[:count])


def make_scans(folder, count, points, real):
    paths = []
    sources = []
    if real:
        sources = sorted(os.path.join(real, n) for n in os.listdir(real)
                         if n.endswith((".ply", ".off", ".xyz", ".vtk")))
    for i in range(count):
        if sources:
            source = sources[i % len(sources)]
            path = os.path.join(folder, f"{i:02d}_{os.path.basename(source)}")
            shutil.copyfile(source, path)
        else:
            path = os.path.join(folder, f"scan{i:02d}.ply")
            orvane.write(noisy_sphere(points, i), path)
        paths.append(path)
    return paths


class Cluster:
    def __init__(self, folder, workers, cores, threads):
        self.processes = []
        address_file = os.path.join(folder, "scheduler.json")
        self._start(["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                     "--scheduler-file", address_file], folder)
        while not os.path.exists(address_file):
            time.sleep(0.1)
        self.address = json.load(open(address_file))["address"]
        pin = ["taskset", "-c", cores] if cores and shutil.which("taskset") else []
        env = dict(os.environ)
        count = len(cores.split(",")) if cores else os.cpu_count()
        if threads == "split":
            env["VTK_SMP_MAX_THREADS"] = str(max(1, count // workers))
        elif threads == "one":
            env["VTK_SMP_MAX_THREADS"] = "1"
        for n in range(workers):
            cwd = os.path.join(folder, f"worker{n}")
            os.mkdir(cwd)
            self._start(pin + ["dask", "worker", self.address, "--nthreads", "1", "--no-nanny",
                               "--no-dashboard", "--host", "127.0.0.1", "--local-directory", cwd], cwd, env)
        from distributed import Client

        with Client(self.address) as client:
            client.wait_for_workers(workers, timeout=120)

    def _start(self, command, cwd, env=None):
        log = open(os.path.join(cwd, "log.txt"), "w")
        self.processes.append(subprocess.Popen(command, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT))

    def close(self):
        for process in reversed(self.processes):
            process.kill()
            process.wait()


def run(folder, scans, plan, workers, cores, threads):
    cluster_folder = tempfile.mkdtemp(dir=folder, prefix=f"cluster{workers}-")
    cluster = Cluster(cluster_folder, workers, cores, threads)
    out = tempfile.mkdtemp(dir=folder, prefix=f"out{workers}-")
    try:
        start = time.perf_counter()
        done = subprocess.run([sys.executable, "-m", "orvane.batch", plan, *scans, "-o", out,
                               "--scheduler", cluster.address], capture_output=True, text=True)
        seconds = time.perf_counter() - start
    finally:
        cluster.close()
    if done.returncode != 0:
        sys.exit(f"the batch failed:\n{done.stdout}\n{done.stderr}")
    return 60.0 * len(scans) / seconds


def run_plan_here(plan, scans, out):
    """The plan on the scans one after another in this process, as a worker would."""
    from orvane import batch

    steps = batch.load_plan(plan)["steps"]
    withs = [step["with"] for step in steps if "with" in step]
    for scan in scans:
        record = batch.run_scan(os.path.basename(scan), scan, steps, list(withs), "result.vtk")
        if record["status"] != "done":
            sys.exit(f"{scan}: {record['reason']}")
        batch.write_atomically(os.path.join(out, os.path.basename(scan) + ".vtk"), record["data"])


def run_without_dask(folder, scans, plan, workers, cores, threads):
    """The same work in `workers` plain processes (no scheduler, no bytes
    sent), each with its share of the scans: what the cores give at best."""
    out = tempfile.mkdtemp(dir=folder, prefix=f"plain{workers}-")
    pin = ["taskset", "-c", cores] if cores and shutil.which("taskset") else []
    env = dict(os.environ)
    count = len(cores.split(",")) if cores else os.cpu_count()
    if threads == "split":
        env["VTK_SMP_MAX_THREADS"] = str(max(1, count // workers))
    elif threads == "one":
        env["VTK_SMP_MAX_THREADS"] = "1"
    start = time.perf_counter()
    processes = [subprocess.Popen(pin + [sys.executable, __file__, "--run-here", plan, out, *scans[n::workers]],
                                  env=env) for n in range(workers)]
    if any(p.wait() != 0 for p in processes):
        sys.exit("a plain process failed")
    return 60.0 * len(scans) / (time.perf_counter() - start)


def main():
    if sys.argv[1:2] == ["--run-here"]:
        return run_plan_here(sys.argv[2], sys.argv[4:], sys.argv[3])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scans", type=int, default=40)
    parser.add_argument("--points", type=int, default=20000, help="points of each synthetic scan")
    parser.add_argument("--cores", default="auto",
                        help="cores for the workers (taskset -c list), 'auto' for the two least busy "
                             "ones over two seconds, '' for any")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--real", help="a folder of real scans to use instead of spheres")
    parser.add_argument("--threads", choices=("split", "all", "one"), default="split",
                        help="threads of each worker's parallel loops: split the cores between the "
                             "workers (VTK_SMP_MAX_THREADS = cores / workers, the default), all the "
                             "cores for each, or one (the batch's own scaling)")
    args = parser.parse_args()
    # The workers run in folders of their own.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)

    if args.cores == "auto":
        args.cores = ",".join(str(c) for c in least_busy_cores(2))
    folder = tempfile.mkdtemp(prefix="orvane-batch-bench-")
    try:
        scans = make_scans(folder, args.scans, args.points, args.real)
        plan = os.path.join(folder, "plan.json")
        reference = os.path.join(folder, "reference.vtk")
        orvane.write(orvane.create_sphere(radius=10.0, theta_resolution=64, phi_resolution=64)[0], reference)
        with open(plan, "w") as stream:
            json.dump({"steps": [{"op": "pca-normals"}, {"op": "reconstruct"},
                                 {"op": "compare", "with": reference}],
                       "output": "{stem}_compared.vtk"}, stream)
        print(f"{args.scans} scans, workers on cores {args.cores or 'any'}, "
              f"parallel loops: {args.threads}, "
              f"load average before {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        rates = {(kind, workers): [] for kind in ("batch", "plain") for workers in (1, 2)}
        for turn in range(args.repeat):
            for kind, workers in rates:
                how = run if kind == "batch" else run_without_dask
                rate = how(folder, scans, plan, workers, args.cores, args.threads)
                rates[(kind, workers)].append(rate)
                print(f"  run {turn + 1}, {kind}, {workers} worker(s): {rate:.1f} scans a minute "
                      f"(load {os.getloadavg()[0]:.1f})", flush=True)
        for kind, what in (("batch", "orvane.batch on dask workers"), ("plain", "plain processes, no Dask")):
            one, two = statistics.median(rates[(kind, 1)]), statistics.median(rates[(kind, 2)])
            print(f"median, {what}: one {one:.1f}, two {two:.1f} scans a minute, ratio {two / one:.2f}")
        print(f"load average after {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
