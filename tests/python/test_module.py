"""The Python module: objects and numpy, files, and every operation of the
registry made from its declaration."""

import contextlib
import json
import logging
import os
import signal
import sys
import subprocess
import threading

import numpy as np
import pytest

import orvane
from conftest import sphere


def test_objects_round_trip_through_numpy_and_files(ball, tmp_path):
    points = ball.points.copy()
    triangles = ball.triangles.copy()
    assert ball.points.shape == (len(points), 3) and triangles.shape[1] == 3
    np.testing.assert_array_equal(ball.normals, points)
    np.testing.assert_array_equal(ball.scalars["height"], points[:, 2])
    assert ball.active_scalars == "height"
    # Views of the object's own arrays: read-only, the same memory each time.
    assert np.shares_memory(ball.points, ball.points)
    with pytest.raises(ValueError):
        ball.points[0, 0] = 5
    for name in ("s.vtk", "s.vtp", "s.ply"):
        path = tmp_path / name
        orvane.write(ball, str(path), write_normals=True, write_scalars=True)
        back = orvane.read(str(path))
        assert len(back) == 1
        np.testing.assert_allclose(back[0].points, points, rtol=0, atol=1e-6, err_msg=name)
        np.testing.assert_array_equal(back[0].triangles, triangles, err_msg=name)
        if name != "s.ply":
            np.testing.assert_allclose(back[0].normals, points, atol=1e-6, err_msg=name)
            np.testing.assert_allclose(back[0].scalars["height"], points[:, 2], atol=1e-6, err_msg=name)


def test_objects_from_arrays_are_checked():
    cloud = orvane.Object(np.random.default_rng(1).random((50, 3)), name="cloud")
    assert cloud.number_of_points == 50 and cloud.number_of_cells == 50  # a vertex per point
    assert cloud.triangles.shape == (0, 3) and cloud.normals is None
    for bad, error in [(dict(points=np.zeros((4, 2))), ValueError),
                       (dict(points=np.zeros((3, 3)), triangles=[[0, 1, 3]]), ValueError),
                       (dict(points=np.zeros((3, 3)), normals=np.zeros((2, 3))), ValueError),
                       (dict(points=np.zeros((3, 3)), scalars={"s": np.zeros(4)}), ValueError),
                       (dict(points="no"), TypeError)]:
        with pytest.raises(error):
            orvane.Object(**bad)
    cloud.set_scalars("index", np.arange(50.0))
    np.testing.assert_array_equal(cloud.scalars["index"], np.arange(50.0))


def test_reading_and_writing_failures_say_why(tmp_path, ball):
    with pytest.raises(orvane.OrvaneError, match="Could not read"):
        orvane.read(str(tmp_path / "missing.vtk"))
    (tmp_path / "bad.ply").write_text("ply\nformat ascii 1.0\nelement vertex 99\n")
    with pytest.raises(orvane.OrvaneError, match="bad.ply"):
        orvane.read(str(tmp_path / "bad.ply"))
    with pytest.raises(orvane.OrvaneError, match="Could not write"):
        orvane.write(ball, str(tmp_path / "no" / "such" / "x.vtk"))
    with pytest.raises(orvane.OrvaneError, match="Unknown extension"):
        orvane.write(ball, str(tmp_path / "x.unknown"))
    assert sorted(os.listdir(tmp_path)) == ["bad.ply"]


def registry(cli):
    """The registry as orvane-cli describes it: an account independent of
    the module's own."""
    out = subprocess.run([cli, "ops", "--json"], check=True, capture_output=True, text=True).stdout
    return {op["id"]: op for op in json.loads(out)["operations"]}


def test_every_operation_is_a_function_with_the_declared_defaults(cli):
    declared = registry(cli)
    assert set(orvane.operations) == set(declared)
    for op_id, op in declared.items():
        function = getattr(orvane, op_id.replace("-", "_"))
        assert function is orvane.operations[op_id]
        assert op["help"] in function.__doc__
        for parameter in op["parameters"]:
            name = parameter["name"].replace("-", "_")
            if not parameter["command_line"]:
                assert name not in function.defaults, (op_id, name)
                continue
            assert name in function.__doc__, (op_id, name)
            if "automatic" not in parameter:
                assert function.defaults[name] == pytest.approx(parameter["default"]) \
                    if isinstance(parameter["default"], float) else \
                    function.defaults[name] == (tuple(parameter["default"])
                                                if isinstance(parameter["default"], list)
                                                else parameter["default"]), (op_id, name)


def objects_for(function, first, second):
    """The objects to give an operation: none, one or two of these, or both
    for an operation that takes every object."""
    inputs = [i for i in function.declaration["inputs"] if i["command_line"]]
    if not inputs:
        return []
    if inputs[0]["all_objects"]:
        return [first, second]
    return [first, second][:len(inputs)]


