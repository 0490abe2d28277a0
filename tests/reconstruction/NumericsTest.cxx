// MRF energies, the conjugate-gradient cost and the regularisation filter.
#include "CMRFCostFunction.h"
#include "CMRFEnergyComputer.h"
#include "vtkDistanceFieldMRFRegularisation.h"

#include <gtest/gtest.h>

#include <Log.h>
#include <Progress.h>
#include <VTKErrorCapture.h>

#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkMinimalStandardRandomSequence.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
// Voxels are numbered with x running fastest, then y, then z, which is the point order of
// vtkImageData, so these vectors can be copied straight into an image. In a 7 by 7 by 7 grid,
// voxel (3, 3, 3) has index 3 + 7 * (3 + 7 * 3) = 171.
size_t Index(int nx, int ny, int x, int y, int z)
{
  // The casts come before the products, so the arithmetic runs in size_t and not in int.
  return x + static_cast<size_t>(nx) * (y + static_cast<size_t>(ny) * z);
}

// Calls f once per voxel in index order, z outermost and x innermost. NoisySphere draws a random
// number in each call, so changing the loop order would change its noise pattern.
std::vector<double> Field(int nx, int ny, int nz, const std::function<double(int, int, int)>& f)
{
  std::vector<double> values(static_cast<size_t>(nx) * ny * nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        values[Index(nx, ny, x, y, z)] = f(x, y, z);
  return values;
}

// Quiet energies: the computer logs every evaluation.
template<class F>
auto Quiet(F f)
{
  // The log has to exist before f runs and outlive it. The result of f is computed before the log
  // is destroyed.
  orvane::RecordingLog log;
  return f();
}

// Builds a one-component double volume with the same spacing on each axis and its own copy of the
// values. The vector must hold exactly nx * ny * nz entries, since the copy is not checked against
// the size of the image.
vtkSmartPointer<vtkImageData> Image(
  int nx, int ny, int nz, double spacing, const std::vector<double>& values)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->SetSpacing(spacing, spacing, spacing);
  image->AllocateScalars(VTK_DOUBLE, 1);
  // The downcast succeeds because the scalars were just allocated as VTK_DOUBLE; with another
  // scalar type it would give null.
  auto* scalars = vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars());
  std::copy(values.begin(), values.end(), scalars->GetPointer(0));
  return image;
}

// Runs the regularisation; returns what it logs, then the errors it reports.
std::string Regularise(vtkDistanceFieldMRFRegularisation* filter)
{
  orvane::RecordingLog log;
  orvane::VTKErrorCapture capture;
  // The capture must watch the filter before Update, or errors raised during the run would be
  // missed. Log text and errors end up in one string, so a test can search for either kind of
  // message in the same way.
  capture.Watch(filter);
  filter->Update();
  std::string out = log->Text();
  for (const std::string& error : capture.GetErrors())
  {
    out += error + "\n";
  }
  return out;
}

// Reads one output voxel by its flat index, in the order of Index. The filter must have been
// updated first, for example by Regularise.
double OutputValue(vtkDistanceFieldMRFRegularisation* filter, size_t v)
{
  return filter->GetOutput()->GetPointData()->GetScalars()->GetTuple1(static_cast<vtkIdType>(v));
}

size_t Count(const std::string& text, const std::string& word)
{
  size_t n = 0;
  // The search resumes one character after the last match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
  {
    ++n;
  }
  return n;
}

// A noisy sphere distance field r - |x| on an n^3 grid of spacing 1.
std::vector<double> NoisySphere(int n, double r, unsigned seed)
{
  // The sequence is seeded, so equal arguments give the same field on every run and the thresholds
  // in the tests below meet the same noise each time.
  vtkNew<vtkMinimalStandardRandomSequence> random;
  random->SetSeed(seed);
  // The centre lies midway between the first and last voxel. For even n it falls between voxels: n
  // = 8 gives 3.5. The field is positive inside the sphere and negative outside.
  const double c = (n - 1) / 2.0;
  return Field(n, n, n, [&](int x, int y, int z) {
    random->Next();
    // The random value lies between 0 and 1, so 2 * value - 1 lies between -1 and 1 and the noise
    // stays within 0.3 of the true distance.
    return r - std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) +
      0.3 * (2 * random->GetValue() - 1);
  });
}
}

