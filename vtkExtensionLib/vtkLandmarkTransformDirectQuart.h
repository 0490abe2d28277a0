#pragma once
/**
 * @class vtkLandmarkTransformDirectQuart
 * @brief Best-fit linear transform between two landmark sets, keeping the
 * rotation as a quaternion and the translation as a vector.
 *
 * Maps SourceLandmarks onto TargetLandmarks (same count and order) by Horn's
 * closed-form unit-quaternion solution (rigid body and similarity fits) or by
 * linear least squares (affine fit), as vtkLandmarkTransform does. After an
 * update with at least two landmarks, GetQuarternion() holds the rotation as
 * (x, y, z, w) (rigid body and similarity modes only) and GetTranslation()
 * the translation column of the matrix.
 *
 * Defaults: Mode VTK_LANDMARK_SIMILARITY (7); Quarternion (0, 0, 0, 0);
 * Translation (0, 0, 0).
 *
 * Missing landmark sets or zero landmarks give the identity. Sets of
 * different size report an error and leave the matrix as it was. A single
 * pair gives a pure translation and leaves Quarternion and Translation as
 * they were. Two pairs, or a fit whose two largest eigenvalues are equal,
 * turn the direction from the first to the second source landmark onto the
 * same direction of the targets by the smallest rotation.
 *
 * Reference: B. K. P. Horn, "Closed-form solution of absolute orientation
 * using unit quaternions", J. Opt. Soc. Am. A 4(4), 1987.
 */

#include <vtkLandmarkTransform.h> // for the mode codes
#include <vtkLinearTransform.h>

class vtkPoints;

class vtkLandmarkTransformDirectQuart : public vtkLinearTransform
{
public:
  static vtkLandmarkTransformDirectQuart* New();
  vtkTypeMacro(vtkLandmarkTransformDirectQuart, vtkLinearTransform);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  void SetSourceLandmarks(vtkPoints* points);
  void SetTargetLandmarks(vtkPoints* points);
  vtkGetObjectMacro(SourceLandmarks, vtkPoints);
  vtkGetObjectMacro(TargetLandmarks, vtkPoints);

  /// Rotation of the last rigid-body or similarity update: x, y, z, w.
  double* GetQuarternion() { return this->Quarternion; }
  /// Translation column of the last update with at least two landmarks.
  double* GetTranslation() { return this->Translation; }

  /// VTK_LANDMARK_RIGIDBODY (6), VTK_LANDMARK_SIMILARITY (7) or
  /// VTK_LANDMARK_AFFINE (12). Not clamped; other values fit like Similarity.
  vtkSetMacro(Mode, int);
  vtkGetMacro(Mode, int);
  void SetModeToRigidBody() { this->SetMode(VTK_LANDMARK_RIGIDBODY); }
  void SetModeToSimilarity() { this->SetMode(VTK_LANDMARK_SIMILARITY); }
  void SetModeToAffine() { this->SetMode(VTK_LANDMARK_AFFINE); }

  vtkMTimeType GetMTime() override;
  void Inverse() override;
  vtkAbstractTransform* MakeTransform() override;

protected:
  vtkLandmarkTransformDirectQuart();
  ~vtkLandmarkTransformDirectQuart() override;

  void InternalUpdate() override;
  void InternalDeepCopy(vtkAbstractTransform* transform) override;

  vtkPoints* SourceLandmarks = nullptr;
  vtkPoints* TargetLandmarks = nullptr;
  int Mode = VTK_LANDMARK_SIMILARITY;
  double Quarternion[4] = { 0, 0, 0, 0 };
  double Translation[3] = { 0, 0, 0 };

private:
  /// The (scaled, unless rigid) rotation that fits the centred sums M of
  /// n landmarks, into `linear`; sets Quarternion.
  void FitRotation(double M[3][3], vtkIdType n, double scale, double linear[3][3]);

  vtkLandmarkTransformDirectQuart(const vtkLandmarkTransformDirectQuart&) = delete;
  void operator=(const vtkLandmarkTransformDirectQuart&) = delete;
};
