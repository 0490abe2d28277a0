// The primitives: cube, sphere, cylinder and trapezoid solid.

#include "OperationRegistry.h"

#include "C3DScene.h"

namespace orvane
{
namespace
{
OutputDeclaration Primitive()
{
  return ResultOutput("File to write; its extension selects the format", ObjectKind::Surface);
}

// The largest resolution a primitive may ask for: a sphere of 100000 by
// 100000 points already needs gigabytes.
constexpr double MaximumResolution = 100000;
// The primitive solids' angles, in degrees, lie within a whole turn either
// way.
constexpr double FullTurn = 360.0;

Operation CubeOperation()
{
  return OperationBuilder<CubeParameters>(
    "create-cube", "Create Cube", "A box centred at the origin")
    .Family("Create")
    .CommandLine({ "create cube", "" })
    .Output(Primitive())
    .Real("x-length", "X length", &CubeParameters::X, std::nullopt, std::nullopt, "X length")
    .Real("y-length", "Y Length", &CubeParameters::Y, std::nullopt, std::nullopt, "Y length")
    .Real("z-length", "Z Length", &CubeParameters::Z, std::nullopt, std::nullopt, "Z length")
    .Body([](OperationRun& run, const CubeParameters& p) {
      return run.Scene.CreateCube(p, run.GetProgress());
    });
}

Operation SphereOperation()
{
  return OperationBuilder<SphereParameters>(
    "create-sphere", "Create Sphere", "A sphere or a part of one")
    .Family("Create")
    .CommandLine({ "create sphere", "" })
    .Output(Primitive())
    .Real("radius", "Radius", &SphereParameters::Radius, std::nullopt, std::nullopt, "Radius")
    .Real("start-theta", "Starting longitude angle (start theta)", &SphereParameters::StartTheta,
      std::nullopt, std::nullopt, "Starting longitude angle, degrees", "degrees")
    .Real("end-theta", "Ending longitude angle (end theta)", &SphereParameters::EndTheta,
      std::nullopt, std::nullopt, "Ending longitude angle, degrees", "degrees")
    .Real("start-phi", "Starting latitude angle (start phi)", &SphereParameters::StartPhi,
      std::nullopt, std::nullopt, "Starting latitude angle, degrees", "degrees")
    .Real("end-phi", "Ending latitude angle (end phi)", &SphereParameters::EndPhi, std::nullopt,
      std::nullopt, "Ending latitude angle, degrees", "degrees")
    .Int("theta-resolution", "Number of points in the longitude direction  (theta resolution)",
      &SphereParameters::ThetaResolution, std::nullopt, MaximumResolution,
      "Number of points in the longitude direction")
    .Int("phi-resolution", "Number of points in the latitude direction (phi resolution)",
      &SphereParameters::PhiResolution, std::nullopt, MaximumResolution,
      "Number of points in the latitude direction")
    .Vector("center", "Center", &SphereParameters::Centre, "Centre x y z")
    .Body([](OperationRun& run, const SphereParameters& p) {
      return run.Scene.CreateSphere(p, run.GetProgress());
    });
}

Operation CylinderOperation()
{
  return OperationBuilder<CylinderParameters>(
    "create-cylinder", "Create Cylinder", "A cylinder along the y axis")
    .Family("Create")
    .CommandLine({ "create cylinder", "" })
    .Output(Primitive())
    .Real("radius", "Radius", &CylinderParameters::Radius, std::nullopt, std::nullopt, "Radius")
    .Real("height", "Height", &CylinderParameters::Height, std::nullopt, std::nullopt, "Height")
    .Int("resolution", "Resolution", &CylinderParameters::Resolution, std::nullopt,
      MaximumResolution, "Number of facets")
    .Bool("capping", "Capping", &CylinderParameters::Capping, "Close both ends")
    .Body([](OperationRun& run, const CylinderParameters& p) {
      return run.Scene.CreateCylinder(p, run.GetProgress());
    });
}

Operation TrapezoidOperation()
{
  return OperationBuilder<TrapezoidParameters>(
    "create-trapezoid", "Create Trapezoid", "A prism with a trapezoid cross-section")
    .Family("Create")
    .CommandLine({ "create trapezoid", "" })
    .Output(Primitive())
    .Real("x-length", "X length", &TrapezoidParameters::X, std::nullopt, std::nullopt, "X length")
    .Real("y-length", "Y Length", &TrapezoidParameters::Y, std::nullopt, std::nullopt, "Y length")
    .Real("z-length", "Z Length", &TrapezoidParameters::Z, std::nullopt, std::nullopt, "Z length")
    .Real("alpha", "Alpha", &TrapezoidParameters::Alpha, -FullTurn, FullTurn,
      "Angle of the left side, degrees", "degrees")
    .Real("beta", "Beta", &TrapezoidParameters::Beta, -FullTurn, FullTurn,
      "Angle of the right side, degrees", "degrees")
    .Bool("capping", "Capping", &TrapezoidParameters::Capping, "Close front and back")
    .NegativeFlag("--no-capping")
    .Body([](OperationRun& run, const TrapezoidParameters& p) {
      return run.Scene.CreateTrapezoid(p, run.GetProgress());
    });
}
} // namespace

void DeclareCreateOperations(std::vector<Operation>& operations)
{
  operations.push_back(CubeOperation());
  operations.push_back(SphereOperation());
  operations.push_back(CylinderOperation());
  operations.push_back(TrapezoidOperation());
}
} // namespace orvane
