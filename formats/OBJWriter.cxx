#include "OBJWriter.h"

#include "TextPointFiles.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cstdio>

namespace orvane
{
const char* const OBJMaterialName = "texture";

namespace
{
bool IsColourArray(vtkDataArray* array)
{
  return array && array->GetDataType() == VTK_UNSIGNED_CHAR &&
    (array->GetNumberOfComponents() == 3 || array->GetNumberOfComponents() == 4);
}

// Whether the vertex cells are one per point in point order: a point
// cloud, which the "v" lines alone describe.
bool OneVertexPerPoint(vtkPolyData* data)
{
  vtkCellArray* verts = data->GetVerts();
  if (verts->GetNumberOfCells() != data->GetNumberOfPoints() ||
    verts->GetNumberOfConnectivityIds() != data->GetNumberOfPoints())
  {
    return false;
  }
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  vtkIdType expected = 0;
  for (verts->InitTraversal(); verts->GetNextCell(size, ids); ++expected)
  {
    if (size != 1 || ids[0] != expected)
    {
      return false;
    }
  }
  return true;
}

// Collects text and writes it to the file in large pieces.
class Output
{
public:
  explicit Output(std::FILE* file)
    : File(file)
  {
  }
  std::string Text;
  void Flush(bool always = false)
  {
    if (always || this->Text.size() > (1 << 16))
    {
      this->Ok = this->Ok &&
        std::fwrite(this->Text.data(), 1, this->Text.size(), this->File) == this->Text.size();
      this->Text.clear();
    }
  }
  bool Ok = true;

private:
  std::FILE* File;
};

// One OBJ reference to point `id` (1-based in the file) with the texture
// coordinate and normal of the same number.
void AppendReference(std::string& out, vtkIdType id, bool tcoords, bool normals)
{
  const std::string index = std::to_string(id + 1);
  out += ' ' + index;
  if (tcoords || normals)
  {
    out += '/' + (tcoords ? index : std::string());
  }
  if (normals)
  {
    out += '/' + index;
  }
}

void AppendNumbers(std::string& out, vtkDataArray* array, vtkIdType tuple, int components)
{
  const bool single = array->GetDataType() == VTK_FLOAT;
  for (int c = 0; c < components; ++c)
  {
    out += ' ';
    AppendTextNumber(out, array->GetComponent(tuple, c), single);
  }
}
} // namespace

std::string OBJCannotHold(vtkPolyData* data)
{
  if (!data || data->GetNumberOfPoints() == 0)
  {
    return "there are no points to write";
  }
  // VTK's OBJ reader numbers the groups of faces only, and the cell array
  // it makes of them does not match vertices or lines read with faces: the
  // file would not read back.
  if (data->GetNumberOfPolys() + data->GetNumberOfStrips() > 0 &&
    data->GetNumberOfVerts() + data->GetNumberOfLines() > 0)
  {
    return "an OBJ file here holds vertices and lines, or faces, not both (the object has " +
      std::to_string(data->GetNumberOfVerts()) + " vertices, " +
      std::to_string(data->GetNumberOfLines()) + " lines and " +
      std::to_string(data->GetNumberOfPolys() + data->GetNumberOfStrips()) +
      " faces); write .vtp or .ply to keep them together";
  }
  return std::string();
}

std::string OBJMaterialText(const std::string& textureFile)
{
  return std::string("newmtl ") + OBJMaterialName +
    "\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nillum 1\nmap_Kd " + textureFile + "\n";
}

bool WriteOBJFile(
  const std::string& path, vtkPolyData* data, const std::string& materialLibrary, std::string& why)
{
  why = OBJCannotHold(data);
  if (!why.empty())
  {
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
  {
    why = "the file cannot be opened for writing";
    return false;
  }
  vtkPointData* pointData = data->GetPointData();
  vtkDataArray* normals = pointData->GetNormals();
  vtkDataArray* tcoords = pointData->GetTCoords();
  vtkDataArray* colours =
    IsColourArray(pointData->GetScalars()) ? pointData->GetScalars() : nullptr;
  normals = normals && normals->GetNumberOfComponents() == 3 ? normals : nullptr;
  const int tcoordComponents = tcoords ? std::min(tcoords->GetNumberOfComponents(), 3) : 0;

  Output out(file);
  if (!materialLibrary.empty())
  {
    out.Text += "mtllib " + materialLibrary + "\n";
  }
  const bool singlePoints = data->GetPoints()->GetDataType() == VTK_FLOAT;
  for (vtkIdType p = 0; p < data->GetNumberOfPoints() && out.Ok; ++p)
  {
    const double* x = data->GetPoint(p);
    out.Text += 'v';
    for (int c = 0; c < 3; ++c)
    {
      out.Text += ' ';
      AppendTextNumber(out.Text, x[c], singlePoints);
    }
    if (colours)
    {
      for (int c = 0; c < 3; ++c)
      {
        out.Text += ' ';
        AppendTextNumber(out.Text, colours->GetComponent(p, c) / 255.0, true);
      }
    }
    out.Text += '\n';
    out.Flush();
  }
  for (vtkIdType p = 0; normals && p < data->GetNumberOfPoints() && out.Ok; ++p)
  {
    out.Text += "vn";
    AppendNumbers(out.Text, normals, p, 3);
    out.Text += '\n';
    out.Flush();
  }
  for (vtkIdType p = 0; tcoords && p < data->GetNumberOfPoints() && out.Ok; ++p)
  {
    out.Text += "vt";
    AppendNumbers(out.Text, tcoords, p, tcoordComponents);
    out.Text += '\n';
    out.Flush();
  }

  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  if (data->GetNumberOfVerts() > 0 &&
    !(data->GetNumberOfCells() == data->GetNumberOfVerts() && OneVertexPerPoint(data)))
  {
    vtkCellArray* verts = data->GetVerts();
    for (verts->InitTraversal(); out.Ok && verts->GetNextCell(size, ids);)
    {
      out.Text += 'p';
      for (vtkIdType k = 0; k < size; ++k)
      {
        out.Text += ' ' + std::to_string(ids[k] + 1);
      }
      out.Text += '\n';
      out.Flush();
    }
  }
  vtkCellArray* lines = data->GetLines();
  for (lines->InitTraversal(); out.Ok && lines->GetNextCell(size, ids);)
  {
    out.Text += 'l';
    for (vtkIdType k = 0; k < size; ++k)
    {
      out.Text += ' ' + std::to_string(ids[k] + 1);
    }
    out.Text += '\n';
    out.Flush();
  }
  if (!materialLibrary.empty() && data->GetNumberOfPolys() + data->GetNumberOfStrips() > 0)
  {
    out.Text += std::string("usemtl ") + OBJMaterialName + "\n";
  }
  vtkCellArray* polys = data->GetPolys();
  for (polys->InitTraversal(); out.Ok && polys->GetNextCell(size, ids);)
  {
    out.Text += 'f';
    for (vtkIdType k = 0; k < size; ++k)
    {
      AppendReference(out.Text, ids[k], tcoords != nullptr, normals != nullptr);
    }
    out.Text += '\n';
    out.Flush();
  }
  // A strip's triangles alternate in orientation; every second one is
  // turned so that all face the same way.
  vtkCellArray* strips = data->GetStrips();
  for (strips->InitTraversal(); out.Ok && strips->GetNextCell(size, ids);)
  {
    for (vtkIdType k = 0; k + 2 < size; ++k)
    {
      const vtkIdType a = ids[k], b = ids[k + 1 + (k % 2)], c = ids[k + 2 - (k % 2)];
      out.Text += 'f';
      for (vtkIdType id : { a, b, c })
      {
        AppendReference(out.Text, id, tcoords != nullptr, normals != nullptr);
      }
      out.Text += '\n';
      out.Flush();
    }
  }
  out.Flush(true);
  const bool closed = std::fclose(file) == 0;
  if (!out.Ok || !closed)
  {
    why = "writing the file failed";
    return false;
  }
  return true;
}
} // namespace orvane
