/*
 * Lets VNL's conjugate gradient minimise the MRF energy and runs it from start to finish. The
 * minimiser calls f and gradf on the cost object; both first ask whether to stop, then pass the
 * vector to the energy computer, choosing the energy by the prior type. The run works on its own
 * copy of the voxel values and writes them back only when it was not stopped.
 */
#include "CMRFCostFunction.h"

#include <Log.h>

#include <vnl/algo/vnl_conjugate_gradient.h>

#include <algorithm>
#include <sstream>

namespace orvane
{
CMRFCostFunction::CMRFCostFunction(int nx, int ny, int nz, const double* observations,
  const double* weights, double beta, int priorType)
  : vnl_cost_function(std::max(nx, 0) * std::max(ny, 0) * std::max(nz, 0))
  , Energy(nx, ny, nz, observations, weights, beta)
  , PriorType(priorType)
{
}

CMRFCostFunction::~CMRFCostFunction() = default;

bool CMRFCostFunction::StopNow()
{
  // A yes is latched, so the callback is not asked again and the cost stays flat. An empty
  // callback is skipped, since calling an empty std::function throws.
  if (!this->Stopped && this->Stop && this->Stop())
  {
    this->Stopped = true;
  }
  return this->Stopped;
}

double CMRFCostFunction::f(vnl_vector<double> const& x)
{
  if (this->StopNow())
  {
    return 0;
  }
  if (this->PriorType == 1)
  {
    return this->Energy.MembraneEnergy(x.data_block());
  }
  return this->Energy.SplineEnergy(x.data_block(), x.size());
}

void CMRFCostFunction::gradf(vnl_vector<double> const& x, vnl_vector<double>& gradient)
{
  // Sized first, because the code below writes into existing elements.
  gradient.set_size(x.size());
  if (this->StopNow())
  {
    gradient.fill(0);
    return;
  }
  if (this->PriorType == 1)
  {
    this->Energy.MembraneGradient(x.data_block(), gradient.data_block());
    return;
  }
  // The forward differences raise one value at a time and restore it.
  this->Scratch = x;
  this->Energy.SplineGradient(
    this->Scratch.data_block(), this->Scratch.size(), gradient.data_block());
}

bool MinimiseMRFEnergyByConjugateGradient(int nx, int ny, int nz, const double* observations,
  const double* weights, double beta, int priorType, double tolerance, double* values,
  const std::function<bool()>& stop)
{
  const std::size_t n =
    static_cast<std::size_t>(std::max(nx, 0)) * std::max(ny, 0) * std::max(nz, 0);
  orvane::LogDebug() << "Starting Conjugate Gradient optimisation";
  CMRFEnergyComputer energy(nx, ny, nz, observations, weights, beta);
  double membrane = energy.MembraneEnergy(values);
  double spline = energy.SplineEnergy(values, n);
  orvane::LogDebug() << "Starting energy membrane " << membrane << " spline " << spline;

  CMRFCostFunction cost(nx, ny, nz, observations, weights, beta, priorType);
  cost.SetStop(stop);
  vnl_vector<double> x(values, n);
  vnl_conjugate_gradient minimiser(cost);
  minimiser.set_x_tolerance(1e-5);
  minimiser.set_max_function_evals(1000);
  minimiser.set_f_tolerance(tolerance);
  minimiser.set_g_tolerance(tolerance);
  minimiser.set_epsilon_function(1e-8);
  const bool converged = minimiser.minimize(x);
  // Tested before the minimiser's result is used: the flat cost after a stop can look like
  // convergence.
  if (cost.IsStopped())
  {
    orvane::LogDebug() << "Conjugate Gradient optimisation stopped";
    return false;
  }
  std::ostringstream outcome;
  minimiser.diagnose_outcome(outcome);
  orvane::LogDebug() << outcome.str();

  // Also reached when converged is false, for instance at the evaluation limit; the caller then
  // still gets the last x.
  std::copy(x.begin(), x.end(), values);
  membrane = energy.MembraneEnergy(values);
  spline = energy.SplineEnergy(values, n);
  orvane::LogDebug() << "Final energy membrane " << membrane << " spline " << spline;
  return converged;
}
} // namespace orvane
