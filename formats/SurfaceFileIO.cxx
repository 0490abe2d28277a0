#include "SurfaceFileIO.h"

#include "CLandmarkCollection.h"
#include "GLTFFile.h"
#include "InputFileChecks.h"
#include "LASFile.h"
#include "OBJWriter.h"
#include "OFFFile.h"
#include "PCDFile.h"
#include "PLYCheck.h"
#include "PLYReader.h"
#include "PLYWriter.h"
#include "TextPointFiles.h"

#include <AtomicFileWrite.h>
#include <ClassicNumbers.h>
#include <Log.h>
#include <VTKErrorCapture.h>

#include <vtk3DMDTxtReader.h>
#include <vtkAlgorithm.h>
#include <vtkARANZReader.h>
#include <vtkARANZWriter.h>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkDataReader.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOBJReader.h>
#include <vtkOutputWindow.h>
#include <vtkParallelPolyDataWriter.h>
#include <vtkPLYReader.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataTextReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkRawPolyWriter.h>
#include <vtkShortArray.h>
#include <vtkSignedCharArray.h>
#include <vtkSMPTools.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedIntArray.h>
#include <vtkUnsignedShortArray.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace orvane
{
namespace
{
// What a reader or writer run came to: null data (reading) or false
// (writing) with the reason.
struct Outcome
{
  vtkSmartPointer<vtkPolyData> Data;
  std::string Problem;
};

Outcome Refused(const std::string& problem)
{
  return { nullptr, problem };
}

// The errors of a capture as one line.
std::string Joined(const std::vector<std::string>& messages)
{
  std::string text;
  for (const std::string& message : messages)
  {
    text += (text.empty() ? "" : "; ") + message;
  }
  return text;
}

enum class Acceptance
{
  HasPoints, ///< the output must hold at least one point
  NoError,   ///< any output the reader produced without reporting an error
};

// Notes whether any warning passes through VTK's output window while it is
// installed, and hands every text on to the window it replaced.
class WarningRecorder : public vtkOutputWindow
{
public:
  static WarningRecorder* New();
  vtkTypeMacro(WarningRecorder, vtkOutputWindow);

  void DisplayText(const char* text) override { this->Previous->DisplayText(text); }
  void DisplayErrorText(const char* text) override { this->Previous->DisplayErrorText(text); }
  void DisplayWarningText(const char* text) override
  {
    this->Warned = true;
    this->Previous->DisplayWarningText(text);
  }
  void DisplayGenericWarningText(const char* text) override
  {
    this->Warned = true;
    this->Previous->DisplayGenericWarningText(text);
  }
  void DisplayDebugText(const char* text) override { this->Previous->DisplayDebugText(text); }

  vtkSmartPointer<vtkOutputWindow> Previous;
  bool Warned = false;
};
vtkStandardNewMacro(WarningRecorder);

// Installs a WarningRecorder for the lifetime of the object.
class ScopedWarningRecorder
{
public:
  ScopedWarningRecorder()
  {
    this->Recorder->Previous = vtkOutputWindow::GetInstance();
    vtkOutputWindow::SetInstance(this->Recorder);
  }
  ~ScopedWarningRecorder() { vtkOutputWindow::SetInstance(this->Recorder->Previous); }
  bool Warned() const { return this->Recorder->Warned; }

private:
  vtkNew<WarningRecorder> Recorder;
};

// The legacy reader reports data that ends early or does not match its
// declaration only as a warning (some of them not even through the reader
// object), and hands out the partly filled arrays. Such data is refused.
template<typename Reader>
bool WarningsMeanFailure()
{
  return std::is_base_of<vtkDataReader, Reader>::value;
}

// Runs a VTK poly data reader and applies the acceptance rule.
template<typename Reader>
Outcome RunReader(const std::string& path, Acceptance acceptance)
{
  std::unique_ptr<ScopedWarningRecorder> warnings;
  if (WarningsMeanFailure<Reader>())
  {
    warnings = std::make_unique<ScopedWarningRecorder>();
  }
  vtkNew<Reader> reader;
  orvane::VTKErrorCapture errors;
  errors.Watch(reader);
  reader->SetFileName(path.c_str());
  try
  {
    reader->Update();
  }
  catch (const std::bad_alloc&)
  {
    return Refused("not enough memory");
  }
  vtkPolyData* output = reader->GetOutput();
  if (!output)
  {
    return Refused(errors.FirstError("the reader produced nothing"));
  }
  for (const std::string& warning : errors.GetWarnings())
  {
    orvane::LogWarning() << path << ": " << warning;
  }
  const bool warned = !errors.GetWarnings().empty() || (warnings && warnings->Warned());
  if (warned && WarningsMeanFailure<Reader>())
  {
    return Refused(errors.GetWarnings().empty() ? "the reader warned of damaged data"
                                                : Joined(errors.GetWarnings()));
  }
  if (acceptance == Acceptance::HasPoints && output->GetNumberOfPoints() < 1)
  {
    return Refused(errors.HasError() ? Joined(errors.GetErrors()) : "no points could be read");
  }
  if (acceptance == Acceptance::NoError && errors.HasError())
  {
    return Refused(Joined(errors.GetErrors()));
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(output);
  return { result, std::string() };
}

using ReaderFunction = std::function<Outcome(const std::string&)>;

// Text point lists: accepted when the reader does not report a failure,
// whatever it produced (a five- or eight-field file gives an empty cloud).
Outcome ReadTextPoints(const std::string& path)
{
  vtkNew<vtkPolyDataTextReader> reader;
  orvane::VTKErrorCapture errors;
  errors.Watch(reader);
  reader->SetFileName(path.c_str());
  try
  {
    reader->Update();
  }
  catch (const std::bad_alloc&)
  {
    return Refused("not enough memory");
  }
  if (reader->GetReadFailure() || !reader->GetOutput())
  {
    return Refused(errors.HasError() ? Joined(errors.GetErrors()) : "not a text point list");
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(reader->GetOutput());
  return { result, std::string() };
}

// MeshLab picked-point files: the landmarks become a point cloud; a file
// without landmarks is a failed read.
Outcome ReadLandmarks(const std::string& path)
{
  CLandmarkCollection landmarks;
  if (!landmarks.ReadLandmarkFile(path))
  {
    return Refused("no landmarks could be read");
  }
  return { landmarks.GetLandmarksAsPolyData(), std::string() };
}

// A VTK array of the type a PLY property is stored in.
vtkSmartPointer<vtkDataArray> ArrayFor(PLYValueType type)
{
  switch (type)
  {
    case PLYValueType::Int8:
      return vtkSmartPointer<vtkSignedCharArray>::New();
    case PLYValueType::UInt8:
      return vtkSmartPointer<vtkUnsignedCharArray>::New();
    case PLYValueType::Int16:
      return vtkSmartPointer<vtkShortArray>::New();
    case PLYValueType::UInt16:
      return vtkSmartPointer<vtkUnsignedShortArray>::New();
    case PLYValueType::Int32:
      return vtkSmartPointer<vtkIntArray>::New();
    case PLYValueType::UInt32:
      return vtkSmartPointer<vtkUnsignedIntArray>::New();
    case PLYValueType::Float32:
      return vtkSmartPointer<vtkFloatArray>::New();
    case PLYValueType::Float64:
      break;
  }
  return vtkSmartPointer<vtkDoubleArray>::New();
}

// PLY through our decoder of the common files or else VTK's reader, plus
// the vertex and face properties VTK's reader leaves out, as point and cell
// arrays of their names and types ("name", "name_1", "name_2" of one type
// together as the components of one array). Without other scalars, the
// first one-component point array colours the object.
Outcome ReadPLY(const std::string& path)
{
  Outcome outcome;
  std::vector<PLYExtraProperty> extras;
  if (DecodePLYFile(path, outcome.Data, extras) == PLYDecoding::NotCovered)
  {
    const std::string cannot = WhyVTKCannotReadPLY(path);
    if (!cannot.empty())
    {
      return Refused(cannot);
    }
    outcome = RunReader<vtkPLYReader>(path, Acceptance::HasPoints);
    if (!outcome.Data)
    {
      return outcome;
    }
    std::string why;
    if (!ReadPLYExtraProperties(path, extras, why))
    {
      return Refused(why);
    }
  }
  vtkPolyData* data = outcome.Data;
  // Double coordinates replace VTK's single-precision points.
  const auto coordinate = [&extras](const char* name) {
    return std::find_if(extras.begin(), extras.end(),
      [name](const PLYExtraProperty& e) { return e.Element == "vertex" && e.Name == name; });
  };
  const auto x = coordinate("x"), y = coordinate("y"), z = coordinate("z");
  if (x != extras.end() && y != extras.end() && z != extras.end() &&
    static_cast<vtkIdType>(x->Values.size()) == data->GetNumberOfPoints())
  {
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    points->SetNumberOfPoints(data->GetNumberOfPoints());
    for (vtkIdType p = 0; p < data->GetNumberOfPoints(); ++p)
    {
      const std::size_t i = static_cast<std::size_t>(p);
      points->SetPoint(p, x->Values[i], y->Values[i], z->Values[i]);
    }
    data->SetPoints(points);
  }
  extras.erase(std::remove_if(extras.begin(), extras.end(),
                 [](const PLYExtraProperty& e) {
                   return e.Element == "vertex" &&
                     (e.Name == "x" || e.Name == "y" || e.Name == "z");
                 }),
    extras.end());
  // Edges become line cells, before the polygons in the cell order; their
  // other values join the faces' of the same name as cell arrays (line
  // values first), or are cell arrays of their own.
  std::map<std::string, std::vector<double>> edgeValues;
  std::map<std::string, PLYValueType> edgeTypes;
  for (PLYExtraProperty& e : extras)
  {
    if (e.Element == "edge")
    {
      edgeValues[e.Name] = std::move(e.Values);
      edgeTypes[e.Name] = e.Type;
    }
  }
  extras.erase(std::remove_if(extras.begin(), extras.end(),
                 [](const PLYExtraProperty& e) { return e.Element == "edge"; }),
    extras.end());
  vtkIdType edges = 0;
  if (edgeValues.count("vertex1") && edgeValues.count("vertex2"))
  {
    const std::vector<double>& a = edgeValues["vertex1"];
    const std::vector<double>& b = edgeValues["vertex2"];
    vtkNew<vtkCellArray> lines;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
    {
      const double points = static_cast<double>(data->GetNumberOfPoints());
      if (!(a[k] >= 0 && b[k] >= 0 && a[k] < points && b[k] < points))
      {
        return Refused(
          "edge " + std::to_string(k) + " of the PLY file joins a vertex it does not have");
      }
      const vtkIdType ends[2] = { static_cast<vtkIdType>(a[k]), static_cast<vtkIdType>(b[k]) };
      lines->InsertNextCell(2, ends);
    }
    edges = lines->GetNumberOfCells();
    edgeValues.erase("vertex1");
    edgeValues.erase("vertex2");
    if (edges > 0 && data->GetNumberOfVerts() == 0)
    {
      // The faces' own cell arrays (colours) get line tuples first.
      vtkCellData* cells = data->GetCellData();
      for (int k = 0; k < cells->GetNumberOfArrays(); ++k)
      {
        vtkDataArray* old = cells->GetArray(k);
        if (!old || old->GetNumberOfTuples() != data->GetNumberOfPolys())
        {
          continue;
        }
        vtkSmartPointer<vtkDataArray> padded;
        padded.TakeReference(old->NewInstance());
        padded->SetName(old->GetName());
        padded->SetNumberOfComponents(old->GetNumberOfComponents());
        padded->SetNumberOfTuples(edges + old->GetNumberOfTuples());
        padded->Fill(0);
        for (vtkIdType t = 0; t < old->GetNumberOfTuples(); ++t)
        {
          padded->SetTuple(edges + t, t, old);
        }
        const bool scalars = cells->GetScalars() == old;
        cells->RemoveArray(k);
        cells->AddArray(padded);
        if (scalars)
        {
          cells->SetActiveScalars(padded->GetName());
        }
        --k;
      }
      data->SetLines(lines);
    }
    else
    {
      edges = 0;
    }
  }
  for (std::size_t i = 0; i < extras.size();)
  {
    const PLYExtraProperty& first = extras[i];
    std::size_t components = 1;
    while (i + components < extras.size() && extras[i + components].Element == first.Element &&
      extras[i + components].Type == first.Type &&
      extras[i + components].Name == first.Name + "_" + std::to_string(components))
    {
      ++components;
    }
    const bool vertex = first.Element == "vertex";
    const vtkIdType expected =
      vertex ? data->GetNumberOfPoints() : edges + data->GetNumberOfPolys();
    if (expected == 0)
    {
      // Nothing to hold values: a point set's points get vertex cells of
      // their own later, which face values do not describe.
      i += components;
      continue;
    }
    const vtkIdType given = static_cast<vtkIdType>(first.Values.size()) + (vertex ? 0 : edges);
    if (given != expected || (!vertex && data->GetNumberOfCells() != expected))
    {
      LogWarning() << "The PLY property " << first.Name << " of " << path
                   << " does not match what was read; it is left out";
      i += components;
      continue;
    }
    vtkSmartPointer<vtkDataArray> array = ArrayFor(first.Type);
    array->SetName(first.Name.c_str());
    array->SetNumberOfComponents(static_cast<int>(components));
    array->SetNumberOfTuples(expected);
    const vtkIdType before = vertex ? 0 : edges;
    for (std::size_t c = 0; c < components; ++c)
    {
      const std::vector<double>& values = extras[i + c].Values;
      const auto edge = vertex ? edgeValues.end() : edgeValues.find(extras[i + c].Name);
      for (vtkIdType t = 0; t < before; ++t)
      {
        const bool known =
          edge != edgeValues.end() && static_cast<vtkIdType>(edge->second.size()) == edges;
        array->SetComponent(
          t, static_cast<int>(c), known ? edge->second[static_cast<std::size_t>(t)] : 0.0);
      }
      for (vtkIdType t = before; t < expected; ++t)
      {
        array->SetComponent(t, static_cast<int>(c), values[static_cast<std::size_t>(t - before)]);
      }
      if (edge != edgeValues.end())
      {
        edgeValues.erase(edge);
      }
    }
    vtkDataSetAttributes* attributes = vertex
      ? static_cast<vtkDataSetAttributes*>(data->GetPointData())
      : static_cast<vtkDataSetAttributes*>(data->GetCellData());
    attributes->AddArray(array);
    if (vertex && components == 1 && !attributes->GetScalars())
    {
      attributes->SetActiveScalars(first.Name.c_str());
    }
    i += components;
  }
  // Values only the edges have: cell arrays whose polygon tuples are 0
  // ("name", "name_1", ... of one type as the components of one array).
  for (auto it = edgeValues.begin(); edges > 0 && it != edgeValues.end();)
  {
    const std::string name = it->first;
    std::size_t components = 1;
    while (edgeValues.count(name + "_" + std::to_string(components)) &&
      edgeTypes[name + "_" + std::to_string(components)] == edgeTypes[name])
    {
      ++components;
    }
    vtkSmartPointer<vtkDataArray> array = ArrayFor(edgeTypes[name]);
    array->SetName(name.c_str());
    array->SetNumberOfComponents(static_cast<int>(components));
    array->SetNumberOfTuples(data->GetNumberOfCells());
    array->Fill(0);
    for (std::size_t c = 0; c < components; ++c)
    {
      const std::vector<double>& values =
        edgeValues[c == 0 ? name : name + "_" + std::to_string(c)];
      for (vtkIdType t = 0; t < edges && t < static_cast<vtkIdType>(values.size()); ++t)
      {
        array->SetComponent(t, static_cast<int>(c), values[static_cast<std::size_t>(t)]);
      }
    }
    data->GetCellData()->AddArray(array);
    for (std::size_t c = 0; c < components; ++c)
    {
      edgeValues.erase(c == 0 ? name : name + "_" + std::to_string(c));
    }
    it = edgeValues.begin();
  }
  return outcome;
}

// Readers that are plain functions giving the data or a reason.
Outcome Refusable(vtkSmartPointer<vtkPolyData> data, const std::string& why)
{
  return { data, data ? std::string() : why };
}

Outcome ReadColumns(const std::string& path)
{
  std::string why;
  vtkSmartPointer<vtkPolyData> data = ReadTextPointFile(path, FileExtension(path), why);
  return Refusable(data, why);
}

Outcome ReadOFF(const std::string& path)
{
  std::string why;
  vtkSmartPointer<vtkPolyData> data = ReadOFFFile(path, why);
  return Refusable(data, why);
}

Outcome ReadGLTF(const std::string& path)
{
  std::string why;
  vtkSmartPointer<vtkPolyData> data = ReadGLTFFile(path, why);
  return Refusable(data, why);
}

const std::map<std::string, ReaderFunction>& ReadDispatch()
{
  static const std::map<std::string, ReaderFunction> table = {
    { "vtk",
      [](const std::string& p) { return RunReader<vtkPolyDataReader>(p, Acceptance::HasPoints); } },
    // A VTP file is taken whatever it holds, as long as it could be read.
    { "vtp",
      [](
        const std::string& p) { return RunReader<vtkXMLPolyDataReader>(p, Acceptance::NoError); } },
    { "stl",
      [](const std::string& p) { return RunReader<vtkSTLReader>(p, Acceptance::HasPoints); } },
    { "obj",
      [](const std::string& p) { return RunReader<vtkOBJReader>(p, Acceptance::HasPoints); } },
    { "ply", ReadPLY },
    { "aranz",
      [](const std::string& p) { return RunReader<vtkARANZReader>(p, Acceptance::HasPoints); } },
    { "3dmtxt",
      [](const std::string& p) { return RunReader<vtk3DMDTxtReader>(p, Acceptance::HasPoints); } },
    { "dat", ReadTextPoints },
    { "csv", ReadTextPoints },
    { "pts", ReadTextPoints },
    { "txt", ReadTextPoints },
    { "anno", ReadTextPoints },
    { "pp", ReadLandmarks },
    { "xyz", ReadColumns },
    { "xyzn", ReadColumns },
    { "xyzrgb", ReadColumns },
    { "pwn", ReadColumns },
    { "asc", ReadColumns },
    { "off", ReadOFF },
    { "pcd",
      [](const std::string& p) {
        std::string why;
        vtkSmartPointer<vtkPolyData> data = ReadPCDFile(p, why);
        return Outcome{ data, why };
      } },
    { "las",
      [](const std::string& p) {
        std::string why;
        vtkSmartPointer<vtkPolyData> data = ReadLASFile(p, why);
        return Outcome{ data, why };
      } },
    // No library for these in reach: refused with how to convert them.
    { "laz",
      [](const std::string&) {
        return Outcome{ nullptr, LAZRefusal() };
      } },
    { "e57",
      [](const std::string&) {
        return Outcome{ nullptr, E57Refusal() };
      } },
    { "gltf", ReadGLTF },
    { "glb", ReadGLTF },
  };
  return table;
}

using WriterFunction =
  std::function<bool(const std::string&, vtkPolyData*, const SurfaceWriteOptions&)>;

// The reason of the last failed writer run on this thread.
thread_local std::string WriterProblem;

// Runs a configured VTK writer on `path`; success is Write() returning 1
// with no error reported on the way.
template<typename Writer>
bool RunWriter(Writer* writer, const std::string& path, vtkPolyData* data)
{
  orvane::VTKErrorCapture errors;
  errors.Watch(writer);
  writer->SetInputData(data);
  writer->SetFileName(path.c_str());
  int ok = 0;
  try
  {
    ok = writer->Write();
  }
  catch (const std::bad_alloc&)
  {
    WriterProblem = "not enough memory";
    return false;
  }
  if (errors.HasError())
  {
    WriterProblem = Joined(errors.GetErrors());
  }
  else if (ok != 1 || writer->GetErrorCode() != 0)
  {
    WriterProblem = "the writer failed";
  }
  return ok == 1 && !errors.HasError() && writer->GetErrorCode() == 0;
}

// Why an STL file cannot hold `data`, or empty: STL holds triangles (the
// writer splits polygons and strips into them) and nothing else, so an
// object without polygons or strips would come out as an empty file, and
// its lines, vertices and arrays would be lost.
std::string STLCannotHold(vtkPolyData* data)
{
  if (data->GetNumberOfLines() > 0)
  {
    return "an STL file holds triangles only, and the object has " +
      std::to_string(data->GetNumberOfLines()) + " lines; write .vtp or .vtk to keep them";
  }
  if (data->GetNumberOfPolys() + data->GetNumberOfStrips() == 0)
  {
    return "an STL file holds triangles only, and the object has none (" +
      std::to_string(data->GetNumberOfPoints()) + " points); write .ply, .vtp or .xyz to keep them";
  }
  return "";
}

// Why an ARANZ file cannot hold `data` (it holds points, their values and
// normals, and triangles), or empty.
std::string ARANZCannotHold(vtkPolyData* data)
{
  if (data->GetNumberOfLines() > 0)
  {
    return "an ARANZ file holds points and triangles, and the object has " +
      std::to_string(data->GetNumberOfLines()) + " lines; write .ply or .vtp to keep them";
  }
  vtkPointData* pointData = data->GetPointData();
  for (int a = 0; a < pointData->GetNumberOfArrays(); ++a)
  {
    vtkAbstractArray* array = pointData->GetAbstractArray(a);
    const bool values = array == pointData->GetScalars() && vtkDoubleArray::SafeDownCast(array) &&
      array->GetNumberOfComponents() == 1;
    if (array != pointData->GetNormals() && !values)
    {
      return std::string("an ARANZ file holds point normals and one double value per point (the "
                         "active scalars) only, not the point array '") +
        (array->GetName() ? array->GetName() : "") + "'; write .ply or .vtp to keep it";
    }
  }
  if (data->GetCellData()->GetNumberOfArrays() > 0)
  {
    return "an ARANZ file holds no cell values; write .ply or .vtp to keep them";
  }
  return "";
}

// The path beside `path` with its extension replaced by `extension`.
std::string Beside(const std::string& path, const std::string& extension)
{
  const std::string::size_type slash = path.find_last_of('/');
  const std::string::size_type dot = path.find_last_of('.');
  const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasDot ? path.substr(0, dot) : path) + extension;
}

std::string FileNameOf(const std::string& path)
{
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// OBJ: with texture coordinates and a texture image, the material library
// and the image are staged beside the final name of the file first (into
// the same set as the file), and the file names them.
bool WriteOBJ(const std::string& path, vtkPolyData* data, const SurfaceWriteOptions& options)
{
  std::string library;
  if (options.Texture && options.SideOutputs && data->GetPointData()->GetTCoords())
  {
    const std::string image = Beside(options.FinalPath, ".png");
    const std::string material = Beside(options.FinalPath, ".mtl");
    std::string why;
    const bool imageStaged = options.SideOutputs->Stage(
      image,
      [&](const std::string& temporary) {
        // Encoded in memory and written here: the writer reports no failed
        // writes of its own.
        vtkNew<vtkPNGWriter> writer;
        orvane::VTKErrorCapture errors;
        errors.Watch(writer);
        writer->SetInputData(options.Texture);
        writer->WriteToMemoryOn();
        writer->Write();
        vtkUnsignedCharArray* bytes = writer->GetResult();
        if (errors.HasError() || writer->GetErrorCode() != 0 || !bytes ||
          bytes->GetNumberOfValues() == 0)
        {
          WriterProblem = errors.HasError() ? Joined(errors.GetErrors()) : "the writer failed";
          return false;
        }
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file)
        {
          return false;
        }
        const std::size_t size = static_cast<std::size_t>(bytes->GetNumberOfValues());
        const bool wrote = std::fwrite(bytes->GetPointer(0), 1, size, file) == size;
        return std::fclose(file) == 0 && wrote;
      },
      &why);
    if (!imageStaged)
    {
      WriterProblem = "the texture " + image +
        " could not be written: " + (WriterProblem.empty() ? why : WriterProblem);
      return false;
    }
    const std::string text = OBJMaterialText(FileNameOf(image));
    const bool materialStaged = options.SideOutputs->Stage(
      material,
      [&](const std::string& temporary) {
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file)
        {
          return false;
        }
        const bool wrote = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        return std::fclose(file) == 0 && wrote;
      },
      &why);
    if (!materialStaged)
    {
      WriterProblem = "the material library " + material + " could not be written: " + why;
      return false;
    }
    library = FileNameOf(material);
  }
  std::string why;
  if (!WriteOBJFile(path, data, library, why))
  {
    WriterProblem = why;
    return false;
  }
  return true;
}

const std::map<std::string, WriterFunction>& WriteDispatch()
{
  static const std::map<std::string, WriterFunction> table = {
    { "vtk",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        vtkNew<vtkParallelPolyDataWriter> w;
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "vtp",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        vtkNew<vtkXMLPolyDataWriter> w;
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "stl",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions& o) {
        vtkNew<vtkSTLWriter> w;
        if (o.Binary)
        {
          w->SetFileTypeToBinary();
        }
        else
        {
          w->SetFileTypeToASCII();
        }
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "ply",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        std::string why;
        if (!WritePLYFile(p, d, why))
        {
          WriterProblem = why;
          return false;
        }
        return true;
      } },
    { "pcd",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        std::string why;
        if (!WritePCDFile(p, d, why))
        {
          WriterProblem = why;
          return false;
        }
        return true;
      } },
    { "las",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        return WriteLASFile(p, d, WriterProblem);
      } },
    { "aranz",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        vtkNew<vtkARANZWriter> w;
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "txt",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions& o) {
        vtkNew<vtkRawPolyWriter> w;
        w->SetWriteNormals(o.WriteNormals ? 1 : 0);
        w->SetWriteScalars(o.WriteScalars ? 1 : 0);
        return RunWriter(w.GetPointer(), p, d);
      } },
    { "xyz",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        return WriteXYZFile(p, d, WriterProblem);
      } },
    { "off",
      [](const std::string& p, vtkPolyData* d, const SurfaceWriteOptions&) {
        return WriteOFFFile(p, d, WriterProblem);
      } },
    { "obj", WriteOBJ },
  };
  return table;
}
} // namespace

