#pragma once
// vtkPolyDataOrientNormalsOutward - turns consistently oriented normals of a
// point cloud so that they point away from the object, part by part.
//
// Input: points with normals (the point normals, three components), such as
// those vtkPolyDataOrientNormalsByVoting leaves: consistent where the
// surface is smooth, but with parts oriented on their own (each clique, the
// faces met across a sharp edge, the pieces of a scan with gaps between).
// Output: a copy of the input with some normals negated; nothing else
// changes. The input itself is never changed.
//
// The parts: the points joined through their PartNeighbours nearest points
// when two neighbours' normals agree to within PartAngle degrees (oriented:
// opposed normals do not join) and lie side by side rather than one above
// the other (the step between them within 30 degrees of the tangent plane,
// so that the two sides of a thin wall stay apart).
//
// The evidence, gathered by patches (a part's points in one cell of a grid
// of PatchVoxels voxels, each side of their mean plane apart):
// - Rays. The points fill an occupancy grid of voxels of VoxelSize (0: twice
//   the median distance from a point to its nearest neighbour), grown by
//   one voxel all round. From up to SamplesPerPatch points of each patch a
//   ray goes along the normal and one against it; a ray escapes when it
//   leaves the grid without meeting an occupied voxel (those within two and
//   a half voxels of its start do not count). On a closed object the inward
//   ray meets the other side.
// - The hull: the points farthest in 162 directions spread over the sphere
//   lie on the convex hull of the cloud, and their normals should point
//   along those directions.
// - The viewpoint, when UseViewpoint is on: the samples should face it.
//
// A part whose rays mostly decide but speak for both sides (a wrong piece
// joined to the rest across a thin edge, as at the eaves of a roof) is cut
// in two by a minimum cut over its patches: each patch pulled to the side
// its evidence takes, neighbouring patches held together by the number of
// joined neighbour pairs between them.
//
// Parts that meet or face each other across a gap, with normals within 60
// degrees of parallel, are tied: the one that disagrees with the other is
// to be turned to agree. Across a gap of about BridgeCells point spacings
// parts tie wherever they lie when their normals agree, and only side by
// side when they are opposed (not the two sides of a wall); groups still
// apart then tie across ever larger gaps, far more weakly.
//
// Each part then takes the side that points away from the object:
// - its own, when its rays decide it (a part of a closed object: most of
//   its samples' rays escape one way only) or, with a viewpoint, when its
//   samples face one way;
// - else that of the decided parts it is tied to, the strongest ties first;
// - else its group's (the parts tied together, each with its relative
//   sign): the rays when they decide, the hull when the rays hardly do (an
//   open scan, both sides open), weak rays, then the viewpoint.
// A group nothing decides keeps its orientation and is counted as
// undecided.
//
// The work is parallel where it pays (the rays, the extreme points, the
// patches); the result does not depend on the number of threads. The
// counts go to the log and to GetNumberOfParts, GetNumberOfGroups,
// GetNumberOfTurnedPoints, GetNumberOfUndecidedGroups and
// GetNumberOfUndecidedPoints.
//
// SetNeighbourTable: the nearest points of the input's points found
// beforehand; used when it was made from the input's own points object and
// its rows hold at least PartNeighbours + 1 points.
//
// Parameters and defaults: VoxelSize 0, SamplesPerPatch 8 (1 and above),
// PatchVoxels 8, PartNeighbours 10 (1 and above), PartAngle 45 degrees,
// BridgeCells 16, UseViewpoint off, Viewpoint (0, 0, 0).

#include <vtkPolyDataAlgorithm.h>

#include <memory>

namespace orvane
{
class NearestNeighbourTable;
}

class vtkPolyDataOrientNormalsOutward : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataOrientNormalsOutward* New();
  vtkTypeMacro(vtkPolyDataOrientNormalsOutward, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetClampMacro(VoxelSize, double, 0.0, VTK_DOUBLE_MAX);
  vtkGetMacro(VoxelSize, double);
  vtkSetClampMacro(SamplesPerPatch, int, 1, VTK_INT_MAX);
  vtkGetMacro(SamplesPerPatch, int);
  vtkSetClampMacro(PatchVoxels, double, 1.0, 1000.0);
  vtkGetMacro(PatchVoxels, double);
  vtkSetClampMacro(PartNeighbours, int, 1, 1000);
  vtkGetMacro(PartNeighbours, int);
  vtkSetClampMacro(PartAngle, double, 0.0, 90.0);
  vtkGetMacro(PartAngle, double);
  vtkSetClampMacro(BridgeCells, double, 1.0, 1000.0);
  vtkGetMacro(BridgeCells, double);
  vtkSetMacro(UseViewpoint, bool);
  vtkGetMacro(UseViewpoint, bool);
  vtkBooleanMacro(UseViewpoint, bool);
  vtkSetVector3Macro(Viewpoint, double);
  vtkGetVector3Macro(Viewpoint, double);

  void SetNeighbourTable(std::shared_ptr<const orvane::NearestNeighbourTable> table);

  /// What the last run found.
  vtkGetMacro(NumberOfParts, int);
  vtkGetMacro(NumberOfGroups, int);
  vtkGetMacro(NumberOfTurnedPoints, vtkIdType);
  vtkGetMacro(NumberOfUndecidedGroups, int);
  vtkGetMacro(NumberOfUndecidedPoints, vtkIdType);

protected:
  vtkPolyDataOrientNormalsOutward();
  ~vtkPolyDataOrientNormalsOutward() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double VoxelSize = 0.0;
  int SamplesPerPatch = 8;
  double PatchVoxels = 8.0;
  int PartNeighbours = 10;
  double PartAngle = 45.0;
  double BridgeCells = 16.0;
  bool UseViewpoint = false;
  double Viewpoint[3] = { 0.0, 0.0, 0.0 };
  std::shared_ptr<const orvane::NearestNeighbourTable> NeighbourTable;

  int NumberOfParts = 0;
  int NumberOfGroups = 0;
  vtkIdType NumberOfTurnedPoints = 0;
  int NumberOfUndecidedGroups = 0;
  vtkIdType NumberOfUndecidedPoints = 0;

private:
  vtkPolyDataOrientNormalsOutward(const vtkPolyDataOrientNormalsOutward&) = delete;
  void operator=(const vtkPolyDataOrientNormalsOutward&) = delete;
};
