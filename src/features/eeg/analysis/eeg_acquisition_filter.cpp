#include "features/eeg/analysis/eeg_acquisition_filter.h"

#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

#include "core/errors.h"
#include "features/eeg/analysis/eeg_argument_checks.h"

namespace sm {

namespace {

// The droop compensation (where newest is set: the newest of the last kTaps frames, older ones
// before it) and then every section, for eight channels side by side. The vector forms give each
// channel a lane and take the same IEEE operations in the same order lane by lane (no fused
// multiply-add), so every form gives the same bits as one channel's own process().
template <class Stage>
void runLanesPlain(const EegChannelValues* newest, Stage* stages, std::size_t count,
                   EegChannelValues& out) {
  constexpr int kTaps = static_cast<int>(kEegDroopCompensationTaps.size());
  if (newest != nullptr) {
    EegChannelValues sums{};
    for (int k = 0; k < kTaps; ++k) {
      const EegChannelValues& row = newest[-k];
      for (int i = 0; i < kEegChannelCount; ++i) sums[i] += kEegDroopCompensationTaps[k] * row[i];
    }
    out = sums;
  }
  for (std::size_t s = 0; s < count; ++s) {
    Stage& stage = stages[s];
    for (int i = 0; i < kEegChannelCount; ++i) {
      out[i] = EegBiquad::step(stage.coefficients, out[i], stage.s1[i], stage.s2[i]);
    }
  }
}

#if defined(__SSE2__) || defined(_M_X64)
// Two channels to an operation, the values held in registers from the first stage to the last.
template <class Stage>
void runLanesSse2(const EegChannelValues* newest, Stage* stages, std::size_t count,
                  EegChannelValues& out) {
  constexpr std::size_t kPairs = kEegChannelCount / 2;
  constexpr int kTaps = static_cast<int>(kEegDroopCompensationTaps.size());
  __m128d v[kPairs];
  if (newest != nullptr) {
    for (std::size_t p = 0; p < kPairs; ++p) v[p] = _mm_setzero_pd();
    for (int k = 0; k < kTaps; ++k) {
      const __m128d tap = _mm_set1_pd(kEegDroopCompensationTaps[k]);
      const double* row = newest[-k].data();
      for (std::size_t p = 0; p < kPairs; ++p) {
        v[p] = _mm_add_pd(v[p], _mm_mul_pd(tap, _mm_loadu_pd(row + 2 * p)));
      }
    }
  } else {
    for (std::size_t p = 0; p < kPairs; ++p) v[p] = _mm_loadu_pd(out.data() + 2 * p);
  }
  for (std::size_t s = 0; s < count; ++s) {
    const EegBiquadCoefficients& c = stages[s].coefficients;
    const __m128d b0 = _mm_set1_pd(c.b0);
    const __m128d b1 = _mm_set1_pd(c.b1);
    const __m128d b2 = _mm_set1_pd(c.b2);
    const __m128d a1 = _mm_set1_pd(c.a1);
    const __m128d a2 = _mm_set1_pd(c.a2);
    double* s1 = stages[s].s1.data();
    double* s2 = stages[s].s2.data();
    for (std::size_t p = 0; p < kPairs; ++p) {
      const __m128d x = v[p];
      const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), _mm_loadu_pd(s1 + 2 * p));
      _mm_storeu_pd(s1 + 2 * p, _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)),
                                           _mm_loadu_pd(s2 + 2 * p)));
      _mm_storeu_pd(s2 + 2 * p, _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y)));
      v[p] = y;
    }
  }
  for (std::size_t p = 0; p < kPairs; ++p) _mm_storeu_pd(out.data() + 2 * p, v[p]);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define SM_FILTER_HAS_AVX 1
