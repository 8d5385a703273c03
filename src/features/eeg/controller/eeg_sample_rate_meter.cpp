/*
 * Measures the average sample rate from the first accepted point to the newest, beside a trimmed
 * queue of recent points.
 */
#include "features/eeg/controller/eeg_sample_rate_meter.h"

namespace sm {

void EegSampleRateMeter::observe(std::int64_t sampleCount, std::optional<std::int64_t> atMicros) {
  if (!atMicros) return;
  if (!points_.empty() && points_.back().atMicros >= *atMicros) return;
  const RatePoint point{*atMicros, sampleCount};
  points_.push_back(point);
  if (!first_) first_ = point;
  // Tests the second point, not the front: at times 0, 1 and 6 s, 1 is 5 s old, so 0 goes.
  while (points_.size() > 2 && point.atMicros - points_[1].atMicros >= kWindow.count()) {
    points_.pop_front();
  }
}

double EegSampleRateMeter::averageRate() const {
  if (!first_ || points_.empty()) return 0.0;
  const RatePoint& newest = points_.back();
  const std::int64_t span = newest.atMicros - first_->atMicros;
  if (span <= 0) return 0.0;
  return static_cast<double>(newest.sampleCount - first_->sampleCount) * 1'000'000.0 /
         static_cast<double>(span);
}

void EegSampleRateMeter::reset() {
  points_.clear();
  first_.reset();
}

}  // namespace sm
