/*
 * Hashes the detector configuration and writes it out as session metadata.
 */
#include "features/imu/motion_detector_config.h"

#include "core/hash_combine.h"

namespace sm {

std::size_t MotionDetectorConfig::hash() const {
  std::size_t seed = 0;
  hashCombine(seed, accelThresholdMilliG);
  hashCombine(seed, gyroThresholdDps);
  hashCombine(seed, releaseRatio);
  hashCombine(seed, minimumDuration.count());
  hashCombine(seed, holdDuration.count());
  hashCombine(seed, smoothingSamples);
  hashCombine(seed, stillnessDuration.count());
  return seed;
}

Json MotionDetectorConfig::toJson() const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  Json json = Json::object();
  json["accelThresholdMilliG"] = accelThresholdMilliG;
  json["gyroThresholdDps"] = gyroThresholdDps;
  json["releaseRatio"] = releaseRatio;
  // The cast drops fractions of a millisecond: 200500 microseconds is reported as 200.
  json["minimumDurationMilliseconds"] = duration_cast<milliseconds>(minimumDuration).count();
  // Taken from the constant, not the holdDuration field, because the detector also derives its
  // hold from the constant.
  json["holdDurationMilliseconds"] = duration_cast<milliseconds>(kHoldDuration).count();
  json["smoothingSamples"] = smoothingSamples;
  json["stillnessDurationMilliseconds"] = duration_cast<milliseconds>(stillnessDuration).count();
  json["accelMetric"] = "|a - g_lowpass|, moving average, milli-g";
  // Repeats ImuMotionMagnitude::kGravityLowPassAlpha as a literal, so a change there has to be
  // made here too.
  json["gravityLowPassAlpha"] = 0.01;
  json["gyroMetric"] = "|omega|, moving average, deg/s";
  return json;
}

}  // namespace sm