TEST(MRFEnergy, ConstantFieldEqualToObservationsHasOnlyTheSplineDataTerm)
{
  const int nx = 4, ny = 5, nz = 3;
  const auto d = Field(nx, ny, nz, [](int, int, int) { return 2.5; });
  const auto w = Field(nx, ny, nz, [](int x, int y, int z) { return 0.1 * ((x + y + z) % 4); });
  CMRFEnergyComputer energy(nx, ny, nz, d.data(), w.data(), 0.5);
  // In a constant field that equals its observations, the neighbour differences and the data
  // differences are both exactly zero, so no tolerance is needed.
  EXPECT_EQ(Quiet([&] { return energy.MembraneEnergy(d.data()); }), 0.0);
  double expected = 0;
  for (size_t v = 0; v < d.size(); ++v)
  {
    // The spline energy keeps a data term even where the field equals the observations. A voxel of
    // weight 0.1 and value 2.5 adds 0.5 * 0.1 * 6.25 = 0.3125.
    expected += 0.5 * w[v] * d[v] * d[v];
  }
  EXPECT_NEAR(Quiet([&] { return energy.SplineEnergy(d.data(), d.size()); }), expected, 1e-12);
}

// Computes the spline energy by two routes, SplineEnergy and SplineEnergyOf, on the same field.
// The 2 by 3 by 1 volume has no voxel with neighbours on both sides along every axis, so it
// exercises border handling alone.
TEST(MRFEnergy, SplineEnergyWithoutTheFieldIsTheSame)
{
  // A noisy field over volumes with and without an interior.
  for (const std::array<int, 3> dims :
    { std::array<int, 3>{ 7, 6, 5 }, std::array<int, 3>{ 2, 3, 1 } })
  {
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    const auto u =
      Field(nx, ny, nz, [](int x, int y, int z) { return std::sin(x + 2.0 * y) + 0.3 * z; });
    const auto o = Field(nx, ny, nz, [](int x, int y, int z) { return 0.1 * x - 0.2 * y + z; });
    const auto w = Field(nx, ny, nz, [](int x, int y, int z) { return 0.1 * ((x + y + z) % 5); });
    CMRFEnergyComputer energy(nx, ny, nz, o.data(), w.data(), 0.7);
    const double stored = Quiet([&] { return energy.SplineEnergy(u.data(), u.size()); });
    // The comparison is exact, so a change to the order of summation in just one of the two
    // methods can make this fail through rounding.
    EXPECT_EQ(energy.SplineEnergyOf(u.data()), stored);
  }
}

TEST(MRFEnergy, LocalTermsAveragePresentNeighboursOnly)
{
  const int n = 3;
  // The field grows by a different amount along each axis, so a neighbour that is missed or taken
  // twice changes the expected sum. From the corner the steps are 1, 2 and 5, whose squares
  // average (1 + 4 + 25) / 3 = 10.
  const auto u = Field(n, n, n, [](int x, int y, int z) { return x * x + 2.0 * y + 5.0 * z * z; });
  CMRFEnergyComputer energy(n, n, n, u.data(), nullptr, 0);
  // Corner (0,0,0): neighbours +x (1), +y (2), +z (5).
  EXPECT_DOUBLE_EQ(energy.LocalMembrane(u.data(), 0, 0, 0), (1.0 + 4.0 + 25.0) / 3);
  // Centre: all six.
  const double c = u[Index(n, n, 1, 1, 1)];
  double sum = 0;
  // The centre value is 1 + 2 + 5 = 8. The six neighbours differ from it by -1, 3, -2, 2, -5 and
  // 15, so the squares sum to 268 and the local term is 268 / 6.
  for (auto [x, y, z] : { std::array<int, 3>{ 0, 1, 1 }, { 2, 1, 1 }, { 1, 0, 1 }, { 1, 2, 1 },
         { 1, 1, 0 }, { 1, 1, 2 } })
  {
    sum += std::pow(u[Index(n, n, x, y, z)] - c, 2);
  }
  EXPECT_DOUBLE_EQ(energy.LocalMembrane(u.data(), 1, 1, 1), sum / 6);

  // With beta = 0 the membrane energy is the sum of the local terms, over
  // interior and shell alike.
  const int nx = 5, ny = 4, nz = 6;
  const auto f = Field(nx, ny, nz, [](int x, int y, int z) { return std::sin(x + 2.0 * y) * z; });
  // The observations are far from the field on purpose: with beta = 0 they must not count, and a
  // data term that leaked in would swamp the tolerance.
  const auto d = Field(nx, ny, nz, [](int, int, int) { return 100.0; });
  CMRFEnergyComputer zeroBeta(nx, ny, nz, d.data(), nullptr, 0);
  double local = 0;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        local += zeroBeta.LocalMembrane(f.data(), x, y, z);
  EXPECT_NEAR(Quiet([&] { return zeroBeta.MembraneEnergy(f.data()); }), local, 1e-9);
}

