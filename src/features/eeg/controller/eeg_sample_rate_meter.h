// EegSampleRateMeter: the measured sample rate of the current stream session.
//
// The supervision tick feeds it (parsed sample count, time of the last accepted sample) every
// 250 ms. averageRate() is the average since the first point after the last reset, not over the
// window: the window only bounds how many points are kept (always the two newest, at most one
// older than the window). A point whose time is missing or not later than the newest point's is
// ignored, so a stream that delivers nothing adds nothing. One meter per controller, reset at a
// fresh stream start.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "core/event_loop.h"

namespace sm {

class EegSampleRateMeter {
 public:
  static constexpr Micros kWindow = std::chrono::seconds(5);

  void observe(std::int64_t sampleCount, std::optional<std::int64_t> atMicros);
  // Samples per second since the first point; 0 without two distinct times.
  double averageRate() const;
  void reset();

  std::size_t pointCount() const { return points_.size(); }

 private:
  struct RatePoint {
    std::int64_t atMicros;
    std::int64_t sampleCount;
  };

  std::deque<RatePoint> points_;  // oldest first
  std::optional<RatePoint> first_;
};

}  // namespace sm
