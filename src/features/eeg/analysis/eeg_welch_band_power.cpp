#include "features/eeg/analysis/eeg_welch_band_power.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <string>

#include "core/errors.h"

namespace sm {
namespace {

// Supported bands may reach the analysed limit up to this much above it.
constexpr double kBandLimitTolerance = 1e-12;

// A segment whose detrended energy is at most this share of its own energy holds nothing but the
// rounding left by removing its line: it was constant or linear. That rounding leaves shares of
// about 1e-28 and below; the smallest real change the headset can show (one count on a
// full-scale offset) leaves about 3e-17.
constexpr double kResidueEnergyShare = 1e-24;

// Two bins side by side. GCC and Clang make it a vector type, so one instruction does both
// lanes (as a plain pair, GCC's code runs at half the speed); elsewhere it is a plain pair.
// Either way each lane gets exactly the scalar IEEE operation, so the lanes give the same bits
// as bins computed one at a time.
#if defined(__GNUC__)
typedef double BinPair __attribute__((vector_size(16)));
#else
struct BinPair {
  double lane[2];
  double operator[](int i) const { return lane[i]; }
  friend BinPair operator+(BinPair a, BinPair b) {
    return {a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]};
  }
  friend BinPair operator-(BinPair a, BinPair b) {
    return {a.lane[0] - b.lane[0], a.lane[1] - b.lane[1]};
  }
  friend BinPair operator*(BinPair a, BinPair b) {
    return {a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]};
  }
};
#endif

// Four bins side by side, for processors with 256-bit registers (AVX). Only GCC and Clang on
// x86 build that form, in a function of its own chosen at run time. Not on Windows: there GCC
// cannot align the stack for spilled 256-bit registers. AVX has no fused multiply-add and the
// build forbids contracting, so the lanes still get the plain scalar operations.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define SM_WELCH_WIDE 1
typedef double BinQuad __attribute__((vector_size(32)));
#define SM_WIDE_TARGET __attribute__((target("avx")))
#else
#define SM_WELCH_WIDE 0
#endif

#if defined(__GNUC__)
#define SM_UNROLLED _Pragma("GCC unroll 4")
#define SM_INLINED inline __attribute__((always_inline))
#else
#define SM_UNROLLED
#define SM_INLINED inline
#endif

std::atomic<bool> wideTransformAllowed{true};

// How one form of the transform works through the bins: Lanes bins per vector V, Vectors
// vectors per pass over the samples (so every pass forms the phasors of Lanes x Vectors bins),
// Rows segments per tile (so every phasor loaded serves that many segments). The loops over
// vectors and segments are unrolled so that the sums stay in registers.
template <class V, int LanesPerVector, int VectorsPerPass, int RowsPerTile>
struct TransformShape {
  using Vector = V;
  static constexpr int kLanes = LanesPerVector;
  static constexpr int kVectors = VectorsPerPass;
  static constexpr int kRows = RowsPerTile;
  static constexpr int kBinsPerPass = LanesPerVector * VectorsPerPass;
};
using PlainShape = TransformShape<BinPair, 2, 2, 2>;
#if SM_WELCH_WIDE
using WideShape = TransformShape<BinQuad, 4, 2, 3>;
#endif

// The helpers hand vectors back through references: a wide vector returned by value from a
// function built for the plain target would change the calling convention. The copies go
// through locals, so that the vectors they come from or go to can stay in registers.

// For the phasor tables: they sit in std::vector storage, which operator new aligns to 16 bytes
// here, and every vector in them starts on a multiple of 16 bytes. Telling the compiler so lets
// the plain form multiply straight from memory.
template <class V>
SM_INLINED void loadAlignedLanes(V& v, const double* from) {
#if defined(__GNUC__) && __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16
  from = static_cast<const double*>(__builtin_assume_aligned(from, 16));
#endif
  V lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  v = lanes;
}

template <class V>
SM_INLINED void loadLanes(V& v, const double* from) {
  V lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  v = lanes;
}

template <class V>
SM_INLINED void storeLanes(double* to, const V& v) {
  const V lanes = v;
  std::memcpy(to, &lanes, sizeof lanes);
}

