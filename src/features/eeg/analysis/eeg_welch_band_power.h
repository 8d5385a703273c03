// Welch band power of one channel: the last rollingWindowSampleCount samples are cut into
// Hann-windowed, linearly detrended segments (two seconds, one second apart); their one-sided
// power spectral densities, from a direct DFT over the bins 0..N/2, are averaged; band powers
// sum the density over each band's bins, and each supported band gets its share of the total
// in percent. Segments that contain a break after their first sample, or a non-finite sample,
// are skipped; short or broken input gives fewer segments or the empty result, never an error.
// A constant or linear segment adds no power (what the detrend leaves of it is rounding), so
// input made only of such segments has no relative band power.
// Pure functions, safe in a background worker.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "features/eeg/analysis/eeg_frequency_band.h"
#include "features/eeg/analysis/eeg_welch_profile.h"

namespace sm {

struct EegBandPowerValue {
  EegFrequencyBand band;
  std::optional<double> relativePercent;  // none when it cannot be computed

  bool operator==(const EegBandPowerValue&) const = default;
};

struct EegWelchBandPowerResult {
  bool windowComplete = false;  // the input held at least a full rolling window
  int usedSegmentCount = 0;
  std::vector<double> frequenciesHz;          // bin j at j x rate / N; empty without segments
  std::vector<double> powerSpectralDensity;   // microvolts squared per hertz, one-sided
  std::vector<EegBandPowerValue> bandValues;  // one per profile band, in profile order

  // The value of the band with this key (first match), or null.
  const EegBandPowerValue* band(std::string_view key) const;

  bool operator==(const EegWelchBandPowerResult&) const = default;
};

// discontinuitiesBefore[i] is true when sample i does not follow sample i - 1 without a break.
// Throws ArgumentError when the two lists differ in length.
EegWelchBandPowerResult computeEegWelchBandPower(const std::vector<double>& samplesMicrovolts,
                                                 const std::vector<bool>& discontinuitiesBefore,
                                                 const EegWelchProfile& profile);

// The same for several channels that share one list of flags, result i for channel i. They are
// computed together, so the per-bin rotations are formed once for all of them; each result is
// exactly what computeEegWelchBandPower gives for its channel alone. Throws ArgumentError when
// any channel's length differs from the flags'.
std::vector<EegWelchBandPowerResult> computeEegWelchBandPowers(
    const std::vector<std::vector<double>>& channelSamples,
    const std::vector<bool>& discontinuitiesBefore, const EegWelchProfile& profile);

// w[i] = 0.5 - 0.5 cos(2 pi i / n): w[0] = 0, the peak of 1 at n/2. Throws for n <= 0 ("length").
std::vector<double> periodicHannWindow(int length);

// The transform has a wide form for processors with 256-bit vector registers, chosen at run
// time, and a plain form; both give the same bits. Tests and measurements turn the wide form
// off to run the plain one (process-wide; safe to call from any thread).
void allowEegWelchWideTransform(bool allowed);
// Whether this build and processor run the wide form when it is allowed.
bool eegWelchWideTransformAvailable();

}  // namespace sm
