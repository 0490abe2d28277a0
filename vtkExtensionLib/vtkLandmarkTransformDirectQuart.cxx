#include "vtkLandmarkTransformDirectQuart.h"

#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>

#include <cmath>

vtkStandardNewMacro(vtkLandmarkTransformDirectQuart);

vtkLandmarkTransformDirectQuart::vtkLandmarkTransformDirectQuart() = default;

vtkLandmarkTransformDirectQuart::~vtkLandmarkTransformDirectQuart()
{
  this->SetSourceLandmarks(nullptr);
  this->SetTargetLandmarks(nullptr);
}

void vtkLandmarkTransformDirectQuart::SetSourceLandmarks(vtkPoints* points)
{
  vtkSetObjectBodyMacro(SourceLandmarks, vtkPoints, points);
}

void vtkLandmarkTransformDirectQuart::SetTargetLandmarks(vtkPoints* points)
{
  vtkSetObjectBodyMacro(TargetLandmarks, vtkPoints, points);
}

void vtkLandmarkTransformDirectQuart::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  const char* mode = "Unrecognized";
  switch (this->Mode)
  {
    case VTK_LANDMARK_RIGIDBODY:
      mode = "RigidBody";
      break;
    case VTK_LANDMARK_SIMILARITY:
      mode = "Similarity";
      break;
    case VTK_LANDMARK_AFFINE:
      mode = "Affine";
      break;
    default:
      break;
  }
  os << indent << "Mode: " << mode << "\n";
  os << indent << "SourceLandmarks: " << this->SourceLandmarks << "\n";
  if (this->SourceLandmarks)
  {
    this->SourceLandmarks->PrintSelf(os, indent.GetNextIndent());
  }
  os << indent << "TargetLandmarks: " << this->TargetLandmarks << "\n";
  if (this->TargetLandmarks)
  {
    this->TargetLandmarks->PrintSelf(os, indent.GetNextIndent());
  }
  os << indent << "Quarternion: " << this->Quarternion[0] << " " << this->Quarternion[1] << " "
     << this->Quarternion[2] << " " << this->Quarternion[3] << "\n";
  os << indent << "Translation: " << this->Translation[0] << " " << this->Translation[1] << " "
     << this->Translation[2] << "\n";
}

vtkMTimeType vtkLandmarkTransformDirectQuart::GetMTime()
{
  vtkMTimeType result = this->Superclass::GetMTime();
  if (this->SourceLandmarks)
  {
    result = std::max(result, this->SourceLandmarks->GetMTime());
  }
  if (this->TargetLandmarks)
  {
    result = std::max(result, this->TargetLandmarks->GetMTime());
  }
  return result;
}

void vtkLandmarkTransformDirectQuart::Inverse()
{
  vtkPoints* source = this->SourceLandmarks;
  this->SourceLandmarks = this->TargetLandmarks;
  this->TargetLandmarks = source;
  this->Modified();
}

vtkAbstractTransform* vtkLandmarkTransformDirectQuart::MakeTransform()
{
  return vtkLandmarkTransformDirectQuart::New();
}

void vtkLandmarkTransformDirectQuart::InternalDeepCopy(vtkAbstractTransform* transform)
{
  auto* other = static_cast<vtkLandmarkTransformDirectQuart*>(transform);
  this->SetMode(other->Mode);
  this->SetSourceLandmarks(other->SourceLandmarks);
  this->SetTargetLandmarks(other->TargetLandmarks);
  this->Modified();
}

