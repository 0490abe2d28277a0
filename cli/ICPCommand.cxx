/*
 * Registers a source surface or point cloud onto a target and writes the moved copy, and on
 * request the matrix. Parsing fills the shared options; the returned action reads both files into
 * one scene, runs the registration on a copy of the settings and takes the result index, matrix
 * and error figures from that copy. The figures are printed last, so they appear only when all
 * requested files were written.
 */
#include "Commands.h"
#include "RegistrationCommandSupport.h"

#include <AtomicFileWrite.h>
#include <C3DScene.h>

#include <CLI/CLI.hpp>

#include <fstream>
#include <iomanip>
#include <limits>

namespace
{
struct ICPOptions
{
  std::string Source;
  std::string Target;
  std::string Output;
  std::string MatrixOutput;
  bool NoErrors = false;
  ICPSettings Settings;
};

// The matrix is stored row by row: row 1, column 2 is element 6. The callback fills a temporary
// file, and its return value tells WriteFileAtomically whether that content is complete.
bool WriteMatrix(const std::string& path, const double matrix[16])
{
  std::string error;
  const bool written = orvane::WriteFileAtomically(
    path,
    [&](const std::string& temporary) {
      std::ofstream out(temporary);
      // Enough digits for each double to read back as exactly the same value.
      out << std::setprecision(std::numeric_limits<double>::max_digits10);
      for (int r = 0; r < 4; ++r)
      {
        for (int c = 0; c < 4; ++c)
        {
          out << matrix[4 * r + c] << (c < 3 ? " " : "\n");
        }
      }
      // Output is buffered, so a full disk may show only at the flush; testing the stream before
      // it could miss the failure.
      out.flush();
      return static_cast<bool>(out);
    },
    &error);
  if (!written)
  {
    std::cerr << "Could not write " << path << (error.empty() ? "" : ": " + error) << std::endl;
  }
  return written;
}
} // namespace

CommandAction DefineICPCommand(CLI::App& command)
{
  auto options = std::make_shared<ICPOptions>();
  // A reference into the shared options, so the parser writes to storage that outlives this
  // function.
  ICPSettings& settings = options->Settings;
  command.add_option("SOURCE", options->Source, "Surface or point cloud to move")->required();
  command.add_option("TARGET", options->Target, "Polygonised surface to register onto")
    ->required();
  command.add_option("-o,--output", options->Output, "File for the aligned copy of the source")
    ->required();
  command
    .add_option("--landmarks", settings.MaximumNumberOfLandmarks, "Maximum number of landmarks")
    ->check(CLI::Range(1, 1000000))
    ->capture_default_str();
  command
    .add_option(
      "--iterations", settings.MaximumNumberOfIterations, "Maximum number of iterations")
    ->check(CLI::NonNegativeNumber)
    ->capture_default_str();
  command.add_option("--max-mean-error", settings.MaximumMeanDistance, "Maximum mean error")
    ->check(CLI::NonNegativeNumber)
    ->capture_default_str();
  command.add_flag(
    "--match-centroids", settings.StartByMatchingCentroids, "Start by matching centroids");
  command.add_flag("--exclude-edge-points", settings.ExcludeEdgePoints,
    "Exclude edge points (target must be a polygonised surface)");
  command.add_flag("--no-errors", options->NoErrors,
    "Do not calculate registration errors (keep the source's scalars)");
  command.add_flag("--signed", settings.SignedComparison, "Signed comparison");
  command.add_option("--matrix-out", options->MatrixOutput,
    "File for the 4x4 matrix of the registration (four lines of four numbers)");

  return [options](const CommandContext& context) {
    std::unique_ptr<C3DScene> scene = context.NewScene();
    unsigned int source, target;
    if (!registration_commands::ReadTwo(*scene, options->Source, options->Target, source, target))
    {
      return static_cast<int>(ExitFailure);
    }
    // A copy, so the indices set here and the results of the run leave the parsed options
    // unchanged.
    ICPSettings settings = options->Settings;
    settings.SourceIndex = static_cast<int>(source);
    settings.TargetIndex = static_cast<int>(target);
    settings.ApplyMode = 1;
    settings.CalculateRegistrationErrors = !options->NoErrors;
    if (!scene->RegisterICP(settings))
    {
      return static_cast<int>(ExitFailure);
    }
    // ResultIndex has a meaning only after RegisterICP succeeded, so the order of these steps
    // matters.
    if (!registration_commands::WriteResult(
          *scene, static_cast<unsigned int>(settings.ResultIndex), options->Output))
    {
      return static_cast<int>(ExitFailure);
    }
    // The matrix is optional. If writing it fails, the command fails although the aligned copy is
    // already on disk.
    if (!options->MatrixOutput.empty() && !WriteMatrix(options->MatrixOutput, settings.Matrix))
    {
      return static_cast<int>(ExitFailure);
    }
    context.Out << "Mean distance: " << settings.MeanDistance << "\n"
                << "Iterations: " << settings.NumberOfIterations << "\n";
    context.Out.flush();
    return static_cast<int>(ExitSuccess);
  };
}
