// create cube|sphere|cylinder|trapezoid: one primitive, written to OUT.

#include "GeometryCommandSupport.h"

#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <array>

namespace
{
// One set of values serves all four subcommands, which works because a command line can hold only
// one of them. Cube and trapezoid share Lengths. The two radii are separate fields, although both
// options are called --radius, because their defaults differ: 1 for the sphere and 10 for the
// cylinder.
struct CreateOptions
{
  geometry_commands::OutputOptions Output;
  std::array<double, 3> Lengths = { 10, 10, 10 };
  double SphereRadius = 1;
  double StartTheta = 0;
  double EndTheta = 360;
  double StartPhi = 0;
  double EndPhi = 180;
  int ThetaResolution = 20;
  int PhiResolution = 20;
  std::array<double, 3> Center = { 0, 0, 0 };
  double CylinderRadius = 10;
  double Height = 40;
  int Resolution = 50;
  bool CylinderCapping = false;
  double Alpha = 90;
  double Beta = 90;
  bool TrapezoidCapping = true;
};

// The option is returned so that a caller can chain another check, which then applies as well as
// the finite one. The parser keeps a reference to value, so it must outlive parsing and must
// already hold its default, since capture_default_str reads it here for the help text.
CLI::Option* AddReal(CLI::App& app, const std::string& name, double& value, const std::string& help)
{
  return app.add_option(name, value, help)
    ->check(geometry_commands::Finite())
    ->capture_default_str();
}

void AddLengths(CLI::App& app, CreateOptions& options)
{
  AddReal(app, "--x-length", options.Lengths[0], "X length");
  AddReal(app, "--y-length", options.Lengths[1], "Y length");
  AddReal(app, "--z-length", options.Lengths[2], "Z length");
}
} // namespace

CommandAction DefineCreateCommand(CLI::App& command)
{
  // Shared ownership, because the parser's references and the returned action both use these
  // values after this function has returned. The parser itself owns nothing here, so the action
  // has to be kept until parsing is over.
  auto options = std::make_shared<CreateOptions>();
  // Exactly one primitive must be named; the action relies on this to pick a single branch.
  command.require_subcommand(1);

  CLI::App* cube = command.add_subcommand("cube", "A box centred at the origin");
  AddLengths(*cube, *options);
  geometry_commands::AddOutputOptions(*cube, options->Output);

  CLI::App* sphere = command.add_subcommand("sphere", "A sphere or a part of one");
  AddReal(*sphere, "--radius", options->SphereRadius, "Radius");
  AddReal(*sphere, "--start-theta", options->StartTheta, "Starting longitude angle, degrees");
  AddReal(*sphere, "--end-theta", options->EndTheta, "Ending longitude angle, degrees");
  AddReal(*sphere, "--start-phi", options->StartPhi, "Starting latitude angle, degrees");
  AddReal(*sphere, "--end-phi", options->EndPhi, "Ending latitude angle, degrees");
  sphere
    ->add_option("--theta-resolution", options->ThetaResolution,
      "Number of points in the longitude direction")
    ->capture_default_str();
  sphere
    ->add_option("--phi-resolution", options->PhiResolution,
      "Number of points in the latitude direction")
    ->capture_default_str();
  sphere->add_option("--center", options->Center, "Centre x y z")
    ->check(geometry_commands::Finite())
    ->capture_default_str();
  geometry_commands::AddOutputOptions(*sphere, options->Output);

  CLI::App* cylinder = command.add_subcommand("cylinder", "A cylinder along the y axis");
  AddReal(*cylinder, "--radius", options->CylinderRadius, "Radius");
  AddReal(*cylinder, "--height", options->Height, "Height");
  cylinder->add_option("--resolution", options->Resolution, "Number of facets")
    ->capture_default_str();
  cylinder->add_flag("--capping", options->CylinderCapping, "Close both ends");
  geometry_commands::AddOutputOptions(*cylinder, options->Output);

  CLI::App* trapezoid =
    command.add_subcommand("trapezoid", "A prism with a trapezoid cross-section");
  AddLengths(*trapezoid, *options);
  AddReal(*trapezoid, "--alpha", options->Alpha, "Angle of the left side, degrees (-360 to 360)")
    ->check(CLI::Range(-360.0, 360.0));
  AddReal(*trapezoid, "--beta", options->Beta, "Angle of the right side, degrees (-360 to 360)")
    ->check(CLI::Range(-360.0, 360.0));
  // The exclamation mark makes --no-capping store false. With neither flag the field keeps its
  // initial true.
  trapezoid->add_flag("--capping,!--no-capping", options->TrapezoidCapping,
    "Close front and back (on by default)");
  geometry_commands::AddOutputOptions(*trapezoid, options->Output);

  // The subcommand pointers are owned by the parser, which must still exist when the action runs,
  // as parsed() is what tells which primitive was asked for.
  return [options, cube, sphere, cylinder, trapezoid](const CommandContext& context) {
    std::unique_ptr<C3DScene> scene = context.NewScene();
    const CreateOptions& o = *options;
    if (cube->parsed())
    {
      scene->CreateCube(o.Lengths[0], o.Lengths[1], o.Lengths[2]);
    }
    else if (sphere->parsed())
    {
      scene->CreateSphere(o.SphereRadius, o.StartTheta, o.EndTheta, o.StartPhi, o.EndPhi,
        o.ThetaResolution, o.PhiResolution, o.Center.data());
    }
    else if (cylinder->parsed())
    {
      scene->CreateCylinder(o.CylinderRadius, o.Height, o.Resolution, o.CylinderCapping);
    }
    else if (trapezoid->parsed())
    {
      scene->CreateTrapezoid(
        o.Lengths[0], o.Lengths[1], o.Lengths[2], o.Alpha, o.Beta, o.TrapezoidCapping);
    }
    // The scene started empty, so a successful creation leaves one object, at index 0. Any other
    // count is treated as unusable values: the exit code is the usage one and no file is written.
    if (scene->GetNumberOfSurfaces() != 1)
    {
      return static_cast<int>(ExitUsage);
    }
    return static_cast<int>(
      geometry_commands::WriteObject(*scene, 0, o.Output) ? ExitSuccess : ExitFailure);
  };
}
