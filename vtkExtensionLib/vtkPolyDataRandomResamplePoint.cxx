/*
 * Scatters random points over a surface by drawing them in its widened bounding box and pulling
 * each to the nearest surface point. RequestData prepares the output arrays and hands them to
 * PlaceSamples, which checks the input, draws all samples serially, builds a CellTree over the
 * cells and then runs ClosestPointWorker on ranges of sample indices. During that last step the
 * threads share the surface, the tree and the samples for reading, and write only the three
 * doubles at 3 * i of the samples they own. An aborted run leaves partly filled arrays, which
 * RequestData discards.
 */
#include "vtkPolyDataRandomResamplePoint.h"

#include "SMPBatches.h"

#include <vtkCell.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkGenericCell.h>
#include <vtkIdTypeArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocalObject.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <string>
#include <vector>

vtkStandardNewMacro(vtkPolyDataRandomResamplePoint);

namespace
{
// Bounding-volume hierarchy over the cells of a surface for exact closest
// point queries. The bin-based VTK cell locators visit every bin inside the
// search ball, which makes samples far from the surface (the inside of a
// closed surface, the margin of the box) very slow; the hierarchy prunes
// whole subtrees by their box distance instead. Read-only after Build, so
// any number of threads may query it, each with its own cell.
class CellTree
{
public:
  // Keeps a plain pointer to the surface, which must outlive the tree. Cell boxes and centres are
  // computed in parallel, each thread writing only the slots of its own cells; the nodes are then
  // built serially.
  void Build(vtkPolyData* surface)
  {
    this->Surface = surface;
    const vtkIdType n = surface->GetNumberOfCells();
    this->Ids.resize(static_cast<size_t>(n));
    // Six doubles per cell in the order xmin, xmax, ymin, ymax, zmin, zmax, so the box of cell 2
    // starts at index 12.
    this->Boxes.resize(static_cast<size_t>(6 * n));
    this->Centres.resize(static_cast<size_t>(3 * n));
    vtkSMPThreadLocalObject<vtkGenericCell> cells;
    vtkSMPTools::For(0, n, [&](vtkIdType begin, vtkIdType end) {
      vtkGenericCell* cell = cells.Local();
      for (vtkIdType c = begin; c < end; ++c)
      {
        surface->GetCell(c, cell);
        double* box = &this->Boxes[static_cast<size_t>(6 * c)];
        cell->GetBounds(box);
        for (int d = 0; d < 3; ++d)
        {
          this->Centres[static_cast<size_t>(3 * c + d)] = 0.5 * (box[2 * d] + box[2 * d + 1]);
        }
        this->Ids[static_cast<size_t>(c)] = c;
      }
    });
    this->Nodes.clear();
    // An estimate, not a bound: 20 cells end in 8 leaves and 15 nodes, while 12 are reserved. The
    // vector may therefore move while BuildNode recurses.
    this->Nodes.reserve(static_cast<size_t>(2 * n / LeafSize + 2));
    if (n > 0)
    {
      this->BuildNode(0, n);
    }
  }

