#include "CMRFSurfaceReconstruction.h"

#include <vtkImageData.h>
#include <vtkPolyData.h>

void CMRFSurfaceReconstructionParameters::SetInputType(int type)
{
  this->InputType = type;
  if (type == 2 || type == 5)
  {
    this->RecomputeNormals = false;
    this->OrientByVoting = false;
    this->UseInputNormalsInVoting = true;
  }
  else
  {
    this->RecomputeNormals = true;
    this->OrientByVoting = true;
    this->UseInputNormalsInVoting = type != 0;
  }
}

CMRFSurfaceReconstructionParameters MakeReconstructionParameters(
  const CMRFReconstructionChoices& choices)
{
  CMRFSurfaceReconstructionParameters parameters;
  parameters.SetInputType(choices.InputType);
  parameters.RecomputeNormals = choices.RecomputeNormals;
  parameters.OrientByVoting = choices.OrientByVoting;
  parameters.NormalRadius = 2.5;
  parameters.DebugLevel = 0;
  parameters.LargestCliqueOnly = choices.LargestComponentOnly ? 1 : 0;
  if (choices.PointsPerNormal > 0)
  {
    parameters.NormalSearchMode = 1;
    parameters.PointsPerNormal = choices.PointsPerNormal;
  }
  parameters.NumberOfDistances = choices.PointsPerDistance;
  parameters.DistanceMode = 2;
  parameters.PriorType = choices.PriorType;
  parameters.UseMarchingCubes = choices.UseMarchingCubes;
  parameters.GlobalBeta = 0.9;
  parameters.WeightType = 1;
  parameters.LocalWeightMaxDist = 3.0;
  parameters.Optimisation = 0;
  parameters.TriangleSizeFactor = choices.TriangleSizeFactor;
  parameters.MaxVoxels = 10000000;
  parameters.PadVoxels = 5;
  parameters.BandedICMFromSecondLevel = true;
  parameters.UseCutNormalsFile = false;
  parameters.UseNoiseNormalsFile = false;
  parameters.Remesh = true;
  parameters.ComputeStatistics = true;
  parameters.AggressiveCrop = true;
  return parameters;
}

CMRFSurfaceReconstruction::CMRFSurfaceReconstruction() = default;

CMRFSurfaceReconstruction::~CMRFSurfaceReconstruction() = default;

void CMRFSurfaceReconstruction::ReleaseResults()
{
  this->InputCopy = nullptr;
  this->NormalData = nullptr;
  this->DistanceField = nullptr;
  this->Surface = nullptr;
  this->CroppedSurface = nullptr;
  this->AggressiveCroppedSurface = nullptr;
}

bool CMRFSurfaceReconstruction::Run(
  const CMRFSurfaceReconstructionParameters& parameters, vtkPolyData* input, std::string& message)
{
  this->Parameters = parameters;
  this->ReleaseResults();
  (void)input;
  message = "Surface reconstruction is not available yet";
  return false;
}

bool CMRFSurfaceReconstruction::ComputeOrientedNormals(
  const CMRFSurfaceReconstructionParameters& parameters, vtkPolyData* input, std::string& message)
{
  this->Parameters = parameters;
  this->ReleaseResults();
  (void)input;
  message = "Could not calculate normals";
  return false;
}

bool CMRFSurfaceReconstruction::EstimateAdaptiveParameters(
  vtkPolyData* points, CMRFSurfaceReconstructionParameters& parameters)
{
  (void)points;
  (void)parameters;
  return false;
}

vtkPolyData* CMRFSurfaceReconstruction::GetNormalData() const
{
  return this->NormalData;
}

vtkImageData* CMRFSurfaceReconstruction::GetDistanceField() const
{
  return this->DistanceField;
}

vtkPolyData* CMRFSurfaceReconstruction::GetSurface() const
{
  return this->Surface;
}

vtkPolyData* CMRFSurfaceReconstruction::GetCroppedSurface() const
{
  return this->CroppedSurface;
}

vtkPolyData* CMRFSurfaceReconstruction::GetAggressiveCroppedSurface() const
{
  return this->AggressiveCroppedSurface;
}
