/*
 * Feeds synthetic PPG blocks to the heart rate estimator and checks the published rate, the
 * history behind it and the handling of outliers. Values are appended one by one, and an analysis
 * step, called directly or by the timer, takes a block once 100 have gathered. The last tests
 * check the detrending and the peak search on their own. Several expectations depend on the order
 * of the blocks, since each accepted rate shifts the mean that judges the next.
 */
#include "features/ppg/ppg_heart_rate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "features/ppg/ppg_console.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

// A PPG block of pulses every periodSamples (50 Hz samples) on a slowly rising level: each beat a
// narrow 1 % crest, the first one at sample 10.
std::vector<double> pulse(double periodSamples, std::size_t count = kPpgHeartRateBlockSize) {
  // At 50 Hz the rate is 3000 / periodSamples: 50 gives 60 beats per minute, 40 gives 75 and 30
  // gives 100. A crest is 200 high and the level climbs 198 over 100 samples, so the drift is as
  // large as the pulse.
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i);
    double beats = 0.0;
    // Runs 10 samples past the end so that a crest just outside the block still adds its rising
    // edge.
    for (double crest = 10.0; crest < static_cast<double>(count) + 10.0; crest += periodSamples) {
      beats += std::exp(-(x - crest) * (x - crest) / 8.0);
    }
    values[i] = 20000.0 * (1.0 + 0.01 * beats) + 2.0 * x;
  }
  return values;
}

// What a sensor without skin contact reads: values scattered over most of its range.
std::vector<double> noise() {
  std::vector<double> values(kPpgHeartRateBlockSize);
  std::uint32_t state = 12345;
  for (auto& value : values) {
    // Unsigned arithmetic wraps at 32 bits, and the fixed seed yields the same values on each run.
    // The shift drops the low bits, which vary least in such a generator; results span 500 to
    // 60499.
    state = state * 1664525U + 1013904223U;
    value = 500.0 + static_cast<double>((state >> 8) % 60000U);
  }
  return values;
}

