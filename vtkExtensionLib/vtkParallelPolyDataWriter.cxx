#include "vtkParallelPolyDataWriter.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSetAttributes.h>
#include <vtkErrorCode.h>
#include <vtkInformation.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

vtkStandardNewMacro(vtkParallelPolyDataWriter);

namespace
{
// Each chunk is a whole number of nine-value lines, so a thread's text
// ends where the next one starts a line.
constexpr vtkIdType ValuesPerChunk = 9 * 8192;
// Chunks formatted before the text is handed to the stream; bounds the
// memory held at once to a few tens of megabytes.
constexpr vtkIdType ChunksPerRound = 32;
constexpr vtkIdType ValuesPerLine = 9;

// The legacy writer prints with "%g " for float (promoted to double),
// "%.11lg " for double and "%d " for int. std::to_chars with a precision is
// defined to give printf's digits in the C locale and is several times
// faster; the "general" form with precision P is "%.Pg".
char* FormatValue(char* first, char* last, float value)
{
  return std::to_chars(first, last, static_cast<double>(value), std::chars_format::general, 6).ptr;
}

char* FormatValue(char* first, char* last, double value)
{
  return std::to_chars(first, last, value, std::chars_format::general, 11).ptr;
}

char* FormatValue(char* first, char* last, int value)
{
  return std::to_chars(first, last, value).ptr;
}

template<typename T>
void FormatChunk(const T* values, vtkIdType begin, vtkIdType end, std::string& text)
{
  // Longest value: "-1.7976931349e+308" plus its blank.
  char buffer[32];
  text.clear();
  text.reserve(static_cast<std::size_t>(end - begin) * 14);
  for (vtkIdType i = begin; i < end; ++i)
  {
    char* next = FormatValue(buffer, buffer + sizeof(buffer) - 1, values[i]);
    *next++ = ' ';
    text.append(buffer, static_cast<std::size_t>(next - buffer));
    if ((i + 1) % ValuesPerLine == 0)
    {
      text.push_back('\n');
    }
  }
}

// Writes `count` values and the closing line break; false when memory ran
// out on the way.
template<typename T>
bool WriteFormatted(ostream& os, const T* values, vtkIdType count)
{
  const vtkIdType chunks = (count + ValuesPerChunk - 1) / ValuesPerChunk;
  std::vector<std::string> texts;
  for (vtkIdType first = 0; first < chunks; first += ChunksPerRound)
  {
    const vtkIdType last = std::min(chunks, first + ChunksPerRound);
    texts.assign(static_cast<std::size_t>(last - first), std::string());
    std::atomic<bool> outOfMemory(false);
    vtkSMPTools::For(first, last, 1, [&](vtkIdType begin, vtkIdType end) {
      try
      {
        for (vtkIdType c = begin; c < end; ++c)
        {
          FormatChunk(values, c * ValuesPerChunk, std::min(count, (c + 1) * ValuesPerChunk),
            texts[static_cast<std::size_t>(c - first)]);
        }
      }
      catch (const std::bad_alloc&)
      {
        outOfMemory = true;
      }
    });
    if (outOfMemory)
    {
      return false;
    }
    for (const std::string& text : texts)
    {
      os.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
  }
  os << "\n";
  return true;
}

const char* TypeName(int dataType)
{
  switch (dataType)
  {
    case VTK_FLOAT:
      return "float";
    case VTK_DOUBLE:
      return "double";
    case VTK_INT:
      return "int";
    default:
      return nullptr;
  }
}

// Names the legacy writer copies unchanged; others it escapes, which we
// leave to it.
bool IsPlainName(const char* name)
{
  if (!name)
  {
    return true;
  }
  if (!*name)
  {
    return false;
  }
  for (const char* c = name; *c; ++c)
  {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (!std::isalnum(u) && u != '_' && u != '-' && u != '.')
    {
      return false;
    }
  }
  return true;
}

bool CanWriteArray(vtkDataArray* array, vtkIdType tuples)
{
  return TypeName(array->GetDataType()) && array->HasStandardMemoryLayout() &&
    array->GetNumberOfTuples() == tuples && !array->HasAComponentName() &&
    IsPlainName(array->GetName());
}

bool IsDefaultName(const char* name, const char* byDefault)
{
  return !name || std::strcmp(name, byDefault) == 0;
}

const char* NameOr(vtkDataArray* array, const char* fallback)
{
  return array->GetName() ? array->GetName() : fallback;
}
} // namespace

bool vtkParallelPolyDataWriter::CanWriteAttributes(vtkDataSetAttributes* data, vtkIdType count)
{
  if (data->GetNumberOfArrays() == 0)
  {
    return true;
  }
  if (count <= 0)
  {
    return false;
  }
  for (int attribute = vtkDataSetAttributes::TENSORS;
       attribute < vtkDataSetAttributes::NUM_ATTRIBUTES; ++attribute)
  {
    if (data->GetAbstractAttribute(attribute))
    {
      return false;
    }
  }
  if (data->GetScalars() && data->GetScalars()->GetLookupTable())
  {
    return false;
  }
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    vtkDataArray* array = vtkDataArray::SafeDownCast(data->GetAbstractArray(i));
    if (!array || !CanWriteArray(array, count))
    {
      return false;
    }
  }
  return true;
}

