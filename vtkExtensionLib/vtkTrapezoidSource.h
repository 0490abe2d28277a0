#pragma once

#include <vtkPolyDataAlgorithm.h>

/**
 * A prism whose cross-section in the x-y plane is a trapezoid, extruded
 * along z.
 *
 * The bottom edge (length XLength) lies at y = cy - YLength/2, the top at
 * y = cy + YLength/2. The left side leans by Alpha and the right side by
 * Beta, both measured in degrees against the bottom edge: with both at 90
 * the prism is a box, with 45 each top corner moves inwards by YLength.
 * The extrusion runs from z = cz - ZLength/2 to z = cz + ZLength/2.
 *
 * Input: none. Output: one poly data with four quads (bottom, top, left,
 * right) and, with Capping, the front (+z) and back (-z) quads. No point is
 * shared between faces, so every face carries its own flat normal in the
 * three-component float point array "Normals". 24 points and 6 polygons
 * with capping, 16 and 4 without.
 *
 * Defaults: XLength = YLength = ZLength = 1 (clamped to 0 ... 1e299),
 * Alpha = Beta = 90 (clamped to -360 ... 360), Center (0, 0, 0),
 * Capping on.
 */
class vtkTrapezoidSource : public vtkPolyDataAlgorithm
{
public:
  static vtkTrapezoidSource* New();
  vtkTypeMacro(vtkTrapezoidSource, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetClampMacro(XLength, double, 0.0, 1e299);
  vtkGetMacro(XLength, double);
  vtkSetClampMacro(YLength, double, 0.0, 1e299);
  vtkGetMacro(YLength, double);
  vtkSetClampMacro(ZLength, double, 0.0, 1e299);
  vtkGetMacro(ZLength, double);

  /// Angle of the left side against the bottom, in degrees.
  vtkSetClampMacro(Alpha, double, -360.0, 360.0);
  vtkGetMacro(Alpha, double);
  /// Angle of the right side against the bottom, in degrees.
  vtkSetClampMacro(Beta, double, -360.0, 360.0);
  vtkGetMacro(Beta, double);

  /// Centre of the bottom-to-top and front-to-back extent.
  vtkSetVector3Macro(Center, double);
  vtkGetVectorMacro(Center, double, 3);

  /// Adds the two end faces at z = cz +- ZLength/2.
  vtkSetMacro(Capping, int);
  vtkGetMacro(Capping, int);
  vtkBooleanMacro(Capping, int);

protected:
  vtkTrapezoidSource(double xL = 1.0, double yL = 1.0, double zL = 1.0);
  ~vtkTrapezoidSource() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double XLength;
  double YLength;
  double ZLength;
  double Alpha = 90.0;
  double Beta = 90.0;
  double Center[3] = { 0.0, 0.0, 0.0 };
  int Capping = 1;

private:
  vtkTrapezoidSource(const vtkTrapezoidSource&) = delete;
  void operator=(const vtkTrapezoidSource&) = delete;
};
