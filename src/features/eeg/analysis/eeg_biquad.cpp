/*
 * Computes the coefficients of the three filter designs. Each one checks its inputs, turns the
 * frequency into the angle w0 and the quality factor into alpha, and hands six raw terms to
 * normalizeBiquad.
 */
#include "features/eeg/analysis/eeg_biquad.h"

#include <cmath>
#include <numbers>

#include "features/eeg/analysis/eeg_argument_checks.h"

namespace sm {
namespace {

// Takes the a terms first but returns the b terms first. The callers' checks keep w0 between 0 and
// pi and q positive, so a0 = 1 + alpha is never zero.
EegBiquadCoefficients normalizeBiquad(double a0, double a1, double a2, double b0, double b1,
                                      double b2) {
  return EegBiquadCoefficients{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double angularFrequency(double frequencyHz, double sampleRateHz) {
  return (2.0 * std::numbers::pi * frequencyHz) / sampleRateHz;
}

}  // namespace

EegBiquadCoefficients designEegHighPassBiquad(double q, double sampleRateHz) {
  validateFilterFrequency("cutoffHz", kEegHighPassCutoffHz, sampleRateHz);
  requirePositiveFinite("q", q);
  const double w0 = angularFrequency(kEegHighPassCutoffHz, sampleRateHz);
  const double cosW0 = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  // The b terms sum to zero, so a constant input is removed.
  return normalizeBiquad(1.0 + alpha, -2.0 * cosW0, 1.0 - alpha, (1.0 + cosW0) / 2.0,
                         -(1.0 + cosW0), (1.0 + cosW0) / 2.0);
}

EegBiquadCoefficients designEegLowPassBiquad(double q, double sampleRateHz) {
  validateFilterFrequency("cutoffHz", kEegLowPassCutoffHz, sampleRateHz);
  requirePositiveFinite("q", q);
  const double w0 = angularFrequency(kEegLowPassCutoffHz, sampleRateHz);
  const double cosW0 = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  // The b and a terms both sum to 2 - 2 cosW0, so a constant passes with gain 1.
  return normalizeBiquad(1.0 + alpha, -2.0 * cosW0, 1.0 - alpha, (1.0 - cosW0) / 2.0, 1.0 - cosW0,
                         (1.0 - cosW0) / 2.0);
}

EegBiquadCoefficients designEegNotchBiquad(double frequencyHz, double sampleRateHz) {
  validateFilterFrequency("frequencyHz", frequencyHz, sampleRateHz);
  requirePositiveFinite("q", kEegNotchQ);
  const double w0 = angularFrequency(frequencyHz, sampleRateHz);
  const double cosW0 = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * kEegNotchQ);
  return normalizeBiquad(1.0 + alpha, -2.0 * cosW0, 1.0 - alpha, 1.0, -2.0 * cosW0, 1.0);
}

}  // namespace sm