template <class Shape>
SM_INLINED void splat(typename Shape::Vector& v, double x) {
  if constexpr (Shape::kLanes == 2) {
    v = typename Shape::Vector{x, x};
  } else {
    v = typename Shape::Vector{x, x, x, x};
  }
}

EegWelchBandPowerResult emptyResult(bool windowComplete, const EegWelchProfile& profile) {
  EegWelchBandPowerResult result;
  result.windowComplete = windowComplete;
  for (const auto& band : profile.bands()) result.bandValues.push_back({band, std::nullopt});
  return result;
}

// Removes the least-squares line from x[0..n-1] and applies the window, into d. Returns false
// when what is left is only the rounding residue of the removed line. A segment whose energy
// overflows (magnitudes far beyond any signal) is never taken for residue.
bool detrendAndWindow(const double* x, int n, const std::vector<double>& window, double* d) {
  const double c = (n - 1) / 2.0;
  const std::int64_t n64 = n;
  const double denominator = static_cast<double>(n64 * (n64 * n64 - 1)) / 12.0;
  double weighted = 0.0;
  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    weighted += (j - c) * x[j];
    sum += x[j];
  }
  const double slope = weighted / denominator;
  const double mean = sum / n;
  double energy = 0.0;
  double residueEnergy = 0.0;
  for (int k = 0; k < n; ++k) {
    const double residue = x[k] - (slope * (k - c) + mean);
    d[k] = residue * window[k];
    energy += x[k] * x[k];
    residueEnergy += residue * residue;
  }
  return !(std::isfinite(energy) && residueEnergy <= kResidueEnergyShare * energy);
}

bool unpairedBin(int bin, int n) {
  return bin == 0 || (n % 2 == 0 && bin == n / 2);
}

// The densities of rows firstRow..firstRow+Rows-1 at the group of bins that starts at firstBin,
// from that group's phasors (Shape::kBinsPerPass per sample).
template <class Shape, int Rows>
SM_INLINED void densityTile(const double* rows, int firstRow, int n, int firstBin, double scale,
                            const double* phasorsRe, const double* phasorsIm, double* densities) {
  using V = typename Shape::Vector;
  constexpr int kVectors = Shape::kVectors;
  constexpr int kBins = Shape::kBinsPerPass;
  const std::size_t length = static_cast<std::size_t>(n);
  const double* d = &rows[static_cast<std::size_t>(firstRow) * length];
  V sumRe[Rows][kVectors] = {};
  V sumIm[Rows][kVectors] = {};
  for (std::size_t j = 0; j < length; ++j) {
    const double* re = &phasorsRe[j * kBins];
    const double* im = &phasorsIm[j * kBins];
    SM_UNROLLED
    for (int t = 0; t < Rows; ++t) {
      V dj;
      splat<Shape>(dj, d[static_cast<std::size_t>(t) * length + j]);
      SM_UNROLLED
      for (int p = 0; p < kVectors; ++p) {
        V phasorRe;
        V phasorIm;
        const std::size_t lane0 = static_cast<std::size_t>(p) * Shape::kLanes;
        loadAlignedLanes(phasorRe, re + lane0);
        loadAlignedLanes(phasorIm, im + lane0);
        sumRe[t][p] = sumRe[t][p] + dj * phasorRe;
        sumIm[t][p] = sumIm[t][p] + dj * phasorIm;
      }
    }
  }
  const int bins = n / 2 + 1;
  for (int t = 0; t < Rows; ++t) {
    double* out =
        &densities[static_cast<std::size_t>(firstRow + t) * static_cast<std::size_t>(bins)];
    for (int l = 0; l < kBins && firstBin + l < bins; ++l) {
      const double re = sumRe[t][l / Shape::kLanes][l % Shape::kLanes];
      const double im = sumIm[t][l / Shape::kLanes][l % Shape::kLanes];
      double power = (re * re + im * im) * scale;
      if (!unpairedBin(firstBin + l, n)) power *= 2.0;
      out[firstBin + l] = power;
    }
  }
}

