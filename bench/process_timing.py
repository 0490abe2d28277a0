"""Whole-process time and peak memory of a command, through /usr/bin/time -v
(Debian: time), for the reading benchmarks side by side."""

import re
import statistics
import subprocess


def measure(command, runs):
    """Median wall seconds and peak resident megabytes over `runs` runs."""
    walls, peaks = [], []
    for _ in range(runs):
        done = subprocess.run(
            ["/usr/bin/time", "-v"] + command,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
            check=True,
        )
        clock = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", done.stderr)
        hours, minutes, seconds = clock.groups()
        walls.append(int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds))
        peaks.append(int(re.search(r"Maximum resident set size.*: (\d+)", done.stderr).group(1)) / 1024)
    return statistics.median(walls), statistics.median(peaks)


def side_by_side(rows, runs):
    """Prints a table of (label, command) rows measured `runs` times each."""
    print("| command | median wall s | median peak MiB |")
    print("|---|---|---|")
    for label, command in rows:
        wall, peak = measure(command, runs)
        print(f"| {label} | {wall:.3f} | {peak:.0f} |", flush=True)
