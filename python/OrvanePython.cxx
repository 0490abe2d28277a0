// _orvane: the C++ side of the Python module `orvane`.
//
// It offers surface objects whose points, triangles, normals and scalars are
// numpy arrays (views of VTK's arrays where their layout allows), reading
// and writing by extension, the registry's declarations as plain Python
// data, and one function that runs any registered operation. The Python
// package (orvane/__init__.py) makes one function per operation from the
// declarations; nothing here knows any one operation.

#include <C3DScene.h>
#include <CSurfaceObject.h>
#include <OperationRegistry.h>
#include <SurfaceFileIO.h>

#include <Log.h>
#include <Progress.h>
#include <VTKErrorCapture.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTriangleFilter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <regex>
#include <thread>

namespace py = pybind11;

namespace
{
using namespace orvane;

/// A surface or point set with a name: what Python sees as orvane.Object.
struct PyObject3D
{
  // Starts as an empty poly data and not as null, so the functions below use it without a check.
  // Copying a PyObject3D copies this pointer only: both then share one poly data, and just the
  // "copy" method of the Python class makes a deep copy.
  vtkSmartPointer<vtkPolyData> Data = vtkSmartPointer<vtkPolyData>::New();
  std::string Name = "object";
};

// A read-only numpy view of a VTK array (rows of its components), keeping
// the array alive for as long as the view lives.
py::array View(vtkDataArray* array, bool squeezeOneComponent)
{
  array->Register(nullptr);
  py::capsule owner(array, [](void* p) { static_cast<vtkDataArray*>(p)->UnRegister(nullptr); });
  const py::ssize_t rows = array->GetNumberOfTuples();
  const py::ssize_t columns = array->GetNumberOfComponents();
  std::vector<py::ssize_t> shape = { rows, columns };
  if (squeezeOneComponent && columns == 1)
  {
    shape = { rows };
  }
  py::array result;
  auto make = [&](auto* data) {
    using T = std::remove_pointer_t<decltype(data)>;
    std::vector<py::ssize_t> strides = { static_cast<py::ssize_t>(columns * sizeof(T)) };
    if (shape.size() == 2)
    {
      strides.push_back(sizeof(T));
    }
    return py::array(py::dtype::of<T>(), shape, strides, data, owner);
  };
  switch (array->GetDataType())
  {
    case VTK_DOUBLE:
      result = make(static_cast<double*>(array->GetVoidPointer(0)));
      break;
    case VTK_FLOAT:
      result = make(static_cast<float*>(array->GetVoidPointer(0)));
      break;
    case VTK_ID_TYPE:
      result = make(static_cast<vtkIdType*>(array->GetVoidPointer(0)));
      break;
    case VTK_INT:
      result = make(static_cast<int*>(array->GetVoidPointer(0)));
      break;
    case VTK_LONG:
      result = make(static_cast<long*>(array->GetVoidPointer(0)));
      break;
    case VTK_LONG_LONG:
      result = make(static_cast<long long*>(array->GetVoidPointer(0)));
      break;
    case VTK_UNSIGNED_CHAR:
      result = make(static_cast<unsigned char*>(array->GetVoidPointer(0)));
      break;
    default:
    {
      // Other types: a copy as doubles.
      py::array_t<double> copy(shape);
      double* out = copy.mutable_data();
      for (py::ssize_t i = 0; i < rows; ++i)
      {
        for (py::ssize_t c = 0; c < columns; ++c)
        {
          out[i * columns + c] = array->GetComponent(i, static_cast<int>(c));
        }
      }
      return copy;
    }
  }
  // Views are read-only: the object's data change only through its setters.
  py::detail::array_proxy(result.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return result;
}

// A VTK array holding a copy of a numpy array of `components` columns.
vtkSmartPointer<vtkDataArray> ArrayFrom(py::handle values, int components, const char* what)
{
  // ensure clears the Python error and gives a null array when conversion fails, so the test below
  // can raise a message that names the argument.
  py::array input = py::array::ensure(values);
  if (!input)
  {
    throw py::type_error(std::string(what) + " must be an array of numbers");
  }
  // Only float32 input stays in single precision. Everything else, integers included, is converted
  // to double, so a float64 array loses no digits.
  const bool single = input.dtype().is(py::dtype::of<float>());
  // c_style forces a gapless row-major block, copying a sliced or transposed input where needed.
  // The single memcpy below relies on that layout.
  py::array contiguous = single
    ? py::array(py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(input))
    : py::array(py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(input));
  if (!contiguous)
  {
    throw py::type_error(std::string(what) + " must be an array of numbers");
  }
  // One value per point may come as (N,) or (N, 1), since both have the same bytes once
  // contiguous. For more components the column count must match exactly. A plain number has no
  // dimension and is refused here, before shape(0) is read.
  const bool shapeOk = components == 1
    ? (contiguous.ndim() == 1 || (contiguous.ndim() == 2 && contiguous.shape(1) == 1))
    : (contiguous.ndim() == 2 && contiguous.shape(1) == components);
  if (!shapeOk)
  {
    throw py::value_error(std::string(what) + " must have shape " +
      (components == 1 ? "(N,)" : "(N, " + std::to_string(components) + ")"));
  }
  const vtkIdType rows = static_cast<vtkIdType>(contiguous.shape(0));
  vtkSmartPointer<vtkDataArray> array;
  if (single)
  {
    array = vtkSmartPointer<vtkFloatArray>::New();
  }
  else
  {
    array = vtkSmartPointer<vtkDoubleArray>::New();
  }
  array->SetNumberOfComponents(components);
  array->SetNumberOfTuples(rows);
  // The element size follows the branch taken above: 100 rows of 3 floats are 1200 bytes, and of 3
  // doubles 2400. The VTK array must have been created with the same type and sized first.
  std::memcpy(array->GetVoidPointer(0), contiguous.data(),
    static_cast<std::size_t>(rows) * components * contiguous.itemsize());
  return array;
}

// Puts a new point array in place instead of writing into the old one, so views handed out earlier
// keep showing the old positions. Normals and scalars stay attached.
void SetPoints(PyObject3D& object, py::handle values)
{
  vtkSmartPointer<vtkDataArray> array = ArrayFrom(values, 3, "points");
  // Cells refer to points by index, so while there are cells the number of points may not change:
  // fewer points would leave indices past the end. An object without points or without cells takes
  // any number of rows.
  if (object.Data->GetNumberOfPoints() > 0 &&
    array->GetNumberOfTuples() != object.Data->GetNumberOfPoints() &&
    object.Data->GetNumberOfCells() > 0)
  {
    throw py::value_error("points: " + std::to_string(array->GetNumberOfTuples()) +
      " rows, but the object's cells use " + std::to_string(object.Data->GetNumberOfPoints()) +
      " points");
  }
  vtkNew<vtkPoints> points;
  points->SetData(array);
  object.Data->SetPoints(points);
  if (object.Data->GetNumberOfCells() == 0)
  {
    GiveVertexCells(object.Data);
  }
}

// Replaces all polygons. The indices are checked against the current points, so the points have to
// be set first. The object is touched only after every index has passed, so a refused table leaves
// it as it was.
void SetTriangles(PyObject3D& object, py::handle values)
{
  auto input = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(values);
  if (!input || input.ndim() != 2 || input.shape(1) != 3)
  {
    throw py::value_error("triangles must have shape (M, 3)");
  }
  const vtkIdType count = static_cast<vtkIdType>(input.shape(0));
  const vtkIdType points = object.Data->GetNumberOfPoints();
  vtkNew<vtkIdTypeArray> offsets;
  vtkNew<vtkIdTypeArray> connectivity;
  // One more offset than triangles: the extra one marks the end of the last triangle. Two
  // triangles have the offsets 0, 3, 6 and six connectivity values.
  offsets->SetNumberOfValues(count + 1);
  connectivity->SetNumberOfValues(3 * count);
  const long long* data = input.data();
  for (vtkIdType i = 0; i < 3 * count; ++i)
  {
    // The points are numbered from 0, so with 4 points the index 3 is accepted and 4 is refused.
    if (data[i] < 0 || data[i] >= points)
    {
      throw py::value_error("triangles: index " + std::to_string(data[i]) + " is not one of the " +
        std::to_string(points) + " points");
    }
    connectivity->SetValue(i, static_cast<vtkIdType>(data[i]));
  }
  for (vtkIdType i = 0; i <= count; ++i)
  {
    offsets->SetValue(i, 3 * i);
  }
  vtkNew<vtkCellArray> polys;
  polys->SetData(offsets, connectivity);
  object.Data->SetPolys(polys);
  // Points that now belong to triangles no longer need vertex cells.
  if (count > 0)
  {
    object.Data->SetVerts(nullptr);
  }
}

// The polygons as an M x 3 table of point indices: a read-only view of the
// cell array's connectivity when every polygon is a triangle (its integer
// type: 64 bits, or 32 for a cell array stored so), else a new int64 table
// of the polygons split into triangles.
py::object Triangles(const PyObject3D& object)
{
  vtkCellArray* polys = object.Data->GetPolys();
  const vtkIdType count = polys ? polys->GetNumberOfCells() : 0;
  if (count == 0)
  {
    return py::array_t<std::int64_t>(std::vector<py::ssize_t>{ 0, 3 });
  }
  vtkDataArray* connectivity = polys->IsStorage64Bit()
    ? static_cast<vtkDataArray*>(polys->GetConnectivityArray64())
    : static_cast<vtkDataArray*>(polys->GetConnectivityArray32());
  if (connectivity->GetNumberOfValues() == 3 * count && polys->GetMaxCellSize() == 3)
  {
    // Only triangles: the connectivity is the (M, 3) table itself.
    py::array flat = View(connectivity, false);
    return flat.attr("reshape")(count, 3);
  }
  // Other polygons: split into triangles (a copy).
  vtkNew<vtkPolyData> only;
  only->SetPoints(object.Data->GetPoints());
  only->SetPolys(polys);
  vtkNew<vtkTriangleFilter> triangulate;
  triangulate->SetInputData(only);
  triangulate->PassVertsOff();
  triangulate->PassLinesOff();
  triangulate->Update();
  vtkCellArray* split = triangulate->GetOutput()->GetPolys();
  py::array_t<std::int64_t> result(std::vector<py::ssize_t>{ split->GetNumberOfCells(), 3 });
  std::int64_t* out = result.mutable_data();
  vtkNew<vtkIdList> ids;
  vtkIdType row = 0;
  for (split->InitTraversal(); split->GetNextCell(ids);)
  {
    for (int k = 0; k < 3; ++k)
    {
      out[3 * row + k] = ids->GetId(k);
    }
    ++row;
  }
  return std::move(result);
}

// Collects the one-component point arrays as views under their names. Arrays with more components,
// such as normals, are left out.
py::dict Scalars(const PyObject3D& object)
{
  py::dict result;
  vtkPointData* data = object.Data->GetPointData();
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    vtkDataArray* array = data->GetArray(i);
    // GetArray gives null for an array that is not numeric, for example one of strings; such
    // arrays are skipped.
    if (array && array->GetNumberOfComponents() == 1)
    {
      // An unnamed array is called what a legacy .vtk file of it would call
      // it.
      const std::string name = array->GetName() && *array->GetName()
        ? std::string(array->GetName())
        : (array == data->GetScalars() ? "scalars" : "array" + std::to_string(i));
      result[py::str(name)] = View(array, true);
    }
  }
  return result;
}

// Attaching a point array does not make VTK compare its length with the number of points, and code
// that reads one value per point would run past the end of a short one. Both setters of point data
// call this before they attach anything.
void CheckLength(const PyObject3D& object, vtkDataArray* array, const char* what)
{
  if (array->GetNumberOfTuples() != object.Data->GetNumberOfPoints())
  {
    throw py::value_error(std::string(what) + ": " + std::to_string(array->GetNumberOfTuples()) +
      " values for " + std::to_string(object.Data->GetNumberOfPoints()) + " points");
  }
}

// Conversion and length check come before the old array of that name is removed, so refused values
// leave the existing scalars in place.
void SetScalars(PyObject3D& object, const std::string& name, py::handle values, bool active)
{
  vtkSmartPointer<vtkDataArray> array = ArrayFrom(values, 1, "scalars");
  CheckLength(object, array, "scalars");
  array->SetName(name.c_str());
  vtkPointData* data = object.Data->GetPointData();
  data->RemoveArray(name.c_str());
  data->AddArray(array);
  if (active)
  {
    // The name picks the active array, so this has to follow SetName and AddArray.
    data->SetActiveScalars(name.c_str());
  }
}

// None takes the normals off the object; anything else must be N x 3 with one row per point.
void SetNormals(PyObject3D& object, py::handle values)
{
  if (values.is_none())
  {
    object.Data->GetPointData()->SetNormals(nullptr);
    return;
  }
  vtkSmartPointer<vtkDataArray> array = ArrayFrom(values, 3, "normals");
  CheckLength(object, array, "normals");
  array->SetName("Normals");
  object.Data->GetPointData()->SetNormals(array);
}

/// Raised for a file that cannot be read or written and an operation that
/// fails; carries the reason.
PyObject* OrvaneError = nullptr;

// Sets the Python error and throws the C++ exception that carries it through pybind11. Both steps
// need the GIL, so callers use this only after their gil_scoped_release block has ended.
[[noreturn]] void RaiseOrvaneError(const std::string& reason)
{
  PyErr_SetString(OrvaneError, reason.c_str());
  throw py::error_already_set();
}

// The level below which Python's logger "orvane" drops lines, as it was
// when the module last handed work to the library (work started later
// sees a changed level). The library then skips building those lines and
// what only they need, as it does for orvane-cli's threshold.
std::atomic<int> PythonLogThreshold{ 0 };

void FollowPythonLogLevel()
{
  try
  {
    PythonLogThreshold = py::module_::import("logging")
                           .attr("getLogger")("orvane")
                           .attr("getEffectiveLevel")()
                           .cast<int>();
  }
  catch (py::error_already_set&)
  {
    PythonLogThreshold = 0;
  }
}

std::unique_ptr<C3DScene> NewScene()
{
  FollowPythonLogLevel();
  auto scene = std::make_unique<C3DScene>();
  scene->InitScene();
  return scene;
}

// Wraps a surface of the scene without copying its data. The smart pointer holds its own
// reference, so the result outlives the scene, which the callers destroy on return.
PyObject3D TakeObject(const C3DScene& scene, int index)
{
  PyObject3D object;
  object.Data = scene.GetSurface(static_cast<unsigned int>(index))->GetPolyData();
  object.Name = scene.GetSurfaceName(static_cast<unsigned int>(index));
  return object;
}

// A path given as str, bytes or os.PathLike (pathlib.Path), as text.
std::string PathText(py::handle path)
{
  try
  {
    return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
  }
  catch (py::error_already_set&)
  {
    throw py::type_error(
      std::string("a path must be str, bytes or os.PathLike, not ") + Py_TYPE(path.ptr())->tp_name);
  }
}

std::vector<PyObject3D> Read(py::handle pathObject)
{
  const std::string path = PathText(pathObject);
  std::unique_ptr<C3DScene> scene = NewScene();
  std::string problem;
  bool read = false;
  {
    py::gil_scoped_release release;
    read = scene->ReadSurfaceFile(path, &problem);
  }
  if (!read)
  {
    RaiseOrvaneError("Could not read " + path + (problem.empty() ? "" : ": " + problem));
  }
  std::vector<PyObject3D> objects;
  for (int i = 0; i < scene->GetNumberOfObjects(); ++i)
  {
    objects.push_back(TakeObject(*scene, i));
  }
  return objects;
}

void Write(const PyObject3D& object, py::handle pathObject, bool binary, bool writeNormals,
  bool writeScalars)
{
  const std::string path = PathText(pathObject);
  std::unique_ptr<C3DScene> scene = NewScene();
  scene->NewResultObject(object.Data, object.Name, true);
  std::string problem;
  bool written = false;
  {
    py::gil_scoped_release release;
    WriteOptions options;
    options.Binary = binary;
    options.WriteNormals = writeNormals;
    options.WriteScalars = writeScalars;
    written = scene->WriteSurfaceFile(0, path, options, &problem);
  }
  if (!written)
  {
    RaiseOrvaneError("Could not write " + path + ": " + problem);
  }
}

// A declared name as Python spells it: "triangle-size-factor" is
// triangle_size_factor (a Python keyword gets a trailing underscore).
std::string PythonName(const std::string& declared)
{
  std::string name = declared;
  std::replace(name.begin(), name.end(), '-', '_');
  std::replace(name.begin(), name.end(), ' ', '_');
  if (py::module_::import("keyword").attr("iskeyword")(name).cast<bool>())
  {
    name += '_';
  }
  return name;
}

// What a command-line option of `operation` is in Python: the keyword
// (with the value a flag sets), or the output it names.
std::string PythonSpellingOf(const Operation& operation, const std::string& option)
{
  for (const ParameterDeclaration& parameter : operation.Parameters)
  {
    const std::string name = PythonName(parameter.Name);
    const bool isBool = parameter.Type == ParameterType::Bool;
    if (!parameter.NegativeFlag.empty() && option == parameter.NegativeFlag)
    {
      return name + "=False";
    }
    if (!parameter.Flag.empty() && option == parameter.Flag)
    {
      return isBool ? name + (parameter.FlagSetsFalse ? "=False" : "=True") : name;
    }
    if (option == "--" + parameter.Name)
    {
      return isBool ? name + "=True" : name;
    }
  }
  // Output files: the results' roles, for this operation or another one
  // ("as icp --matrix-out writes them").
  auto outputOf = [&option](const Operation& op) -> std::string {
    for (const OutputDeclaration& output : op.Outputs)
    {
      const std::string& flag = output.Flag;
      const std::size_t comma = flag.find(',');
      const std::string longFlag = comma == std::string::npos ? flag : flag.substr(comma + 1);
      if (!longFlag.empty() && option == longFlag)
      {
        return output.IsText ? "texts[\"" + output.Name + "\"]"
                             : "by_role[\"" + output.Name + "\"]";
      }
    }
    return std::string();
  };
  std::string spelled = outputOf(operation);
  for (const Operation& other : Operations())
  {
    if (!spelled.empty())
    {
      break;
    }
    if (!other.CommandLine.SwitchFlag.empty() && other.CommandLine.SwitchFlag == option &&
      other.SubcommandPath() == operation.SubcommandPath())
    {
      return PythonName(other.Id) + "()";
    }
    spelled = outputOf(other);
  }
  return spelled.empty() ? option : spelled;
}

// `text` (a help line or a reason) with the command-line spellings of
// `operation`'s options replaced by their Python names; "--input-type 0"
// becomes "input_type=0".
std::string PythonSpelling(const Operation& operation, const std::string& text)
{
  static const std::regex option("--[a-z][a-z0-9-]*( [-+]?[0-9][0-9.e+-]*\\b)?");
  std::string result;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
  {
    const std::smatch& match = *it;
    result.append(last, match[0].first);
    const std::string flag =
      match[0].str().substr(0, static_cast<std::size_t>(match.length(0) - match.length(1)));
    const std::string spelled = PythonSpellingOf(operation, flag);
    const std::string value = match[1].matched ? match[1].str().substr(1) : std::string();
    if (!value.empty() && spelled != flag && spelled.find('=') == std::string::npos)
    {
      result += spelled + "=" + value;
    }
    else
    {
      result += spelled + (match[1].matched ? match[1].str() : std::string());
    }
    last = match[0].second;
  }
  result.append(last, text.cend());
  return result;
}

// A Python value as the declared type; TypeError when it cannot be one.
ParameterValue ValueFromPython(const ParameterDeclaration& parameter, py::handle value)
{
  const std::string where = "parameter " + PythonName(parameter.Name);
  switch (parameter.Type)
  {
    case ParameterType::Bool:
      if (!py::isinstance<py::bool_>(value))
      {
        throw py::type_error(where + " takes True or False");
      }
      return value.cast<bool>();
    case ParameterType::Int:
      if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
      {
        throw py::type_error(where + " takes a whole number");
      }
      return value.cast<int>();
    case ParameterType::Real:
      if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)))
      {
        throw py::type_error(where + " takes a number");
      }
      return value.cast<double>();
    case ParameterType::Choice:
    {
      if (py::isinstance<py::str>(value))
      {
        const std::string name = value.cast<std::string>();
        for (std::size_t i = 0; i < parameter.Choices.size(); ++i)
        {
          if (parameter.Choices[i] == name)
          {
            return static_cast<int>(i);
          }
        }
        std::string names;
        for (const std::string& choice : parameter.Choices)
        {
          names += (names.empty() ? "" : ", ") + choice;
        }
        throw py::value_error(where + " is one of " + names + ", not " + name);
      }
      throw py::type_error(where + " takes one of its names");
    }
    case ParameterType::Vector3:
    {
      std::vector<double> v;
      try
      {
        v = value.cast<std::vector<double>>();
      }
      catch (const py::cast_error&)
      {
        throw py::type_error(where + " takes three numbers");
      }
      if (v.size() != 3)
      {
        throw py::type_error(where + " takes three numbers");
      }
      return Vector3{ v[0], v[1], v[2] };
    }
    case ParameterType::Text:
      // A file or folder may come as a pathlib.Path.
      if (py::isinstance(value, py::module_::import("os").attr("PathLike")))
      {
        return PathText(value);
      }
      if (!py::isinstance<py::str>(value))
      {
        throw py::type_error(where + " takes a text");
      }
      return value.cast<std::string>();
  }
  throw py::type_error(where + ": unknown type");
}

