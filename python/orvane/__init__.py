"""Orvane's surfaces, files and operations from Python.

    import orvane
    scan = orvane.read("scan.ply")[0]
    surface = orvane.reconstruct(scan)
    distances = orvane.compare(surface, orvane.read("reference.stl")[0])
    print(distances.report)

Objects (``orvane.Object``) hold points, triangles, normals and named scalars
as numpy arrays. Every operation of the registry is a function here, made
from its declaration: its objects come first, then keyword arguments with
the declared names and defaults (``help(orvane.decimate)`` lists them). A
value outside its range raises ValueError, a failed operation raises
``orvane.OrvaneError`` with the reason. Operations work on copies: the
objects given are never changed. Long work releases the GIL; Ctrl-C (or a
``progress`` callback returning False) cancels it.
"""

import atexit as _atexit
import inspect as _inspect
import json as _json
import keyword as _keyword
import re as _re

try:
    import numpy as _numpy
except ImportError as _error:
    raise ImportError("orvane needs numpy (Debian: python3-numpy)") from _error

from ._orvane import Object, OrvaneError, read, write, registry_json as _registry_json, run as _run
from ._orvane import __version__, detach_log as _detach_log, python_text as _python_text

# Objects freed while Python shuts down may still log; by then the log no
# longer goes to Python.
_atexit.register(_detach_log)

__all__ = ["Object", "OrvaneError", "Result", "read", "write", "operations", "to_open3d",
           "from_open3d", "from_mesh"]


class Result(list):
    """The objects an operation made (a list, in the order of its declared
    outputs: the first is the main result), with what else it
    handed back: ``report`` (statistics, registration figures, as text),
    ``statistics`` (the report's numbers by name), ``texts`` (text outputs
    by role, e.g. ``texts["matrix"]``), ``messages`` and ``by_role`` (the
    objects of each declared output)."""

    def __init__(self, objects, report="", texts=None, messages=None, by_role=None,
                 statistics=None):
        super().__init__(objects)
        self.report = report
        self.statistics = dict(statistics or {})
        self.texts = dict(texts or {})
        self.messages = list(messages or [])
        self.by_role = dict(by_role or {})

    @property
    def first(self):
        """The first object made (None when there is none)."""
        return self[0] if self else None


_NUMBER = r"[-+]?(?:\d+\.?\d*(?:e[-+]?\d+)?|inf|nan)"


def _report_numbers(report):
    """The numbers of a report's "Label: value" lines by snake_case label;
    an indented line belongs to the section above it ("Scalars:" then
    " Min: 0.1" is scalars_min), "5% fractile" is fractile_5, the bounds
    line gives xmin..zmax."""
    numbers, section = {}, ""
    for line in report.splitlines():
        bounds = _re.match(r"\s*\(xmin,xmax, ymin,ymax, zmin,zmax\) = \((.*)\)", line)
        if bounds:
            values = [float(v) for v in bounds.group(1).split(",")]
            names = ("xmin", "xmax", "ymin", "ymax", "zmin", "zmax")
            numbers.update({f"{section}_{n}" if section else n: v for n, v in zip(names, values)})
            continue
        match = _re.match(r"(\s*)([A-Za-z0-9% ._-]+?):\s*(" + _NUMBER + r")?\s*$", line,
                          _re.IGNORECASE)
        if not match:
            continue
        label = _re.sub(r"(\d+)% (\w+)", r"\2_\1", match.group(2).strip().lower())
        label = _re.sub(r"[^a-z0-9]+", "_", label).strip("_")
        if match.group(3) is None:
            section = label if not match.group(1) else section
            continue
        if not match.group(1):
            section = ""
        numbers[f"{section}_{label}" if section else label] = float(match.group(3))
    return numbers


def _statistics(figures, report):
    """The outcome's own figures (snake_case names) in full precision; the
    numbers of the report text for an operation that gives none."""
    if figures:
        return {_python_name(name): value for name, value in figures.items()}
    return _report_numbers(report)


def _python_name(text):
    name = text.replace("-", "_").replace(" ", "_")
    return name + "_" if _keyword.iskeyword(name) else name


def _describe(op_id, parameter):
    text = f"{_python_name(parameter['name'])} ({parameter['type']}"
    automatic = parameter.get("automatic")
    if automatic is not None:
        text += ", automatic"
    else:
        text += f", default {_default(parameter)!r}"
    low, high = parameter.get("min"), parameter.get("max")
    if low is not None or high is not None:
        text += f", {'' if low is None else f'{low:g}'}..{'' if high is None else f'{high:g}'}"
    if parameter.get("choices"):
        text += ", one of " + ", ".join(repr(c) for c in parameter["choices"])
    text += f"): {_python_text(op_id, parameter['help'])}"
    unit = parameter.get("unit")
    if unit and unit not in parameter["help"]:
        text += f" ({unit})"
    if automatic:
        text += f"; by default (None) {_python_text(op_id, automatic)}"
    return text


