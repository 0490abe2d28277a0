#include "CLandmarkCollection.h"

#include <Log.h>
#include <VTKErrorCapture.h>

#include <vtk_expat.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

#include <cstring>
#include <locale>
#include <new>
#include <sstream>

#include <sys/stat.h>

namespace orvane
{
namespace
{
// VTK's data parser with every way of reaching outside the file shut:
// expat is told not to read external parameter entities (the external DTD
// subset), and a reference to an external general entity stops the parse
// with an error instead of being resolved.
class LandmarkXMLParser : public vtkXMLDataParser
{
public:
  static LandmarkXMLParser* New();
  vtkTypeMacro(LandmarkXMLParser, vtkXMLDataParser);

protected:
  int CreateParser() override
  {
    if (!this->Superclass::CreateParser())
    {
      return 0;
    }
    XML_Parser parser = static_cast<XML_Parser>(this->Parser);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(parser, &LandmarkXMLParser::RefuseExternalEntity);
    return 1;
  }

private:
  static int XMLCALL RefuseExternalEntity(
    XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
  {
    return XML_STATUS_ERROR;
  }
};
vtkStandardNewMacro(LandmarkXMLParser);

// Reads a real or integer attribute. The whole text must be the number
// (surrounding blanks aside), so that "1.5abc" or "" is not taken as valid.
template<typename T>
bool NumberAttribute(vtkXMLDataElement* element, const char* name, T& value)
{
  const char* text = element->GetAttribute(name);
  if (!text)
  {
    return false;
  }
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  T parsed{};
  if (!(in >> parsed))
  {
    return false;
  }
  in >> std::ws;
  if (!in.eof())
  {
    return false;
  }
  value = parsed;
  return true;
}
} // namespace

bool CLandmarkCollection::ReadLandmarkFile(const std::string& path)
{
  // Only regular files: a device or a pipe would never end.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
  {
    orvane::LogError() << "problem parsing";
    return false;
  }
  vtkNew<LandmarkXMLParser> parser;
  // The parser's own report (expat's message with its line) follows our
  // line in the log instead of going to VTK's output window.
  orvane::VTKErrorCapture capture;
  capture.Watch(parser);
  parser->SetFileName(path.c_str());
  int parsed = 0;
  try
  {
    parsed = parser->Parse();
  }
  catch (const std::bad_alloc&)
  {
    parsed = 0;
  }
  for (const std::string& warning : capture.GetWarnings())
  {
    orvane::LogWarning() << warning;
  }
  vtkXMLDataElement* root = parsed ? parser->GetRootElement() : nullptr;
  if (!root)
  {
    orvane::LogError() << "problem parsing";
    for (const std::string& error : capture.GetErrors())
    {
      orvane::LogError() << error;
    }
    return false;
  }

  this->Landmarks.clear();
  int id = 1;
  for (int i = 0; i < root->GetNumberOfNestedElements(); ++i)
  {
    vtkXMLDataElement* element = root->GetNestedElement(i);
    if (!element || !element->GetName() || std::strcmp(element->GetName(), "point") != 0)
    {
      continue;
    }
    Landmark landmark;
    const char* name = element->GetAttribute("name");
    landmark.Name = name ? name : "";
    if (!NumberAttribute(element, "x", landmark.X))
    {
      orvane::LogError() << "problem parsing x coord";
      return false;
    }
    if (!NumberAttribute(element, "y", landmark.Y))
    {
      orvane::LogError() << "problem parsing y coord";
      return false;
    }
    if (!NumberAttribute(element, "z", landmark.Z))
    {
      orvane::LogError() << "problem parsing z coord";
      return false;
    }
    if (!NumberAttribute(element, "active", landmark.Active))
    {
      orvane::LogError() << "problem parsing active attribute";
      return false;
    }
    landmark.Id = id++;
    this->Landmarks.push_back(landmark);
  }
  return true;
}

vtkSmartPointer<vtkPolyData> CLandmarkCollection::GetLandmarksAsPolyData() const
{
  if (this->Landmarks.empty())
  {
    return nullptr;
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> active;
  for (const Landmark& landmark : this->Landmarks)
  {
    const vtkIdType id = points->InsertNextPoint(landmark.X, landmark.Y, landmark.Z);
    verts->InsertNextCell(1, &id);
    active->InsertNextValue(landmark.Active);
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  result->SetVerts(verts);
  result->GetPointData()->SetScalars(active);
  return result;
}
} // namespace orvane
