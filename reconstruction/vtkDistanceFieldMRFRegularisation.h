#pragma once
// vtkDistanceFieldMRFRegularisation - smooths a signed distance volume as a
// Markov random field.
//
// Input: vtkImageData with one-component double scalars (the distances of
// vtkOrientedPointSetDistanceFilter2, positive inside). Output: the same
// structure with the regularised distances. Every voxel is pulled towards a
// prior prediction P from its neighbours and towards its observed value D
// with the data weight w = GlobalBeta (times the local weight when a weight
// volume is set): new value P (1 - w) + D w.
//
// Priors (PriorType): 0 double Laplacian ("Spline", the 24-coefficient
// stencil of the squared 7-point Laplacian), 1 voxel difference ("Membrane",
// the mean of the six face neighbours), 2 uniform gradient. Optimisers
// (Optimisation): 0 iterated conditional modes (in place, random visit
// order, optionally only the band |d| < 6 h with BandedICM), 1 conjugate
// gradient on the total energy (CMRFCostFunction; not for prior 0, which
// always runs ICM and resets Optimisation to 0), 2 sparse direct solve (not
// available in this build: the output equals the input).
//
// Local weights come from WeightVolume (one double per voxel) or, when both
// ReferenceVolume (integer scalars: per voxel the id of a reference point)
// and ReferencePD are set, from the reference points: WeightType 1 by the
// distance of the voxel centre to its reference point (0 at
// WeightValueHigh), WeightType 0 from the reference points' double scalars
// rescaled between their 5 % and 95 % fractiles.
//
// Parameters and defaults: Iterations 1, BandedICM off, GlobalBeta 0.5,
// MinRMS 1e-6, CGTolerance 10.0, WeightValueHigh 3.0, ReferenceVolume none,
// ReferencePD none, WeightType 0 (0..1), PriorType 0 (0..2), Optimisation 0
// (0..2), WeightVolume none. Reference inputs and the weight volume are held
// with a reference. Energies and iteration counts go to the log (Debug),
// problems that do not stop the work as warnings.
//
// ColouredSweeps (off by default) replaces the random visit order of ICM
// by a fixed one: the voxels in 27 colour classes by their coordinates
// modulo 3, each class in index order. No voxel of a class lies within the
// stencil of another of the same class, so a class is updated in parallel
// (vtkSMPTools) with the same result as one thread gives, and the result
// is the same for every run and every number of threads; the sums of the
// changes are added in fixed blocks for the same reason.
//
// Relaxation (1 by default, plain ICM) over-relaxes the sweeps of the two
// linear priors (0 and 1): each voxel moves Relaxation times the step to
// its conditional mode. The sweeps then head for the same minimum of the
// energy, much faster on large volumes where the field far from the data
// creeps towards it one voxel at a time; from 0.1 to 1.95. The uniform
// gradient prior always takes plain steps.
//
// Progress is reported during the ICM sweeps (in parts of some hundred
// thousand voxels) and the conjugate-gradient evaluations, and the abort
// flag is looked at as often; an aborted run leaves the output empty.

#include <vtkSimpleImageToImageFilter.h>
#include <vtkSmartPointer.h>

#include <vector>

class vtkDoubleArray;
class vtkPolyData;

