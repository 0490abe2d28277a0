"""Runs one pipeline of Orvane operations over many scans on a Dask cluster.

    python3 -m orvane.batch PLAN.json SCAN... -o OUTDIR [--workers N]
    python3 -m orvane.batch PLAN.json SCAN... -o OUTDIR --scheduler tcp://host:8786

PLAN.json names the steps and the output:

    {"steps": [{"op": "pca-normals"},
               {"op": "reconstruct", "args": {"triangle-size-factor": 1.5}},
               {"op": "compare", "with": "reference.stl"}],
     "output": "{stem}_compared.vtk"}

Each step takes the first object the previous step made (the first step
takes the scan); "with" names a file read as the operation's second object;
"args" are the operation's parameters by their declared names. The last
step's first object is written to OUTDIR under "output" ("{stem}" is the
scan's name without its extension), whole or not at all, so a second run
skips the scans already done.

Each scan is one task: on a LocalCluster of this machine by default, or on
the cluster whose scheduler --scheduler names. A scan that fails is
reported with its reason and never stops the others. At the end a table
gives every scan's status, time and output; the exit status is 1 when any
scan failed.
"""

import argparse
import json
import os
import sys
import time


def load_plan(path):
    """The plan as a dict, checked against the registry; ValueError says what is wrong."""
    with open(path, encoding="utf-8") as stream:
        plan = json.load(stream)
    return check_plan(plan, os.path.dirname(os.path.abspath(path)))


def check_plan(plan, base="."):
    import orvane

    if isinstance(plan, list):
        plan = {"steps": plan}
    if not isinstance(plan, dict) or not isinstance(plan.get("steps"), list) or not plan["steps"]:
        raise ValueError('a plan is {"steps": [...], "output": "..."} with at least one step')
    plan.setdefault("output", "{stem}_" + plan["steps"][-1].get("op", "result") + ".vtk")
    for number, step in enumerate(plan["steps"], 1):
        if not isinstance(step, dict) or step.get("op") not in orvane.operations:
            raise ValueError(f"step {number}: unknown operation {step.get('op') if isinstance(step, dict) else step!r}")
        step.setdefault("args", {})
        if not isinstance(step["args"], dict):
            raise ValueError(f"step {number}: args must be an object of parameter values")
        declared = {p["name"] for p in orvane.operations[step["op"]].declaration["parameters"]}
        for name in step["args"]:
            if name.replace("_", "-") not in declared and name not in declared:
                raise ValueError(f"step {number} ({step['op']}): no parameter {name}")
        if "with" in step and not os.path.isabs(step["with"]):
            step["with"] = os.path.join(base, step["with"])
    return plan


def output_path(plan, scan, outdir):
    stem = os.path.splitext(os.path.basename(scan))[0]
    return os.path.join(outdir, plan["output"].format(stem=stem))


def process(scan, plan, outdir):
    """Runs the plan on one scan; a dict with file, status, seconds, output, reason."""
    import orvane

    start = time.perf_counter()
    target = output_path(plan, scan, outdir)
    record = {"file": scan, "output": target, "status": "done", "seconds": 0.0, "reason": ""}
    if os.path.exists(target):
        record["status"] = "skipped"
        return record
    try:
        current = orvane.read(scan)[0]
        for step in plan["steps"]:
            function = orvane.operations[step["op"]]
            objects = [current]
            if "with" in step:
                objects.append(orvane.read(step["with"])[0])
            args = {key.replace("-", "_"): value for key, value in step["args"].items()}
            made = function(*objects, **args)
            if not made:
                raise orvane.OrvaneError(f"{step['op']} made no object")
            current = made[0]
        orvane.write(current, target)
    except Exception as error:  # every failure is this scan's, never the batch's
        record["status"] = "failed"
        record["reason"] = str(error) or type(error).__name__
    record["seconds"] = time.perf_counter() - start
    return record


def _progress(done, total, stream, record=None):
    """A bar redrawn in place on a terminal; a line per finished scan otherwise."""
    if stream.isatty():
        width = 30
        filled = int(width * done / total) if total else width
        stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total} scans")
        if done == total:
            stream.write("\n")
    elif record is not None:
        stream.write(f"{done}/{total} {os.path.basename(record['file'])}: {record['status']}\n")
    stream.flush()


def run_batch(plan, scans, outdir, workers=2, scheduler=None, stream=sys.stderr):
    """Runs the plan over the scans on Dask; the records in the order of `scans`."""
    from dask.distributed import Client, LocalCluster, as_completed

    os.makedirs(outdir, exist_ok=True)
    scans = [os.path.abspath(s) for s in scans]
    outdir = os.path.abspath(outdir)
    cluster = None
    if scheduler:
        client = Client(scheduler)
    else:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        futures = {client.submit(process, scan, plan, outdir, pure=False): i
                   for i, scan in enumerate(scans)}
        records = [None] * len(scans)
        done = 0
        _progress(done, len(scans), stream)
        for future in as_completed(futures):
            index = futures[future]
            try:
                records[index] = future.result()
            except Exception as error:  # a lost worker or a task that could not run
                records[index] = {"file": scans[index], "output": output_path(plan, scans[index], outdir),
                                  "status": "failed", "seconds": 0.0,
                                  "reason": f"the task did not run: {error}"}
            done += 1
            _progress(done, len(scans), stream, records[index])
        return records
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def summary(records):
    """The table of every scan: file, status, seconds, output or reason."""
    rows = [("file", "status", "time", "output / reason")]
    for r in records:
        rows.append((os.path.basename(r["file"]), r["status"], f"{r['seconds']:.2f} s",
                     r["reason"] if r["status"] == "failed" else r["output"]))
    widths = [max(len(row[c]) for row in rows) for c in range(3)]
    lines = ["  ".join(row[c].ljust(widths[c]) for c in range(3)) + "  " + row[3] for row in rows]
    counts = {s: sum(1 for r in records if r["status"] == s) for s in ("done", "skipped", "failed")}
    lines.append(f"{counts['done']} done, {counts['skipped']} skipped (already done), "
                 f"{counts['failed']} failed")
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m orvane.batch",
                                     description="Run one pipeline of Orvane operations over many scans on Dask.")
    parser.add_argument("plan", help="JSON file with the steps and the output name")
    parser.add_argument("scans", nargs="+", help="scan files")
    parser.add_argument("-o", "--output-dir", required=True, help="folder for the results")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster (default 2)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler (tcp://host:8786) instead of a local cluster")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    try:
        plan = load_plan(args.plan)
    except (OSError, ValueError) as error:
        print(f"error: {args.plan}: {error}", file=sys.stderr)
        return 2
    records = run_batch(plan, args.scans, args.output_dir, args.workers, args.scheduler)
    print(summary(records))
    return 1 if any(r["status"] == "failed" for r in records) else 0


if __name__ == "__main__":
    sys.exit(main())
