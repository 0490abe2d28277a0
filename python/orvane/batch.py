"""Runs one pipeline of Orvane operations over many scans on a Dask cluster.

    python3 -m orvane.batch PLAN.json SCAN... -o OUTDIR [--workers N]
    python3 -m orvane.batch PLAN.json SCAN... -o OUTDIR --scheduler tcp://host:8786
                            [--shared-disk] [--relative-to DIR]

PLAN.json names the steps and the output:

    {"steps": [{"op": "pca-normals"},
               {"op": "reconstruct", "args": {"triangle-size-factor": 1.5}},
               {"op": "compare", "with": "reference.stl"}],
     "output": "{stem}_compared.vtk"}

Each step takes the first object the previous step made (the first step
takes the scan); "with" names a file read as the operation's second object
(relative to the plan's folder); "args" are the operation's parameters by
their declared names (``-`` or ``_``). "output" names each result with the
placeholders {stem} (the scan's file name without its extension), {name}
(the file name) and {ext} (its extension without the dot).

The whole plan is checked against the operations' declarations before any
scan is read: every parameter's type, range and choices, the parameters an
operation needs, the number of objects each step takes, the placeholders
and the format of "output", and that every "with" file can be read. A bad
plan is refused with the reason and exit status 2, and nothing runs.

Outputs never collide: each result goes to OUTDIR under the scan's folder
relative to the common folder of all the scans (``dayA/scan.ply`` and
``dayB/scan.ply`` give ``OUTDIR/dayA/...`` and ``OUTDIR/dayB/...``; scans of
one folder go straight into OUTDIR), or relative to --relative-to DIR when
given, which keeps the names the same whatever subset of scans a run is
given. Two scans that would still give one output (the same file named
twice, ``scan.ply`` beside ``scan.vtk`` with "{stem}") are refused before
any work with exit status 2.

Workers need no shared disk: by default this program reads each scan's
bytes and sends them with its task (and each "with" file once, as one
task of its own that every scan depends on); the worker writes them into a
private temporary folder, runs the plan there and sends back the result's
bytes and the scan's reports. With --shared-disk the workers open the
scans and "with" files by their paths (``file://`` URLs are taken as
paths in both modes) instead. Either way this program writes every result
itself, whole or not at all (a temporary file renamed into place), so the
files are the same, a killed client or worker never leaves a half file,
and a rerun skips exactly the scans whose output exists here.

Each scan is one task: on a LocalCluster of this machine by default, or on
the cluster whose scheduler --scheduler names. A worker lost during a run
costs nothing but time: the scheduler gives its scans to another worker
(each task is also retried twice after an error of the cluster), and each
result is written once. A scan that fails is reported with its reason and
never stops the others.

At the end a table gives every scan's status, time and output (or reason)
on standard output, and OUTDIR/batch-report.jsonl holds a JSON line per
scan: file, output, status, seconds, reason, the worker that ran it and
what each step reported (the statistics of compare, the matrices of icp).
Scans skipped as done keep the line of the run that made them.

Exit status: 0 every scan done or skipped, 1 a scan failed (or the cluster
could not be reached), 2 a bad plan or command line (nothing ran), 130
interrupted by Ctrl-C: the scans not yet done are cancelled and marked
"not run" in the table, the results already back are written, and the
same command again finishes the rest.
"""

import argparse
import hashlib
import json
import math
import os
import shutil
import signal
import string
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

REPORT_NAME = "batch-report.jsonl"
PLACEHOLDERS = ("stem", "name", "ext")
EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 1, 2, 130
# A task is run again after this many errors of the cluster (the scan's own
# failures are results, never retried).
TASK_RETRIES = 2


class PlanError(ValueError):
    """A plan or command line that cannot run; the text says why."""


# --- the plan -------------------------------------------------------------


def load_plan(path):
    """The plan as a dict, checked against the registry; PlanError says what is wrong."""
    try:
        with open(path, encoding="utf-8") as stream:
            plan = json.load(stream)
    except json.JSONDecodeError as error:
        raise PlanError(f"not JSON: {error}") from None
    return check_plan(plan, os.path.dirname(os.path.abspath(path)))


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _range_text(parameter):
    low, high = parameter.get("min"), parameter.get("max")
    if low is not None and high is not None:
        return f"{low:g}..{high:g}"
    if low is not None:
        return f"above {low:g}" if parameter.get("min_exclusive") else f"at least {low:g}"
    return f"at most {high:g}"


