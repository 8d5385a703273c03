#include "features/eeg/analysis/eeg_signal_quality.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

namespace sm {
namespace {

// Fewer samples than this leave no room for a spectral estimate.
constexpr std::size_t kMinimumSpectralSamples = 8;

struct SpectralRms {
  double mains = 0.0;
  double band = 0.0;
};

// The bins of the spectral test for one window length, with the cosine and sine of every
// (bin, sample) angle and the Hann window. Angles and weights are evaluated exactly as the test
// states them; the table only saves recomputing them for each channel and each second.
//
// The bins are taken in groups of kBinGroup, and a group's tables are laid out sample by sample
// (the group's bins of sample l side by side): one pass over the window feeds the whole group's
// sums, held in registers. Each bin still adds its terms in sample order, to the bit; the bins
// of a group are merely computed side by side. The last group is padded with zero terms.
// (groupSums below is written for groups of eight.)
constexpr std::size_t kBinGroup = 8;

struct SpectralBins {
  std::size_t n = 0;
  std::vector<bool> mains;     // per used bin: mains (true) or band (false)
  std::vector<double> cosine;  // bin g * kBinGroup + k, sample l at (g * n + l) * kBinGroup + k
  std::vector<double> sine;
  std::vector<double> window;  // the Hann weight of each sample
  double windowPower = 0.0;    // their squares summed in sample order
};

SpectralBins buildSpectralBins(const EegSignalQualityProfile& profile, std::size_t n) {
  SpectralBins table;
  table.n = n;
  const double nd = static_cast<double>(n);
  table.window.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double w =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (nd - 1.0));
    table.windowPower += w * w;
    table.window[i] = w;
  }
  std::vector<double> steps;
  for (std::size_t j = 1; j <= n / 2; ++j) {
    const double f = (profile.sampleRateHz / nd) * static_cast<double>(j);
    const bool mains = std::abs(f - profile.mainsHz[0]) <= profile.mainsHalfWidthHz ||
                       std::abs(f - profile.mainsHz[1]) <= profile.mainsHalfWidthHz;
    const bool band = !mains && profile.bandLowerHz <= f && f <= profile.bandUpperHz;
    if (!mains && !band) continue;
    table.mains.push_back(mains);
    steps.push_back((static_cast<double>(j) * 2.0 * std::numbers::pi) / nd);
  }
  const std::size_t groupCount = (steps.size() + kBinGroup - 1) / kBinGroup;
  table.cosine.assign(groupCount * n * kBinGroup, 0.0);
  table.sine.assign(groupCount * n * kBinGroup, 0.0);
  for (std::size_t b = 0; b < steps.size(); ++b) {
    const std::size_t group = b / kBinGroup;
    const std::size_t k = b % kBinGroup;
    for (std::size_t l = 0; l < n; ++l) {
      const double angle = steps[b] * static_cast<double>(l);
      table.cosine[(group * n + l) * kBinGroup + k] = std::cos(angle);
      table.sine[(group * n + l) * kBinGroup + k] = std::sin(angle);
    }
  }
  return table;
}

// Window lengths whose tables are kept for the whole process: a live window is one second long
// and shorter only while it fills, so a handful covers every session. Each kept table costs
// about 0.8 KB per sample of its length.
constexpr std::size_t kSharedTableLimit = 8;

const SpectralBins& spectralBinsFor(const EegSignalQualityProfile& profile, std::size_t n) {
  // Every analyzer classifies over the default profile, so a table depends on the window length
  // alone. Tables are built once for the process, under the lock, and never change after: any
  // thread may then read them without one. Each thread remembers the table it used last, so the
  // usual call takes no lock at all.
  thread_local const SpectralBins* last = nullptr;
  if (last != nullptr && last->n == n) return *last;
  static std::mutex mutex;
  static std::map<std::size_t, std::unique_ptr<const SpectralBins>> shared;
  {
    const std::lock_guard lock(mutex);
    if (auto found = shared.find(n); found != shared.end()) {
      last = found->second.get();
      return *last;
    }
    if (shared.size() < kSharedTableLimit) {
      auto built = std::make_unique<const SpectralBins>(buildSpectralBins(profile, n));
      last = built.get();
      shared.emplace(n, std::move(built));
      return *last;
    }
  }
  // Past the limit a rare length gets a table of this thread's own, rebuilt when it changes.
  thread_local SpectralBins own;
  if (own.n != n) own = buildSpectralBins(profile, n);
  last = &own;
  return own;
}

// One group's sums over the window: re[k] += y[l] * cosine, im[k] -= y[l] * sine, in sample
// order for every bin k. The vector paths give each bin a lane of its own and take the same IEEE
// operations lane by lane (no fused multiply-add), so every path gives the same bits; the plain
// loop is the reference. A group's row of eight values starts at a multiple of 64 bytes from the
// table's start, and the tables come from operator new, so the 16-byte loads are aligned.
void groupSumsPlain(const double* y, std::size_t n, const double* cosine, const double* sine,
                    double* re, double* im) {
  for (std::size_t l = 0; l < n; ++l, cosine += kBinGroup, sine += kBinGroup) {
    for (std::size_t k = 0; k < kBinGroup; ++k) {
      re[k] += y[l] * cosine[k];
      im[k] -= y[l] * sine[k];
    }
  }
}

