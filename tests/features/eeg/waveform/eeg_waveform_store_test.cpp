/*
 * Drives the waveform store on virtual time, from incoming sample batches to published frames,
 * markers and the re-referenced display copy. The fixture emits batches into a stream the store
 * was built on, then advances a manual event loop so that the store's timer can build a frame and
 * call the listener that counts notifications. A frame needs a known viewport width first, so
 * tests set one before they advance the loop. Frames come back as shared pointers, and comparing
 * two of them asks whether it is the same object, not whether the contents are equal.
 */
#include "features/eeg/waveform/eeg_waveform_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

// Holds one store with its input stream, clock and notification counter. Tests change the state
// through feed, stream and next, and calls within a test build on one another.
class EegWaveformStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes wall-clock time, which marker ids and creation times contain; the exact id strings
    // expected below depend on this base.
    loop.setUtcBase(UtcTime(Micros(1'700'000'000'000'000)));
    store = std::make_unique<EegWaveformStore>(batches);
    listening = store->addListener([this] { ++notifications; });
  }

  OpenBciSample sampleAt(std::uint32_t index) {
    OpenBciSample s;
    s.sampleNumber = static_cast<int>(index & 0xFFu);
    s.deviceSampleIndex = index;
    // Channel c stays between 10c and 10c + 6, so values of different channels never overlap.
    for (int c = 0; c < kEegChannelCount; ++c) s.eegMicrovolts[c] = 10.0 * c + index % 7;
    return s;
  }

  // One batch of `count` continuous samples received now.
  void feed(int count, bool startsNewSegment = false) {
    EegSampleBatch batch;
    // The receive time comes from the virtual clock. After a reconnect the store turns the time
    // between batches into timeline steps, so advancing the loop between feeds changes the
    // expected indexes.
    batch.receivedAtMicroseconds = loop.monotonicMicros();
    batch.startsNewSegment = startsNewSegment;
    for (int i = 0; i < count; ++i) batch.samples.push_back(sampleAt(next++));
    batches.emit(batch);
  }

  // 250 samples per second in batches of 5, on virtual time.
  void stream(Micros duration) {
    // Feeding comes before advancing, so the last batch is received 20 ms before the end. A stream
    // of 2 s makes 100 batches, 500 samples, and leaves the newest index at 499.
    for (Micros t{0}; t < duration; t += 20ms) {
      feed(5);
      loop.advanceBy(20ms);
    }
  }

  // Destruction runs in reverse order: the subscription goes first, then the store, then the
  // stream and the loop they were set up with. Keep this order when adding members.
  testing::ManualEventLoop loop;
  EventStream<EegSampleBatch> batches;
  std::unique_ptr<EegWaveformStore> store;
  Subscription listening;
  int notifications = 0;
  // Device index of the next sample, shared by successive feeds so that they continue each other.
  // Raising it by hand makes a break.
  std::uint32_t next = 0;
};

TEST_F(EegWaveformStoreTest, PublishesNothingBeforeAWidthIsKnown) {
  // Samples are buffered even while no width is known, which is why the first frame can already
  // end at 499.
  stream(2s);
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(store->frame()->columnCount, 0);
  EXPECT_EQ(store->latestTimelineIndex(), 499);

  // Three columns are made for every four units of width, so 800 gives 600.
  store->ensureViewportWidth(800);
  loop.advanceBy(50ms);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(store->frame()->columnCount, 600);
  EXPECT_EQ(store->frame()->endTimelineIndex, 499);
}

TEST_F(EegWaveformStoreTest, PublishesOnlyWhenSomethingChangedAndRenderingIsActive) {
  store->ensureViewportWidth(800);
  feed(10);
  loop.advanceBy(50ms);
  ASSERT_EQ(notifications, 1);
  const auto first = store->frame();
  loop.advanceBy(1s);  // nothing new
  EXPECT_EQ(notifications, 1);
  // Compares pointers: with no new data the store must keep the same frame object, not publish an
  // equal one.
  EXPECT_EQ(store->frame(), first);

  // Inactive rendering stops publishing but not buffering. After it is switched on again, one
  // frame catches up with everything received in between.
  store->setRenderingActive(false);
  stream(500ms);
  EXPECT_EQ(notifications, 1);
  store->setRenderingActive(true);
  loop.advanceBy(50ms);
  EXPECT_EQ(notifications, 2);
  EXPECT_EQ(store->frame()->endTimelineIndex, store->latestTimelineIndex());

  store->updateViewportWidth(400);  // a view change alone rebuilds too
  loop.advanceBy(50ms);
  EXPECT_EQ(notifications, 3);
  EXPECT_EQ(store->frame()->columnCount, 300);
}

TEST_F(EegWaveformStoreTest, AFrameStillHeldIsNeverBuiltAgainInPlace) {
  // Frames are values: whoever keeps one sees it as it was made, whether the store's later frames
  // reuse storage or not. Some frames are kept for one tick, some for many, some not at all.
  store->ensureViewportWidth(800);
  std::vector<std::pair<std::shared_ptr<const EegWaveformFrame>, EegWaveformFrame>> kept;
  std::shared_ptr<const EegWaveformFrame> lastTick;
  for (int tick = 0; tick < 12; ++tick) {
    feed(12);
    loop.advanceBy(50ms);
    const auto frame = store->frame();
    ASSERT_EQ(frame->endTimelineIndex, store->latestTimelineIndex()) << tick;
    // Stores the pointer beside a deep copy made now, so a later build that wrote into the held
    // frame would make the two differ.
    if (tick % 3 == 0) kept.emplace_back(frame, *frame);
    // Even ticks are held until the next tick and multiples of three until the end, while ticks 1,
    // 5, 7 and 11 are released at once. That mix offers the store both storage it may reuse and
    // storage it must leave alone.
    lastTick = tick % 2 == 0 ? frame : nullptr;
    // The remaining ticks build 225 columns instead of 600, so storage of another size comes into
    // play.
    if (tick == 7) store->updateViewportWidth(300);
  }
  for (const auto& [frame, copy] : kept) EXPECT_EQ(*frame, copy) << *copy.endTimelineIndex;
}

// Steps build on each other. Ensuring a width can only raise the column count (400 after 1000
// leaves 750), while updating also lowers it. Infinite, NaN and zero widths give one column, and
// 3000 x 0.75 = 2250 is cut to 2048. A width of 1.4 gives 1.05, expected as 2, so a fraction takes
// a whole column.
TEST_F(EegWaveformStoreTest, ViewportWidthGivesColumns) {
  struct Step {
    bool ensure;
    double width;
    int columns;
  } steps[] = {{true, 1000, 750},
               {true, 400, 750},
               {false, 400, 300},
               {false, 3000, 2048},
               {false, 0.5, 1},
               {false, std::numeric_limits<double>::infinity(), 1},
               {false, std::numeric_limits<double>::quiet_NaN(), 1},
               {false, 0, 1},
               {true, -4, 1},
               {true, 1.4, 2}};
  for (const auto& step : steps) {
    if (step.ensure) {
      store->ensureViewportWidth(step.width);
    } else {
      store->updateViewportWidth(step.width);
    }
    EXPECT_EQ(store->columnCount(), step.columns) << step.ensure << " " << step.width;
  }
  // Width changes wait for the next tick, and the loop never advances here.
  EXPECT_EQ(notifications, 0);
}

TEST_F(EegWaveformStoreTest, DisplayLengthIsCheckedAndNotifiesOnChange) {
  // The values just outside the accepted range of 1 to 60; a rejected call must leave the length
  // at 10.
  for (int seconds : {0, 61}) {
    try {
      store->setDisplaySeconds(seconds);
      ADD_FAILURE() << seconds;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.text(),
                "Invalid argument (seconds): must be between 1 and 60: " + std::to_string(seconds));
    }
  }
  EXPECT_EQ(store->displaySeconds(), 10);
  store->setDisplaySeconds(10);
  EXPECT_EQ(notifications, 0);
  // The loop stands still, so this notification comes from the call itself and not from a frame
  // build.
  store->setDisplaySeconds(60);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(store->windowSeconds(), 60);
}