def _in_range(parameter, value):
    low, high = parameter.get("min"), parameter.get("max")
    if not math.isfinite(value):
        return False
    if low is not None and (value <= low if parameter.get("min_exclusive") else value < low):
        return False
    return high is None or value <= high


def check_value(parameter, value):
    """Why `value` does not fit the declared parameter, or None when it does."""
    kind = parameter["type"]
    if kind == "bool":
        return None if isinstance(value, bool) else "takes true or false"
    if kind == "text":
        return None if isinstance(value, str) else "takes a text"
    if kind == "choice":
        if isinstance(value, str) and value in parameter["choices"]:
            return None
        return "is one of " + ", ".join(parameter["choices"])
    if kind == "int":
        if not (isinstance(value, int) and not isinstance(value, bool)):
            return "takes a whole number"
        numbers = [value]
    elif kind == "real":
        if not _number(value):
            return "takes a number"
        numbers = [value]
    elif kind == "vector3":
        if not (isinstance(value, list) and len(value) == 3 and all(_number(v) for v in value)):
            return "takes three numbers [x, y, z]"
        numbers = value
    else:
        return f"has a type this runner does not know ({kind})"
    if not all(_in_range(parameter, float(v)) for v in numbers):
        return "must be " + _range_text(parameter)
    return None


def _check_output(pattern):
    if not isinstance(pattern, str) or not pattern.strip():
        raise PlanError('"output" must be a file name such as "{stem}_result.vtk"')
    try:
        fields = list(string.Formatter().parse(pattern))
    except ValueError as error:
        raise PlanError(f'"output" {pattern!r}: {error} (write {{{{ and }}}} for braces)') from None
    for _text, field, format_spec, conversion in fields:
        if field is None:
            continue
        if field not in PLACEHOLDERS or format_spec or conversion:
            known = ", ".join("{" + p + "}" for p in PLACEHOLDERS)
            raise PlanError(f'"output" {pattern!r}: unknown placeholder {{{field}}} (known: {known})')
    example = pattern.format(stem="scan", name="scan.ply", ext="ply")
    parts = example.replace("\\", "/").split("/")
    if os.path.isabs(example) or ".." in parts:
        raise PlanError(f'"output" {pattern!r} must stay inside the output folder')
    if os.path.basename(example) == REPORT_NAME:
        raise PlanError(f'"output" {pattern!r} is the name of the batch report')
    _check_writable(os.path.splitext(example)[1])


