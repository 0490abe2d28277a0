#pragma once
// The eigenvalues of a symmetric 3 x 3 matrix and the unit eigenvector of
// the smallest, in closed form, for the plane fits of point normals (one
// per point, millions of them): the eigenvalues are the roots of the
// characteristic polynomial in trigonometric form, the eigenvector is the
// largest cross product of two rows of A - l I (orthogonal to the row
// space), and the two larger eigenvalues are those of A on the plane
// orthogonal to it. The matrix is scaled by its largest entry first, so
// that neither squares nor cubes overflow or underflow.
//
// The smallest eigenvalue lies where the cosine is flattest, so it keeps
// full precision also when the two larger ones coincide (a plane sampled
// evenly in every direction); its eigenvector is as precise as the gap
// between the two smaller eigenvalues allows, as with any method.

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane
{
/// `a` symmetric (only its upper triangle is read). Gives eigenvalues[0] >=
/// eigenvalues[1] >= eigenvalues[2] and `smallest`, a unit eigenvector of
/// eigenvalues[2]. False (and nothing written) when an entry is not finite.
/// A multiple of the identity gives (0, 0, 1); where the two smaller
/// eigenvalues coincide, any unit vector orthogonal to the largest one's.
inline bool SmallestEigenvector(const double a[3][3], double eigenvalues[3], double smallest[3])
{
  const double upper[6] = { a[0][0], a[0][1], a[0][2], a[1][1], a[1][2], a[2][2] };
  double scale = 0;
  for (double value : upper)
  {
    if (!std::isfinite(value))
    {
      return false;
    }
    scale = std::max(scale, std::fabs(value));
  }
  if (scale == 0)
  {
    std::fill(eigenvalues, eigenvalues + 3, 0.0);
    smallest[0] = 0;
    smallest[1] = 0;
    smallest[2] = 1;
    return true;
  }
  const double b00 = upper[0] / scale, b01 = upper[1] / scale, b02 = upper[2] / scale;
  const double b11 = upper[3] / scale, b12 = upper[4] / scale, b22 = upper[5] / scale;
  const double q = (b00 + b11 + b22) / 3;
  const double c00 = b00 - q, c11 = b11 - q, c22 = b22 - q;
  const double off = b01 * b01 + b02 * b02 + b12 * b12;
  const double p = std::sqrt((c00 * c00 + c11 * c11 + c22 * c22 + 2 * off) / 6);
  if (!(p > 0))
  {
    std::fill(eigenvalues, eigenvalues + 3, q * scale);
    smallest[0] = 0;
    smallest[1] = 0;
    smallest[2] = 1;
    return true;
  }
  // det((B - qI) / p) / 2 = cos(3 phi).
  const double d00 = c00 / p, d11 = c11 / p, d22 = c22 / p;
  const double d01 = b01 / p, d02 = b02 / p, d12 = b12 / p;
  const double det =
    d00 * (d11 * d22 - d12 * d12) - d01 * (d01 * d22 - d12 * d02) + d02 * (d01 * d12 - d11 * d02);
  const double r = std::max(-1.0, std::min(1.0, det / 2));
  const double phi = std::acos(r) / 3;
  const double third = 2.0943951023931954923; // 2 pi / 3
  const double l2 = q + 2 * p * std::cos(phi + third);

  // The rows of B - l2 I span the plane of the two larger eigenvectors.
  const double rows[3][3] = { { b00 - l2, b01, b02 }, { b01, b11 - l2, b12 },
    { b02, b12, b22 - l2 } };
  auto cross = [](const double* u, const double* v, double* w) {
    w[0] = u[1] * v[2] - u[2] * v[1];
    w[1] = u[2] * v[0] - u[0] * v[2];
    w[2] = u[0] * v[1] - u[1] * v[0];
  };
  auto norm2 = [](const double* u) { return u[0] * u[0] + u[1] * u[1] + u[2] * u[2]; };
  // A vector orthogonal to u (not zero): its cross product with the axis
  // it is least aligned with.
  auto orthogonal = [&](const double* u, double* w) {
    int axis = 0;
    for (int i = 1; i < 3; ++i)
    {
      if (std::fabs(u[i]) < std::fabs(u[axis]))
      {
        axis = i;
      }
    }
    const double e[3] = { axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0 };
    cross(u, e, w);
  };
  double best[3] = { 0, 0, 0 }, bestNorm2 = 0;
  const int pairs[3][2] = { { 0, 1 }, { 0, 2 }, { 1, 2 } };
  for (const auto& pair : pairs)
  {
    double w[3];
    cross(rows[pair[0]], rows[pair[1]], w);
    const double w2 = norm2(w);
    if (w2 > bestNorm2)
    {
      std::copy(w, w + 3, best);
      bestNorm2 = w2;
    }
  }
  double rowNorm2 = 0;
  int longest = 0;
  for (int i = 0; i < 3; ++i)
  {
    if (norm2(rows[i]) > rowNorm2)
    {
      rowNorm2 = norm2(rows[i]);
      longest = i;
    }
  }
  // Rows that are parallel up to rounding (the two smaller eigenvalues
  // coincide): any direction orthogonal to them.
  const double tiny = 64 * std::numeric_limits<double>::epsilon();
  if (!(rowNorm2 > 0))
  {
    best[0] = 0;
    best[1] = 0;
    best[2] = 1;
    bestNorm2 = 1;
  }
  else if (!(bestNorm2 > tiny * tiny * rowNorm2 * rowNorm2))
  {
    orthogonal(rows[longest], best);
    bestNorm2 = norm2(best);
  }
  const double length = std::sqrt(bestNorm2);
  for (int i = 0; i < 3; ++i)
  {
    smallest[i] = best[i] / length;
  }
  // The two larger eigenvalues from B on the plane orthogonal to it (the
  // trigonometric form splits them only to the square root of the
  // precision where they coincide).
  double u[3], w[3];
  orthogonal(smallest, u);
  const double uLength = std::sqrt(norm2(u));
  for (double& x : u)
  {
    x /= uLength;
  }
  cross(smallest, u, w);
  auto times = [&](const double* x, double* y) {
    y[0] = b00 * x[0] + b01 * x[1] + b02 * x[2];
    y[1] = b01 * x[0] + b11 * x[1] + b12 * x[2];
    y[2] = b02 * x[0] + b12 * x[1] + b22 * x[2];
  };
  double bu[3], bw[3];
  times(u, bu);
  times(w, bw);
  const double m00 = u[0] * bu[0] + u[1] * bu[1] + u[2] * bu[2];
  const double m01 = w[0] * bu[0] + w[1] * bu[1] + w[2] * bu[2];
  const double m11 = w[0] * bw[0] + w[1] * bw[1] + w[2] * bw[2];
  const double radius = std::hypot((m00 - m11) / 2, m01);
  const double l0 = (m00 + m11) / 2 + radius;
  const double l1 = std::max(l2, (m00 + m11) / 2 - radius);
  eigenvalues[0] = std::max(l0, l1) * scale;
  eigenvalues[1] = l1 * scale;
  eigenvalues[2] = l2 * scale;
  return true;
}
} // namespace orvane