// The one-sided density of each of rowCount detrended, windowed segments of n samples (stored
// one after another in rows), bins 0..n/2 of row r at densities[r * (n/2 + 1) + bin]. Each bin's
// DFT rotates a unit phasor once per sample. A bin's phasor sequence does not depend on the
// segment, so each group of bins computes its phasors once, side by side, and every segment
// then sums against them; every bin of every segment still sees the same operations on the
// same operands in the same order as a bin computed alone, whatever the shape.
template <class Shape>
SM_INLINED void oneSidedDensitiesAs(const double* rows, int rowCount, int n, double scale,
                                    double* phasorsRe, double* phasorsIm, double* densities) {
  using V = typename Shape::Vector;
  constexpr int kLanes = Shape::kLanes;
  constexpr int kVectors = Shape::kVectors;
  constexpr int kBins = Shape::kBinsPerPass;
  const int bins = n / 2 + 1;
  for (int first = 0; first < bins; first += kBins) {
    V rotationCos[kVectors];
    V rotationSin[kVectors];
    V phasorRe[kVectors];
    V phasorIm[kVectors];
    for (int p = 0; p < kVectors; ++p) {
      double cosines[kLanes];
      double sines[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        // Bins past n/2 only fill the last group; their lanes are computed and dropped.
        const double angle = (first + kLanes * p + l) * (-2.0 * std::numbers::pi) / n;
        cosines[l] = std::cos(angle);
        sines[l] = std::sin(angle);
      }
      loadLanes(rotationCos[p], cosines);
      loadLanes(rotationSin[p], sines);
      splat<Shape>(phasorRe[p], 1.0);
      splat<Shape>(phasorIm[p], 0.0);
    }
    for (int j = 0; j < n; ++j) {
      double* re = &phasorsRe[static_cast<std::size_t>(j) * kBins];
      double* im = &phasorsIm[static_cast<std::size_t>(j) * kBins];
      SM_UNROLLED
      for (int p = 0; p < kVectors; ++p) {
        const std::size_t lane0 = static_cast<std::size_t>(p) * kLanes;
        storeLanes(re + lane0, phasorRe[p]);
        storeLanes(im + lane0, phasorIm[p]);
        const V nextRe = phasorRe[p] * rotationCos[p] - phasorIm[p] * rotationSin[p];
        phasorIm[p] = phasorRe[p] * rotationSin[p] + phasorIm[p] * rotationCos[p];
        phasorRe[p] = nextRe;
      }
    }
    int r = 0;
    for (; r + Shape::kRows <= rowCount; r += Shape::kRows) {
      densityTile<Shape, Shape::kRows>(rows, r, n, first, scale, phasorsRe, phasorsIm, densities);
    }
    if constexpr (Shape::kRows > 2) {
      for (; r + 2 <= rowCount; r += 2) {
        densityTile<Shape, 2>(rows, r, n, first, scale, phasorsRe, phasorsIm, densities);
      }
    }
    for (; r < rowCount; ++r) {
      densityTile<Shape, 1>(rows, r, n, first, scale, phasorsRe, phasorsIm, densities);
    }
  }
}

void plainDensities(const double* rows, int rowCount, int n, double scale, double* phasorsRe,
                    double* phasorsIm, double* densities) {
  oneSidedDensitiesAs<PlainShape>(rows, rowCount, n, scale, phasorsRe, phasorsIm, densities);
}

#if SM_WELCH_WIDE
SM_WIDE_TARGET void wideDensities(const double* rows, int rowCount, int n, double scale,
                                  double* phasorsRe, double* phasorsIm, double* densities) {
  oneSidedDensitiesAs<WideShape>(rows, rowCount, n, scale, phasorsRe, phasorsIm, densities);
}

bool processorRunsWideForm() {
  static const bool supported = __builtin_cpu_supports("avx") != 0;
  return supported;
}

bool wideFormRuns() {
  return wideTransformAllowed.load(std::memory_order_relaxed) && processorRunsWideForm();
}
#endif

// The buffers of one analysis, kept by each thread between its analyses: at 250 Hz they hold
// about 350 KB, which the allocator would otherwise hand back to the system and fault in again
// on every run.
struct Workspace {
  std::vector<double> rows;  // detrended, windowed segments, one after another
  std::vector<double> densities;
  std::vector<double> phasorsRe;
  std::vector<double> phasorsIm;
};

