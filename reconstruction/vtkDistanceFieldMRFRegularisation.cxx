#include "vtkDistanceFieldMRFRegularisation.h"

#include "CMRFCostFunction.h"
#include "CMRFEnergyComputer.h"

#include <Log.h>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <cmath>
#include <new>

vtkStandardNewMacro(vtkDistanceFieldMRFRegularisation);

namespace
{
using ICMProblem = vtkDistanceFieldMRFRegularisation::ICMProblem;
using Coefficient = vtkDistanceFieldMRFRegularisation::Coefficient;

// The priors (PriorType).
enum Prior
{
  DoubleLaplacianPrior = 0,
  MembranePrior = 1,
  UniformGradientPrior = 2,
};
// The optimisers (Optimisation).
enum Optimiser
{
  ICMOptimiser = 0,
  ConjugateGradientOptimiser = 1,
  SparseDirectOptimiser = 2,
};
// The double Laplacian stencil reaches this many voxels along each axis;
// the band of banded ICM keeps as far from the border.
constexpr int StencilReach = 2;
// Banded ICM visits the voxels within this many voxel sizes of the
// surface (|d| below it).
constexpr double BandVoxels = 6;
// The colour classes of the coloured sweeps: voxels whose coordinates are
// congruent modulo ColourPeriod along every axis.
constexpr int ColourPeriod = 3;
constexpr int ColourClasses = ColourPeriod * ColourPeriod * ColourPeriod;
// The face neighbours of a voxel, whose mean the membrane prior predicts.
constexpr double FaceNeighbours = 6;
// A sweep in visit order is sequential; it is cut into parts of this many
// voxels (some hundredths of a second) with a progress report and a look at
// the abort flag after each. The parts add up to the same sweep.
constexpr size_t VoxelsPerPart = size_t(1) << 17;
// Coloured sweeps: blocks of this many voxels of a class run in parallel,
// each adding up its own changes; the block sums are then added in order.
constexpr size_t VoxelsPerBlock = 4096;
// The conjugate gradient's limit of evaluations (see
// MinimiseMRFEnergyByConjugateGradient), against which it reports progress.
constexpr double MaximumCGEvaluations = 1000;

/// Flat voxel indices x + nx (y + ny z) of the volume of an ICM problem.
struct VoxelGrid
{
  explicit VoxelGrid(const ICMProblem& problem)
    : NX(problem.NX)
    , NY(problem.NY)
    , NZ(problem.NZ)
    , SY(problem.NX)
    , SZ(static_cast<long long>(problem.NX) * problem.NY)
  {
  }

  /// The index of the voxel nearest to (x, y, z) inside the volume.
  long long Clamped(int x, int y, int z) const
  {
    x = std::min(std::max(x, 0), this->NX - 1);
    y = std::min(std::max(y, 0), this->NY - 1);
    z = std::min(std::max(z, 0), this->NZ - 1);
    return x + this->SY * y + this->SZ * z;
  }

  void Coordinates(long long v, int& x, int& y, int& z) const
  {
    z = static_cast<int>(v / this->SZ);
    const long long r = v - z * this->SZ;
    y = static_cast<int>(r / this->SY);
    x = static_cast<int>(r - y * this->SY);
  }

  /// Whether the voxel lies at least `margin` voxels inside every face.
  bool Inside(int x, int y, int z, int margin) const
  {
    return x >= margin && x < this->NX - margin && y >= margin && y < this->NY - margin &&
      z >= margin && z < this->NZ - margin;
  }

