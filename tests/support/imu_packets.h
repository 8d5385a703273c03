// Hand-built IMU packets for the motion tests: runs of quiet and moving samples whose smoothed
// angular rate is active for exactly the number of samples asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "features/imu/protocol/imu_packet.h"

namespace sm::testing {

// Raw gyroscope x of a moving sample: 300 deg/s at 0.5 deg/s per count, so that even averaged
// with two quiet samples it stays far above the default 25 deg/s threshold.
inline constexpr std::int16_t kMovingGyroRaw = 600;
inline constexpr double kTestGyroScale = 0.5;

inline ImuSample imuTestSample(std::uint32_t index, bool moving) {
  ImuSample sample;
  sample.index = index;
  sample.accelZ = 1000;  // still and upright: gravity on z
  sample.accelScale = 0.001;
  sample.gyroX = moving ? kMovingGyroRaw : 0;
  sample.gyroScale = kTestGyroScale;
  return sample;
}

// A packet whose samples, starting at `first`, are active (after smoothing) for `activeSamples`
// samples and then quiet for `quietSamples`. The three-sample average keeps a burst active two
// samples past its last moving raw value, so activeSamples - 2 moving samples are sent (runs of
// 3 or more); the
// quiet samples before a run must number at least two for the run to start where asked.
inline ImuPacket motionRunPacket(std::uint32_t first, int activeSamples, int quietSamples,
                                 int flags = 0) {
  ImuPacket packet;
  packet.flags = flags;
  packet.firstSampleIndex = first;
  packet.eegAnchorIndex = 100000;
  const int moving = activeSamples - 2;
  const int total = activeSamples + quietSamples;
  for (int k = 0; k < total; ++k) {
    packet.samples.push_back(imuTestSample(first + static_cast<std::uint32_t>(k), k < moving));
  }
  return packet;
}

// One sample per packet: the detector's reaction can be watched sample by sample.
inline std::vector<ImuPacket> splitIntoSinglePackets(const ImuPacket& packet) {
  std::vector<ImuPacket> single;
  for (std::size_t k = 0; k < packet.samples.size(); ++k) {
    ImuPacket part;
    part.flags = k == 0 ? packet.flags : 0;
    part.firstSampleIndex = packet.samples[k].index;
    part.eegAnchorIndex = packet.eegAnchorIndex;
    part.samples = {packet.samples[k]};
    single.push_back(part);
  }
  return single;
}

}  // namespace sm::testing
