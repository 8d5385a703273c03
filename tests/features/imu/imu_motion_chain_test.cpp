/*
 * Checks the two calculations between raw IMU packets and motion detection: where each IMU sample
 * lies on the EEG index axis, and how strong the movement is once gravity is removed. The
 * magnitude object keeps a gravity estimate and short averages from call to call, so the order of
 * samples matters until it is reset.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "features/imu/imu_motion_magnitude.h"
#include "features/imu/imu_packet_eeg_positions.h"

namespace sm {
namespace {

// Raw counts are multiplied by the scales: with the defaults 300 counts are 0.3 g and 2 counts are
// 1 deg/s.
ImuSample imuSample(std::uint32_t index, std::array<std::int16_t, 6> raw, double accelScale = 0.001,
                    double gyroScale = 0.5) {
  ImuSample s;
  s.index = index;
  s.accelX = raw[0];
  s.accelY = raw[1];
  s.accelZ = raw[2];
  s.gyroX = raw[3];
  s.gyroY = raw[4];
  s.gyroZ = raw[5];
  s.accelScale = accelScale;
  s.gyroScale = gyroScale;
  return s;
}

TEST(ImuPacketEegPositionsTest, PlacesSamplesBehindTheAnchorByTheRateRatio) {
  ImuPacket packet;
  packet.eegAnchorIndex = 1000;
  packet.firstSampleIndex = 508;
  // The last sample in the packet is 510 and two more wait in the FIFO, so it lies two IMU steps
  // of 2.5 EEG samples behind the newest.
  packet.fifoRemainingCount = 2;  // newest FIFO sample 512
  for (std::uint32_t i = 508; i <= 510; ++i) packet.samples.push_back(imuSample(i, {}));
  const auto positions = imuPacketEegPositions(packet, 250, 100);
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_DOUBLE_EQ(positions[2], 993.25);  // 1000 - 0.5 - 1.25 - 2 x 2.5
  EXPECT_DOUBLE_EQ(positions[1], 990.75);
  EXPECT_DOUBLE_EQ(positions[0], 988.25);

  EXPECT_NEAR(imuToEegSampleRatio(250, 104), 2.4038461538, 1e-9);
  for (const auto& rates : {std::pair{0.0, 104.0}, {250.0, -1.0}, {250.0, std::nan("")}}) {
    try {
      imuToEegSampleRatio(rates.first, rates.second);
      ADD_FAILURE() << "no error for " << rates.first << ", " << rates.second;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.message(), "Sample rates must be positive.");
    }
  }
}

TEST(ImuMotionMagnitudeTest, GravityStartsAtTheFirstSampleAndAveragesSpanThreeSamples) {
  ImuMotionMagnitude magnitude;
  // Any orientation: the first dynamic acceleration is 0, and a constant one stays 0.
  EXPECT_EQ(magnitude.add(imuSample(0, {300, -400, 0, 2, 0, 0})).accelMilliG, 0.0);
  EXPECT_EQ(magnitude.add(imuSample(1, {300, -400, 0, 4, 0, 0})).accelMilliG, 0.0);
  // Angular rates 1, 2, 3, 4 deg/s: averages of 1, 2, 3 values, then the first drops out.
  EXPECT_DOUBLE_EQ(magnitude.add(imuSample(2, {300, -400, 0, 6, 0, 0})).gyroDps, 2.0);
  EXPECT_DOUBLE_EQ(magnitude.add(imuSample(3, {300, -400, 0, 8, 0, 0})).gyroDps, 3.0);

  // A jump of 100 mg on x: measured against gravity before this sample, averaged with two zeros.
  const auto jump = magnitude.add(imuSample(4, {400, -400, 0, 0, 0, 0}));
  EXPECT_NEAR(jump.accelMilliG, 100.0 / 3.0, 1e-9);
  ASSERT_TRUE(magnitude.gravity());
  // Gravity moves by 1% of the difference per sample: 0.3 becomes 0.301 after a reading of 0.4.
  EXPECT_NEAR((*magnitude.gravity())[0], 0.3 + 0.01 * 0.1, 1e-12);

  // Clears both gravity and the averages, so the next sample counts as a first one again.
  magnitude.reset();
  EXPECT_FALSE(magnitude.gravity());
  const auto first = magnitude.add(imuSample(5, {0, 0, 1000, 0, 6, 8}));
  EXPECT_EQ(first.accelMilliG, 0.0);
  EXPECT_DOUBLE_EQ(first.gyroDps, 5.0);  // |(0, 3, 4)|, no earlier values
}

}  // namespace
}  // namespace sm