/// Checks one keyword value against its declaration: the converted value,
/// or TypeError / ValueError (with the declared help) when it does not fit.
ParameterValue CheckValue(const Operation& operation, const std::string& name, py::handle value)
{
  const ParameterDeclaration* parameter = operation.FindParameter(name);
  if (!parameter)
  {
    throw py::type_error(PythonName(operation.Id) + "() got an unexpected keyword argument '" +
      PythonName(name) + "'");
  }
  ParameterValue converted = ValueFromPython(*parameter, value);
  std::string why;
  if (!CheckParameterValue(*parameter, converted, why))
  {
    throw py::value_error(
      PythonName(name) + ": " + why + " (" + PythonSpelling(operation, parameter->Help) + ")");
  }
  return converted;
}

// How often the caller's thread, waiting for a run, hands the progress to
// the callback and looks for Ctrl-C.
constexpr std::chrono::milliseconds ProgressPollInterval(50);

// The keyword values converted and checked against the operation's
// declarations.
ParameterValues CheckedValues(const Operation& operation, const py::dict& keywords)
{
  ParameterValues values;
  for (const auto& item : keywords)
  {
    const std::string name = item.first.cast<std::string>();
    values[name] = CheckValue(operation, name, item.second);
  }
  return values;
}

// A scene holding copies of the inputs, then of the other objects;
// `positions` gets the inputs' places in it.
std::unique_ptr<C3DScene> SceneOfCopies(const std::vector<PyObject3D>& inputs,
  const std::vector<PyObject3D>& allObjects, std::vector<int>& positions)
{
  std::unique_ptr<C3DScene> scene = NewScene();
  for (const PyObject3D& object : inputs)
  {
    scene->NewResultObject(object.Data, object.Name);
    positions.push_back(scene->GetNumberOfObjects() - 1);
  }
  for (const PyObject3D& object : allObjects)
  {
    scene->NewResultObject(object.Data, object.Name);
  }
  return scene;
}