def _default(parameter):
    """The declared default as Python takes it (vectors as tuples)."""
    value = parameter["default"]
    return tuple(value) if isinstance(value, list) else value


def _describe_input(declared):
    # The command line's help speaks of files; here they are objects.
    text = (declared["help"].replace(" file to read", "").replace(" file with", " with")
            .replace("Files to", "Objects to"))
    needs = [what for what, flag in (("polygons", declared["kind"] == "surface"),
                                     ("point normals", declared["normals"]),
                                     ("point scalars", declared["scalars"])) if flag]
    if needs:
        text += " (needs " + " and ".join(needs) + ")"
    if declared["optional"]:
        text += " (optional)"
    return f"{declared['name']}: {text}"


def _signature(single, every, parameters):
    """The signature a generated function shows: its objects (positional),
    then its keywords with the declared defaults (None for a default that
    follows the objects), then progress."""
    positional = _inspect.Parameter.POSITIONAL_ONLY
    keyword = _inspect.Parameter.KEYWORD_ONLY
    shown = [_inspect.Parameter(i["name"], positional,
                                default=None if i["optional"] else _inspect.Parameter.empty)
             for i in single]
    if every:
        shown.append(_inspect.Parameter(every[0]["name"], _inspect.Parameter.VAR_POSITIONAL))
    # Required keywords (a plane to cut with, a viewpoint) come first and
    # have no default: nothing hidden stands in for them.
    ordered = [p for p in parameters if p.get("required")] + \
        [p for p in parameters if not p.get("required")]
    shown += [_inspect.Parameter(_python_name(p["name"]), keyword,
                                 default=_inspect.Parameter.empty if p.get("required")
                                 else None if "automatic" in p else _default(p))
              for p in ordered]
    shown.append(_inspect.Parameter("progress", keyword, default=None))
    return _inspect.Signature(shown)


def _make_function(declaration):
    inputs = [i for i in declaration["inputs"] if i["command_line"]]
    single = [i for i in inputs if not i["all_objects"]]
    every = [i for i in inputs if i["all_objects"]]
    parameters = [p for p in declaration["parameters"] if p["command_line"]]
    by_python = {_python_name(p["name"]): p["name"] for p in parameters}
    automatic = {_python_name(p["name"]) for p in parameters if "automatic" in p}
    needed = [_python_name(p["name"]) for p in parameters if p.get("required")]
    op_id = declaration["id"]
    role_order = [o["name"] for o in declaration["outputs"]]
    name = _python_name(op_id)

    def function(*objects, progress=None, **keywords):
        if every:
            if not objects:
                raise TypeError(f"{name}() needs at least one object")
            given, rest = [], list(objects)
            if len(rest) == 1 and isinstance(rest[0], (list, tuple)):
                rest = list(rest[0])
        else:
            required = [i for i in single if not i["optional"]]
            if not len(required) <= len(objects) <= len(single):
                raise TypeError(
                    f"{name}() takes {len(single)} object(s) ({', '.join(i['name'] for i in single)}), "
                    f"{len(objects)} given")
            given, rest = list(objects), []
        for o in given + rest:
            if not isinstance(o, Object):
                raise TypeError(f"{name}() takes orvane.Object arguments, not {type(o).__name__}")
        missing = [key for key in needed if keywords.get(key) is None]
        if missing:
            raise TypeError(f"{name}() needs the keyword argument(s) " +
                            ", ".join(f"'{key}'" for key in missing))
        values = {}
        for key, value in keywords.items():
            if key not in by_python:
                raise TypeError(f"{name}() got an unexpected keyword argument '{key}'")
            if value is None and key in automatic:
                continue
            values[by_python[key]] = value
        answer = _run(op_id, given, rest, values, progress)
        by_role = {}
        for role, _number, obj in answer["outputs"]:
            by_role.setdefault(role, []).append(obj)
        # In the order of the declared outputs: the first is what the
        # command line's -o writes.
        made = [obj for role in role_order for obj in by_role.get(role, [])]
        made += [obj for role, objs in by_role.items() if role not in role_order for obj in objs]
        return Result(made, answer["report"], answer["texts"], answer["messages"], by_role,
                      _statistics(answer["figures"], answer["report"]))

    lines = [_python_text(op_id, declaration["help"]) + ".", ""]
    if single:
        lines.append("Objects: " + "; ".join(_describe_input(i) for i in single))
    if every:
        lines.append("Objects: any number of objects (or one list of them): " + _describe_input(every[0]))
    if parameters:
        lines.append("")
        lines.append("Keyword arguments:")
        lines.extend("  " + _describe(op_id, p) for p in parameters)
    lines.append("  progress: callable(stage, fraction, seconds); return False to cancel")
    lines.append("")
    lines.append("Returns a Result: the objects made, with .report, .statistics, .texts and "
                 ".by_role.")
    function.__name__ = name
    function.__qualname__ = name
    function.__doc__ = "\n".join(lines)
    function.__signature__ = _signature(single, every, parameters)
    function.declaration = declaration
    function.defaults = {_python_name(p["name"]): _default(p) for p in parameters
                         if "automatic" not in p and not p.get("required")}
    return function