class PpgHeartRateTest : public ::testing::Test {
 protected:
  // The sink captures this, so TearDown has to put the previous one back before the fixture is
  // destroyed.
  void SetUp() override {
    previous_ = setPpgConsoleSink([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override { setPpgConsoleSink(previous_); }

  void feed(const std::vector<double>& values) {
    for (double value : values) estimator.appendValue(value);
    estimator.analysisStep();
  }

  // Declared before the estimator, so it exists first and is destroyed after it.
  testing::ManualEventLoop loop;
  PpgHeartRateEstimator estimator;
  std::vector<std::string> lines;

 private:
  PpgConsoleSink previous_;
};

TEST_F(PpgHeartRateTest, SyntheticSignals) {
  struct Case {
    std::string name;
    std::vector<double> block;
    double expected;  // 0: no estimate
  };
  for (const auto& [name, block, expected] : {
           Case{"OneHertz", pulse(50), 60.0},
           Case{"OneAndAHalfHertz", pulse(50.0 / 1.5), 90.0},
           Case{"TwoHertz", pulse(25), 120.0},
           Case{"Noise", noise(), 0.0},
           Case{"Flat", std::vector<double>(kPpgHeartRateBlockSize, 30000.0), 0.0},
       }) {
    // A new estimator for each case, as an earlier rate in the history would change the mean or
    // get the next one rejected.
    PpgHeartRateEstimator fresh;
    for (double value : block) fresh.appendValue(value);
    fresh.analysisStep();
    EXPECT_NEAR(fresh.heartRate().get(), expected, 1.0) << name;
    EXPECT_EQ(fresh.history().size(), expected == 0.0 ? 0U : 1U) << name;
  }
}

TEST_F(PpgHeartRateTest, BlocksAreOneHundredValuesAndDoNotOverlap) {
  const auto values = pulse(50, 104);
  // With 99 values the step leaves the buffer alone. The other five make 104; the next step uses
  // the first 100 and discards four.
  for (std::size_t i = 0; i < 99; ++i) estimator.appendValue(values[i]);
  estimator.analysisStep();
  EXPECT_EQ(estimator.analysisValues().size(), 99U);
  EXPECT_EQ(estimator.heartRate().get(), 0.0);
  for (std::size_t i = 99; i < values.size(); ++i) estimator.appendValue(values[i]);
  estimator.analysisStep();
  EXPECT_TRUE(estimator.analysisValues().empty()) << "the values past the first 100 are dropped";
  EXPECT_NEAR(estimator.heartRate().get(), 60.0, 1e-9);
}

TEST_F(PpgHeartRateTest, TheAnalysisTimerTakesABlockEveryHundredMilliseconds) {
  estimator.startAnalysis();
  for (double value : pulse(50)) estimator.appendValue(value);
  loop.advanceBy(99ms);
  EXPECT_EQ(estimator.heartRate().get(), 0.0);
  loop.advanceBy(1ms);
  EXPECT_NEAR(estimator.heartRate().get(), 60.0, 1e-9);
  estimator.stopAnalysis();
}

// The mean of 60 and 75 is 67.5, and 100 lies 32.5 / 67.5 = 48 % away, so it is rejected. The
// fifth rejection in a row replaces the oldest rate but leaves the count at 4, so one more outlier
// is enough to force the next change. Only an accepted rate clears the count.
TEST_F(PpgHeartRateTest, OutliersAreRejectedUntilFiveHaveAccumulated) {
  feed(pulse(50));  // 60
  feed(pulse(40));  // 75: 25 % off the mean, accepted
  ASSERT_EQ(estimator.history(), (std::vector<double>{60, 75}));
  EXPECT_DOUBLE_EQ(estimator.heartRate().get(), 67.5);
  for (int rejection = 1; rejection <= 4; ++rejection) {
    feed(pulse(30));  // 100: 48 % off
    EXPECT_EQ(estimator.outlierCount(), rejection);
    EXPECT_DOUBLE_EQ(estimator.heartRate().get(), 67.5);
  }
  EXPECT_EQ(lines, std::vector<std::string>(4, "HR plus"));
  lines.clear();
  feed(pulse(30));
  EXPECT_EQ(lines, (std::vector<std::string>{"HR plus", "add outlier HR"}));
  EXPECT_EQ(estimator.outlierCount(), 4);
  EXPECT_DOUBLE_EQ(estimator.heartRate().get(), 67.5) << "the mean before the change";
  EXPECT_EQ(estimator.history(), (std::vector<double>{75, 100}));
  feed(pulse(50));  // 60 against a mean of 87.5: rejected, and forced in at once
  EXPECT_EQ(estimator.outlierCount(), 4);
  EXPECT_EQ(estimator.history(), (std::vector<double>{100, 60}));
  // The history {100, 60} has a mean of 80, and 75 is about 6 % away. It joins without pushing out
  // an older rate, so the published mean covers three.
  feed(pulse(40));  // 75 against 80: accepted, the count resets
  EXPECT_EQ(estimator.outlierCount(), 0);
  EXPECT_NEAR(estimator.heartRate().get(), (100.0 + 60 + 75) / 3, 1e-9);
}

TEST_F(PpgHeartRateTest, TheHistoryKeepsNineRates) {
  // The tenth rate pushes out the oldest; being equal, they leave the mean at 60.
  for (int i = 0; i < 10; ++i) feed(pulse(50));
  EXPECT_EQ(estimator.history().size(), 9U);
  EXPECT_NEAR(estimator.heartRate().get(), 60.0, 1e-9);
}

TEST_F(PpgHeartRateTest, AStopKeepsTheOutlierCountAndAnAllZeroBlockResetsEverything) {
  feed(pulse(50));
  // 100 against a mean of 60 is 67 % off, which leaves one outlier counted for the stop to keep.
  feed(pulse(30));
  ASSERT_EQ(estimator.outlierCount(), 1);
  estimator.resetForStop();
  EXPECT_EQ(estimator.heartRate().get(), 0.0);
  EXPECT_TRUE(estimator.history().empty());
  EXPECT_EQ(estimator.outlierCount(), 1);

  feed(pulse(50));
  feed(std::vector<double>(kPpgHeartRateBlockSize, 0.0));
  EXPECT_EQ(estimator.heartRate().get(), 0.0);
  EXPECT_TRUE(estimator.history().empty());
  EXPECT_EQ(estimator.outlierCount(), 0);
}

TEST_F(PpgHeartRateTest, ABlockWithAZeroReadingChangesNothing) {
  feed(pulse(50));
  auto block = pulse(40);
  // One zero is enough to discard the block: neither the 75 it would give nor an outlier message
  // appears. Only a block made entirely of zeros resets the estimator.
  block[37] = 0.0;
  feed(block);
  EXPECT_NEAR(estimator.heartRate().get(), 60.0, 1e-9);
  EXPECT_EQ(estimator.history().size(), 1U);
  EXPECT_TRUE(lines.empty());
}

TEST(PolynomialDetrend, RemovesAQuadraticTrendAndRoundsToFourDecimals) {
  std::vector<double> trend;
  std::vector<double> wave;
  // 110 values are supplied so that the check on the output size proves the last ten are ignored.
  for (int i = 1; i <= 110; ++i) {
    const double x = i;
    trend.push_back(3.0 + 2.0 * x - 0.05 * x * x);
    wave.push_back(trend.back() + std::sin(x / 3.0));
  }
  PolynomialDetrendProcessor flat(trend);
  for (double residual : flat.process()) EXPECT_EQ(residual, 0.0);
  EXPECT_EQ(flat.output().size(), 100U) << "the window is the first 100 values";

  PolynomialDetrendProcessor detrend(wave);
  const auto& residuals = detrend.process();
  // Least-squares residuals are orthogonal to 1, x and x^2, up to the rounding of each one.
  std::array<double, 3> moments{};
  // Rounding to four decimals shifts a residual by up to 0.5e-4, weighted by x^k in moment k. The
  // sum of these shifts is the largest moment that rounding alone can cause, for k = 0 it is 100 *
  // 0.5e-4 = 0.005.
  std::array<double, 3> rounding{};
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    EXPECT_DOUBLE_EQ(residuals[i], std::round(residuals[i] * 1e4) / 1e4) << i;
    // x starts at 1 to match the way the trend was built.
    const double x = static_cast<double>(i + 1);
    for (std::size_t k = 0; k < moments.size(); ++k) {
      moments[k] += residuals[i] * std::pow(x, static_cast<double>(k));
      rounding[k] += 0.5e-4 * std::pow(x, static_cast<double>(k));
    }
  }
  for (std::size_t k = 0; k < moments.size(); ++k) {
    EXPECT_LE(std::abs(moments[k]), rounding[k]) << "moment " << k;
  }
}

TEST(PeakDetector, FindsSeparatedStrictMaximaAboveTheThreshold) {
  struct Case {
    std::string name;
    std::vector<double> values;
    double threshold;
    std::vector<std::size_t> peaks;
  };
  auto spikes = [](std::vector<std::pair<std::size_t, double>> at) {
    std::vector<double> values(120, 0.0);
    for (const auto& [index, value] : at) values[index] = value;
    return values;
  };
  // Peaks 10 and 21 are 11 apart, so only the larger stays, while 10 and 22 are 12 apart and both
  // stay. The result is in index order, not by height: {10, 22} has heights 3 and 5. In the last
  // case nine spikes stand 13 apart, and the smallest, at 5, is dropped.
  for (const auto& [name, values, threshold, peaks] : {
           Case{"CloserThanTwelveKeepsTheLarger", spikes({{10, 3}, {21, 5}, {40, 4}}), 0, {21, 40}},
           Case{"TwelveApartBothSurvive", spikes({{10, 3}, {22, 5}}), 0, {10, 22}},
           Case{"EqualValuesTheEarlierWins", spikes({{10, 5}, {15, 5}}), 0, {10}},
           Case{"EndsAreNeverPeaks", spikes({{0, 9}, {119, 9}, {60, 1}}), 0, {60}},
           Case{"ThresholdIsStrict", spikes({{20, 1}, {60, 2}}), 1, {60}},
           Case{"APlateauIsNoPeak", spikes({{20, 3}, {21, 3}, {60, 2}}), 0, {60}},
           Case{"AtMostTheEightLargest",
                spikes({{5, 1},
                        {18, 9},
                        {31, 8},
                        {44, 7},
                        {57, 6},
                        {70, 5},
                        {83, 4},
                        {96, 3},
                        {109, 2}}),
                0,
                {18, 31, 44, 57, 70, 83, 96, 109}},
       }) {
    EXPECT_EQ(PeakDetector::findPeaks(values, threshold), peaks) << name;
  }
}

}  // namespace
}  // namespace sm
