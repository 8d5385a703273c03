/*
 * Turns each IMU sample into smoothed acceleration and rotation magnitudes. A running gravity
 * estimate is subtracted from the scaled acceleration, and the lengths of the two vectors pass
 * through separate moving averages, so results depend on sample order until reset().
 */
#include "features/imu/imu_motion_magnitude.h"

#include <cmath>

namespace sm {

// Divides by the count held, so a window still filling averages correctly. With a window of 3,
// adding 3, 6, 9, 12 returns 3, 4.5, 6, 9.
double MovingAverage::add(double value) {
  values_.push_back(value);
  sum_ += value;
  if (values_.size() > window_) {
    sum_ -= values_.front();
    values_.pop_front();
  }
  return sum_ / static_cast<double>(values_.size());
}

void MovingAverage::clear() {
  values_.clear();
  sum_ = 0.0;
}

namespace {
double length3(double x, double y, double z) {
  return std::sqrt(x * x + y * y + z * z);
}
}  // namespace

ImuMotionMagnitudes ImuMotionMagnitude::add(const ImuSample& sample) {
  const std::array<double, 3> a{sample.accelX * sample.accelScale,
                                sample.accelY * sample.accelScale,
                                sample.accelZ * sample.accelScale};
  const double wx = sample.gyroX * sample.gyroScale;
  const double wy = sample.gyroY * sample.gyroScale;
  const double wz = sample.gyroZ * sample.gyroScale;

  // The dynamic part is measured against gravity as it stood before this sample.
  const std::array<double, 3> g = gravity_ ? *gravity_ : a;
  if (gravity_) {
    auto& estimate = *gravity_;
    for (std::size_t i = 0; i < 3; ++i) estimate[i] = g[i] + kGravityLowPassAlpha * (a[i] - g[i]);
  } else {
    gravity_ = a;
  }

  // The first sample serves as its own gravity and yields 0. A later difference of (0.03, 0.04, 0)
  // yields 0.05 x 1000 = 50.
  const double dynamicMilliG = length3(a[0] - g[0], a[1] - g[1], a[2] - g[2]) * 1000.0;
  ImuMotionMagnitudes result;
  result.accelMilliG = accel_.add(dynamicMilliG);
  result.gyroDps = gyro_.add(length3(wx, wy, wz));
  return result;
}

void ImuMotionMagnitude::reset() {
  accel_.clear();
  gyro_.clear();
  gravity_.reset();
}

}  // namespace sm
