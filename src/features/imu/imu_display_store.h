// The last minute of per-sample motion metrics, for the measure screen's IMU lanes. The screen
// creates one over the motion monitor while it is open and disposes it when it closes; it sees
// only what the monitor publishes from then on. A new IMU stream (indexes starting again or
// going back) clears the history.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/event_stream.h"
#include "features/imu/motion_event.h"

namespace sm {

class MotionMonitor;

class ImuDisplayStore {
 public:
  static constexpr double kHistorySeconds = 60.0;

  // The monitor is not owned and must outlive the store's listening (until dispose()).
  explicit ImuDisplayStore(MotionMonitor& motionMonitor);
  ~ImuDisplayStore();
  ImuDisplayStore(const ImuDisplayStore&) = delete;
  ImuDisplayStore& operator=(const ImuDisplayStore&) = delete;

  // Oldest first, at most ceil(IMU rate x 60 s) entries.
  const std::deque<MotionMetrics>& samples() const { return samples_; }
  [[nodiscard]] Subscription addListener(std::function<void()> listener);
  void dispose();

 private:
  void onMonitorUpdate();

  MotionMonitor& monitor_;
  std::deque<MotionMetrics> samples_;
  // The metrics list taken last, compared by identity so a notification without a new packet
  // costs nothing.
  std::shared_ptr<const std::vector<MotionMetrics>> lastTaken_;
  std::optional<std::uint32_t> lastStoredIndex_;
  bool disposed_ = false;
  EventStream<bool> changes_;
  Subscription monitorSubscription_;
};

}  // namespace sm
