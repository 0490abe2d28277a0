#pragma once
// The parameters of the scene's geometry operations and primitives
// (SceneGeometryOperations.cxx). Each struct's initialisers are the
// operation's defaults, as its declaration offers them.

#include <array>

namespace orvane
{
using Vector3 = std::array<double, 3>;

/// Cut or mirror by the plane through Origin with normal Normal (world
/// coordinates; the normal need not be of unit length, but not zero).
struct PlaneParameters
{
  Vector3 Origin{ 0, 0, 0 };
  Vector3 Normal{ 0, 0, 1 };
};

/// Operations whose only choice is where the result goes.
struct ReplaceParameters
{
  /// The result replaces the source's geometry instead of becoming a new
  /// object.
  bool Replace = false;
};

struct NormalsParameters
{
  bool Replace = true;
  /// Points on edges sharper than Angle get one normal per side.
  bool Split = false;
  double Angle = 30; ///< degrees
  bool Flip = false;
};

struct SmoothParameters
{
  bool Replace = false;
  int Method = 1; ///< 0 Laplacian, 1 windowed sinc
  int Iterations = 20;
  /// Relaxation factor (Laplacian) or pass band (windowed sinc).
  double Relaxation = 0.01;
  bool BoundarySmoothing = false;
  bool FeatureEdgeSmoothing = false;
  double FeatureAngle = 30; ///< degrees
  /// Scalars of the distance every point moved.
  bool ErrorScalars = false;
};

struct DecimateParameters
{
  bool Replace = false;
  int Method = 1;               ///< 0 DecimatePro, 1 quadric decimation
  bool PreserveTopology = true; ///< DecimatePro only
  double Reduction = 0.9;       ///< fraction of the triangles to remove
};

struct SubdivideParameters
{
  bool Replace = false;
  int Method = 0;       ///< 0 linear, 1 butterfly, 2 Loop
  int Subdivisions = 1; ///< 0 only triangulates
};

struct FeatureEdgesParameters
{
  int Type = 0;      ///< 0 boundary, 1 non-manifold, 2 manifold, 3 sharp edges
  double Angle = 30; ///< degrees; sharp edges only
};

struct ConnectivityParameters
{
  /// 0 every region as its own object (Replace ignored), 1 the largest
  /// region, 2 the region whose points lie farthest from their centroid on
  /// average.
  int Mode = 0;
  bool Replace = true;
};

/// Keeps the band Low < scalar < High, cutting the cells that cross it.
struct ThresholdParameters
{
  bool Replace = false;
  double Low = 0;
  double High = 0;
};

/// Keeps the points inside the axis-aligned box from Minimum to Maximum
/// (world coordinates), or with Outside those outside it, with the cells
/// all of whose points are kept.
struct CropBoxParameters
{
  bool Replace = false;
  Vector3 Minimum{ 0, 0, 0 };
  Vector3 Maximum{ 0, 0, 0 };
  bool Outside = false;
};

/// A box centred at the origin.
struct CubeParameters
{
  double X = 10;
  double Y = 10;
  double Z = 10;
};

/// A sphere or a part of one; angles in degrees.
struct SphereParameters
{
  double Radius = 1;
  double StartTheta = 0;
  double EndTheta = 360;
  double StartPhi = 0;
  double EndPhi = 180;
  int ThetaResolution = 20;
  int PhiResolution = 20;
  Vector3 Centre{ 0, 0, 0 };
};

/// A cylinder along the y axis.
struct CylinderParameters
{
  double Radius = 10;
  double Height = 40;
  int Resolution = 50;
  bool Capping = false;
};

/// A prism with a trapezoid cross-section (vtkTrapezoidSource); angles in
/// degrees.
struct TrapezoidParameters
{
  double X = 10;
  double Y = 10;
  double Z = 10;
  double Alpha = 90;
  double Beta = 90;
  bool Capping = true;
};
} // namespace orvane
