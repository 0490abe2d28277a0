#pragma once

#include "Manifold.h"

namespace HMesh
{

/// An energy over the edges of a mesh, for the flip optimisation.
class EnergyFun
{
public:
  virtual ~EnergyFun() = default;
  /// Change of the energy if the edge of `h` were flipped (negative is
  /// better).
  virtual double delta_energy(const Manifold& m, HalfEdgeID h) const = 0;
  /// Energy value of the edge of `h`.
  virtual double energy(const Manifold& m, HalfEdgeID h) const = 0;
  /// Whether delta_energy may run on several threads at once (it reads the
  /// mesh and changes nothing); the first evaluation of every edge is then
  /// made in parallel.
  virtual bool concurrent() const { return false; }
};

/// Drives the valences towards 6 (4 on the border). The change for the edge
/// a-c with opposite corners b and d, with delta = valence - target, is
/// (da-1)^2 + (dc-1)^2 + (db+1)^2 + (dd+1)^2 - da^2 - dc^2 - db^2 - dd^2.
///
/// With a `threshold` above -1, a flip whose new triangles would turn away
/// from the two it replaces gets the largest double (never taken): the
/// unit normal of each new triangle must have a dot product above
/// `threshold` with the mean of the old ones' unit normals, so that a flip
/// across a concave corner of the quadrilateral, which folds one new
/// triangle over the other, is refused.
class ValencyEnergy : public EnergyFun
{
public:
  explicit ValencyEnergy(double threshold = -1.0)
    : Threshold(threshold)
  {
  }
  double delta_energy(const Manifold& m, HalfEdgeID h) const override;
  double energy(const Manifold&, HalfEdgeID) const override { return 0; }
  bool concurrent() const override { return true; }
  /// Whether the flip of the edge of `h` passes the threshold (always with
  /// the default).
  bool keeps_facing(const Manifold& m, HalfEdgeID h) const;

private:
  double Threshold;
};

/// Lowers the largest angle of the two triangles at an edge: the change is
/// min-cosine before minus min-cosine after the flip. A flip whose new
/// triangles' unit normals have a dot product not above `threshold` gets
/// the largest double (never taken).
class MinAngleEnergy : public EnergyFun
{
public:
  explicit MinAngleEnergy(double threshold)
    : Threshold(threshold)
  {
  }
  double delta_energy(const Manifold& m, HalfEdgeID h) const override;
  double energy(const Manifold&, HalfEdgeID) const override { return 0; }
  bool concurrent() const override { return true; }

private:
  double Threshold;
};

/// Dihedral angle energy of an edge: 1 - cos of the angle between the
/// normals of its two faces. Not used by the remesher.
class DihedralEnergy : public EnergyFun
{
public:
  double delta_energy(const Manifold& m, HalfEdgeID h) const override;
  double energy(const Manifold& m, HalfEdgeID h) const override;
};

/// Greedy flipping with a min-heap of (change, halfedge, stamp): every
/// interior edge whose flip lowers `energy` is queued; the best flip is
/// taken when its precondition holds and the edges around it are queued
/// again. A per-halfedge counter stamps the entries (stale ones are
/// skipped) and caps the requeues of an edge at 9999. Returns the number
/// of flips. The first evaluation of every edge runs on several threads
/// when the energy allows it; the flips are the same as on one.
int priority_queue_optimization(Manifold& m, const EnergyFun& energy);

} // namespace HMesh