/// An operation running on a worker thread, with what it ended with.
class BackgroundRun
{
public:
  BackgroundRun(C3DScene& scene, const Operation& operation, const std::vector<int>& positions,
    const ParameterValues& values, Progress& progress)
    : Worker([this, &scene, &operation, &positions, &values, &progress]() {
      try
      {
        this->Result = RunOperation(scene, operation, positions, values, &progress);
      }
      catch (...)
      {
        this->Failure = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(this->Mutex);
      this->Done = true;
      this->Finished.notify_all();
    })
  {
  }

  /// Waits up to `interval` without the GIL; whether the run has ended.
  bool WaitFor(std::chrono::milliseconds interval)
  {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(this->Mutex);
    this->Finished.wait_for(lock, interval, [this] { return this->Done; });
    return this->Done;
  }

  /// Joins the worker (without the GIL) and rethrows what it threw.
  const OperationOutcome& Finish()
  {
    {
      py::gil_scoped_release release;
      this->Worker.join();
    }
    if (this->Failure)
    {
      std::rethrow_exception(this->Failure);
    }
    return this->Result;
  }

private:
  // Declared before the worker, which uses them from its first moment.
  OperationOutcome Result;
  std::exception_ptr Failure;
  std::mutex Mutex;
  std::condition_variable Finished;
  bool Done = false;
  std::thread Worker;
};

/// How the wait for a run went on the caller's side.
struct WaitOutcome
{
  bool Interrupted = false; ///< Ctrl-C came
  py::object CallbackError; ///< the callback's exception, raised after the run
  std::string LastStage;    ///< the progress last handed to the callback
  double LastFraction = -1;
};

// Hands the progress to the callback when it has moved on since the last
// time; a callback that returns False, or raises, cancels the run.
void ReportProgress(py::object& callback, Progress& progress, WaitOutcome& wait)
{
  const ProgressState state = progress.GetState();
  if (state.Stage == wait.LastStage && state.Fraction == wait.LastFraction)
  {
    return;
  }
  wait.LastStage = state.Stage;
  wait.LastFraction = state.Fraction;
  try
  {
    py::object answer = callback(state.Stage, state.Fraction, state.Elapsed);
    if (!answer.is_none() && !answer.cast<bool>())
    {
      progress.RequestCancel();
    }
  }
  catch (py::error_already_set& e)
  {
    // The callback's own exception cancels the run and is raised
    // afterwards.
    wait.CallbackError = py::reinterpret_borrow<py::object>(e.value());
    progress.RequestCancel();
  }
}

// Waits for the run to end: the caller's thread waits without the GIL, and
// every ProgressPollInterval hands the progress to the callback and looks
// for Ctrl-C (which cancels the run).
WaitOutcome WaitForRun(BackgroundRun& run, Progress& progress, py::object& callback)
{
  WaitOutcome wait;
  while (!run.WaitFor(ProgressPollInterval))
  {
    if (PyErr_CheckSignals() != 0)
    {
      wait.Interrupted = true;
      PyErr_Clear();
      progress.RequestCancel();
    }
    if (!callback.is_none() && !progress.IsCancelled())
    {
      ReportProgress(callback, progress, wait);
    }
  }
  return wait;
}

// Raises what ended the run early in Python: KeyboardInterrupt after
// Ctrl-C, else the callback's exception.
void RaiseInterruption(const WaitOutcome& wait)
{
  if (wait.Interrupted)
  {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  if (wait.CallbackError)
  {
    PyErr_SetObject(
      reinterpret_cast<PyObject*>(Py_TYPE(wait.CallbackError.ptr())), wait.CallbackError.ptr());
    throw py::error_already_set();
  }
}

// Whether any of the objects holds its points as doubles.
bool AnyDoublePoints(const std::vector<PyObject3D>& objects)
{
  return std::any_of(objects.begin(), objects.end(), [](const PyObject3D& object) {
    return object.Data->GetPoints() && object.Data->GetPoints()->GetDataType() == VTK_DOUBLE;
  });
}

// Single-precision points of a result made from double points as doubles
// again: results keep the precision of their input. (Filters that store
// their output in single precision have rounded it; nothing else is lost.)
void KeepDoublePoints(PyObject3D& object)
{
  vtkPoints* points = object.Data->GetPoints();
  if (!points || points->GetDataType() == VTK_DOUBLE)
  {
    return;
  }
  vtkNew<vtkPoints> doubles;
  doubles->SetDataTypeToDouble();
  doubles->SetNumberOfPoints(points->GetNumberOfPoints());
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    doubles->SetPoint(i, points->GetPoint(i));
  }
  object.Data->SetPoints(doubles);
}

// The run's result as Python sees it, its objects taken from `scene`;
// `doublePoints`: the inputs held double points.
py::dict AnswerOf(const Operation& operation, const OperationOutcome& result, const C3DScene& scene,
  bool doublePoints)
{
  py::list outputs;
  for (const OperationOutput& made : result.Outputs)
  {
    PyObject3D object = TakeObject(scene, made.Index);
    if (doublePoints)
    {
      KeepDoublePoints(object);
    }
    outputs.append(py::make_tuple(made.Role, made.Number, object));
  }
  py::list messages;
  for (const std::string& message : result.Messages)
  {
    messages.append(PythonSpelling(operation, message));
  }
  py::dict answer;
  answer["outputs"] = outputs;
  answer["report"] = result.Report;
  answer["figures"] = result.Figures;
  answer["texts"] = result.Texts;
  answer["messages"] = messages;
  answer["cancelled"] = result.Cancelled;
  return answer;
}

/// Runs an operation on copies of the given objects. Progress reaches
/// `callback(stage, fraction, elapsed)` in the calling thread; a callback
/// that returns False, or Ctrl-C, cancels the run. Returns
/// {"outputs": [(role, number, Object)], "report", "figures", "texts",
/// "messages"}.
py::dict Run(const std::string& id, const std::vector<PyObject3D>& inputs,
  const std::vector<PyObject3D>& allObjects, const py::dict& keywords, py::object callback)
{
  const Operation* operation = FindOperation(id);
  if (!operation)
  {
    throw py::value_error("Unknown operation " + id);
  }
  const ParameterValues values = CheckedValues(*operation, keywords);

  // The operation works on copies, so the caller's objects stay as they
  // were whatever it does.
  std::vector<int> positions;
  std::unique_ptr<C3DScene> scene = SceneOfCopies(inputs, allObjects, positions);

  Progress progress;
  BackgroundRun run(*scene, *operation, positions, values, progress);
  const WaitOutcome wait = WaitForRun(run, progress, callback);
  const OperationOutcome& result = run.Finish();
  RaiseInterruption(wait);
  if (!result.Succeeded)
  {
    RaiseOrvaneError(PythonSpelling(*operation, result.Reason));
  }
  return AnswerOf(
    *operation, result, *scene, AnyDoublePoints(inputs) || AnyDoublePoints(allObjects));
}

// The levels of Python's `logging` (DEBUG, INFO, WARNING, ERROR) for
// LogLevel's Debug, Info, Warning and Error.
constexpr int PythonLogLevels[] = { 10, 20, 30, 40 };

/// The library's log lines go to Python's `logging` (logger "orvane").
class PythonLogSink : public LogSink
{
public:
  bool Wants(LogLevel level) const override
  {
    return PythonLogLevels[static_cast<int>(level)] >= PythonLogThreshold;
  }

