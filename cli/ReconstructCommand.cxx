// reconstruct: the MRF surface reconstruction of a point cloud or mesh, with
// the reconstruction dialog's choices and defaults.

#include "GeometryCommandSupport.h"

#include <C3DScene.h>
#include <CMRFSurfaceReconstruction.h>
#include <CSurfaceObject.h>

#include <vtkPolyDataResamplePoints.h>

#include <CLI/CLI.hpp>

#include <vtkDataArray.h>
#include <vtkExecutive.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <filesystem>
#include <iostream>
#include <limits>

namespace
{
// Translates the parsed options into reconstruction parameters, runs the reconstruction on object
// 0 of a fresh scene and writes up to four results. Some options go straight into Choices; others
// are kept as text, flags or -1 for unset, and the action resolves them when it runs. The cropped
// surface is written first and the others follow only while the writes succeed, so one failure
// skips the rest and gives ExitFailure.
struct ReconstructOptions
{
  std::string Input;
  geometry_commands::OutputOptions Output;
  CMRFReconstructionChoices Choices;
  // Unset: the input type decides (on for types 0, 1, 3, 4; off for 2, 5).
  int RecomputeNormals = -1;
  // Has the same three states as RecomputeNormals: -1 unset, 0 off, 1 on.
  int OrientNormals = -1;
  std::string Prior = "spline";
  bool Bloomenthal = false;
  int MaxPoints = -1;
  int DebugLevel = 0;
  std::string OutputDirectory;
  std::string SurfaceOut;
  std::string AggressiveOut;
  std::string NormalsOut;
};

/// Adds `result` to the scene and writes it to `path`. A result the run did
/// not make is a failure.
bool WriteResult(C3DScene& scene, vtkPolyData* result, const std::string& name,
  const geometry_commands::OutputOptions& options, const std::string& path)
{
  if (!result)
  {
    std::cerr << "The reconstruction made no " << name << "; " << path << " not written"
              << std::endl;
    return false;
  }
  // The new object needs to be in the scene before the index is taken, because the index is the
  // count minus one: with the input as object 0, the first result is object 1.
  scene.NewResultObject(result, name);
  return geometry_commands::WriteObject(
    scene, static_cast<unsigned int>(scene.GetNumberOfSurfaces() - 1), options, path);
}

} // namespace