namespace
{
// A quaternion's components; Horn's symmetric matrix is of this order.
constexpr int QuaternionSize = 4;

// The centroids of the source and target landmarks (n of each, n > 0).
void Centroids(vtkPoints* source, vtkPoints* target, vtkIdType n, double sourceCentroid[3],
  double targetCentroid[3])
{
  for (int k = 0; k < 3; ++k)
  {
    sourceCentroid[k] = targetCentroid[k] = 0;
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    double s[3], t[3];
    source->GetPoint(i, s);
    target->GetPoint(i, t);
    for (int k = 0; k < 3; ++k)
    {
      sourceCentroid[k] += s[k];
      targetCentroid[k] += t[k];
    }
  }
  for (int k = 0; k < 3; ++k)
  {
    sourceCentroid[k] /= n;
    targetCentroid[k] /= n;
  }
}

// The sums over the centred landmarks a (source) and b (target): M of
// a b^T, AAT of a a^T (affine mode only), and the squared lengths sa and sb.
void CentredSums(vtkPoints* source, vtkPoints* target, vtkIdType n, const double sourceCentroid[3],
  const double targetCentroid[3], bool affine, double M[3][3], double AAT[3][3], double& sa,
  double& sb)
{
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      M[r][c] = AAT[r][c] = 0;
    }
  }
  sa = sb = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double a[3], b[3];
    source->GetPoint(i, a);
    target->GetPoint(i, b);
    for (int k = 0; k < 3; ++k)
    {
      a[k] -= sourceCentroid[k];
      b[k] -= targetCentroid[k];
    }
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 3; ++c)
      {
        M[r][c] += a[r] * b[c];
        if (affine)
        {
          AAT[r][c] += a[r] * a[c];
        }
      }
    }
    sa += vtkMath::Dot(a, a);
    sb += vtkMath::Dot(b, b);
  }
}

// The least-squares linear part of an affine fit: (AAT^-1 M)^T.
void AffineLinear(double M[3][3], double AAT[3][3], double linear[3][3])
{
  double inverse[3][3], product[3][3];
  vtkMath::Invert3x3(AAT, inverse);
  vtkMath::Multiply3x3(inverse, M, product);
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      linear[r][c] = product[c][r];
    }
  }
}

// Horn's symmetric 4 x 4 matrix of M, whose eigenvector of the largest
// eigenvalue is the rotation's quaternion (w, x, y, z).
void HornMatrix(const double M[3][3], double n00[QuaternionSize][QuaternionSize])
{
  n00[0][0] = M[0][0] + M[1][1] + M[2][2];
  n00[1][1] = M[0][0] - M[1][1] - M[2][2];
  n00[2][2] = -M[0][0] + M[1][1] - M[2][2];
  n00[3][3] = -M[0][0] - M[1][1] + M[2][2];
  n00[0][1] = n00[1][0] = M[1][2] - M[2][1];
  n00[0][2] = n00[2][0] = M[2][0] - M[0][2];
  n00[0][3] = n00[3][0] = M[0][1] - M[1][0];
  n00[1][2] = n00[2][1] = M[0][1] + M[1][0];
  n00[1][3] = n00[3][1] = M[2][0] + M[0][2];
  n00[2][3] = n00[3][2] = M[1][2] + M[2][1];
}

// Collinear landmarks: the smallest rotation that turns the first source
// direction onto the first target direction, as (w, x, y, z).
void CollinearQuaternion(vtkPoints* source, vtkPoints* target, double q[QuaternionSize])
{
  double s0[3], s1[3], t0[3], t1[3];
  source->GetPoint(0, s0);
  source->GetPoint(1, s1);
  target->GetPoint(0, t0);
  target->GetPoint(1, t1);
  double ds[3] = { s1[0] - s0[0], s1[1] - s0[1], s1[2] - s0[2] };
  double dt[3] = { t1[0] - t0[0], t1[1] - t0[1], t1[2] - t0[2] };
  vtkMath::Normalize(ds);
  vtkMath::Normalize(dt);
  double w = vtkMath::Dot(ds, dt);
  double axis[3];
  vtkMath::Cross(ds, dt, axis);
  const double r = vtkMath::Norm(axis);
  const double theta = std::atan2(r, w);
  w = std::cos(theta / 2);
  q[0] = w;
  if (r != 0)
  {
    const double f = std::sin(theta / 2) / r;
    q[1] = axis[0] * f;
    q[2] = axis[1] * f;
    q[3] = axis[2] * f;
  }
  else
  {
    double perpendicular[3];
    vtkMath::Perpendiculars(ds, perpendicular, nullptr, 0);
    const double f = std::sin(theta / 2);
    q[1] = perpendicular[0] * f;
    q[2] = perpendicular[1] * f;
    q[3] = perpendicular[2] * f;
  }
}