  void Write(LogLevel level, const std::string& text) override
  {
    if (!Py_IsInitialized())
    {
      return;
    }
    py::gil_scoped_acquire acquire;
    try
    {
      py::object logger = py::module_::import("logging").attr("getLogger")("orvane");
      logger.attr("log")(PythonLogLevels[static_cast<int>(level)], text);
    }
    catch (py::error_already_set&)
    {
      // A log line must never raise into the work that wrote it.
    }
  }
};
// orvane.Object(points=None, triangles=None, normals=None, scalars=None,
// name="object"); the first of the scalars is the active one.
PyObject3D MakeObject(py::object points, py::object triangles, py::object normals,
  py::object scalars, const std::string& name)
{
  PyObject3D object;
  object.Name = name;
  if (!points.is_none())
  {
    SetPoints(object, points);
  }
  if (!triangles.is_none())
  {
    SetTriangles(object, triangles);
  }
  if (!normals.is_none())
  {
    SetNormals(object, normals);
  }
  if (!scalars.is_none())
  {
    bool first = true;
    for (const auto& item : scalars.cast<py::dict>())
    {
      SetScalars(object, item.first.cast<std::string>(), item.second, first);
      first = false;
    }
  }
  return object;
}

// The points as a read-only view, or an empty 0 x 3 array.
py::object Points(const PyObject3D& o)
{
  if (!o.Data->GetPoints())
  {
    return py::array_t<double>(std::vector<py::ssize_t>{ 0, 3 });
  }
  return View(o.Data->GetPoints()->GetData(), false);
}

// The point normals as a read-only view, or None.
py::object Normals(const PyObject3D& o)
{
  vtkDataArray* normals = o.Data->GetPointData()->GetNormals();
  return normals ? py::object(View(normals, false)) : py::none();
}

// The name of the active scalars (as Scalars calls an unnamed one), or None.
py::object ActiveScalars(const PyObject3D& o)
{
  vtkDataArray* s = o.Data->GetPointData()->GetScalars();
  if (!s)
  {
    return py::none();
  }
  return py::str(s->GetName() && *s->GetName() ? s->GetName() : "scalars");
}

// The point colours: an unsigned char array of 3 (RGB) or 4 (RGBA)
// components, the active scalars first; null when there is none.
vtkDataArray* ColourArray(const PyObject3D& o)
{
  vtkPointData* data = o.Data->GetPointData();
  auto isColour = [](vtkDataArray* array) {
    return array && array->GetDataType() == VTK_UNSIGNED_CHAR &&
      (array->GetNumberOfComponents() == 3 || array->GetNumberOfComponents() == 4);
  };
  if (isColour(data->GetScalars()))
  {
    return data->GetScalars();
  }
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    if (isColour(data->GetArray(i)))
    {
      return data->GetArray(i);
    }
  }
  return nullptr;
}

