#include "features/eeg/controller/eeg_sample_rate_meter.h"

#include <gtest/gtest.h>

#include "features/eeg/controller/eeg_event_loop_lag_meter.h"

namespace sm {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

TEST(EegSampleRateMeterTest, TheRateIsTheAverageSinceTheFirstPointNotOverTheWindow) {
  EegSampleRateMeter meter;
  EXPECT_EQ(meter.averageRate(), 0.0);
  meter.observe(0, 0);
  EXPECT_EQ(meter.averageRate(), 0.0);  // one time only
  // A burst early and a trickle later: the window would say otherwise.
  meter.observe(2000, 1 * kSecond);
  for (int s = 2; s < 10; ++s) meter.observe(2000 + (s - 1) * 5, s * kSecond);
  meter.observe(2500, 10 * kSecond);
  EXPECT_DOUBLE_EQ(meter.averageRate(), 250.0);
  // Points older than the window are dropped, keeping at most one beyond it.
  EXPECT_EQ(meter.pointCount(), 6u);
}

TEST(EegSampleRateMeterTest, MissingAndNotLaterTimesAreIgnoredAndTwoPointsAlwaysStay) {
  EegSampleRateMeter meter;
  meter.observe(100, std::nullopt);
  EXPECT_EQ(meter.pointCount(), 0u);
  meter.observe(0, 10 * kSecond);
  meter.observe(500, 10 * kSecond);  // equal time
  meter.observe(500, 9 * kSecond);   // earlier
  EXPECT_EQ(meter.pointCount(), 1u);
  meter.observe(250, 11 * kSecond);
  EXPECT_DOUBLE_EQ(meter.averageRate(), 250.0);
  // Far apart: the queue still keeps its two newest points.
  meter.observe(1000, 100 * kSecond);
  EXPECT_EQ(meter.pointCount(), 2u);
  EXPECT_DOUBLE_EQ(meter.averageRate(), 1000.0 * kSecond / (90.0 * kSecond));

  meter.reset();
  EXPECT_EQ(meter.pointCount(), 0u);
  EXPECT_EQ(meter.averageRate(), 0.0);
  // After a reset the first point is the next one, even at an earlier time.
  meter.observe(5000, 1 * kSecond);
  meter.observe(5250, 2 * kSecond);
  EXPECT_DOUBLE_EQ(meter.averageRate(), 250.0);
}

TEST(EegEventLoopLagMeterTest, LagCountsOnlyWhileAStreamRunsAndKeepsItsMaximum) {
  EegEventLoopLagMeter meter;
  meter.observeTick(0, true);  // no previous tick
  EXPECT_EQ(meter.lagMicros(), 0);
  meter.observeTick(250'000, true);
  EXPECT_EQ(meter.lagMicros(), 0);
  meter.observeTick(600'000, true);
  EXPECT_EQ(meter.lagMicros(), 100'000);
  meter.observeTick(700'000, true);  // early tick: never negative
  EXPECT_EQ(meter.lagMicros(), 0);
  EXPECT_EQ(meter.maximumLagMicros(), 100'000);
  meter.observeTick(2'000'000, false);  // stream stopped
  EXPECT_EQ(meter.lagMicros(), 0);
  EXPECT_EQ(meter.maximumLagMicros(), 100'000);
  // The next session's first tick measures from the last tick, whenever it was.
  meter.observeTick(2'300'000, true);
  EXPECT_EQ(meter.lagMicros(), 50'000);
  meter.resetForStream();
  EXPECT_EQ(meter.lagMicros(), 0);
  EXPECT_EQ(meter.maximumLagMicros(), 0);
  // A stream reset takes the reference from its own moment.
  meter.markTick(9'000'000);
  meter.observeTick(9'250'000, true);
  EXPECT_EQ(meter.lagMicros(), 0);
}

}  // namespace
}  // namespace sm
