/*
 * Follows the motion detector from IMU packets to episodes. Active samples open an episode, which
 * is announced once it spans the minimum and reported as an event after enough quiet samples; a
 * shorter one is dropped. State carries over between packets, while the starts, metrics and
 * occurrences describe the latest packet, so they must be read before the next one is processed.
 * The tests also cover index wrap, flagged packets, the event cap, tilt and closing by hand.
 */
#include "features/imu/motion_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/errors.h"
#include "support/imu_packets.h"

namespace sm {
namespace {

using testing::motionRunPacket;
using testing::splitIntoSinglePackets;

TEST(MotionDetectorTest, MinimumAndHoldFollowTheImuRate) {
  struct Case {
    double rate;
    std::int64_t minimum;
    std::int64_t hold;
  };
  // The expected counts fit 0.2 s and 0.3 s rounded up to whole samples: at 104 Hz these are 20.8
  // and 31.2, giving 21 and 32.
  for (const Case& c : {Case{104, 21, 32}, Case{100, 20, 30}, Case{50, 10, 15}}) {
    MotionDetector detector(MotionDetectorConfig{}, c.rate);
    EXPECT_EQ(detector.minimumEpisodeSamples(), c.minimum) << c.rate << " Hz";
    EXPECT_EQ(detector.holdSamples(), c.hold) << c.rate << " Hz";
  }
  MotionDetectorConfig instant;
  instant.minimumDuration = std::chrono::microseconds(0);
  // Even a minimum of zero duration requires one sample.
  EXPECT_EQ(MotionDetector(instant, 104).minimumEpisodeSamples(), 1);

  for (double rate : {0.0, -104.0, std::nan(""), HUGE_VAL}) {
    try {
      MotionDetector detector(MotionDetectorConfig{}, rate);
      ADD_FAILURE() << "built at " << rate << " Hz";
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.message(), "Sample rates must be positive.");
    }
  }
}

TEST(MotionDetectorTest, PositionsRoundHalfAwayFromZeroModulo2To32) {
  struct Case {
    double position;
    std::uint32_t index;
  };
  // A half moves away from zero, so 2.5 gives 3 and -0.5 gives -1, which is 4294967295 modulo
  // 2^32. Values past the top wrap to the start, and NaN gives 0.
  for (const Case& c : {Case{993.25, 993}, Case{2.5, 3}, Case{-0.4, 0}, Case{-0.5, 4294967295u},
                        Case{-0.6, 4294967295u}, Case{4294967296.2, 0}, Case{NAN, 0}}) {
    EXPECT_EQ(deviceSampleIndexForPosition(c.position), c.index) << c.position;
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ((MotionEpisodeStart{0, c.position}.startDeviceSampleIndex()), c.index);
  }
}

// A run of active samples from index 2 on at 104 Hz, one sample per packet.
struct BurstCase {
  // Becomes part of the generated test name, so it may hold no spaces or punctuation.
  std::string name;
  int activeSamples;
  int announcedOnActiveSample;  // 0: never announced
  int reportedOnQuietSample;    // 0: never reported
};

class MotionDetectorBurstTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(MotionDetectorBurstTest, AnnouncesAtTheMinimumAndReportsAfterTheHold) {
  const BurstCase& c = GetParam();
  MotionDetector detector(MotionDetectorConfig{}, 104);
  const std::uint32_t first = 100;
  int announcedOn = 0;
  int reportedOn = 0;
  int sample = 0;
  // One sample per packet makes the exact sample visible on which the detector announces or
  // reports. The 40 quiet samples outlast the hold of 32.
  for (const auto& packet : splitIntoSinglePackets(motionRunPacket(first, c.activeSamples, 40))) {
    ++sample;
    const auto closed = detector.processPacket(packet);
    if (!detector.episodeStarts().empty()) {
      // Also shows that episodeStarts does not accumulate: a start left over from an earlier
      // packet would fail here on the next sample.
      EXPECT_EQ(announcedOn, 0) << "announced twice";
      announcedOn = sample;
      EXPECT_EQ(detector.episodeStarts()[0].startImuIndex, first);
    }
    if (!closed.empty()) {
      // Counts from the first quiet sample. The hold is 32 samples, and the report comes on the
      // 33rd, when the quiet stretch exceeds it.
      reportedOn = sample - c.activeSamples;
      EXPECT_EQ(closed[0].startImuIndex, first);
      EXPECT_EQ(closed[0].endImuIndex, first + static_cast<std::uint32_t>(c.activeSamples) - 1);
    }
  }
  EXPECT_EQ(announcedOn, c.announcedOnActiveSample);
  EXPECT_EQ(reportedOn, c.reportedOnQuietSample);
  EXPECT_EQ(detector.eventCount(), c.reportedOnQuietSample ? 1 : 0);
  // Quiet samples of the hold are not counted as movement, and neither are those of a dropped
  // episode.
  EXPECT_EQ(detector.movingSampleCount(), c.reportedOnQuietSample ? c.activeSamples : 0);
  EXPECT_FALSE(detector.openEpisodeStartImuIndex());
}

INSTANTIATE_TEST_SUITE_P(Bursts, MotionDetectorBurstTest,
                         ::testing::Values(BurstCase{"TwentySamplesAreDropped", 20, 0, 0},
                                           BurstCase{"TwentyOneAreReportedAfterThirtyThreeQuiet",
                                                     21, 21, 33},
                                           BurstCase{"ALongerOneIsAnnouncedOnce", 60, 21, 33}),
                         [](const auto& info) { return info.param.name; });

TEST(MotionDetectorTest, AnEpisodeAcrossTheIndexWrapKeepsItsSpan) {
  MotionDetector detector(MotionDetectorConfig{}, 104);
  const std::uint32_t start = 4294967290u;  // six samples before the wrap
  const auto before = motionRunPacket(start, 30, 0);
  ImuPacket head = before;
  // Splits the run exactly at the wrap: six samples from 4294967290 to 4294967295, then 24 from 0
  // to 23. Neither the start nor the end index alone shows the length; it is 23 - 4294967290
  // modulo 2^32, plus one, which is 30.
  head.samples.resize(6);
  ImuPacket tail = before;
  tail.firstSampleIndex = 0;
  tail.samples.erase(tail.samples.begin(), tail.samples.begin() + 6);
  for (auto& sample : tail.samples) sample.index -= start + 6;  // 0, 1, ...

  detector.processPacket(head);
  detector.processPacket(tail);
  ASSERT_EQ(detector.episodeStarts().size(), 1u) << "the wrapped span reached the minimum";
  EXPECT_TRUE(detector.hasAnnouncedEpisode());
  EXPECT_EQ(detector.openEpisodeStartImuIndex(), start);

  // Quiet from index 24 on, so the episode ends at its last active sample, 23, and not where the
  // hold ran out.
  const auto closed = detector.processPacket(motionRunPacket(24, 0, 40));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].startImuIndex, start);
  EXPECT_EQ(closed[0].endImuIndex, 23u);
  EXPECT_EQ(detector.movingSampleCount(), 30);
  EXPECT_EQ(closed[0].duration(), std::chrono::microseconds(288462));  // 30 / 104 s
}