py::object Colours(const PyObject3D& o)
{
  vtkDataArray* colours = ColourArray(o);
  return colours ? py::object(View(colours, false)) : py::none();
}

// Sets the colours (N x 3 or N x 4 values 0..255) as the active scalars
// "Colors", as the readers name them; None removes them.
void SetColours(PyObject3D& o, py::handle values)
{
  vtkPointData* data = o.Data->GetPointData();
  if (vtkDataArray* old = ColourArray(o))
  {
    data->RemoveArray(old->GetName());
    if (data->GetScalars() == old)
    {
      data->SetScalars(nullptr);
    }
  }
  if (values.is_none())
  {
    return;
  }
  py::array input = py::array::ensure(values);
  if (!input || !(input.dtype().kind() == 'u' || input.dtype().kind() == 'i'))
  {
    throw py::type_error("colours must be whole numbers 0..255 (uint8)");
  }
  auto bytes = py::array_t<unsigned char, py::array::c_style | py::array::forcecast>::ensure(input);
  if (!bytes || bytes.ndim() != 2 || (bytes.shape(1) != 3 && bytes.shape(1) != 4))
  {
    throw py::value_error("colours must have shape (N, 3) or (N, 4)");
  }
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("Colors");
  colours->SetNumberOfComponents(static_cast<int>(bytes.shape(1)));
  colours->SetNumberOfTuples(static_cast<vtkIdType>(bytes.shape(0)));
  CheckLength(o, colours, "colours");
  std::memcpy(colours->GetVoidPointer(0), bytes.data(), static_cast<std::size_t>(bytes.size()));
  data->SetScalars(colours);
}

