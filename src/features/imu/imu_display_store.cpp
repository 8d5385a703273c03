/*
 * Copies each new metrics list from the monitor into a bounded history and tells its own
 * listeners, which read it through samples(). Nothing is emitted when a notification brings no new
 * list.
 */
#include "features/imu/imu_display_store.h"

#include <cmath>

#include "features/imu/motion_monitor.h"

namespace sm {

ImuDisplayStore::ImuDisplayStore(MotionMonitor& motionMonitor) : monitor_(motionMonitor) {
  monitorSubscription_ = monitor_.addListener([this] { onMonitorUpdate(); });
}

ImuDisplayStore::~ImuDisplayStore() {
  dispose();
}

Subscription ImuDisplayStore::addListener(std::function<void()> listener) {
  return changes_.listen([listener = std::move(listener)](const bool&) { listener(); });
}

void ImuDisplayStore::dispose() {
  if (disposed_) return;
  disposed_ = true;
  monitorSubscription_.cancel();
  changes_.close();
}

void ImuDisplayStore::onMonitorUpdate() {
  if (disposed_) return;
  const auto& metrics = monitor_.detector().latestMetrics();
  // Holding lastTaken_ keeps that list alive, so a new list cannot reuse its address and be
  // mistaken for it.
  if (!metrics || metrics == lastTaken_ || metrics->empty()) return;
  lastTaken_ = metrics;
  // After index 500, a list starting at 500 or lower clears the history; one starting at 501 or
  // 900 is appended.
  if (lastStoredIndex_ && metrics->front().imuIndex <= *lastStoredIndex_) samples_.clear();
  samples_.insert(samples_.end(), metrics->begin(), metrics->end());
  lastStoredIndex_ = metrics->back().imuIndex;
  // The monitor only keeps rates up to its sanity limit, so the bound stays small.
  const auto capacity =
      static_cast<std::size_t>(std::ceil(monitor_.imuSampleRateHz() * kHistorySeconds));
  while (samples_.size() > capacity) samples_.pop_front();
  changes_.emit(true);
}

}  // namespace sm
