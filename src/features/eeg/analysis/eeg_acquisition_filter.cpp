#include "features/eeg/analysis/eeg_acquisition_filter.h"

#include <string>

#include "core/errors.h"
#include "features/eeg/analysis/eeg_argument_checks.h"

namespace sm {

EegChannelAcquisitionFilter::EegChannelAcquisitionFilter(double sampleRateHz, int mainsNotchHz)
    : sampleRateHz_(sampleRateHz), mainsNotchHz_(mainsNotchHz) {
  requirePositiveFinite("sampleRateHz", sampleRateHz);
  if (mainsNotchHz != 0 && mainsNotchHz != 50 && mainsNotchHz != 60) {
    throw ArgumentError::withValue("mainsNotchHz", "must be 0, 50 or 60",
                                   std::to_string(mainsNotchHz));
  }
  compensates_ = sampleRateHz == kEegCompensatedSampleRateHz;
  stages_.emplace_back(designEegHighPassBiquad(kEegButterworthQ1, sampleRateHz));
  stages_.emplace_back(designEegHighPassBiquad(kEegButterworthQ2, sampleRateHz));
  if (sampleRateHz / 2.0 > kEegLowPassCutoffHz) {
    stages_.emplace_back(designEegLowPassBiquad(kEegButterworthQ1, sampleRateHz));
    stages_.emplace_back(designEegLowPassBiquad(kEegButterworthQ2, sampleRateHz));
  }
  if (mainsNotchHz >= 1 && mainsNotchHz < sampleRateHz / 2.0) {
    stages_.emplace_back(designEegNotchBiquad(mainsNotchHz, sampleRateHz));
  }
}

double EegChannelAcquisitionFilter::process(double x) {
  if (!primed_) {
    prime(x);
    primed_ = true;
  }
  if (compensates_) x = compensate(x);
  for (auto& stage : stages_) x = stage.process(x);
  return x;
}

void EegChannelAcquisitionFilter::prime(double x) {
  // Settled from the raw value, not from the FIR's response to it: the chain's first stage
  // blocks DC exactly, so every stage settles at 0 either way.
  firHistory_.fill(x);
  firWritePosition_ = 0;
  double v = x;
  for (auto& stage : stages_) v = stage.settleAt(v);
}

double EegChannelAcquisitionFilter::compensate(double x) {
  constexpr int kTaps = static_cast<int>(kEegDroopCompensationTaps.size());
  firHistory_[firWritePosition_] = x;
  double sum = 0.0;
  for (int k = 0; k < kTaps; ++k) {
    int index = firWritePosition_ - k;
    if (index < 0) index += kTaps;
    sum += kEegDroopCompensationTaps[k] * firHistory_[index];
  }
  firWritePosition_ = (firWritePosition_ + 1) % kTaps;
  return sum;
}

EegMultiChannelAcquisitionFilter::EegMultiChannelAcquisitionFilter(double sampleRateHz,
                                                                   int mainsNotchHz)
    : sampleRateHz_(sampleRateHz), mainsNotchHz_(mainsNotchHz) {
  channels_.reserve(kChannelCount);
  for (int i = 0; i < kChannelCount; ++i) channels_.emplace_back(sampleRateHz, mainsNotchHz);
}

EegChannelValues EegMultiChannelAcquisitionFilter::processFrame(std::span<const double> microvolts,
                                                                bool resetBefore) {
  if (microvolts.size() != static_cast<std::size_t>(kChannelCount)) {
    throw ArgumentError::withValue(
        "microvolts.length", "must equal channelCount (" + std::to_string(kChannelCount) + ")",
        std::to_string(microvolts.size()));
  }
  if (resetBefore) reset();
  EegChannelValues out{};
  for (int i = 0; i < kChannelCount; ++i) out[i] = channels_[i].process(microvolts[i]);
  return out;
}

void EegMultiChannelAcquisitionFilter::reset() {
  for (auto& channel : channels_) channel.reset();
}

Json eegAcquisitionFilterMetadata(int mainsNotchHz) {
  Json metadata = Json::object();
  metadata["version"] = "sermelique-eeg-acquisition-filter-v1";
  metadata["appliedTo"] = "every chN_uv value, the waveform and the spectrum";
  metadata["bandHz"] = Json::array({kEegHighPassCutoffHz, kEegLowPassCutoffHz});
  metadata["bandEdges"] = "-3 dB, fourth-order Butterworth, causal";
  metadata["mainsNotchHz"] = mainsNotchHz == 0 ? Json(nullptr) : Json(mainsNotchHz);
  metadata["mainsNotchQ"] = mainsNotchHz == 0 ? Json(nullptr) : Json(kEegNotchQ);
  Json droop = Json::object();
  droop["kind"] = "ADS1299 sinc3 at 250 SPS, 9-tap linear-phase FIR";
  droop["flatWithinDb"] = 0.1;
  droop["flatToHz"] = 100.0;
  droop["delaySamples"] = 4;
  metadata["adcDroopCompensation"] = droop;
  return metadata;
}

}  // namespace sm
