// The lanes bundle against a real waveform store: lanes and their contacts, placement of device
// positions across the 32-bit wrap, the window bounds of IMU points and episodes, and the marks.
#include "ui/screens/measure/eeg_signal_lanes_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "features/eeg/waveform/eeg_waveform_store.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

// Device sample indices are 32-bit and start again at 0 after 2^32 - 1. The value is held as a
// double because positions here can be fractional, and a double represents whole numbers of this
// size, and halves of them, exactly.
constexpr double kWrap = 4294967296.0;
// So close to the wrap that the sixth sample after it has index 0, which lets a test cross the
// wrap with a small offset.
constexpr std::uint32_t kNewestDeviceIndex = 4294967290u;  // 2^32 - 6
constexpr int kFedSamples = 3000;                          // more than the 10 s window holds

// Feeds a real store so that its newest sample sits just below the device index wrap, then keeps
// the window's bounds as timeline positions. Tests choose a timeline position, turn it into a
// device position with device(), and check that the bundle places it back where it started.
class MeasureLanesModelTest : public ::testing::Test {
 protected:
  // The store is built before the batch is emitted because it takes its samples from that stream.
  // The bounds are read last, after the width is set and the loop has moved on, since the indices
  // are dereferenced here without a check.
  void SetUp() override {
    store = std::make_unique<EegWaveformStore>(batches);
    EegSampleBatch batch;
    for (int i = 0; i < kFedSamples; ++i) {
      OpenBciSample sample;
      // Counts up to the newest index without wrapping: i = 0 gives the newest minus 2999, and i =
      // 2999 gives the newest itself.
      sample.deviceSampleIndex =
          kNewestDeviceIndex - static_cast<std::uint32_t>(kFedSamples - 1 - i);
      sample.eegMicrovolts[0] = std::sin(i * 0.1) * 20.0;
      batch.samples.push_back(sample);
    }
    batches.emit(batch);
    store->ensureViewportWidth(800);
    loop.advanceBy(50ms);
    // These three are a snapshot of this moment. A test that emits more samples must read the new
    // window from the store or the bundle, as these keep describing the old one.
    newest = static_cast<double>(*store->latestTimelineIndex());
    first = static_cast<double>(*store->frame()->startTimelineIndex);
    last = static_cast<double>(*store->frame()->endTimelineIndex);
  }

  // The device position of a display timeline position, across the wrap.
  static double deviceAt(double timeline, double newestTimeline) {
    // Offsets from the newest sample are the same on both scales, so only the base changes. For
    // newest + 9 the sum is 4294967299, which is past the wrap and becomes 3; newest - 10 stays at
    // 4294967280.
    double p = kNewestDeviceIndex + (timeline - newestTimeline);
    if (p >= kWrap) p -= kWrap;
    return p;
  }
  double device(double timeline) const { return deviceAt(timeline, newest); }

  // The motion sources hold pointers to the caller's deques, so those must live until this
  // returns. With no snapshot given, the lanes are built without channel quality.
  std::shared_ptr<const MeasureLanesData> build(const MeasureMotionSources& motion = {},
                                                MeasureLanesViewState view = {},
                                                const EegAnalysisSnapshot* snapshot = nullptr,
                                                AppLanguage language = AppLanguage::en) {
    return buildMeasureLanesData(*store, snapshot, motion, view, AppL10n::of(language));
  }

  // Members are destroyed in reverse order, so the store goes before the stream it was built on
  // and the loop. Keep it declared after both.
  testing::ManualEventLoop loop;
  EventStream<EegSampleBatch> batches;
  std::unique_ptr<EegWaveformStore> store;
  double newest = 0, first = 0, last = 0;
};

// The other tests lean on this: last and newest are the same position, and the window covers 2500
// samples with both ends counted, so last is first + 2499.
TEST_F(MeasureLanesModelTest, TheWindowEndsAtTheNewestSample) {
  EXPECT_EQ(last, newest);
  EXPECT_EQ(last - first + 1, 2500);
}

