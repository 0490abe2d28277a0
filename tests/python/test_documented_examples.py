"""Every example of the README and of orvane-cli's manual page runs as it is
written, on small files of the names the examples use."""

import os
import pathlib
import re
import shlex
import subprocess

import numpy as np
import pytest

import orvane

ROOT = pathlib.Path(__file__).resolve().parents[2]


def code_blocks(text):
    """The lines of the README's fenced blocks, with each block's language."""
    blocks, language, lines = [], None, None
    for line in text.splitlines():
        if line.startswith("```"):
            if lines is None:
                language, lines = line[3:].strip(), []
            else:
                blocks.append((language, lines))
                lines = None
        elif lines is not None:
            lines.append(line)
    return blocks


def readme_commands():
    """The orvane-cli lines of the README's blocks, less the synopses (FILE...,
    IN OUT) that name no file."""
    commands = []
    for language, lines in code_blocks((ROOT / "README.md").read_text(encoding="utf-8")):
        for line in lines:
            line = line.split("#")[0].strip()
            if line.startswith("orvane-cli ") and not re.search(r"\bFILE\b|\bIN OUT\b", line):
                commands.append(line)
    return commands


def manual_commands():
    page = (ROOT / "cli" / "orvane-cli.1").read_text(encoding="utf-8")
    examples = page.split(".SH EXAMPLES", 1)[1].split(".SH", 1)[0]
    return [line.replace("\\-", "-") for line in examples.splitlines()
            if line.startswith("orvane\\-cli ")]


def blob(count, seed):
    """Points on a lumpy closed surface (no symmetry for the alignments to
    be fooled by)."""
    directions = np.random.default_rng(seed).normal(size=(count, 3))
    directions /= np.linalg.norm(directions, axis=1)[:, None]
    d = directions
    radius = 1 + 0.25 * d[:, 0] ** 2 + 0.15 * np.sin(3 * d[:, 1]) + 0.1 * d[:, 2] ** 3
    return d * radius[:, None]


def turned(angle):
    c, s = np.cos(angle), np.sin(angle)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """The files the examples name."""
    where = tmp_path_factory.mktemp("examples")
    cloud = orvane.Object(blob(3000, 1), name="cloud")
    orvane.write(cloud, where / "cloud.ply")
    scan = orvane.pca_normals(cloud).first
    surface = orvane.reconstruct(scan).first
    for name in ("scan.stl", "scan.vtk", "reference.stl", "scan2-texture.obj"):
        orvane.write(surface, where / name)
    for name in ("scan.ply", "scan1.ply"):
        orvane.write(scan, where / name)
    for name, angle in (("scan2.ply", 0.1), ("scan3.ply", 0.3)):
        orvane.write(orvane.Object(scan.points @ turned(angle).T + [0.02, 0, 0],
                                   normals=scan.normals @ turned(angle).T, name=name), where / name)
    for name, axis, side in (("front.ply", 1, -1), ("left.ply", 0, -1), ("back.ply", 1, 1),
                             ("right.ply", 0, 1)):
        keep = side * scan.points[:, axis] > -0.3
        orvane.write(orvane.Object(scan.points[keep] @ turned(0.05).T,
                                   normals=scan.normals[keep] @ turned(0.05).T, name=name),
                     where / name)
    (where / "rough.txt").write_text("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n")
    for day in ("dayA", "dayB"):
        (where / day).mkdir()
        orvane.write(scan, where / day / "scan.ply")
    (where / "plan.json").write_text(
        '{"steps": [{"op": "pca-normals"}, {"op": "reconstruct", "args": '
        '{"triangle-size-factor": 1.5}}, {"op": "compare", "with": "reference.stl"}], '
        '"output": "{stem}_compared.vtk"}')
    return where


def test_the_python_example_runs(folder, monkeypatch):
    monkeypatch.chdir(folder)
    blocks = [lines for language, lines in code_blocks((ROOT / "README.md").read_text(encoding="utf-8"))
              if language == "python" and any("orvane.read(" in line for line in lines)]
    assert blocks
    for lines in blocks:
        exec(compile("\n".join(lines), "README.md", "exec"), {})
    assert (folder / "compared.vtk").exists()


@pytest.mark.parametrize("command", readme_commands() + manual_commands())
def test_every_command_line_example_runs(folder, cli, command, monkeypatch):
    if not (folder / "compared.vtk").exists():
        monkeypatch.chdir(folder)
        orvane.write(orvane.compare(orvane.read("scan.vtk")[0], orvane.read("reference.stl")[0]).first,
                     "compared.vtk")
    words = shlex.split(command)
    run = subprocess.run([cli, "-q"] + words[1:], cwd=folder, capture_output=True, text=True)
    assert run.returncode == 0, f"{command}: {run.stderr}"


def batch_commands():
    """The README's batch runs on this machine (one that names a scheduler
    elsewhere is left to the batch tests, which start one)."""
    commands = []
    for language, lines in code_blocks((ROOT / "README.md").read_text(encoding="utf-8")):
        commands += [line.strip() for line in lines
                     if line.strip().startswith("python3 -m orvane.batch") and "--scheduler" not in line]
    return commands


@pytest.mark.parametrize("command", batch_commands())
def test_every_batch_example_runs(folder, command):
    pytest.importorskip("distributed")
    scans = folder / "scans"
    scans.mkdir(exist_ok=True)
    for name in ("scan1.ply", "scan2.ply"):
        (scans / name).write_bytes((folder / name).read_bytes())
    import sys
    run = subprocess.run(command.replace("python3", shlex.quote(sys.executable), 1), shell=True,
                         cwd=folder, capture_output=True, text=True, env=dict(os.environ))
    assert run.returncode == 0, f"{command}: {run.stdout}{run.stderr}"


def test_examples_were_found():
    assert len(readme_commands()) >= 10 and len(manual_commands()) >= 4
    assert batch_commands()