  // The closest point of the surface to x and its cell; -1 without cells.
  vtkIdType FindClosestPoint(
    const double x[3], double closest[3], vtkGenericCell* cell, std::vector<double>& weights) const
  {
    // Stays -1 when there are no nodes or no cell could be evaluated; `closest` is written only
    // together with this id.
    vtkIdType bestCell = -1;
    double best = VTK_DOUBLE_MAX;
    if (this->Nodes.empty())
    {
      return bestCell;
    }
    std::vector<int> stack;
    stack.push_back(0);
    while (!stack.empty())
    {
      const Node& node = this->Nodes[static_cast<size_t>(stack.back())];
      stack.pop_back();
      // The comparison is strict so that boxes at exactly the best distance are still opened.
      // Otherwise the tie rule on cell ids below could miss the lower id, and the result would
      // depend on the visiting order.
      if (BoxDistance2(node.Box, x) > best)
      {
        continue;
      }
      if (node.Left < 0)
      {
        for (vtkIdType k = node.Begin; k < node.End; ++k)
        {
          const vtkIdType c = this->Ids[static_cast<size_t>(k)];
          // The same bound for a single cell spares the much dearer GetCell and EvaluatePosition.
          if (BoxDistance2(&this->Boxes[static_cast<size_t>(6 * c)], x) > best)
          {
            continue;
          }
          this->Surface->GetCell(c, cell);
          // EvaluatePosition writes one weight per cell point, so a large polygon needs a larger
          // buffer. The buffer only grows and is reused by later queries.
          if (static_cast<size_t>(cell->GetNumberOfPoints()) > weights.size())
          {
            weights.resize(static_cast<size_t>(cell->GetNumberOfPoints()));
          }
          double point[3];
          double pcoords[3];
          double dist2 = 0.0;
          int subId = 0;
          // Only a negative status, a failed evaluation, skips the cell. Zero means that x lies
          // outside the cell, and the closest point and squared distance are still valid then.
          if (cell->EvaluatePosition(x, point, subId, pcoords, dist2, weights.data()) < 0)
          {
            continue;
          }
          // A point on an edge shared by two triangles is equally far from both. If cells 7 and 3
          // tie, 3 wins whichever is met first.
          if (dist2 < best || (dist2 == best && c < bestCell))
          {
            best = dist2;
            bestCell = c;
            closest[0] = point[0];
            closest[1] = point[1];
            closest[2] = point[2];
          }
        }
        continue;
      }
      // Visit the nearer child first (pushed last).
      const double left = BoxDistance2(this->Nodes[static_cast<size_t>(node.Left)].Box, x);
      const double right = BoxDistance2(this->Nodes[static_cast<size_t>(node.Right)].Box, x);
      if (left <= right)
      {
        stack.push_back(node.Right);
        stack.push_back(node.Left);
      }
      else
      {
        stack.push_back(node.Left);
        stack.push_back(node.Right);
      }
    }
    return bestCell;
  }

private:
  static constexpr vtkIdType LeafSize = 4;

  // Begin and End are a half-open range of positions in Ids, not cell ids. Left and Right are
  // indices into Nodes; both are -1 in a leaf.
  struct Node
  {
    double Box[6];
    vtkIdType Begin;
    vtkIdType End;
    int Left;
    int Right;
  };

  // Squared distance from x to the box, zero inside it. No part of a cell can be closer than its
  // box, which makes the pruning exact. For a box from 0 to 2 on every axis and x = (5, 1, -1) the
  // gaps are 3, 0 and 1, giving 10. It stays squared to compare directly with the dist2 of
  // EvaluatePosition.
  static double BoxDistance2(const double box[6], const double x[3])
  {
    double d2 = 0.0;
    for (int d = 0; d < 3; ++d)
    {
      const double below = box[2 * d] - x[d];
      const double above = x[d] - box[2 * d + 1];
      const double gap = below > 0 ? below : (above > 0 ? above : 0.0);
      d2 += gap * gap;
    }
    return d2;
  }

