// The band-power analysis profile: two-second Welch segments with one second of overlap over a
// rolling window of eight seconds, spectra up to 100 Hz, the five default bands. It is built
// from the sample rate alone; every other field takes its fixed value and the constructor
// validates the whole (ArgumentError on the first fault). Immutable.
#pragma once

#include <vector>

#include "features/eeg/analysis/eeg_frequency_band.h"

namespace sm {

// Every field of a profile, as the validation sees it.
struct EegWelchProfileParameters {
  double sampleRateHz = 250.0;
  double segmentSeconds = 2.0;
  double overlapSeconds = 1.0;
  double rollingWindowSeconds = 8.0;
  double maximumAnalyzedFrequencyHz = 100.0;
  std::vector<EegFrequencyBand> bands = defaultEegFrequencyBands();
};

// Throws ArgumentError for the first fault of the parameters, in a fixed order.
void validateEegWelchProfileParameters(const EegWelchProfileParameters& parameters);

class EegWelchProfile {
 public:
  explicit EegWelchProfile(double sampleRateHz);

  double sampleRateHz() const { return p_.sampleRateHz; }
  double segmentSeconds() const { return p_.segmentSeconds; }
  double overlapSeconds() const { return p_.overlapSeconds; }
  double rollingWindowSeconds() const { return p_.rollingWindowSeconds; }
  double maximumAnalyzedFrequencyHz() const { return p_.maximumAnalyzedFrequencyHz; }
  const std::vector<EegFrequencyBand>& bands() const { return p_.bands; }

  // Counts rounded to the nearest integer, halves away from zero (500, 250, 250, 2000 at 250 Hz).
  int segmentSampleCount() const { return segmentSamples_; }
  int overlapSampleCount() const { return overlapSamples_; }
  int hopSampleCount() const { return segmentSamples_ - overlapSamples_; }
  int rollingWindowSampleCount() const { return rollingWindowSamples_; }

  bool operator==(const EegWelchProfile& other) const {
    return p_.sampleRateHz == other.p_.sampleRateHz;
  }

 private:
  EegWelchProfileParameters p_;
  int segmentSamples_;
  int overlapSamples_;
  int rollingWindowSamples_;
};

}  // namespace sm
