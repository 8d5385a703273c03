/*
 * Keeps one detector running over the IMU packet stream and passes its results on. Each packet
 * goes through onPacket() to the detector, then its occurrences go out through publish(), and
 * change listeners are told last, so they see the updated detector. A new rate or configuration
 * replaces the detector. After dispose() the entry points return without effect.
 */
#include "features/imu/motion_monitor.h"

#include <cmath>
#include <type_traits>

#include "core/log.h"
#include "core/number_text.h"

namespace sm {

// detector_ is the last member declared, so config_ and imuSampleRateHz_ already hold their
// defaults when it is built from them.
MotionMonitor::MotionMonitor(EventStream<ImuPacket>& imuPackets)
    : detector_(std::make_unique<MotionDetector>(config_, imuSampleRateHz_)) {
  packetSubscription_ = imuPackets.listen([this](const ImuPacket& packet) { onPacket(packet); });
}

MotionMonitor::~MotionMonitor() {
  dispose();
}

void MotionMonitor::updateImuSampleRateHz(double sampleRateHz) {
  if (disposed_) return;
  if (!std::isfinite(sampleRateHz) || !(sampleRateHz > 0) || sampleRateHz > kMaxImuSampleRateHz) {
    ++refusedSampleRateCount_;
    logLine("Ignoring IMU sample rate " + formatShortest(sampleRateHz) + " Hz; keeping " +
            formatShortest(imuSampleRateHz_) + " Hz.");
    return;
  }
  // A repeated report of the same rate leaves the detector, its open episode and its history
  // alone.
  if (sampleRateHz == imuSampleRateHz_) return;
  imuSampleRateHz_ = sampleRateHz;
  rebuildDetector();
  notifyListeners();
}

void MotionMonitor::updateConfig(const MotionDetectorConfig& config) {
  if (disposed_) return;
  config_ = config;
  rebuildDetector();
  notifyListeners();
}

std::optional<MotionEvent> MotionMonitor::closeEpisodeNow() {
  if (disposed_) return std::nullopt;
  auto event = detector_->closeOpenEpisode();
  if (event) events_.emit(*event);
  notifyListeners();
  return event;
}

void MotionMonitor::dispose() {
  if (disposed_) return;
  // Set first, so a second call, such as the destructor's after an explicit dispose, returns at
  // once.
  disposed_ = true;
  packetSubscription_.cancel();
  events_.close();
  episodeStarts_.close();
  changes_.close();
}

Subscription MotionMonitor::addListener(std::function<void()> listener) {
  return changes_.listen([listener = std::move(listener)](const bool&) { listener(); });
}

void MotionMonitor::onPacket(const ImuPacket& packet) {
  if (disposed_) return;
  // The returned list holds closed episodes only; latestOccurrences() also has the starts, in
  // order.
  detector_->processPacket(packet);
  publish(detector_->latestOccurrences());
  notifyListeners();
}

void MotionMonitor::publish(const std::vector<MotionOccurrence>& occurrences) {
  for (const auto& occurrence : occurrences) {
    std::visit(
        [this](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, MotionEvent>) {
            events_.emit(value);
          } else {
            episodeStarts_.emit(value);
          }
        },
        occurrence);
  }
}

// Callers store the new rate or configuration first, since the new detector is built from those
// members. Its history, counters and gravity estimate start empty.
void MotionMonitor::rebuildDetector() {
  // An announced episode must not vanish with the old detector: its end goes out first.
  if (auto event = detector_->closeOpenEpisode()) events_.emit(*event);
  detector_ = std::make_unique<MotionDetector>(config_, imuSampleRateHz_);
}

void MotionMonitor::notifyListeners() {
  // The value carries no meaning; addListener() discards it.
  changes_.emit(true);
}

std::shared_ptr<MotionMonitorPort> makeMotionMonitor(EventStream<ImuPacket>& imuPackets) {
  return std::make_shared<MotionMonitor>(imuPackets);
}

}  // namespace sm