CommandAction DefineReconstructCommand(CLI::App& command)
{
  auto options = std::make_shared<ReconstructOptions>();
  // Refers into the shared options, so the values bound through it stay valid as long as those do.
  // The action takes the pointer and not this reference, which ends with the function.
  CMRFReconstructionChoices& choices = options->Choices;
  command.add_option("IN", options->Input, "Point cloud or mesh to reconstruct")->required();
  command
    .add_option("-o,--output", options->Output.Output,
      "File for the cropped surface; its extension selects the format")
    ->required();
  command
    .add_option("--input-type", choices.InputType,
      "0 points with no normals, 1 points with approximate normals, 2 points with good "
      "normals, 3 mesh with no normals, 4 mesh with approximate normals, 5 mesh with good "
      "normals (types 1, 2, 4, 5 need point normals on the input)")
    ->check(CLI::Range(0, 5))
    ->capture_default_str();
  command
    .add_option("--prior", options->Prior,
      "Prior of the distance field regularisation: spline (difference of Laplacians) or "
      "membrane")
    ->check(CLI::IsMember({ "spline", "membrane" }))
    ->capture_default_str();
  command.add_flag("--bloomenthal", options->Bloomenthal,
    "Extract the surface with the continuation polygoniser instead of marching cubes");
  command.add_flag("--largest-component", choices.LargestComponentOnly,
    "Keep only the largest connected component of consistently oriented normals");
  command
    .add_option("--max-points", options->MaxPoints,
      "Thin the input to at most this many points first (-1 all points)")
    ->check(CLI::Range(-1, std::numeric_limits<int>::max()))
    ->capture_default_str();
  command
    .add_option("--points-per-normal", choices.PointsPerNormal,
      "Points per PCA normal (-1: an adaptive search radius instead)")
    ->check(CLI::Range(-1, 10000))
    ->capture_default_str();
  command
    .add_option(
      "--points-per-distance", choices.PointsPerDistance, "Points per distance estimate in a voxel")
    ->check(CLI::Range(1, 1000))
    ->capture_default_str();
  command
    .add_option("--triangle-size-factor", choices.TriangleSizeFactor,
      "Triangle size factor (> 1 smaller triangles)")
    ->check(geometry_commands::Finite())
    ->check(CLI::Range(0.01, 100.0))
    ->capture_default_str();
  // A callback instead of a bound bool, because the action must tell "not given" from "switched
  // off". The captured pointer also keeps the options alive for as long as the command exists.
  command.add_flag_callback(
    "--recompute-normals", [options] { options->RecomputeNormals = 1; },
    "Recompute normals by PCA and clean noise (the default for input types 0, 1, 3, 4)");
  command.add_flag_callback(
    "--no-recompute-normals", [options] { options->RecomputeNormals = 0; },
    "Keep the input's normals (the default for input types 2, 5; types 0 and 1 always "
    "recompute)");
  command.add_flag_callback(
    "--orient", [options] { options->OrientNormals = 1; },
    "Connected component analysis for consistent normal directions (the default for input "
    "types 0, 1, 3, 4)");
  command.add_flag_callback(
    "--no-orient", [options] { options->OrientNormals = 0; },
    "Use the normals' directions as they are (the default for input types 2, 5; types 0 and "
    "1 always orient)");
  auto* outputDirectory = command.add_option("--output-dir", options->OutputDirectory,
    "Folder for the diagnostic files of --debug-level (made when missing)");
  // The option names --output-dir as its need, so that one has to be registered first. Giving
  // --debug-level at all, even as 0, then requires a folder.
  command
    .add_option("--debug-level", options->DebugLevel,
      "Write diagnostic files: 1 the cropped surfaces, 2 also statistics, normals, distance "
      "field and surface, 3 and above everything (needs --output-dir)")
    ->check(CLI::Range(0, 10))
    ->needs(outputDirectory)
    ->capture_default_str();
  command.add_option("--surface-out", options->SurfaceOut,
    "Also write the closed surface before cropping to this file");
  command.add_option("--aggressive-out", options->AggressiveOut,
    "Also write the aggressively cropped surface (only the covered parts) to this file");
  command.add_option("--normals-out", options->NormalsOut,
    "Also write the points with their oriented normals to this file");

  return [options](const CommandContext& context)
  {
    std::unique_ptr<C3DScene> scene = context.NewScene();
    if (!geometry_commands::ReadInput(*scene, options->Input))
    {
      return static_cast<int>(ExitFailure);
    }
    // Works on a copy, so the values derived below do not flow back into the shared options.
    CMRFReconstructionChoices choices = options->Choices;
    const bool goodNormals = choices.InputType == 2 || choices.InputType == 5;
    // An unset value follows the input type: type 4 gives true and type 5 gives false. A given
    // flag wins, so type 4 with --no-recompute-normals compares 0 with 1 and gives false. The
    // orientation below is resolved the same way.
    choices.RecomputeNormals =
      options->RecomputeNormals < 0 ? !goodNormals : options->RecomputeNormals == 1;
    choices.OrientByVoting =
      options->OrientNormals < 0 ? !goodNormals : options->OrientNormals == 1;
    // The parser lets only two words through, so anything but "membrane" is "spline" here.
    choices.PriorType = options->Prior == "membrane" ? 1 : 0;
    choices.UseMarchingCubes = !options->Bloomenthal;
    // Stops before the costly run when the chosen type relies on normals that the input does not
    // carry.
    if (InputTypeNeedsNormals(choices.InputType) && !scene->HasNormals(0))
    {
      std::cerr << "Selected input does not have normals" << std::endl;
      return static_cast<int>(ExitFailure);
    }

    CMRFSurfaceReconstructionParameters parameters = MakeReconstructionParameters(choices);
    parameters.DebugLevel = options->DebugLevel;
    if (!options->OutputDirectory.empty())
    {
      std::error_code error;
      // The error_code overload reports a failure without throwing. Its value is not read, because
      // the test that follows decides: a folder that already existed passes, while a plain file of
      // that name does not.
      std::filesystem::create_directories(options->OutputDirectory, error);
      if (!std::filesystem::is_directory(options->OutputDirectory))
      {
        std::cerr << "Could not create the folder " << options->OutputDirectory << std::endl;
        return static_cast<int>(ExitFailure);
      }
      parameters.OutputDirectory = options->OutputDirectory;
      // "out" becomes "out/" and "out/" stays as it is. back() needs a non-empty string, which the
      // outer condition ensures.
      if (parameters.OutputDirectory.back() != '/')
      {
        parameters.OutputDirectory += '/';
      }
    }
    // Takes the file name without folder and last extension: "results/head.v2.ply" gives
    // "head.v2".
    parameters.OutputName = std::filesystem::path(options->Output.Output).stem().string();

    CSurfaceObject* object = scene->GetSurface(0);
    // Holds its own reference, so the same variable can carry either the scene's data or the
    // thinned points.
    vtkSmartPointer<vtkPolyData> input = object->GetPolyData();
    if (options->MaxPoints >= 0)
    {
      vtkNew<vtkPolyDataResamplePoints> thinning;
      thinning->SetInputData(input);
      thinning->SetNumberOfOutputPoints(options->MaxPoints);
      // The executive's Update returns 1 on success, whereas the filter's own Update returns
      // nothing, so the failure would go unseen.
      if (thinning->GetExecutive()->Update() != 1)
      {
        std::cerr << "Could not thin the input to " << options->MaxPoints << " points" << std::endl;
        return static_cast<int>(ExitFailure);
      }
      // The filter is destroyed at the end of this block; the smart pointer keeps its output alive
      // for the run.
      input = thinning->GetOutput();
    }

    CMRFSurfaceReconstruction reconstruction;
    std::string message;
    if (!reconstruction.Run(parameters, input, message))
    {
      std::cerr << message << std::endl;
      return static_cast<int>(ExitFailure);
    }

    // Copied as a string before any result joins the scene, and used as the prefix of the result
    // names.
    const std::string name = object->GetName();
    vtkSmartPointer<vtkPolyData> cropped;
    // Without a cropped surface the pointer stays null, and WriteResult then reports it as a
    // failure.
    if (vtkPolyData* made = reconstruction.GetCroppedSurface())
    {
      cropped = vtkSmartPointer<vtkPolyData>::New();
      // A deep copy, so that dropping the labels leaves the reconstruction's own surface as it
      // was.
      cropped->DeepCopy(made);
      cropped->GetPointData()->SetScalars(nullptr); // the crop labels
    }
    // Serves --normals-out alone; the three surfaces are written with the options as given.
    geometry_commands::OutputOptions normalsOptions = options->Output;
    normalsOptions.WriteNormals = true;
    bool ok = WriteResult(
      *scene, cropped, name + "_MRFSurface_Cropped", options->Output, options->Output.Output);
    if (ok && !options->SurfaceOut.empty())
    {
      ok = WriteResult(*scene, reconstruction.GetSurface(), name + "_MRFSurface", options->Output,
        options->SurfaceOut);
    }
    if (ok && !options->AggressiveOut.empty())
    {
      ok = WriteResult(*scene, reconstruction.GetAggressiveCroppedSurface(),
        name + "_MRFSurface_AggresiveCrop", options->Output, options->AggressiveOut);
    }
    if (ok && !options->NormalsOut.empty())
    {
      ok = WriteResult(*scene, reconstruction.GetNormalData(), name + "_NormalData", normalsOptions,
        options->NormalsOut);
    }
    return static_cast<int>(ok ? ExitSuccess : ExitFailure);
  };
}