// The object as bytes for pickle: its name and a binary VTK XML poly data
// document (appended raw data, no compression), which keeps every array
// with its type, name and role.
py::tuple ObjectState(const PyObject3D& o)
{
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(o.Data);
  writer->WriteToOutputStringOn();
  writer->SetDataModeToAppended();
  writer->EncodeAppendedDataOff();
  writer->SetCompressorTypeToNone();
  writer->SetHeaderTypeToUInt64();
  VTKErrorCapture capture;
  capture.Watch(writer);
  if (writer->Write() != 1 || capture.HasError())
  {
    RaiseOrvaneError("Could not pickle " + o.Name + ": " + capture.FirstError("write failed"));
  }
  return py::make_tuple(o.Name, py::bytes(writer->GetOutputString()));
}

PyObject3D ObjectFromState(const py::tuple& state)
{
  if (state.size() != 2)
  {
    throw py::value_error("not a pickled orvane.Object");
  }
  PyObject3D o;
  o.Name = state[0].cast<std::string>();
  vtkNew<vtkXMLPolyDataReader> reader;
  reader->ReadFromInputStringOn();
  reader->SetInputString(state[1].cast<std::string>());
  std::string problem;
  if (!UpdateFilter(reader, "reading the pickled object", problem))
  {
    RaiseOrvaneError("Could not unpickle " + o.Name + ": " + problem);
  }
  o.Data->ShallowCopy(reader->GetOutput());
  return o;
}

