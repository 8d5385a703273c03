// The motion-episode detector's configuration. The settings build it from their thresholds,
// minimum duration and stillness; release ratio, hold and smoothing are the same in every
// configuration and are carried so the session metadata can report them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "core/json.h"

namespace sm {

struct MotionDetectorConfig {
  static constexpr double kReleaseRatio = 0.6;
  static constexpr std::chrono::milliseconds kHoldDuration{300};
  static constexpr int kSmoothingSamples = 3;

  double accelThresholdMilliG = 120.0;
  double gyroThresholdDps = 25.0;
  double releaseRatio = kReleaseRatio;  // reported only
  std::chrono::microseconds minimumDuration = std::chrono::milliseconds(200);
  std::chrono::microseconds holdDuration = kHoldDuration;
  int smoothingSamples = kSmoothingSamples;
  std::chrono::microseconds stillnessDuration = std::chrono::seconds(10);  // reported only

  // Equal when the thresholds, the minimum duration and the stillness are equal: the other
  // fields never differ between configurations.
  bool operator==(const MotionDetectorConfig& other) const {
    return accelThresholdMilliG == other.accelThresholdMilliG &&
           gyroThresholdDps == other.gyroThresholdDps && minimumDuration == other.minimumDuration &&
           stillnessDuration == other.stillnessDuration;
  }
  // Covers all seven fields.
  std::size_t hash() const;

  // The keys of the session metadata, in their order.
  Json toJson() const;
};

}  // namespace sm

template <>
struct std::hash<sm::MotionDetectorConfig> {
  std::size_t operator()(const sm::MotionDetectorConfig& config) const { return config.hash(); }
};