// Four channels to an operation where the processor has AVX.
// Not on Windows, where GCC does not keep the stack aligned for 32-byte values it spills.
template <class Stage>
__attribute__((target("avx"))) void runLanesAvx(const EegChannelValues* newest, Stage* stages,
                                                std::size_t count, EegChannelValues& out) {
  constexpr int kTaps = static_cast<int>(kEegDroopCompensationTaps.size());
  __m256d lo;
  __m256d hi;
  if (newest != nullptr) {
    lo = _mm256_setzero_pd();
    hi = lo;
    for (int k = 0; k < kTaps; ++k) {
      const __m256d tap = _mm256_broadcast_sd(&kEegDroopCompensationTaps[k]);
      const double* row = newest[-k].data();
      lo = _mm256_add_pd(lo, _mm256_mul_pd(tap, _mm256_loadu_pd(row)));
      hi = _mm256_add_pd(hi, _mm256_mul_pd(tap, _mm256_loadu_pd(row + 4)));
    }
  } else {
    lo = _mm256_loadu_pd(out.data());
    hi = _mm256_loadu_pd(out.data() + 4);
  }
  for (std::size_t s = 0; s < count; ++s) {
    const EegBiquadCoefficients& c = stages[s].coefficients;
    const __m256d b0 = _mm256_broadcast_sd(&c.b0);
    const __m256d b1 = _mm256_broadcast_sd(&c.b1);
    const __m256d b2 = _mm256_broadcast_sd(&c.b2);
    const __m256d a1 = _mm256_broadcast_sd(&c.a1);
    const __m256d a2 = _mm256_broadcast_sd(&c.a2);
    double* s1 = stages[s].s1.data();
    double* s2 = stages[s].s2.data();
    const __m256d ylo = _mm256_add_pd(_mm256_mul_pd(b0, lo), _mm256_loadu_pd(s1));
    const __m256d yhi = _mm256_add_pd(_mm256_mul_pd(b0, hi), _mm256_loadu_pd(s1 + 4));
    _mm256_storeu_pd(s1, _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1, lo), _mm256_mul_pd(a1, ylo)),
                                       _mm256_loadu_pd(s2)));
    _mm256_storeu_pd(s1 + 4,
                     _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1, hi), _mm256_mul_pd(a1, yhi)),
                                   _mm256_loadu_pd(s2 + 4)));
    _mm256_storeu_pd(s2, _mm256_sub_pd(_mm256_mul_pd(b2, lo), _mm256_mul_pd(a2, ylo)));
    _mm256_storeu_pd(s2 + 4, _mm256_sub_pd(_mm256_mul_pd(b2, hi), _mm256_mul_pd(a2, yhi)));
    lo = ylo;
    hi = yhi;
  }
  _mm256_storeu_pd(out.data(), lo);
  _mm256_storeu_pd(out.data() + 4, hi);
}
#endif

template <class Stage>
auto fastestLanes() -> void (*)(const EegChannelValues*, Stage*, std::size_t, EegChannelValues&) {
#ifdef SM_FILTER_HAS_AVX
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) return runLanesAvx<Stage>;
#endif
#if defined(__SSE2__) || defined(_M_X64)
  return runLanesSse2<Stage>;
#else
  return runLanesPlain<Stage>;
#endif
}

}  // namespace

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
                                                                   int mainsNotchHz,
                                                                   EegFilterLanes lanes)
    : sampleRateHz_(sampleRateHz), mainsNotchHz_(mainsNotchHz), laneChoice_(lanes) {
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
  const EegChannelValues* newest = nullptr;
  if (channels_.front().compensates_) {
    // A channel primes with its whole history set to one value, so where the shared write
    // position stands makes no difference to it.
    firHistory_[firWritePosition_] = out;
    firHistory_[firWritePosition_ + kTaps] = out;
    newest = firHistory_.data() + firWritePosition_ + kTaps;
    if (++firWritePosition_ == kTaps) firWritePosition_ = 0;
  }
  using Run = void (*)(const EegChannelValues*, StageLanes*, std::size_t, EegChannelValues&);
  static const Run fastest = fastestLanes<StageLanes>();
  Run run = fastest;
  if (laneChoice_ == EegFilterLanes::plain) run = runLanesPlain<StageLanes>;
#if defined(__SSE2__) || defined(_M_X64)
  if (laneChoice_ == EegFilterLanes::twoLanes) run = runLanesSse2<StageLanes>;
#endif
  run(newest, lanes_.data(), lanes_.size(), out);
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
