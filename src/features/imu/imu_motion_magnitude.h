// The two motion magnitudes of an IMU sample: dynamic acceleration against a slowly adapting
// gravity estimate (milli-g) and the angular-rate magnitude (deg/s), each smoothed over the last
// three samples.
//
// Each user keeps its own instance (the motion detector, the CSV writer's IMU columns); reset()
// after a discontinuity makes gravity and both averages start over, so the first sample after a
// reset has a dynamic acceleration of 0 whatever its orientation.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>

#include "features/imu/protocol/imu_packet.h"

namespace sm {

// Mean of the last `window` values added (fewer while it fills).
class MovingAverage {
 public:
  explicit MovingAverage(std::size_t window = 3) : window_(window == 0 ? 1 : window) {}

  double add(double value);
  void clear();
  std::size_t size() const { return values_.size(); }

 private:
  std::size_t window_;
  std::deque<double> values_;
  double sum_ = 0.0;
};

struct ImuMotionMagnitudes {
  double accelMilliG = 0.0;  // smoothed |a - g| x 1000
  double gyroDps = 0.0;      // smoothed |omega|

  bool operator==(const ImuMotionMagnitudes&) const = default;
};

class ImuMotionMagnitude {
 public:
  static constexpr std::size_t kSmoothingSamples = 3;
  static constexpr double kGravityLowPassAlpha = 0.01;

  ImuMotionMagnitudes add(const ImuSample& sample);
  void reset();

  // The gravity estimate in g, absent until the first sample.
  const std::optional<std::array<double, 3>>& gravity() const { return gravity_; }

 private:
  MovingAverage accel_{kSmoothingSamples};
  MovingAverage gyro_{kSmoothingSamples};
  std::optional<std::array<double, 3>> gravity_;
};

}  // namespace sm
