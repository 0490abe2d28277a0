#pragma once
// Energies of a distance volume under the MRF model of the regularisation
// (vtkDistanceFieldMRFRegularisation).
//
// For a field u over an nx x ny x nz volume (flat index x + nx (y + ny z)),
// observations D, local weights W and a global weight beta, with the voxel
// weight w_v = beta W_v and m_v(u) the mean of (u_n - u_v)^2 over the face
// neighbours n of v inside the volume:
//   membrane energy  E_m(u) = sum_v (1 - w_v) m_v(u) + w_v (u_v - D_v)^2
//   spline energy    E_s(u) = the same functional applied to A, A_v = m_v(u).
// Interior voxels (one voxel away from every face) use flat offsets; the
// outer shell tests bounds. Sums run over the interior first, then the shell,
// so the results are reproducible to the last bit.
//
// D and W are borrowed and must outlive the computer; W may be null, which
// means W = 1 everywhere. The auxiliary field A is owned by the computer.

#include <cstddef>
#include <vector>

namespace orvane
{
class CMRFEnergyComputer
{
public:
  CMRFEnergyComputer(
    int nx, int ny, int nz, const double* observations, const double* weights, double beta);
  virtual ~CMRFEnergyComputer();

  /// Sets the volume size and rebuilds the neighbour offsets.
  void SetDimensions(int nx, int ny, int nz);

  /// Voxel data weight beta W_v.
  double Omega(std::size_t v) const { return this->W ? this->Beta * this->W[v] : this->Beta; }

  /// Local membrane term m_v(u) of voxel (x, y, z).
  double LocalMembrane(const double* u, int x, int y, int z) const;

  /// E_m(u); logs "Total energy " E_m (Debug).
  double MembraneEnergy(const double* u);
  /// E_s(u); fills A and logs "Total spline energy " E_s. `count` is the
  /// number of values of u, checked against the volume size.
  double SplineEnergy(const double* u, std::size_t count);
  /// E_s(u) as SplineEnergy gives it, to the last bit, but without the
  /// field A: every A_v is computed where it is needed (about seven times
  /// the work, no memory). Logs nothing.
  double SplineEnergyOf(const double* u) const;

  /// The membrane gradient used by the conjugate gradient (see
  /// CMRFCostFunction); logs "Energy Gradient".
  void MembraneGradient(const double* u, double* gradient) const;
  /// The spline gradient by forward differences of the spline energy in the
  /// 5 x 5 x 5 window of every voxel (step 1e-7); logs
  /// "Spline energy gradient". u is changed and restored voxel by voxel.
  void SplineGradient(double* u, std::size_t count, double* gradient);

  /// A_v = m_v(u) for every voxel. `count` as for SplineEnergy.
  void ComputeLocalMembraneField(const double* u, std::size_t count);

private:
  /// Functional sum_v (1 - w_v) m_v(f) + w_v (f_v - D_v)^2 in the fixed order.
  double Functional(const double* f) const;
  /// The sum of term(x, y, z) over all voxels in the fixed order.
  template<class Term>
  double SumInOrder(const Term& term) const;
  /// Same functional restricted to the box [x0, x1] x [y0, y1] x [z0, z1].
  double WindowFunctional(const double* f, int x0, int x1, int y0, int y1, int z0, int z1) const;
  double VoxelTerm(const double* f, int x, int y, int z) const;
  bool IsInterior(int x, int y, int z) const
  {
    return x >= 1 && x <= this->NX - 2 && y >= 1 && y <= this->NY - 2 && z >= 1 &&
      z <= this->NZ - 2;
  }
  void EnsureA(std::size_t count);

  int NX = 0, NY = 0, NZ = 0;
  std::size_t N = 0;
  const double* D = nullptr;
  const double* W = nullptr;
  double Beta = 0;
  long long Offsets[6] = { 0, 0, 0, 0, 0, 0 };
  int Steps[6][3] = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 },
    { 0, 0, 1 } };
  std::vector<double> A;
};
} // namespace orvane
