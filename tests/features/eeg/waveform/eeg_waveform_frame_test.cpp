/*
 * Checks how buffered EEG samples are reduced to a frame of columns that hold a minimum and a
 * maximum per channel. Samples go into an EegWaveformBuffer, and a builder made for a window
 * length turns that buffer, an optional end anchor and a requested width into an EegWaveformFrame.
 * With W steps in the window (250 per second) and n columns, step t falls in column floor((t -
 * start) x n / W), and the expected numbers follow from that. Later tests cover dropped samples,
 * frames rebuilt in place and the constructor's argument check.
 */
#include "features/eeg/waveform/eeg_waveform_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "core/errors.h"

namespace sm {
namespace {

// A sample whose device index is `index` and whose channel c reads value + c.
OpenBciSample sampleAt(std::uint32_t index, double value) {
  OpenBciSample s;
  // Keeps the low eight bits, so it repeats every 256 samples (index 260 gives 4), while
  // deviceSampleIndex carries the full 32-bit value.
  s.sampleNumber = static_cast<int>(index & 0xFFu);
  s.deviceSampleIndex = index;
  for (int c = 0; c < kEegChannelCount; ++c) s.eegMicrovolts[c] = value + c;
  return s;
}

// Continuous samples with device indexes first..first+count-1, each reading its own index.
void addContinuous(EegWaveformBuffer& buffer, std::uint32_t first, int count) {
  EegSampleBatch batch;
  for (int i = 0; i < count; ++i) {
    const auto index = first + static_cast<std::uint32_t>(i);
    // A 32-bit index converts to double without loss, so tests can find a sample again by its
    // exact value in a column.
    batch.samples.push_back(sampleAt(index, index));
  }
  buffer.addBatch(batch);
}

// At 250 steps per second, 10 s gives 2500 steps, so the limit of 2048 columns binds; 1 s gives
// 250 steps, and the window binds instead. Zero and negative requests both end as a frame without
// columns or an end index.
TEST(EegWaveformFrameBuilderTest, ColumnCountIsClampedToTheLimitAndTheWindow) {
  EegWaveformBuffer buffer(100);
  addContinuous(buffer, 0, 100);
  struct Case {
    int displaySeconds, requested, expected;
  } cases[] = {{10, 2048, 2048}, {10, 3000, 2048}, {1, 2048, 250}, {10, 0, 0}, {10, -5, 0}};
  for (const auto& c : cases) {
    const auto frame = EegWaveformFrameBuilder(c.displaySeconds).build(buffer, {}, c.requested);
    EXPECT_EQ(frame.columnCount, c.expected) << c.displaySeconds << "/" << c.requested;
    for (const auto& channel : frame.channels) {
      EXPECT_EQ(channel.minimums.size(), static_cast<std::size_t>(c.expected));
      EXPECT_EQ(channel.maximums.size(), static_cast<std::size_t>(c.expected));
    }
    if (c.expected == 0) {
      EXPECT_TRUE(frame.occupiedColumns.empty());
      EXPECT_FALSE(frame.endTimelineIndex.has_value());
    }
  }
}

// The requested width is kept even without data: 100 columns of 0.0. A reader must therefore use
// occupiedColumns, not the values, to tell blank columns from a real zero.
TEST(EegWaveformFrameBuilderTest, EmptyBufferGivesZeroColumnsWithoutRange) {
  EegWaveformBuffer buffer(10);
  const auto frame = EegWaveformFrameBuilder(10).build(buffer, {}, 100);
  EXPECT_EQ(frame.columnCount, 100);
  EXPECT_TRUE(frame.occupiedColumns.empty());
  EXPECT_FALSE(frame.startTimelineIndex.has_value());
  EXPECT_EQ(frame.channels[7].maximums, std::vector<double>(100, 0.0));
  EXPECT_EQ(EegWaveformFrame::empty(10).columnCount, 0);
  EXPECT_EQ(EegWaveformFrame::empty(10).displaySeconds, 10);
}

TEST(EegWaveformFrameBuilderTest, WindowWiderThanTheDataFillsOnlyTheNewestColumns) {
  EegWaveformBuffer buffer(200);
  addContinuous(buffer, 0, 100);
  const EegWaveformFrameBuilder builder(10);           // W = 2500
  const auto frame = builder.build(buffer, {}, 1250);  // two steps per column
  // The newest index is 99, so the window starts at 99 - 2500 + 1 = -2400, before the first
  // sample. Index 0 lands in column 2400 x 1250 / 2500 = 1200, and 100 samples at two per column
  // fill 1200 to 1249.
  EXPECT_EQ(frame.endTimelineIndex, 99);
  EXPECT_EQ(frame.startTimelineIndex, -2400);
  ASSERT_EQ(frame.occupiedColumns.size(), 50u);
  EXPECT_EQ(frame.occupiedColumns.front(), 1200);
  EXPECT_EQ(frame.occupiedColumns.back(), 1249);
  EXPECT_EQ(frame.channels[0].minimums[1199], 0.0);  // empty columns read 0
  // The last column covers indexes 98 and 99, and channel 3 reads 3 above the index.
  EXPECT_EQ(frame.channels[3].minimums[1249], 98.0 + 3);
  EXPECT_EQ(frame.channels[3].maximums[1249], 99.0 + 3);
  EXPECT_EQ(frame.sampleRateHz, 250);
  EXPECT_EQ(frame.displaySeconds, 10);

  // Anchors are clamped to the buffered range, never an error.
  struct Case {
    std::optional<std::int64_t> anchor;
    std::int64_t end;
  } anchors[] = {{50, 50}, {500, 99}, {-7, 0}, {std::nullopt, 99}};
  for (const auto& c : anchors) {
    EXPECT_EQ(builder.build(buffer, c.anchor, 2048).endTimelineIndex, c.end);
  }
}

// The timeline starts at 0 for the first sample although its device index is 5, so a 2 s window
// begins at -499. The column is floor(499 x 64 / 500) = 63. A first sample has nothing before it
// and does not count as a break.
TEST(EegWaveformFrameBuilderTest, SingleSampleLandsInTheLastColumn) {
  EegWaveformBuffer buffer(10);
  buffer.addBatch(EegSampleBatch{{sampleAt(5, -12.5)}, 0, false});
  const auto frame = EegWaveformFrameBuilder(2).build(buffer, {}, 64);
  EXPECT_EQ(frame.occupiedColumns, std::vector<int>{63});
  EXPECT_TRUE(frame.gapColumns.empty());
  EXPECT_EQ(frame.startTimelineIndex, -499);
  EXPECT_EQ(frame.channels[0].minimums[63], -12.5);
  EXPECT_EQ(frame.channels[0].maximums[63], -12.5);
}

TEST(EegWaveformFrameBuilderTest, BreakRestartsItsColumnAndMarksIt) {
  // One column over the whole window: values 1, 5, then after a break 3 and 4.
  EegWaveformBuffer buffer(10);
  // Device index 2 is absent, and that jump from 1 to 3 is the break. Without the restart the
  // column would read 1 to 5 instead of 3 to 4.
  buffer.addBatch(
      EegSampleBatch{{sampleAt(0, 1), sampleAt(1, 5), sampleAt(3, 3), sampleAt(4, 4)}, 0, false});
  const auto frame = EegWaveformFrameBuilder(1).build(buffer, {}, 1);
  EXPECT_EQ(frame.occupiedColumns, std::vector<int>{0});
  EXPECT_EQ(frame.gapColumns, std::vector<int>{0});
  EXPECT_EQ(frame.channels[0].minimums[0], 3.0);
  EXPECT_EQ(frame.channels[0].maximums[0], 4.0);
  EXPECT_EQ(frame.channels[7].maximums[0], 4.0 + 7);
}

// One NaN must turn its whole column to NaN on that channel, wherever it stands in the pair. A
// plain less-than comparison would skip a NaN that comes second, because comparisons with NaN are
// false.
TEST(EegWaveformFrameBuilderTest, FlatChannelAndNaNColumns) {
  EegWaveformBuffer buffer(10);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto withChannel0 = [](OpenBciSample s, double v) {
    s.eegMicrovolts[0] = v;
    return s;
  };
  // Channel 1 stays at 1 + 1 = 2 in each pair; channel 0 carries a NaN first, then second.
  buffer.addBatch(
      EegSampleBatch{{withChannel0(sampleAt(0, 1), nan), withChannel0(sampleAt(1, 1), 7),
                      withChannel0(sampleAt(2, 1), 7), withChannel0(sampleAt(3, 1), nan)},
                     0,
                     false});
  const auto frame = EegWaveformFrameBuilder(1).build(buffer, {}, 125);  // 2 steps per column
  // The newest index is 3, so the window starts at -246: indexes 0 and 1 fall in column 246 / 2 =
  // 123, indexes 2 and 3 in column 124.
  EXPECT_EQ(frame.occupiedColumns, (std::vector<int>{123, 124}));
  for (int column : {123, 124}) {
    EXPECT_TRUE(std::isnan(frame.channels[0].minimums[column])) << column;
    EXPECT_TRUE(std::isnan(frame.channels[0].maximums[column])) << column;
    EXPECT_EQ(frame.channels[1].minimums[column], 2.0);
    EXPECT_EQ(frame.channels[1].maximums[column], 2.0);
  }
}

TEST(EegWaveformFrameBuilderTest, ColumnsFollowTheFloorFormulaForAnyWidth) {
  // Every column's minimum is the first index that floor((t - start) x n / W) maps into it.
  EegWaveformBuffer buffer(3000);
  addContinuous(buffer, 0, 3000);
  const EegWaveformFrameBuilder builder(10);
  for (int n : {1, 3, 7, 640, 1999, 2048}) {
    const auto frame = builder.build(buffer, {}, n);
    const std::int64_t start = *frame.startTimelineIndex;
    // Sample values equal their indexes and are never negative, so -1 can mark a column that has
    // not received a step yet.
    std::vector<double> expectedMin(n, -1), expectedMax(n, -1);
    for (std::int64_t t = start; t <= *frame.endTimelineIndex; ++t) {
      // Integer division is the floor here because t - start is not negative. With n = 7, offset
      // 357 gives 2499 / 2500 = 0 and offset 358 gives 2506 / 2500 = 1.
      const auto m = static_cast<std::size_t>((t - start) * n / 2500);
      if (expectedMin[m] < 0) expectedMin[m] = static_cast<double>(t);
      expectedMax[m] = static_cast<double>(t);
    }
    EXPECT_EQ(frame.channels[0].minimums, expectedMin) << n;
    EXPECT_EQ(frame.channels[0].maximums, expectedMax) << n;
    // The window 500..2999 is fully held and n stays below 2500, so each column receives at least
    // one step.
    EXPECT_EQ(static_cast<int>(frame.occupiedColumns.size()), n);
  }
}

TEST(EegWaveformFrameBuilderTest, WindowPastTheDroppedSamplesMovesToTheOldestHeld) {
  // 1 s window on a buffer of 300 that received 1000 samples: indexes 700..999 are held.
  EegWaveformBuffer buffer(300);
  addContinuous(buffer, 0, 1000);
  const EegWaveformFrameBuilder builder(1);
  // The earliest end whose 250 steps are still held is 700 + 249 = 949. Anchor 800 is itself in
  // the buffer, but its window would begin at 551, so it moves as well; anchor 960 begins at 711
  // and can stay.
  for (std::int64_t anchor : {10, 700, 800}) {
    const auto frame = builder.build(buffer, anchor, 250);
    EXPECT_EQ(frame.endTimelineIndex, 949) << anchor;
    EXPECT_EQ(frame.occupiedColumns.size(), 250u) << anchor;
    EXPECT_EQ(frame.channels[0].minimums[0], 700.0) << anchor;
  }
  // A window still fully held stays where it was anchored.
  EXPECT_EQ(builder.build(buffer, 960, 250).endTimelineIndex, 960);
}

// Value for value, with NaNs compared by their bits.
void expectSameFrame(const EegWaveformFrame& a, const EegWaveformFrame& b, const char* what) {
  EXPECT_EQ(a.columnCount, b.columnCount) << what;
  EXPECT_EQ(a.occupiedColumns, b.occupiedColumns) << what;
  EXPECT_EQ(a.gapColumns, b.gapColumns) << what;
  EXPECT_EQ(a.sampleRateHz, b.sampleRateHz) << what;
  EXPECT_EQ(a.displaySeconds, b.displaySeconds) << what;
  EXPECT_EQ(a.startTimelineIndex, b.startTimelineIndex) << what;
  EXPECT_EQ(a.endTimelineIndex, b.endTimelineIndex) << what;
  // NaN differs from itself under ==, so the vectors are compared as bytes, which also tells -0.0
  // from 0.0. Sizes are checked first to keep memcmp within both arrays, and empty vectors skip it
  // because their data pointer may be null.
  const auto sameBits = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
  };
  for (int c = 0; c < kEegChannelCount; ++c) {
    EXPECT_TRUE(sameBits(a.channels[c].minimums, b.channels[c].minimums)) << what << " " << c;
    EXPECT_TRUE(sameBits(a.channels[c].maximums, b.channels[c].maximums)) << what << " " << c;
  }
}

TEST(EegWaveformFrameBuilderTest, BuildingInPlaceOfAnOldFrameGivesTheFreshFrame) {
  // One frame is built again and again over other buffers, widths, anchors and windows, each time
  // from what the build before left in it: it must read as a frame built from nothing.
  EegWaveformBuffer empty(10);
  EegWaveformBuffer broken(4000);
  addContinuous(broken, 0, 1800);
  EegSampleBatch late;  // a jump in the device index: a break, then a NaN on channel 0
  for (std::uint32_t i = 1900; i < 2600; ++i) {
    OpenBciSample s = sampleAt(i, std::sin(i * 0.37) * 80);
    // Multiples of 97 from 1940 to 2522 hit seven samples, so NaN columns lie between ordinary
    // ones.
    if (i % 97 == 0) s.eegMicrovolts[0] = std::numeric_limits<double>::quiet_NaN();
    late.samples.push_back(s);
  }
  broken.addBatch(late);
  EegWaveformBuffer dropped(300);
  addContinuous(dropped, 0, 1000);
  EegWaveformBuffer brief(4000);  // a tenth of the window: the older columns stay empty
  addContinuous(brief, 0, 250);
  // The order of the rows matters: wide frames are followed by narrow, empty or sparsely filled
  // ones and then by wide ones again, so a value, column or gap left from the row before would
  // show up as a difference.
  struct Case {
    const char* what;
    const EegWaveformBuffer* buffer;
    int displaySeconds;
    std::optional<std::int64_t> anchor;
    // Requested width, which the window may reduce: 1999 over 3 s becomes 750 columns.
    int columns;
  } cases[] = {
      {"wide", &broken, 10, std::nullopt, 2048},
      {"narrow", &broken, 10, std::nullopt, 7},
      {"anchored", &broken, 4, 1500, 640},
      {"empty", &empty, 10, std::nullopt, 300},
      {"none", &broken, 10, std::nullopt, 0},
      {"dropped", &dropped, 1, 10, 250},
      {"odd", &broken, 3, std::nullopt, 1999},
      {"wide again", &broken, 10, std::nullopt, 2048},
      {"brief", &brief, 10, std::nullopt, 2048},
      {"anchored brief", &broken, 10, 900, 2048},
      {"wide once more", &broken, 10, std::nullopt, 2048},
  };
  // Must stay outside the loop. Declared inside, it would be new for each case and the reuse would
  // go untested.
  EegWaveformFrame reused;
  for (const Case& c : cases) {
    const EegWaveformFrameBuilder builder(c.displaySeconds);
    builder.buildInto(reused, *c.buffer, c.anchor, c.columns);
    expectSameFrame(reused, builder.build(*c.buffer, c.anchor, c.columns), c.what);
  }
  // Confirms that this buffer does produce gap columns; otherwise the gap comparisons above could
  // pass on empty lists.
  EXPECT_FALSE(EegWaveformFrameBuilder(10).build(broken, {}, 2048).gapColumns.empty());
}

TEST(EegWaveformFrameBuilderTest, RejectsANonPositiveDisplayLength) {
  try {
    EegWaveformFrameBuilder builder(0);
    // Reached only when the constructor accepts 0; an exception of another type would leave the
    // try block and fail the test too.
    ADD_FAILURE();
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.name(), "displaySeconds");
    EXPECT_EQ(error.message(), "must be positive");
  }
}

}  // namespace
}  // namespace sm