// With no sample there is nothing to measure device positions against, so points, closed episodes
// and even the open episode are dropped. The lanes are still listed, one for each of the eight
// channels.
TEST(MeasureLanesModel, BeforeTheFirstSampleLanesWaitAndNothingIsPlaced) {
  testing::ManualEventLoop loop;
  EventStream<EegSampleBatch> batches;
  EegWaveformStore store(batches);
  const std::deque<MotionMetrics> imu = {MotionMetrics{.imuIndex = 1, .eegPosition = 5.0}};
  const std::deque<MotionEvent> events = {MotionEvent{.startEegPosition = 1, .endEegPosition = 9}};
  MeasureMotionSources motion{
      .imuSamples = &imu, .events = &events, .openEpisodeStart = 2.0, .openEpisodeEnd = 8.0};
  const auto data = buildMeasureLanesData(store, nullptr, motion, {}, AppL10n::of(AppLanguage::en));
  ASSERT_EQ(data->lanes.size(), 8u);
  for (int c = 0; c < 8; ++c) {
    const MeasureLane& lane = data->lanes[static_cast<std::size_t>(c)];
    EXPECT_EQ(lane.channel, c);
    EXPECT_EQ(lane.label, "CH" + std::to_string(c + 1));
    EXPECT_EQ(lane.channelLabel(), lane.label);
    EXPECT_EQ(lane.contact, SmContactState::waiting);
  }
  EXPECT_TRUE(data->imuPoints.empty());
  EXPECT_TRUE(data->motionBands.empty());
  EXPECT_TRUE(data->markers.empty());
}

