#pragma once

#include <vtkSmartPointer.h>

class vtkImageData;
class vtkImplicitFunction;

namespace orvane
{
class Progress;

/// Evaluates an implicit function from several threads at once.
///
/// `vtkImplicitVolume` evaluates through member scratch and must not be
/// called from two threads. For a `vtkImplicitVolume` over image data (no
/// transform, identity direction, at least two points per axis) this class
/// evaluates the same trilinear interpolation and the same voxel gradient
/// itself, without shared state: the value is the voxel's trilinear
/// interpolation inside the volume and the out-value outside; the gradient
/// is the trilinear interpolation of the image's point gradients, with
/// VTK's sign (pointing towards decreasing values), and the out-gradient
/// outside. Any other function is called directly and `IsThreadSafe()` is
/// false; callers then evaluate serially.
class CImplicitField
{
public:
  explicit CImplicitField(vtkImplicitFunction* function);

  bool IsThreadSafe() const { return this->Direct; }
  double Value(const double x[3]) const;
  void Gradient(const double x[3], double g[3]) const;

private:
  bool Locate(const double x[3], int ijk[3], double pcoords[3]) const;
  double Scalar(vtkIdType i, vtkIdType j, vtkIdType k) const;
  void PointGradient(int i, int j, int k, double g[3]) const;

  vtkSmartPointer<vtkImplicitFunction> Function;
  vtkSmartPointer<vtkImageData> Volume;
  bool Direct = false;
  const double* Scalars = nullptr;
  int Components = 1;
  int Dims[3] = { 0, 0, 0 };
  int ExtentMin[3] = { 0, 0, 0 };
  double Origin[3] = { 0, 0, 0 };
  double Spacing[3] = { 1, 1, 1 };
  double OutValue = 0;
  double OutGradient[3] = { 0, 0, 1 };
};

/// Samples `function` on `dims` points spanning `bounds` (xmin, xmax, ymin,
/// ymax, zmin, zmax), like `vtkSampleFunction` does, into one-component
/// double point scalars. Thread-safe functions (see `CImplicitField`) are
/// sampled in parallel; the result does not depend on the thread count.
/// Throws std::bad_alloc when the samples do not fit in memory. With
/// `progress` the slices are sampled in batches with a report of the share
/// done after each; a cancel of the handle ends the sampling with null.
vtkSmartPointer<vtkImageData> SampleImplicitFunction(vtkImplicitFunction* function,
  const double bounds[6], const int dims[3], orvane::Progress* progress = nullptr);
} // namespace orvane
