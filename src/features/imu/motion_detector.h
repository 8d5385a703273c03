// The motion-episode detector: turns the IMU packet stream into episodes on the EEG time base.
//
// A sample is active when either smoothed magnitude reaches its threshold. An episode opens on
// the first active sample, is announced (a MotionEpisodeStart) once it spans the minimum
// duration, and closes after the hold time passes without activity, on a packet flagged as first
// or discontinuous, or on an explicit close. A closed episode that reached the minimum is reported
// as a MotionEvent; a shorter one is dropped, so an announced episode is always reported.
//
// What happened while processing a packet is also kept in order (`latestOccurrences`), because an
// episode may close and the next one be announced, or one be announced and close, within a single
// packet, and a recording must see them in that order.
//
// Owned by the motion monitor, which replaces it on a new configuration or IMU rate.
// Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "features/imu/imu_motion_magnitude.h"
#include "features/imu/motion_detector_config.h"
#include "features/imu/motion_event.h"
#include "features/imu/protocol/imu_packet.h"

namespace sm {

using MotionOccurrence = std::variant<MotionEpisodeStart, MotionEvent>;

class MotionDetector {
 public:
  static constexpr double kEegSampleRateHz = 250.0;
  static constexpr std::size_t kMaxEvents = 2000;

  // Throws ArgumentError "Sample rates must be positive." for a rate that is not a positive,
  // finite number.
  MotionDetector(MotionDetectorConfig config, double imuSampleRateHz);
  MotionDetector(const MotionDetector&) = delete;
  MotionDetector& operator=(const MotionDetector&) = delete;

  // Returns the episodes closed while processing the packet (usually none).
  std::vector<MotionEvent> processPacket(const ImuPacket& packet);
  // Closes the open episode now; its event when it reached the minimum length.
  std::optional<MotionEvent> closeOpenEpisode();

  const MotionDetectorConfig& config() const { return config_; }
  double imuSampleRateHz() const { return imuSampleRateHz_; }
  std::int64_t minimumEpisodeSamples() const { return minimumEpisodeSamples_; }
  std::int64_t holdSamples() const { return holdSamples_; }

  // The reported episodes, oldest first (at most kMaxEvents).
  std::vector<MotionEvent> events() const { return {events_.begin(), events_.end()}; }
  // The same list read in place, valid until the next packet or close.
  const std::deque<MotionEvent>& eventHistory() const { return events_; }
  // The metrics of the most recently processed packet; a new list object per packet.
  const std::shared_ptr<const std::vector<MotionMetrics>>& latestMetrics() const {
    return latestMetrics_;
  }
  // The starts announced while processing the most recent packet.
  const std::vector<MotionEpisodeStart>& episodeStarts() const { return episodeStarts_; }
  // Starts and closed episodes of the most recent packet (or explicit close), as they happened.
  const std::vector<MotionOccurrence>& latestOccurrences() const { return occurrences_; }

  // Start and last active position of an open episode that has reached the minimum length.
  std::optional<double> openEpisodeStartEegPosition() const;
  std::optional<double> openEpisodeEndEegPosition() const;
  std::optional<std::uint32_t> openEpisodeStartImuIndex() const;
  std::optional<std::uint32_t> openEpisodeLastActiveImuIndex() const;
  // An open episode spans at least the minimum length.
  bool hasAnnouncedEpisode() const;

  // Head tilt from the gravity estimate, in degrees; none before the first sample.
  std::optional<double> rollDegrees() const;
  std::optional<double> pitchDegrees() const;

  std::int64_t processedSampleCount() const { return processedSampleCount_; }
  std::int64_t eventCount() const { return eventCount_; }
  std::int64_t movingSampleCount() const { return movingSampleCount_; }

 private:
  struct OpenEpisode {
    std::uint32_t startIndex = 0;
    double startPosition = 0.0;
    double peakAccel = 0.0;
    double peakGyro = 0.0;
    bool announced = false;
  };

  std::optional<MotionEvent> processSample(const ImuSample& sample, double position,
                                           std::vector<MotionMetrics>& metrics);
  std::optional<MotionEvent> closeEpisode();
  std::int64_t openSpan() const;

  MotionDetectorConfig config_;
  double imuSampleRateHz_;
  std::int64_t minimumEpisodeSamples_;
  std::int64_t holdSamples_;
  ImuMotionMagnitude magnitude_;

  std::deque<MotionEvent> events_;
  std::shared_ptr<const std::vector<MotionMetrics>> latestMetrics_ =
      std::make_shared<const std::vector<MotionMetrics>>();
  std::vector<MotionEpisodeStart> episodeStarts_;
  std::vector<MotionOccurrence> occurrences_;

  std::optional<OpenEpisode> open_;
  // Kept after a close until a flagged packet; only looked at while an episode is open.
  std::optional<std::uint32_t> lastActiveIndex_;
  double lastActivePosition_ = 0.0;

  std::int64_t processedSampleCount_ = 0;
  std::int64_t eventCount_ = 0;
  std::int64_t movingSampleCount_ = 0;
};

}  // namespace sm
