"""The Python module: objects and numpy, files, and every operation of the
registry made from its declaration."""

import contextlib
import inspect
import json
import logging
import os
import re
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
            if "automatic" not in parameter and not parameter.get("required"):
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
        # What nothing may stand in for is given: its declared start value.
        needed = {p["name"].replace("-", "_"): tuple(p["default"]) if isinstance(p["default"], list)
                  else p["default"]
                  for p in function.declaration["parameters"] if p.get("required")}
        try:
            made = function(*objects, **needed)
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
        # What nothing may stand in for is given: its declared start value.
        needed = {p["name"].replace("-", "_"): tuple(p["default"]) if isinstance(p["default"], list)
                  else p["default"]
                  for p in function.declaration["parameters"] if p.get("required")}
        try:
            made = function(*objects, **needed)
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


# The module's conventions, a case each: what Python users rely on beyond
# the operations themselves.

def quad_and_triangle(tmp_path):
    """A square (one quad) and a triangle beside it, as a legacy VTK file."""
    path = tmp_path / "quad.vtk"
    path.write_text("# vtk DataFile Version 3.0\nquad\nASCII\nDATASET POLYDATA\n"
                    "POINTS 5 double\n0 0 0 1 0 0 1 1 0 0 1 0 2 0 0\n"
                    "POLYGONS 2 9\n4 0 1 2 3\n3 1 4 2\n")
    return orvane.read(path)[0]


def test_triangles_are_integer_views_and_a_documented_copy_when_split(ball, tmp_path):
    triangles = ball.triangles
    assert triangles.dtype == np.int64 and not triangles.flags.writeable
    assert np.shares_memory(triangles, ball.triangles)  # the object's own connectivity
    corners = ball.points[triangles]
    assert corners.shape == (len(triangles), 3, 3)
    np.testing.assert_allclose(np.linalg.norm(corners, axis=2), 1.0)
    # Quads are split: a new int64 table, not a view, the object unchanged.
    mixed = quad_and_triangle(tmp_path)
    split = mixed.triangles
    assert split.dtype == np.int64 and split.shape == (3, 3)
    assert not np.shares_memory(split, mixed.triangles)
    assert {tuple(sorted(t)) for t in split} >= {(1, 2, 4)}
    assert mixed.number_of_cells == 2
    assert "copy" in type(mixed).triangles.__doc__


def test_paths_may_be_pathlib_paths(ball, tmp_path):
    orvane.write(ball, tmp_path / "ball.vtp")
    assert orvane.read(tmp_path / "ball.vtp")[0].number_of_points == ball.number_of_points
    matrix = tmp_path / "shift.txt"
    matrix.write_text("1 0 0 2\n0 1 0 0\n0 0 1 0\n0 0 0 1\n")
    moved = orvane.transform(ball, matrix=matrix).first
    np.testing.assert_allclose(moved.points, ball.points + [2, 0, 0])
    with pytest.raises(TypeError, match="os.PathLike"):
        orvane.read(3.5)


def test_version_is_the_projects():
    cmake = open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")).read()
    declared = re.search(r"project\(Orvane VERSION ([0-9.]+)", cmake).group(1)
    assert orvane.__version__ == declared


def test_signatures_show_the_objects_and_the_declared_keywords(cli):
    declared = registry(cli)
    for op_id, function in orvane.operations.items():
        shown = inspect.signature(function).parameters
        inputs = [i for i in declared[op_id]["inputs"] if i["command_line"]]
        kinds = [p.kind for p in shown.values()]
        assert kinds.count(inspect.Parameter.POSITIONAL_ONLY) + \
            kinds.count(inspect.Parameter.VAR_POSITIONAL) == len(inputs), op_id
        for parameter in declared[op_id]["parameters"]:
            name = parameter["name"].replace("-", "_")
            if not parameter["command_line"]:
                assert name not in shown, (op_id, name)
                continue
            assert shown[name].kind == inspect.Parameter.KEYWORD_ONLY, (op_id, name)
            if parameter.get("required"):
                assert shown[name].default is inspect.Parameter.empty, (op_id, name)
            elif "automatic" in parameter:
                assert shown[name].default is None, (op_id, name)
            else:
                assert shown[name].default == function.defaults[name], (op_id, name)
        # Help and errors speak Python: no command-line option is left.
        assert "--" not in function.__doc__, (op_id, function.__doc__)
    assert list(inspect.signature(orvane.icp).parameters)[:2] == ["source", "target"]


