/*
 * Checks how the waveform buffer places incoming samples on a timeline and keeps the newest ones
 * within a fixed capacity. A table of batch sequences states the index and gap flag expected for
 * each sample: the step comes from the device index or the 8-bit sample number, or from the
 * receive times when a batch starts a new segment. The remaining tests cover overflow, clearing,
 * wrapping, receive times and bad capacities; readers may see only points written since the last
 * clear.
 */
#include "features/eeg/waveform/eeg_waveform_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace sm {
namespace {

// A sample with a device index (the headset's dialect): its sample number follows the index.
OpenBciSample indexed(std::uint32_t index) {
  OpenBciSample s;
  s.sampleNumber = static_cast<int>(index & 0xFFu);
  s.deviceSampleIndex = index;
  // Every channel carries the index, so a trace can be matched to its sample by any one channel.
  s.eegMicrovolts.fill(static_cast<double>(index));
  return s;
}

// A legacy sample: only the 8-bit sample number.
OpenBciSample numbered(int number) {
  OpenBciSample s;
  s.sampleNumber = number;
  return s;
}

struct Batch {
  std::vector<OpenBciSample> samples;
  std::int64_t receivedAt = 0;
  bool startsNewSegment = false;
};

struct Placed {
  std::int64_t index;
  bool gap;
  bool operator==(const Placed&) const = default;
};

// One buffer takes all batches, so the predecessor carries over from batch to batch. The capacity
// of 100 exceeds the samples of every case, so nothing is dropped, and the full 64-bit range
// visits every point.
std::vector<Placed> placeAll(const std::vector<Batch>& batches) {
  EegWaveformBuffer buffer(100);
  for (const auto& b : batches) {
    buffer.addBatch(EegSampleBatch{b.samples, b.receivedAt, b.startsNewSegment});
  }
  std::vector<Placed> placed;
  buffer.visitTimelineRange(INT64_MIN, INT64_MAX, [&](const EegWaveformPoint& point) {
    placed.push_back({point.timelineIndex, point.gapBefore});
  });
  return placed;
}

struct PlacementCase {
  std::string name;
  std::vector<Batch> batches;
  std::vector<Placed> expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.name;
}

class EegWaveformPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// A late sample moves the timeline by one but does not become the reference: for 1000, 500, 1003
// the indexes are 0, 1 and 1 + (1003 - 1000) = 4. When the next sample follows the late one, as in
// 1000, 500, 501, the sequence counts as restarted.
TEST_P(EegWaveformPlacementTest, PlacesOnTheTimeline) {
  EXPECT_EQ(placeAll(GetParam().batches), GetParam().expected);
}

// Receive times are in microseconds and a position lasts 4,000 of them, so this pause is worth 500
// positions: after index 1 the next sample lands on 501. A pause of 6,000 gives 1.5 and rounds to
// 2. Zero or negative pauses still advance by one, and a huge one stops at 2^30.
constexpr std::int64_t kTwoSeconds = 2'000'000;

// Without a reconnect the step is the difference of the counters, modulo their width: 10 to 16
// gives 6, 255 to 0 gives 1. A legacy step of 127 is believed, while 10 to 200, a step of 190, is
// taken as reordering and advances by one. An empty flagged batch passes on its flag but not its
// time: the pause runs from 0 to the 2,000,000 of the next samples, hence 500.
INSTANTIATE_TEST_SUITE_P(
    Rules, EegWaveformPlacementTest,
    ::testing::Values(
        PlacementCase{
            "FirstThenContinuous", {{{indexed(7), indexed(8)}}}, {{0, false}, {1, false}}},
        PlacementCase{
            "MissedRunAdvancesByTheStep", {{{indexed(10), indexed(16)}}}, {{0, false}, {6, true}}},
        PlacementCase{"DuplicateAdvancesByOne",
                      {{{indexed(10), indexed(10), indexed(11)}}},
                      {{0, false}, {1, true}, {2, false}}},
        PlacementCase{
            "StepBackwardsAdvancesByOne", {{{indexed(10), indexed(9)}}}, {{0, false}, {1, true}}},
        PlacementCase{"DeviceIndexWrapIsContinuous",
                      {{{indexed(0xFFFFFFFFu), indexed(0)}}},
                      {{0, false}, {1, false}}},
        PlacementCase{"SampleNumberWrapIsContinuous",
                      {{{numbered(255), numbered(0)}}},
                      {{0, false}, {1, false}}},
        PlacementCase{"SampleNumberBeyondTheLimitIsReordered",
                      {{{numbered(10), numbered(200)}}},
                      {{0, false}, {1, true}}},
        PlacementCase{"SampleNumberGapWithinTheLimit",
                      {{{numbered(10), numbered(137)}}},
                      {{0, false}, {127, true}}},
        // One late sample does not open a blank: the next step is taken from the newest sample.
        PlacementCase{"LateSampleOpensNoFalseGap",
                      {{{indexed(1000), indexed(500), indexed(1001), indexed(1002)}}},
                      {{0, false}, {1, true}, {2, false}, {3, false}}},
        PlacementCase{"GapAfterLateSampleIsMeasuredFromTheNewest",
                      {{{indexed(1000), indexed(500), indexed(1003)}}},
                      {{0, false}, {1, true}, {4, true}}},
        PlacementCase{"TwoLateSamplesInARow",
                      {{{indexed(1000), indexed(500), indexed(400), indexed(1001)}}},
                      {{0, false}, {1, true}, {2, true}, {3, false}}},
        // A sequence that goes on from the late sample has restarted behind; it is followed.
        PlacementCase{"SequenceRestartedBehindIsFollowed",
                      {{{indexed(1000), indexed(500), indexed(501), indexed(502)}}},
                      {{0, false}, {1, true}, {2, false}, {3, false}}},
        PlacementCase{
            "ReconnectAdvancesByThePause",
            {{{indexed(10), indexed(11)}, 0}, {{indexed(0), indexed(1)}, kTwoSeconds, true}},
            {{0, false}, {1, false}, {501, true}, {502, false}}},
        PlacementCase{"ReconnectRoundsHalfAwayFromZero",
                      {{{indexed(10)}, 0}, {{indexed(11)}, 6'000, true}},
                      {{0, false}, {2, true}}},
        PlacementCase{"ReconnectAtTheSameTimeAdvancesByOne",
                      {{{indexed(10)}, 5'000}, {{indexed(40)}, 5'000, true}},
                      {{0, false}, {1, true}}},
        PlacementCase{"ReconnectEarlierAdvancesByOne",
                      {{{indexed(10)}, 5'000}, {{indexed(11)}, 1'000, true}},
                      {{0, false}, {1, true}}},
        PlacementCase{"ReconnectPauseIsClamped",
                      {{{indexed(10)}, 0}, {{indexed(11)}, INT64_MAX / 2, true}},
                      {{0, false}, {1'073'741'824, true}}},
        PlacementCase{"EmptyFlaggedBatchCarriesItsFlag",
                      {{{indexed(10)}, 0}, {{}, 1'000'000, true}, {{indexed(0)}, kTwoSeconds}},
                      {{0, false}, {500, true}}},
        PlacementCase{"FlaggedFirstBatchStartsAtZero",
                      {{{indexed(10), indexed(11)}, kTwoSeconds, true}},
                      {{0, false}, {1, false}}}),
    [](const auto& info) { return info.param.name; });

TEST(EegWaveformBufferTest, DropsTheOldestPointWhenFull) {
  EegWaveformBuffer buffer(3);
  buffer.addBatch(EegSampleBatch{{indexed(1), indexed(2), indexed(3)}, 0, false});
  // Exactly full is not yet a loss; the fourth point is the one that pushes another out.
  EXPECT_FALSE(buffer.hasDroppedPoints());
  buffer.addBatch(EegSampleBatch{{indexed(4)}, 0, false});
  EXPECT_TRUE(buffer.hasDroppedPoints());
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(buffer.firstPoint()->sample, indexed(2));
  // Timeline indexes are not renumbered after a drop, so the three points left are 1, 2 and 3.
  EXPECT_EQ(buffer.lastPoint()->timelineIndex, 3);

  std::vector<std::int64_t> visited;
  buffer.visitTimelineRange(2, 3, [&](const auto& p) { visited.push_back(p.timelineIndex); });
  EXPECT_EQ(visited, (std::vector<std::int64_t>{2, 3}));
  visited.clear();
  buffer.visitTimelineRange(3, 2, [&](const auto& p) { visited.push_back(p.timelineIndex); });
  EXPECT_TRUE(visited.empty());
  // lowerBound returns a position in the buffer, not a timeline index: index 3 is at position 2,
  // and 4, past the end, gives the size.
  EXPECT_EQ(buffer.lowerBound(0), 0u);
  EXPECT_EQ(buffer.lowerBound(3), 2u);
  EXPECT_EQ(buffer.lowerBound(4), 3u);
}

TEST(EegWaveformBufferTest, ClearStartsTheTimelineAgain) {
  EegWaveformBuffer buffer(2);
  // Three points in a capacity of two set the dropped flag, and the empty flagged batch leaves a
  // reconnect pending, so clear() has both to undo.
  buffer.addBatch(EegSampleBatch{{indexed(1), indexed(2), indexed(3)}, 0, false});
  buffer.addBatch(EegSampleBatch{{}, 0, true});
  buffer.clear();
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_FALSE(buffer.firstPoint().has_value());
  EXPECT_FALSE(buffer.hasDroppedPoints());
  // No predecessor and no pending reconnect survive the clear.
  buffer.addBatch(EegSampleBatch{{indexed(90), indexed(91)}, kTwoSeconds, false});
  EXPECT_EQ(buffer.firstPoint()->timelineIndex, 0);
  EXPECT_FALSE(buffer.firstPoint()->gapBefore);
  EXPECT_EQ(buffer.lastPoint()->timelineIndex, 1);
  EXPECT_FALSE(buffer.lastPoint()->gapBefore);
}

// Slots come into being as the first lap fills them; a clear in the middle of the lap, a refill
// past it and a wrap must still show every reader exactly the points written, in order.
TEST(EegWaveformBufferTest, ReadersSeeOnlyWrittenPointsAcrossAPartLapClearAndAWrap) {
  EegWaveformBuffer buffer(4);
  EXPECT_EQ(buffer.capacity(), 4);
  EXPECT_EQ(buffer.newestPoint(), nullptr);
  // Points, traces and at() are read separately and must agree. A failed ASSERT in here ends only
  // the lambda, and it keeps the loop from indexing past a short result.
  const auto expectHolds = [&](const std::vector<std::uint32_t>& indexes) {
    std::vector<std::uint32_t> points;
    std::vector<double> traces;
    buffer.visitFrom(0, [&](const EegWaveformPoint& p) {
      points.push_back(*p.sample.deviceSampleIndex);
      return true;
    });
    buffer.visitTracesFrom(0, [&](const EegWaveformTrace& t) {
      traces.push_back(t.microvolts[7]);
      return true;
    });
    ASSERT_EQ(points, indexes);
    ASSERT_EQ(traces.size(), indexes.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      EXPECT_EQ(traces[i], static_cast<double>(indexes[i])) << i;
      EXPECT_EQ(buffer.at(i).sample, indexed(indexes[i])) << i;
    }
  };
  buffer.addBatch(EegSampleBatch{{indexed(1), indexed(2)}, 0, false});
  expectHolds({1, 2});
  buffer.clear();
  expectHolds({});
  buffer.addBatch(EegSampleBatch{{indexed(10), indexed(11), indexed(12)}, 0, false});
  expectHolds({10, 11, 12});
  // Six points for a capacity of four: 14 and 15 push out 10 and 11.
  buffer.addBatch(EegSampleBatch{{indexed(13), indexed(14), indexed(15)}, 0, false});
  expectHolds({12, 13, 14, 15});
  EXPECT_EQ(buffer.capacity(), 4);
  buffer.clear();
  // After a full lap, a single new point must not bring back any from before the clear.
  buffer.addBatch(EegSampleBatch{{indexed(20)}, 0, false});
  expectHolds({20});
}

TEST(EegWaveformBufferTest, KeepsTheBatchReceiveTimeOnEveryPoint) {
  EegWaveformBuffer buffer(10);
  buffer.addBatch(EegSampleBatch{{indexed(1), indexed(2)}, 777, false});
  buffer.visitTimelineRange(
      0, 1, [](const EegWaveformPoint& point) { EXPECT_EQ(point.receivedAtMicroseconds, 777); });
}

TEST(EegWaveformBufferTest, RejectsANonPositiveCapacity) {
  for (int capacity : {0, -1}) {
    try {
      EegWaveformBuffer buffer(capacity);
      // Reached only when the constructor did not throw; it records the failure and lets the loop
      // go on to the next value.
      ADD_FAILURE() << capacity;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.name(), "capacity");
      EXPECT_EQ(error.message(), "must be positive");
    }
  }
}

}  // namespace
}  // namespace sm