  // Claims its slot before recursing, so the root gets index 0, where FindClosestPoint starts. The
  // node is assembled in a local variable and stored by index at the end, because the recursive
  // calls append to Nodes and can invalidate references into it. The range must not be empty.
  int BuildNode(vtkIdType begin, vtkIdType end)
  {
    const int index = static_cast<int>(this->Nodes.size());
    this->Nodes.push_back(Node());
    double box[6] = { VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX, VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX,
      VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX };
    // The split axis follows the spread of the centres rather than the box, since one long cell
    // can stretch the box along an axis on which the centres hardly differ.
    double centreBox[6] = { VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX, VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX,
      VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX };
    for (vtkIdType k = begin; k < end; ++k)
    {
      const vtkIdType c = this->Ids[static_cast<size_t>(k)];
      for (int d = 0; d < 3; ++d)
      {
        box[2 * d] = std::min(box[2 * d], this->Boxes[static_cast<size_t>(6 * c + 2 * d)]);
        box[2 * d + 1] =
          std::max(box[2 * d + 1], this->Boxes[static_cast<size_t>(6 * c + 2 * d + 1)]);
        const double centre = this->Centres[static_cast<size_t>(3 * c + d)];
        centreBox[2 * d] = std::min(centreBox[2 * d], centre);
        centreBox[2 * d + 1] = std::max(centreBox[2 * d + 1], centre);
      }
    }
    Node node;
    std::copy(box, box + 6, node.Box);
    node.Begin = begin;
    node.End = end;
    node.Left = node.Right = -1;
    if (end - begin > LeafSize)
    {
      int axis = 0;
      for (int d = 1; d < 3; ++d)
      {
        if (centreBox[2 * d + 1] - centreBox[2 * d] > centreBox[2 * axis + 1] - centreBox[2 * axis])
        {
          axis = d;
        }
      }
      // Halving by count keeps both sides non-empty and the depth logarithmic even when all
      // centres coincide: 5 cells become 2 and 3.
      const vtkIdType middle = begin + (end - begin) / 2;
      auto first = this->Ids.begin() + begin;
      // Only the partition around the middle is needed, not a full sort. The cell id breaks ties,
      // so equal centres are always divided the same way. NaN centres would break this ordering;
      // PlaceSamples refuses non-finite coordinates before building the tree.
      std::nth_element(first, this->Ids.begin() + middle, this->Ids.begin() + end,
        [this, axis](vtkIdType a, vtkIdType b) {
          const double ca = this->Centres[static_cast<size_t>(3 * a + axis)];
          const double cb = this->Centres[static_cast<size_t>(3 * b + axis)];
          return ca < cb || (ca == cb && a < b);
        });
      node.Left = this->BuildNode(begin, middle);
      node.Right = this->BuildNode(middle, end);
    }
    this->Nodes[static_cast<size_t>(index)] = node;
    return index;
  }

  vtkPolyData* Surface = nullptr;
  // A permutation of the cell ids that the splits reorder; Boxes and Centres stay indexed by cell
  // id.
  std::vector<vtkIdType> Ids;
  std::vector<double> Boxes;
  std::vector<double> Centres;
  std::vector<Node> Nodes;
};

// Moves every sample to its closest surface point and, with corner normals,
// interpolates the normal there. Each sample is independent, so the work is
// split across threads; every thread has its own cell and weights.
class ClosestPointWorker
{
public:
  // All pointers are borrowed and must stay valid for the whole run. A null `normals` switches the
  // interpolation off; otherwise `cornerNormals` must be set too.
  ClosestPointWorker(vtkPolyData* surface, const CellTree* tree, const double* samples,
    double* closest, vtkDataArray* cornerNormals, double* normals)
    : Surface(surface)
    , Tree(tree)
    , Samples(samples)
    , Closest(closest)
    , CornerNormals(cornerNormals)
    , Normals(normals)
  {
  }

  // vtkSMPTools calls this once on each thread before its first range.
  void Initialize() { this->Weights.Local().resize(VTK_CELL_SIZE); }