// A deep copy that shares no VTK data with `o`.
PyObject3D CopyObject(const PyObject3D& o)
{
  PyObject3D copy;
  copy.Data->DeepCopy(o.Data);
  copy.Name = o.Name;
  return copy;
}

std::string Represent(const PyObject3D& o)
{
  return "<orvane.Object '" + o.Name + "': " + std::to_string(o.Data->GetNumberOfPoints()) +
    " points, " + std::to_string(o.Data->GetNumberOfPolys()) + " polygons>";
}

// Declares orvane.Object: its constructor, properties and methods.
void BindObject(py::module_& m)
{
  py::class_<PyObject3D>(m, "Object",
    "A surface or point set: points (N x 3), triangles (M x 3), normals, named scalars")
    .def(py::init(&MakeObject), py::arg("points") = py::none(), py::arg("triangles") = py::none(),
      py::arg("normals") = py::none(), py::arg("scalars") = py::none(), py::arg("name") = "object")
    .def_readwrite("name", &PyObject3D::Name)
    .def_property("points", &Points, &SetPoints,
      "The points, N x 3 (a read-only view; assign a new array to change them)")
    .def_property("triangles", &Triangles, &SetTriangles,
      "The polygons as triangles, M x 3 point indices. When every polygon is a triangle, a "
      "read-only view of the object's own connectivity (int64; int32 for cells stored in 32 "
      "bits); otherwise a new int64 array of the polygons split into triangles (a copy, which "
      "changes nothing in the object). points[triangles] gives the corners.")
    .def_property("normals", &Normals, &SetNormals, "The point normals, N x 3, or None")
    .def_property_readonly(
      "scalars", &Scalars, "The one-component point arrays by name (read-only views)")
    .def_property_readonly(
      "active_scalars", &ActiveScalars, "The name of the scalars used for colouring, or None")
    .def("set_scalars", &SetScalars, py::arg("name"), py::arg("values"), py::arg("active") = true,
      "Adds or replaces a point array of one value per point")
    .def_property_readonly(
      "number_of_points", [](const PyObject3D& o) { return o.Data->GetNumberOfPoints(); })
    .def_property_readonly(
      "number_of_cells", [](const PyObject3D& o) { return o.Data->GetNumberOfCells(); })
    .def_property("colours", &Colours, &SetColours,
      "The point colours, N x 3 (RGB) or N x 4 (RGBA) uint8 (a read-only view), or None")
    .def("copy", &CopyObject, "A copy that shares nothing with this object")
    .def(py::pickle(&ObjectState, &ObjectFromState))
    .def("__repr__", &Represent);
}

