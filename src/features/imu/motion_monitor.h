// The long-lived owner of the motion-episode detector. The EEG device controller builds one over
// its service link's IMU packet stream and keeps it for its whole life; the monitor feeds every
// packet to its detector, republishes announced starts and closed episodes on two synchronous
// streams (the session controller turns them into motion markers while recording), rebuilds the
// detector when the IMU rate or the configuration changes, and lets the screens read the
// detector.
//
// Starts and closed episodes go out in the order they happened within a packet, and an episode
// still open when the detector is rebuilt is reported closed first, so a recording never keeps a
// motion start without its end.
//
// Listeners added with addListener() hear after every packet and every change. Single-threaded.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/event_stream.h"
#include "features/eeg/controller/motion_monitor_port.h"
#include "features/imu/motion_detector.h"
#include "features/imu/motion_detector_config.h"
#include "features/imu/motion_event.h"
#include "features/imu/protocol/imu_packet.h"

namespace sm {

class MotionMonitor final : public MotionMonitorPort {
 public:
  // The IMU rate until the headset reports its own.
  static constexpr double kDefaultImuSampleRateHz = 104.0;
  // Rates above this come from a damaged IMU information line; no headset samples faster.
  static constexpr double kMaxImuSampleRateHz = 10000.0;

  explicit MotionMonitor(EventStream<ImuPacket>& imuPackets);
  ~MotionMonitor() override;
  MotionMonitor(const MotionMonitor&) = delete;
  MotionMonitor& operator=(const MotionMonitor&) = delete;

  // A positive, finite rate up to kMaxImuSampleRateHz that differs from the current one rebuilds
  // the detector. Any other rate is refused, counted and logged; the current rate stays.
  void updateImuSampleRateHz(double sampleRateHz) override;
  // Stores the configuration and rebuilds the detector, equal or not.
  void updateConfig(const MotionDetectorConfig& config);
  void closeOpenEpisode() override { closeEpisodeNow(); }
  // Closes the open episode now and broadcasts it when it reached the minimum length.
  std::optional<MotionEvent> closeEpisodeNow();
  void dispose() override;

  EventStream<MotionEvent>& events() { return events_; }
  EventStream<MotionEpisodeStart>& episodeStarts() { return episodeStarts_; }
  [[nodiscard]] Subscription addListener(std::function<void()> listener);

  const MotionDetector& detector() const { return *detector_; }
  const MotionDetectorConfig& config() const { return config_; }
  double imuSampleRateHz() const { return imuSampleRateHz_; }
  // An open episode has reached the minimum length.
  bool isMoving() const { return detector_->hasAnnouncedEpisode(); }
  // IMU rates refused as not finite, not positive or absurd.
  int refusedSampleRateCount() const { return refusedSampleRateCount_; }
  bool isDisposed() const { return disposed_; }

 private:
  void onPacket(const ImuPacket& packet);
  void publish(const std::vector<MotionOccurrence>& occurrences);
  void rebuildDetector();
  void notifyListeners();

  EventStream<MotionEvent> events_;
  EventStream<MotionEpisodeStart> episodeStarts_;
  EventStream<bool> changes_;
  Subscription packetSubscription_;
  MotionDetectorConfig config_;
  double imuSampleRateHz_ = kDefaultImuSampleRateHz;
  bool disposed_ = false;
  int refusedSampleRateCount_ = 0;
  std::unique_ptr<MotionDetector> detector_;
};

// The factory the EEG device controller builds its monitor with.
std::shared_ptr<MotionMonitorPort> makeMotionMonitor(EventStream<ImuPacket>& imuPackets);

}  // namespace sm