def _check_writable(extension):
    """Refuses an output format that Orvane cannot write, by writing a triangle in it."""
    import numpy
    import orvane

    if not extension:
        raise PlanError('"output" needs an extension that names the format (.vtk, .ply, ...)')
    triangle = orvane.Object(numpy.eye(3), numpy.array([[0, 1, 2]]), name="check")
    folder = tempfile.mkdtemp(prefix="orvane-batch-check-")
    try:
        orvane.write(triangle, os.path.join(folder, "check" + extension))
    except Exception as error:
        why = str(error).split(": ", 1)[-1]  # without the name of the trial file
        raise PlanError(f'"output": Orvane cannot write {extension} files ({why})') from None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check_plan(plan, base=".", check_files=True):
    """The plan checked and completed ("args" and "output" filled in, "with"
    as absolute paths); PlanError names the step and the reason."""
    import orvane

    if isinstance(plan, list):
        plan = {"steps": plan}
    if not isinstance(plan, dict) or not isinstance(plan.get("steps"), list) or not plan["steps"]:
        raise PlanError('a plan is {"steps": [...], "output": "..."} with at least one step')
    unknown = sorted(set(plan) - {"steps", "output"})
    if unknown:
        raise PlanError(f"unknown plan key {unknown[0]!r} (a plan has \"steps\" and \"output\")")
    for number, step in enumerate(plan["steps"], 1):
        if not isinstance(step, dict) or step.get("op") not in orvane.operations:
            raise PlanError(f"step {number}: unknown operation "
                            f"{step.get('op') if isinstance(step, dict) else step!r}")
        where = f"step {number} ({step['op']})"
        unknown = sorted(set(step) - {"op", "args", "with"})
        if unknown:
            raise PlanError(f"{where}: unknown key {unknown[0]!r} (a step has op, args and with)")
        step.setdefault("args", {})
        if not isinstance(step["args"], dict):
            raise PlanError(f"{where}: args must be an object of parameter values")
        declaration = orvane.operations[step["op"]].declaration
        offered = {p["name"]: p for p in declaration["parameters"] if p["command_line"]}
        given = set()
        for name, value in step["args"].items():
            parameter = offered.get(name) or offered.get(name.replace("_", "-"))
            if parameter is None:
                raise PlanError(f"{where}: no parameter {name} "
                                f"(it takes {', '.join(sorted(offered)) or 'none'})")
            why = check_value(parameter, value)
            if why:
                raise PlanError(f"{where}: {name} {why}, not {json.dumps(value)}")
            given.add(parameter["name"])
        for name, parameter in offered.items():
            if parameter.get("required") and name not in given:
                raise PlanError(f"{where}: {name} must be given ({parameter['help']})")
        inputs = [i for i in declaration["inputs"] if i["command_line"]]
        needed = sum(1 for i in inputs if not i["optional"])
        takes = len(inputs) if not any(i["all_objects"] for i in inputs) else math.inf
        objects = 1 + ("with" in step)
        if objects > takes:
            raise PlanError(f"{where}: takes one object, so no \"with\"")
        if objects < needed:
            raise PlanError(f"{where}: needs a second object: give \"with\": FILE")
        if "with" in step:
            if not isinstance(step["with"], str) or not step["with"]:
                raise PlanError(f"{where}: \"with\" names a file")
            step["with"] = _as_path(step["with"], base)
            if check_files and not os.path.isfile(step["with"]):
                raise PlanError(f"{where}: no file {step['with']}")
            if check_files and not os.access(step["with"], os.R_OK):
                raise PlanError(f"{where}: cannot read {step['with']}")
    plan.setdefault("output", "{stem}_" + plan["steps"][-1]["op"] + ".vtk")
    _check_output(plan["output"])
    return plan


# --- scans and their outputs ----------------------------------------------


def _as_path(text, base="."):
    """A path or a file:// URL as an absolute path; PlanError for other URLs."""
    parsed = urllib.parse.urlparse(text)
    if parsed.scheme == "file":
        if parsed.netloc not in ("", "localhost"):
            raise PlanError(f"{text}: only file:// URLs of this machine are read")
        return os.path.abspath(urllib.request.url2pathname(parsed.path))
    if len(parsed.scheme) > 1 and "://" in text:
        raise PlanError(f"{text}: give a path or a file:// URL")
    return os.path.abspath(os.path.join(base, text))


def output_name(plan, scan):
    """The output's name for a scan, from the plan's "output"."""
    name = os.path.basename(scan)
    stem, ext = os.path.splitext(name)
    return plan["output"].format(stem=stem, name=name, ext=ext[1:])


def lay_out(plan, scans, outdir, relative_to=None):
    """(scan, shown name, output) for every scan, in their order; PlanError
    when two scans would write one output or a scan lies outside relative_to."""
    scans = [_as_path(s) for s in scans]
    outdir = os.path.abspath(outdir)
    if relative_to:
        base = os.path.abspath(relative_to)
    else:
        base = os.path.commonpath([os.path.dirname(s) for s in scans])
    laid, taken = [], {os.path.join(outdir, REPORT_NAME): "the batch report"}
    for scan in scans:
        folder = os.path.relpath(os.path.dirname(scan), base)
        if folder == ".." or folder.startswith(".." + os.sep):
            raise PlanError(f"{scan} is not inside --relative-to {base}")
        shown = os.path.normpath(os.path.join(folder, os.path.basename(scan)))
        target = os.path.normpath(os.path.join(outdir, folder, output_name(plan, scan)))
        if target in taken:
            raise PlanError(f"{taken[target]} and {shown} would both write {target}")
        taken[target] = shown
        laid.append((scan, shown, target))
    return laid


# --- on the worker ----------------------------------------------------------


def _file_bytes(data):
    # A "with" file as a task of its own, so a lost worker's copy is made again.
    return data


def _report_value(report):
    if hasattr(report, "items"):
        return {str(k): v for k, v in report.items()}
    return str(report)


