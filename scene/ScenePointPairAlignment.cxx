// Alignment of one object onto another by corresponding point pairs that
// the user picked, with an optional ICP refinement from the pose they give.
#include "C3DScene.h"
#include "MatrixText.h"

#include "CSurfaceObject.h"
#include "SceneOperationSupport.h"

#include <Progress.h>

#include <vtkLandmarkTransformDirectQuart.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace orvane
{
namespace
{
// Three points off one line are the fewest that fix a rigid motion; with two, the turn about the
// line through them stays free. The refusal text in CheckPairs spells the number out, so both
// change together.
constexpr std::size_t MinimumPairs = 3;

// A side's points count as one line when their spread across their main
// direction (root mean square) is below this share of the spread along it:
// the rotation about that line is then left to rounding.
constexpr double LineTolerance = 1e-3;

bool Finite(const std::array<double, 3>& p)
{
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Whether the points lie on one line (or at one place): the second largest
// eigenvalue of their scatter matrix against the largest.
bool OnOneLine(const std::vector<std::array<double, 3>>& points)
{
  // The scatter is taken about the centroid, so only the shape of the set counts, not its distance
  // from the origin. For (0,0,0), (1,0,0), (2,0,0) the centre is (1,0,0) and the one non-zero
  // scatter entry is 2, so the second eigenvalue is 0 and the set counts as a line.
  double centre[3] = { 0, 0, 0 };
  for (const auto& p : points)
  {
    for (int i = 0; i < 3; ++i)
    {
      centre[i] += p[i] / static_cast<double>(points.size());
    }
  }
  double scatter[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  for (const auto& p : points)
  {
    const double a[3] = { p[0] - centre[0], p[1] - centre[1], p[2] - centre[2] };
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        scatter[i][j] += a[i] * a[j];
      }
    }
  }
  double eigenvalues[3];
  double eigenvectors[3][3];
  double* rows[3] = { scatter[0], scatter[1], scatter[2] };
  double* vectorRows[3] = { eigenvectors[0], eigenvectors[1], eigenvectors[2] };
  // JacobiN works in place through the row pointers, so scatter no longer holds the scatter matrix
  // afterwards. The eigenvalues are sums of squared distances, which is why the test squares
  // LineTolerance: a ratio of 1e-3 in length is 1e-6 here. The negated comparison also catches
  // coincident points, whose largest eigenvalue is 0.
  vtkMath::JacobiN(rows, 3, eigenvalues, vectorRows);
  // JacobiN sorts the eigenvalues in decreasing order.
  return !(eigenvalues[0] > 0) || eigenvalues[1] <= LineTolerance * LineTolerance * eigenvalues[0];
}

// The root mean square and the largest distance of the moved source points
// from their targets.
void PairDistances(
  const std::vector<PointPair>& pairs, const double matrix[16], double& rms, double& largest)
{
  double sum = 0;
  largest = 0;
  for (const PointPair& pair : pairs)
  {
    double moved[3];
    for (int r = 0; r < 3; ++r)
    {
      // The matrix is row-major with the translation in the fourth column. The bottom row is not
      // read, so the matrix must be affine.
      moved[r] = matrix[4 * r + 3];
      for (int c = 0; c < 3; ++c)
      {
        moved[r] += matrix[4 * r + c] * pair.Source[c];
      }
    }
    const double d2 = vtkMath::Distance2BetweenPoints(moved, pair.Target.data());
    sum += d2;
    largest = std::max(largest, std::sqrt(d2));
  }
  // Needs at least one pair, which CheckPairs has ensured for the caller. Two pairs left 3 and 4
  // apart give sqrt(25 / 2), about 3.54, with 4 as the largest.
  rms = std::sqrt(sum / static_cast<double>(pairs.size()));
}

// The refusals of the pairs themselves; an empty text when they are usable.
std::string CheckPairs(const std::vector<PointPair>& pairs)
{
  if (pairs.size() < MinimumPairs)
  {
    return "At least 3 point pairs are needed";
  }
  std::vector<std::array<double, 3>> sources;
  std::vector<std::array<double, 3>> targets;
  for (const PointPair& pair : pairs)
  {
    // Tested before OnOneLine, so that a NaN or infinity gets its own message and never enters the
    // centroid and scatter sums.
    if (!Finite(pair.Source) || !Finite(pair.Target))
    {
      return "A point of the pairs is not a finite number";
    }
    sources.push_back(pair.Source);
    targets.push_back(pair.Target);
  }
  if (OnOneLine(sources))
  {
    return "The source points lie on one line";
  }
  if (OnOneLine(targets))
  {
    return "The target points lie on one line";
  }
  return std::string();
}
} // namespace

// Fits a rigid transform to the pairs, moves a world copy of the source by it and stores that,
// then optionally lets RegisterICP continue from there. The refusals come before the scene is
// changed, and a failed refinement undoes the stored result.
OperationOutcome C3DScene::AlignByPointPairs(unsigned int source, unsigned int target,
  const std::vector<PointPair>& pairs, const PointPairParameters& parameters, Progress* progress)
{
  if (!this->ValidIndex(source) || !this->ValidIndex(target))
  {
    return InvalidObjects();
  }
  if (source == target)
  {
    return OperationOutcome::Failure("The source and the target must be two different objects");
  }
  const std::string refused = CheckPairs(pairs);
  if (!refused.empty())
  {
    return OperationOutcome::Failure(refused);
  }
  CSurfaceObject* sourceObject = this->Objects[source].get();
  const CSurfaceObject* targetObject = this->Objects[target].get();

  vtkNew<vtkPoints> sourcePoints;
  vtkNew<vtkPoints> targetPoints;
  sourcePoints->SetDataTypeToDouble();
  targetPoints->SetDataTypeToDouble();
  for (const PointPair& pair : pairs)
  {
    sourcePoints->InsertNextPoint(pair.Source.data());
    targetPoints->InsertNextPoint(pair.Target.data());
  }
  vtkNew<vtkLandmarkTransformDirectQuart> landmarks;
  // Rigid body allows rotation and translation but no scaling, so pairs whose spacing differs
  // between the two sides keep a residual distance.
  landmarks->SetModeToRigidBody();
  landmarks->SetSourceLandmarks(sourcePoints);
  landmarks->SetTargetLandmarks(targetPoints);
  landmarks->Update();
  double elements[16];
  for (int i = 0; i < 16; ++i)
  {
    // Row i / 4 and column i % 4 give the row-major order that PairDistances expects: i = 7 is row
    // 1, column 3, the y translation.
    elements[i] = landmarks->GetMatrix()->GetElement(i / 4, i % 4);
    if (!std::isfinite(elements[i]))
    {
      return OperationOutcome::Failure("The point pairs give no transform");
    }
  }

  OperationOutcome outcome;
  BeginStage(progress, "Alignment by point pairs");
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetTransform(landmarks);
  // The transform acts on the world copy, so the picked points must be in world coordinates too.
  move->SetInputData(sourceObject->WorldCopy());
  if (!RunFilter(move, "The transform could not be applied", progress, outcome))
  {
    return outcome;
  }
  if (parameters.Replace)
  {
    // Must precede StoreResult, because the failure path of the refinement restores this backup.
    sourceObject->MakeBackup();
  }
  const std::string name = parameters.Replace
    ? sourceObject->GetName()
    : sourceObject->GetName() + "_PairAlignedTo_" + targetObject->GetName();
  const int moved =
    this->StoreResult(sourceObject, move->GetOutput(), parameters.Replace, true, name);

  // Measured with the landmark transform alone; these values stay the reported pair distances even
  // when ICP follows.
  double pairRMS = 0;
  double pairLargest = 0;
  PairDistances(pairs, elements, pairRMS, pairLargest);
  std::ostringstream report;
  report << "Point pairs: " << pairs.size() << "\n"
         << "RMS distance of the pairs: " << pairRMS << "\n"
         << "Largest distance of a pair: " << pairLargest << "\n";

  if (parameters.RefineWithICP)
  {
    ICPParameters icp = parameters.ICP;
    // Set on a copy, overriding whatever the caller's ICP parameters hold.
    icp.ApplyTo = 0;
    OperationOutcome refined =
      this->RegisterICP(static_cast<unsigned int>(moved), target, -1, icp, progress);
    Matrix4 icpMatrix{};
    std::string unreadable;
    const auto icpText = refined.Texts.find("matrix");
    // A run that succeeds but yields no readable matrix counts as failed, since the total
    // transform could not be given.
    const bool usable = refined.Succeeded && icpText != refined.Texts.end() &&
      ParseMatrixText(icpText->second, icpMatrix, unreadable);
    if (!usable)
    {
      // Nothing may stay moved by a failed run.
      if (parameters.Replace)
      {
        sourceObject->RestoreBackup();
      }
      else
      {
        this->RemoveSurface(static_cast<unsigned int>(moved));
      }
      return refined.Succeeded ? OperationOutcome::Failure("The surfaces could not be registered")
                               : refined;
    }
    this->Objects[static_cast<unsigned int>(moved)]->SetName(name);
    double whole[16];
    // Points are column vectors, so the landmark transform, applied first, stands on the right. If
    // it shifts by (1,0,0) and ICP turns 90 degrees about z, the origin ends at (0,1,0); the
    // reverse order would give (1,0,0).
    vtkMatrix4x4::Multiply4x4(icpMatrix.data(), elements, whole);
    std::copy(whole, whole + 16, elements);
    double refinedRMS = 0;
    double refinedLargest = 0;
    PairDistances(pairs, elements, refinedRMS, refinedLargest);
    // These assignments replace the whole contents, so they must come before this method adds its
    // own figures.
    outcome.Figures = refined.Figures;
    outcome.Figures["refined-pair-rms-distance"] = refinedRMS;
    outcome.Messages = refined.Messages;
    report << "Refined by ICP:\n"
           << refined.Report << "RMS distance of the pairs after ICP: " << refinedRMS << "\n";
  }
  outcome.AddStored("result", moved, parameters.Replace);
  outcome.Figures["pairs"] = static_cast<double>(pairs.size());
  outcome.Figures["pair-rms-distance"] = pairRMS;
  outcome.Figures["pair-max-distance"] = pairLargest;
  Matrix4 whole{};
  // With refinement, elements already holds the product, so the text describes the full motion
  // from the source's original world position.
  std::copy(elements, elements + 16, whole.begin());
  outcome.Texts["matrix"] = FormatMatrixText(whole);
  outcome.Report = report.str();
  return outcome.Succeed();
}
} // namespace orvane