def test_every_operation_runs_or_says_why(ball):
    """Each operation on small objects with its defaults: objects made, or
    OrvaneError with a reason (never a crash); the inputs stay as they were."""
    other = sphere(12, 1.2, "other")
    before = ball.points.copy(), ball.triangles.copy()
    for op_id, function in orvane.operations.items():
        objects = objects_for(function, ball, other)
        try:
            made = function(*objects)
        except orvane.OrvaneError as error:
            assert str(error), op_id
            continue
        outputs = [o for o in function.declaration["outputs"] if o["kind"] != "text"]
        assert made or not outputs or made.texts or made.report, op_id
        for obj in made:
            assert isinstance(obj, orvane.Object)
    np.testing.assert_array_equal(ball.points, before[0])
    np.testing.assert_array_equal(ball.triangles, before[1])


def test_values_are_checked_against_their_declarations(ball):
    with pytest.raises(ValueError, match="Fraction of the triangles to remove"):
        orvane.decimate(ball, reduction=1.5)
    with pytest.raises(TypeError):
        orvane.decimate(ball, reduction="much")
    with pytest.raises(ValueError, match="quadric"):
        orvane.decimate(ball, method="fast")
    with pytest.raises(TypeError, match="unexpected keyword"):
        orvane.decimate(ball, speed=3)
    with pytest.raises(TypeError):
        orvane.decimate()
    made = orvane.decimate(ball, method="pro", reduction=0.5)
    assert 0 < len(made.first.triangles) < len(ball.triangles)


def test_a_failing_operation_raises_with_its_reason():
    cloud = orvane.Object(np.random.default_rng(2).random((100, 3)), name="cloud")
    with pytest.raises(orvane.OrvaneError, match="has no polygons"):
        orvane.decimate(cloud)


def test_reports_and_text_outputs(ball):
    moved = orvane.Object(ball.points + [0.01, 0.02, 0.0], ball.triangles, name="moved")
    compared = orvane.compare(moved, ball)
    assert "Scalars:" in compared.report and "95% fractile" in compared.report
    assert len(compared.first.scalars) >= 1
    registered = orvane.icp(moved, ball)
    assert "matrix" in registered.texts
    assert "Converged: yes" in registered.report
    assert np.abs(registered.first.points - ball.points).max() < 0.005


def test_transform_takes_back_what_icp_found(ball, tmp_path):
    moved = orvane.transform(ball, euler=(0, 0, 3), translation=(0.01, 0.02, 0.0)).first
    registered = orvane.icp(moved, ball)
    matrix = tmp_path / "icp.txt"
    matrix.write_text(registered.texts["matrix"])
    again = orvane.transform(moved, matrix=str(matrix))
    assert again.texts["matrix"] == registered.texts["matrix"]
    np.testing.assert_allclose(again.first.points, registered.first.points, atol=1e-9)
    with pytest.raises(orvane.OrvaneError, match="Could not open the matrix file"):
        orvane.transform(ball, matrix=str(tmp_path / "missing.txt"))


def noisy_cloud(count=20000):
    rng = np.random.default_rng(3)
    p = rng.normal(size=(count, 3))
    p /= np.linalg.norm(p, axis=1)[:, None]
    return orvane.Object(p + rng.normal(scale=0.002, size=p.shape), normals=p, name="cloud")


class HoldWork(logging.Handler):
    """Holds an operation at the first log line its worker thread writes
    until `release` is set (the line is written with the GIL taken for it,
    and waiting gives the GIL back), so that a test acts while the work is
    known to be in progress, however fast the machine is."""

    def __init__(self, release):
        super().__init__(logging.DEBUG)
        self.release = release
        self.reached = threading.Event()

    def emit(self, record):
        if threading.current_thread() is not threading.main_thread() and not self.reached.is_set():
            self.reached.set()
            self.release.wait()


@contextlib.contextmanager
def logged_to(handler):
    logger = logging.getLogger("orvane")
    level = logger.level
    logger.setLevel(logging.DEBUG)
    logger.addHandler(handler)
    try:
        yield handler
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)


def test_progress_reaches_the_callback_and_false_cancels():
    cloud = noisy_cloud()
    before = cloud.points.copy()
    stages = []
    answered = threading.Event()

    def watch(stage, fraction, seconds):
        stages.append(stage)
        answered.set()
        return False

    # The work waits at its first log line until the callback has answered.
    with logged_to(HoldWork(answered)) as hold:
        with pytest.raises(orvane.OrvaneError, match="Cancelled"):
            orvane.reconstruct(cloud, progress=watch)
    assert hold.reached.is_set()
    assert stages and all(isinstance(s, str) for s in stages)
    np.testing.assert_array_equal(cloud.points, before)

    # An exception in the callback cancels the work and comes out.
    raised = threading.Event()

    def fail(stage, fraction, seconds):
        raised.set()
        raise RuntimeError("stop here")

    with logged_to(HoldWork(raised)):
        with pytest.raises(RuntimeError, match="stop here"):
            orvane.reconstruct(cloud, progress=fail)