  int NX, NY, NZ;
  long long SY, SZ;
};

/// Moves `value` (observed as `observation`) Relaxation `omega` times the
/// step to its conditional mode, the mean of `prediction` and the
/// observation weighted by 1 - w and w; adds the squared change to `sum`.
inline void RelaxedStep(
  double& value, double prediction, double observation, double w, double omega, double& sum)
{
  const double change = omega * (prediction * (1 - w) + observation * w - value);
  sum += change * change;
  value += change;
}

/// The membrane prediction: the mean of the six face neighbours, those
/// outside the volume replaced by the nearest inside.
inline double MembranePrediction(const VoxelGrid& grid, const double* u, int x, int y, int z)
{
  return (u[grid.Clamped(x - 1, y, z)] + u[grid.Clamped(x + 1, y, z)] +
           u[grid.Clamped(x, y - 1, z)] + u[grid.Clamped(x, y + 1, z)] +
           u[grid.Clamped(x, y, z - 1)] + u[grid.Clamped(x, y, z + 1)]) /
    FaceNeighbours;
}

/// The uniform gradient prediction: the value p whose differences to the
/// lower neighbours a, b, c along the three axes make a gradient of length
/// h, (p - a)^2 + (p - b)^2 + (p - c)^2 = h^2, that is 3 p^2 - 2 q p +
/// (a^2 + b^2 + c^2 - h^2) = 0 with q = a + b + c; of its two roots the one
/// nearer 0, or the voxel's own value when there is none.
inline double UniformGradientPrediction(
  const VoxelGrid& grid, const double* u, long long v, int x, int y, int z, double h)
{
  const double a = u[grid.Clamped(x - 1, y, z)];
  const double b = u[grid.Clamped(x, y - 1, z)];
  const double c = u[grid.Clamped(x, y, z - 1)];
  const double q = a + b + c;
  const double disc = 4 * q * q - 12 * (a * a + b * b + c * c - h * h);
  if (!(disc >= 0))
  {
    return u[v];
  }
  const double root = std::sqrt(disc);
  const double r1 = (2 * q - root) / 6, r2 = (2 * q + root) / 6;
  return std::fabs(r1) < std::fabs(r2) ? r1 : r2;
}

/// The ICM sweep over [first, last) with the double Laplacian prior; the
/// voxels whose stencil lies inside the volume (all of them when banded)
/// take it by flat offsets, the others by clamped coordinates.
void DoubleLaplacianSweep(
  const ICMProblem& problem, double* u, const long long* first, const long long* last, double& sum)
{
  const VoxelGrid grid(problem);
  const double* D = problem.D;
  const double* W = problem.W;
  const double beta = problem.Beta;
  const double omega = problem.Relaxation;
  const size_t nc = problem.Coefficients.size();
  std::vector<long long> offsets(nc);
  std::vector<double> weights(nc);
  for (size_t k = 0; k < nc; ++k)
  {
    const Coefficient& c = problem.Coefficients[k];
    offsets[k] = c.DX + grid.SY * c.DY + grid.SZ * c.DZ;
    weights[k] = c.C;
  }
  const long long* off = offsets.data();
  const double* cw = weights.data();
  for (const long long* it = first; it != last; ++it)
  {
    const long long v = *it;
    double prediction = 0;
    bool direct = problem.Banded;
    int x = 0, y = 0, z = 0;
    if (!direct)
    {
      grid.Coordinates(v, x, y, z);
      direct = grid.Inside(x, y, z, StencilReach);
    }
    if (direct)
    {
      for (size_t k = 0; k < nc; ++k)
      {
        prediction += cw[k] * u[v + off[k]];
      }
    }
    else
    {
      for (size_t k = 0; k < nc; ++k)
      {
        const Coefficient& c = problem.Coefficients[k];
        prediction += c.C * u[grid.Clamped(x + c.DX, y + c.DY, z + c.DZ)];
      }
    }
    const double w = W ? beta * W[v] : beta;
    RelaxedStep(u[v], prediction, D[v], w, omega, sum);
  }
}

/// The ICM sweep over [first, last) with a prior of the face neighbours,
/// `predict(grid, u, v, x, y, z)`; the data weight is at most 1.
template<class Predict>
void NeighbourPriorSweep(const ICMProblem& problem, double* u, const long long* first,
  const long long* last, double& sum, const Predict& predict)
{
  const VoxelGrid grid(problem);
  const double* D = problem.D;
  const double* W = problem.W;
  const double beta = problem.Beta;
  const double omega = problem.Relaxation;
  for (const long long* it = first; it != last; ++it)
  {
    const long long v = *it;
    int x, y, z;
    grid.Coordinates(v, x, y, z);
    const double prediction = predict(grid, u, v, x, y, z);
    const double w = std::min(W ? beta * W[v] : beta, 1.0);
    RelaxedStep(u[v], prediction, D[v], w, omega, sum);
  }
}
} // namespace

