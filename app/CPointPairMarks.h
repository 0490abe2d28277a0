#pragma once

#include <vtkSmartPointer.h>

#include <array>
#include <vector>

class vtkActor;
class vtkActor2D;
class vtkPolyData;
class vtkRenderer;

namespace orvane
{
/// Numbered marks of picked points in the 3D view, all in one colour: a
/// round dot at each point and its number (from 1, in order) beside it,
/// drawn over the scene so that it stays readable. The marks belong to the
/// renderer from construction until destruction.
class CPointPairMarks
{
public:
  /// `rgb` is the marks' colour (0 to 1 each).
  CPointPairMarks(vtkRenderer* renderer, const std::array<double, 3>& rgb);
  ~CPointPairMarks();
  CPointPairMarks(const CPointPairMarks&) = delete;
  CPointPairMarks& operator=(const CPointPairMarks&) = delete;

  /// The marked points in world coordinates, numbered 1, 2, ... in order.
  /// Setting the same points again changes nothing.
  void SetPoints(const std::vector<std::array<double, 3>>& points);
  /// The marks as drawn: a point with a vertex each, and the string array
  /// "Number" of their labels.
  vtkPolyData* GetMarks() const;
  vtkActor* GetDots() const;
  vtkActor2D* GetLabels() const;

private:
  vtkSmartPointer<vtkRenderer> Renderer;
  vtkSmartPointer<vtkPolyData> Marks;
  vtkSmartPointer<vtkActor> Dots;
  vtkSmartPointer<vtkActor2D> Labels;
  std::vector<std::array<double, 3>> Current;
};
} // namespace orvane
