/*
 * Rejects unusable numbers by throwing before filter or profile arithmetic can use them.
 */
#include "features/eeg/analysis/eeg_argument_checks.h"

#include <cmath>

#include "core/errors.h"

namespace sm {

void requirePositiveFinite(const std::string& name, double value) {
  if (!std::isfinite(value) || !(value > 0.0)) {
    throw ArgumentError(name, "must be finite and greater than 0");
  }
}

void validateFilterFrequency(const std::string& name, double frequencyHz, double sampleRateHz) {
  requirePositiveFinite("sampleRateHz", sampleRateHz);
  // The rate is checked first because the limit derives from it: at 250 Hz, 124.9 passes and 125
  // is refused.
  if (!std::isfinite(frequencyHz) || !(frequencyHz > 0.0) || !(frequencyHz < sampleRateHz / 2.0)) {
    throw ArgumentError(name, "must be finite, greater than 0, and below Nyquist");
  }
}

}  // namespace sm
