#include "features/eeg/analysis/eeg_welch_band_power.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "core/errors.h"

namespace sm {
namespace {

// Supported bands may reach the analysed limit up to this much above it.
constexpr double kBandLimitTolerance = 1e-12;

EegWelchBandPowerResult emptyResult(bool windowComplete, const EegWelchProfile& profile) {
  EegWelchBandPowerResult result;
  result.windowComplete = windowComplete;
  for (const auto& band : profile.bands()) result.bandValues.push_back({band, std::nullopt});
  return result;
}

// Removes the least-squares line from x[0..n-1] and applies the window, into d.
void detrendAndWindow(const double* x, int n, const std::vector<double>& window,
                      std::vector<double>& d) {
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
  for (int k = 0; k < n; ++k) d[k] = (x[k] - (slope * (k - c) + mean)) * window[k];
}

// Adds the one-sided density of d to the accumulator, bin by bin, by a direct DFT whose phasor
// is rotated once per sample.
void accumulateOneSidedDensity(const std::vector<double>& d, double sampleRateHz,
                               double windowPower, std::vector<double>& accumulator) {
  const int n = static_cast<int>(d.size());
  const double scale = 1.0 / (sampleRateHz * windowPower);
  const int half = n / 2;
  for (int bin = 0; bin <= half; ++bin) {
    const double angle = bin * (-2.0 * std::numbers::pi) / n;
    const double rotationCos = std::cos(angle);
    const double rotationSin = std::sin(angle);
    double phasorRe = 1.0;
    double phasorIm = 0.0;
    double re = 0.0;
    double im = 0.0;
    for (int j = 0; j < n; ++j) {
      re += d[j] * phasorRe;
      im += d[j] * phasorIm;
      const double nextRe = phasorRe * rotationCos - phasorIm * rotationSin;
      phasorIm = phasorRe * rotationSin + phasorIm * rotationCos;
      phasorRe = nextRe;
    }
    double power = (re * re + im * im) * scale;
    const bool unpaired = bin == 0 || (n % 2 == 0 && bin == half);
    if (!unpaired) power *= 2.0;
    accumulator[bin] += power;
  }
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

EegWelchBandPowerResult computeEegWelchBandPower(const std::vector<double>& samplesMicrovolts,
                                                 const std::vector<bool>& discontinuitiesBefore,
                                                 const EegWelchProfile& profile) {
  if (samplesMicrovolts.size() != discontinuitiesBefore.size()) {
    throw ArgumentError("discontinuitiesBefore length must match samplesMicrovolts length");
  }
  const std::size_t rolling = static_cast<std::size_t>(profile.rollingWindowSampleCount());
  const bool windowComplete = samplesMicrovolts.size() >= rolling;
  const std::size_t length = std::min(samplesMicrovolts.size(), rolling);
  const std::size_t offset = samplesMicrovolts.size() - length;
  const int n = profile.segmentSampleCount();
  if (length < static_cast<std::size_t>(n)) return emptyResult(windowComplete, profile);

  const double* x = samplesMicrovolts.data() + offset;
  std::vector<int> breaks(length + 1, 0);  // true flags among positions 0..i-1
  std::vector<int> bad(length + 1, 0);     // non-finite samples among positions 0..i-1
  for (std::size_t i = 0; i < length; ++i) {
    breaks[i + 1] = breaks[i] + (discontinuitiesBefore[offset + i] ? 1 : 0);
    bad[i + 1] = bad[i] + (std::isfinite(x[i]) ? 0 : 1);
  }

  const std::vector<double> window = periodicHannWindow(n);
  double windowPower = 0.0;
  for (double w : window) windowPower += w * w;
  const double fs = profile.sampleRateHz();
  std::vector<double> accumulator(static_cast<std::size_t>(n / 2 + 1), 0.0);
  std::vector<double> segment(static_cast<std::size_t>(n));
  int used = 0;
  const std::size_t hop = static_cast<std::size_t>(profile.hopSampleCount());
  const std::size_t segmentLength = static_cast<std::size_t>(n);
  for (std::size_t s = 0; s + segmentLength <= length; s += hop) {
    // A break on the segment's first sample lies before the segment and does not count.
    if (breaks[s + segmentLength] - breaks[s + 1] > 0) continue;
    if (bad[s + segmentLength] - bad[s] > 0) continue;
    detrendAndWindow(x + s, n, window, segment);
    accumulateOneSidedDensity(segment, fs, windowPower, accumulator);
    ++used;
  }
  if (used == 0) return emptyResult(windowComplete, profile);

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
      powers.push_back(std::nullopt);
      continue;
    }
    double power = 0.0;
    for (std::size_t k = 0; k < result.frequenciesHz.size(); ++k) {
      if (band.contains(result.frequenciesHz[k])) {
        power += result.powerSpectralDensity[k] * binWidth;
      }
    }
    powers.push_back(power);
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

}  // namespace sm
