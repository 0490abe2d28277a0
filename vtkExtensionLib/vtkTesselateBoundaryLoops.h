#pragma once

#include <vtkNew.h>
#include <vtkPolyDataAlgorithm.h>

class vtkAppendPolyData;
class vtkCleanPolyData;
class vtkFeatureEdges;
class vtkPolyData;
class vtkReverseSense;
class vtkStripper;
class vtkTriangleFilter;

/**
 * Closes the holes of a surface: the boundary edges are joined into loops,
 * every loop becomes one polygon and the polygons are triangulated.
 *
 * Input: one poly data. Output: the triangulated patches, or with
 * AppendTesselationToInput the input together with the patches, cleaned so
 * that the loop points of patches and input are merged into one connected
 * surface. The output holds points and polygons only (no vertices, lines,
 * strips or attribute arrays).
 *
 * Parameters and defaults:
 * - Tolerance (0): point-merging tolerance of the edge cleaning, a fraction
 *   of the bounding-box diagonal.
 * - MaximumLength (1000): longest loop the stripper builds, in segments.
 * - AppendTesselationToInput (off): output input plus patches.
 * - ReverseSense (off): reverse the ordering of the patch polygons.
 * - NonManifoldEdges (off): also treat non-manifold edges as loop edges.
 * - NumberOfLoops (read only): loops found by the last update.
 *
 * The chain of library filters is built once by the constructor and re-run
 * on every update.
 */
class vtkTesselateBoundaryLoops : public vtkPolyDataAlgorithm
{
public:
  static vtkTesselateBoundaryLoops* New();
  vtkTypeMacro(vtkTesselateBoundaryLoops, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetMacro(Tolerance, float);
  vtkGetMacro(Tolerance, float);

  vtkSetMacro(MaximumLength, int);
  vtkGetMacro(MaximumLength, int);

  vtkSetMacro(AppendTesselationToInput, int);
  vtkGetMacro(AppendTesselationToInput, int);
  vtkBooleanMacro(AppendTesselationToInput, int);

  vtkSetMacro(ReverseSense, int);
  vtkGetMacro(ReverseSense, int);
  vtkBooleanMacro(ReverseSense, int);

  vtkSetMacro(NonManifoldEdges, int);
  vtkGetMacro(NonManifoldEdges, int);
  vtkBooleanMacro(NonManifoldEdges, int);

  vtkGetMacro(NumberOfLoops, int);

protected:
  vtkTesselateBoundaryLoops();
  ~vtkTesselateBoundaryLoops() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  float Tolerance = 0.0f;
  int MaximumLength = 1000;
  int AppendTesselationToInput = 0;
  int ReverseSense = 0;
  int NonManifoldEdges = 0;
  int NumberOfLoops = 0;

  vtkNew<vtkFeatureEdges> EdgeFilter;
  vtkNew<vtkCleanPolyData> EdgeCleaner;
  vtkNew<vtkStripper> Stripper;
  vtkNew<vtkPolyData> Loops;
  vtkNew<vtkReverseSense> Reverser;
  vtkNew<vtkTriangleFilter> Triangulator;
  vtkNew<vtkAppendPolyData> Appender;
  vtkNew<vtkCleanPolyData> Cleaner;

private:
  vtkTesselateBoundaryLoops(const vtkTesselateBoundaryLoops&) = delete;
  void operator=(const vtkTesselateBoundaryLoops&) = delete;
};
