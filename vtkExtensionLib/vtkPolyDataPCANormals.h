#pragma once
// vtkPolyDataPCANormals - point normals from a local principal component
// analysis, keeping only points with a reliably planar neighbourhood.
//
// Input: poly data; only its points are used (cells and attributes are
// ignored). Output: a new point cloud of the accepted input points, in input
// order, one vertex cell each, with
//   - point normals: three-component double array "Normals", unit length,
//     sign as the eigen-decomposition gives it (not oriented);
//   - point scalars: one-component double array without a name, the distance
//     of the point to its fitted plane (ScalarMode 1) or the share of the
//     neighbourhood variance along the normal in percent (ScalarMode 0).
//
// For every point p the neighbourhood is either all points within
// SearchRadius (SearchMode 0) or the PointsPerNormals nearest points
// (SearchMode 1), p itself included. Fewer than 4 points: rejected. The
// covariance of the neighbours other than p gives eigenvalues l1 >= l2 >= l3;
// rejected when l1 + l2 + l3 <= 0, when 100 l3 / (l1 + l2 + l3) >=
// Max3EigenValue, or when |(p - c) . n| >= MaxPlaneDistance (c the centroid,
// n the eigenvector of l3). The number of accepted points goes to the log
// (Info), the counts of every rejection and the run time at Debug level.
//
// Parameters and defaults: SearchRadius 1.0, PointsPerNormals 5,
// MaxPlaneDistance 1.0, Max3EigenValue 20.0 (percent), ScalarMode 1 (0..1),
// SearchMode 0 (0..1), MinimumNeighbours 0, RobustThresholds off,
// KeepAllPoints off.
//
// MinimumNeighbours (radius search only): a point with fewer points than
// this within SearchRadius (itself included) takes its MinimumNeighbours
// nearest points instead, so that sparse or noisy parts of a cloud still get
// a neighbourhood large enough for a stable fit.
//
// RobustThresholds: the two rejection thresholds are raised, where needed,
// to the median plus six robust standard deviations (1.4826 times the median
// absolute deviation) of the values over all points with a fit (the share
// of variance to at most 25 %; 33 % is a neighbourhood spread evenly in all
// three directions), so that the measurement noise of a scan passes and
// only points that stand out from it (outliers, edges) are rejected. The
// thresholds used go to the log.
//
// KeepAllPoints: the output holds every input point in input order. A point
// rejected as too thick or too far from its plane keeps its fitted normal; a
// point without a fit (too few neighbours, bad eigenvalues) gets a zero
// normal. The one-component unsigned char point array "NormalStatus" then
// tells each point's outcome (NormalStatus values below).
//
// SetNeighbourTable: the nearest points of every input point found
// beforehand (and shared with other steps). It is used when it was made
// from the input's own points object, unchanged since; the neighbourhoods,
// and so the output, are the same as without it. With KeepAllPoints and
// double input points the output shares the input's points object, so a
// table of the input describes the output as well.
//
// Points are processed in parallel (vtkSMPTools); the output is identical to
// a serial run. The loop runs in batches with progress reports between them
// and stops once AbortExecute is raised, leaving the output empty. Input
// with non-finite coordinates is refused with an error.

#include <vtkPolyDataAlgorithm.h>

#include <memory>

class vtkPoints;

namespace orvane
{
class NearestNeighbourTable;
}

class vtkPolyDataPCANormals : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataPCANormals* New();
  vtkTypeMacro(vtkPolyDataPCANormals, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);
  vtkGetMacro(PointsPerNormals, int);
  vtkSetMacro(PointsPerNormals, int);
  vtkGetMacro(MaxPlaneDistance, double);
  vtkSetMacro(MaxPlaneDistance, double);
  vtkGetMacro(Max3EigenValue, double);
  vtkSetMacro(Max3EigenValue, double);
  vtkSetClampMacro(ScalarMode, int, 0, 1);
  vtkGetMacro(ScalarMode, int);
  vtkSetClampMacro(SearchMode, int, 0, 1);
  vtkGetMacro(SearchMode, int);
  vtkGetMacro(MinimumNeighbours, int);
  vtkSetMacro(MinimumNeighbours, int);
  vtkSetMacro(RobustThresholds, int);
  vtkGetMacro(RobustThresholds, int);
  vtkBooleanMacro(RobustThresholds, int);
  vtkSetMacro(KeepAllPoints, int);
  vtkGetMacro(KeepAllPoints, int);
  vtkBooleanMacro(KeepAllPoints, int);

  /// Nearest points found beforehand; null for none.
  void SetNeighbourTable(std::shared_ptr<const orvane::NearestNeighbourTable> table);

  /// Values of the "NormalStatus" array (KeepAllPoints).
  enum NormalStatus : unsigned char
  {
    Accepted = 0,
    TooFewNeighbours = 1,
    BadEigenvalues = 2,
    TooThick = 3,
    TooFarFromPlane = 4
  };

  /// Counts of the last update, indexed by NormalStatus.
  vtkIdType GetNumberOfPoints(NormalStatus status) const { return this->Counts[status]; }
  /// The thresholds the last update used (raised by RobustThresholds).
  double GetUsedMaxPlaneDistance() const { return this->UsedMaxPlaneDistance; }
  double GetUsedMax3EigenValue() const { return this->UsedMax3EigenValue; }

protected:
  vtkPolyDataPCANormals() = default;
  ~vtkPolyDataPCANormals() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double SearchRadius = 1.0;
  int PointsPerNormals = 5;
  double MaxPlaneDistance = 1.0;
  double Max3EigenValue = 20.0;
  int ScalarMode = 1;
  int SearchMode = 0;
  int MinimumNeighbours = 0;
  int RobustThresholds = 0;
  int KeepAllPoints = 0;

  std::shared_ptr<const orvane::NearestNeighbourTable> NeighbourTable;
  vtkIdType Counts[5] = { 0, 0, 0, 0, 0 };
  double UsedMaxPlaneDistance = 0;
  double UsedMax3EigenValue = 0;

private:
  /// The fits of all points and their outcomes.
  struct Fits;
  // The phases of RequestData, in order.
  /// Reports a missing or non-finite input or a bad search; false then.
  bool CheckInput(vtkPolyData* input, vtkPolyData* output);
  /// Fits a plane to the neighbours of every point; false when aborted.
  bool FitPlanes(vtkPoints* points, vtkIdType n, Fits& fits);
  /// Sets the used thresholds from the spread of the fits.
  void ChooseThresholds(const Fits& fits, vtkIdType n);
  /// The outcome of every point, counted in Counts.
  void ClassifyFits(Fits& fits, vtkIdType n);
  /// The points kept with their normals, scalars and outcomes.
  void BuildOutput(vtkPoints* points, vtkIdType n, Fits& fits, vtkPolyData* output);
  /// The log lines about the outcomes.
  void LogOutcomes(vtkIdType n, const Fits& fits) const;

  vtkPolyDataPCANormals(const vtkPolyDataPCANormals&) = delete;
  void operator=(const vtkPolyDataPCANormals&) = delete;
};
