#include "CCustomMultiTextureOBJImporter.h"

#include "FormatsTextParsing.h"
#include "ImageFiles.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <system_error>
#include <vector>

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

namespace orvane
{
namespace
{
// Texture images larger than this many pixels are not loaded (a header can
// claim any size; 2^28 pixels is a 16384 x 16384 image).

bool IsRegularFile(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Strip(const std::string& text)
{
  std::size_t first = 0, last = text.size();
  while (first < last && IsSpace(text[first]))
  {
    ++first;
  }
  while (last > first && IsSpace(text[last - 1]))
  {
    --last;
  }
  return text.substr(first, last - first);
}

std::string Lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A keyword line: the stripped line starts with `keyword` in any letter
// case; the argument is the rest, stripped.
bool KeywordLine(const std::string& line, const char* keyword, std::string& argument)
{
  const std::size_t n = std::char_traits<char>::length(keyword);
  if (line.size() < n || Lower(line.substr(0, n)) != keyword)
  {
    return false;
  }
  argument = Strip(line.substr(n));
  return true;
}

// Splits at single spaces; false when a token is empty (doubled, leading
// or trailing spaces).
bool SplitTokens(const std::string& line, std::vector<std::string>& tokens)
{
  tokens.clear();
  std::size_t at = 0;
  while (true)
  {
    const std::size_t space = line.find(' ', at);
    const std::string token =
      line.substr(at, space == std::string::npos ? std::string::npos : space - at);
    if (token.empty())
    {
      return false;
    }
    tokens.push_back(token);
    if (space == std::string::npos)
    {
      return true;
    }
    at = space + 1;
  }
}

// The number a token starts with, or 0 when it does not start with one.
double TokenNumber(const std::string& token)
{
  return orvane::formats::LeadingNumber(token.data(), token.data() + token.size());
}

// A one-based index as written in a face reference. Text that is not a
// whole integer in range gives 0, which no list accepts.
long long ReferenceIndex(const std::string& text)
{
  long long value = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  auto result = std::from_chars(p, end, value);
  if (result.ec != std::errc() || result.ptr != end)
  {
    return 0;
  }
  return value;
}

std::string DirectoryOf(const std::string& path)
{
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtensionOf(const std::string& name)
{
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : Lower(name.substr(dot + 1));
}

// Reads the next line into `line`; a last line without a line feed counts
// too, so that a final face or map_Kd line is not lost.
bool NextLine(std::istream& in, std::string& line)
{
  return static_cast<bool>(std::getline(in, line));
}

// One material group while it is being read.
struct Group
{
  vtkSmartPointer<vtkPoints> Points = vtkSmartPointer<vtkPoints>::New();
  vtkSmartPointer<vtkCellArray> Triangles = vtkSmartPointer<vtkCellArray>::New();
  // File vertex index -> group point id (-1: not in the group yet).
  std::vector<vtkIdType> VertexMap;
  // File vertex index of each group point.
  std::vector<vtkIdType> FileVertex;
  // Texture coordinate of each group point (set by the first corner that
  // uses the point with a texture index).
  std::vector<std::array<double, 2>> TCoords;
  std::vector<bool> HasTCoord;
  bool AnyTCoord = false;

  void Clear()
  {
    this->Points = vtkSmartPointer<vtkPoints>::New();
    this->Triangles = vtkSmartPointer<vtkCellArray>::New();
    std::fill(this->VertexMap.begin(), this->VertexMap.end(), -1);
    this->FileVertex.clear();
    this->TCoords.clear();
    this->HasTCoord.clear();
    this->AnyTCoord = false;
  }
};
} // namespace

CCustomMultiTextureOBJImporter::CCustomMultiTextureOBJImporter() = default;
CCustomMultiTextureOBJImporter::~CCustomMultiTextureOBJImporter() = default;

int CCustomMultiTextureOBJImporter::GetNumberOfMeshes() const
{
  return static_cast<int>(this->Meshes.size());
}

vtkPolyData* CCustomMultiTextureOBJImporter::GetMesh(int b) const
{
  return b >= 0 && b < this->GetNumberOfMeshes() ? this->Meshes[static_cast<std::size_t>(b)].Get()
                                                 : nullptr;
}

vtkImageData* CCustomMultiTextureOBJImporter::GetTextureImage(int b) const
{
  return b >= 0 && static_cast<std::size_t>(b) < this->Images.size()
    ? this->Images[static_cast<std::size_t>(b)].Get()
    : nullptr;
}

std::string CCustomMultiTextureOBJImporter::GetMessages() const
{
  return this->Log.str();
}

namespace
{
// What a read of an OBJ file has gathered: the file's vertices and texture
// coordinates so far, the group being filled (the faces since the last
// "usemtl") and the meshes of the groups before it. Problems go to `Log`.
class OBJParse
{
public:
  explicit OBJParse(std::ostream& log)
    : Log(log)
  {
  }

  // A "v" line.
  void AddVertex(const std::vector<std::string>& tokens)
  {
    this->Vertices.push_back(
      { TokenNumber(tokens[1]), TokenNumber(tokens[2]), TokenNumber(tokens[3]) });
  }
  // A "vt" line.
  void AddTextureCoordinate(const std::vector<std::string>& tokens)
  {
    this->TextureCoordinates.push_back({ TokenNumber(tokens[1]), TokenNumber(tokens[2]) });
  }
  // An "f" line of three corners on line `lineNumber`; false (logged) when
  // it refers to what is not defined before it.
  bool AddFace(const std::vector<std::string>& tokens, long long lineNumber);
  // Emits the current group and starts the next.
  void NextGroup()
  {
    this->Emit(false);
    this->Current.Clear();
  }
  // Emits the last group; the meshes made.
  std::vector<vtkSmartPointer<vtkPolyData>> Finish()
  {
    this->Emit(true);
    return std::move(this->Meshes);
  }

private:
  // The group point of one corner (added on its first use), or false
  // (logged) when the corner refers to what is not defined before it.
  bool AddCorner(const std::string& reference, long long lineNumber, vtkIdType& id);
  // The group point of file vertex vi, added on its first use.
  vtkIdType GroupPoint(std::size_t vi);
  // Emits the current group as a mesh. In the last emission, a group whose
  // faces name no texture coordinates takes those of the file, one per
  // vertex, when the file has exactly one texture coordinate per vertex.
  void Emit(bool last);

  std::ostream& Log;
  std::vector<std::array<double, 3>> Vertices;
  std::vector<std::array<double, 2>> TextureCoordinates;
  Group Current;
  std::vector<vtkSmartPointer<vtkPolyData>> Meshes;
};

void OBJParse::Emit(bool last)
{
  const Group& group = this->Current;
  const vtkIdType n = group.Points->GetNumberOfPoints();
  if (group.Triangles->GetNumberOfCells() < 1 || n < 1)
  {
    return;
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(group.Points);
  mesh->SetPolys(group.Triangles);
  vtkNew<vtkFloatArray> tcoords;
  tcoords->SetNumberOfComponents(2);
  tcoords->SetName("TCoords");
  if (group.AnyTCoord)
  {
    tcoords->SetNumberOfTuples(n);
    for (vtkIdType i = 0; i < n; ++i)
    {
      const auto& t = group.TCoords[static_cast<std::size_t>(i)];
      tcoords->SetTuple2(i, t[0], t[1]);
    }
    mesh->GetPointData()->SetTCoords(tcoords);
  }
  else if (last && !this->TextureCoordinates.empty() &&
    this->TextureCoordinates.size() == this->Vertices.size())
  {
    tcoords->SetNumberOfTuples(n);
    for (vtkIdType i = 0; i < n; ++i)
    {
      const auto& t = this->TextureCoordinates[static_cast<std::size_t>(
        group.FileVertex[static_cast<std::size_t>(i)])];
      tcoords->SetTuple2(i, t[0], t[1]);
    }
    mesh->GetPointData()->SetTCoords(tcoords);
  }
  this->Meshes.push_back(mesh);
}

bool OBJParse::AddFace(const std::vector<std::string>& tokens, long long lineNumber)
{
  // Vertices defined since the last face join the map unused; entries
  // already set stay (a vertex keeps its point in the group).
  this->Current.VertexMap.resize(this->Vertices.size(), -1);
  vtkIdType corners[3];
  for (int k = 0; k < 3; ++k)
  {
    if (!this->AddCorner(tokens[static_cast<std::size_t>(k) + 1], lineNumber, corners[k]))
    {
      return false;
    }
  }
  this->Current.Triangles->InsertNextCell(3, corners);
  return true;
}

bool OBJParse::AddCorner(const std::string& reference, long long lineNumber, vtkIdType& id)
{
  Group& group = this->Current;
  const std::size_t slash = reference.find('/');
  const long long v = ReferenceIndex(reference.substr(0, slash));
  long long t = 0;
  bool hasTexture = false;
  if (slash != std::string::npos && slash + 1 < reference.size() && reference[slash + 1] != '/')
  {
    const std::size_t second = reference.find('/', slash + 1);
    t = ReferenceIndex(reference.substr(
      slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1));
    hasTexture = true;
  }
  if (v < 1 || static_cast<unsigned long long>(v) > this->Vertices.size())
  {
    this->Log << "Line " << lineNumber << ": the face refers to vertex "
              << reference.substr(0, slash) << ", but " << this->Vertices.size()
              << " vertices are defined before it\n";
    return false;
  }
  if (hasTexture && (t < 1 || static_cast<unsigned long long>(t) > this->TextureCoordinates.size()))
  {
    this->Log << "Line " << lineNumber << ": the face refers to texture coordinate "
              << reference.substr(slash + 1) << ", but " << this->TextureCoordinates.size()
              << " texture coordinates are defined before it\n";
    return false;
  }
  id = this->GroupPoint(static_cast<std::size_t>(v - 1));
  if (hasTexture && !group.HasTCoord[static_cast<std::size_t>(id)])
  {
    group.TCoords[static_cast<std::size_t>(id)] =
      this->TextureCoordinates[static_cast<std::size_t>(t - 1)];
    group.HasTCoord[static_cast<std::size_t>(id)] = true;
    group.AnyTCoord = true;
  }
  return true;
}

vtkIdType OBJParse::GroupPoint(std::size_t vi)
{
  Group& group = this->Current;
  vtkIdType& id = group.VertexMap[vi];
  if (id >= 0)
  {
    return id;
  }
  // Single precision holds the usual coordinates; one beyond its range
  // would be clamped, so the group's points become doubles.
  const auto& vertex = this->Vertices[vi];
  if (group.Points->GetDataType() != VTK_DOUBLE &&
    std::any_of(vertex.begin(), vertex.end(),
      [](double c) { return std::fabs(c) > std::numeric_limits<float>::max(); }))
  {
    vtkNew<vtkPoints> wide;
    wide->SetDataTypeToDouble();
    wide->DeepCopy(group.Points);
    group.Points = wide;
  }
  id = group.Points->InsertNextPoint(vertex.data());
  group.FileVertex.push_back(static_cast<vtkIdType>(vi));
  group.TCoords.push_back({ 0.0, 0.0 });
  group.HasTCoord.push_back(false);
  return id;
}
} // namespace

bool CCustomMultiTextureOBJImporter::ReadOBJFile(const std::string& path)
{
  this->Materials.clear();
  this->Meshes.clear();
  this->Images.clear();
  try
  {
    std::ifstream in;
    if (IsRegularFile(path))
    {
      in.open(path, std::ios::in | std::ios::binary);
    }
    if (!in.is_open())
    {
      this->Log << "Could not read " << path << "\n";
      return false;
    }

    OBJParse parse(this->Log);
    std::string raw;
    std::vector<std::string> tokens;
    long long lineNumber = 0;
    while (NextLine(in, raw))
    {
      ++lineNumber;
      const std::string line = Strip(raw);
      std::string argument;
      if (KeywordLine(line, "mtllib", argument))
      {
        if (argument.empty())
        {
          this->Log << "Error parsing OBJ files. mtllib not followed by filename. Found "
                    << argument << "\n";
        }
        this->ReadMTLFile(DirectoryOf(path) + argument);
        continue;
      }
      if (!SplitTokens(line, tokens))
      {
        continue;
      }
      const std::string& key = tokens[0];
      if (key == "v" && tokens.size() == 4)
      {
        parse.AddVertex(tokens);
      }
      else if (key == "vt" && tokens.size() == 3)
      {
        parse.AddTextureCoordinate(tokens);
      }
      else if (key == "f" && tokens.size() == 4)
      {
        if (!parse.AddFace(tokens, lineNumber))
        {
          return false;
        }
      }
      else if (key == "usemtl" && tokens.size() == 2)
      {
        parse.NextGroup();
      }
    }
    this->Meshes = parse.Finish();
    if (this->Meshes.empty())
    {
      return false;
    }
    this->LoadTextureImages(path);
    return true;
  }
  catch (const std::bad_alloc&)
  {
    this->Log << "Not enough memory to read " << path << "\n";
    this->Meshes.clear();
    this->Images.clear();
    return false;
  }
}

bool CCustomMultiTextureOBJImporter::ReadMTLFile(const std::string& path)
{
  std::ifstream in;
  if (IsRegularFile(path))
  {
    in.open(path, std::ios::in | std::ios::binary);
  }
  if (!in.is_open())
  {
    this->Log << "Could not read " << path << "\n";
    return false;
  }
  int imageLines = 0;
  std::string raw;
  while (NextLine(in, raw))
  {
    const std::string line = Strip(raw);
    std::string argument;
    if (KeywordLine(line, "newmtl", argument))
    {
      if (argument.empty())
      {
        this->Log << "Error parsing MTL files. newmtl not followed by name. Found " << argument
                  << "\n";
      }
      this->Materials.push_back({ argument, std::string() });
    }
    else if (KeywordLine(line, "map_kd", argument))
    {
      ++imageLines;
      if (argument.empty())
      {
        this->Log << "Error parsing MTL files. map_Kd not followed by name. Found " << argument
                  << "\n";
      }
      if (this->Materials.empty())
      {
        this->Log << "newmtl needed before map_kd\n";
        continue;
      }
      static const char* const known[] = { "png", "jpg", "jpeg", "bmp", "tif", "tiff" };
      const std::string extension = ExtensionOf(argument);
      if (std::find(std::begin(known), std::end(known), extension) == std::end(known))
      {
        this->Log << "This reader ONLY support map_kd followed by imagefile name. Found "
                  << argument << "\n";
      }
      this->Materials.back().ImageFile = argument;
    }
  }
  if (imageLines == 0)
  {
    this->Log << "No image file names found with tag map_Kd\n";
    return false;
  }
  return true;
}

void CCustomMultiTextureOBJImporter::LoadTextureImages(const std::string& objPath)
{
  const std::string directory = DirectoryOf(objPath);
  // Each image file is decoded once, however many materials name it (by
  // whatever path): the materials share the picture, or its absence.
  std::map<std::string, vtkSmartPointer<vtkImageData>> decoded;
  for (const Material& material : this->Materials)
  {
    vtkSmartPointer<vtkImageData> image;
    const std::string imagePath = directory + material.ImageFile;
    if (!material.ImageFile.empty() && IsImageExtension(ExtensionOf(material.ImageFile)) &&
      IsRegularFile(imagePath))
    {
      char resolved[PATH_MAX];
      const std::string key = ::realpath(imagePath.c_str(), resolved) ? resolved : imagePath;
      const auto known = decoded.find(key);
      if (known != decoded.end())
      {
        image = known->second;
      }
      else
      {
        // An image that cannot be read gives no image (rather than an empty
        // one that would fail again when drawn); the reason goes to the log.
        std::string why;
        image = ReadImageFile(imagePath, why);
        if (!image)
        {
          this->Log << "Could not load the texture image " << imagePath << ": " << why << "\n";
        }
        decoded.emplace(key, image);
      }
    }
    this->Images.push_back(image);
  }
}
} // namespace orvane