// Checks the analytic gradient of the cost function against a central difference of its own
// energy, (f(x + h) - f(x - h)) / 2h, one voxel at a time, for prior types 1 and 0.
TEST(MRFCostFunction, GradientsMatchDifferencesOfTheEnergyInTheInterior)
{
  const int n = 7;
  const auto d =
    Field(n, n, n, [](int x, int y, int z) { return std::cos(x * 0.7) + y * 0.2 - z * 0.1; });
  const auto w = Field(n, n, n, [](int x, int, int z) { return 0.2 + 0.1 * ((x + z) % 3); });
  const auto u0 =
    Field(n, n, n, [](int x, int y, int z) { return std::sin(0.5 * x + 0.3 * y * z); });
  for (int prior : { 1, 0 })
  {
    SCOPED_TRACE(prior);
    CMRFCostFunction cost(n, n, n, d.data(), w.data(), 0.6, prior);
    vnl_vector<double> x(u0.data(), u0.size());
    vnl_vector<double> g;
    // The gradient is taken once for the whole field. The loop below perturbs copies of x, so g
    // stays valid for each voxel tested.
    Quiet([&] {
      cost.gradf(x, g);
      return 0;
    });
    // Interior voxels at least two away from every face, where the spline
    // window is complete.
    for (auto [i, j, k] : { std::array<int, 3>{ 3, 3, 3 }, { 2, 4, 3 }, { 4, 2, 2 } })
    {
      const size_t v = Index(n, n, i, j, k);
      // The step is a compromise: a larger one adds truncation error, which grows with h squared,
      // and a smaller one loses digits when two nearly equal energies are subtracted.
      const double h = 1e-5;
      vnl_vector<double> plus = x, minus = x;
      plus[v] += h;
      minus[v] -= h;
      const double numeric = Quiet([&] { return (cost.f(plus) - cost.f(minus)) / (2 * h); });
      // The tolerance is relative for gradients above 1 in size and an absolute 1e-4 below that,
      // so a gradient near zero does not demand an impossible match.
      EXPECT_NEAR(g[v], numeric, 1e-4 * std::max(1.0, std::fabs(numeric)));
    }
  }
}