vtkDistanceFieldMRFRegularisation::vtkDistanceFieldMRFRegularisation() = default;
vtkDistanceFieldMRFRegularisation::~vtkDistanceFieldMRFRegularisation() = default;

// The modification time moves only when the pointer differs, so setting the same volume again does
// not make the filter run again.
void vtkDistanceFieldMRFRegularisation::SetReferenceVolume(vtkImageData* volume)
{
  if (this->ReferenceVolume != volume)
  {
    this->ReferenceVolume = volume;
    this->Modified();
  }
}

void vtkDistanceFieldMRFRegularisation::SetReferencePD(vtkPolyData* points)
{
  if (this->ReferencePD != points)
  {
    this->ReferencePD = points;
    this->Modified();
  }
}

vtkImageData* vtkDistanceFieldMRFRegularisation::GetWeightVolume()
{
  return this->WeightVolume;
}

void vtkDistanceFieldMRFRegularisation::SetWeightVolume(vtkImageData* weights)
{
  this->WeightVolume = weights;
  this->Weights = nullptr;
  vtkDataArray* scalars = weights ? weights->GetPointData()->GetScalars() : nullptr;
  if (scalars)
  {
    this->Weights = vtkDoubleArray::SafeDownCast(scalars);
    if (!this->Weights)
    {
      this->Weights = vtkSmartPointer<vtkDoubleArray>::New();
      this->Weights->DeepCopy(scalars);
    }
  }
  this->Modified();
}

// Builds the stencil that predicts a voxel from its surroundings. Setting the squared Laplacian to
// zero and solving for the centre gives each neighbour the weight -s / 42, which is why the centre
// itself is not in the list.
std::vector<vtkDistanceFieldMRFRegularisation::Coefficient>
vtkDistanceFieldMRFRegularisation::DoubleLaplacianCoefficients()
{
  // The squared 7-point Laplacian: centre 42, face neighbours -12, two steps
  // along an axis +1, one step along each of two axes +2.
  std::vector<Coefficient> coefficients;
  double centre = 0;
  for (int dz = -2; dz <= 2; ++dz)
  {
    for (int dy = -2; dy <= 2; ++dy)
    {
      for (int dx = -2; dx <= 2; ++dx)
      {
        const int ax = std::abs(dx), ay = std::abs(dy), az = std::abs(dz);
        const int nonZero = (ax > 0) + (ay > 0) + (az > 0);
        double s = 0;
        if (nonZero == 0)
        {
          s = 42;
        }
        else if (nonZero == 1 && ax + ay + az == 1)
        {
          s = -12;
        }
        else if (nonZero == 1 && ax + ay + az == 2)
        {
          s = 1;
        }
        else if (nonZero == 2 && ax <= 1 && ay <= 1 && az <= 1)
        {
          s = 2;
        }
        if (nonZero == 0)
        {
          centre = s;
        }
        else if (s != 0)
        {
          coefficients.push_back({ dx, dy, dz, s });
        }
      }
    }
  }
  if (centre == 0)
  {
    orvane::LogWarning() << "The double Laplacian stencil has no centre weight";
    return {};
  }
  for (auto& c : coefficients)
  {
    // A face neighbour gets 12/42, a voxel two steps away -1/42 and a diagonal one -2/42. With 6,
    // 6 and 12 of them the sum is (72 - 6 - 24) / 42 = 1, so a constant field is predicted
    // unchanged.
    c.C /= -centre;
  }
  orvane::LogDebug() << "Found " << coefficients.size() << " coefficients";
  return coefficients;
}