#if defined(__SSE2__) || defined(_M_X64)
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);

void groupSumsSse2(const double* y, std::size_t n, const double* cosine, const double* sine,
                   double* re, double* im) {
  __m128d r0 = _mm_setzero_pd(), r1 = r0, r2 = r0, r3 = r0;
  __m128d i0 = r0, i1 = r0, i2 = r0, i3 = r0;
  for (std::size_t l = 0; l < n; ++l, cosine += kBinGroup, sine += kBinGroup) {
    const __m128d value = _mm_set1_pd(y[l]);
    r0 = _mm_add_pd(r0, _mm_mul_pd(value, _mm_load_pd(cosine)));
    r1 = _mm_add_pd(r1, _mm_mul_pd(value, _mm_load_pd(cosine + 2)));
    r2 = _mm_add_pd(r2, _mm_mul_pd(value, _mm_load_pd(cosine + 4)));
    r3 = _mm_add_pd(r3, _mm_mul_pd(value, _mm_load_pd(cosine + 6)));
    i0 = _mm_sub_pd(i0, _mm_mul_pd(value, _mm_load_pd(sine)));
    i1 = _mm_sub_pd(i1, _mm_mul_pd(value, _mm_load_pd(sine + 2)));
    i2 = _mm_sub_pd(i2, _mm_mul_pd(value, _mm_load_pd(sine + 4)));
    i3 = _mm_sub_pd(i3, _mm_mul_pd(value, _mm_load_pd(sine + 6)));
  }
  _mm_storeu_pd(re, r0);
  _mm_storeu_pd(re + 2, r1);
  _mm_storeu_pd(re + 4, r2);
  _mm_storeu_pd(re + 6, r3);
  _mm_storeu_pd(im, i0);
  _mm_storeu_pd(im + 2, i1);
  _mm_storeu_pd(im + 4, i2);
  _mm_storeu_pd(im + 6, i3);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define SM_QUALITY_HAS_AVX 1
// Four bins to an operation where the processor has AVX; FMA stays off, so this is the same
// arithmetic as the other paths.
// Not on Windows, where GCC does not keep the stack aligned for 32-byte values it spills.
__attribute__((target("avx"))) void groupSumsAvx(const double* y, std::size_t n,
                                                 const double* cosine, const double* sine,
                                                 double* re, double* im) {
  __m256d r0 = _mm256_setzero_pd(), r1 = r0;
  __m256d i0 = r0, i1 = r0;
  for (std::size_t l = 0; l < n; ++l, cosine += kBinGroup, sine += kBinGroup) {
    const __m256d value = _mm256_broadcast_sd(y + l);
    r0 = _mm256_add_pd(r0, _mm256_mul_pd(value, _mm256_loadu_pd(cosine)));
    r1 = _mm256_add_pd(r1, _mm256_mul_pd(value, _mm256_loadu_pd(cosine + 4)));
    i0 = _mm256_sub_pd(i0, _mm256_mul_pd(value, _mm256_loadu_pd(sine)));
    i1 = _mm256_sub_pd(i1, _mm256_mul_pd(value, _mm256_loadu_pd(sine + 4)));
  }
  _mm256_storeu_pd(re, r0);
  _mm256_storeu_pd(re + 4, r1);
  _mm256_storeu_pd(im, i0);
  _mm256_storeu_pd(im + 4, i1);
}
#endif

using GroupSums = void (*)(const double*, std::size_t, const double*, const double*, double*,
                           double*);

GroupSums fastestGroupSums() {
#ifdef SM_QUALITY_HAS_AVX
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) return groupSumsAvx;
#endif
#if defined(__SSE2__) || defined(_M_X64)
  return groupSumsSse2;
#else
  return groupSumsPlain;
#endif
}

SpectralRms spectralRms(const EegSignalQualityProfile& profile, std::span<const double> x,
                        double mean, double slope, double c, GroupSums groupSums) {
  SpectralRms rms;
  const std::size_t n = x.size();
  if (n < kMinimumSpectralSamples) return rms;
  const double nd = static_cast<double>(n);
  const SpectralBins& bins = spectralBinsFor(profile, n);
  const double windowPower = bins.windowPower;
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = (x[i] - mean - (static_cast<double>(i) - c) * slope) * bins.window[i];
  }
  const std::size_t binCount = bins.mains.size();
  double mainsSum = 0.0;
  double bandSum = 0.0;
  for (std::size_t first = 0; first < binCount; first += kBinGroup) {
    double re[kBinGroup] = {};
    double im[kBinGroup] = {};
    groupSums(y.data(), n, bins.cosine.data() + first * n, bins.sine.data() + first * n, re, im);
    for (std::size_t k = 0; k < kBinGroup && first + k < binCount; ++k) {
      const double power = (re[k] * re[k] + im[k] * im[k]) * 2.0 / (windowPower * nd);
      (bins.mains[first + k] ? mainsSum : bandSum) += power;
    }
  }
  rms.mains = std::sqrt(mainsSum);
  rms.band = std::sqrt(bandSum);
  return rms;
}

}  // namespace