// The coefficients follow from applying the six-neighbour Laplacian twice: the centre gets 42,
// each face neighbour -12, each diagonal one 2 and each voxel two steps along an axis 1. Solving
// for the centre divides the negated values by 42, which gives 2/7, -1/21 and -1/42.
TEST(MRFRegularisation, DoubleLaplacianHasTwentyFourCoefficients)
{
  orvane::RecordingLog log;
  const auto coefficients = vtkDistanceFieldMRFRegularisation::DoubleLaplacianCoefficients();
  EXPECT_TRUE(log->Contains("Found 24 coefficients"));
  ASSERT_EQ(coefficients.size(), 24u);
  int faces = 0, axial = 0, diagonal = 0;
  double sum = 0;
  for (const auto& c : coefficients)
  {
    // The number of steps and the number of axes involved tell the three kinds apart: (1,0,0) has
    // one step, (2,0,0) two steps on one axis, and (1,1,0) two steps on two axes.
    const int a = std::abs(c.DX) + std::abs(c.DY) + std::abs(c.DZ);
    const int axes = (c.DX != 0) + (c.DY != 0) + (c.DZ != 0);
    if (a == 1)
    {
      EXPECT_DOUBLE_EQ(c.C, 2.0 / 7);
      ++faces;
    }
    else if (axes == 1)
    {
      EXPECT_EQ(a, 2);
      EXPECT_DOUBLE_EQ(c.C, -1.0 / 42);
      ++axial;
    }
    else
    {
      EXPECT_EQ(axes, 2);
      EXPECT_EQ(a, 2);
      EXPECT_DOUBLE_EQ(c.C, -1.0 / 21);
      ++diagonal;
    }
    // The three groups add up to 6 * 2/7 - 6/42 - 12/21 = 12/7 - 1/7 - 4/7 = 1.
    sum += c.C;
  }
  EXPECT_EQ(faces, 6);
  EXPECT_EQ(axial, 6);
  EXPECT_EQ(diagonal, 12);
  // A constant field predicts itself.
  EXPECT_NEAR(sum, 1.0, 1e-15);
}

