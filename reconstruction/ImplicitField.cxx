/*
 * Evaluates an implicit function's value or gradient at a point, and fills image grids with such
 * values. The constructor settles once which route a field takes: either it interpolates the
 * volume's doubles itself, or Direct stays false and calls go to the VTK function. On the direct
 * route Locate turns a point into a cell and local coordinates, VoxelWeights turns those into
 * eight corner weights, and the sums visit the corners in the order of the weights. Evaluation on
 * that route only reads members, which lets SampleImplicitFunction share one field between
 * threads.
 */
#include "ImplicitField.h"

#include <Progress.h>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImplicitFunction.h>
#include <vtkImplicitVolume.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace orvane
{
// Each early return leaves Direct false, so the order of the tests does not matter and a partly
// suitable volume still works through Function.
CImplicitField::CImplicitField(vtkImplicitFunction* function)
  : Function(function)
{
  auto* implicitVolume = vtkImplicitVolume::SafeDownCast(function);
  // Locate maps world coordinates straight to indices, so a transform would be ignored on the
  // direct route.
  if (!implicitVolume || implicitVolume->GetTransform())
  {
    return;
  }
  vtkImageData* volume = implicitVolume->GetVolume();
  if (!volume || !volume->GetDirectionMatrix()->IsIdentity())
  {
    return;
  }
  auto* scalars = vtkDoubleArray::SafeDownCast(volume->GetPointData()->GetScalars());
  int dims[3];
  volume->GetDimensions(dims);
  // Interpolation needs two points per axis to form a cell. The cast widens the product before it
  // can overflow an int.
  if (!scalars || dims[0] < 2 || dims[1] < 2 || dims[2] < 2 ||
    scalars->GetNumberOfTuples() < static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2])
  {
    return;
  }
  this->Volume = volume;
  // The raw pointer stays valid because Volume holds the image, provided the image's scalars are
  // neither replaced nor resized while this field is in use.
  this->Scalars = scalars->GetPointer(0);
  this->Components = scalars->GetNumberOfComponents();
  const int* extent = volume->GetExtent();
  for (int a = 0; a < 3; ++a)
  {
    this->Dims[a] = dims[a];
    this->ExtentMin[a] = extent[2 * a];
  }
  volume->GetOrigin(this->Origin);
  volume->GetSpacing(this->Spacing);
  this->OutValue = implicitVolume->GetOutValue();
  implicitVolume->GetOutGradient(this->OutGradient);
  // Locate and the gradients divide by the spacing, so a zero on one axis rules the direct route
  // out.
  this->Direct = this->Spacing[0] != 0 && this->Spacing[1] != 0 && this->Spacing[2] != 0;
}

// Finds the cell holding x and the position within it, from 0 to 1 per axis. With 5 points on an
// axis, index 2.25 gives cell 2 and 0.25, while index 4 gives cell 3 and 1, so that corner ijk + 1
// always exists. On false the outputs may be partly written and must not be used.
bool CImplicitField::Locate(const double x[3], int ijk[3], double pcoords[3]) const
{
  constexpr double tolerance = 1e-12;
  for (int a = 0; a < 3; ++a)
  {
    // Continuous index relative to the first point of the extent.
    const double d = (x[a] - this->Origin[a]) / this->Spacing[a] - this->ExtentMin[a];
    const double last = this->Dims[a] - 1;
    // Written as a negated range test so that a NaN coordinate counts as outside. The tolerance
    // admits points that rounding pushed just past a face; the branches below clamp them onto it.
    if (!(d >= -tolerance && d <= last + tolerance))
    {
      return false;
    }
    if (d < 0)
    {
      ijk[a] = 0;
      pcoords[a] = 0;
    }
    else if (d >= last)
    {
      ijk[a] = this->Dims[a] - 2;
      pcoords[a] = 1;
    }
    else
    {
      ijk[a] = static_cast<int>(std::floor(d));
      pcoords[a] = d - ijk[a];
    }
  }
  return true;
}

double CImplicitField::Scalar(vtkIdType i, vtkIdType j, vtkIdType k) const
{
  // x runs fastest, then y, then z. Multiplying by Components picks the first component of the
  // tuple.
  return this->Scalars[(i + this->Dims[0] * (j + this->Dims[1] * k)) * this->Components];
}