TEST_F(EegWaveformStoreTest, PauseFreezesTheFrameWhileMarkersStillStamp) {
  store->ensureViewportWidth(2000);
  stream(2s);
  const auto frozen = store->frame();
  const auto frozenEnd = frozen->endTimelineIndex;
  ASSERT_TRUE(frozenEnd.has_value());

  store->pauseDisplay();
  EXPECT_TRUE(store->displayPaused());
  EXPECT_EQ(store->pauseAnchor(), frozenEnd);
  // Read after pausing because the pause itself notifies.
  const int afterPause = notifications;
  stream(3s);
  EXPECT_EQ(store->frame(), frozen);
  EXPECT_EQ(notifications, afterPause);

  // Markers follow the newest received sample rather than the frozen view, so this one lies about
  // 3 s beyond the frame's end.
  const auto marker = store->addMarker("PAUSE");
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->timelineIndex, *store->latestTimelineIndex());
  EXPECT_GT(marker->timelineIndex, *frozenEnd);

  // A view change rebuilds the frozen frame at the same end.
  store->setDisplaySeconds(5);
  loop.advanceBy(50ms);
  // The pointer differs because a new frame was built, while the pause anchor keeps its end
  // unchanged.
  EXPECT_NE(store->frame(), frozen);
  EXPECT_EQ(store->frame()->endTimelineIndex, frozenEnd);
  EXPECT_EQ(store->frame()->displaySeconds, 5);

  store->resumeDisplay();
  EXPECT_FALSE(store->isPaused());
  EXPECT_FALSE(store->pauseAnchor().has_value());
  loop.advanceBy(50ms);
  EXPECT_EQ(store->frame()->endTimelineIndex, store->latestTimelineIndex());
}