operations = {}
for _declaration in _json.loads(_registry_json())["operations"]:
    _function = _make_function(_declaration)
    operations[_declaration["id"]] = _function
    globals()[_function.__name__] = _function
    __all__.append(_function.__name__)
del _declaration, _function


def _open3d(what):
    try:
        import open3d
    except ImportError as error:
        raise ImportError(f"orvane.{what} needs Open3D (pip install open3d), which is not "
                          f"importable: {error}") from error
    return open3d


def to_open3d(obj):
    """The object as an Open3D geometry: a TriangleMesh when it has
    triangles, else a PointCloud; normals and colours go with it where the
    object has them (colours as 0..1 floats). Open3D holds copies."""
    o3d = _open3d("to_open3d")
    points = o3d.utility.Vector3dVector(_numpy.array(obj.points, dtype=_numpy.float64))
    colours = obj.colours
    if colours is not None:
        colours = o3d.utility.Vector3dVector(_numpy.array(colours[:, :3], dtype=_numpy.float64) / 255)
    normals = obj.normals
    if normals is not None:
        normals = o3d.utility.Vector3dVector(_numpy.array(normals, dtype=_numpy.float64))
    triangles = obj.triangles
    if len(triangles):
        geometry = o3d.geometry.TriangleMesh(
            points, o3d.utility.Vector3iVector(_numpy.array(triangles, dtype=_numpy.int32)))
        if normals is not None:
            geometry.vertex_normals = normals
        if colours is not None:
            geometry.vertex_colors = colours
        return geometry
    geometry = o3d.geometry.PointCloud(points)
    if normals is not None:
        geometry.normals = normals
    if colours is not None:
        geometry.colors = colours
    return geometry


def _colours_from_floats(values):
    return _numpy.clip(_numpy.rint(_numpy.asarray(values) * 255), 0, 255).astype(_numpy.uint8)


def from_open3d(geometry, name="object"):
    """An orvane.Object of an Open3D PointCloud or TriangleMesh, with its
    normals and colours where it has them (float64 points, colours as
    uint8)."""
    o3d = _open3d("from_open3d")
    if isinstance(geometry, o3d.geometry.TriangleMesh):
        obj = Object(_numpy.asarray(geometry.vertices), _numpy.asarray(geometry.triangles),
                     name=name)
        if geometry.has_vertex_normals():
            obj.normals = _numpy.asarray(geometry.vertex_normals)
        if geometry.has_vertex_colors():
            obj.colours = _colours_from_floats(geometry.vertex_colors)
        return obj
    if isinstance(geometry, o3d.geometry.PointCloud):
        obj = Object(_numpy.asarray(geometry.points).reshape(-1, 3), name=name)
        if geometry.has_normals():
            obj.normals = _numpy.asarray(geometry.normals)
        if geometry.has_colors():
            obj.colours = _colours_from_floats(geometry.colors)
        return obj
    raise TypeError("from_open3d takes an open3d.geometry.PointCloud or TriangleMesh, not "
                    + type(geometry).__name__)


def from_mesh(mesh, name="object"):
    """An orvane.Object of any mesh with ``vertices`` (N x 3) and ``faces``
    (M x 3) arrays, such as a trimesh.Trimesh; its ``vertex_normals`` (N x 3)
    come along when it has them."""
    try:
        vertices, faces = mesh.vertices, mesh.faces
    except AttributeError as error:
        raise TypeError("from_mesh takes an object with vertices and faces arrays, not "
                        + type(mesh).__name__) from error
    obj = Object(_numpy.asarray(vertices), _numpy.asarray(faces).reshape(-1, 3), name=name)
    normals = getattr(mesh, "vertex_normals", None)
    if normals is not None:
        normals = _numpy.asarray(normals)
        if normals.shape == (len(obj.points), 3):
            obj.normals = normals
    return obj