TEST(MRFRegularisation, ICMStopsOnSmallChangeOrAfterIterations)
{
  const int n = 8;
  const auto d = NoisySphere(n, 2.5, 3);
  struct Case
  {
    const char* name;
    double beta;
    int iterations;
    int banded;
    size_t sweeps;
    bool stopped;
  };
  // With beta 1 the first sweep changes nothing, so the threshold is met at once. In the other
  // cases the sweeps are expected to end at the iteration limit without the stopping message.
  const Case cases[] = {
    { "beta 1 keeps the observations: stops after one sweep", 1.0, 10, 0, 1, true },
    { "one iteration is one sweep", 0.5, 1, 0, 1, false },
    { "no iterations", 0.5, 0, 0, 0, false },
    { "runs to the limit", 0.5, 3, 0, 3, false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkDistanceFieldMRFRegularisation> filter;
    filter->SetInputData(Image(n, n, n, 1.0, d));
    filter->SetGlobalBeta(c.beta);
    filter->SetIterations(c.iterations);
    // The threshold is tiny so that a few sweeps at beta 0.5 do not reach it, while a sweep
    // without any change does.
    filter->SetMinRMS(1e-9);
    filter->SetBandedICM(c.banded);
    const std::string out = Regularise(filter);
    EXPECT_EQ(Count(out, "Iteration: "), c.sweeps);
    EXPECT_EQ(out.find("Stopping since RMS is less than RMS threshold of ") != std::string::npos,
      c.stopped);
    if (c.beta == 1.0)
    {
      for (size_t v = 0; v < d.size(); ++v)
      {
        ASSERT_EQ(OutputValue(filter, v), d[v]);
      }
    }
  }

  // Fewer than five voxels along an axis: the band is empty, nothing
  // changes and every sweep runs.
  const auto thin = Field(8, 8, 4, [](int x, int, int) { return x - 3.5; });
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(Image(8, 8, 4, 1.0, thin));
  filter->BandedICMOn();
  filter->SetIterations(4);
  // A threshold this generous would stop a run that changes little. Sweeps over an empty visit
  // order must not be taken for convergence, so four iterations are still logged. The size of 256
  // in the message is 8 * 8 * 4.
  filter->SetMinRMS(1.0);
  const std::string out = Regularise(filter);
  EXPECT_NE(out.find("Created swapped visit order vector for ICM with size 0 max size was 256"),
    std::string::npos);
  EXPECT_EQ(Count(out, "Iteration: "), 4u);
  EXPECT_EQ(out.find("Stopping since"), std::string::npos);
  for (size_t v = 0; v < thin.size(); ++v)
  {
    ASSERT_EQ(OutputValue(filter, v), thin[v]);
  }
}

TEST(MRFRegularisation, PriorZeroAlwaysRunsICM)
{
  const int n = 6;
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(Image(n, n, n, 1.0, NoisySphere(n, 2, 5)));
  filter->SetPriorType(0);
  // Optimisation 1 asks for conjugate gradients, which prior type 0 does not use. The setting is
  // read back after the update and must then be 0, so the filter reports the method it really ran.
  filter->SetOptimisation(1);
  const std::string out = Regularise(filter);
  EXPECT_EQ(filter->GetOptimisation(), 0);
  EXPECT_NE(out.find("Starting ICM optimisation using the double Laplacian prior (Spline)"),
    std::string::npos);
  EXPECT_EQ(out.find("Conjugate Gradient"), std::string::npos);
}

// The new value blends observation D and prediction P as w * D + (1 - w) * P. At w = 2 this is 2 D
// - P: D = 1 and P = 0.4 give 1.6. A weight clamped to 1 gives D itself.
TEST(MRFRegularisation, DataWeightAboveOneIsClampedOnlyForTheMembrane)
{
  // Local weights 2 with beta 1: the membrane takes the observation, the
  // double Laplacian extrapolates 2 D - P.
  const int n = 7;
  const auto d = NoisySphere(n, 2, 9);
  auto weights = Image(n, n, n, 1.0, std::vector<double>(d.size(), 2.0));
  for (int prior : { 1, 0 })
  {
    SCOPED_TRACE(prior);
    vtkNew<vtkDistanceFieldMRFRegularisation> filter;
    filter->SetInputData(Image(n, n, n, 1.0, d));
    filter->SetWeightVolume(weights);
    filter->SetGlobalBeta(1.0);
    filter->SetPriorType(prior);
    const std::string out = Regularise(filter);
    EXPECT_NE(out.find("Filtering volume using local weights"), std::string::npos);
    size_t changed = 0;
    for (size_t v = 0; v < d.size(); ++v)
    {
      // The comparison is exact. For the membrane, not one voxel may differ from its observation;
      // for the double Laplacian, more than 171 of the 343 voxels must.
      changed += OutputValue(filter, v) != d[v];
    }
    if (prior == 1)
    {
      EXPECT_EQ(changed, 0u);
    }
    else
    {
      EXPECT_GT(changed, d.size() / 2);
    }
  }
}

TEST(MRFRegularisation, SmoothingLowersTheMembraneEnergy)
{
  const int n = 10;
  const auto d = NoisySphere(n, 3, 17);
  struct Case
  {
    int prior, optimisation, iterations;
  };
  // The last case runs conjugate gradients with zero iterations and must still smooth, so the
  // iteration count does not limit that method; the test gives it a tolerance of its own through
  // SetCGTolerance.
  for (const Case c : { Case{ 0, 0, 20 }, Case{ 1, 0, 20 }, Case{ 2, 0, 20 }, Case{ 1, 1, 0 } })
  {
    SCOPED_TRACE(std::to_string(c.prior) + " " + std::to_string(c.optimisation));
    vtkNew<vtkDistanceFieldMRFRegularisation> filter;
    filter->SetInputData(Image(n, n, n, 1.0, d));
    filter->SetPriorType(c.prior);
    filter->SetOptimisation(c.optimisation);
    filter->SetIterations(c.iterations);
    filter->SetGlobalBeta(0.3);
    filter->SetCGTolerance(1e-3);
    Regularise(filter);
    // One membrane energy judges the result of each prior, whichever energy the filter itself
    // lowered. That is why the bound is stricter for the membrane prior, 0.7, than for the double
    // Laplacian, 0.9.
    CMRFEnergyComputer energy(n, n, n, d.data(), nullptr, 0.3);
    std::vector<double> u(d.size());
    for (size_t v = 0; v < d.size(); ++v)
    {
      u[v] = OutputValue(filter, v);
      ASSERT_TRUE(std::isfinite(u[v]));
    }
    const double before = Quiet([&] { return energy.MembraneEnergy(d.data()); });
    const double after = Quiet([&] { return energy.MembraneEnergy(u.data()); });
    // The uniform gradient prior is no smoothness prior: it makes the
    // gradient's length the voxel size, which may cost membrane energy.
    if (c.prior != 2)
    {
      EXPECT_LT(after, (c.prior == 1 ? 0.7 : 0.9) * before);
    }
    // The zero level stays near the sphere: the centre stays inside, the
    // corner outside.
    EXPECT_GT(u[Index(n, n, 5, 5, 5)], 0);
    EXPECT_LT(u[0], 0);
  }
}

TEST(MRFRegularisation, ColouredSweepsGiveOneResultForAnyNumberOfThreads)
{
  // Every prior, full and banded: the result with one thread equals the
  // result with all threads, bit for bit; and the smoothing priors give
  // what the random order gives, to within a small part of the field's
  // range.
  const int n = 24;
  const auto d = NoisySphere(n, 8, 5);
  struct Case
  {
    int prior;
    bool banded;
  };
  for (const Case c : { Case{ 0, false }, Case{ 0, true }, Case{ 1, false }, Case{ 2, false } })
  {
    SCOPED_TRACE(std::to_string(c.prior) + (c.banded ? " banded" : " full"));
    auto run = [&](bool coloured, const char* backend) {
      // The SMP backend is a setting of the whole process. Its name is copied before the switch
      // and put back after the run; otherwise the run meant to be parallel would be sequential
      // too.
      const std::string previous = vtkSMPTools::GetBackend();
      if (backend)
      {
        vtkSMPTools::SetBackend(backend);
      }
      vtkNew<vtkDistanceFieldMRFRegularisation> filter;
      filter->SetInputData(Image(n, n, n, 1.0, d));
      filter->SetPriorType(c.prior);
      filter->SetOptimisation(0);
      filter->SetIterations(30);
      // The filter stops when the RMS is less than this threshold, which no RMS is for zero, so
      // the runs compared go through the same number of sweeps.
      filter->SetMinRMS(0);
      filter->SetGlobalBeta(0.3);
      filter->SetBandedICM(c.banded);
      filter->SetColouredSweeps(coloured);
      Regularise(filter);
      vtkSMPTools::SetBackend(previous.c_str());
      std::vector<double> u(d.size());
      for (size_t v = 0; v < d.size(); ++v)
      {
        u[v] = OutputValue(filter, v);
      }
      return u;
    };
    const auto serial = run(true, "Sequential");
    const auto parallel = run(true, nullptr);
    const auto random = run(false, nullptr);
    ASSERT_EQ(serial, parallel);
    // The uniform gradient prior travels along its sweep direction like a
    // distance transform, so its result depends on the order by nature.
    if (c.prior != 2)
    {
      double largest = 0;
      for (size_t v = 0; v < d.size(); ++v)
      {
        largest = std::max(largest, std::fabs(serial[v] - random[v]));
      }
      // The field runs from about 7 near the centre to about -12 in the corners, so 0.25 is a
      // little over one percent of its range.
      EXPECT_LT(largest, 0.25);
    }
  }
}

TEST(MRFRegularisation, OverRelaxedSweepsReachTheSameMinimumSooner)
{
  // Observations weighted fully near the sphere and little far from it, as
  // in the distance volumes: the field far from it creeps towards the
  // minimum. For both linear
  // priors, over-relaxed sweeps end where many plain sweeps end, and after
  // as many sweeps they are much closer to it than plain ones.
  const int n = 16;
  const auto d = NoisySphere(n, 5, 9);
  // Voxels whose noisy distance is below 1.5 in size get weight 1 and the rest 0.02. The weakly
  // held ones are moved mainly by their neighbours, so changes need many sweeps to spread through
  // them.
  const auto w = Field(n, n, n,
    [&](int x, int y, int z) { return std::fabs(d[Index(n, n, x, y, z)]) < 1.5 ? 1.0 : 0.02; });
  for (int prior : { 0, 1 })
  {
    SCOPED_TRACE(prior);
    // Returns the field after a fixed number of sweeps. The threshold of zero keeps the stopping
    // rule out of the comparison, and the coloured order makes runs with different relaxation
    // visit voxels in a repeatable order.
    auto run = [&](double relaxation, int iterations) {
      vtkNew<vtkDistanceFieldMRFRegularisation> filter;
      filter->SetInputData(Image(n, n, n, 1.0, d));
      filter->SetWeightVolume(Image(n, n, n, 1.0, w));
      filter->SetPriorType(prior);
      filter->SetOptimisation(0);
      filter->SetGlobalBeta(0.3);
      filter->SetIterations(iterations);
      filter->SetMinRMS(0);
      filter->ColouredSweepsOn();
      filter->SetRelaxation(relaxation);
      Regularise(filter);
      std::vector<double> u(d.size());
      for (size_t v = 0; v < d.size(); ++v)
      {
        u[v] = OutputValue(filter, v);
      }
      return u;
    };
    // The largest difference at any voxel is used and not a mean, because slow regions far from
    // the sphere could hide in an average.
    auto largestDifference = [](const std::vector<double>& a, const std::vector<double>& b) {
      double largest = 0;
      for (size_t v = 0; v < a.size(); ++v)
      {
        largest = std::max(largest, std::fabs(a[v] - b[v]));
      }
      return largest;
    };
    // There is no closed form to compare with, so 4000 plain sweeps stand for the minimum. They
    // must have settled well below 1e-6, or the next check would measure the error of this
    // reference.
    const auto minimum = run(1.0, 4000);
    EXPECT_LT(largestDifference(run(1.6, 1000), minimum), 1e-6);
    const double plain = largestDifference(run(1.0, 60), minimum);
    // A relaxation of 1 takes the plain update and 1.6 goes past it: a voxel at 1.0 whose plain
    // update is 1.5 moves to 1.8. After 60 sweeps this must leave less than a third of the plain
    // error.
    const double relaxed = largestDifference(run(1.6, 60), minimum);
    EXPECT_LT(relaxed, plain / 3) << "plain " << plain << " relaxed " << relaxed;
  }
}

TEST(MRFRegularisation, ReferenceWeightsByDistanceToTheReferencePoint)
{
  // Two reference points; every voxel refers to the nearer one along x.
  const int nx = 6, ny = 1, nz = 1;
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(5, 0, 0);
  vtkNew<vtkPolyData> reference;
  reference->SetPoints(points);
  auto ids = vtkSmartPointer<vtkImageData>::New();
  ids->SetDimensions(nx, ny, nz);
  ids->AllocateScalars(VTK_INT, 1);
  for (int x = 0; x < nx; ++x)
  {
    ids->GetPointData()->GetScalars()->SetTuple1(x, x < 3 ? 0 : 1);
  }
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(Image(nx, ny, nz, 1.0, std::vector<double>(nx, 1.0)));
  filter->SetReferenceVolume(ids);
  filter->SetReferencePD(reference);
  filter->SetWeightType(1);
  filter->SetWeightValueHigh(4);
  Regularise(filter);
  ASSERT_NE(filter->GetWeightVolume(), nullptr);
  // The weight falls linearly from 1 at the reference point to 0 at the high value, 1 - distance /
  // 4. The distances along x are 0, 1, 2, 2, 1 and 0, so a distance of 2 gives 0.5.
  const double expected[] = { 1, 0.75, 0.5, 0.5, 0.75, 1 };
  for (int x = 0; x < nx; ++x)
  {
    EXPECT_DOUBLE_EQ(
      filter->GetWeightVolume()->GetPointData()->GetScalars()->GetTuple1(x), expected[x]);
  }

  // An id outside the reference points is refused.
  ids->GetPointData()->GetScalars()->SetTuple1(2, 7);
  ids->Modified();
  // A new filter is used so that a null weight volume shows that none was built; the first filter
  // still holds the one from its good run.
  vtkNew<vtkDistanceFieldMRFRegularisation> bad;
  bad->SetInputData(Image(nx, ny, nz, 1.0, std::vector<double>(nx, 1.0)));
  bad->SetReferenceVolume(ids);
  bad->SetReferencePD(reference);
  const std::string out = Regularise(bad);
  EXPECT_NE(out.find("Something wrong with reference volume"), std::string::npos);
  EXPECT_EQ(bad->GetWeightVolume(), nullptr);
}

TEST(MRFRegularisation, NonDoubleInputIsReportedAndLeftAlone)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(3, 3, 3);
  // The float scalars are left unset because the test looks at the reported message and not at any
  // voxel value.
  image->AllocateScalars(VTK_FLOAT, 1);
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(image);
  const std::string out = Regularise(filter);
  EXPECT_NE(out.find("Something wrong with input or output"), std::string::npos);
}