def run_scan(name, scan, steps, withs, output):
    """Runs the steps on one scan; a dict with status, reason, seconds,
    worker, steps (what each reported) and data (the result's bytes).

    `scan` and each of `withs` (one per step with a "with" file, in order)
    are bytes, written into a private folder first, or paths to open.
    `name` and `output` are file names: the files keep them, so the objects
    are named as when read from their own places."""
    import orvane

    start = time.perf_counter()
    record = {"status": "done", "reason": "", "steps": [], "data": None, "worker": _worker_name()}
    folder = tempfile.mkdtemp(prefix="orvane-batch-")
    try:
        scan = _local_file(scan, folder, "scan", name)
        withs = [_local_file(w, folder, f"with{i}", None) for i, w in enumerate(withs)]
        current = orvane.read(scan)[0]
        for step in steps:
            function = orvane.operations[step["op"]]
            objects = [current]
            if "with" in step:
                objects.append(orvane.read(withs.pop(0))[0])
            args = {key.replace("-", "_"): value for key, value in step["args"].items()}
            made = function(*objects, **args)
            if not made:
                raise orvane.OrvaneError(f"{step['op']} made no object")
            record["steps"].append({"op": step["op"], "report": _report_value(made.report),
                                    "texts": dict(made.texts), "messages": list(made.messages)})
            current = made[0]
        target = os.path.join(folder, "result", os.path.basename(output))
        os.makedirs(os.path.dirname(target))
        orvane.write(current, target)
        with open(target, "rb") as stream:
            record["data"] = stream.read()
    except Exception as error:  # every failure is this scan's, never the batch's
        record["status"] = "failed"
        record["reason"] = str(error) or type(error).__name__
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    record["seconds"] = time.perf_counter() - start
    return record


def _local_file(source, folder, part, name):
    if isinstance(source, str):
        return source
    data, name = source if isinstance(source, tuple) else (source, name)
    path = os.path.join(folder, part, name)
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as stream:
        stream.write(data)
    return path


def _worker_name():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return ""


# --- on the client ----------------------------------------------------------


def write_atomically(target, data):
    """Writes the bytes to target whole or not at all (a temporary file beside it, renamed)."""
    folder = os.path.dirname(target)
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".",
                                         suffix=".part")
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def _read_source(path, shared_disk):
    if shared_disk:
        return path
    with open(path, "rb") as stream:
        return (stream.read(), os.path.basename(path))


def _progress(done, total, stream, record=None):
    """A bar redrawn in place on a terminal; a line per finished scan otherwise."""
    if stream.isatty():
        width = 30
        filled = int(width * done / total) if total else width
        stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total} scans")
        if done == total:
            stream.write("\n")
    elif record is not None:
        stream.write(f"{done}/{total} {record['file']}: {record['status']}\n")
    stream.flush()


def _record(shown, target, status, reason="", seconds=0.0):
    return {"file": shown, "output": target, "status": status, "seconds": seconds,
            "reason": reason, "worker": "", "steps": []}


def _set_sigint(handler):
    """Sets what Ctrl-C does (from the main thread only); the previous handler."""
    if threading.current_thread() is not threading.main_thread():
        return signal.getsignal(signal.SIGINT)
    return signal.signal(signal.SIGINT, handler)