// The rotation matrix of the unit quaternion (w, x, y, z).
void RotationOf(const double q[QuaternionSize], double linear[3][3])
{
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double ww = w * w, xx = x * x, yy = y * y, zz = z * z;
  const double xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
  linear[0][0] = ww + xx - yy - zz;
  linear[0][1] = 2 * (xy - wz);
  linear[0][2] = 2 * (xz + wy);
  linear[1][0] = 2 * (xy + wz);
  linear[1][1] = ww - xx + yy - zz;
  linear[1][2] = 2 * (yz - wx);
  linear[2][0] = 2 * (xz - wy);
  linear[2][1] = 2 * (yz + wx);
  linear[2][2] = ww - xx - yy + zz;
}

// Sets `matrix` to the linear part and the translation that takes the
// source centroid onto the target centroid (also into `translation`).
void StoreTransform(const double linear[3][3], const double sourceCentroid[3],
  const double targetCentroid[3], vtkMatrix4x4* matrix, double translation[3])
{
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      matrix->SetElement(r, c, linear[r][c]);
    }
    translation[r] = targetCentroid[r] - vtkMath::Dot(linear[r], sourceCentroid);
    matrix->SetElement(r, 3, translation[r]);
  }
  for (int c = 0; c < 3; ++c)
  {
    matrix->SetElement(3, c, 0);
  }
  matrix->SetElement(3, 3, 1);
  matrix->Modified();
}
} // namespace

void vtkLandmarkTransformDirectQuart::InternalUpdate()
{
  if (!this->SourceLandmarks || !this->TargetLandmarks)
  {
    this->Matrix->Identity();
    return;
  }
  const vtkIdType n = this->SourceLandmarks->GetNumberOfPoints();
  if (n != this->TargetLandmarks->GetNumberOfPoints())
  {
    vtkErrorMacro("Update: Source and Target Landmarks contain a different number of points");
    return;
  }
  if (n == 0)
  {
    this->Matrix->Identity();
    return;
  }

  double sourceCentroid[3], targetCentroid[3];
  Centroids(this->SourceLandmarks, this->TargetLandmarks, n, sourceCentroid, targetCentroid);
  if (n == 1)
  {
    this->Matrix->Identity();
    for (int k = 0; k < 3; ++k)
    {
      this->Matrix->SetElement(k, 3, targetCentroid[k] - sourceCentroid[k]);
    }
    this->Matrix->Modified();
    return;
  }

  double M[3][3], AAT[3][3];
  double sa, sb;
  const bool affine = this->Mode == VTK_LANDMARK_AFFINE;
  CentredSums(this->SourceLandmarks, this->TargetLandmarks, n, sourceCentroid, targetCentroid,
    affine, M, AAT, sa, sb);
  double linear[3][3];
  if (affine)
  {
    AffineLinear(M, AAT, linear);
  }
  else
  {
    this->FitRotation(M, n, std::sqrt(sb / sa), linear);
  }
  StoreTransform(linear, sourceCentroid, targetCentroid, this->Matrix, this->Translation);
}

void vtkLandmarkTransformDirectQuart::FitRotation(
  double M[3][3], vtkIdType n, double scale, double linear[3][3])
{
  double n00[QuaternionSize][QuaternionSize];
  HornMatrix(M, n00);
  double eigenvectors[QuaternionSize][QuaternionSize], eigenvalues[QuaternionSize];
  double* nRows[QuaternionSize] = { n00[0], n00[1], n00[2], n00[3] };
  double* vRows[QuaternionSize] = { eigenvectors[0], eigenvectors[1], eigenvectors[2],
    eigenvectors[3] };
  vtkMath::JacobiN(nRows, QuaternionSize, eigenvalues, vRows);

  // (w, x, y, z). Two landmarks, or an eigenvalue shared by the two
  // largest, leave the rotation about their line open.
  double q[QuaternionSize];
  if (eigenvalues[0] == eigenvalues[1] || n == 2)
  {
    CollinearQuaternion(this->SourceLandmarks, this->TargetLandmarks, q);
  }
  else
  {
    for (int k = 0; k < QuaternionSize; ++k)
    {
      q[k] = eigenvectors[k][0];
    }
  }
  RotationOf(q, linear);
  if (this->Mode != VTK_LANDMARK_RIGIDBODY)
  {
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 3; ++c)
      {
        linear[r][c] *= scale;
      }
    }
  }
  this->Quarternion[0] = q[1];
  this->Quarternion[1] = q[2];
  this->Quarternion[2] = q[3];
  this->Quarternion[3] = q[0];
}