std::vector<long long> vtkDistanceFieldMRFRegularisation::VisitOrder(int nx, int ny, int nz,
  double spacing, const double* distances, bool banded, std::vector<size_t>* classes)
{
  std::vector<long long> order;
  const long long total = static_cast<long long>(nx) * ny * nz;
  const double band = BandVoxels * spacing;
  // The voxels of the volume (or of the band two voxels inside it) whose
  // coordinates are congruent to (cx, cy, cz) modulo `step`, in index order.
  auto collect = [&](int cx, int cy, int cz, int step) {
    const int margin = banded ? StencilReach : 0;
    auto first = [&](int c) { return margin + ((c - margin) % step + step) % step; };
    for (int z = first(cz); z < nz - margin; z += step)
    {
      for (int y = first(cy); y < ny - margin; y += step)
      {
        for (int x = first(cx); x < nx - margin; x += step)
        {
          const long long v = x + static_cast<long long>(nx) * (y + static_cast<long long>(ny) * z);
          if (!banded || (distances[v] > -band && distances[v] < band))
          {
            order.push_back(v);
          }
        }
      }
    }
  };
  if (classes)
  {
    // The colour classes one after the other, each in index order.
    classes->assign(1, 0);
    for (int c = 0; c < ColourClasses; ++c)
    {
      collect(c % ColourPeriod, (c / ColourPeriod) % ColourPeriod,
        c / (ColourPeriod * ColourPeriod), ColourPeriod);
      classes->push_back(order.size());
    }
  }
  else
  {
    collect(0, 0, 0, 1);
    const long long n = static_cast<long long>(order.size());
    for (long long i = 0; i < n; ++i)
    {
      long long j = static_cast<long long>(vtkMath::Random(0, static_cast<double>(n)));
      j = std::min(std::max(j, 0LL), n - 1);
      std::swap(order[i], order[j]);
    }
  }
  if (banded)
  {
    orvane::LogDebug() << "Created swapped visit order vector for ICM with size " << order.size()
                       << " max size was " << total;
  }
  return order;
}

// Runs the whole order on the calling thread and returns the sum of squared changes.
double vtkDistanceFieldMRFRegularisation::ICMSweep(
  const ICMProblem& problem, double* u, const std::vector<long long>& order)
{
  double sum = 0;
  ICMSweepPart(problem, u, order.data(), order.data() + order.size(), sum);
  return sum;
}

void vtkDistanceFieldMRFRegularisation::ICMSweepPart(
  const ICMProblem& problem, double* u, const long long* first, const long long* last, double& sum)
{
  if (problem.PriorType == DoubleLaplacianPrior)
  {
    DoubleLaplacianSweep(problem, u, first, last, sum);
  }
  else if (problem.PriorType == MembranePrior)
  {
    NeighbourPriorSweep(problem, u, first, last, sum,
      [](const VoxelGrid& grid, const double* values, long long, int x, int y, int z) {
        return MembranePrediction(grid, values, x, y, z);
      });
  }
  else
  {
    const double h = problem.Spacing;
    NeighbourPriorSweep(problem, u, first, last, sum,
      [h](const VoxelGrid& grid, const double* values, long long v, int x, int y, int z) {
        return UniformGradientPrediction(grid, values, v, x, y, z, h);
      });
  }
}