def _cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _connect(scheduler, workers):
    from dask.distributed import Client, LocalCluster

    if scheduler:
        return Client(scheduler, timeout="20s"), None
    # The workers share this machine's cores: each scan's parallel loops get
    # their part of them instead of all of them each (unless told otherwise).
    env = {}
    if "VTK_SMP_MAX_THREADS" not in os.environ:
        env["VTK_SMP_MAX_THREADS"] = str(max(1, _cores() // workers))
    # The workers of the local cluster leave Ctrl-C to this process, which
    # stops them itself after writing what is done.
    previous = _set_sigint(signal.SIG_IGN)
    try:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, env=env)
    finally:
        _set_sigint(previous)
    return Client(cluster), cluster


def run_batch(plan, laid, outdir, workers=2, scheduler=None, shared_disk=False,
              stream=sys.stderr):
    """Runs the plan over the laid-out scans (see lay_out) on Dask; (records
    in the order of the scans, interrupted). Raises PlanError when a "with"
    file cannot be read, OSError when the cluster cannot be reached."""
    from dask.distributed import as_completed

    outdir = os.path.abspath(outdir)
    os.makedirs(outdir, exist_ok=True)
    earlier = _read_report(os.path.join(outdir, REPORT_NAME))
    records = [None] * len(laid)
    todo = []
    for index, (_scan, shown, target) in enumerate(laid):
        if os.path.exists(target):
            records[index] = _record(shown, target, "skipped")
        else:
            todo.append(index)
    if not todo:
        _progress(len(laid), len(laid), stream)
        return records, False

    withs = []
    for step in plan["steps"]:
        if "with" in step:
            try:
                withs.append(_read_source(step["with"], shared_disk))
            except OSError as error:
                raise PlanError(f"cannot read {step['with']}: {error.strerror}") from None

    handler = signal.getsignal(signal.SIGINT)
    client, cluster = _connect(scheduler, workers)
    running = {}
    interrupted = False
    log = open(os.path.join(outdir, REPORT_NAME), "a", encoding="utf-8")
    try:
        try:
            if not shared_disk:
                # Each "with" file goes to the cluster once, as a task of its
                # own that every scan needs.
                withs = [client.submit(_file_bytes, source, pure=True, retries=TASK_RETRIES,
                                       key="orvane-with-" + hashlib.sha1(source[1].encode() + b"/" +
                                                                         source[0]).hexdigest())
                         for source in withs]
            finished = len(laid) - len(todo)
            _progress(finished, len(laid), stream)
            queue = as_completed()
            waiting = list(reversed(todo))
            while waiting or running:
                # Enough scans in flight to keep every worker busy, few enough
                # that the client holds only their bytes.
                limit = max(2, 2 * sum(client.nthreads().values()))
                while waiting and len(running) < limit:
                    index = waiting.pop()
                    scan, shown, target = laid[index]
                    try:
                        source = _read_source(scan, shared_disk)
                    except OSError as error:
                        records[index] = _record(shown, target, "failed", f"cannot read it: {error.strerror}")
                        finished += 1
                        _progress(finished, len(laid), stream, records[index])
                        continue
                    future = client.submit(run_scan, os.path.basename(scan), source, plan["steps"], withs,
                                           target, pure=False, retries=TASK_RETRIES)
                    running[future] = index
                    queue.add(future)
                if not running:
                    continue
                future = next(queue)
                index = running.pop(future)
                records[index] = _finish(future, laid[index], log)
                finished += 1
                _progress(finished, len(laid), stream, records[index])
        except KeyboardInterrupt:
            interrupted = True
            _set_sigint(signal.SIG_IGN)
            _quiet_dask()
            for future, index in list(running.items()):
                if future.status == "finished":
                    records[index] = _finish(future, laid[index], log, timeout=30)
                else:
                    future.cancel()
    finally:
        log.close()
        try:
            client.close(timeout=10)
            if cluster is not None:
                cluster.close(timeout=10)
        except Exception:  # the cluster going away while closing changes nothing here
            pass
        _set_sigint(handler)
    for index, (_scan, shown, target) in enumerate(laid):
        if records[index] is None:
            # Ctrl-C between the rename of a result and its record.
            status = "done" if os.path.exists(target) else "not run"
            records[index] = _record(shown, target, status, "" if status == "done" else "interrupted before it was done")
    _write_report(os.path.join(outdir, REPORT_NAME), records, earlier)
    return records, interrupted


def _finish(future, laid, log, timeout=None):
    """The record of a finished task, its result written and its line logged."""
    _scan, shown, target = laid
    try:
        answer = future.result(timeout=timeout)
    except Exception as error:  # a task the cluster could not run (lost too many times)
        record = _record(shown, target, "failed", f"the task did not run: {error}")
    else:
        record = _record(shown, target, answer["status"], answer["reason"], answer["seconds"])
        record["worker"], record["steps"] = answer["worker"], answer["steps"]
        if answer["status"] == "done":
            try:
                write_atomically(target, answer["data"])
            except OSError as error:
                record["status"], record["reason"] = "failed", f"cannot write {target}: {error.strerror}"
    log.write(_json_line(record))
    log.flush()
    return record


def _quiet_dask():
    # Closing a cluster in the middle of work makes Dask log every task it drops.
    import logging

    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)