namespace
{
// The extensions of a dispatch table, in order, separated by ", ".
template<typename Table>
std::string Extensions(const Table& table)
{
  std::string list;
  for (const auto& row : table)
  {
    list += (list.empty() ? "" : ", ") + row.first;
  }
  return list;
}

// Hands the reason of a failure to the caller's `problem`, or to the log as
// `what` + path + ": " + reason without one.
void Refuse(
  const std::string& what, const std::string& path, const std::string& why, std::string* problem)
{
  if (problem)
  {
    *problem = why;
  }
  else
  {
    LogError() << what << path << ": " << why;
  }
}
} // namespace

std::string FileExtension(const std::string& path)
{
  std::string::size_type dot = path.find_last_of('.');
  if (dot == std::string::npos)
  {
    return std::string();
  }
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string BaseName(const std::string& path)
{
  std::string::size_type slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string::size_type dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void GiveVertexCells(vtkPolyData* data)
{
  const vtkIdType points = data ? data->GetNumberOfPoints() : 0;
  if (points == 0 || data->GetNumberOfCells() > 0)
  {
    return;
  }
  // One vertex cell per point: offsets 0..n, connectivity 0..n-1.
  vtkNew<vtkIdTypeArray> offsets;
  vtkNew<vtkIdTypeArray> connectivity;
  offsets->SetNumberOfValues(points + 1);
  connectivity->SetNumberOfValues(points);
  if (offsets->GetNumberOfValues() != points + 1 || connectivity->GetNumberOfValues() != points)
  {
    throw std::bad_alloc();
  }
  vtkIdType* offset = offsets->GetPointer(0);
  vtkIdType* id = connectivity->GetPointer(0);
  vtkSMPTools::For(0, points + 1, [offset, id, points](vtkIdType first, vtkIdType last) {
    for (vtkIdType i = first; i < last; ++i)
    {
      offset[i] = i;
      if (i < points)
      {
        id[i] = i;
      }
    }
  });
  vtkNew<vtkCellArray> vertices;
  vertices->SetData(offsets, connectivity);
  data->SetVerts(vertices);
  // Cell arrays of a set without cells hold no values; they would not
  // describe the new vertices.
  data->GetCellData()->Initialize();
}

vtkSmartPointer<vtkPolyData> ReadPolyDataByExtension(const std::string& path, std::string* problem)
{
  return ReadPolyDataAs(path, FileExtension(path), problem);
}

vtkSmartPointer<vtkPolyData> ReadPolyDataAs(
  const std::string& path, const std::string& ext, std::string* problem)
{
  auto refuse = [&](const std::string& why) -> vtkSmartPointer<vtkPolyData> {
    Refuse("Could not read: ", path, why, problem);
    return nullptr;
  };
  // Our checks and VTK's readers parse numbers with C functions.
  const ScopedClassicNumbers classic;
  const auto& table = ReadDispatch();
  auto row = table.find(ext);
  if (row == table.end())
  {
    return refuse("Unknown extension" + (ext.empty() ? "" : " " + ext) +
      " (readable: " + Extensions(table) + ")");
  }
  std::string why;
  if (!CheckInputFile(path, ext, why))
  {
    return refuse(why);
  }
  // Running out of memory anywhere while reading is a refusal like any
  // other, with what could not be held.
  const std::string memory = "not enough memory for the data of this file";
  try
  {
    const Outcome outcome = row->second(path);
    if (!outcome.Data)
    {
      const std::string& reason = outcome.Problem;
      return refuse(reason.empty()        ? "the file holds no usable data"
          : reason == "not enough memory" ? memory
                                          : reason);
    }
    if (!CheckPolyDataConsistency(outcome.Data, why))
    {
      return refuse(why);
    }
    GiveVertexCells(outcome.Data);
    return outcome.Data;
  }
  catch (const std::bad_alloc&)
  {
    return refuse(memory);
  }
}

bool WritePolyDataWithOptions(const std::string& path, vtkPolyData* polyData,
  const SurfaceWriteOptions& options, std::string* problem)
{
  return WritePolyDataAs(path, FileExtension(path), polyData, options, problem);
}

bool WritePolyDataAs(const std::string& path, const std::string& ext, vtkPolyData* polyData,
  const SurfaceWriteOptions& options, std::string* problem)
{
  auto refuse = [&](const std::string& why) {
    Refuse("Could not write: ", path, why, problem);
    return false;
  };
  // VTK's writers print numbers with C functions.
  const ScopedClassicNumbers classic;
  const auto& table = WriteDispatch();
  auto row = table.find(ext);
  if (row == table.end())
  {
    return refuse("Unknown extension" + (ext.empty() ? "" : " " + ext) +
      " (writable: " + Extensions(table) + ")");
  }
  if (!polyData)
  {
    return refuse("nothing to write");
  }
  // The formats that hold less than a poly data say so before a file is
  // made.
  const std::string cannotHold = ext == "xyz" ? XYZCannotHold(polyData)
    : ext == "off"                            ? OFFCannotHold(polyData)
    : ext == "stl"                            ? STLCannotHold(polyData)
    : ext == "aranz"                          ? ARANZCannotHold(polyData)
    : ext == "obj"                            ? OBJCannotHold(polyData)
                                              : "";
  if (!cannotHold.empty())
  {
    return refuse(cannotHold);
  }
  // Non-finite numbers: no format takes them as coordinates (every reader
  // refuses them), and the ASCII legacy format cannot hold them at all
  // (its reader cannot parse "nan" or "inf"); VTP and PLY keep them in
  // arrays exactly.
  if (!AllFinite(polyData->GetPoints()))
  {
    return refuse("a point coordinate is not a finite number");
  }
  if (ext == "vtk")
  {
    for (vtkDataSetAttributes* attributes :
      { static_cast<vtkDataSetAttributes*>(polyData->GetPointData()),
        static_cast<vtkDataSetAttributes*>(polyData->GetCellData()) })
    {
      for (int a = 0; a < attributes->GetNumberOfArrays(); ++a)
      {
        if (!AllFinite(attributes->GetArray(a)))
        {
          return refuse(std::string("the array '") +
            (attributes->GetArray(a)->GetName() ? attributes->GetArray(a)->GetName() : "") +
            "' holds values that are not finite numbers (NaN or infinite), which a .vtk file "
            "cannot hold; write .vtp or .ply instead");
        }
      }
    }
  }
  std::string why;
  WriterProblem.clear();
  // The files beside this one go into the caller's set, to be put in place
  // with the file the caller stages; or, without one, into a set of this
  // write's own together with the file itself.
  OutputSet own;
  SurfaceWriteOptions effective = options;
  if (!options.SideOutputs)
  {
    effective.SideOutputs = &own;
    effective.FinalPath = path;
  }
  else if (effective.FinalPath.empty())
  {
    effective.FinalPath = path;
  }
  const auto write = [&](const std::string& temporary) {
    return row->second(temporary, polyData, effective);
  };
  const bool ok = options.SideOutputs ? WriteFileAtomically(path, write, &why)
                                      : own.Stage(path, write, &why) && own.Commit(&why);
  if (!ok)
  {
    return refuse(WriterProblem.empty() ? why : why + ": " + WriterProblem);
  }
  return true;
}

bool CanWriteExtension(const std::string& ext)
{
  return WriteDispatch().count(ext) > 0;
}

std::vector<std::string> ReadableExtensions()
{
  std::vector<std::string> extensions;
  for (const auto& row : ReadDispatch())
  {
    extensions.push_back(row.first);
  }
  return extensions;
}

std::vector<std::string> WritableExtensions()
{
  std::vector<std::string> extensions;
  for (const auto& row : WriteDispatch())
  {
    extensions.push_back(row.first);
  }
  return extensions;
}
} // namespace orvane