bool vtkDistanceFieldMRFRegularisation::MakeReferenceWeights(vtkImageData* input)
{
  vtkDataArray* ids = this->ReferenceVolume->GetPointData()->GetScalars();
  const vtkIdType n = input->GetNumberOfPoints();
  vtkPoints* refPoints = this->ReferencePD->GetPoints();
  const vtkIdType np = refPoints ? refPoints->GetNumberOfPoints() : 0;
  bool valid = ids && ids->GetDataType() != VTK_FLOAT && ids->GetDataType() != VTK_DOUBLE &&
    ids->GetNumberOfComponents() == 1 && ids->GetNumberOfTuples() == n;
  for (vtkIdType v = 0; valid && v < n; ++v)
  {
    const double id = ids->GetComponent(v, 0);
    valid = id >= 0 && id < np;
  }
  if (!valid)
  {
    orvane::LogWarning() << "Something wrong with reference volume; it gives no weights";
    return false;
  }

  auto weights = vtkSmartPointer<vtkDoubleArray>::New();
  weights->SetNumberOfValues(n);
  double* w = weights->GetPointer(0);
  int dims[3];
  input->GetDimensions(dims);
  double origin[3], spacing[3];
  input->GetOrigin(origin);
  input->GetSpacing(spacing);
  const double h = spacing[0];
  if (this->WeightType == 1)
  {
    for (int z = 0; z < dims[2]; ++z)
    {
      for (int y = 0; y < dims[1]; ++y)
      {
        for (int x = 0; x < dims[0]; ++x)
        {
          const vtkIdType v =
            x + static_cast<vtkIdType>(dims[0]) * (y + static_cast<vtkIdType>(dims[1]) * z);
          const double centre[3] = { origin[0] + x * h, origin[1] + y * h, origin[2] + z * h };
          double p[3];
          refPoints->GetPoint(static_cast<vtkIdType>(ids->GetComponent(v, 0)), p);
          const double e = std::sqrt(vtkMath::Distance2BetweenPoints(centre, p));
          w[v] = 1 - std::min(std::max(e / this->WeightValueHigh, 0.0), 1.0);
        }
      }
    }
  }
  else
  {
    vtkDoubleArray* refScalars =
      vtkDoubleArray::SafeDownCast(this->ReferencePD->GetPointData()->GetScalars());
    if (!refScalars || refScalars->GetNumberOfTuples() != np)
    {
      orvane::LogWarning() << "No scalars in reference PD; it gives no weights";
      return false;
    }
    for (vtkIdType v = 0; v < n; ++v)
    {
      w[v] = refScalars->GetValue(static_cast<vtkIdType>(ids->GetComponent(v, 0)));
    }
    std::vector<double> sorted(w, w + n);
    std::sort(sorted.begin(), sorted.end());
    auto fractile = [&](double q, double& value) {
      const long long index = static_cast<long long>(sorted.size() * q);
      if (index < 0 || index >= static_cast<long long>(sorted.size()))
      {
        orvane::LogWarning() << "fractile incorrect";
        return;
      }
      value = sorted[index];
    };
    double f5 = 0, f95 = 0;
    fractile(0.05, f5);
    fractile(0.95, f95);
    orvane::LogDebug() << "Weight statistics: 5% fractile " << f5 << " 95% fractile " << f95;
    const double range = f95 - f5;
    for (vtkIdType v = 0; v < n; ++v)
    {
      // Equal fractiles leave nothing to rank the points by: all count fully.
      w[v] = range > 0 ? std::min(std::max((w[v] - f5) / range, 0.0), 1.0) : 1.0;
    }
  }
  auto volume = vtkSmartPointer<vtkImageData>::New();
  volume->CopyStructure(input);
  volume->GetPointData()->SetScalars(weights);
  this->WeightVolume = volume;
  this->Weights = weights;
  return true;
}

bool vtkDistanceFieldMRFRegularisation::RunICM(const ICMProblem& problem, double* u,
  const std::vector<long long>& order, const std::vector<size_t>& classes)
{
  static const char* const priorText[] = { " using the double Laplacian prior (Spline)",
    " using the voxel difference prior (Membrane)", " using the uniform gradient prior" };
  orvane::LogDebug() << "Starting ICM optimisation" << priorText[problem.PriorType];
  orvane::CMRFEnergyComputer energy(
    problem.NX, problem.NY, problem.NZ, problem.D, problem.W, problem.Beta);
  // The energies are only reported: each is a pass over the whole volume,
  // as long as some sweeps on a large one.
  const bool reportEnergy = orvane::LogWanted(orvane::LogLevel::Debug);
  if (reportEnergy)
  {
    const double membrane = energy.MembraneEnergy(u);
    const double spline = energy.SplineEnergyOf(u);
    orvane::LogDebug() << "Starting energy membrane " << membrane << " spline " << spline;
  }

  std::vector<double> blockSums;
  for (int k = 0; k < this->Iterations; ++k)
  {
    double sum = 0;
    const bool swept = classes.empty()
      ? this->SweepInParts(problem, u, order, k, sum)
      : this->SweepByColour(problem, u, order, classes, k, blockSums, sum);
    if (!swept)
    {
      return false;
    }
    const double rms = std::sqrt(sum / static_cast<double>(order.size()));
    orvane::LogDebug() << "Iteration: " << k << " RMS (change) " << rms;
    this->UpdateProgress(this->SweepProgress(k, 1.0));
    if (this->GetAbortExecute())
    {
      return false;
    }
    if (this->MinRMS > rms)
    {
      orvane::LogDebug() << "Stopping since RMS is less than RMS threshold of " << this->MinRMS;
      break;
    }
  }
  if (reportEnergy)
  {
    const double membrane = energy.MembraneEnergy(u);
    const double spline = energy.SplineEnergyOf(u);
    orvane::LogDebug() << "Final energy membrane " << membrane << " spline " << spline;
  }
  return true;
}

