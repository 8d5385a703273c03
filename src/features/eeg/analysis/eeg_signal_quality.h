// Software-only signal quality: the headset measures no impedance, so each channel's contact is
// judged from one second of its own unfiltered samples plus the window's age and break state.
// The classifier is a constant over the constant EegSignalQualityProfile; the tests run in a
// fixed order and the first that applies decides (stale, packet gap, clipping from the raw ADC
// counts, too few samples, flatline, detached by offset, drift or mains, excessive noise by
// mains or band power, else good). A NaN fails every threshold comparison. Pure and stateless.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/event_loop.h"
#include "core/json.h"

namespace sm {

enum class EegSignalQualityStatus {
  waiting,
  good,
  stale,
  packetGap,
  clipping,
  flatline,
  detached,
  excessiveNoise,
};

struct EegChannelQuality {
  EegSignalQualityStatus status = EegSignalQualityStatus::waiting;

  bool operator==(const EegChannelQuality&) const = default;
};

// What the contact rings, cards and the contact check show.
enum class EegElectrodeContactEstimate { waiting, stable, unstable, checkElectrode };

EegElectrodeContactEstimate estimateElectrodeContact(EegSignalQualityStatus status);

struct EegSignalQualityProfile {
  std::string version = "reference-software-quality-v2";
  double sampleRateHz = 250.0;  // for the drift and the bin frequencies
  int minimumSamples = 125;
  Micros staleAfter = Micros(2'000'000);
  double flatlineStdUv = 0.5;
  std::int64_t clippingCountMagnitude = 8210350;  // of the 24-bit full scale 8388607
  double fullScaleMicrovolts = 187500.0;          // 4.5 V reference / gain 24
  double detachedOffsetFraction = 0.9;
  double detachedDriftUvPerSecond = 5000.0;
  double detachedMainsUv = 2000.0;
  double weakMainsUv = 1000.0;
  double weakBandUv = 40.0;
  double bandLowerHz = 4.0;  // both band ends included
  double bandUpperHz = 45.0;
  double mainsHz[2] = {50.0, 60.0};  // both always tested, whatever the notch setting
  double mainsHalfWidthHz = 1.0;

  Json toJson() const;
};

class EegSignalQualityAnalyzer {
 public:
  // The one classifier of the application, over the default profile.
  static const EegSignalQualityAnalyzer& instance();

  // microvolts: the window's unfiltered values, oldest first; counts: its raw ADC counts.
  EegChannelQuality analyze(Micros age, bool hasDiscontinuity, std::span<const double> microvolts,
                            std::span<const std::int32_t> counts) const;

  const EegSignalQualityProfile& profile() const { return profile_; }

 private:
  EegSignalQualityProfile profile_;
};

namespace detail {

// The spectral test's mains and band RMS of a window once its mean and slope (about sample c)
// are taken out, by one of the ways of summing the bins. Every way must give the same bits; this
// is here so that they can be checked against each other.
enum class EegQualitySums { plain, twoLanes, fastest };
struct EegQualitySpectrum {
  double mainsRms = 0.0;
  double bandRms = 0.0;
};
EegQualitySpectrum eegQualitySpectrum(std::span<const double> microvolts, double mean, double slope,
                                      double c, EegQualitySums sums);

}  // namespace detail

}  // namespace sm