TEST(MotionDetectorTest, AFlaggedPacketClosesTheOpenEpisodeBeforeItsOwnSamples) {
  MotionDetector detector(MotionDetectorConfig{}, 104);
  detector.processPacket(motionRunPacket(0, 25, 0));
  ASSERT_TRUE(detector.hasAnnouncedEpisode());
  // The open episode is reported without waiting for the hold, and it ends at 24, the last sample
  // before this packet. The three active samples here belong to a new episode.
  const auto closed = detector.processPacket(motionRunPacket(500, 3, 5, /*flags=*/0x02));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].endImuIndex, 24u);
  EXPECT_EQ(closed[0].imuSampleRateHz, 104.0);
  // The filters started over: the new packet's first sample is measured afresh.
  ASSERT_EQ(detector.latestMetrics()->size(), 8u);
  EXPECT_EQ(detector.latestMetrics()->front().imuIndex, 500u);
  EXPECT_EQ(detector.latestMetrics()->front().gyroMagnitudeDps, 300.0) << "not averaged";
}

TEST(MotionDetectorTest, OccurrencesKeepTheirOrderWithinAPacket) {
  // An episode announced and closed in one packet: the start comes first.
  MotionDetector detector(MotionDetectorConfig{}, 104);
  // 21 active and 33 quiet samples are the shortest run that is both announced and reported.
  detector.processPacket(motionRunPacket(0, 21, 33));
  ASSERT_EQ(detector.latestOccurrences().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<MotionEpisodeStart>(detector.latestOccurrences()[0]));
  EXPECT_TRUE(std::holds_alternative<MotionEvent>(detector.latestOccurrences()[1]));

  // An episode that closes and the next one announced in the same packet: the end comes first.
  detector.processPacket(motionRunPacket(100, 25, 20));
  // Samples 100 to 124 are active and quiet begins at 125, so the 33rd quiet sample is 157. These
  // 15 samples run to 159, which lets the next run at 160 follow without a gap.
  ImuPacket both = motionRunPacket(145, 0, 15);  // the hold runs out at 157
  const ImuPacket next = motionRunPacket(160, 21, 0);
  both.samples.insert(both.samples.end(), next.samples.begin(), next.samples.end());
  detector.processPacket(both);
  ASSERT_EQ(detector.latestOccurrences().size(), 2u);
  EXPECT_EQ(std::get<MotionEvent>(detector.latestOccurrences()[0]).startImuIndex, 100u);
  EXPECT_EQ(std::get<MotionEpisodeStart>(detector.latestOccurrences()[1]).startImuIndex, 160u);
}