double vtkDistanceFieldMRFRegularisation::SweepProgress(int sweep, double fraction) const
{
  return (sweep + fraction) / static_cast<double>(std::max(this->Iterations, 1));
}

bool vtkDistanceFieldMRFRegularisation::SweepInParts(
  const ICMProblem& problem, double* u, const std::vector<long long>& order, int sweep, double& sum)
{
  const size_t total = order.size();
  for (size_t start = 0; start < total; start += VoxelsPerPart)
  {
    const size_t end = std::min(total, start + VoxelsPerPart);
    ICMSweepPart(problem, u, order.data() + start, order.data() + end, sum);
    if (end < total)
    {
      this->UpdateProgress(
        this->SweepProgress(sweep, static_cast<double>(end) / static_cast<double>(total)));
    }
    if (this->GetAbortExecute())
    {
      return false;
    }
  }
  return true;
}

bool vtkDistanceFieldMRFRegularisation::SweepByColour(const ICMProblem& problem, double* u,
  const std::vector<long long>& order, const std::vector<size_t>& classes, int sweep,
  std::vector<double>& blockSums, double& sum)
{
  for (size_t c = 0; c + 1 < classes.size(); ++c)
  {
    const size_t begin = classes[c], end = classes[c + 1];
    const size_t blocks = (end - begin + VoxelsPerBlock - 1) / VoxelsPerBlock;
    blockSums.assign(blocks, 0.0);
    vtkSMPTools::For(0, static_cast<vtkIdType>(blocks), [&](vtkIdType first, vtkIdType last) {
      for (vtkIdType b = first; b < last; ++b)
      {
        const size_t from = begin + static_cast<size_t>(b) * VoxelsPerBlock;
        const size_t to = std::min(end, from + VoxelsPerBlock);
        double part = 0;
        ICMSweepPart(problem, u, order.data() + from, order.data() + to, part);
        blockSums[static_cast<size_t>(b)] = part;
      }
    });
    for (double part : blockSums)
    {
      sum += part;
    }
    this->UpdateProgress(this->SweepProgress(sweep, static_cast<double>(c + 1) / ColourClasses));
    if (this->GetAbortExecute())
    {
      return false;
    }
  }
  return true;
}

void vtkDistanceFieldMRFRegularisation::SimpleExecute(vtkImageData* input, vtkImageData* output)
{
  vtkDoubleArray* in =
    input ? vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars()) : nullptr;
  vtkDoubleArray* out =
    output ? vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars()) : nullptr;
  if (!in || !out || in->GetNumberOfComponents() != 1 ||
    out->GetNumberOfValues() != in->GetNumberOfValues() ||
    in->GetNumberOfValues() != input->GetNumberOfPoints())
  {
    vtkErrorMacro("Something wrong with input or output: one double per voxel is needed");
    return;
  }
  try
  {
    int dims[3];
    input->GetDimensions(dims);
    double spacing[3];
    input->GetSpacing(spacing);
    // The observations are the input's own values (the input is not
    // changed), so that a large volume is not held a third time.
    const double* observations = in->GetPointer(0);
    double* u = out->GetPointer(0);
    std::copy(observations, observations + in->GetNumberOfValues(), u);

    std::vector<size_t> classes;
    const std::vector<long long> order = VisitOrder(dims[0], dims[1], dims[2], spacing[0],
      observations, this->BandedICM != 0, this->ColouredSweeps ? &classes : nullptr);
    ICMProblem problem = this->MakeProblem(input, observations);
    if (!this->PrepareWeights(input, problem))
    {
      return;
    }
    if (!this->Optimise(problem, u, order, classes))
    {
      output->Initialize();
      return;
    }
    out->Modified();
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro(
      "Out of memory regularising a volume of " << in->GetNumberOfValues() << " voxels");
    std::copy(in->GetPointer(0), in->GetPointer(0) + in->GetNumberOfValues(), out->GetPointer(0));
  }
}

