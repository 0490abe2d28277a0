/*
 * Evaluates the membrane and spline energies of a voxel field and their gradients for a minimiser.
 * A per-voxel term mixes local roughness with the squared distance to the observation, and a
 * summation in fixed order adds these terms up. The membrane energy feeds the field itself into
 * that sum; the spline energy first stores each voxel's roughness in A and feeds A in instead. The
 * spline energy and its gradient both refill A at their start, so they can be called in any order,
 * but not at the same time on one object.
 */
#include "CMRFEnergyComputer.h"

#include <Log.h>

#include <algorithm>

namespace orvane
{
CMRFEnergyComputer::CMRFEnergyComputer(
  int nx, int ny, int nz, const double* observations, const double* weights, double beta)
  : D(observations)
  , W(weights)
  , Beta(beta)
{
  this->SetDimensions(nx, ny, nz);
}

CMRFEnergyComputer::~CMRFEnergyComputer() = default;

void CMRFEnergyComputer::SetDimensions(int nx, int ny, int nz)
{
  // Negative sizes count as 0, which makes the volume empty and every sum 0.
  this->NX = std::max(nx, 0);
  this->NY = std::max(ny, 0);
  this->NZ = std::max(nz, 0);
  this->N = static_cast<std::size_t>(this->NX) * this->NY * this->NZ;
  const long long sx = 1, sy = this->NX, sz = static_cast<long long>(this->NX) * this->NY;
  // Same neighbour order as Steps, so index k means the same neighbour in both tables. For a 4 x 3
  // x 2 volume the offsets are -1, 1, -4, 4, -12, 12.
  const long long offsets[6] = { -sx, sx, -sy, sy, -sz, sz };
  std::copy(offsets, offsets + 6, this->Offsets);
  // Dropping A makes EnsureA allocate it again for the new size. D and W stay as they are and must
  // fit the new volume.
  this->A.clear();
}

double CMRFEnergyComputer::LocalMembrane(const double* u, int x, int y, int z) const
{
  const std::size_t v =
    x + static_cast<std::size_t>(this->NX) * (y + static_cast<std::size_t>(this->NY) * z);
  const double uv = u[v];
  // All six neighbours exist here, so the flat offsets need no bounds test.
  if (this->IsInterior(x, y, z))
  {
    double sum = 0;
    for (long long offset : this->Offsets)
    {
      const double d = u[v + offset] - uv;
      sum += d * d;
    }
    return sum / 6.0;
  }
  double sum = 0;
  int count = 0;
  for (int k = 0; k < 6; ++k)
  {
    const int nx = x + this->Steps[k][0], ny = y + this->Steps[k][1], nz = z + this->Steps[k][2];
    // A flat offset alone would not do on the shell: from the last x of a row, +1 lands on the
    // first voxel of the next row.
    if (nx < 0 || ny < 0 || nz < 0 || nx >= this->NX || ny >= this->NY || nz >= this->NZ)
    {
      continue;
    }
    const double d = u[v + this->Offsets[k]] - uv;
    sum += d * d;
    ++count;
  }
  // The mean is over the neighbours that exist, such as 3 at the corner of a 2 x 2 x 2 volume. A
  // volume of one voxel has none and gives 0 instead of 0 / 0.
  return count > 0 ? sum / count : 0.0;
}

double CMRFEnergyComputer::VoxelTerm(const double* f, int x, int y, int z) const
{
  const std::size_t v =
    x + static_cast<std::size_t>(this->NX) * (y + static_cast<std::size_t>(this->NY) * z);
  const double w = this->Omega(v);
  const double d = f[v] - this->D[v];
  // The weight shifts between the two parts: at w = 1 only the data term counts, at w = 0 only the
  // smoothness.
  return (1 - w) * this->LocalMembrane(f, x, y, z) + w * d * d;
}

template<class Term>
double CMRFEnergyComputer::SumInOrder(const Term& term) const
{
  const int nx = this->NX, ny = this->NY, nz = this->NZ;
  // Needed for more than speed: with nz = 0 the loop over the two z faces would still visit z = 0
  // and z = -1.
  if (this->N == 0)
  {
    return 0;
  }
  double interior = 0;
  for (int z = 1; z <= nz - 2; ++z)
  {
    for (int y = 1; y <= ny - 2; ++y)
    {
      for (int x = 1; x <= nx - 2; ++x)
      {
        interior += term(x, y, z);
      }
    }
  }
  double shell = 0;
  // The shell is split so that no voxel counts twice: full z faces, then x faces without their y
  // edges, then y faces with them. For 3 x 3 x 3 that is 1 interior voxel + 18 + 2 + 6 = 27.
  for (int z : { 0, nz - 1 })
  {
    for (int y = 0; y < ny; ++y)
    {
      for (int x = 0; x < nx; ++x)
      {
        shell += term(x, y, z);
      }
    }
    // With a single slice both z faces are the same one; nx > 1 and ny > 1 below guard the other
    // axes likewise.
    if (nz == 1)
    {
      break;
    }
  }
  for (int z = 1; z <= nz - 2; ++z)
  {
    for (int y = 1; y <= ny - 2; ++y)
    {
      shell += term(0, y, z);
      if (nx > 1)
      {
        shell += term(nx - 1, y, z);
      }
    }
  }
  for (int z = 1; z <= nz - 2; ++z)
  {
    for (int x = 0; x < nx; ++x)
    {
      shell += term(x, 0, z);
      if (ny > 1)
      {
        shell += term(x, ny - 1, z);
      }
    }
  }
  // Kept as two sums, because floating-point addition depends on its order and one running sum
  // could change the last bits.
  return interior + shell;
}

double CMRFEnergyComputer::Functional(const double* f) const
{
  return this->SumInOrder([&](int x, int y, int z) { return this->VoxelTerm(f, x, y, z); });
}

double CMRFEnergyComputer::SplineEnergyOf(const double* u) const
{
  // VoxelTerm applied to A without storing it: A at a voxel and at its
  // face neighbours, combined in the order LocalMembrane uses.
  return this->SumInOrder([&](int x, int y, int z) {
    const std::size_t v =
      x + static_cast<std::size_t>(this->NX) * (y + static_cast<std::size_t>(this->NY) * z);
    const double av = this->LocalMembrane(u, x, y, z);
    double sum = 0;
    int count = 0;
    for (int k = 0; k < 6; ++k)
    {
      const int px = x + this->Steps[k][0], py = y + this->Steps[k][1], pz = z + this->Steps[k][2];
      if (px < 0 || py < 0 || pz < 0 || px >= this->NX || py >= this->NY || pz >= this->NZ)
      {
        continue;
      }
      const double d = this->LocalMembrane(u, px, py, pz) - av;
      sum += d * d;
      ++count;
    }
    const double membrane = this->IsInterior(x, y, z) ? sum / 6.0 : (count > 0 ? sum / count : 0.0);
    const double w = this->Omega(v);
    const double d = av - this->D[v];
    return (1 - w) * membrane + w * d * d;
  });
}

// The bounds are inclusive and must already be clipped to the volume. The terms at the edge of the
// box also read f at neighbours outside it.
double CMRFEnergyComputer::WindowFunctional(
  const double* f, int x0, int x1, int y0, int y1, int z0, int z1) const
{
  double sum = 0;
  for (int z = z0; z <= z1; ++z)
  {
    for (int y = y0; y <= y1; ++y)
    {
      for (int x = x0; x <= x1; ++x)
      {
        sum += this->VoxelTerm(f, x, y, z);
      }
    }
  }
  return sum;
}

double CMRFEnergyComputer::MembraneEnergy(const double* u)
{
  const double energy = this->Functional(u);
  orvane::LogDebug() << "Total energy " << energy;
  return energy;
}

void CMRFEnergyComputer::EnsureA(std::size_t count)
{
  if (this->A.size() != this->N)
  {
    if (count != this->N)
    {
      orvane::LogWarning() << "Something weird with dimensions: " << count << " values for "
                           << this->N << " voxels";
    }
    // A gets N values whatever count says; count only feeds the warning.
    this->A.assign(this->N, 0.0);
  }
}

void CMRFEnergyComputer::ComputeLocalMembraneField(const double* u, std::size_t count)
{
  this->EnsureA(count);
  double* a = this->A.data();
  for (int z = 0; z < this->NZ; ++z)
  {
    for (int y = 0; y < this->NY; ++y)
    {
      const std::size_t row =
        static_cast<std::size_t>(this->NX) * (y + static_cast<std::size_t>(this->NY) * z);
      for (int x = 0; x < this->NX; ++x)
      {
        // Written to A and not back into u, since later voxels still need the unchanged values of
        // their neighbours.
        a[row + x] = this->LocalMembrane(u, x, y, z);
      }
    }
  }
}

double CMRFEnergyComputer::SplineEnergy(const double* u, std::size_t count)
{
  this->ComputeLocalMembraneField(u, count);
  const double energy = this->Functional(this->A.data());
  orvane::LogDebug() << "Total spline energy " << energy;
  return energy;
}

void CMRFEnergyComputer::MembraneGradient(const double* u, double* gradient) const
{
  const int nx = this->NX, ny = this->NY, nz = this->NZ;
  const long long n = static_cast<long long>(this->N);
  for (int z = 0; z < nz; ++z)
  {
    for (int y = 0; y < ny; ++y)
    {
      for (int x = 0; x < nx; ++x)
      {
        const long long v = x + static_cast<long long>(nx) * (y + static_cast<long long>(ny) * z);
        const double uv = u[v];
        // u_v appears in its own membrane term and in those of its neighbours: own gathers the
        // slope of the first, theirs that of the others, each with the neighbour's weight. With
        // u_v = 3, six neighbours at 2, D_v = 1 and every w = 0.5, diff is 2, own 12, theirs 6 and
        // g = 2 + 1 + 1 = 4.
        double own = 0, theirs = 0;
        int count = 0;
        const bool interior = this->IsInterior(x, y, z);
        for (int k = 0; k < 6; ++k)
        {
          if (interior)
          {
            if (v + this->Offsets[k] < 0 || v + this->Offsets[k] >= n)
            {
              continue;
            }
          }
          else
          {
            const int px = x + this->Steps[k][0], py = y + this->Steps[k][1],
                      pz = z + this->Steps[k][2];
            if (px < 0 || py < 0 || pz < 0 || px >= nx || py >= ny || pz >= nz)
            {
              continue;
            }
          }
          const long long q = v + this->Offsets[k];
          const double diff = 2 * (uv - u[q]);
          own += diff;
          theirs += (1 - this->Omega(q)) * diff;
          ++count;
        }
        const double w = this->Omega(v);
        double g = w * 2 * (uv - this->D[v]);
        if (count > 0)
        {
          g += (1 - w) * own / count + theirs / count;
        }
        gradient[v] = g;
      }
    }
  }
  orvane::LogDebug() << "Energy Gradient";
}

void CMRFEnergyComputer::SplineGradient(double* u, std::size_t count, double* gradient)
{
  const double step = 1e-7;
  const int nx = this->NX, ny = this->NY, nz = this->NZ;
  this->ComputeLocalMembraneField(u, count);
  double* a = this->A.data();
  // Room for the 3 x 3 x 3 box of A values that is overwritten and put back for each voxel.
  double saved[27];
  for (int z = 0; z < nz; ++z)
  {
    // A change of u_v alters A up to one voxel away, and each changed A enters the terms of voxels
    // one further, hence 2 for the window and 1 for the recomputed box. At z = 1 of 10 slices
    // these are 0 to 3 and 0 to 2.
    const int z0 = std::max(z - 2, 0), z1 = std::min(z + 2, nz - 1);
    const int az0 = std::max(z - 1, 0), az1 = std::min(z + 1, nz - 1);
    for (int y = 0; y < ny; ++y)
    {
      const int y0 = std::max(y - 2, 0), y1 = std::min(y + 2, ny - 1);
      const int ay0 = std::max(y - 1, 0), ay1 = std::min(y + 1, ny - 1);
      for (int x = 0; x < nx; ++x)
      {
        const int x0 = std::max(x - 2, 0), x1 = std::min(x + 2, nx - 1);
        const int ax0 = std::max(x - 1, 0), ax1 = std::min(x + 1, nx - 1);
        const std::size_t v =
          x + static_cast<std::size_t>(nx) * (y + static_cast<std::size_t>(ny) * z);

        // Summed over the same box in the same order as after, so that terms the step leaves alone
        // enter both sums alike.
        const double before = this->WindowFunctional(a, x0, x1, y0, y1, z0, z1);
        const double old = u[v];
        u[v] = old + step;
        // Only the local membrane terms of v and its neighbours see u_v.
        int s = 0;
        for (int cz = az0; cz <= az1; ++cz)
        {
          for (int cy = ay0; cy <= ay1; ++cy)
          {
            for (int cx = ax0; cx <= ax1; ++cx)
            {
              const std::size_t c =
                cx + static_cast<std::size_t>(nx) * (cy + static_cast<std::size_t>(ny) * cz);
              saved[s++] = a[c];
              a[c] = this->LocalMembrane(u, cx, cy, cz);
            }
          }
        }
        const double after = this->WindowFunctional(a, x0, x1, y0, y1, z0, z1);
        gradient[v] = (after - before) / step;
        // Put back from the saved value, as subtracting the step could leave a rounding error in
        // u.
        u[v] = old;
        // The restoring loops must run in the same order as the saving ones, because saved holds
        // no indices. The next voxel's window relies on A matching the unchanged u again.
        s = 0;
        for (int cz = az0; cz <= az1; ++cz)
        {
          for (int cy = ay0; cy <= ay1; ++cy)
          {
            for (int cx = ax0; cx <= ax1; ++cx)
            {
              a[cx + static_cast<std::size_t>(nx) * (cy + static_cast<std::size_t>(ny) * cz)] =
                saved[s++];
            }
          }
        }
      }
    }
  }
  orvane::LogDebug() << "Spline energy gradient";
}
} // namespace orvane