namespace
{
// Trilinear weights of a cell's corners, x fastest, so they match loops nested k, j, i. They sum
// to 1 up to rounding: p = (0.25, 0, 0) gives w[0] = 0.75, w[1] = 0.25 and zeros elsewhere.
void VoxelWeights(const double p[3], double w[8])
{
  const double rm = 1 - p[0], sm = 1 - p[1], tm = 1 - p[2];
  w[0] = rm * sm * tm;
  w[1] = p[0] * sm * tm;
  w[2] = rm * p[1] * tm;
  w[3] = p[0] * p[1] * tm;
  w[4] = rm * sm * p[2];
  w[5] = p[0] * sm * p[2];
  w[6] = rm * p[1] * p[2];
  w[7] = p[0] * p[1] * p[2];
}
} // namespace

double CImplicitField::Value(const double x[3]) const
{
  if (!this->Direct)
  {
    return this->Function->FunctionValue(x);
  }
  int ijk[3];
  double p[3], w[8];
  if (!this->Locate(x, ijk, p))
  {
    return this->OutValue;
  }
  VoxelWeights(p, w);
  double s = 0;
  int n = 0;
  for (int k = 0; k < 2; ++k)
  {
    for (int j = 0; j < 2; ++j)
    {
      for (int i = 0; i < 2; ++i)
      {
        s += this->Scalar(ijk[0] + i, ijk[1] + j, ijk[2] + k) * w[n++];
      }
    }
  }
  return s;
}

void CImplicitField::PointGradient(int i, int j, int k, double g[3]) const
{
  // Central differences inside, one-sided at the faces; VTK's image
  // gradient sign (lower minus higher).
  const int ijk[3] = { i, j, k };
  // With unit spacing and neighbours 3 below and 5 above, the result is 0.5 * (3 - 5) = -1,
  // negative where values rise. At a face the two samples lie one spacing apart instead of two,
  // hence the factor 1.
  for (int a = 0; a < 3; ++a)
  {
    int lo[3] = { i, j, k };
    int hi[3] = { i, j, k };
    double factor = 0.5;
    if (ijk[a] == 0)
    {
      hi[a] += 1;
      factor = 1;
    }
    else if (ijk[a] == this->Dims[a] - 1)
    {
      lo[a] -= 1;
      factor = 1;
    }
    else
    {
      lo[a] -= 1;
      hi[a] += 1;
    }
    const double sm = this->Scalar(lo[0], lo[1], lo[2]);
    const double sp = this->Scalar(hi[0], hi[1], hi[2]);
    g[a] = factor * (sm - sp) / this->Spacing[a];
  }
}

void CImplicitField::Gradient(const double x[3], double g[3]) const
{
  if (!this->Direct)
  {
    double xx[3] = { x[0], x[1], x[2] };
    this->Function->FunctionGradient(xx, g);
    return;
  }
  int ijk[3];
  double p[3], w[8];
  if (!this->Locate(x, ijk, p))
  {
    g[0] = this->OutGradient[0];
    g[1] = this->OutGradient[1];
    g[2] = this->OutGradient[2];
    return;
  }
  VoxelWeights(p, w);
  g[0] = g[1] = g[2] = 0;
  int n = 0;
  // The cell's corners reach from ijk to ijk + 1, so their central differences read ijk - 1 to ijk
  // + 2. On an axis of 5 points this admits cells 1 and 2 but not 0 and 3.
  if (ijk[0] >= 1 && ijk[1] >= 1 && ijk[2] >= 1 && ijk[0] + 2 < this->Dims[0] &&
    ijk[1] + 2 < this->Dims[1] && ijk[2] + 2 < this->Dims[2])
  {
    // Every corner lies inside: central differences on all three axes, the
    // same values as PointGradient without its tests at the faces.
    const vtkIdType strides[3] = { this->Components,
      static_cast<vtkIdType>(this->Dims[0]) * this->Components,
      static_cast<vtkIdType>(this->Dims[0]) * this->Dims[1] * this->Components };
    // Points at the cell's lowest corner; the strides count doubles rather than tuples, so they
    // already include the component count.
    const double* base = this->Scalars +
      (ijk[0] + this->Dims[0] * (ijk[1] + static_cast<vtkIdType>(this->Dims[1]) * ijk[2])) *
        this->Components;
    for (int k = 0; k < 2; ++k)
    {
      for (int j = 0; j < 2; ++j)
      {
        for (int i = 0; i < 2; ++i)
        {
          const double* s = base + i * strides[0] + j * strides[1] + k * strides[2];
          double c[3];
          for (int a = 0; a < 3; ++a)
          {
            c[a] = 0.5 * (s[-strides[a]] - s[strides[a]]) / this->Spacing[a];
          }
          g[0] += c[0] * w[n];
          g[1] += c[1] * w[n];
          g[2] += c[2] * w[n];
          ++n;
        }
      }
    }
    return;
  }
  for (int k = 0; k < 2; ++k)
  {
    for (int j = 0; j < 2; ++j)
    {
      for (int i = 0; i < 2; ++i)
      {
        double c[3];
        this->PointGradient(ijk[0] + i, ijk[1] + j, ijk[2] + k, c);
        g[0] += c[0] * w[n];
        g[1] += c[1] * w[n];
        g[2] += c[2] * w[n];
        ++n;
      }
    }
  }
}