bool vtkParallelPolyDataWriter::CanWriteFast(vtkPolyData* input)
{
  if (this->FileVersion != VTK_LEGACY_READER_VERSION_5_1 || this->ScalarsName ||
    this->VectorsName || this->TensorsName || this->NormalsName || this->TCoordsName ||
    this->GlobalIdsName || this->PedigreeIdsName || this->EdgeFlagsName ||
    !IsDefaultName(this->LookupTableName, "lookup_table") ||
    !IsDefaultName(this->FieldDataName, "FieldData"))
  {
    return false;
  }
  vtkPoints* points = input->GetPoints();
  if (!points || points->GetNumberOfPoints() < 1)
  {
    return false;
  }
  vtkDataArray* coordinates = points->GetData();
  if (coordinates->GetDataType() == VTK_INT ||
    !CanWriteArray(coordinates, points->GetNumberOfPoints()))
  {
    return false;
  }
  return this->CanWriteAttributes(input->GetCellData(), input->GetNumberOfCells()) &&
    this->CanWriteAttributes(input->GetPointData(), points->GetNumberOfPoints());
}

bool vtkParallelPolyDataWriter::WriteValues(ostream* fp, vtkDataArray* array)
{
  const vtkIdType count = array->GetNumberOfValues();
  bool ok = false;
  switch (array->GetDataType())
  {
    case VTK_FLOAT:
      ok = WriteFormatted(*fp, static_cast<const float*>(array->GetVoidPointer(0)), count);
      break;
    case VTK_DOUBLE:
      ok = WriteFormatted(*fp, static_cast<const double*>(array->GetVoidPointer(0)), count);
      break;
    case VTK_INT:
      ok = WriteFormatted(*fp, static_cast<const int*>(array->GetVoidPointer(0)), count);
      break;
    default:
      break;
  }
  if (!ok)
  {
    return false;
  }
  // An array that carries information keys (a cached range is enough) gets
  // a metadata block, even when none of the keys is one that can be written.
  if (this->WriteArrayMetaData && array->HasInformation() &&
    array->GetInformation()->GetNumberOfKeys() > 0)
  {
    *fp << "METADATA\n";
    if (!this->WriteInformation(fp, array->GetInformation()))
    {
      return false;
    }
    *fp << "\n";
  }
  return true;
}

