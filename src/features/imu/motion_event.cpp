/*
 * Converts episode positions and spans into device indexes, durations and metadata.
 */
#include "features/imu/motion_event.h"

#include <cmath>

namespace sm {

namespace {
constexpr double kTwoTo32 = 4294967296.0;
}

std::uint32_t deviceSampleIndexForPosition(double eegPosition) {
  if (!std::isfinite(eegPosition)) return 0;
  // fmod keeps the sign of its input, so a negative result is shifted up by 2^32: -2.4 rounds to
  // -2 and becomes 4294967294.
  double wrapped = std::fmod(std::round(eegPosition), kTwoTo32);
  if (wrapped < 0) wrapped += kTwoTo32;
  return static_cast<std::uint32_t>(wrapped);
}

std::chrono::microseconds MotionEvent::duration() const {
  // A default-constructed event has rate 0 and gets a zero duration instead of a division by zero.
  if (!(imuSampleRateHz > 0)) return std::chrono::microseconds(0);
  const double samples = static_cast<double>(imuSpanSamples(startImuIndex, endImuIndex));
  return std::chrono::microseconds(std::llround(samples / imuSampleRateHz * 1000000.0));
}

Json MotionEvent::toJson() const {
  Json json = Json::object();
  json["startImuIndex"] = startImuIndex;
  json["endImuIndex"] = endImuIndex;
  json["startEegPosition"] = startEegPosition;
  json["endEegPosition"] = endEegPosition;
  // Truncated, not rounded: 21 samples at 104 Hz last 201923 microseconds and are written as 201.
  json["durationMilliseconds"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(duration()).count();
  json["peakAccelMilliG"] = peakAccelMilliG;
  json["peakGyroDps"] = peakGyroDps;
  return json;
}

}  // namespace sm
