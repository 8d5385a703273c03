// Pins the exact output of Welch band power on fixed inputs: every double of every result is
// folded, bit for bit, into a hash. Any change to the arithmetic (order of operations, operands,
// fused multiply-adds) shows up here, so faster forms of the transform must keep these hashes.
// The inputs are built from integers only; the hashes were taken with glibc's libm on x86-64
// (the Hann window and the per-bin rotations come from std::cos and std::sin). Each case runs in
// every form of the transform this processor has, the plain one always.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "features/eeg/analysis/eeg_rolling_welch_analyzer.h"
#include "features/eeg/analysis/eeg_welch_band_power.h"

namespace sm {
namespace {

// splitmix64: the same sequence on every platform.
class IntegerNoise {
 public:
  explicit IntegerNoise(std::uint64_t seed) : state_(seed) {}
  // A roughly bell-shaped value of about unit spread, from integer arithmetic only.
  double next() {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += static_cast<double>(step() >> 11) * 0x1.0p-53;
    return (sum - 2.0) * 1.7;
  }

 private:
  std::uint64_t step() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

// Filtered-looking microvolts: an offset, noise and a slow triangle wave, all exact.
std::vector<double> channelSamples(int count, int channel) {
  IntegerNoise noise(1000 + static_cast<std::uint64_t>(channel));
  std::vector<double> x(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int phase = (i * (channel + 3)) % 200;
    const double triangle = (phase < 100 ? phase : 200 - phase) * 0.25;
    x[static_cast<std::size_t>(i)] = 350.0 * channel - 900.0 + 25.0 * noise.next() + triangle;
  }
  return x;
}

class BitHash {
 public:
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      hash_ ^= (v >> (8 * i)) & 0xFF;
      hash_ *= 0x100000001B3ull;
    }
  }
  void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
  void add(const EegWelchBandPowerResult& r) {
    add(static_cast<std::uint64_t>(r.windowComplete));
    add(static_cast<std::uint64_t>(r.usedSegmentCount));
    for (double f : r.frequenciesHz) add(f);
    for (double p : r.powerSpectralDensity) add(p);
    for (const auto& value : r.bandValues) {
      add(static_cast<std::uint64_t>(value.relativePercent.has_value()));
      if (value.relativePercent) add(*value.relativePercent);
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// The forms of the transform to check: the plain one, and the wide one where it runs.
std::vector<bool> formsToCheck() {
  std::vector<bool> wide{false};
  if (eegWelchWideTransformAvailable()) wide.push_back(true);
  return wide;
}

class EegWelchGoldenTest : public ::testing::Test {
 protected:
  void TearDown() override { allowEegWelchWideTransform(true); }
};

TEST_F(EegWelchGoldenTest, EightChannelRunKeepsItsExactResults) {
  const EegWelchProfile profile(250.0);
  EegWelchWorkRequest request{profile, {}, std::vector<bool>(2300, false)};
  for (int c = 0; c < 8; ++c) request.samples.push_back(channelSamples(2300, c));
  // The window is the last 2000 samples, so input index 300 + k is window position k.
  request.samples[3][300 + 400] = NAN;         // channel 3 loses the segments at 0 and 250
  request.samples[6][300 + 1600] = INFINITY;   // channel 6 loses those at 1250 and 1500
  request.discontinuities[300 + 1100] = true;  // every channel loses those at 750 and 1000
  for (const bool wide : formsToCheck()) {
    SCOPED_TRACE(wide ? "wide form" : "plain form");
    allowEegWelchWideTransform(wide);
    const auto results = runEegWelchWork(request);
    ASSERT_EQ(results.size(), 8u);
    EXPECT_EQ(results[0].usedSegmentCount, 5);
    EXPECT_EQ(results[3].usedSegmentCount, 3);
    EXPECT_EQ(results[6].usedSegmentCount, 3);
    BitHash all;
    for (const auto& r : results) all.add(r);
    EXPECT_EQ(all.value(), 0x393c404d057299e3ull) << std::hex << all.value();
  }
}

TEST_F(EegWelchGoldenTest, OtherSegmentLengthsKeepTheirExactResults) {
  // 160 samples per segment (even, bins to 40 Hz) and 501 (odd: no Nyquist bin).
  struct Case {
    double rate;
    int samples;
    std::uint64_t hash;
  } cases[] = {{80.0, 700, 0x41b5fef25134150aull},
               {250.25, 2100, 0xaf474943c52fa6d9ull},
               {250.0, 620, 0x37d293f84c93bc53ull}};
  for (const bool wide : formsToCheck()) {
    SCOPED_TRACE(wide ? "wide form" : "plain form");
    allowEegWelchWideTransform(wide);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rate);
      const EegWelchProfile profile(c.rate);
      const auto x = channelSamples(c.samples, 5);
      BitHash hash;
      hash.add(computeEegWelchBandPower(x, std::vector<bool>(x.size(), false), profile));
      EXPECT_EQ(hash.value(), c.hash) << std::hex << hash.value();
    }
  }
}

TEST_F(EegWelchGoldenTest, WideFormMatchesThePlainOneBitForBit) {
  if (!eegWelchWideTransformAvailable()) GTEST_SKIP() << "this processor runs the plain form only";
  // One to six channels of seven segments each: every way the segments fall into tiles, with
  // segment lengths that fill the last group of bins fully or in part.
  for (const double rate : {250.0, 80.0, 250.25, 61.0}) {
    const EegWelchProfile profile(rate);
    const int samples = profile.rollingWindowSampleCount();
    for (int channels = 1; channels <= 6; ++channels) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
      std::vector<std::vector<double>> x;
      for (int c = 0; c < channels; ++c) x.push_back(channelSamples(samples, c));
      const std::vector<bool> flags(static_cast<std::size_t>(samples), false);
      BitHash hashes[2];
      for (const bool wide : {false, true}) {
        allowEegWelchWideTransform(wide);
        for (const auto& r : computeEegWelchBandPowers(x, flags, profile)) hashes[wide].add(r);
      }
      EXPECT_EQ(hashes[1].value(), hashes[0].value());
    }
  }
}

}  // namespace
}  // namespace sm