@pytest.mark.parametrize("call, error, message", [
    (lambda b: orvane.reconstruct(b, triangle_size_factor=1000), ValueError,
     r"^triangle_size_factor: "),
    (lambda b: orvane.reconstruct(b, input_type="zero"), TypeError, r"^parameter input_type "),
    (lambda b: orvane.pca_normals(b, manual=True, search_radius=-1), ValueError,
     r"^search_radius: .*\(manual=True\)"),
    (lambda b: orvane.reconstruct(b, speed=2), TypeError, r"argument 'speed'"),
    # No hidden plane or camera stands in for these.
    (lambda b: orvane.cut(b, normal=(0, 0, 1)), TypeError, r"needs the keyword argument\(s\) 'origin'$"),
    (lambda b: orvane.normals_from_camera(b), TypeError, r"'viewpoint'"),
])
def test_errors_name_the_python_keywords(ball, call, error, message):
    with pytest.raises(error, match=message) as raised:
        call(ball)
    assert "--" not in str(raised.value) and "-factor" not in str(raised.value)


def test_reasons_and_help_use_python_spellings():
    spelled = orvane._python_text(
        "reconstruct", "pass --input-type 0, --voting-only or --no-orient; --normals-out")
    assert spelled == 'pass input_type=0, propagate=False or orient=False; by_role["normals"]'


def test_reports_come_as_numbers_too(ball):
    moved = orvane.Object(ball.points * 1.01, ball.triangles, name="moved")
    compared = orvane.compare(moved, ball)
    distances = compared.first.scalars[compared.first.active_scalars]
    numbers = compared.statistics
    assert numbers["points"] == ball.number_of_points
    # In full precision, not the report's six digits.
    assert numbers["scalars_max"] == pytest.approx(distances.max(), rel=1e-12)
    assert numbers["scalars_rms"] == pytest.approx(np.sqrt(np.mean(distances ** 2)), rel=1e-9)
    assert numbers["bounds_xmax"] == pytest.approx(ball.points[:, 0].max() * 1.01, rel=1e-12)
    shifted = orvane.Object(ball.points + [0.01, 0.02, 0], ball.triangles, name="shifted")
    registered = orvane.icp(shifted, ball).statistics
    assert registered["converged"] == 1 and registered["iterations"] >= 1
    assert all(isinstance(v, float) for v in registered.values())


def coloured_cloud(dtype):
    rng = np.random.default_rng(4)
    cloud = orvane.Object(rng.random((30, 3)).astype(dtype), normals=np.tile([0, 0, 1.0], (30, 1)),
                          name="coloured")
    cloud.colours = rng.integers(0, 256, size=(30, 3), dtype=np.uint8)
    return cloud


@pytest.mark.parametrize("make", [lambda: sphere(), lambda: coloured_cloud(np.float32),
                                  lambda: coloured_cloud(np.float64)])
def test_objects_pickle_exactly(make):
    import pickle
    obj = make()
    back = pickle.loads(pickle.dumps(obj))
    assert back.name == obj.name and back.active_scalars == obj.active_scalars
    for field in ("points", "triangles", "normals", "colours"):
        mine, theirs = getattr(obj, field), getattr(back, field)
        if mine is None:
            assert theirs is None, field
            continue
        assert theirs.dtype == mine.dtype, field
        np.testing.assert_array_equal(theirs, mine, err_msg=field)
    assert back.scalars.keys() == obj.scalars.keys()
    for name, values in obj.scalars.items():
        np.testing.assert_array_equal(back.scalars[name], values)


def test_open3d_and_vertices_faces_bridges(ball):
    o3d = pytest.importorskip("open3d")
    mesh = orvane.to_open3d(ball)
    assert isinstance(mesh, o3d.geometry.TriangleMesh) and mesh.has_vertex_normals()
    back = orvane.from_open3d(mesh, name="back")
    np.testing.assert_array_equal(back.points, ball.points)
    np.testing.assert_array_equal(back.triangles, ball.triangles)
    np.testing.assert_array_equal(back.normals, ball.normals)
    cloud = coloured_cloud(np.float64)
    points = orvane.to_open3d(cloud)
    assert isinstance(points, o3d.geometry.PointCloud) and points.has_colors()
    again = orvane.from_open3d(points)
    np.testing.assert_array_equal(again.colours, cloud.colours)
    np.testing.assert_array_equal(again.normals, cloud.normals)
    with pytest.raises(TypeError, match="PointCloud or TriangleMesh"):
        orvane.from_open3d(ball)

    class Mesh:  # the shape of trimesh.Trimesh, without trimesh
        vertices = ball.points
        faces = ball.triangles
        vertex_normals = ball.normals
    made = orvane.from_mesh(Mesh(), name="duck")
    assert made.name == "duck"
    np.testing.assert_array_equal(made.points[made.triangles], ball.points[ball.triangles])
    np.testing.assert_array_equal(made.normals, ball.normals)
    with pytest.raises(TypeError, match="vertices and faces"):
        orvane.from_mesh(object())