// Missing quality counts as waiting, like a stale signal or a packet gap. Only noise gives
// unstable, while flatline, clipping and detached all ask for a check.
TEST(MeasureLanesModel, ContactFollowsTheChannelQuality) {
  struct Case {
    const char* name;
    std::optional<EegSignalQualityStatus> status;  // none: no quality
    SmContactState contact;
  };
  using S = EegSignalQualityStatus;
  const Case cases[] = {
      {"none", std::nullopt, SmContactState::waiting},
      {"waiting", S::waiting, SmContactState::waiting},
      {"stale", S::stale, SmContactState::waiting},
      {"packetGap", S::packetGap, SmContactState::waiting},
      {"good", S::good, SmContactState::stable},
      {"excessiveNoise", S::excessiveNoise, SmContactState::unstable},
      {"flatline", S::flatline, SmContactState::check},
      {"clipping", S::clipping, SmContactState::check},
      {"detached", S::detached, SmContactState::check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fallback status only lets the object be built. When the case has no status the call
    // below gets a null pointer and never sees it.
    const EegChannelQuality quality{c.status.value_or(S::waiting)};
    EXPECT_EQ(contactStateOf(c.status ? &quality : nullptr), c.contact);
  }
}

// The active channels are given as 5, 2, 8 and come out in ascending order. Channel numbers start
// at 0, so channel 2 is CH3, and channelLabel() keeps that name even when the lane shows a custom
// label.
TEST_F(MeasureLanesModelTest, LanesTakeTheLayoutsLabelsAndTheSnapshotsQuality) {
  EegAnalysisSnapshot snapshot;
  snapshot.channelQuality[2].status = EegSignalQualityStatus::good;
  snapshot.channelQuality[5].status = EegSignalQualityStatus::detached;
  MeasureLanesViewState view;
  view.activeChannels = std::vector<int>{5, 2, 8};  // 8 lies beyond the quality list
  view.channelLabels = {{2, "Fp1"}, {5, "O2"}};
  const auto data = build({}, view, &snapshot);
  ASSERT_EQ(data->lanes.size(), 3u);
  EXPECT_EQ(data->lanes[0], (MeasureLane{2, "Fp1", SmContactState::stable}));
  EXPECT_EQ(data->lanes[0].channelLabel(), "CH3");
  EXPECT_EQ(data->lanes[1], (MeasureLane{5, "O2", SmContactState::check}));
  EXPECT_EQ(data->lanes[2], (MeasureLane{8, "CH9", SmContactState::waiting}));
}

// The newest device index is 2^32 - 6, so 2^32 - 16 lies 10 samples before it and 2^32 - 6.5 half
// a sample before it. Position 3 is 9 samples after it, not some four billion before.
TEST_F(MeasureLanesModelTest, DevicePositionsAcrossTheWrapLandNextToTheNewestSample) {
  const std::deque<MotionMetrics> imu = {
      MotionMetrics{.imuIndex = 1, .eegPosition = kWrap - 16},  // before the wrap
      MotionMetrics{.imuIndex = 2, .eegPosition = 3.0},         // after it, newer than the newest
      MotionMetrics{.imuIndex = 3, .eegPosition = kWrap - 6.5},
  };
  const auto data = build({.imuSamples = &imu});
  ASSERT_EQ(data->imuPoints.size(), 2u);
  EXPECT_EQ(data->imuPoints[0].position, newest - 10);
  EXPECT_EQ(data->imuPoints[0].metrics.imuIndex, 1u);
  EXPECT_EQ(data->imuPoints[1].position, newest - 0.5);
  // T + 9 lies beyond the window's end (and so beyond L + 1): placed, then left out.
  EXPECT_EQ(store->timelineForDevicePosition(3.0), newest + 9);
}

// The kept range runs from first - 1 to last + 1 with both ends included; half a sample further
// out on either side is dropped.
TEST_F(MeasureLanesModelTest, ImuPointsWithinOneSampleOfTheWindowAreKept) {
  struct Case {
    const char* name;
    double timelineOffsetFromFirst;  // negative: before the window's start
    bool kept;
  };
  const double span = last - first;
  const Case cases[] = {
      {"F - 1.5", -1.5, false}, {"F - 1", -1, true},       {"F", 0, true},
      {"L", span, true},        {"L + 1", span + 1, true}, {"L + 1.5", span + 1.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // L + 1 lies after the newest sample: place it as the rule does, from the newest.
    const std::deque<MotionMetrics> imu = {
        MotionMetrics{.eegPosition = device(first + c.timelineOffsetFromFirst)}};
    const auto data = build({.imuSamples = &imu});
    EXPECT_EQ(data->imuPoints.size(), c.kept ? 1u : 0u);
  }
}

// Steps of 10 from first to first + 2490 give 250 points, and first + 2490 is last - 9. The 300
// earlier points must all be skipped, including the nearest at first - 10.
TEST_F(MeasureLanesModelTest, AHistoryReachingFarBeforeTheWindowGivesTheWindowsPointsInOrder) {
  // One IMU sample every 10 EEG samples, from 3000 before the window's start to its end.
  std::deque<MotionMetrics> imu;
  std::uint32_t index = 0;
  for (double t = first - 3000; t <= last; t += 10)
    imu.push_back(MotionMetrics{.imuIndex = index++, .eegPosition = device(t)});
  const auto data = build({.imuSamples = &imu});
  ASSERT_EQ(data->imuPoints.size(), 250u);
  EXPECT_EQ(data->imuPoints.front().position, first);
  EXPECT_EQ(data->imuPoints.back().position, last - 9);
  for (std::size_t i = 1; i < data->imuPoints.size(); ++i)
    EXPECT_LT(data->imuPoints[i - 1].position, data->imuPoints[i].position);
}

// A band needs its end at or after first and its start at or before last, without the one-sample
// margin that IMU points get. A mark depends on the start alone and does allow one sample before
// first. Bands keep their full extent and are not clipped to the window.
TEST_F(MeasureLanesModelTest, ClosedEpisodesGiveBandsAndMarksByTheWindow) {
  struct Case {
    const char* name;
    double start;  // relative to F
    double end;
    bool band;
    bool mark;
  };
  const double span = last - first;
  const Case cases[] = {
      {"starts 10 before F, ends inside", -10, 40, true, false},
      {"starts at F - 1", -1, 40, true, true},
      {"ends at F - 0.5", -30, -0.5, false, false},
      {"ends exactly at F", -30, 0, true, false},
      {"starts at L", span, span + 5, true, true},
      {"starts after L", span + 0.5, span + 5, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::deque<MotionEvent> events = {MotionEvent{.startEegPosition = device(first + c.start),
                                                        .endEegPosition = device(first + c.end)}};
    MeasureMotionSources motion;
    motion.events = &events;
    const auto data = build(motion);
    ASSERT_EQ(data->motionBands.size(), c.band ? 1u : 0u);
    if (c.band) {
      EXPECT_EQ(data->motionBands[0], (MeasureMotionBand{first + c.start, first + c.end}));
    }
    ASSERT_EQ(data->markers.size(), c.mark ? 1u : 0u);
    if (c.mark) {
      EXPECT_EQ(data->markers[0], (MeasureMarkerMark{first + c.start, "Motion · auto", true}));
    }
  }
}

// The open episode ends 300 samples before the window, where a closed one would be dropped, yet
// its band is kept and follows the closed one. The single mark belongs to the closed episode.
TEST_F(MeasureLanesModelTest, AnOpenEpisodeComesLastWithoutAWindowTestOrAMark) {
  const std::deque<MotionEvent> events = {
      MotionEvent{.startEegPosition = device(first + 10), .endEegPosition = device(first + 20)}};
  MeasureMotionSources motion;
  motion.events = &events;
  motion.openEpisodeStart = device(first - 400);
  motion.openEpisodeEnd = device(first - 300);
  auto data = build(motion);
  ASSERT_EQ(data->motionBands.size(), 2u);
  EXPECT_EQ(data->motionBands[1], (MeasureMotionBand{first - 400, first - 300}));
  EXPECT_EQ(data->markers.size(), 1u);

  // Below the minimum length the detector reports no open episode: no band.
  motion.openEpisodeEnd.reset();
  data = build(motion);
  EXPECT_EQ(data->motionBands.size(), 1u);
}

// The language changes only the automatic label; the manual one stays as entered. The manual mark
// was added first but sorts last, because newest equals last and lies after last - 3.
TEST_F(MeasureLanesModelTest, ManualMarksAreKeptWholeAndSortedWithTheAutomaticOnes) {
  ASSERT_TRUE(store->addMarker("Eyes closed").has_value());  // at the newest sample
  const std::deque<MotionEvent> events = {
      MotionEvent{.startEegPosition = device(first + 5), .endEegPosition = device(first + 9)},
      MotionEvent{.startEegPosition = device(last - 3), .endEegPosition = device(last)}};
  MeasureMotionSources motion;
  motion.events = &events;
  const auto data = build(motion, {}, nullptr, AppLanguage::ko);
  ASSERT_EQ(data->markers.size(), 3u);
  EXPECT_EQ(data->markers[0], (MeasureMarkerMark{first + 5, "움직임 · 자동", true}));
  EXPECT_EQ(data->markers[1], (MeasureMarkerMark{last - 3, "움직임 · 자동", true}));
  EXPECT_EQ(data->markers[2], (MeasureMarkerMark{newest, "Eyes closed", false}));
}

// The zero-length episode starts exactly on the manual mark, so position alone cannot order the
// two. Each arrangement of the episodes must give the same list, with the manual mark ahead of the
// automatic one at the tie.
TEST_F(MeasureLanesModelTest, MarksAtOnePlaceKeepTheManualFirstInWhateverOrderEpisodesCome) {
  ASSERT_TRUE(store->addMarker("Eyes closed").has_value());  // at the newest sample
  const MotionEvent atNewest{.startEegPosition = device(newest), .endEegPosition = device(newest)};
  const MotionEvent early{.startEegPosition = device(first + 5),
                          .endEegPosition = device(first + 9)};
  const MotionEvent middle{.startEegPosition = device(first + 100),
                           .endEegPosition = device(first + 120)};
  const std::vector<MeasureMarkerMark> expected = {
      {first + 5, "Motion · auto", true},
      {first + 100, "Motion · auto", true},
      {newest, "Eyes closed", false},
      {newest, "Motion · auto", true},
  };
  for (const std::deque<MotionEvent>& events : {std::deque<MotionEvent>{early, middle, atNewest},
                                                std::deque<MotionEvent>{atNewest, early, middle},
                                                std::deque<MotionEvent>{middle, atNewest, early}}) {
    MeasureMotionSources motion;
    motion.events = &events;
    EXPECT_EQ(build(motion)->markers, expected);
  }
}

TEST_F(MeasureLanesModelTest, AManualMarkBeforeTheWindowStaysInTheBundle) {
  // Fill four more windows: the first marker's index falls far behind the window.
  ASSERT_TRUE(store->addMarker("Start").has_value());
  // Copied before more samples arrive, while newest still names the sample the marker was put on.
  const double markedAt = newest;
  EegSampleBatch batch;
  for (int i = 1; i <= 10000; ++i) {
    OpenBciSample sample;
    // The unsigned sum wraps by itself: i = 5 gives 2^32 - 1 and i = 6 gives 0, so the device
    // indices stay consecutive across the wrap.
    sample.deviceSampleIndex = kNewestDeviceIndex + static_cast<std::uint32_t>(i);
    batch.samples.push_back(sample);
  }
  batches.emit(batch);
  loop.advanceBy(50ms);
  const auto data = build();
  ASSERT_EQ(data->markers.size(), 1u);
  EXPECT_EQ(data->markers[0].position, markedAt);
  // After 10000 more samples the window starts 7501 past the mark (10000 - 2499), well beyond the
  // 5000 asked for here. Manual marks therefore get no window test, unlike automatic ones.
  EXPECT_LT(markedAt, static_cast<double>(*data->frame->startTimelineIndex) - 5000);
}

// Each setting is given a value to look for in the bundle, and imuStreaming arrives there as
// imuVisible. The last check compares pointers, so the bundle must share the store's current frame
// rather than hold an equal copy.
TEST_F(MeasureLanesModelTest, TheScreensSettingsAndTheThresholdsAreCopied) {
  MeasureLanesViewState view;
  view.halfRangeMicrovolts = 50;
  view.autoPerChannel = true;
  view.paused = true;
  view.imuStreaming = true;
  view.imuView = ImuLaneView::axes;
  const auto data = build({.accelThresholdMilliG = 90, .gyroThresholdDps = 30}, view);
  EXPECT_EQ(data->halfRangeMicrovolts, 50);
  EXPECT_TRUE(data->autoPerChannel);
  EXPECT_TRUE(data->paused);
  EXPECT_TRUE(data->imuVisible);
  EXPECT_EQ(data->imuView, ImuLaneView::axes);
  EXPECT_EQ(data->accelThresholdMilliG, 90);
  EXPECT_EQ(data->gyroThresholdDps, 30);
  EXPECT_EQ(data->frame, store->frame());
}

}  // namespace
}  // namespace sm
