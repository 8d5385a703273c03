#include "features/eeg/analysis/eeg_welch_band_power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "features/eeg/analysis/eeg_rolling_welch_analyzer.h"

namespace sm {
namespace {

const EegWelchProfile kProfile(250.0);

std::vector<double> sine(int count, double frequencyHz, double amplitude, double rate = 250.0) {
  std::vector<double> x(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    x[i] = amplitude * std::sin(2.0 * std::numbers::pi * frequencyHz * i / rate + 0.3);
  }
  return x;
}

std::vector<double> noise(int count, unsigned seed, double sigma = 10.0) {
  std::mt19937 random(seed);
  std::normal_distribution<double> d(0.0, sigma);
  std::vector<double> x(static_cast<std::size_t>(count));
  for (auto& v : x) v = d(random);
  return x;
}

std::vector<bool> noBreaks(std::size_t count) {
  return std::vector<bool>(count, false);
}

EegWelchBandPowerResult welch(const std::vector<double>& x,
                              const EegWelchProfile& profile = kProfile) {
  return computeEegWelchBandPower(x, noBreaks(x.size()), profile);
}

std::string strongestBand(const EegWelchBandPowerResult& result) {
  std::string key;
  double best = -1.0;
  for (const auto& value : result.bandValues) {
    if (value.relativePercent && *value.relativePercent > best) {
      best = *value.relativePercent;
      key = value.band.key;
    }
  }
  return key;
}

template <class Fn>
std::string errorTextOf(Fn fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

TEST(EegWelchBandPowerTest, ATenHertzSinePutsAlmostAllPowerInAlpha) {
  const auto result = welch(sine(2000, 10.0, 20.0));
  ASSERT_EQ(result.usedSegmentCount, 7);
  ASSERT_NE(result.band("alpha"), nullptr);
  EXPECT_GT(*result.band("alpha")->relativePercent, 99.0);
  double total = 0.0;
  for (const auto& value : result.bandValues) total += *value.relativePercent;
  EXPECT_NEAR(total, 100.0, 1e-9);
  EXPECT_EQ(result.band("mu"), nullptr);

  ASSERT_EQ(result.frequenciesHz.size(), 251u);
  EXPECT_EQ(result.frequenciesHz[1], 0.5);
  EXPECT_EQ(result.frequenciesHz.back(), 125.0);
  EXPECT_EQ(result.powerSpectralDensity.size(), 251u);
}

TEST(EegWelchBandPowerTest, BandEdgesFollowTheIncludeUpperRule) {
  EXPECT_EQ(strongestBand(welch(sine(2000, 30.0, 10.0))), "gamma");  // beta excludes 30
  EXPECT_EQ(strongestBand(welch(sine(2000, 45.0, 10.0))), "gamma");  // gamma includes 45
  EXPECT_EQ(strongestBand(welch(sine(2000, 29.5, 10.0))), "beta");
  EXPECT_EQ(strongestBand(welch(sine(2000, 2.0, 10.0))), "delta");
  EXPECT_EQ(strongestBand(welch(sine(2000, 6.0, 10.0))), "theta");
}

TEST(EegWelchBandPowerTest, CountsSegmentsOverTheLastRollingWindow) {
  struct Case {
    int samples;
    int segments;
    bool complete;
  } cases[] = {{499, 0, false},  {500, 1, false}, {750, 2, false},
               {1999, 6, false}, {2000, 7, true}, {2600, 7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const auto result = welch(noise(c.samples, 3));
    EXPECT_EQ(result.usedSegmentCount, c.segments);
    EXPECT_EQ(result.windowComplete, c.complete);
    EXPECT_EQ(result.frequenciesHz.empty(), c.segments == 0);
    ASSERT_EQ(result.bandValues.size(), 5u);
    for (const auto& value : result.bandValues) {
      EXPECT_EQ(value.relativePercent.has_value(), c.segments > 0);
    }
  }
  // Only the newest 2000 samples count: what came before them does not change the result.
  auto longer = noise(2600, 4);
  const std::vector<double> tail(longer.end() - 2000, longer.end());
  for (int i = 0; i < 600; ++i) longer[i] = 1e9;
  EXPECT_EQ(welch(longer).powerSpectralDensity, welch(tail).powerSpectralDensity);
}

TEST(EegWelchBandPowerTest, ABreakOrANonFiniteSampleDropsOnlyTheSegmentsThatHoldIt) {
  const auto x = noise(2000, 5);
  struct Case {
    int breakAt;  // -1: none
    int nanAt;    // -1: none
    int segments;
  } cases[] = {
      {0, -1, 7},     // a break before the window's first sample does not count
      {260, -1, 5},   // inside the segments starting at 0 and 250
      {250, -1, 6},   // the first sample of the segment at 250: only the one at 0 is hit
      {1999, -1, 6},  // only the last segment holds it
      {-1, 10, 6},   {-1, 1999, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.breakAt) + " " + std::to_string(c.nanAt));
    auto samples = x;
    auto flags = noBreaks(samples.size());
    if (c.breakAt >= 0) flags[c.breakAt] = true;
    if (c.nanAt >= 0) samples[c.nanAt] = NAN;
    const auto result = computeEegWelchBandPower(samples, flags, kProfile);
    EXPECT_EQ(result.usedSegmentCount, c.segments);
    for (double p : result.powerSpectralDensity) EXPECT_TRUE(std::isfinite(p));
  }
  // Breaks in every segment: the empty result.
  auto flags = noBreaks(2000);
  for (int i = 100; i < 2000; i += 250) flags[i] = true;
  const auto broken = computeEegWelchBandPower(x, flags, kProfile);
  EXPECT_EQ(broken.usedSegmentCount, 0);
  EXPECT_TRUE(broken.windowComplete);
  EXPECT_TRUE(broken.powerSpectralDensity.empty());
}

// Sum over j of the detrended, windowed segment squared, over the window's power: what the
// one-sided density must integrate to, by Parseval.
double windowedPower(const std::vector<double>& x, int start, int n) {
  const auto w = periodicHannWindow(n);
  double s2 = 0.0;
  for (double v : w) s2 += v * v;
  double sxx = 0.0, sx = 0.0, sjx = 0.0, sj = 0.0, sjj = 0.0;
  for (int j = 0; j < n; ++j) {
    sx += x[start + j];
    sj += j;
    sjx += j * x[start + j];
    sjj += static_cast<double>(j) * j;
  }
  const double slope = (n * sjx - sj * sx) / (n * sjj - sj * sj);
  const double intercept = (sx - slope * sj) / n;
  for (int j = 0; j < n; ++j) {
    const double d = (x[start + j] - (intercept + slope * j)) * w[j];
    sxx += d * d;
  }
  return sxx / s2;
}

double integrated(const EegWelchBandPowerResult& result) {
  double total = 0.0;
  for (double p : result.powerSpectralDensity) total += p * 0.5;
  return total;
}

TEST(EegWelchBandPowerTest, TheDensityIntegratesToTheSignalsVariance) {
  // Exactly (Parseval) for any input: the mean windowed power of the detrended segments.
  const auto x = noise(2000, 6, 10.0);
  double expected = 0.0;
  for (int s = 0; s <= 1500; s += 250) expected += windowedPower(x, s, 500);
  expected /= 7.0;
  EXPECT_NEAR(integrated(welch(x)), expected, expected * 1e-9);
  // White noise of standard deviation 10 has variance 100; seven segments estimate it to a few
  // percent.
  EXPECT_NEAR(integrated(welch(x)), 100.0, 6.0);
  // Tones on the bin grid: the variance of the sum, A^2 / 2 each; the linear detrend takes a
  // few parts in 10^4 of it.
  std::vector<double> tones = sine(2000, 10.0, 20.0);
  const auto b = sine(2000, 23.5, 5.0), c = sine(2000, 40.0, 3.0);
  for (std::size_t i = 0; i < tones.size(); ++i) tones[i] += b[i] + c[i];
  const double variance = (400.0 + 25.0 + 9.0) / 2.0;
  EXPECT_NEAR(integrated(welch(tones)), variance, variance * 1e-3);
}

TEST(EegWelchBandPowerTest, TheNyquistBinIsNotDoubled) {
  std::vector<double> alternating(500);
  for (int i = 0; i < 500; ++i) alternating[i] = i % 2 == 0 ? 1.0 : -1.0;
  const auto result = welch(alternating);
  // |X| at bin 250 is the window's sum, N/2; S2 = 3N/8; no factor 2.
  EXPECT_NEAR(result.powerSpectralDensity.back(), 250.0 * 250.0 / (250.0 * 187.5), 1e-9);
}

// A constant or linear segment detrends to rounding residue only: a share of about 1e-28 or
// less of the segment's own energy (7e-29 for a constant 12.3456789). Such a segment adds no
// power but still counts, so the spectrum is exactly zero and no band has a relative power.
// The bound, 1e-24 of the energy, sits well above that residue and far below the smallest
// change the headset can show: one ADC count (0.0224 uV) on a full-scale offset is 3e-17.
TEST(EegWelchBandPowerTest, ConstantOrLinearInputHasNoRelativePower) {
  struct Case {
    const char* name;
    double (*sample)(int k);
  } cases[] = {
      {"constant 42 (detrends exactly)", [](int) { return 42.0; }},
      {"constant 12.3456789", [](int) { return 12.3456789; }},
      {"ramp 0.1 k", [](int k) { return 0.1 * k; }},
      {"ramp 3 k - 100", [](int k) { return 3.0 * k - 100.0; }},
      {"falling ramp near full scale", [](int k) { return 187500.0 - 0.37 * k; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x(2000);
    for (int k = 0; k < 2000; ++k) x[k] = c.sample(k);
    const auto result = welch(x);
    EXPECT_EQ(result.usedSegmentCount, 7);
    ASSERT_EQ(result.powerSpectralDensity.size(), 251u);
    for (double p : result.powerSpectralDensity) EXPECT_EQ(p, 0.0);
    for (const auto& value : result.bandValues) EXPECT_FALSE(value.relativePercent.has_value());
  }
  // One count on a full-scale offset is a real signal: it keeps its power.
  std::vector<double> step(2000, -187500.0);
  step[1000] += 0.02235174;
  const auto result = welch(step);
  EXPECT_GT(result.powerSpectralDensity[10], 0.0);
  for (const auto& value : result.bandValues) EXPECT_TRUE(value.relativePercent.has_value());
}

TEST(EegWelchBandPowerTest, BandsAboveTheAnalysedLimitAreUnsupported) {
  const EegWelchProfile profile(80.0);  // limit 40 Hz
  EXPECT_EQ(profile.segmentSampleCount(), 160);
  const auto result = welch(noise(640, 8), profile);
  ASSERT_EQ(result.usedSegmentCount, 7);
  EXPECT_FALSE(result.band("gamma")->relativePercent.has_value());
  double total = 0.0;
  for (const char* key : {"delta", "theta", "alpha", "beta"})
    total += *result.band(key)->relativePercent;
  EXPECT_NEAR(total, 100.0, 1e-9);
}

TEST(EegWelchBandPowerTest, PeriodicHannWindow) {
  const auto w = periodicHannWindow(8);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[4], 1.0);
  EXPECT_NEAR(w[1], w[7], 1e-15);
  EXPECT_NEAR(w[2], 0.5, 1e-15);
  EXPECT_EQ(periodicHannWindow(1), std::vector<double>{0.0});
}

TEST(EegWelchBandPowerTest, ProfileCountsAtTheApplicationRate) {
  EXPECT_EQ(kProfile.segmentSampleCount(), 500);
  EXPECT_EQ(kProfile.overlapSampleCount(), 250);
  EXPECT_EQ(kProfile.hopSampleCount(), 250);
  EXPECT_EQ(kProfile.rollingWindowSampleCount(), 2000);
  EXPECT_EQ(kProfile.bands(), defaultEegFrequencyBands());
  EXPECT_EQ(EegWelchProfile(250.25).segmentSampleCount(), 501);  // halves round away from zero
}

TEST(EegWelchBandPowerTest, ReportsEachValidationFault) {
  using P = EegWelchProfileParameters;
  const auto with = [](auto change) {
    P p;
    change(p);
    return errorTextOf([&] { validateEegWelchProfileParameters(p); });
  };
  const std::string positive = "must be finite and greater than 0";
  EXPECT_EQ(with([](P&) {}), "no error");
  EXPECT_EQ(with([](P& p) { p.sampleRateHz = NAN; }),
            "Invalid argument(s) (sampleRateHz): " + positive);
  EXPECT_EQ(with([](P& p) { p.segmentSeconds = 0.0; }),
            "Invalid argument(s) (segmentSeconds): " + positive);
  EXPECT_EQ(with([](P& p) { p.overlapSeconds = -0.5; }),
            "Invalid argument(s) (overlapSeconds): must be finite and non-negative");
  EXPECT_EQ(with([](P& p) { p.rollingWindowSeconds = INFINITY; }),
            "Invalid argument(s) (rollingWindowSeconds): " + positive);
  EXPECT_EQ(with([](P& p) { p.maximumAnalyzedFrequencyHz = -1.0; }),
            "Invalid argument(s) (maximumAnalyzedFrequencyHz): " + positive);
  EXPECT_EQ(with([](P& p) { p.sampleRateHz = 0.7; }),
            "Invalid argument(s): segmentSeconds must produce at least two samples");
  EXPECT_EQ(with([](P& p) { p.overlapSeconds = 2.0; }),
            "Invalid argument(s): overlapSeconds must produce fewer samples than segmentSeconds");
  EXPECT_EQ(with([](P& p) { p.rollingWindowSeconds = 1.5; }),
            "Invalid argument(s): rollingWindowSeconds must be at least segmentSeconds");
  EXPECT_EQ(with([](P& p) { p.bands.clear(); }), "Invalid argument (bands): must not be empty: []");
  EXPECT_EQ(with([](P& p) { p.bands[3].key = "theta"; }),
            "Invalid argument (bands): keys must be non-empty and unique: \"theta\"");
  EXPECT_EQ(with([](P& p) { p.bands[0].key = ""; }),
            "Invalid argument (bands): keys must be non-empty and unique: \"\"");
  EXPECT_EQ(with([](P& p) { p.bands[2].upperHz = 8.0; }),
            "Invalid argument (bands): band limits must be finite and upperHz must exceed lowerHz: "
            "\"alpha\"");
  EXPECT_EQ(with([](P& p) { p.bands[0].lowerHz = -0.5; }),
            "Invalid argument (bands): band limits must be finite and upperHz must exceed lowerHz: "
            "\"delta\"");
  EXPECT_EQ(with([](P& p) { p.bands[1].lowerHz = 3.5; }),
            "Invalid argument(s): bands must be ordered and must not overlap");
  EXPECT_EQ(with([](P& p) { p.bands[0].includeUpper = true; }),
            "Invalid argument(s): bands must be ordered and must not overlap");
  EXPECT_EQ(errorTextOf([] { EegWelchProfile(0.0); }),
            "Invalid argument(s) (sampleRateHz): " + positive);

  EXPECT_EQ(
      errorTextOf([] {
        computeEegWelchBandPower({1.0, 2.0}, {false}, kProfile);
      }),
      "Invalid argument(s): discontinuitiesBefore length must match samplesMicrovolts length");
  EXPECT_EQ(errorTextOf([] { periodicHannWindow(0); }),
            "Invalid argument(s) (length): must be greater than 0");
  EegRollingWelchAnalyzer analyzer(kProfile);
  EXPECT_EQ(errorTextOf([&] { analyzer.addFrame(std::vector<double>(9, 0.0), false); }),
            "Invalid argument (microvolts.length): must equal channelCount (8): 9");
  EXPECT_EQ(errorTextOf([&] { analyzer.computeChannel(8); }),
            "RangeError (channelIndex): Invalid value: Not in inclusive range 0..7: 8");
  EXPECT_EQ(errorTextOf([&] { analyzer.computeChannel(-1); }),
            "RangeError (channelIndex): Invalid value: Not in inclusive range 0..7: -1");
}

TEST(EegRollingWelchAnalyzerTest, SlidesOverTheWindowAndHandsOutCopies) {
  EegRollingWelchAnalyzer analyzer(kProfile);
  const auto x = noise(2100, 9);
  for (int i = 0; i < 2100; ++i) {
    EegChannelValues frame;
    for (int c = 0; c < 8; ++c) frame[c] = x[i] * (c + 1);
    analyzer.addFrame(frame, i == 1500);
    if (i == 999) {
      EXPECT_EQ(analyzer.fillRatio(), 0.5);
      EXPECT_FALSE(analyzer.isReady());
    }
  }
  EXPECT_EQ(analyzer.sampleCount(), 2000);
  EXPECT_EQ(analyzer.fillRatio(), 1.0);
  EXPECT_TRUE(analyzer.isReady());

  const auto request = analyzer.createWorkRequest();
  const auto own = withOwnFrames(request);
  ASSERT_EQ(own.samples.size(), 8u);
  EXPECT_EQ(own.samples[2].front(), x[100] * 3);
  EXPECT_EQ(own.samples[2].size(), 2000u);
  EXPECT_TRUE(own.discontinuities[1400]);
  EXPECT_EQ(own.discontinuities.size(), 2000u);
  const auto results = runEegWelchWork(request);
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results[2], analyzer.computeChannel(2));
  // The flag at window position 1400 is inside the segments at 1000 and 1250.
  EXPECT_EQ(results[0].usedSegmentCount, 5);

  analyzer.reset();
  EXPECT_EQ(analyzer.sampleCount(), 0);
  EXPECT_EQ(analyzer.computeChannel(0).usedSegmentCount, 0);
  // The request's frames stay as they were while the analyzer goes on, across the moves of its
  // window to fresh storage every few windows.
  const auto later = noise(9000, 4);
  for (int i = 0; i < 9000; ++i) {
    EegChannelValues frame;
    for (int c = 0; c < 8; ++c) frame[c] = later[i] - c;
    analyzer.addFrame(frame, i == 8500);
    if (i == 2600 || i == 8999) {
      const auto after = withOwnFrames(analyzer.createWorkRequest());
      ASSERT_EQ(after.samples[5].size(), 2000u);
      EXPECT_EQ(after.samples[5].front(), later[i - 1999] - 5);
      EXPECT_EQ(after.samples[5].back(), later[i] - 5);
      // Frame 8500 is window position 1500 at the end.
      EXPECT_EQ(std::count(after.discontinuities.begin(), after.discontinuities.end(), true),
                i == 8999 ? 1 : 0);
      EXPECT_EQ(after.discontinuities[1500], i == 8999);
      EXPECT_EQ(runEegWelchWork(after)[5], analyzer.computeChannel(5));
    }
  }
  EXPECT_EQ(withOwnFrames(request).samples, own.samples);
  EXPECT_EQ(withOwnFrames(request).discontinuities, own.discontinuities);
  EXPECT_EQ(runEegWelchWork(request), results);
}

}  // namespace
}  // namespace sm
