// The values the motion-episode detector hands on: the per-sample metrics the IMU lanes draw, the
// announcement that an episode has lasted the minimum duration, and a closed episode.
//
// IMU sample indexes are the headset's unsigned 32-bit counter; spans between two indexes are
// taken modulo 2^32 so an episode that runs across the counter's wrap keeps its true length.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/json.h"

namespace sm {

// The device sample index of a fractional EEG position: rounded half away from zero, then taken
// modulo 2^32 (so -0.6 becomes 4294967295). A position that is not finite gives 0.
std::uint32_t deviceSampleIndexForPosition(double eegPosition);

// IMU samples from `first` to `last` inclusive, across the 32-bit wrap.
inline std::int64_t imuSpanSamples(std::uint32_t first, std::uint32_t last) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(last - first)) + 1;
}

struct MotionMetrics {
  std::uint32_t imuIndex = 0;
  double eegPosition = 0.0;
  double accelMagnitudeMilliG = 0.0;  // smoothed
  double gyroMagnitudeDps = 0.0;      // smoothed
  double accelXG = 0.0, accelYG = 0.0, accelZG = 0.0;
  double gyroXDps = 0.0, gyroYDps = 0.0, gyroZDps = 0.0;

  bool operator==(const MotionMetrics&) const = default;
};

// An episode that has just reached the minimum length.
struct MotionEpisodeStart {
  std::uint32_t startImuIndex = 0;
  double startEegPosition = 0.0;

  std::uint32_t startDeviceSampleIndex() const {
    return deviceSampleIndexForPosition(startEegPosition);
  }
  bool operator==(const MotionEpisodeStart&) const = default;
};

// One closed, reported episode: its first and last active IMU samples.
struct MotionEvent {
  std::uint32_t startImuIndex = 0;
  std::uint32_t endImuIndex = 0;
  double startEegPosition = 0.0;
  double endEegPosition = 0.0;
  double peakAccelMilliG = 0.0;
  double peakGyroDps = 0.0;
  double imuSampleRateHz = 0.0;

  // The span's IMU samples at the IMU rate, rounded to whole microseconds (halves away from 0).
  std::chrono::microseconds duration() const;
  std::uint32_t startDeviceSampleIndex() const {
    return deviceSampleIndexForPosition(startEegPosition);
  }
  std::uint32_t endDeviceSampleIndex() const {
    return deviceSampleIndexForPosition(endEegPosition);
  }

  // The session metadata's keys, in their order.
  Json toJson() const;

  bool operator==(const MotionEvent&) const = default;
};

}  // namespace sm
