#pragma once
/**
 * @class vtkPolyDataDifference
 * @brief Distances from the points of a source surface to a target surface,
 * stored as point scalars.
 *
 * Input port 0: the source (any poly data). Input port 1: the target surface
 * (SetTargetData / SetTargetConnection); its closest points are searched on
 * all its cells. The target's point normals, when present, give the sign.
 *
 * Default mode (ExcludeEdgePoints off): the output has the source's points,
 * cells and point and cell data; its point scalars are a new unnamed
 * one-component double array with the distance of every source point.
 *
 * Sampling mode (ExcludeEdgePoints on): L = number of source points, or the
 * smaller of that and MaximumNumberOfLandmarks when it is zero or more;
 * every (N / L)-th source point (L of them, from point 0) is examined, and
 * kept unless its closest target point lies within squared distance 0.1 of
 * the target's border (boundary edges). The output holds only the kept
 * points, one vertex cell each, and their distances as unnamed scalars; no
 * normals. Zero samples give an empty output; a target without border
 * keeps every examined point.
 *
 * SignedDistance: with target point normals, the distance is negative when
 * the point lies behind the target at its closest point (normals of the
 * closest triangle's corners blended with the barycentric weights of the
 * point's projection onto the triangle's plane). A closest cell that is not
 * a triangle leaves the distance unsigned and reports "Update: Only able to
 * handle triangles" (once per run).
 *
 * Defaults: SignedDistance off, ExcludeEdgePoints off,
 * MaximumNumberOfLandmarks -1 (all points).
 *
 * The per-point work runs in parallel (vtkSMPTools) on an exact closest-cell
 * tree; results do not depend on the number of threads. It runs in
 * batches with a progress report after each; once AbortExecute is raised the
 * filter stops there and leaves the output empty.
 */

#include <vtkPolyDataAlgorithm.h>

#include <vector>

class vtkPoints;

namespace orvane
{
namespace registration
{
class SignedDistanceQuery;
}
}

class vtkPolyDataDifference : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataDifference* New();
  vtkTypeMacro(vtkPolyDataDifference, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// The target surface (input port 1).
  void SetTargetData(vtkDataObject* target) { this->SetInputData(1, target); }
  void SetTargetConnection(vtkAlgorithmOutput* output) { this->SetInputConnection(1, output); }

  vtkSetMacro(SignedDistance, bool);
  vtkGetMacro(SignedDistance, bool);
  vtkBooleanMacro(SignedDistance, bool);

  vtkSetMacro(ExcludeEdgePoints, bool);
  vtkGetMacro(ExcludeEdgePoints, bool);
  vtkBooleanMacro(ExcludeEdgePoints, bool);

  vtkSetMacro(MaximumNumberOfLandmarks, int);
  vtkGetMacro(MaximumNumberOfLandmarks, int);

  /// Squared distance to the target's border below which a sampled point is
  /// dropped (model units squared).
  static constexpr double BorderDistance2 = 0.1;

protected:
  vtkPolyDataDifference();
  ~vtkPolyDataDifference() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;

  bool SignedDistance = false;
  bool ExcludeEdgePoints = false;
  int MaximumNumberOfLandmarks = -1;

private:
  int Execute(vtkPolyData* source, vtkPolyData* target, vtkPolyData* output);
  // The two ways Execute measures, after the search structure is built.
  /// The distance of every source point, on a copy of the source.
  void MeasureAllPoints(vtkPolyData* source, const orvane::registration::SignedDistanceQuery& query,
    vtkPolyData* output);
  /// The distances of a sample of the source points, those whose match
  /// lies away from the target's border kept as vertices.
  void MeasureSamples(vtkPolyData* source, vtkPolyData* target,
    const orvane::registration::SignedDistanceQuery& query, vtkPolyData* output);
  /// The kept samples (every `step`-th point) with their distances.
  static void StoreSamples(vtkPoints* points, vtkIdType step, const std::vector<double>& distances,
    const std::vector<char>& keep, vtkPolyData* output);

  vtkPolyDataDifference(const vtkPolyDataDifference&) = delete;
  void operator=(const vtkPolyDataDifference&) = delete;
};