// Declares the module's functions: reading, writing, the registry and runs.
void BindFunctions(py::module_& m)
{
  m.def("read", &Read, py::arg("path"),
    "Reads a surface file by its extension into a list of objects (an OBJ file with several "
    "materials gives one per material). Raises OrvaneError with the reason when it cannot.");
  m.def("write", &Write, py::arg("object"), py::arg("path"), py::arg("binary") = false,
    py::arg("write_normals") = false, py::arg("write_scalars") = false,
    "Writes an object by the file's extension, whole or not at all (an existing file is "
    "replaced only when the new one is complete). Raises OrvaneError with the reason.");
  m.def(
    "python_text",
    [](const std::string& id, const std::string& text) {
      const Operation* operation = FindOperation(id);
      return operation ? PythonSpelling(*operation, text) : text;
    },
    py::arg("id"), py::arg("text"),
    "The text with the command-line options of the operation spelt as Python keywords");
  m.def("registry_json", &RegistryJson,
    "Every registered operation's declaration, as `orvane-cli ops --json` prints it");
  m.def(
    "detach_log", [] { SetLogSink(nullptr); },
    "Stops sending the library's log to Python (at exit, before Python ends)");
  m.def("run", &Run, py::arg("id"), py::arg("inputs"), py::arg("all_objects"), py::arg("values"),
    py::arg("callback") = py::none(), "Runs a registered operation on copies of the objects");
}
} // namespace

PYBIND11_MODULE(_orvane, m)
{
  m.doc() = "Orvane's surfaces, files and operations (the C++ side of the orvane package)";
  m.attr("__version__") = ORVANE_VERSION;

  OrvaneError = PyErr_NewException("orvane.OrvaneError", PyExc_RuntimeError, nullptr);
  m.attr("OrvaneError") = py::handle(OrvaneError);

  static std::shared_ptr<LogSink> sink = std::make_shared<PythonLogSink>();
  SetLogSink(sink);
  RouteVTKOutputToLog();

  BindObject(m);
  BindFunctions(m);
}
