#pragma once

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkPolyData;

namespace orvane
{
/// Landmarks picked on a surface, as MeshLab stores them in its
/// picked-points XML files (".pp"): every direct child element "point" of
/// the root holds the attributes x, y, z (reals), active (integer) and name
/// (text, optional). Everything else in the file is ignored.
///
/// The file is parsed with VTK's XML parser (expat). Entities that refer to
/// other files or URLs are never loaded, and no document type is read from
/// outside the file.
class CLandmarkCollection
{
public:
  struct Landmark
  {
    int Id = 0; ///< position among the point elements, from 1
    double X = 0, Y = 0, Z = 0;
    int Active = 0;
    std::string Name;
  };

  /// Reads `path`, replacing the current list. Returns false with the logged
  /// error "problem parsing" when the file is not well-formed
  /// XML or cannot be read (the list is then unchanged), or with "problem
  /// parsing x coord" (y, z) or "problem parsing active attribute" when a
  /// point element lacks a valid attribute (the landmarks before it are
  /// kept).
  bool ReadLandmarkFile(const std::string& path);

  /// One point per landmark in list order, one vertex cell each, and
  /// one-component double point scalars holding each landmark's active
  /// value; null when the list is empty.
  vtkSmartPointer<vtkPolyData> GetLandmarksAsPolyData() const;

  const std::vector<Landmark>& GetLandmarks() const { return this->Landmarks; }

private:
  std::vector<Landmark> Landmarks;
};
} // namespace orvane