vtkDistanceFieldMRFRegularisation::ICMProblem vtkDistanceFieldMRFRegularisation::MakeProblem(
  vtkImageData* input, const double* observations) const
{
  int dims[3];
  input->GetDimensions(dims);
  ICMProblem problem;
  problem.NX = dims[0];
  problem.NY = dims[1];
  problem.NZ = dims[2];
  problem.Spacing = input->GetSpacing()[0];
  problem.D = observations;
  problem.Beta = this->GlobalBeta;
  problem.PriorType = this->PriorType;
  problem.Banded = this->BandedICM != 0;
  problem.Coefficients = DoubleLaplacianCoefficients();
  problem.Relaxation = this->PriorType == UniformGradientPrior ? 1.0 : this->Relaxation;
  return problem;
}

bool vtkDistanceFieldMRFRegularisation::PrepareWeights(vtkImageData* input, ICMProblem& problem)
{
  if (this->ReferenceVolume && this->ReferencePD)
  {
    this->MakeReferenceWeights(input);
  }
  if (!this->Weights)
  {
    orvane::LogDebug() << "Filtering volume using a global weight of " << this->GlobalBeta;
    return true;
  }
  const vtkIdType n = input->GetNumberOfPoints();
  if (this->Weights->GetNumberOfValues() != n)
  {
    vtkErrorMacro("The weight volume has " << this->Weights->GetNumberOfValues()
                                           << " values but the distances " << n);
    return false;
  }
  problem.W = this->Weights->GetPointer(0);
  orvane::LogDebug() << "Filtering volume using local weights";
  return true;
}

bool vtkDistanceFieldMRFRegularisation::Optimise(const ICMProblem& problem, double* u,
  const std::vector<long long>& order, const std::vector<size_t>& classes)
{
  if (this->PriorType == DoubleLaplacianPrior)
  {
    // The double Laplacian prior always runs with ICM.
    this->Optimisation = ICMOptimiser;
  }
  if (this->Optimisation == ICMOptimiser)
  {
    return this->RunICM(problem, u, order, classes);
  }
  if (this->Optimisation == ConjugateGradientOptimiser)
  {
    return this->RunConjugateGradient(problem, u);
  }
  orvane::LogWarning() << "CHOLMOD not included in this build; the distances stay as they are";
  return true;
}

bool vtkDistanceFieldMRFRegularisation::RunConjugateGradient(const ICMProblem& problem, double* u)
{
  // Each evaluation reports progress and may stop the minimiser.
  int evaluations = 0;
  orvane::MinimiseMRFEnergyByConjugateGradient(problem.NX, problem.NY, problem.NZ, problem.D,
    problem.W, problem.Beta, this->PriorType, this->CGTolerance, u, [this, &evaluations]() {
      this->UpdateProgress(std::min(1.0, ++evaluations / MaximumCGEvaluations));
      return this->GetAbortExecute() != 0;
    });
  return !this->GetAbortExecute();
}

void vtkDistanceFieldMRFRegularisation::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Iterations: " << this->Iterations << "\n";
  os << indent << "BandedICM: " << this->BandedICM << "\n";
  os << indent << "ColouredSweeps: " << this->ColouredSweeps << "\n";
  os << indent << "Relaxation: " << this->Relaxation << "\n";
  os << indent << "GlobalBeta: " << this->GlobalBeta << "\n";
  os << indent << "MinRMS: " << this->MinRMS << "\n";
  os << indent << "CGTolerance: " << this->CGTolerance << "\n";
  os << indent << "WeightValueHigh: " << this->WeightValueHigh << "\n";
  os << indent << "ReferenceVolume: " << this->ReferenceVolume.Get() << "\n";
  os << indent << "ReferencePD: " << this->ReferencePD.Get() << "\n";
  os << indent << "WeightType: " << this->WeightType << "\n";
  os << indent << "PriorType: " << this->PriorType << "\n";
  os << indent << "Optimisation: " << this->Optimisation << "\n";
  os << indent << "WeightVolume: " << this->WeightVolume.Get() << "\n";
}