def test_work_runs_without_the_gil():
    """The caller waits for the work without holding the GIL: the work's own
    log lines reach a Python handler, from its worker thread, while the call
    has not returned (were the GIL held, the worker would wait for it
    forever)."""
    cloud = noisy_cloud()
    calling = [False]
    seen = []

    class Watch(logging.Handler):
        def emit(self, record):
            seen.append((threading.get_ident(), calling[0]))

    with logged_to(Watch(logging.DEBUG)):
        calling[0] = True
        orvane.pca_normals(cloud)
        calling[0] = False
    main = threading.get_ident()
    assert any(ident != main and during for ident, during in seen), seen[:5]


def test_ctrl_c_cancels_a_running_operation(tmp_path):
    """Ctrl-C during an operation raises KeyboardInterrupt and leaves the
    input as it was. The work is held at its first log line until the
    interrupt has been seen, so that it cannot end first."""
    script = tmp_path / "interrupted.py"
    script.write_text(
        "import logging, signal, sys, threading\n"
        "import numpy as np, orvane\n"
        "sys.path.insert(0, %r)\n"
        "from test_module import noisy_cloud, HoldWork, logged_to\n"
        "cloud = noisy_cloud(20000)\n"
        "before = cloud.points.copy()\n"
        "seen = threading.Event()\n"
        "def interrupted(number, frame):\n"
        "    seen.set()\n"
        "    raise KeyboardInterrupt\n"
        "signal.signal(signal.SIGINT, interrupted)\n"
        "class Announce(HoldWork):\n"
        "    def emit(self, record):\n"
        "        if threading.current_thread() is not threading.main_thread() and not self.reached.is_set():\n"
        "            print('working', flush=True)\n"
        "        super().emit(record)\n"
        "try:\n"
        "    with logged_to(Announce(seen)):\n"
        "        orvane.reconstruct(cloud)\n"
        "    print('finished')\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', np.array_equal(cloud.points, before))\n" % os.path.dirname(__file__))
    process = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline().strip() == "working"
    process.send_signal(signal.SIGINT)
    out, _ = process.communicate(timeout=300)
    assert out.strip() == "interrupted True"


def test_every_result_reads_back_from_every_format(ball, tmp_path):
    """What each operation makes, written as .vtk, .vtp and .ply, reads back
    with the same points and cells."""
    other = sphere(12, 1.2, "other")
    checked = 0
    for op_id, function in orvane.operations.items():
        objects = objects_for(function, ball, other)
        try:
            made = function(*objects)
        except orvane.OrvaneError:
            continue
        for number, obj in enumerate(made):
            for extension in ("vtk", "vtp", "ply"):
                path = tmp_path / f"{op_id}_{number}.{extension}"
                orvane.write(obj, str(path), write_normals=True, write_scalars=True)
                back = orvane.read(str(path))
                assert len(back) == 1, (op_id, extension)
                assert back[0].number_of_points == obj.number_of_points, (op_id, extension)
                assert len(back[0].triangles) == len(obj.triangles), (op_id, extension)
                checked += 1
    assert checked > 60


@pytest.fixture
def comma_locale():
    """The process switched to a locale with a decimal comma, and back."""
    import locale
    saved = locale.setlocale(locale.LC_ALL)
    for name in ("de_DE.UTF-8", "de_DE.utf8"):
        try:
            locale.setlocale(locale.LC_ALL, name)
            break
        except locale.Error:
            continue
    else:
        pytest.skip("the de_DE.UTF-8 locale is not installed (localedef -i de_DE -f UTF-8 de_DE.UTF-8)")
    assert locale.localeconv()["decimal_point"] == ","
    yield
    locale.setlocale(locale.LC_ALL, saved)


def test_numbers_read_and_write_alike_under_a_decimal_comma_locale(comma_locale, ball, tmp_path):
    ascii_ply = tmp_path / "fraction.ply"
    ascii_ply.write_text("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                         "property float y\nproperty float z\nelement face 1\n"
                         "property list uchar int vertex_indices\nend_header\n"
                         "0.5 0 0\n1.5 0 0\n0 1.25 -2.75\n3 0 1 2\n")
    read = orvane.read(str(ascii_ply))[0]
    np.testing.assert_array_equal(read.points, [[0.5, 0, 0], [1.5, 0, 0], [0, 1.25, -2.75]])
    for name in ("s.vtk", "s.ply", "s.txt"):
        path = tmp_path / name
        orvane.write(ball, str(path), write_normals=True, write_scalars=True)
        text = path.read_bytes()
        back = orvane.read(str(path))[0]
        np.testing.assert_allclose(back.points, ball.points, rtol=0, atol=1e-6, err_msg=name)
        if name != "s.ply":
            # Text formats: the coordinates are written with decimal points.
            assert b"0.5" in text or b"e-" in text, name
            assert b"0,5" not in text, name
