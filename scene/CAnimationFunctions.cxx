/*
 * Maps a running phase to a waveform value and moves the phase on with each call to NextValue.
 * Init rewinds the phase and clears the done flag but leaves mode and amplitude as set.
 */
#include "CAnimationFunctions.h"

#include <vtkMath.h>

#include <cmath>

namespace orvane
{
void CAnimationFunctions::Init(int stepsPerCycle)
{
  // A cycle needs at least one step; zero or fewer would never advance.
  this->StepsPerCycle = stepsPerCycle < 1 ? 1 : stepsPerCycle;
  this->Phase = 0.0;
  this->CycleDone = false;
  this->Step = 1.0 / this->StepsPerCycle;
}

double CAnimationFunctions::NextValue()
{
  const double t = this->Phase;
  double w = 0.0;
  switch (this->Mode)
  {
    case 0:
      w = 2.0 * t - 1.0;
      break;
    case 1:
      w = t;
      break;
    case 2:
      if (t < 0.25)
      {
        w = 4.0 * t;
      }
      else if (t < 0.75)
      {
        w = 4.0 * (0.5 - t);
      }
      else
      {
        w = 4.0 * (t - 1.0);
      }
      break;
    case 3:
      w = std::sin(2.0 * vtkMath::Pi() * t);
      break;
    case 4:
      w = 2.0 * t > 1.0 ? 2.0 - 2.0 * t : 2.0 * t;
      break;
    case 5:
      w = (1.0 - std::cos(2.0 * vtkMath::Pi() * t)) / 2.0;
      break;
    default:
      break;
  }
  this->Phase += this->Step;
  // The strict comparison lets the end point t = 1 be returned too: 4 steps give phases 0, 0.25,
  // 0.5, 0.75 and 1, so the fifth call sets the flag.
  if (this->Phase > 1.0)
  {
    this->CycleDone = true;
    this->Phase = 0.0;
  }
  return w * this->Amplitude;
}
} // namespace orvane