bool vtkParallelPolyDataWriter::WriteAttributes(
  ostream* fp, vtkDataSetAttributes* data, const char* label, vtkIdType count)
{
  vtkDataArray* scalars = data->GetScalars();
  vtkDataArray* vectors = data->GetVectors();
  vtkDataArray* normals = data->GetNormals();
  vtkDataArray* tcoords = data->GetTCoords();
  std::vector<vtkDataArray*> fields;
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    if (data->IsArrayAnAttribute(i) < 0)
    {
      fields.push_back(data->GetArray(i));
    }
  }
  if (count <= 0 || (!scalars && !vectors && !normals && !tcoords && fields.empty()))
  {
    return true;
  }
  *fp << label << " " << count << "\n";
  if (scalars)
  {
    *fp << "SCALARS " << NameOr(scalars, "scalars") << " " << TypeName(scalars->GetDataType());
    if (scalars->GetNumberOfComponents() != 1)
    {
      *fp << " " << scalars->GetNumberOfComponents();
    }
    *fp << "\nLOOKUP_TABLE default\n";
    if (!this->WriteValues(fp, scalars))
    {
      return false;
    }
  }
  if (vectors)
  {
    *fp << "VECTORS " << NameOr(vectors, "vectors") << " " << TypeName(vectors->GetDataType())
        << "\n";
    if (!this->WriteValues(fp, vectors))
    {
      return false;
    }
  }
  if (normals)
  {
    *fp << "NORMALS " << NameOr(normals, "normals") << " " << TypeName(normals->GetDataType())
        << "\n";
    if (!this->WriteValues(fp, normals))
    {
      return false;
    }
  }
  if (tcoords)
  {
    *fp << "TEXTURE_COORDINATES " << NameOr(tcoords, "tcoords") << " "
        << tcoords->GetNumberOfComponents() << " " << TypeName(tcoords->GetDataType()) << "\n";
    if (!this->WriteValues(fp, tcoords))
    {
      return false;
    }
  }
  if (!fields.empty())
  {
    *fp << "FIELD FieldData " << fields.size() << "\n";
    for (vtkDataArray* field : fields)
    {
      *fp << NameOr(field, "unknown") << " " << field->GetNumberOfComponents() << " "
          << field->GetNumberOfTuples() << " " << TypeName(field->GetDataType()) << "\n";
      if (!this->WriteValues(fp, field))
      {
        return false;
      }
    }
  }
  return true;
}

bool vtkParallelPolyDataWriter::WriteFast(ostream* fp, vtkPolyData* input)
{
  *fp << "DATASET POLYDATA\n";
  if (!this->WriteDataSetData(fp, input))
  {
    return false;
  }
  vtkPoints* points = input->GetPoints();
  *fp << "POINTS " << points->GetNumberOfPoints() << " " << TypeName(points->GetDataType()) << "\n";
  if (!this->WriteValues(fp, points->GetData()))
  {
    return false;
  }
  const std::pair<const char*, vtkCellArray*> cells[] = { { "VERTICES", input->GetVerts() },
    { "LINES", input->GetLines() }, { "POLYGONS", input->GetPolys() },
    { "TRIANGLE_STRIPS", input->GetStrips() } };
  for (const auto& entry : cells)
  {
    if (entry.second && entry.second->GetNumberOfCells() > 0 &&
      !this->WriteCells(fp, entry.second, entry.first))
    {
      return false;
    }
  }
  return this->WriteAttributes(fp, input->GetCellData(), "CELL_DATA", input->GetNumberOfCells()) &&
    this->WriteAttributes(fp, input->GetPointData(), "POINT_DATA", points->GetNumberOfPoints());
}

void vtkParallelPolyDataWriter::WriteData()
{
  this->WroteInParallel = false;
  vtkPolyData* input = this->GetInput();
  if (this->FileType != VTK_ASCII || !input || !this->CanWriteFast(input))
  {
    this->Superclass::WriteData();
    return;
  }
  ostream* fp = this->OpenVTKFile();
  if (!fp)
  {
    return; // OpenVTKFile has reported why
  }
  bool ok = false;
  bool outOfMemory = false;
  try
  {
    ok = this->WriteHeader(fp) && this->WriteFast(fp, input) && !fp->fail();
    outOfMemory = !ok && !fp->fail();
  }
  catch (const std::bad_alloc&)
  {
    outOfMemory = true;
  }
  if (!ok)
  {
    const char* name = this->FileName ? this->FileName : "";
    if (outOfMemory)
    {
      vtkErrorMacro("Out of memory while formatting " << name);
    }
    else
    {
      vtkErrorMacro("Ran out of disk space; deleting file: " << name);
    }
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    this->CloseVTKFile(fp);
    if (!this->WriteToOutputString && this->FileName)
    {
      std::remove(this->FileName);
    }
    return;
  }
  this->CloseVTKFile(fp);
  this->WroteInParallel = true;
}

void vtkParallelPolyDataWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "WroteInParallel: " << (this->WroteInParallel ? "On" : "Off") << "\n";
}
