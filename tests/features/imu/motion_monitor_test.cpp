/*
 * Feeds hand-built IMU packets to a motion monitor and checks the episode starts, ended episodes
 * and change notifications it gives out. The monitor handles a packet inside the emit call, so a
 * result can be checked on the next line. The packet helper takes the first index, the number of
 * moving samples and the number of quiet samples after them. Both kinds of episode message go into
 * one shared list, which is how their relative order can be tested. The last test sets a display
 * store on top of the monitor to follow its sample history.
 */
#include "features/imu/motion_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "features/imu/imu_display_store.h"
#include "support/imu_packets.h"

namespace sm {
namespace {

using testing::motionRunPacket;

// A monitor over a packet stream, with everything it publishes written down in order.
class MotionMonitorTest : public ::testing::Test {
 protected:
  // Writes starts as "start 50" and ends as "end 50-74", with both indexes inclusive.
  void SetUp() override {
    eventSub_ = monitor.events().listen([this](const MotionEvent& event) {
      published.push_back("end " + std::to_string(event.startImuIndex) + "-" +
                          std::to_string(event.endImuIndex));
    });
    startSub_ = monitor.episodeStarts().listen([this](const MotionEpisodeStart& start) {
      published.push_back("start " + std::to_string(start.startImuIndex));
    });
    changeSub_ = monitor.addListener([this] { ++notifications; });
  }

  EventStream<ImuPacket> packets;
  // The monitor is built from the packet stream, so it has to be declared after it.
  MotionMonitor monitor{packets};
  std::vector<std::string> published;
  int notifications = 0;

