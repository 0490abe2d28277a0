// Alignment without a start pose: one object onto another (align), and
// many partial views into the frame of the first (align-views).

#include "OperationRegistry.h"

#include "C3DScene.h"

namespace orvane
{
namespace
{
// Settings both operations share.
template<class P>
OperationBuilder<P>& AlignmentSettings(OperationBuilder<P>& builder)
{
  return builder
    .Real("voxel-size", "Voxel size (0: automatic)", &P::VoxelSize, 0, std::nullopt,
      "Edge of the voxels the objects are thinned to before their shapes are described (in the "
      "data's unit); 0 chooses it so that an object keeps about --thinned-points points")
    .Int("thinned-points", "Thinned points", &P::ThinnedPoints, 100, 1000000,
      "Points an object is thinned to when the voxel size is automatic")
    .Int("ransac-iterations", "Maximum RANSAC samples", &P::MaximumIterations, 1, 10000000,
      "The most samples of three descriptor matches the consensus draws")
    .Int("seed", "Random seed", &P::Seed, 0, std::nullopt,
      "Seed of the samples (the same seed gives the same pose)")
    .Bool("refine", "Refine by ICP", &P::Refine, "Refine the coarse pose by ICP on all points")
    .Flag("--no-refine", true, "Keep the coarse pose (no ICP)")
    .Int("iterations", "Maximum number of ICP iterations", &P::MaximumNumberOfIterations, 1,
      std::nullopt, "Maximum number of ICP iterations")
    .EnabledBy("refine")
    .Int("landmarks", "Maximum number of ICP landmarks", &P::MaximumNumberOfLandmarks, 1, 1000000,
      "Maximum number of landmarks of the ICP")
    .EnabledBy("refine");
}

Operation AlignOperation()
{
  InputDeclaration source;
  source.Name = "source";
  source.Label = "Source object:";
  source.CommandLine = "SOURCE";
  source.Help = "Surface or point cloud to move";
  InputDeclaration target;
  target.Name = "target";
  target.Label = "Target object:";
  target.CommandLine = "TARGET";
  target.Help = "Surface or point cloud to align onto";
  OutputDeclaration result = ResultOutput("File for the aligned copy of the source");
  result.WithNormals = true;
  OutputDeclaration matrix;
  matrix.Name = "matrix";
  matrix.Flag = "--matrix-out";
  matrix.Help = "File for the 4x4 matrix of the alignment (four lines of four numbers)";
  matrix.IsText = true;
  OperationBuilder<AlignParameters> builder("align", "Align (any start pose)",
    "Align a surface or point cloud onto another from any start pose: matched shape "
    "descriptors, then ICP");
  builder.Family("Registration").Input(source).Input(target).Output(result).Output(matrix);
  return AlignmentSettings(builder).Body([](OperationRun& run, const AlignParameters& p) {
    return run.Scene.AlignObjects(run.Input(0), run.Input(1), p, run.GetProgress());
  });
}

Operation AlignViewsOperation()
{
  InputDeclaration views;
  views.Name = "views";
  views.Label = "Views:";
  views.CommandLine = "VIEW";
  views.Help = "Partial scans to register, the first one giving the frame";
  views.AllObjects = true;
  OutputDeclaration result = ResultOutput("File for the merged point cloud of all views");
  result.WithNormals = true;
  OutputDeclaration matrices;
  matrices.Name = "matrices";
  matrices.Flag = "--matrices-out";
  matrices.Help = "Folder for the views' matrices: DIR/<view file name without extension>.txt, "
                  "four lines of four numbers each";
  matrices.IsText = true;
  matrices.PerInput = true;
  OperationBuilder<AlignViewsParameters> builder("align-views", "Align Views",
    "Register partial scans into the frame of the first without start poses, and merge them");
  builder.Family("Registration").Input(views).Output(result).Output(matrices);
  AlignmentSettings(builder).Real("min-fitness", "Minimum overlap of a pair",
    &AlignViewsParameters::MinimumFitness, 0, 1,
    "A pair of views counts as overlapping when this share of the points of one lies within half "
    "a voxel of the other once aligned (and as much of its thinned points within 1.5 voxels at "
    "the coarse pose)");
  return builder.Body([](OperationRun& run, const AlignViewsParameters& p) {
    return run.Scene.AlignViews(run.Inputs, p, run.GetProgress());
  });
}
} // namespace

void DeclareAlignmentOperations(std::vector<Operation>& operations)
{
  operations.push_back(AlignOperation());
  operations.push_back(AlignViewsOperation());
}
} // namespace orvane