  void operator()(vtkIdType begin, vtkIdType end)
  {
    vtkGenericCell* cell = this->Cell.Local();
    std::vector<double>& weights = this->Weights.Local();
    for (vtkIdType i = begin; i < end; ++i)
    {
      double* c = this->Closest + 3 * i;
      const vtkIdType cellId =
        this->Tree->FindClosestPoint(this->Samples + 3 * i, c, cell, weights);
      if (!this->Normals)
      {
        continue;
      }
      double* n = this->Normals + 3 * i;
      // The corner loop adds onto these zeros, and they remain as the normal when no cell was
      // found.
      n[0] = n[1] = n[2] = 0.0;
      if (cellId < 0)
      {
        continue;
      }
      // The search leaves the cell it loaded last in `cell`, and that cell's weights, which need
      // not be the winner's. Both are therefore fetched again.
      this->Surface->GetCell(cellId, cell);
      if (cell->GetCellType() != VTK_TRIANGLE)
      {
        this->NonTriangle = true;
      }
      const vtkIdType corners = cell->GetNumberOfPoints();
      if (static_cast<size_t>(corners) > weights.size())
      {
        weights.resize(static_cast<size_t>(corners));
      }
      // Weights at the closest point itself: they lie in [0, 1] even where
      // the sample projects outside the cell.
      double closestOnCell[3];
      double pcoords[3];
      double cellDist2 = 0.0;
      int subId = 0;
      cell->EvaluatePosition(c, closestOnCell, subId, pcoords, cellDist2, weights.data());
      // With weights 0.5, 0.5, 0 and corner normals (0, 0, 1) and (0, 1, 0) the sum is (0, 0.5,
      // 0.5), shorter than unit length.
      for (vtkIdType k = 0; k < corners; ++k)
      {
        double corner[3];
        this->CornerNormals->GetTuple(cell->GetPointId(k), corner);
        for (int d = 0; d < 3; ++d)
        {
          n[d] += weights[static_cast<size_t>(k)] * corner[d];
        }
      }
    }
  }

  // Required by vtkSMPTools alongside Initialize; there are no per-thread results to merge.
  void Reduce() {}

  // Raised by any thread and read after the run, so that one message stands for all samples. It is
  // set only when normals are interpolated.
  std::atomic<bool> NonTriangle{ false };

private:
  vtkPolyData* Surface;
  const CellTree* Tree;
  const double* Samples;
  double* Closest;
  vtkDataArray* CornerNormals;
  double* Normals;
  vtkSMPThreadLocalObject<vtkGenericCell> Cell;
  vtkSMPThreadLocal<std::vector<double>> Weights;
};

// One bad coordinate raises the shared flag and the other ranges stop at their next test. The flag
// only ever goes from true to false, so timing cannot change the answer.
bool FiniteCoordinates(vtkPoints* points)
{
  std::atomic<bool> finite(true);
  vtkSMPTools::For(0, points->GetNumberOfPoints(), [&](vtkIdType begin, vtkIdType end) {
    for (vtkIdType i = begin; i < end && finite; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      {
        finite = false;
      }
    }
  });
  return finite;
}
} // namespace

namespace
{
// Progress after the tree is built and after the closest points.
constexpr double TreeProgress = 0.1;
constexpr double ClosestPointsProgress = 0.95;

// `count` random points in the bounds widened by `margin`. The generator is
// global and sequential: every sample is drawn first, in the fixed order
// x, y, z per point.
std::vector<double> DrawSamples(const double bounds[6], double margin, vtkIdType count)
{
  std::vector<double> samples(static_cast<size_t>(3 * count));
  for (vtkIdType i = 0; i < count; ++i)
  {
    for (int d = 0; d < 3; ++d)
    {
      // Bounds of 0 to 10 with a margin of 5 give values from -5 to 15. The margin also gives a
      // flat surface a box with thickness.
      samples[static_cast<size_t>(3 * i + d)] =
        vtkMath::Random(bounds[2 * d] - margin, bounds[2 * d + 1] + margin);
    }
  }
  return samples;
}

// One vertex cell per point, points 0..count-1.
vtkSmartPointer<vtkCellArray> VertexCells(vtkIdType count)
{
  // Cell i spans connectivity entries offsets[i] to offsets[i + 1], hence one offset more than
  // cells: 3 points give offsets 0, 1, 2, 3. A count of 0 leaves the single offset 0.
  vtkNew<vtkIdTypeArray> offsets;
  offsets->SetNumberOfValues(count + 1);
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(count);
  for (vtkIdType i = 0; i < count; ++i)
  {
    offsets->SetValue(i, i);
    connectivity->SetValue(i, i);
  }
  offsets->SetValue(count, count);
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  verts->SetData(offsets, connectivity);
  return verts;
}
} // namespace

