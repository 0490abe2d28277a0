#pragma once
// The MRF energy of a distance volume as a cost for VNL's minimisers.
//
// The unknowns are all voxel values (flat index x + nx (y + ny z)). Prior
// type 1 (membrane) minimises the membrane energy with its analytic
// gradient; any other prior type the spline energy with a forward-difference
// gradient (see CMRFEnergyComputer). D and W are borrowed as there.

#include "CMRFEnergyComputer.h"

#include <vnl/vnl_cost_function.h>
#include <vnl/vnl_vector.h>

#include <functional>

namespace orvane
{
class CMRFCostFunction : public vnl_cost_function
{
public:
  CMRFCostFunction(int nx, int ny, int nz, const double* observations, const double* weights,
    double beta, int priorType);
  ~CMRFCostFunction() override;

  double f(vnl_vector<double> const& x) override;
  void gradf(vnl_vector<double> const& x, vnl_vector<double>& gradient) override;

  /// Asked before every evaluation; once it returns true the cost is flat
  /// (value and gradient 0), which ends a minimiser at its next test.
  void SetStop(std::function<bool()> stop) { this->Stop = std::move(stop); }
  bool IsStopped() const { return this->Stopped; }

private:
  bool StopNow();

  std::function<bool()> Stop;
  bool Stopped = false;
  CMRFEnergyComputer Energy;
  int PriorType;
  vnl_vector<double> Scratch;
};

/// Minimises the energy of `values` (the voxel values, changed in place) with
/// vnl_conjugate_gradient: x tolerance 1e-5, at most 1000 function
/// evaluations, f and g tolerance `tolerance`, epsilon 1e-8. Logs the
/// energies before and after and the minimiser's report (Debug). Returns the
/// result of the minimiser. `stop`, when given, is asked before every
/// evaluation; once it returns true the minimisation ends soon, `values` are
/// left as they were and the result is false.
bool MinimiseMRFEnergyByConjugateGradient(int nx, int ny, int nz, const double* observations,
  const double* weights, double beta, int priorType, double tolerance, double* values,
  const std::function<bool()>& stop = {});
} // namespace orvane