// With nothing received there is no index to anchor to, so a build made during such a pause ends
// at the newest sample. Pausing twice notifies once.
TEST_F(EegWaveformStoreTest, PauseWithoutDataRebuildsFromTheNewestPoint) {
  store->pauseDisplay();
  EXPECT_FALSE(store->pauseAnchor().has_value());
  EXPECT_EQ(notifications, 1);
  store->pauseDisplay();  // already paused
  EXPECT_EQ(notifications, 1);
  feed(40);
  store->ensureViewportWidth(100);
  loop.advanceBy(50ms);
  EXPECT_EQ(store->frame()->endTimelineIndex, 39);
}

TEST_F(EegWaveformStoreTest, LongPauseKeepsTheFrozenViewFilled) {
  store->ensureViewportWidth(2000);
  stream(2s);
  store->pauseDisplay();
  stream(70s);  // the anchor falls out of the buffered minute
  // New samples do not rebuild a paused view, so a view change is needed to trigger the build. Two
  // seconds are 500 steps, which limits the 1500 available columns to 500.
  store->setDisplaySeconds(2);
  loop.advanceBy(50ms);
  const auto frame = store->frame();
  EXPECT_EQ(frame->columnCount, 500);
  EXPECT_EQ(frame->occupiedColumns.size(), 500u);
  // The anchored window is no longer held and moves forward until it starts at the oldest buffered
  // point, which leaves no blank columns.
  EXPECT_EQ(frame->startTimelineIndex, store->timelineBuffer().firstPoint()->timelineIndex);
}

TEST_F(EegWaveformStoreTest, ReconnectLeavesABlankStretch) {
  store->ensureViewportWidth(2000);  // 1500 columns over 10 s
  stream(1s);
  loop.advanceBy(2s);
  feed(5, true);
  loop.advanceBy(50ms);
  // The reference takes no share in the frame's ownership, so the loop must not advance while it
  // is in use: the store could replace the frame.
  const auto& frame = *store->frame();
  // 250 samples, then the 5 new ones 2.02 s after the last batch: 505 steps further on.
  EXPECT_EQ(frame.endTimelineIndex, 249 + 505 + 4);
  ASSERT_EQ(frame.gapColumns.size(), 1u);
  const auto& occupied = frame.occupiedColumns;
  // Binary search relies on occupiedColumns being in ascending order. The entry before the
  // reconnect column is the last one filled before the break, so the difference less one counts
  // the blank columns, about 302.
  const auto reconnect = std::lower_bound(occupied.begin(), occupied.end(), frame.gapColumns[0]);
  ASSERT_NE(reconnect, occupied.begin());
  // 504 blank steps at 0.6 columns per step.
  EXPECT_NEAR(*reconnect - *(reconnect - 1) - 1, 504 * 0.6, 1.0);
}

TEST_F(EegWaveformStoreTest, SegmentStartOfAnEmptyBatchReachesTheBuffers) {
  feed(10);
  loop.advanceBy(2s);
  // The segment flag arrives without samples and must be remembered. The next sample continues the
  // device index from 9 to 10 and carries no flag, yet it lands 2 s x 250 = 500 steps further on.
  batches.emit(EegSampleBatch{{}, loop.monotonicMicros(), true});
  feed(1);
  EXPECT_EQ(store->latestTimelineIndex(), 9 + 500);
  EXPECT_EQ(store->displayBuffer().newestPoint()->timelineIndex, 9 + 500);
  EXPECT_TRUE(store->addMarker("after")->insideGap);
}

