// Motion samples from the headset's IMU data characteristic: one ImuPacket per notification,
// holding its header and its ImuSamples (raw 16-bit accelerometer and gyroscope values with the
// scale factors in effect on the link). Parsing lives beside this header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace sm {

// Scale factors used when the link holds no IMU information line.
inline constexpr double kDefaultImuAccelScaleG = 0.000122;
inline constexpr double kDefaultImuGyroScaleDps = 0.0175;

struct ImuSample {
  std::uint32_t index = 0;
  std::int16_t accelX = 0, accelY = 0, accelZ = 0;
  std::int16_t gyroX = 0, gyroY = 0, gyroZ = 0;
  double accelScale = kDefaultImuAccelScaleG;  // g per LSB
  double gyroScale = kDefaultImuGyroScaleDps;  // degrees per second per LSB

  // Validating constructor: an index outside 0..2^32-1 ("index") or a raw value outside the
  // signed 16-bit range ("raw sample") is an argument error.
  static ImuSample make(long long index, const std::array<long long, 6>& raw, double accelScale,
                        double gyroScale);

  std::array<int, 6> rawValues() const { return {accelX, accelY, accelZ, gyroX, gyroY, gyroZ}; }
  // "ImuSample(#<index> acc=[x, y, z] gyro=[x, y, z])"
  std::string toString() const;

  bool operator==(const ImuSample&) const = default;
};

struct ImuPacket {
  int flags = 0;
  std::int64_t firstSampleIndex = 0;
  std::int64_t eegAnchorIndex = 0;
  int fifoRemainingCount = 0;
  int fifoOverrunCount = 0;
  std::vector<ImuSample> samples;

  bool isFirst() const { return (flags & 0x01) != 0; }
  bool hasDiscontinuity() const { return (flags & 0x02) != 0; }
  // Plain sums, no wrap-around.
  std::int64_t lastSampleIndex() const {
    return firstSampleIndex + static_cast<std::int64_t>(samples.size()) - 1;
  }
  std::int64_t newestFifoSampleIndex() const { return lastSampleIndex() + fifoRemainingCount; }

  Json toJson() const;

  bool operator==(const ImuPacket&) const = default;
};

}  // namespace sm