 private:
  // Declared last and therefore destroyed first, before the monitor and the list and counter that
  // the callbacks write to.
  Subscription eventSub_, startSub_, changeSub_;
};

TEST_F(MotionMonitorTest, StartsAndEndsGoOutInTheOrderTheyHappened) {
  packets.emit(motionRunPacket(0, 21, 33));  // starts and ends within one packet
  packets.emit(motionRunPacket(100, 25, 15));
  // Quiet samples run from 125 to 139 in the packet before and go on from 140 here, so 157 is the
  // 33rd of them. The first packet had exactly 33 as well.
  ImuPacket both = motionRunPacket(140, 0, 20);  // the hold of 100..124 runs out at 157
  const ImuPacket next = motionRunPacket(160, 21, 0);
  both.samples.insert(both.samples.end(), next.samples.begin(), next.samples.end());
  packets.emit(both);
  packets.emit(motionRunPacket(181, 0, 5));  // quiet: still notifies
  EXPECT_EQ(published, (std::vector<std::string>{"start 0", "end 0-20", "start 100", "end 100-124",
                                                 "start 160"}));
  // One notification per packet, even for the third, which carries both an end and a start.
  EXPECT_EQ(notifications, 4);
  EXPECT_TRUE(monitor.isMoving());
}

TEST_F(MotionMonitorTest, IsMovingHoldsAcrossTheIndexWrap) {
  // 4294967280 is 2^32 - 16, so these 16 samples use up the last indexes and the next packet goes
  // on at 0. A plain end minus start would come out negative.
  packets.emit(motionRunPacket(4294967280u, 16, 0));
  ImuPacket after = motionRunPacket(0, 20, 0);
  packets.emit(after);
  EXPECT_TRUE(monitor.isMoving()) << "a span of 36 samples, not a negative one";
  EXPECT_EQ(published, std::vector<std::string>{"start 4294967280"});
  EXPECT_EQ(monitor.closeEpisodeNow()->endImuIndex, 19u);
}

TEST_F(MotionMonitorTest, RefusedRatesChangeNothingAndAreCounted) {
  packets.emit(motionRunPacket(0, 5, 0));
  const int before = notifications;
  // Zero, negative, NaN, infinite and far too large rates are refused and counted. The sixth value
  // is the rate already in use, which is ignored without being counted.
  for (double rate : {0.0, -50.0, std::nan(""), HUGE_VAL, 1e9, 104.0}) {
    monitor.updateImuSampleRateHz(rate);
  }
  EXPECT_EQ(monitor.refusedSampleRateCount(), 5) << "104 Hz again is no anomaly";
  EXPECT_EQ(monitor.imuSampleRateHz(), 104.0);
  EXPECT_EQ(notifications, before);
  EXPECT_EQ(monitor.detector().processedSampleCount(), 5) << "not rebuilt";
}

TEST_F(MotionMonitorTest, ARebuildReportsTheOpenEpisodeFirst) {
  packets.emit(motionRunPacket(0, 30, 0));
  ASSERT_TRUE(monitor.isMoving());
  // A new rate replaces the detector, which would lose the episode still open in the old one. It
  // is therefore closed and published first, ending at the last sample seen, 29.
  monitor.updateImuSampleRateHz(52);
  EXPECT_EQ(published, (std::vector<std::string>{"start 0", "end 0-29"}));
  EXPECT_FALSE(monitor.isMoving());
  EXPECT_EQ(monitor.detector().imuSampleRateHz(), 52.0);
  EXPECT_EQ(monitor.detector().minimumEpisodeSamples(), 11);

  // An equal configuration still rebuilds; an episode below the minimum goes unreported.
  packets.emit(motionRunPacket(100, 5, 0));
  const int before = notifications;
  // Unlike a repeated rate, a repeated configuration is not skipped: the sample count goes back to
  // 0 and listeners are told.
  monitor.updateConfig(monitor.config());
  EXPECT_EQ(notifications, before + 1);
  EXPECT_EQ(monitor.detector().processedSampleCount(), 0);
  EXPECT_EQ(published.size(), 2u);

  MotionDetectorConfig calm;
  calm.gyroThresholdDps = 1000.0;
  monitor.updateConfig(calm);
  packets.emit(motionRunPacket(200, 30, 0));
  EXPECT_FALSE(monitor.isMoving()) << "300 deg/s stays below the new threshold";
}

TEST_F(MotionMonitorTest, CloseOpenEpisodeBroadcastsOnlyAReportedEpisode) {
  // Ten samples are too few to be reported, so closing returns nothing and publishes nothing, yet
  // listeners still get their notification.
  packets.emit(motionRunPacket(0, 10, 0));
  int before = notifications;
  EXPECT_FALSE(monitor.closeEpisodeNow());
  EXPECT_EQ(notifications, before + 1);
  EXPECT_TRUE(published.empty());

  packets.emit(motionRunPacket(50, 25, 0));
  before = notifications;
  monitor.closeOpenEpisode();  // through the controller's port
  EXPECT_EQ(published, (std::vector<std::string>{"start 50", "end 50-74"}));
  EXPECT_EQ(notifications, before + 1);
}

TEST_F(MotionMonitorTest, AfterDisposeNothingIsProcessedOrPublished) {
  packets.emit(motionRunPacket(0, 25, 0));
  monitor.dispose();
  packets.emit(motionRunPacket(25, 0, 40));
  // The count stays at the 25 samples from before dispose, and the open episode is not published
  // afterwards.
  EXPECT_EQ(monitor.detector().processedSampleCount(), 25);
  EXPECT_FALSE(monitor.closeEpisodeNow());
  EXPECT_TRUE(monitor.events().isClosed());
  EXPECT_TRUE(monitor.episodeStarts().isClosed());
  EXPECT_EQ(packets.listenerCount(), 0u);
  // A second dispose has to be accepted without effect.
  monitor.dispose();
}

TEST_F(MotionMonitorTest, TheDisplayStoreKeepsOneMinuteOfNewMetrics) {
  ImuDisplayStore store(monitor);
  int storeNotifications = 0;
  auto sub = store.addListener([&] { ++storeNotifications; });
  std::uint32_t index = 0;
  for (int k = 0; k < 70; ++k) {  // 70 packets of 100 samples
    packets.emit(motionRunPacket(index, 0, 100));
    index += 100;
  }
  // 7000 samples went in and the newest 60 * 104 = 6240 stay, so the oldest one kept has index
  // 760.
  ASSERT_EQ(store.samples().size(), 6240u);  // 60 s at 104 Hz
  EXPECT_EQ(store.samples().back().imuIndex, index - 1);
  EXPECT_EQ(store.samples().front().imuIndex, index - 6240);
  EXPECT_EQ(storeNotifications, 70);

  // A notification without a new packet changes nothing.
  monitor.closeEpisodeNow();
  EXPECT_EQ(storeNotifications, 70);

  // The rebuilt detector's empty list is skipped; the next packet trims to the new rate.
  monitor.updateImuSampleRateHz(52);
  EXPECT_EQ(store.samples().size(), 6240u);
  packets.emit(motionRunPacket(index, 0, 10));
  EXPECT_EQ(store.samples().size(), 3120u);

  // Indexes that do not move on mean a new stream: the history starts again.
  packets.emit(motionRunPacket(index + 9, 0, 4));
  ASSERT_EQ(store.samples().size(), 4u);
  EXPECT_EQ(store.samples().front().imuIndex, index + 9);

  store.dispose();
  packets.emit(motionRunPacket(index + 20, 0, 4));
  EXPECT_EQ(store.samples().size(), 4u);
  // The 70 packets plus the two after the rate change. Neither the rebuild nor the packet after
  // dispose adds one.
  EXPECT_EQ(storeNotifications, 72);
}

}  // namespace
}  // namespace sm