int vtkPolyDataRandomResamplePoint::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  vtkDebugMacro("-->Starting vtkPolyDataRandomResamplePoint");

  const vtkIdType count = this->ResamplePoints;
  vtkDataArray* cornerNormals =
    this->CreatePointNormals ? input->GetPointData()->GetNormals() : nullptr;
  // GetTuple later writes into a buffer of three doubles and is indexed by point id, so an array
  // of another shape is ignored and the output simply has no normals.
  if (cornerNormals &&
    (cornerNormals->GetNumberOfComponents() != 3 ||
      cornerNormals->GetNumberOfTuples() < input->GetNumberOfPoints()))
  {
    cornerNormals = nullptr;
  }

  try
  {
    vtkNew<vtkPoints> points;
    // PlaceSamples casts the coordinate array to vtkDoubleArray and writes through its raw
    // pointer, so the type must be set before that call.
    points->SetDataTypeToDouble();
    vtkSmartPointer<vtkDoubleArray> normals;
    if (cornerNormals)
    {
      normals = vtkSmartPointer<vtkDoubleArray>::New();
      normals->SetName("Normals");
      normals->SetNumberOfComponents(3);
    }
    bool aborted = false;
    // With a count of 0 the input is not examined, so even one without cells gives a valid empty
    // output.
    if (count > 0 && !this->PlaceSamples(input, cornerNormals, points, normals, aborted))
    {
      return 0;
    }
    if (aborted)
    {
      output->Initialize();
      return 1;
    }
    output->SetPoints(points);
    output->SetVerts(VertexCells(count));
    if (normals)
    {
      output->GetPointData()->SetNormals(normals);
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory for " << count << " points");
    output->Initialize();
    return 0;
  }
  vtkDebugMacro("<--Ending vtkPolyDataRandomResamplePoint");
  return 1;
}

// Returns false only after reporting an error. An abort returns true with `aborted` set, and the
// contents of `points` and `normals` must not be used then.
bool vtkPolyDataRandomResamplePoint::PlaceSamples(vtkPolyData* input, vtkDataArray* cornerNormals,
  vtkPoints* points, vtkDoubleArray* normals, bool& aborted)
{
  const vtkIdType count = this->ResamplePoints;
  if (input->GetNumberOfCells() < 1)
  {
    vtkErrorMacro("The input has no cells to place points on");
    return false;
  }
  if (!FiniteCoordinates(input->GetPoints()))
  {
    vtkErrorMacro("The input has coordinates that are not finite numbers");
    return false;
  }
  double bounds[6];
  input->GetBounds(bounds);
  const std::vector<double> samples = DrawSamples(bounds, this->BoundsMargin, count);

  // The tree and the worker threads read the surface without changing it;
  // build its cells once here.
  vtkNew<vtkPolyData> surface;
  // GetCell builds a poly data's cell lookup on first use, which must not happen in several
  // threads at once. Building it on a shallow copy keeps that change off the input.
  surface->ShallowCopy(input);
  surface->BuildCells();
  CellTree tree;
  tree.Build(surface);
  this->UpdateProgress(TreeProgress);

  // Sizing comes before taking the raw pointer, as a later resize could move the memory the
  // threads write to.
  points->SetNumberOfPoints(count);
  double* closest = static_cast<vtkDoubleArray*>(points->GetData())->GetPointer(0);
  if (normals)
  {
    normals->SetNumberOfTuples(count);
  }
  ClosestPointWorker worker(surface, &tree, samples.data(), closest, cornerNormals,
    normals ? normals->GetPointer(0) : nullptr);
  if (!orvane::smp::ForWithProgress(this, 0, count, TreeProgress, ClosestPointsProgress, worker))
  {
    aborted = true;
    return true;
  }
  // Reported here, after the threads are done; the run still succeeds and keeps its points and
  // normals.
  if (worker.NonTriangle)
  {
    vtkErrorMacro("Update: Only able to handle triangles");
  }
  return true;
}

void vtkPolyDataRandomResamplePoint::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "ResamplePoints: " << this->ResamplePoints << "\n";
  os << indent << "CreatePointNormals: " << this->CreatePointNormals << "\n";
}