vtkSmartPointer<vtkImageData> SampleImplicitFunction(vtkImplicitFunction* function,
  const double bounds[6], const int dims[3], orvane::Progress* progress)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(dims[0], dims[1], dims[2]);
  double spacing[3];
  for (int a = 0; a < 3; ++a)
  {
    // Dividing by the number of gaps puts the last sample on the upper bound: 0 to 10 with 5
    // points gives 2.5. A single-point axis has no gap and takes 1.
    spacing[a] = dims[a] > 1 ? (bounds[2 * a + 1] - bounds[2 * a]) / (dims[a] - 1) : 1.0;
  }
  image->SetOrigin(bounds[0], bounds[2], bounds[4]);
  image->SetSpacing(spacing);
  auto values = vtkSmartPointer<vtkDoubleArray>::New();
  const vtkIdType n = static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2];
  values->SetNumberOfTuples(n);
  if (values->GetNumberOfTuples() != n)
  {
    // VTK reports a failed allocation with an error, not an exception.
    throw std::bad_alloc();
  }
  double* out = values->GetPointer(0);
  const CImplicitField field(function);
  const vtkIdType slice = static_cast<vtkIdType>(dims[0]) * dims[1];
  // Each k writes its own slice of the output, so ranges of slices can run in parallel without a
  // lock.
  auto sampleSlices = [&](vtkIdType k0, vtkIdType k1) {
    for (vtkIdType k = k0; k < k1; ++k)
    {
      for (vtkIdType j = 0; j < dims[1]; ++j)
      {
        for (vtkIdType i = 0; i < dims[0]; ++i)
        {
          const double x[3] = { bounds[0] + i * spacing[0], bounds[2] + j * spacing[1],
            bounds[4] + k * spacing[2] };
          out[i + dims[0] * j + slice * k] = field.Value(x);
        }
      }
    }
  };
  if (progress)
  {
    // Batches of slices of about a million samples, with a report after
    // each; the slices of a batch in parallel when the field allows it.
    const vtkIdType batch =
      std::max<vtkIdType>(1, (vtkIdType(1) << 20) / std::max<vtkIdType>(slice, 1));
    // A slice of 512 x 512 gives batches of 4; one larger than 2^20 samples is still taken singly,
    // since the batch size never drops below 1.
    for (vtkIdType k0 = 0; k0 < dims[2]; k0 += batch)
    {
      const vtkIdType k1 = std::min<vtkIdType>(dims[2], k0 + batch);
      if (field.IsThreadSafe())
      {
        vtkSMPTools::For(k0, k1, sampleSlices);
      }
      else
      {
        sampleSlices(k0, k1);
      }
      progress->Report(static_cast<double>(k1) / dims[2]);
      // Looked at between batches only, so a running batch is finished first. A cancel seen after
      // the last batch also discards the samples.
      if (progress->IsCancelled())
      {
        return nullptr;
      }
    }
  }
  else if (field.IsThreadSafe())
  {
    vtkSMPTools::For(0, dims[2], sampleSlices);
  }
  else
  {
    sampleSlices(0, dims[2]);
  }
  image->GetPointData()->SetScalars(values);
  return image;
}
} // namespace orvane
