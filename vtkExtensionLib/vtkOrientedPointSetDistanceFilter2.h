#pragma once
// vtkOrientedPointSetDistanceFilter2 - signed distance volume from points
// with unit normals.
//
// Input: any vtkDataSet whose point data carries normals (one per point,
// pointing out of the surface). Output: vtkImageData with one double per
// voxel (flat index x + nx (y + ny z)), the signed distance to the surface
// through the points: positive inside (opposite the normals), negative
// outside. Each voxel value comes from the input points nearest to the voxel
// centre: the NumberOfDistances nearest (SearchMode 1) or all within
// SearchRadius (SearchMode 0). DistanceMode chooses the per-point distance
// (projected onto the point's normal, or Euclidean with the projected sign)
// and the combination (mean or the element at count/2 of the values sorted
// ascending, ties by id):
//   0 Euclidean mean, 1 projected mean, 2 projected median, 3 projected mean,
//   4 Euclidean mean, 5 Euclidean median.
// With CreateWeightVolume the filter also makes WeightVolume (same geometry,
// doubles in [0, 1]): 1 - clamp(e / WeightValueHigh, 0, 1), e the distance
// from the voxel centre to the median neighbour; WeightValueHigh is first
// raised to at least twice the voxel size (the property changes).
//
// ComputeMode 0 computes the whole volume; its geometry comes from the input
// bounds: voxel size min(extent) / MinSideVoxels, PadVoxels empty voxels on
// every side. ComputeMode 1 takes the geometry of InputDistances, computes
// only a narrow band around the points and copies InputDistances elsewhere
// (weight 0). ComputeMode 2 is mode 1 with 0 outside the band.
//
// Parameters and defaults: SearchRadius 1.0, WeightValueHigh 3.0,
// SearchMode 1 (0..1), NumberOfDistances 5, DistanceMode 2 (0..5),
// ComputeMode 0 (0..2), CreateWeightVolume off, InputDistances none (held
// with a reference), MinSideVoxels 16, PadVoxels 5 (truncated when used).
// The voxels are computed in parallel (vtkSMPTools) with results identical
// to a serial run. The request fails with an error when the input has no
// normals, non-finite coordinates or a flat extent, when ComputeMode 1 lacks
// InputDistances, or when the volume would be unreasonably large.
// SetNeighbourTable: a search over the input's points made beforehand (a
// table of any row size), used instead of building one when it was made
// from the input's own points object, unchanged since; the output is the
// same either way.
// Progress is reported after every batch of rows (the band marking takes the
// first tenth in modes 1 and 2); once AbortExecute is raised the filter
// stops there and leaves the output and WeightVolume empty.

#include <vtkImageAlgorithm.h>
#include <vtkSmartPointer.h>

#include <memory>

class vtkDataSet;
class vtkImageData;

namespace orvane
{
class NearestNeighbourTable;
class PointNeighbourSearch;
}

class vtkOrientedPointSetDistanceFilter2 : public vtkImageAlgorithm
{
public:
  static vtkOrientedPointSetDistanceFilter2* New();
  vtkTypeMacro(vtkOrientedPointSetDistanceFilter2, vtkImageAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);
  vtkGetMacro(WeightValueHigh, double);
  vtkSetMacro(WeightValueHigh, double);
  vtkSetClampMacro(SearchMode, int, 0, 1);
  vtkGetMacro(SearchMode, int);
  vtkGetMacro(NumberOfDistances, int);
  vtkSetMacro(NumberOfDistances, int);
  vtkSetClampMacro(DistanceMode, int, 0, 5);
  vtkGetMacro(DistanceMode, int);
  vtkSetClampMacro(ComputeMode, int, 0, 2);
  vtkGetMacro(ComputeMode, int);
  vtkSetMacro(CreateWeightVolume, int);
  vtkGetMacro(CreateWeightVolume, int);
  vtkBooleanMacro(CreateWeightVolume, int);
  /// The weight volume of the last update (only with CreateWeightVolume).
  vtkImageData* GetWeightVolume();
  /// Previous-level distances resampled onto the new grid (ComputeMode 1),
  /// double scalars.
  virtual void SetInputDistances(vtkImageData* distances);
  vtkGetMacro(MinSideVoxels, int);
  vtkSetMacro(MinSideVoxels, int);
  vtkGetMacro(PadVoxels, double);
  vtkSetMacro(PadVoxels, double);
  /// A search over the input's points made beforehand; null for none.
  void SetNeighbourTable(std::shared_ptr<const orvane::NearestNeighbourTable> table);
  /// The voxel size chosen by the last update (-1 before the first).
  vtkGetMacro(SampleSpacing, double);

protected:
  vtkOrientedPointSetDistanceFilter2();
  ~vtkOrientedPointSetDistanceFilter2() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double SearchRadius = 1.0;
  double WeightValueHigh = 3.0;
  int SearchMode = 1;
  int NumberOfDistances = 5;
  int DistanceMode = 2;
  int ComputeMode = 0;
  int CreateWeightVolume = 0;
  vtkSmartPointer<vtkImageData> WeightVolume;
  vtkSmartPointer<vtkImageData> InputDistances;
  int MinSideVoxels = 16;
  double PadVoxels = 5;
  double SampleSpacing = -1.0;
  std::shared_ptr<const orvane::NearestNeighbourTable> NeighbourTable;

private:
  /// Extent, origin and voxel size of the output for `input`; false (with
  /// an error) when they cannot be made.
  bool ComputeGeometry(vtkDataSet* input, int extent[6], double origin[3], double& spacing);

  /// The grid, points, normals and band of the volume being made.
  struct Volume;
  // The phases of RequestData, in order; the first two report their
  // errors and return false then, the last two return false when aborted.
  /// Checks the previous distances, copies the points, sets the grid.
  bool PrepareVolume(vtkDataSet* input, Volume& volume);
  /// Allocates the output and the weights, copies the normals.
  bool PrepareOutput(vtkDataSet* input, vtkImageData* output, Volume& volume);
  /// The log lines about the distance and search modes.
  void LogSearch() const;
  /// Marks the voxels near the points (ComputeMode 1 and 2).
  bool MarkNarrowBand(Volume& volume);
  /// The distance (and weight) of every voxel.
  bool ComputeDistances(const Volume& volume, const orvane::PointNeighbourSearch& search);

  vtkOrientedPointSetDistanceFilter2(const vtkOrientedPointSetDistanceFilter2&) = delete;
  void operator=(const vtkOrientedPointSetDistanceFilter2&) = delete;
};
