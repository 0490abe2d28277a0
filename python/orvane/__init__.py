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
import json as _json
import keyword as _keyword

from ._orvane import Object, OrvaneError, read, write, registry_json as _registry_json, run as _run
from ._orvane import detach_log as _detach_log

# Objects freed while Python shuts down may still log; by then the log no
# longer goes to Python.
_atexit.register(_detach_log)

__all__ = ["Object", "OrvaneError", "Result", "read", "write", "operations"]


class Result(list):
    """The objects an operation made (a list, in the order of its declared
    outputs: the first is the main result), with what else it
    handed back: ``report`` (statistics, registration figures), ``texts``
    (text outputs by role, e.g. ``texts["matrix"]``), ``messages`` and
    ``by_role`` (the objects of each declared output)."""

    def __init__(self, objects, report="", texts=None, messages=None, by_role=None):
        super().__init__(objects)
        self.report = report
        self.texts = dict(texts or {})
        self.messages = list(messages or [])
        self.by_role = dict(by_role or {})

    @property
    def first(self):
        """The first object made (None when there is none)."""
        return self[0] if self else None


def _python_name(text):
    name = text.replace("-", "_").replace(" ", "_")
    return name + "_" if _keyword.iskeyword(name) else name


def _describe(parameter):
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
    text += f"): {parameter['help']}"
    unit = parameter.get("unit")
    if unit and unit not in parameter["help"]:
        text += f" ({unit})"
    if automatic:
        text += f"; by default {automatic}"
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


def _make_function(declaration):
    inputs = [i for i in declaration["inputs"] if i["command_line"]]
    single = [i for i in inputs if not i["all_objects"]]
    every = [i for i in inputs if i["all_objects"]]
    parameters = [p for p in declaration["parameters"] if p["command_line"]]
    by_python = {_python_name(p["name"]): p["name"] for p in parameters}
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
        values = {}
        for key, value in keywords.items():
            if key not in by_python:
                raise TypeError(f"{name}() got an unexpected keyword argument '{key}'")
            values[by_python[key]] = value
        answer = _run(op_id, given, rest, values, progress)
        by_role = {}
        for role, _number, obj in answer["outputs"]:
            by_role.setdefault(role, []).append(obj)
        # In the order of the declared outputs: the first is what the
        # command line's -o writes.
        made = [obj for role in role_order for obj in by_role.get(role, [])]
        made += [obj for role, objs in by_role.items() if role not in role_order for obj in objs]
        return Result(made, answer["report"], answer["texts"], answer["messages"], by_role)

    lines = [declaration["help"] + ".", ""]
    if single:
        lines.append("Objects: " + "; ".join(_describe_input(i) for i in single))
    if every:
        lines.append("Objects: any number of objects (or one list of them): " + _describe_input(every[0]))
    if parameters:
        lines.append("")
        lines.append("Keyword arguments:")
        lines.extend("  " + _describe(p) for p in parameters)
    lines.append("  progress: callable(stage, fraction, seconds); return False to cancel")
    lines.append("")
    lines.append("Returns a Result: the objects made, with .report, .texts and .by_role.")
    function.__name__ = name
    function.__qualname__ = name
    function.__doc__ = "\n".join(lines)
    function.declaration = declaration
    function.defaults = {_python_name(p["name"]): _default(p) for p in parameters
                         if "automatic" not in p}
    return function


operations = {}
for _declaration in _json.loads(_registry_json())["operations"]:
    _function = _make_function(_declaration)
    operations[_declaration["id"]] = _function
    globals()[_function.__name__] = _function
    __all__.append(_function.__name__)
del _declaration, _function
