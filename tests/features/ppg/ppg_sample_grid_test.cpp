/*
 * Checks how PPG and motion samples are placed on a grid of rows 20 ms apart, and how the sample
 * queues are drained into the samples that feed such a grid. The table cases push their steps
 * through a fresh grid and compare the rows and counters with the expected ones. The first sample
 * pushed becomes row 0, sets the time origin and decides whether later samples are placed by
 * sequence number or by arrival time. That choice holds until reset().
 */
#include "features/ppg/ppg_sample_grid.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sm {
namespace {

// A sample whose every value is its PPG value, so interpolated rows show their fraction.
PpgMotionSample sampleAt(std::int64_t arrivalMillis, std::optional<int> sequence, double value) {
  // The grid takes microseconds, so 45 ms becomes 45000. The three lists are acc, gyro and mag, in
  // that order.
  return PpgMotionSample{
      arrivalMillis * 1000, sequence, value, {value, value, value}, {value, value, value},
      {value, value, value}};
}

struct GridStep {
  std::int64_t arrivalMillis;
  // When the first step has a number, the difference between numbers gives the count of rows, and
  // 65535 to 0 is one step. A step back, or a jump far beyond the arrival gap, falls back to that
  // gap in units of 20 ms: 100 to 90 after 41 ms gives 2 rows, and after 5 ms still 1.
  std::optional<int> sequence;
  double value;
};

struct GridCase {
  // Becomes part of the test name, so it must be unique in the suite and free of spaces and
  // punctuation.
  std::string name;
  std::vector<GridStep> steps;
  // Index and PPG value of every row produced, in order.
  std::vector<std::pair<std::int64_t, double>> rows;
  // Rows filled in between two sequence numbers: 10 to 13 leaves 2. Arrival-time cases keep it at
  // 0 even where rows are interpolated.
  std::int64_t missing = 0;
  // Samples refused in a numbered run because their number repeats or is absent. An early sample
  // in an arrival-time run gives no row but is not counted here.
  std::int64_t dropped = 0;
};

class PpgSampleGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(PpgSampleGridTest, PutsSamplesOnTheFiftyHertzGrid) {
  const auto& param = GetParam();
  PpgSampleGrid grid;
  std::vector<std::pair<std::int64_t, double>> rows;
  for (const auto& step : param.steps) {
    for (const auto& row : grid.push(sampleAt(step.arrivalMillis, step.sequence, step.value))) {
      // sampleAt() gives every channel one value, so a channel interpolated with another fraction
      // than the PPG would differ here.
      EXPECT_EQ(row.acc, (std::vector<double>{row.ppg, row.ppg, row.ppg}));
      EXPECT_EQ(row.mag, row.acc);
      rows.emplace_back(row.index, row.ppg);
    }
  }
  // Fatal on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(rows.size(), param.rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, param.rows[i].first) << "row " << i;
    EXPECT_DOUBLE_EQ(rows[i].second, param.rows[i].second) << "row " << i;
  }
  EXPECT_EQ(grid.rowCount(), static_cast<std::int64_t>(rows.size()));
  // Refused and early samples count as received: the repeated-number case has 3 received, 2 rows
  // and 1 dropped.
  EXPECT_EQ(grid.receivedSampleCount(), static_cast<std::int64_t>(param.steps.size()));
  EXPECT_EQ(grid.missingSampleCount(), param.missing);
  EXPECT_EQ(grid.droppedSampleCount(), param.dropped);
}

constexpr std::optional<int> kNone = std::nullopt;

// Row k of an arrival-time case stands for the origin plus 20k ms. Where two samples share 20 ms,
// the first has already produced row 1, and the second becomes the left end for what follows: row
// 2 at 40 ms is halfway from 6 at 20 ms to 16 at 60 ms, so 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, PpgSampleGridTest,
    ::testing::Values(
        GridCase{"FirstSampleIsRowZero", {{7, 5, 100}}, {{0, 100}}},
        // Origin 0; rows at 20 and 40 ms lie between 0 and 45 ms; the 58 ms sample is early.
        GridCase{"ArrivalLateSampleFillsEveryRowTimeItPassed",
                 {{0, kNone, 0}, {45, kNone, 45}, {58, kNone, 58}},
                 {{0, 0}, {1, 45.0 * 20 / 45}, {2, 45.0 * 40 / 45}}},
        GridCase{"ArrivalEarlySamplesWaitForTheirRowTime",
                 {{0, kNone, 0}, {5, kNone, 1}, {12, kNone, 2}, {19, kNone, 3}},
                 {{0, 0}}},
        GridCase{"ArrivalExactlyOnTheRowTime", {{0, kNone, 0}, {20, kNone, 8}}, {{0, 0}, {1, 8}}},
        GridCase{"ArrivalSameTimeKeepsTheNewerSample",
                 {{0, kNone, 0}, {20, kNone, 4}, {20, kNone, 6}, {60, kNone, 16}},
                 {{0, 0}, {1, 4}, {2, 11}, {3, 16}}},
        GridCase{"ArrivalGapIsInterpolated",
                 {{0, kNone, 0}, {100, kNone, 100}},
                 {{0, 0}, {1, 20}, {2, 40}, {3, 60}, {4, 80}, {5, 100}}},
        GridCase{"SequenceNextNumberIsOneRow", {{0, 10, 1}, {20, 11, 2}}, {{0, 1}, {1, 2}}},
        GridCase{
            "SequenceGapIsFilled", {{0, 10, 0}, {60, 13, 3}}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 2},
        GridCase{"SequenceWrapsAround", {{0, 65535, 1}, {20, 0, 2}}, {{0, 1}, {1, 2}}},
        GridCase{"SequenceBackwardsFollowsTheArrivalGap",
                 {{0, 100, 0}, {41, 90, 2}},
                 {{0, 0}, {1, 1}, {2, 2}},
                 1},
        GridCase{"SequenceBackwardsSoonAfterIsOneRow", {{0, 100, 0}, {5, 90, 2}}, {{0, 0}, {1, 2}}},
        GridCase{"SequenceJumpTooFarFromTheArrivalGap",
                 {{0, 10, 0}, {40, 210, 2}},
                 {{0, 0}, {1, 1}, {2, 2}},
                 1},
        GridCase{
            "SequenceLateSampleStillCountsByNumber", {{0, 10, 0}, {200, 11, 5}}, {{0, 0}, {1, 5}}},
        GridCase{"SequenceRepeatedNumberIsDropped",
                 {{0, 10, 0}, {20, 10, 9}, {40, 11, 2}},
                 {{0, 0}, {1, 2}},
                 0,
                 1},
        GridCase{"SequenceMissingNumberIsDropped",
                 {{0, 10, 0}, {20, kNone, 9}, {40, 11, 2}},
                 {{0, 0}, {1, 2}},
                 0,
                 1},
        GridCase{"FirstSampleWithoutNumberChoosesArrivalTime",
                 {{0, kNone, 0}, {20, 50, 2}, {40, 51, 4}},
                 {{0, 0}, {1, 2}, {2, 4}}}),
    [](const auto& info) { return info.param.name; });

