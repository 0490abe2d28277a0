#pragma once

namespace orvane
{
/// The waveform of the displacement animation: every call of NextValue
/// returns the next value of the chosen wave, scaled by the amplitude, and
/// advances the phase by one step of the cycle.
///
/// Modes: 0 Linear (2t - 1), 1 Positive linear (t), 2 Triangle (0 -> 1 ->
/// -1 -> 0), 3 Sine (sin 2 pi t), 4 Positive Triangle (0 -> 1 -> 0),
/// 5 Positive sine ((1 - cos 2 pi t) / 2); any other mode gives 0. t is the
/// phase in [0, 1] before the call.
class CAnimationFunctions
{
public:
  CAnimationFunctions() = default;
  virtual ~CAnimationFunctions() = default;

  /// Starts a new cycle of `stepsPerCycle` steps (at least 1).
  void Init(int stepsPerCycle);
  void SetAmplitude(double amplitude) { this->Amplitude = amplitude; }
  void SetMode(int mode) { this->Mode = mode; }

  /// The wave at the current phase times the amplitude; then the phase
  /// advances by one step. When it passes 1 the cycle is done and the phase
  /// starts again at 0.
  double NextValue();
  /// True once a cycle has been completed since Init.
  bool IsCycleDone() const { return this->CycleDone; }

  double GetPhase() const { return this->Phase; }
  int GetStepsPerCycle() const { return this->StepsPerCycle; }
  double GetAmplitude() const { return this->Amplitude; }
  int GetMode() const { return this->Mode; }

private:
  double Phase = 0.0;
  double Step = 1.0 / 60.0;
  int StepsPerCycle = 60;
  double Amplitude = 1.0;
  int Mode = 2;
  bool CycleDone = false;
};
} // namespace orvane
