#pragma once
// vtkPolyDataOrientNormalsOutward - turns each consistently oriented part of
// a point cloud so that its normals point away from the object.
//
// Input: points with normals (the point normals, three components) and the
// part of every point in its point scalars, as vtkPolyDataOrientNormalsByVoting
// writes them: the points of one label were oriented together, so a part
// either points outward as a whole or inward as a whole (a negative label,
// or no scalars at all for one part of every point). Output: a copy of the
// input whose parts that pointed inward have their normals negated; nothing
// else changes. The input itself is never changed.
//
// The outside is where a ray escapes to. The points fill an occupancy grid
// of voxels of VoxelSize (0: twice the median distance from a point to its
// nearest neighbour), grown by one voxel all round so that the sampled
// surface has no gaps. From up to SamplesPerPart points of each part, spread
// over it, a ray goes along the normal and one against it; a ray escapes
// when it leaves the grid without meeting an occupied voxel (those within
// two and a half voxels of its start, the point's own surface, do not
// count). A part points outward when more of its rays escape along the
// normals than against them: on a closed object the ray that goes inward
// meets the other side, on an open scan the side the scanner saw is the
// open one. A part where the rays do not decide (a flat open patch, both
// sides open) is turned toward Viewpoint when UseViewpoint is on, and
// otherwise keeps its orientation and is counted as undecided.
//
// The rays are cast in parallel; the result does not depend on the number
// of threads. The counts go to the log and to GetNumberOfParts,
// GetNumberOfTurnedParts and GetNumberOfUndecidedParts (parts counted by
// their points too: GetNumberOfTurnedPoints, GetNumberOfUndecidedPoints).
//
// Parameters and defaults: VoxelSize 0, SamplesPerPart 256 (1 and above),
// UseViewpoint off, Viewpoint (0, 0, 0).

#include <vtkPolyDataAlgorithm.h>

class vtkPolyDataOrientNormalsOutward : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataOrientNormalsOutward* New();
  vtkTypeMacro(vtkPolyDataOrientNormalsOutward, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetClampMacro(VoxelSize, double, 0.0, VTK_DOUBLE_MAX);
  vtkGetMacro(VoxelSize, double);
  vtkSetClampMacro(SamplesPerPart, int, 1, VTK_INT_MAX);
  vtkGetMacro(SamplesPerPart, int);
  vtkSetMacro(UseViewpoint, bool);
  vtkGetMacro(UseViewpoint, bool);
  vtkBooleanMacro(UseViewpoint, bool);
  vtkSetVector3Macro(Viewpoint, double);
  vtkGetVector3Macro(Viewpoint, double);

  /// What the last run found.
  vtkGetMacro(NumberOfParts, int);
  vtkGetMacro(NumberOfTurnedParts, int);
  vtkGetMacro(NumberOfUndecidedParts, int);
  vtkGetMacro(NumberOfTurnedPoints, vtkIdType);
  vtkGetMacro(NumberOfUndecidedPoints, vtkIdType);

protected:
  vtkPolyDataOrientNormalsOutward() = default;
  ~vtkPolyDataOrientNormalsOutward() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double VoxelSize = 0.0;
  int SamplesPerPart = 256;
  bool UseViewpoint = false;
  double Viewpoint[3] = { 0.0, 0.0, 0.0 };

  int NumberOfParts = 0;
  int NumberOfTurnedParts = 0;
  int NumberOfUndecidedParts = 0;
  vtkIdType NumberOfTurnedPoints = 0;
  vtkIdType NumberOfUndecidedPoints = 0;

private:
  vtkPolyDataOrientNormalsOutward(const vtkPolyDataOrientNormalsOutward&) = delete;
  void operator=(const vtkPolyDataOrientNormalsOutward&) = delete;
};
