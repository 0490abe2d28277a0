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

  double sourceCentroid[3] = { 0, 0, 0 };
  double targetCentroid[3] = { 0, 0, 0 };
  for (vtkIdType i = 0; i < n; ++i)
  {
    double s[3], t[3];
    this->SourceLandmarks->GetPoint(i, s);
    this->TargetLandmarks->GetPoint(i, t);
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

  double M[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  double AAT[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  double sa = 0, sb = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double a[3], b[3];
    this->SourceLandmarks->GetPoint(i, a);
    this->TargetLandmarks->GetPoint(i, b);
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
        if (this->Mode == VTK_LANDMARK_AFFINE)
        {
          AAT[r][c] += a[r] * a[c];
        }
      }
    }
    sa += vtkMath::Dot(a, a);
    sb += vtkMath::Dot(b, b);
  }

  double linear[3][3];
  if (this->Mode == VTK_LANDMARK_AFFINE)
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
  else
  {
    const double scale = std::sqrt(sb / sa);
    double n00[4][4];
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

    double eigenvectors[4][4], eigenvalues[4];
    double* nRows[4] = { n00[0], n00[1], n00[2], n00[3] };
    double* vRows[4] = { eigenvectors[0], eigenvectors[1], eigenvectors[2], eigenvectors[3] };
    vtkMath::JacobiN(nRows, 4, eigenvalues, vRows);

    double w, x, y, z;
    if (eigenvalues[0] == eigenvalues[1] || n == 2)
    {
      // Collinear landmarks: the smallest rotation that turns the first
      // source direction onto the first target direction.
      double s0[3], s1[3], t0[3], t1[3];
      this->SourceLandmarks->GetPoint(0, s0);
      this->SourceLandmarks->GetPoint(1, s1);
      this->TargetLandmarks->GetPoint(0, t0);
      this->TargetLandmarks->GetPoint(1, t1);
      double ds[3] = { s1[0] - s0[0], s1[1] - s0[1], s1[2] - s0[2] };
      double dt[3] = { t1[0] - t0[0], t1[1] - t0[1], t1[2] - t0[2] };
      vtkMath::Normalize(ds);
      vtkMath::Normalize(dt);
      w = vtkMath::Dot(ds, dt);
      double axis[3];
      vtkMath::Cross(ds, dt, axis);
      const double r = vtkMath::Norm(axis);
      const double theta = std::atan2(r, w);
      w = std::cos(theta / 2);
      if (r != 0)
      {
        const double f = std::sin(theta / 2) / r;
        x = axis[0] * f;
        y = axis[1] * f;
        z = axis[2] * f;
      }
      else
      {
        double perpendicular[3];
        vtkMath::Perpendiculars(ds, perpendicular, nullptr, 0);
        const double f = std::sin(theta / 2);
        x = perpendicular[0] * f;
        y = perpendicular[1] * f;
        z = perpendicular[2] * f;
      }
    }
    else
    {
      w = eigenvectors[0][0];
      x = eigenvectors[1][0];
      y = eigenvectors[2][0];
      z = eigenvectors[3][0];
    }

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
    if (this->Mode != VTK_LANDMARK_RIGIDBODY)
    {
      for (auto& row : linear)
      {
        for (double& value : row)
        {
          value *= scale;
        }
      }
    }
    this->Quarternion[0] = x;
    this->Quarternion[1] = y;
    this->Quarternion[2] = z;
    this->Quarternion[3] = w;
  }

  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      this->Matrix->SetElement(r, c, linear[r][c]);
    }
    this->Translation[r] = targetCentroid[r] - vtkMath::Dot(linear[r], sourceCentroid);
    this->Matrix->SetElement(r, 3, this->Translation[r]);
  }
  for (int c = 0; c < 3; ++c)
  {
    this->Matrix->SetElement(3, c, 0);
  }
  this->Matrix->SetElement(3, 3, 1);
  this->Matrix->Modified();
}