TEST(PpgSampleGrid, ModeAndResetFollowTheFirstSample) {
  PpgSampleGrid grid;
  EXPECT_FALSE(grid.usesDeviceSequence());
  grid.push(sampleAt(0, 3, 0));
  EXPECT_EQ(grid.usesDeviceSequence(), true);
  EXPECT_EQ(grid.originArrivalMicros(), 0);
  grid.reset();
  EXPECT_EQ(grid.rowCount(), 0);
  EXPECT_FALSE(grid.usesDeviceSequence());
  // Without a number the same grid now goes by arrival time, and the origin is taken anew from
  // this sample.
  grid.push(sampleAt(30, kNone, 0));
  EXPECT_EQ(grid.usesDeviceSequence(), false);
  EXPECT_EQ(grid.originArrivalMicros(), 30000);
}

// Each sensor list is cut to the shorter of the two neighbouring samples: acc with 3 and 2 values
// gives 2, gyro with 2 and 3 gives 2, and mag with 0 and 1 gives none.
TEST(PpgSampleGrid, RowsUseTheShorterMotionList) {
  PpgSampleGrid grid;
  PpgMotionSample first{0, 1, 0, {0, 0, 0}, {0, 0}, {}};
  PpgMotionSample second{20000, 2, 10, {10, 10}, {10, 10, 10}, {10}};
  grid.push(first);
  const auto rows = grid.push(second);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].acc, (std::vector<double>{10, 10}));
  EXPECT_EQ(rows[0].gyro, (std::vector<double>{10, 10}));
  EXPECT_TRUE(rows[0].mag.empty());
}

TEST(DrainSynchronizedPpgMotionSamples, TakesAlignedHeadsAndLeavesTheRest) {
  PpgSampleQueues queues;
  for (int i = 0; i < 3; ++i) {
    // An empty sensor list still takes a slot in its queue, so all the queues grow together.
    queues.push(1000 * i, PpgPacketSample{static_cast<double>(i), {}, {}, {}, i});
  }
  queues.mag.pop_back();  // the magnetometer queue holds 2
  // 99 is the fallback time and must not replace arrival times that are still queued.
  const auto samples = drainSynchronizedPpgMotionSamples(queues, 99);
  ASSERT_EQ(samples.size(), 2U);
  EXPECT_EQ(samples[1].arrivalMicros, 1000);
  EXPECT_EQ(samples[1].sequence, 1);
  EXPECT_EQ(samples[1].ppg, 1);
  EXPECT_EQ(queues.ppg.size(), 1U);
  EXPECT_EQ(queues.arrival.size(), 1U);
  EXPECT_TRUE(queues.mag.empty());
}

// The arrival and sequence queues do not limit how many samples come out. A missing arrival time
// is replaced by the time passed in, and a missing number becomes nullopt, while both PPG values
// are still delivered.
TEST(DrainSynchronizedPpgMotionSamples, StampsNowWhenArrivalTimesRanOut) {
  PpgSampleQueues queues;
  queues.push(5, PpgPacketSample{1, {}, {}, {}, 7});
  queues.push(6, PpgPacketSample{2, {}, {}, {}, 8});
  queues.arrival.clear();
  queues.sequence.pop_back();
  const auto samples = drainSynchronizedPpgMotionSamples(queues, 4242);
  ASSERT_EQ(samples.size(), 2U);
  EXPECT_EQ(samples[0].arrivalMicros, 4242);
  EXPECT_EQ(samples[0].sequence, 7);
  EXPECT_EQ(samples[1].arrivalMicros, 4242);
  EXPECT_EQ(samples[1].sequence, std::nullopt);
}

}  // namespace
}  // namespace sm
