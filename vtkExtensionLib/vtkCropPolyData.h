#pragma once
// vtkCropPolyData - labels the uncovered parts of a surface that reach the
// faces of a box, for cutting them away.
//
// Input: poly data whose point scalars are a double array of labels
// (0 uncovered, 1 covered; see vtkPolyDataMarkCoveredCells). Output: a copy
// of the input with its own copy of the scalars, where every point labelled 0
// that lies closer than Tolerance to one of the six planes of the crop box
// becomes 2, and the label 2 spreads through the cells to every point
// labelled 0 connected to such a seed. Other labels stop the spreading.
//
// Parameters and defaults: Tolerance 1e-6; the crop box (xmin, xmax, ymin,
// ymax, zmin, zmax) has no default and must be set with SetCropBounds before
// an update, or the request fails.

#include <vtkPolyDataAlgorithm.h>

class vtkCropPolyData : public vtkPolyDataAlgorithm
{
public:
  static vtkCropPolyData* New();
  vtkTypeMacro(vtkCropPolyData, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetMacro(Tolerance, double);
  vtkGetMacro(Tolerance, double);

  /// The crop box: xmin, xmax, ymin, ymax, zmin, zmax.
  void SetCropBounds(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax);
  void SetCropBounds(const double bounds[6]);
  const double* GetCropBounds() const { return this->CropBounds; }

protected:
  vtkCropPolyData() = default;
  ~vtkCropPolyData() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double Tolerance = 1e-6;
  double CropBounds[6] = { 0, 0, 0, 0, 0, 0 };
  bool CropBoundsSet = false;

private:
  vtkCropPolyData(const vtkCropPolyData&) = delete;
  void operator=(const vtkCropPolyData&) = delete;
};
