#pragma once
// vtkPolyDataOrientNormalsByVoting - consistent orientation of unoriented
// point-cloud normals (such as those of vtkPolyDataPCANormals).
//
// Input: poly data with point normals (any three-component array). Output: a
// copy of the input whose normals ("Normals", doubles) are flipped to agree
// within cliques, and whose point scalars (one-component doubles, no name)
// hold each point's clique label. The input itself is never changed.
//
// Cliques grow breadth-first from every unlabelled point: a neighbour within
// SearchRadius whose normal makes an angle of at most NeighbourAngle degrees
// with the current point's normal, up to sign, joins the clique and is flipped
// when it was opposed. Neighbours are visited by increasing point id.
// Single-point cliques are discarded. Each clique is then oriented as a
// whole: by a vote of its members against the nearest points' normals of
// ReferencePolyData when that is set (negated when fewer vote for than
// against; a tie leaves it), otherwise so that its normals point away from
// the clique's centroid on average, which gives outward normals on closed
// scans. Finally, when MinCliqueSize > 0, cliques of at most MinCliqueSize
// points are dropped (the scalars become the running number of the kept
// cliques), or, with LargestCliqueOnly, only the largest clique is kept
// (without scalars).
//
// PropagateOrientation (off by default) replaces the dropping: the cliques
// of more than MinCliqueSize points (all cliques when MinCliqueSize <= 0;
// the largest one when no clique is that large) keep the orientation they
// got, and every other point with a normal is oriented from its already
// oriented neighbours along a minimum spanning tree of the graph of the
// PropagationNeighbours nearest points, weighted by 1 - |n_i . n_j| (the
// best agreeing neighbour first, as in Hoppe et al. 1992). Parts of the
// cloud that no kept clique reaches start again from their largest clique,
// or from a single point whose normal is turned away from the centroid of
// the cloud. The output then keeps every input point, in input order; its
// scalars tell from which kept clique (0, 1, ...) a point's orientation
// came. Points with a zero normal keep it and are counted. LargestCliqueOnly
// takes precedence over propagation.
//
// Parameters and defaults: SearchRadius 1.0, NeighbourAngle 15.0 (degrees),
// MinCliqueSize 5, LargestCliqueOnly off, ReferencePolyData none,
// PropagateOrientation off, PropagationNeighbours 10.
//
// SetNeighbourTable: the nearest points of every input point found
// beforehand (and shared with other steps). It is used when it was made
// from the input's own points object, unchanged since: a radius
// neighbourhood comes from it whenever the radius lies within the point's
// row, and the propagation neighbours whenever the row is long enough. The
// result is the same as without it.
//
// The clique counts go to the log. The growth and the vote report progress
// and look at AbortExecute every few thousand points; an aborted run leaves
// the output empty.

#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h>

#include <memory>
#include <vector>

namespace orvane
{
class NearestNeighbourTable;
class PointNeighbourSearch;
}

class vtkDataArray;
class vtkDoubleArray;

class vtkPolyDataOrientNormalsByVoting : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataOrientNormalsByVoting* New();
  vtkTypeMacro(vtkPolyDataOrientNormalsByVoting, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);
  vtkGetMacro(NeighbourAngle, double);
  vtkSetMacro(NeighbourAngle, double);
  vtkGetMacro(MinCliqueSize, int);
  vtkSetMacro(MinCliqueSize, int);
  vtkSetMacro(LargestCliqueOnly, int);
  vtkGetMacro(LargestCliqueOnly, int);
  vtkBooleanMacro(LargestCliqueOnly, int);
  vtkSetMacro(PropagateOrientation, int);
  vtkGetMacro(PropagateOrientation, int);
  vtkBooleanMacro(PropagateOrientation, int);
  vtkSetClampMacro(PropagationNeighbours, int, 1, 1000);
  vtkGetMacro(PropagationNeighbours, int);

  /// Counts of the last update with PropagateOrientation: points oriented
  /// with their kept clique, points oriented by propagation, and points
  /// without a normal (zero normals).
  vtkIdType GetNumberOfVotedPoints() const { return this->VotedPoints; }
  vtkIdType GetNumberOfPropagatedPoints() const { return this->PropagatedPoints; }
  vtkIdType GetNumberOfPointsWithoutNormal() const { return this->PointsWithoutNormal; }

  /// Nearest points found beforehand; null for none.
  void SetNeighbourTable(std::shared_ptr<const orvane::NearestNeighbourTable> table);

  /// Surface whose point normals decide the orientation of whole cliques.
  /// Held with a reference.
  virtual void SetReferencePolyData(vtkPolyData* reference);
  virtual vtkPolyData* GetReferencePolyData();

  /// The cliques of the last update: point ids in the order they joined.
  const std::vector<std::vector<vtkIdType>>& GetCliques() const { return this->Cliques; }

protected:
  vtkPolyDataOrientNormalsByVoting();
  ~vtkPolyDataOrientNormalsByVoting() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double SearchRadius = 1.0;
  double NeighbourAngle = 15.0;
  int MinCliqueSize = 5;
  int LargestCliqueOnly = 0;
  int PropagateOrientation = 0;
  int PropagationNeighbours = 10;
  vtkIdType VotedPoints = 0;
  vtkIdType PropagatedPoints = 0;
  vtkIdType PointsWithoutNormal = 0;
  vtkSmartPointer<vtkPolyData> ReferencePolyData;
  std::vector<std::vector<vtkIdType>> Cliques;
  std::shared_ptr<const orvane::NearestNeighbourTable> NeighbourTable;

private:
  /// The table when it describes `points`, else null.
  const orvane::NearestNeighbourTable* TableFor(vtkPoints* points) const;
  /// Reports a missing, empty or non-finite input; false then.
  bool CheckInput(vtkPolyData* input, vtkPolyData* output);
  /// The stages on a copy of the input's normals: cliques, their
  /// orientation, then propagation or the cut of small cliques. False when
  /// aborted.
  bool OrientNormals(vtkPolyData* output, vtkDataArray* inNormals);
  /// False when stopped by AbortExecute.
  bool GrowCliques(vtkPolyData* output, vtkDoubleArray* normals);
  /// `voted` tells whether the reference could be used; false when stopped
  /// by AbortExecute.
  bool OrientByVote(vtkPolyData* output, vtkDoubleArray* normals, bool& voted);
  void OrientByCentroid(vtkPolyData* output, vtkDoubleArray* normals);
  void KeepLargestClique(vtkPolyData* output);
  void DropSmallCliques(vtkPolyData* output);
  /// False when stopped by AbortExecute.
  bool Propagate(vtkPolyData* output, vtkDoubleArray* normals);

  vtkPolyDataOrientNormalsByVoting(const vtkPolyDataOrientNormalsByVoting&) = delete;
  void operator=(const vtkPolyDataOrientNormalsByVoting&) = delete;
};