class vtkDistanceFieldMRFRegularisation : public vtkSimpleImageToImageFilter
{
public:
  static vtkDistanceFieldMRFRegularisation* New();
  vtkTypeMacro(vtkDistanceFieldMRFRegularisation, vtkSimpleImageToImageFilter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkGetMacro(Iterations, int);
  vtkSetMacro(Iterations, int);
  vtkSetMacro(BandedICM, int);
  vtkGetMacro(BandedICM, int);
  vtkBooleanMacro(BandedICM, int);
  vtkSetClampMacro(Relaxation, double, 0.1, 1.95);
  vtkGetMacro(Relaxation, double);
  vtkSetMacro(ColouredSweeps, int);
  vtkGetMacro(ColouredSweeps, int);
  vtkBooleanMacro(ColouredSweeps, int);
  vtkGetMacro(GlobalBeta, double);
  vtkSetMacro(GlobalBeta, double);
  vtkGetMacro(MinRMS, double);
  vtkSetMacro(MinRMS, double);
  vtkGetMacro(CGTolerance, double);
  vtkSetMacro(CGTolerance, double);
  vtkGetMacro(WeightValueHigh, double);
  vtkSetMacro(WeightValueHigh, double);
  virtual void SetReferenceVolume(vtkImageData* volume);
  virtual void SetReferencePD(vtkPolyData* points);
  vtkSetClampMacro(WeightType, int, 0, 1);
  vtkGetMacro(WeightType, int);
  vtkSetClampMacro(PriorType, int, 0, 2);
  vtkGetMacro(PriorType, int);
  vtkSetClampMacro(Optimisation, int, 0, 2);
  vtkGetMacro(Optimisation, int);
  virtual vtkImageData* GetWeightVolume();
  /// Local weights, one double per voxel of the input (other scalar types
  /// are converted). Switches local weights on; null switches them off.
  void SetWeightVolume(vtkImageData* weights);

  /// One double-Laplacian coefficient: offset and weight.
  struct Coefficient
  {
    int DX, DY, DZ;
    double C;
  };
  /// The 24 coefficients of the double-Laplacian prediction.
  static std::vector<Coefficient> DoubleLaplacianCoefficients();

  /// What one ICM sweep needs. D and W (W null: no local weights) are
  /// borrowed.
  struct ICMProblem
  {
    int NX = 0, NY = 0, NZ = 0;
    double Spacing = 1;
    const double* D = nullptr;
    const double* W = nullptr;
    double Beta = 0.5;
    int PriorType = 0;
    bool Banded = false;
    double Relaxation = 1;
    std::vector<Coefficient> Coefficients;
  };
  /// One sweep over `order` (flat voxel indices), updating u in place.
  /// Returns the sum of the squared changes.
  static double ICMSweep(const ICMProblem& problem, double* u, const std::vector<long long>& order);

  /// The visit order: every voxel (full) or the band voxels of `distances`
  /// two voxels inside the volume with |d| < 6 h (banded), shuffled with
  /// vtkMath::Random. With `classes` the order is instead the 27 colour
  /// classes one after the other, each in index order, and `classes`
  /// receives the 28 positions where they start (and the end).
  static std::vector<long long> VisitOrder(int nx, int ny, int nz, double spacing,
    const double* distances, bool banded, std::vector<size_t>* classes = nullptr);

protected:
  vtkDistanceFieldMRFRegularisation();
  ~vtkDistanceFieldMRFRegularisation() override;

  void SimpleExecute(vtkImageData* input, vtkImageData* output) override;

  int Iterations = 1;
  int BandedICM = 0;
  int ColouredSweeps = 0;
  double Relaxation = 1.0;
  double GlobalBeta = 0.5;
  double MinRMS = 1e-6;
  double CGTolerance = 10.0;
  double WeightValueHigh = 3.0;
  vtkSmartPointer<vtkImageData> ReferenceVolume;
  vtkSmartPointer<vtkPolyData> ReferencePD;
  int WeightType = 0;
  int PriorType = 0;
  int Optimisation = 0;
  vtkSmartPointer<vtkImageData> WeightVolume;
  vtkSmartPointer<vtkDoubleArray> Weights;

private:
  // The phases of SimpleExecute.
  /// The sweep problem of `input`, observed as `observations`, without
  /// local weights.
  ICMProblem MakeProblem(vtkImageData* input, const double* observations) const;
  /// The local weights of the problem, from the reference points or the
  /// weight volume (none: the global weight alone); false, with an error,
  /// when they do not fit the input.
  bool PrepareWeights(vtkImageData* input, ICMProblem& problem);
  /// Runs the optimiser; false when stopped by AbortExecute.
  bool Optimise(const ICMProblem& problem, double* u, const std::vector<long long>& order,
    const std::vector<size_t>& classes);
  bool MakeReferenceWeights(vtkImageData* input);
  /// False when stopped by AbortExecute.
  bool RunConjugateGradient(const ICMProblem& problem, double* u);
  /// False when stopped by AbortExecute.
  bool RunICM(const ICMProblem& problem, double* u, const std::vector<long long>& order,
    const std::vector<size_t>& classes);
  /// One sweep in visit order, in parts; false when stopped by
  /// AbortExecute.
  bool SweepInParts(const ICMProblem& problem, double* u, const std::vector<long long>& order,
    int sweep, double& sum);
  /// One sweep by colour classes, each in parallel blocks (`blockSums` their
  /// sums); false when stopped by AbortExecute.
  bool SweepByColour(const ICMProblem& problem, double* u, const std::vector<long long>& order,
    const std::vector<size_t>& classes, int sweep, std::vector<double>& blockSums, double& sum);
  /// The progress after `fraction` of sweep `sweep`.
  double SweepProgress(int sweep, double fraction) const;
  /// The sweep over [first, last) of the visit order, adding the squared
  /// changes to `sum`.
  static void ICMSweepPart(const ICMProblem& problem, double* u, const long long* first,
    const long long* last, double& sum);

  vtkDistanceFieldMRFRegularisation(const vtkDistanceFieldMRFRegularisation&) = delete;
  void operator=(const vtkDistanceFieldMRFRegularisation&) = delete;
};