void oneSidedDensities(Workspace& work, int rowCount, int n, double sampleRateHz,
                       double windowPower) {
  const double scale = 1.0 / (sampleRateHz * windowPower);
#if SM_WELCH_WIDE
  constexpr int kMostBinsPerPass = std::max(PlainShape::kBinsPerPass, WideShape::kBinsPerPass);
#else
  constexpr int kMostBinsPerPass = PlainShape::kBinsPerPass;
#endif
  const std::size_t phasorCount = static_cast<std::size_t>(n) * kMostBinsPerPass;
  work.phasorsRe.resize(phasorCount);
  work.phasorsIm.resize(phasorCount);
  work.densities.resize(static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(n / 2 + 1));
#if SM_WELCH_WIDE
  if (wideFormRuns()) {
    wideDensities(work.rows.data(), rowCount, n, scale, work.phasorsRe.data(),
                  work.phasorsIm.data(), work.densities.data());
    return;
  }
#endif
  plainDensities(work.rows.data(), rowCount, n, scale, work.phasorsRe.data(), work.phasorsIm.data(),
                 work.densities.data());
}

// What one channel contributes to the shared transform: its usable segments, in order.
struct ChannelSegments {
  int used = 0;           // segments averaged, residue-only ones included
  std::vector<int> rows;  // the rows of the transform that belong to this channel, in order
};

EegWelchBandPowerResult finishedResult(bool windowComplete, int used,
                                       const std::vector<double>& accumulator,
                                       const EegWelchProfile& profile) {
  const double fs = profile.sampleRateHz();
  const int n = profile.segmentSampleCount();
  EegWelchBandPowerResult result;
  result.windowComplete = windowComplete;
  result.usedSegmentCount = used;
  result.frequenciesHz.resize(accumulator.size());
  result.powerSpectralDensity.resize(accumulator.size());
  for (std::size_t j = 0; j < accumulator.size(); ++j) {
    result.powerSpectralDensity[j] = accumulator[j] / used;
    result.frequenciesHz[j] = static_cast<double>(j) * fs / n;
  }

  const double limitHz = std::min(fs / 2.0, profile.maximumAnalyzedFrequencyHz());
  const double binWidth = fs / n;
  std::vector<std::optional<double>> powers;
  double total = 0.0;
  for (const auto& band : profile.bands()) {
    if (!(band.upperHz <= limitHz + kBandLimitTolerance)) {
      powers.emplace_back(std::nullopt);
      continue;
    }
    double power = 0.0;
    for (std::size_t k = 0; k < result.frequenciesHz.size(); ++k) {
      if (band.contains(result.frequenciesHz[k])) {
        power += result.powerSpectralDensity[k] * binWidth;
      }
    }
    powers.emplace_back(power);
    total += power;
  }
  const bool usableTotal = std::isfinite(total) && total > 0.0;
  for (std::size_t b = 0; b < profile.bands().size(); ++b) {
    std::optional<double> percent;
    if (usableTotal && powers[b]) percent = (*powers[b] / total) * 100.0;
    result.bandValues.push_back({profile.bands()[b], percent});
  }
  return result;
}