def _read_report(path):
    """The lines of an earlier report by output (torn or foreign lines ignored)."""
    lines = {}
    try:
        with open(path, encoding="utf-8") as stream:
            for line in stream:
                try:
                    record = json.loads(line)
                    lines[record["output"]] = record
                except (ValueError, KeyError, TypeError):
                    continue
    except OSError:
        pass
    return lines


def _write_report(path, records, earlier):
    """One line per output: this run's scans (a skipped one keeps the line of
    the run that made it), then earlier scans this run was not given."""
    lines, seen = [], set()
    for record in records:
        kept = earlier.get(record["output"])
        lines.append(kept if record["status"] == "skipped" and kept else record)
        seen.add(record["output"])
    lines += [r for output, r in earlier.items() if output not in seen]
    write_atomically(path, "".join(_json_line(r) for r in lines).encode("utf-8"))


def _json_line(record):
    # numpy numbers in a report as plain ones
    return json.dumps(record, default=lambda o: o.item() if hasattr(o, "item") else str(o)) + "\n"


def summary(records):
    """The table of every scan: file, status, seconds, output or reason."""
    rows = [("file", "status", "time", "output / reason")]
    for r in records:
        rows.append((r["file"], r["status"], f"{r['seconds']:.2f} s",
                     r["output"] if r["status"] in ("done", "skipped") else r["reason"]))
    widths = [max(len(row[c]) for row in rows) for c in range(3)]
    lines = ["  ".join(row[c].ljust(widths[c]) for c in range(3)) + "  " + row[3] for row in rows]
    counts = {s: sum(1 for r in records if r["status"] == s) for s in ("done", "skipped", "failed", "not run")}
    line = f"{counts['done']} done, {counts['skipped']} skipped (already done), {counts['failed']} failed"
    if counts["not run"]:
        line += f", {counts['not run']} not run (interrupted)"
    lines.append(line)
    return "\n".join(lines)


def main(argv=None):
    """The command: the exit status (see the module's text)."""
    try:
        return _main(argv)
    except KeyboardInterrupt:  # before the first scan was handed out
        print("interrupted before any scan was handed out", file=sys.stderr)
        return EXIT_INTERRUPTED


def _main(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m orvane.batch",
        description="Run one pipeline of Orvane operations over many scans on Dask.",
        epilog="Exit status: 0 all done, 1 a scan failed, 2 a bad plan or command line "
               "(nothing ran), 130 interrupted (run the same command again to finish).")
    parser.add_argument("plan", help="JSON file with the steps and the output name")
    parser.add_argument("scans", nargs="+", help="scan files (paths or file:// URLs)")
    parser.add_argument("-o", "--output-dir", required=True, help="folder for the results")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster (default 2)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler (tcp://host:8786) instead of a local cluster")
    parser.add_argument("--shared-disk", action="store_true",
                        help="the workers open the scans and 'with' files by their paths "
                             "(default: this program sends their bytes)")
    parser.add_argument("--relative-to", metavar="DIR",
                        help="keep the scans' folders relative to DIR under the output folder "
                             "(default: relative to their common folder)")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    try:
        plan = load_plan(args.plan)
    except (OSError, PlanError) as error:
        print(f"error: {args.plan}: {getattr(error, 'strerror', None) or error}", file=sys.stderr)
        return EXIT_USAGE
    try:
        laid = lay_out(plan, args.scans, args.output_dir, args.relative_to)
    except PlanError as error:
        print(f"error: {error}", file=sys.stderr)
        return EXIT_USAGE
    try:
        records, interrupted = run_batch(plan, laid, args.output_dir, args.workers, args.scheduler,
                                         args.shared_disk)
    except PlanError as error:
        print(f"error: {args.plan}: {error}", file=sys.stderr)
        return EXIT_USAGE
    except (OSError, TimeoutError) as error:
        print(f"error: the cluster could not be reached: {error}", file=sys.stderr)
        return EXIT_FAILED
    print(summary(records))
    sys.stdout.flush()
    if interrupted:
        print("interrupted: the same command again runs the scans not done", file=sys.stderr)
        return EXIT_INTERRUPTED
    return EXIT_FAILED if any(r["status"] != "done" and r["status"] != "skipped" for r in records) else 0


if __name__ == "__main__":
    sys.exit(main())