@pytest.mark.parametrize("blocked, call, message", [
    ("open3d", "orvane.to_open3d(orvane.Object(np.zeros((3, 3))))", "needs Open3D"),
    ("numpy", "", "orvane needs numpy \\(Debian: python3-numpy\\)"),
])
def test_missing_modules_give_a_clear_import_error(blocked, call, message):
    code = (f"import sys; sys.modules[{blocked!r}] = None\n"
            "try:\n"
            "    import orvane, numpy as np\n"
            f"    {call or 'pass'}\n"
            "except ImportError as error:\n"
            "    print(error)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout
    assert re.search(message, out), out


@pytest.mark.parametrize("op", ["decimate", "subdivide", "close_holes", "merge", "transform",
                                "smooth", "reconstruct"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_results_keep_the_precision_of_the_input(op, dtype):
    ball = sphere()
    given = orvane.Object(ball.points.astype(dtype), ball.triangles, name="ball")
    made = getattr(orvane, op)(given)
    assert made.first.points.dtype == dtype, op
    if dtype == np.float64:  # every object made (single-precision input may give doubles)
        assert {o.points.dtype for o in made} == {np.dtype(np.float64)}, op
        if op == "merge":  # the values too, not only their type
            np.testing.assert_array_equal(made.first.points, given.points)


def test_pca_normals_add_no_estimation_scalars():
    made = orvane.pca_normals(noisy_cloud(3000)).first
    assert made.normals is not None and "scalars" not in made.scalars
    assert made.active_scalars is None


def test_command_line_reports_come_as_json_with_the_modules_numbers(cli, ball, tmp_path):
    """orvane-cli's --report-json and info --json hold the figures Python's
    .statistics gives, in full precision."""
    moved = orvane.Object(ball.points * 1.01, ball.triangles, name="moved")
    orvane.write(moved, tmp_path / "moved.vtk")
    orvane.write(ball, tmp_path / "ball.vtk")
    report = tmp_path / "report.json"
    subprocess.run([cli, "-q", "compare", str(tmp_path / "moved.vtk"), str(tmp_path / "ball.vtk"),
                    "-o", str(tmp_path / "compared.vtp"), "--report-json", str(report)],
                   check=True, capture_output=True)
    written = json.loads(report.read_text())
    assert written["operation"] == "compare" and written["succeeded"]
    assert written["outputs"] == {"result": str(tmp_path / "compared.vtp")}
    expected = orvane.compare(moved, ball).statistics
    for name, value in written["figures"].items():
        # The files hold the points as floats.
        assert expected[name.replace("-", "_")] == pytest.approx(value, rel=1e-6, abs=1e-9), name

    info = subprocess.run([cli, "info", "--json", str(tmp_path / "compared.vtp"),
                           str(tmp_path / "missing.vtk")], capture_output=True, text=True)
    assert info.returncode == 1
    files = json.loads(info.stdout)["files"]
    assert "error" in files[1]
    (compared,) = files[0]["objects"]
    assert compared["figures"]["points"] == ball.number_of_points
    assert compared["figures"]["scalars-rms"] == pytest.approx(written["figures"]["scalars-rms"])
    assert {"name": "Distance", "type": "double", "components": 1} in compared["point_arrays"]

    # A report that cannot be written is refused before the work.
    refused = subprocess.run([cli, "compare", str(tmp_path / "moved.vtk"), str(tmp_path / "ball.vtk"),
                              "-o", str(tmp_path / "again.vtp"), "--report-json",
                              str(tmp_path / "nodir" / "r.json")], capture_output=True, text=True)
    assert refused.returncode == 2 and "does not exist" in refused.stderr
    assert not (tmp_path / "again.vtp").exists()
