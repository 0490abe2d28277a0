#include "Commands.h"

#include <C3DScene.h>
#include <MessageSink.h>

const std::vector<CommandDefinition>& CommandTable()
{
  // To add a subcommand: write its Define function in a new source file,
  // declare it in Commands.h and add a row here.
  static const std::vector<CommandDefinition> table = {
    // Registration and comparison.
    { "compare", "Distances from a surface to a triangulated surface, with statistics",
      &DefineCompareCommand },
    { "icp", "Register a surface rigidly onto another by iterative closest points",
      &DefineICPCommand },
    { "project", "Move the points of a surface onto the closest points of another",
      &DefineProjectCommand },
    { "closest-points", "Keep the points of an object that lie closest to another object",
      &DefineClosestPointsCommand },
    { "merge-points", "Merge the points of two objects into one point cloud",
      &DefineMergePointsCommand },

    // Geometry.
    { "close-holes", "Close the holes of a surface", &DefineCloseHolesCommand },
    { "resample", "Scatter random points on a surface", &DefineResampleCommand },
    { "subsample", "Thin a point set to a number of points, evenly by index",
      &DefineSubsampleCommand },
    { "normals", "Compute point normals of a surface", &DefineNormalsCommand },
    { "smooth", "Smooth a surface (windowed sinc or Laplacian)", &DefineSmoothCommand },
    { "decimate", "Reduce the number of triangles of a surface", &DefineDecimateCommand },
    { "subdivide", "Subdivide the triangles of a surface", &DefineSubdivideCommand },
    { "feature-edges", "Extract boundary, non-manifold, manifold or sharp edges",
      &DefineFeatureEdgesCommand },
    { "connectivity", "Extract connected regions of a surface", &DefineConnectivityCommand },
    { "threshold", "Keep the part of a surface whose scalars lie in a band",
      &DefineThresholdCommand },
    { "flip", "Mirror an object across the plane x = 0", &DefineFlipCommand },
    { "merge", "Merge the points of all given files into one point cloud", &DefineMergeCommand },
    { "create", "Create a cube, sphere, cylinder or trapezoid", &DefineCreateCommand },

    // Point clouds and surface reconstruction.
    { "pca-normals", "Estimate consistently oriented point normals by local PCA",
      &DefinePCANormalsCommand },
    { "reconstruct", "Reconstruct a closed, cropped triangle surface from a point cloud or mesh",
      &DefineReconstructCommand },

    { "info", "Print the name and statistics of every object in each file",
      &DefineInfoCommand },
    { "convert", "Read a surface file and write it in the format given by the output extension",
      &DefineConvertCommand },
    { "send", "Hand a file to the running desktop program, which reads it into its scene",
      &DefineSendCommand },
  };
  return table;
}

std::unique_ptr<C3DScene> CommandContext::NewScene() const
{
  auto scene = std::make_unique<C3DScene>(this->ColorFile);
  scene->SetMessageSink(std::make_shared<CStderrMessageSink>());
  scene->InitScene();
  return scene;
}
