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

vtkDistanceFieldMRFRegularisation::vtkDistanceFieldMRFRegularisation() = default;
vtkDistanceFieldMRFRegularisation::~vtkDistanceFieldMRFRegularisation() = default;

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
  const double band = 6 * spacing;
  // The voxels of the volume (or of the band two voxels inside it) whose
  // coordinates are congruent to (cx, cy, cz) modulo `step`, in index order.
  auto collect = [&](int cx, int cy, int cz, int step) {
    const int lower = banded ? 2 : 0;
    auto first = [&](int c) { return lower + ((c - lower) % step + step) % step; };
    for (int z = first(cz); z < (banded ? nz - 2 : nz); z += step)
    {
      for (int y = first(cy); y < (banded ? ny - 2 : ny); y += step)
      {
        for (int x = first(cx); x < (banded ? nx - 2 : nx); x += step)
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
    // The 27 colour classes one after the other, each in index order.
    classes->assign(1, 0);
    for (int c = 0; c < 27; ++c)
    {
      collect(c % 3, (c / 3) % 3, c / 9, 3);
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
  const int nx = problem.NX, ny = problem.NY, nz = problem.NZ;
  const long long sy = nx, sz = static_cast<long long>(nx) * ny;
  const double* D = problem.D;
  const double* W = problem.W;
  const double beta = problem.Beta;
  const double omega = problem.Relaxation;

  auto clampedIndex = [=](int x, int y, int z) {
    x = std::min(std::max(x, 0), nx - 1);
    y = std::min(std::max(y, 0), ny - 1);
    z = std::min(std::max(z, 0), nz - 1);
    return x + sy * y + sz * z;
  };

  if (problem.PriorType == 0)
  {
    const size_t nc = problem.Coefficients.size();
    std::vector<long long> offsets(nc);
    std::vector<double> weights(nc);
    for (size_t k = 0; k < nc; ++k)
    {
      const Coefficient& c = problem.Coefficients[k];
      offsets[k] = c.DX + sy * c.DY + sz * c.DZ;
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
        z = static_cast<int>(v / sz);
        const long long r = v - z * sz;
        y = static_cast<int>(r / sy);
        x = static_cast<int>(r - y * sy);
        direct = x >= 2 && x < nx - 2 && y >= 2 && y < ny - 2 && z >= 2 && z < nz - 2;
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
          prediction += c.C * u[clampedIndex(x + c.DX, y + c.DY, z + c.DZ)];
        }
      }
      const double w = W ? beta * W[v] : beta;
      const double change = omega * (prediction * (1 - w) + D[v] * w - u[v]);
      sum += change * change;
      u[v] += change;
    }
    return;
  }

  for (const long long* it = first; it != last; ++it)
  {
    const long long v = *it;
    const int z = static_cast<int>(v / sz);
    const long long r = v - z * sz;
    const int y = static_cast<int>(r / sy);
    const int x = static_cast<int>(r - y * sy);
    double prediction;
    if (problem.PriorType == 1)
    {
      prediction = (u[clampedIndex(x - 1, y, z)] + u[clampedIndex(x + 1, y, z)] +
                     u[clampedIndex(x, y - 1, z)] + u[clampedIndex(x, y + 1, z)] +
                     u[clampedIndex(x, y, z - 1)] + u[clampedIndex(x, y, z + 1)]) /
        6.0;
    }
    else
    {
      const double a = u[clampedIndex(x - 1, y, z)];
      const double b = u[clampedIndex(x, y - 1, z)];
      const double c = u[clampedIndex(x, y, z - 1)];
      const double h = problem.Spacing;
      const double q = a + b + c;
      const double disc = 4 * q * q - 12 * (a * a + b * b + c * c - h * h);
      if (disc >= 0)
      {
        const double root = std::sqrt(disc);
        const double r1 = (2 * q - root) / 6, r2 = (2 * q + root) / 6;
        prediction = std::fabs(r1) < std::fabs(r2) ? r1 : r2;
      }
      else
      {
        prediction = u[v];
      }
    }
    const double w = std::min(W ? beta * W[v] : beta, 1.0);
    const double change = omega * (prediction * (1 - w) + D[v] * w - u[v]);
    sum += change * change;
    u[v] += change;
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

  // A sweep is sequential; it is cut into parts of this many voxels (some
  // hundredths of a second) with a progress report and a look at the abort
  // flag after each. The parts add up to the same sweep.
  constexpr size_t voxelsPerPart = size_t(1) << 17;
  const size_t total = order.size();
  const double iterations = std::max(this->Iterations, 1);
  // Coloured sweeps: blocks of this many voxels of a class run in
  // parallel, each adding up its own changes; the block sums are then
  // added in order.
  constexpr size_t voxelsPerBlock = 4096;
  std::vector<double> blockSums;
  for (int k = 0; k < this->Iterations; ++k)
  {
    double sum = 0;
    for (size_t c = 0; c + 1 < classes.size(); ++c)
    {
      const size_t begin = classes[c], end = classes[c + 1];
      const size_t blocks = (end - begin + voxelsPerBlock - 1) / voxelsPerBlock;
      blockSums.assign(blocks, 0.0);
      vtkSMPTools::For(0, static_cast<vtkIdType>(blocks), [&](vtkIdType first, vtkIdType last) {
        for (vtkIdType b = first; b < last; ++b)
        {
          const size_t from = begin + static_cast<size_t>(b) * voxelsPerBlock;
          const size_t to = std::min(end, from + voxelsPerBlock);
          double part = 0;
          ICMSweepPart(problem, u, order.data() + from, order.data() + to, part);
          blockSums[static_cast<size_t>(b)] = part;
        }
      });
      for (double part : blockSums)
      {
        sum += part;
      }
      this->UpdateProgress((k + static_cast<double>(c + 1) / 27.0) / iterations);
      if (this->GetAbortExecute())
      {
        return false;
      }
    }
    for (size_t start = 0; classes.empty() && start < total; start += voxelsPerPart)
    {
      const size_t end = std::min(total, start + voxelsPerPart);
      ICMSweepPart(problem, u, order.data() + start, order.data() + end, sum);
      if (end < total)
      {
        this->UpdateProgress(
          (k + static_cast<double>(end) / static_cast<double>(total)) / iterations);
      }
      if (this->GetAbortExecute())
      {
        return false;
      }
    }
    const double rms = std::sqrt(sum / static_cast<double>(total));
    orvane::LogDebug() << "Iteration: " << k << " RMS (change) " << rms;
    this->UpdateProgress(static_cast<double>(k + 1) / iterations);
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
    const vtkIdType n = in->GetNumberOfValues();
    // The observations are the input's own values (the input is not
    // changed), so that a large volume is not held a third time.
    const double* observations = in->GetPointer(0);
    double* u = out->GetPointer(0);
    std::copy(observations, observations + n, u);

    std::vector<size_t> classes;
    const std::vector<long long> order = VisitOrder(dims[0], dims[1], dims[2], spacing[0],
      observations, this->BandedICM != 0, this->ColouredSweeps ? &classes : nullptr);

    ICMProblem problem;
    problem.NX = dims[0];
    problem.NY = dims[1];
    problem.NZ = dims[2];
    problem.Spacing = spacing[0];
    problem.D = observations;
    problem.Beta = this->GlobalBeta;
    problem.PriorType = this->PriorType;
    problem.Banded = this->BandedICM != 0;
    problem.Coefficients = DoubleLaplacianCoefficients();
    problem.Relaxation = this->PriorType == 2 ? 1.0 : this->Relaxation;

    if (this->ReferenceVolume && this->ReferencePD)
    {
      this->MakeReferenceWeights(input);
    }
    if (this->Weights)
    {
      if (this->Weights->GetNumberOfValues() != n)
      {
        vtkErrorMacro("The weight volume has " << this->Weights->GetNumberOfValues()
                                               << " values but the distances " << n);
        return;
      }
      problem.W = this->Weights->GetPointer(0);
      orvane::LogDebug() << "Filtering volume using local weights";
    }
    else
    {
      orvane::LogDebug() << "Filtering volume using a global weight of " << this->GlobalBeta;
    }

    if (this->PriorType == 0)
    {
      // The double Laplacian prior always runs with ICM.
      this->Optimisation = 0;
    }
    if (this->Optimisation == 0)
    {
      if (!this->RunICM(problem, u, order, classes))
      {
        output->Initialize();
        return;
      }
    }
    else if (this->Optimisation == 1)
    {
      // At most 1000 evaluations; each reports progress and may stop the
      // minimiser.
      int evaluations = 0;
      orvane::MinimiseMRFEnergyByConjugateGradient(dims[0], dims[1], dims[2], problem.D, problem.W,
        problem.Beta, this->PriorType, this->CGTolerance, u, [this, &evaluations]() {
          this->UpdateProgress(std::min(1.0, ++evaluations / 1000.0));
          return this->GetAbortExecute() != 0;
        });
      if (this->GetAbortExecute())
      {
        output->Initialize();
        return;
      }
    }
    else
    {
      orvane::LogWarning() << "CHOLMOD not included in this build; the distances stay as they are";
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