TEST(MotionDetectorTest, EventsAreCappedAndDescribeTheirEpisode) {
  MotionDetector detector(MotionDetectorConfig{}, 104);
  std::uint32_t index = 0;
  // The bound is inclusive, so one episode more than the cap is produced. Each takes 21 + 33 = 54
  // samples, which is also the step of the index.
  for (std::size_t k = 0; k <= MotionDetector::kMaxEvents; ++k) {
    detector.processPacket(motionRunPacket(index, 21, 33));
    index += 54;
  }
  // The total keeps counting past the cap, while the list holds the newest 2000. The moving
  // samples likewise include those of the removed event.
  EXPECT_EQ(detector.eventCount(), 2001);
  ASSERT_EQ(detector.events().size(), 2000u);
  EXPECT_EQ(detector.events().front().startImuIndex, 54u) << "the first one went";
  EXPECT_EQ(detector.movingSampleCount(), 2001 * 21);

  MotionEvent event{10, 30, -0.6, 40.5, 150.0, 300.0, 104.0};
  // Both ends count, so indexes 10 to 30 are 21 samples, or 201923 microseconds at 104 Hz. The
  // JSON cuts this to 201 whole milliseconds.
  EXPECT_EQ(event.duration(), std::chrono::microseconds(201923));
  EXPECT_EQ(event.startDeviceSampleIndex(), 4294967295u);
  EXPECT_EQ(event.endDeviceSampleIndex(), 41u);
  EXPECT_EQ(toCompactJson(event.toJson()),
            R"({"startImuIndex":10,"endImuIndex":30,"startEegPosition":-0.6,)"
            R"("endEegPosition":40.5,"durationMilliseconds":201,"peakAccelMilliG":150.0,)"
            R"("peakGyroDps":300.0})");
}

TEST(MotionDetectorTest, TiltComesFromTheGravityEstimate) {
  MotionDetector detector(MotionDetectorConfig{}, 104);
  EXPECT_FALSE(detector.rollDegrees());
  EXPECT_FALSE(detector.pitchDegrees());
  ImuPacket packet = motionRunPacket(0, 3, 0);
  // With a single sample the gravity estimate equals that sample, so the angles follow directly
  // from the axis that carries 1 g: y gives a roll of 90 degrees, x a pitch of 90.
  packet.samples.resize(1);
  packet.samples[0].accelZ = 0;
  packet.samples[0].accelY = 1000;
  detector.processPacket(packet);
  EXPECT_NEAR(*detector.rollDegrees(), 90.0, 1e-9);
  EXPECT_NEAR(*detector.pitchDegrees(), 0.0, 1e-9);
  packet.samples[0].accelY = 0;
  packet.samples[0].accelX = 1000;
  // A new detector is needed because the first one already holds a gravity estimate along y, which
  // would move only slowly toward x.
  MotionDetector forward(MotionDetectorConfig{}, 104);
  forward.processPacket(packet);
  EXPECT_NEAR(*forward.pitchDegrees(), 90.0, 1e-9);
  EXPECT_EQ(forward.processedSampleCount(), 1);
}

TEST(MotionDetectorTest, CloseOpenEpisodeReportsOnlyWhatReachedTheMinimum) {
  MotionDetector detector(MotionDetectorConfig{}, 104);
  // Ten active samples stay under the minimum of 21, so neither the position getters nor closing
  // by hand reveal them.
  detector.processPacket(motionRunPacket(0, 10, 0));
  EXPECT_FALSE(detector.openEpisodeStartEegPosition()) << "shorter than the minimum";
  EXPECT_FALSE(detector.closeOpenEpisode());
  // 22 active samples from 50 on end at index 71. Closing reports them once, and a second close
  // finds nothing open.
  detector.processPacket(motionRunPacket(50, 22, 0));
  ASSERT_TRUE(detector.openEpisodeStartEegPosition());
  EXPECT_LT(*detector.openEpisodeStartEegPosition(), *detector.openEpisodeEndEegPosition());
  const auto event = detector.closeOpenEpisode();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->endImuIndex, 71u);
  EXPECT_FALSE(detector.closeOpenEpisode());
}

}  // namespace
}  // namespace sm