std::vector<EegWelchBandPowerResult> computeBandPowers(
    std::span<const std::span<const double>> channels,
    const std::vector<bool>& discontinuitiesBefore, const EegWelchProfile& profile) {
  for (const auto& samples : channels) {
    if (samples.size() != discontinuitiesBefore.size()) {
      throw ArgumentError("discontinuitiesBefore length must match samplesMicrovolts length");
    }
  }
  const std::size_t rolling = static_cast<std::size_t>(profile.rollingWindowSampleCount());
  const bool windowComplete = discontinuitiesBefore.size() >= rolling;
  const std::size_t length = std::min(discontinuitiesBefore.size(), rolling);
  const std::size_t offset = discontinuitiesBefore.size() - length;
  const int n = profile.segmentSampleCount();
  if (length < static_cast<std::size_t>(n)) {
    return std::vector<EegWelchBandPowerResult>(channels.size(),
                                                emptyResult(windowComplete, profile));
  }

  std::vector<int> breaks(length + 1, 0);  // true flags among positions 0..i-1
  for (std::size_t i = 0; i < length; ++i) {
    breaks[i + 1] = breaks[i] + (discontinuitiesBefore[offset + i] ? 1 : 0);
  }
  const std::vector<double> window = periodicHannWindow(n);
  double windowPower = 0.0;
  for (double w : window) windowPower += w * w;

  const std::size_t hop = static_cast<std::size_t>(profile.hopSampleCount());
  const std::size_t segmentLength = static_cast<std::size_t>(n);
  std::vector<ChannelSegments> segments(channels.size());
  thread_local Workspace work;
  std::vector<double>& rows = work.rows;
  rows.clear();
  int rowCount = 0;
  std::vector<int> bad(length + 1, 0);  // non-finite samples among positions 0..i-1
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const double* x = channels[c].data() + offset;
    for (std::size_t i = 0; i < length; ++i) bad[i + 1] = bad[i] + (std::isfinite(x[i]) ? 0 : 1);
    for (std::size_t s = 0; s + segmentLength <= length; s += hop) {
      // A break on the segment's first sample lies before the segment and does not count.
      if (breaks[s + segmentLength] - breaks[s + 1] > 0) continue;
      if (bad[s + segmentLength] - bad[s] > 0) continue;
      rows.resize(rows.size() + segmentLength);
      if (detrendAndWindow(x + s, n, window, &rows[rows.size() - segmentLength])) {
        segments[c].rows.push_back(rowCount++);
      } else {
        rows.resize(rows.size() - segmentLength);  // adds no power, but counts as used
      }
      ++segments[c].used;
    }
  }

  const std::size_t bins = static_cast<std::size_t>(n / 2) + 1;
  oneSidedDensities(work, rowCount, n, profile.sampleRateHz(), windowPower);
  const std::vector<double>& densities = work.densities;

  std::vector<EegWelchBandPowerResult> results;
  results.reserve(channels.size());
  std::vector<double> accumulator(bins);
  for (const auto& channel : segments) {
    if (channel.used == 0) {
      results.push_back(emptyResult(windowComplete, profile));
      continue;
    }
    std::fill(accumulator.begin(), accumulator.end(), 0.0);
    for (int row : channel.rows) {
      const double* density = &densities[static_cast<std::size_t>(row) * bins];
      for (std::size_t k = 0; k < bins; ++k) accumulator[k] += density[k];
    }
    results.push_back(finishedResult(windowComplete, channel.used, accumulator, profile));
  }
  return results;
}

}  // namespace

const EegBandPowerValue* EegWelchBandPowerResult::band(std::string_view key) const {
  for (const auto& value : bandValues) {
    if (value.band.key == key) return &value;
  }
  return nullptr;
}

std::vector<double> periodicHannWindow(int length) {
  if (length <= 0) throw ArgumentError("length", "must be greater than 0");
  std::vector<double> w(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / length);
  }
  return w;
}

void allowEegWelchWideTransform(bool allowed) {
  wideTransformAllowed.store(allowed, std::memory_order_relaxed);
}

bool eegWelchWideTransformAvailable() {
#if SM_WELCH_WIDE
  return processorRunsWideForm();
#else
  return false;
#endif
}

EegWelchBandPowerResult computeEegWelchBandPower(const std::vector<double>& samplesMicrovolts,
                                                 const std::vector<bool>& discontinuitiesBefore,
                                                 const EegWelchProfile& profile) {
  const std::span<const double> channel(samplesMicrovolts);
  return computeBandPowers(std::span(&channel, 1), discontinuitiesBefore, profile).front();
}

std::vector<EegWelchBandPowerResult> computeEegWelchBandPowers(
    const std::vector<std::vector<double>>& channelSamples,
    const std::vector<bool>& discontinuitiesBefore, const EegWelchProfile& profile) {
  const std::vector<std::span<const double>> channels(channelSamples.begin(), channelSamples.end());
  return computeBandPowers(channels, discontinuitiesBefore, profile);
}

}  // namespace sm