TEST_F(EegWaveformStoreTest, MarkersStampTheNewestSampleWithARunningId) {
  EXPECT_FALSE(store->addMarker(" A ").has_value());  // no sample yet
  feed(10);
  // A label of blanks is refused. Neither refused call uses up a number, since the first accepted
  // marker still ends in -0.
  EXPECT_FALSE(store->addMarker("  ").has_value());
  std::vector<EegEventMarker> announced;
  auto announcing = store->markerEvents().listen([&](const auto& m) { announced.push_back(m); });

  loop.advanceBy(3ms);
  const auto marker = store->addMarker(" A ");
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->label, "A");
  EXPECT_EQ(marker->type, EegEventMarkerType::note);
  EXPECT_EQ(marker->timelineIndex, 9);
  EXPECT_FALSE(marker->insideGap);
  // The receive time belongs to the stamped sample, fed at time 0, while the creation time and the
  // id use the clock 3 ms later.
  EXPECT_EQ(marker->receivedAtMicroseconds, 0);
  EXPECT_EQ(marker->createdAtUtc, loop.utcNow());
  EXPECT_EQ(marker->id, "1700000000003000-0");
  EXPECT_EQ(announced, std::vector<EegEventMarker>{*marker});
  EXPECT_EQ(notifications, 1);

  for (int i = 1; i <= 500; ++i) ASSERT_TRUE(store->addMarker("m" + std::to_string(i)));
  ASSERT_EQ(store->markers().size(), 500u);
  EXPECT_EQ(store->markers().front().label, "m1");  // the 501st pushed out the first
  EXPECT_EQ(store->markers().back().id, "1700000000003000-500");
  EXPECT_EQ(announced.size(), 501u);

  // The counter survives a session reset, so ids stay unique.
  store->resetSession();
  EXPECT_TRUE(store->markers().empty());
  EXPECT_FALSE(store->addMarker("B").has_value());
  // The reset removed the samples as well, so a marker needs a new one before it can be stamped.
  feed(1, true);
  EXPECT_EQ(store->addMarker("B")->id, "1700000000003000-501");
}

TEST_F(EegWaveformStoreTest, MarkerAfterABreakIsInsideTheGap) {
  feed(5);
  // Skips device indexes 5 to 7, so the next sample is 8 and the first after a break.
  next += 3;
  feed(1);
  EXPECT_TRUE(store->addMarker("late")->insideGap);
}

TEST_F(EegWaveformStoreTest, TimelineForDevicePositionCrossesTheIndexWrap) {
  EXPECT_FALSE(store->timelineForDevicePosition(5).has_value());
  // The newest device index becomes 2^32 - 6 at timeline index 1000. Position 5 is then 6 + 5 = 11
  // steps ahead across the wrap, giving 1011, and 4294967280.5 is 9.5 behind, giving 990.5.
  next = 4'294'967'290u - 1000;
  feed(1001);
  ASSERT_EQ(store->latestTimelineIndex(), 1000);
  ASSERT_EQ(store->latestDeviceSampleIndex(), 4'294'967'290u);
  EXPECT_EQ(store->timelineForDevicePosition(5), 1011.0);
  EXPECT_EQ(store->timelineForDevicePosition(4'294'967'280.5), 990.5);

  store->resetSession();
  OpenBciSample legacy;
  // A default-made sample has no device index, so there is no reference from which to convert a
  // position.
  batches.emit(EegSampleBatch{{legacy}, 0, false});
  EXPECT_FALSE(store->latestDeviceSampleIndex().has_value());
  EXPECT_FALSE(store->timelineForDevicePosition(5).has_value());
}

TEST_F(EegWaveformStoreTest, CommonReferenceChangesOnlyTheDisplayedCopy) {
  feed(1);  // before the selection: displayed as received
  // Channels 0..3 active, 0..2 the reference: the median of channels 0..2 is subtracted.
  store->setCommonReference(EegCommonReferenceSelection({0, 1, 2, 3}, {0, 1, 2}));
  OpenBciSample filtered = sampleAt(next++);
  // The median of 1, 2 and 30 is 2, where a mean would be 11. Channel 3 has it subtracted without
  // contributing to it, and channels 4 to 7 are not active and keep their values.
  filtered.eegMicrovolts = {1, 2, 30, 100, 5, 6, 7, 8};
  filtered.eegRawMicrovolts = EegChannelValues{11, 12, 13, 14, 15, 16, 17, 18};
  OpenBciSample withoutRaw = sampleAt(next++);
  withoutRaw.eegMicrovolts = {3, 1, 2, 0, 0, 0, 0, 0};
  batches.emit(EegSampleBatch{{filtered, withoutRaw}, 0, false});

  const auto& received = store->timelineBuffer();
  const auto& shown = store->displayBuffer();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown.at(0).sample.eegMicrovolts, received.at(0).sample.eegMicrovolts);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shown.at(i).timelineIndex, received.at(i).timelineIndex);
  }
  EXPECT_EQ(received.at(1).sample, filtered);
  EXPECT_EQ(shown.at(1).sample.eegMicrovolts, (EegChannelValues{-1, 0, 28, 98, 5, 6, 7, 8}));
  EXPECT_EQ(shown.at(1).sample.eegRawMicrovolts, filtered.eegRawMicrovolts);
  EXPECT_EQ(shown.at(2).sample.eegMicrovolts, (EegChannelValues{1, -1, 0, -2, 0, 0, 0, 0}));
  // Without raw values of its own, the displayed sample takes the values from before the
  // subtraction as raw.
  EXPECT_EQ(shown.at(2).sample.eegRawMicrovolts, withoutRaw.eegMicrovolts);
}

