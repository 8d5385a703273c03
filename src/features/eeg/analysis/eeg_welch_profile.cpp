/*
 * Turns a sample rate and durations in seconds into whole sample counts, and refuses values the
 * analysis could not run on. The constructor sets the rate, validates the whole set and only then
 * derives the counts it stores. Validation and constructor round through the same helper, so the
 * counts that were checked are the counts that are kept.
 */
#include "features/eeg/analysis/eeg_welch_profile.h"

#include <cmath>
#include <limits>
#include <set>

#include "core/errors.h"
#include "features/eeg/analysis/eeg_argument_checks.h"

namespace sm {
namespace {

// Rounds half away from zero. Far beyond any real profile the count saturates instead of
// overflowing the conversion.
long long roundedSampleCount(double sampleRateHz, double seconds) {
  const double value = std::round(sampleRateHz * seconds);
  constexpr double kLimit = static_cast<double>(std::numeric_limits<int>::max());
  // Infinity lands here as well: two finite factors can still overflow when multiplied.
  if (!(value < kLimit)) return std::numeric_limits<int>::max();
  return static_cast<long long>(value);
}

std::string renderedBandList(const std::vector<EegFrequencyBand>& bands) {
  std::string text = "[";
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (i > 0) text += ", ";
    text += bands[i].key;
  }
  return text + "]";
}

}  // namespace

const std::vector<EegFrequencyBand>& defaultEegFrequencyBands() {
  static const std::vector<EegFrequencyBand> bands = {
      {"delta", "Delta", 0.5, 4.0, false},  {"theta", "Theta", 4.0, 8.0, false},
      {"alpha", "Alpha", 8.0, 13.0, false}, {"beta", "Beta", 13.0, 30.0, false},
      {"gamma", "Gamma", 30.0, 45.0, true},
  };
  return bands;
}

void validateEegWelchProfileParameters(const EegWelchProfileParameters& p) {
  requirePositiveFinite("sampleRateHz", p.sampleRateHz);
  requirePositiveFinite("segmentSeconds", p.segmentSeconds);
  if (!std::isfinite(p.overlapSeconds) || !(p.overlapSeconds >= 0.0)) {
    throw ArgumentError("overlapSeconds", "must be finite and non-negative");
  }
  requirePositiveFinite("rollingWindowSeconds", p.rollingWindowSeconds);
  requirePositiveFinite("maximumAnalyzedFrequencyHz", p.maximumAnalyzedFrequencyHz);

  const long long segment = roundedSampleCount(p.sampleRateHz, p.segmentSeconds);
  const long long overlap = roundedSampleCount(p.sampleRateHz, p.overlapSeconds);
  const long long window = roundedSampleCount(p.sampleRateHz, p.rollingWindowSeconds);
  // A rate of 0.5 Hz gives round(0.5 x 2) = 1 sample and is refused: the line fit over a single
  // sample would divide by zero.
  if (segment < 2) throw ArgumentError("segmentSeconds must produce at least two samples");
  // Keeps the hop (segment minus overlap) at one sample or more; with a hop of zero the loop over
  // segments would never advance.
  if (overlap >= segment) {
    throw ArgumentError("overlapSeconds must produce fewer samples than segmentSeconds");
  }
  if (window < segment) throw ArgumentError("rollingWindowSeconds must be at least segmentSeconds");

  if (p.bands.empty()) {
    throw ArgumentError::withValue("bands", "must not be empty", renderedBandList(p.bands));
  }
  std::set<std::string> keys;
  const EegFrequencyBand* previous = nullptr;
  for (const auto& band : p.bands) {
    // insert reports false for a key already seen. Unique keys let a lookup by key match one band
    // at most.
    if (band.key.empty() || !keys.insert(band.key).second) {
      throw ArgumentError::withValue("bands", "keys must be non-empty and unique",
                                     quotedValue(band.key));
    }
    if (!std::isfinite(band.lowerHz) || !std::isfinite(band.upperHz) || band.lowerHz < 0.0 ||
        band.upperHz <= band.lowerHz) {
      throw ArgumentError::withValue("bands",
                                     "band limits must be finite and upperHz must exceed lowerHz",
                                     quotedValue(band.key));
    }
    // Bands may touch only if the lower one leaves out its upper edge, as theta does at 8 Hz where
    // alpha begins; otherwise a bin on that edge could count in both.
    if (previous != nullptr && (band.lowerHz < previous->upperHz ||
                                (band.lowerHz == previous->upperHz && previous->includeUpper))) {
      throw ArgumentError("bands must be ordered and must not overlap");
    }
    previous = &band;
  }
}

// The casts to int lose nothing, because validation has refused negative input and the rounding
// saturates at the largest int.
EegWelchProfile::EegWelchProfile(double sampleRateHz) {
  p_.sampleRateHz = sampleRateHz;
  validateEegWelchProfileParameters(p_);
  segmentSamples_ = static_cast<int>(roundedSampleCount(p_.sampleRateHz, p_.segmentSeconds));
  overlapSamples_ = static_cast<int>(roundedSampleCount(p_.sampleRateHz, p_.overlapSeconds));
  rollingWindowSamples_ =
      static_cast<int>(roundedSampleCount(p_.sampleRateHz, p_.rollingWindowSeconds));
}

}  // namespace sm
