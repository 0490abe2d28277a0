#pragma once
// The parameters of the scene's point-cloud operations
// (ScenePointCloudOperations.cxx). Each struct's initialisers are the
// operation's defaults, as its declaration offers them.

#include "SceneGeometryOperations.h"

#include <CMRFSurfaceReconstruction.h>

namespace orvane
{
/// Consistently oriented point normals by local PCA (the normals stage of
/// the reconstruction pipeline, on the world copy of the object). The names
/// of the values are those of CMRFSurfaceReconstructionParameters.
struct PCANormalsParameters
{
  bool Replace = false;
  /// Orients the normals consistently by voting over connected components.
  bool OrientByVoting = true;
  /// Keeps only the largest consistently oriented component.
  bool LargestCliqueOnly = false;
  /// The object's own normals are the voting reference.
  bool UseInputNormalsInVoting = false;
  /// Also draws the normals as line segments (VisualiseNormals).
  bool Visualise = false;
  /// Keeps every point of the object in its order: a point without a fit
  /// has a zero normal, and the points that voting does not orient are
  /// oriented from their neighbours. Off: voting alone, dropping the points
  /// of small components and those the PCA rejects.
  bool PropagateOrientation = true;
  /// Uses the four absolute values below instead of the adaptive ones.
  bool Manual = false;
  /// Adaptive search radius as a multiple of the mean neighbour distance.
  double NormalRadiusFactor = 2.5;
  /// The adaptive neighbourhood follows the noise: NormalRadiusFactor for
  /// noise of half the spacing and more, smaller for quieter clouds (see
  /// CMRFSurfaceReconstructionParameters::DetailFollowsNoise).
  bool DetailFollowsNoise = true;
  /// Parts whose outward side nothing else decides face Viewpoint (world
  /// coordinates).
  bool UseViewpoint = false;
  Vector3 Viewpoint{ 0, 0, 0 };
  /// > 0: that many nearest points per normal instead of a radius.
  int PointsPerNormal = -1;
  double NormalRadius = 2;              ///< search radius (Manual)
  double MaxPlaneDistance = 1;          ///< largest distance from the local plane (Manual)
  int MinCliqueSize = 500;              ///< smallest component kept (Manual)
  double CliqueNeighbourDistance = 2.5; ///< largest neighbour distance in a component (Manual)
};

/// The adaptive PCA parameters of an object's points.
struct PCAEstimateParameters
{
  double NormalRadiusFactor = 2.5;
  /// The radius follows the noise (see
  /// CMRFSurfaceReconstructionParameters::DetailFollowsNoise).
  bool DetailFollowsNoise = true;
};

/// Normals toward a viewpoint (world coordinates).
struct ViewpointParameters
{
  Vector3 Viewpoint{ 0, 0, 0 };
};

/// Random points on a surface (vtkPolyDataRandomResamplePoint).
struct ResampleParameters
{
  bool Replace = false;
  int Points = 1000;
  /// Interpolates the surface's normals at the new points.
  bool CopyNormals = true;
  /// Seeds VTK's random generator first, so that runs can be repeated; -1
  /// does not seed.
  int Seed = -1;
};

/// Thins the points evenly by index (vtkPolyDataResamplePoints).
struct SubsampleParameters
{
  bool Replace = false;
  int Points = 1000000;
};

/// Removes the points whose mean distance to their nearest neighbours lies
/// far above that of the set (vtkPolyDataStatisticalOutlierRemoval).
struct OutlierParameters
{
  bool Replace = false;
  /// Neighbours whose mean distance is measured.
  int Neighbours = 20;
  /// A point goes when its mean distance exceeds the set's mean by this
  /// many standard deviations.
  double DeviationFactor = 2.0;
};

/// The whole MRF reconstruction: the pipeline's own parameter block, with
/// the defaults of an interactive run, and what the scene adds around it.
///
/// The scene takes the voting reference from the input type (the input's
/// normals for every type but 0), names the diagnostic files after the
/// object when OutputName is empty, and needs OutputDirectory for a
/// DebugLevel above 0.
struct ReconstructParameters : CMRFSurfaceReconstructionParameters
{
  /// The cropped surface (without scalars) becomes the object's geometry
  /// instead of four objects being added.
  bool Replace = false;
  /// Thins the input evenly to at most this many points first; -1 keeps
  /// all.
  int MaxPoints = -1;
};
} // namespace orvane