TEST_F(EegWaveformStoreTest, ReferenceMedianSkipsValuesThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  store->setCommonReference(EegCommonReferenceSelection({0, 1, 2, 3, 4}, {0, 1, 2, 3}));
  struct Case {
    EegChannelValues in;
    double median;  // NaN when no reference value is finite
  } cases[] = {
      {{nan, 4, 1, 10, 50, 0, 0, 0}, 4},  // NaN first: median of 1, 4, 10
      {{4, 1, 10, nan, 50, 0, 0, 0}, 4},  // NaN last: the same
      {{nan, 2, std::numeric_limits<double>::infinity(), 6, 50, 0, 0, 0}, 4},
      {{nan, nan, nan, nan, 50, 0, 0, 0}, nan},
  };
  for (const auto& c : cases) {
    OpenBciSample s = sampleAt(next++);
    s.eegMicrovolts = c.in;
    batches.emit(EegSampleBatch{{s}, 0, false});
    const auto& shown = store->displayBuffer().newestPoint()->sample.eegMicrovolts;
    if (std::isnan(c.median)) {
      // Channel 4 is active but not part of the reference, so its NaN can come only from the
      // missing median.
      EXPECT_TRUE(std::isnan(shown[4]));
    } else {
      EXPECT_EQ(shown[4], 50 - c.median);
    }
    EXPECT_EQ(shown[5], 0.0);  // not active: untouched
  }
}

TEST_F(EegWaveformStoreTest, ResetSessionReturnsToAnEmptyLiveView) {
  store->ensureViewportWidth(200);
  store->setDisplaySeconds(4);
  stream(1s);
  store->pauseDisplay();
  ASSERT_TRUE(store->addMarker("x"));
  const int before = notifications;
  store->resetSession();
  EXPECT_EQ(notifications, before + 1);
  EXPECT_FALSE(store->isPaused());
  // Compares contents, unlike the pointer checks elsewhere. The display length of 4 s survives the
  // reset, as does the width of 200 with its 150 columns.
  EXPECT_EQ(*store->frame(), EegWaveformFrame::empty(4));
  EXPECT_TRUE(store->markers().empty());
  EXPECT_FALSE(store->latestTimelineIndex().has_value());
  EXPECT_EQ(store->columnCount(), 150);
  // Device indexes go on from 250 here, which shows that the new timeline does not depend on them.
  feed(3);
  loop.advanceBy(50ms);
  EXPECT_EQ(store->frame()->endTimelineIndex, 2);  // the timeline starts again at 0
}

TEST_F(EegWaveformStoreTest, DisposeStopsEverything) {
  store->ensureViewportWidth(200);
  feed(3);
  store->dispose();
  // A second dispose must have no effect.
  store->dispose();
  EXPECT_TRUE(store->markerEvents().isClosed());
  EXPECT_EQ(loop.activeTimerCount(), 0u);
  feed(3);
  // The value from before dispose stays readable, and the later batch no longer reaches the
  // buffer.
  EXPECT_EQ(store->latestTimelineIndex(), 2);
  EXPECT_FALSE(store->addMarker("x").has_value());
  store->pauseDisplay();
  store->setDisplaySeconds(0);  // ignored, not even checked
  store->resetSession();
  loop.advanceBy(1s);
  EXPECT_FALSE(store->isPaused());
  EXPECT_EQ(notifications, 0);
}

}  // namespace
}  // namespace sm