namespace detail {

EegQualitySpectrum eegQualitySpectrum(std::span<const double> microvolts, double mean, double slope,
                                      double c, EegQualitySums sums) {
  GroupSums groupSums = groupSumsPlain;
#if defined(__SSE2__) || defined(_M_X64)
  if (sums == EegQualitySums::twoLanes) groupSums = groupSumsSse2;
#endif
  if (sums == EegQualitySums::fastest) groupSums = fastestGroupSums();
  const SpectralRms rms = spectralRms(EegSignalQualityAnalyzer::instance().profile(), microvolts,
                                      mean, slope, c, groupSums);
  return {rms.mains, rms.band};
}

}  // namespace detail

EegElectrodeContactEstimate estimateElectrodeContact(EegSignalQualityStatus status) {
  switch (status) {
    case EegSignalQualityStatus::good:
      return EegElectrodeContactEstimate::stable;
    case EegSignalQualityStatus::excessiveNoise:
      return EegElectrodeContactEstimate::unstable;
    case EegSignalQualityStatus::flatline:
    case EegSignalQualityStatus::clipping:
    case EegSignalQualityStatus::detached:
      return EegElectrodeContactEstimate::checkElectrode;
    case EegSignalQualityStatus::waiting:
    case EegSignalQualityStatus::stale:
    case EegSignalQualityStatus::packetGap:
      break;
  }
  return EegElectrodeContactEstimate::waiting;
}

Json EegSignalQualityProfile::toJson() const {
  Json json = Json::object();
  json["version"] = version;
  json["minimumSamples"] = minimumSamples;
  json["staleAfterMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(staleAfter).count();
  json["flatlineStdUv"] = flatlineStdUv;
  json["clippingCountMagnitude"] = clippingCountMagnitude;
  json["detachedOffsetFraction"] = detachedOffsetFraction;
  json["detachedDriftUvPerSecond"] = detachedDriftUvPerSecond;
  json["detachedMainsUv"] = detachedMainsUv;
  json["weakMainsUv"] = weakMainsUv;
  json["weakBandUv"] = weakBandUv;
  json["bandHz"] = Json::array({bandLowerHz, bandUpperHz});
  json["mainsHz"] = Json::array({mainsHz[0], mainsHz[1]});
  json["mainsHalfWidthHz"] = mainsHalfWidthHz;
  Json states = Json::object();
  states["good"] = "normal";
  states["excessiveNoise"] = "weak";
  states["detached|flatline|clipping"] = "not attached";
  json["states"] = states;
  return json;
}

const EegSignalQualityAnalyzer& EegSignalQualityAnalyzer::instance() {
  static const EegSignalQualityAnalyzer analyzer;
  return analyzer;
}

EegChannelQuality EegSignalQualityAnalyzer::analyze(Micros age, bool hasDiscontinuity,
                                                    std::span<const double> x,
                                                    std::span<const std::int32_t> counts) const {
  const auto& p = profile_;
  const std::size_t n = x.size();
  if (n == 0) return {EegSignalQualityStatus::waiting};
  const double nd = static_cast<double>(n);

  double sum = 0.0;
  for (double v : x) sum += v;
  const double mean = sum / nd;
  double squares = 0.0;
  for (double v : x) squares += (v - mean) * (v - mean);
  const double sd = std::sqrt(squares / nd);

  std::size_t clipped = 0;
  for (std::int32_t count : counts) {
    if (std::llabs(static_cast<long long>(count)) >= p.clippingCountMagnitude) ++clipped;
  }

  const double c = (nd - 1.0) / 2.0;
  double covariance = 0.0;
  double spread = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double offset = static_cast<double>(k) - c;
    covariance += (x[k] - mean) * offset;
    spread += offset * offset;
  }
  const double slope = spread == 0.0 ? 0.0 : covariance / spread;
  const double drift = std::abs(p.sampleRateHz * slope);

  using S = EegSignalQualityStatus;
  if (age > p.staleAfter) return {S::stale};
  if (hasDiscontinuity) return {S::packetGap};
  if (clipped > 0) return {S::clipping};
  if (n < static_cast<std::size_t>(p.minimumSamples)) return {S::waiting};
  if (sd <= p.flatlineStdUv) return {S::flatline};
  if (std::abs(mean) >= p.detachedOffsetFraction * p.fullScaleMicrovolts ||
      drift >= p.detachedDriftUvPerSecond) {
    return {S::detached};
  }
  // The spectral test is the costly one; nothing before this point depends on it.
  static const GroupSums groupSums = fastestGroupSums();
  const SpectralRms rms = spectralRms(p, x, mean, slope, c, groupSums);
  if (rms.mains >= p.detachedMainsUv) return {S::detached};
  if (rms.mains >= p.weakMainsUv) return {S::excessiveNoise};
  if (rms.band >= p.weakBandUv) return {S::excessiveNoise};
  return {S::good};
}

}  // namespace sm
