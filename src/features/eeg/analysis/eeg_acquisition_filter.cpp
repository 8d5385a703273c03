#include "features/eeg/analysis/eeg_acquisition_filter.h"

#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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
  firHistory_[firWritePosition_] = x;
  firHistory_[firWritePosition_ + kTaps] = x;
  // Newest input first, in tap order, as the sum has always been taken.
  const double* newest = firHistory_.data() + firWritePosition_ + kTaps;
  double sum = 0.0;
  for (int k = 0; k < kTaps; ++k) sum += kEegDroopCompensationTaps[k] * newest[-k];
  if (++firWritePosition_ == kTaps) firWritePosition_ = 0;
  return sum;
}

EegMultiChannelAcquisitionFilter::EegMultiChannelAcquisitionFilter(double sampleRateHz,
                                                                   int mainsNotchHz)
    : sampleRateHz_(sampleRateHz), mainsNotchHz_(mainsNotchHz) {
  channels_.reserve(kChannelCount);
  for (int i = 0; i < kChannelCount; ++i) channels_.emplace_back(sampleRateHz, mainsNotchHz);
  // Every channel has the same design.
  for (const EegBiquad& stage : channels_.front().stages_) {
    lanes_.push_back(StageLanes{stage.coefficients(), {}, {}});
  }
}

void EegMultiChannelAcquisitionFilter::primeChannel(int index, double x) {
  // The same settling as a single channel's prime().
  for (auto& row : firHistory_) row[index] = x;
  double v = x;
  for (StageLanes& stage : lanes_) {
    v = EegBiquad::settle(stage.coefficients, v, stage.s1[index], stage.s2[index]);
  }
  channels_[index].primed_ = true;
}

EegChannelValues EegMultiChannelAcquisitionFilter::processFrame(std::span<const double> microvolts,
                                                                bool resetBefore) {
  if (microvolts.size() != static_cast<std::size_t>(kChannelCount)) {
    throw ArgumentError::withValue(
        "microvolts.length", "must equal channelCount (" + std::to_string(kChannelCount) + ")",
        std::to_string(microvolts.size()));
  }
  if (resetBefore) reset();
  // The same steps as each channel's own process(), taken one step for all eight channels at a
  // time: the channels do not depend on one another, so their chains of multiply-adds overlap
  // instead of each waiting for the one before. Every value sees the same operations in the same
  // order, so the results are the same to the bit.
  EegChannelValues out{};
  for (int i = 0; i < kChannelCount; ++i) {
    if (!channels_[i].primed_) primeChannel(i, microvolts[i]);
    out[i] = microvolts[i];
  }
  if (channels_.front().compensates_) {
    // A channel primes with its whole history set to one value, so where the shared write
    // position stands makes no difference to it.
    firHistory_[firWritePosition_] = out;
    firHistory_[firWritePosition_ + kTaps] = out;
    const EegChannelValues* newest = firHistory_.data() + firWritePosition_ + kTaps;
    if (++firWritePosition_ == kTaps) firWritePosition_ = 0;
    EegChannelValues sums{};
    for (int k = 0; k < kTaps; ++k) {
      const EegChannelValues& row = newest[-k];
      for (int i = 0; i < kChannelCount; ++i) sums[i] += kEegDroopCompensationTaps[k] * row[i];
    }
    out = sums;
  }
#if defined(__SSE2__) || defined(_M_X64)
  // Two channels to an operation, the values held in registers from the first stage to the last.
  // Each lane takes the section's own operations in its own order (no fused multiply-add), so
  // every value keeps its bits.
  __m128d v[kChannelCount / 2];
  for (int p = 0; p < kChannelCount / 2; ++p) v[p] = _mm_loadu_pd(out.data() + 2 * p);
  for (StageLanes& stage : lanes_) {
    const EegBiquadCoefficients& c = stage.coefficients;
    const __m128d b0 = _mm_set1_pd(c.b0);
    const __m128d b1 = _mm_set1_pd(c.b1);
    const __m128d b2 = _mm_set1_pd(c.b2);
    const __m128d a1 = _mm_set1_pd(c.a1);
    const __m128d a2 = _mm_set1_pd(c.a2);
    double* s1 = stage.s1.data();
    double* s2 = stage.s2.data();
    for (int p = 0; p < kChannelCount / 2; ++p) {
      const __m128d x = v[p];
      const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), _mm_loadu_pd(s1 + 2 * p));
      _mm_storeu_pd(s1 + 2 * p, _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)),
                                           _mm_loadu_pd(s2 + 2 * p)));
      _mm_storeu_pd(s2 + 2 * p, _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y)));
      v[p] = y;
    }
  }
  for (int p = 0; p < kChannelCount / 2; ++p) _mm_storeu_pd(out.data() + 2 * p, v[p]);
#else
  for (StageLanes& stage : lanes_) {
    for (int i = 0; i < kChannelCount; ++i) {
      out[i] = EegBiquad::step(stage.coefficients, out[i], stage.s1[i], stage.s2[i]);
    }
  }
#endif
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
