// An EEG frequency band for relative band power: a half-open interval lowerHz <= f < upperHz,
// closed at the top when includeUpper holds. The five default bands are constants.
#pragma once

#include <string>
#include <vector>

namespace sm {

struct EegFrequencyBand {
  std::string key;    // unique, non-empty ("alpha")
  std::string label;  // display text ("Alpha")
  double lowerHz = 0.0;
  double upperHz = 0.0;
  bool includeUpper = false;  // whether a bin exactly at upperHz belongs to the band

  bool contains(double frequencyHz) const {
    return lowerHz <= frequencyHz &&
           (includeUpper ? frequencyHz <= upperHz : frequencyHz < upperHz);
  }

  bool operator==(const EegFrequencyBand&) const = default;
};

// delta, theta, alpha, beta, gamma, in this order.
const std::vector<EegFrequencyBand>& defaultEegFrequencyBands();

}  // namespace sm
