/*
 * Turns a stream of IMU packets into motion episodes. processPacket() places the samples on the
 * EEG timeline and hands them one by one to processSample(), which smooths, compares with the
 * thresholds and opens, extends or ends the single open episode. Quiet, flagged packets and
 * explicit closes all end an episode through closeEpisode(). Announcing and reporting both measure
 * with openSpan(), so they agree on what is long enough. Packets must arrive in stream order,
 * because gravity, smoothing and the last active index carry over between them.
 */
#include "features/imu/motion_detector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/errors.h"
#include "features/imu/imu_packet_eeg_positions.h"

namespace sm {

namespace {

// ceil(duration x rate) in IMU samples, computed in microseconds so that whole rates give exact
// counts (0.3 s at 100 Hz is 30, not 31).
std::int64_t samplesFor(std::chrono::microseconds duration, double rateHz) {
  // The default 200 ms at 104 Hz is 20.8 samples, which becomes 21.
  const double samples = std::ceil(static_cast<double>(duration.count()) * rateHz / 1000000.0);
  // Clamped before the conversion: a damaged setting must not overflow the count.
  return static_cast<std::int64_t>(std::clamp(samples, 0.0, 1e15));
}

}  // namespace

MotionDetector::MotionDetector(MotionDetectorConfig config, double imuSampleRateHz)
    : config_(config), imuSampleRateHz_(imuSampleRateHz) {
  if (!(imuSampleRateHz > 0) || !std::isfinite(imuSampleRateHz)) {
    throw ArgumentError("imuSampleRateHz", "Sample rates must be positive.");
  }
  // At least one sample, so a minimum duration of zero announces an episode on its first active
  // sample.
  minimumEpisodeSamples_ =
      std::max<std::int64_t>(1, samplesFor(config_.minimumDuration, imuSampleRateHz));
  holdSamples_ = samplesFor(MotionDetectorConfig::kHoldDuration, imuSampleRateHz);
}

std::vector<MotionEvent> MotionDetector::processPacket(const ImuPacket& packet) {
  episodeStarts_.clear();
  occurrences_.clear();
  std::vector<MotionEvent> closed;
  // The episode is closed before the state is cleared, because closeEpisode() needs
  // lastActiveIndex_ for its end. Samples after the gap then start with fresh gravity and
  // averages.
  if (packet.isFirst() || packet.hasDiscontinuity()) {
    if (auto event = closeEpisode()) closed.push_back(*event);
    magnitude_.reset();
    lastActiveIndex_.reset();
  }
  const auto positions = imuPacketEegPositions(packet, kEegSampleRateHz, imuSampleRateHz_);
  std::vector<MotionMetrics> metrics;
  metrics.reserve(packet.samples.size());
  for (std::size_t k = 0; k < packet.samples.size(); ++k) {
    if (auto event = processSample(packet.samples[k], positions[k], metrics)) {
      closed.push_back(*event);
    }
  }
  // A new list replaces the old one, so a reader still holding the previous pointer keeps its data
  // unchanged.
  latestMetrics_ = std::make_shared<const std::vector<MotionMetrics>>(std::move(metrics));
  return closed;
}

std::optional<MotionEvent> MotionDetector::processSample(const ImuSample& sample, double position,
                                                         std::vector<MotionMetrics>& metrics) {
  ++processedSampleCount_;
  const ImuMotionMagnitudes magnitudes = magnitude_.add(sample);
  const double accel = magnitudes.accelMilliG;
  const double gyro = magnitudes.gyroDps;
  // NaN never reaches a threshold.
  const bool active = accel >= config_.accelThresholdMilliG || gyro >= config_.gyroThresholdDps;

  metrics.push_back(
      MotionMetrics{sample.index, position, accel, gyro, sample.accelX * sample.accelScale,
                    sample.accelY * sample.accelScale, sample.accelZ * sample.accelScale,
                    sample.gyroX * sample.gyroScale, sample.gyroY * sample.gyroScale,
                    sample.gyroZ * sample.gyroScale});

  if (active) {
    if (!open_) open_ = OpenEpisode{sample.index, position};
    // Updated before openSpan() is called below, which measures up to this index.
    lastActiveIndex_ = sample.index;
    lastActivePosition_ = position;
    open_->peakAccel = std::max(open_->peakAccel, accel);
    open_->peakGyro = std::max(open_->peakGyro, gyro);
    // The span runs from the first to the latest active sample and includes quiet ones between
    // them: with a minimum of 21, activity at indexes 100 and 120 is enough. The flag keeps the
    // start from being announced twice.
    if (!open_->announced && openSpan() >= minimumEpisodeSamples_) {
      open_->announced = true;
      const MotionEpisodeStart start{open_->startIndex, open_->startPosition};
      episodeStarts_.push_back(start);
      occurrences_.emplace_back(start);
    }
    return std::nullopt;
  }
  if (open_ && lastActiveIndex_) {
    // Unsigned subtraction gives the right distance across the counter's wrap: from 4294967290 to
    // 4 is 10. At 104 Hz the hold is 32 samples, so the 33rd quiet one closes the episode.
    const auto sinceActive = static_cast<std::uint32_t>(sample.index - *lastActiveIndex_);
    if (static_cast<std::int64_t>(sinceActive) > holdSamples_) return closeEpisode();
  }
  return std::nullopt;
}

std::optional<MotionEvent> MotionDetector::closeOpenEpisode() {
  episodeStarts_.clear();
  occurrences_.clear();
  return closeEpisode();
}

// The event ends at the last active sample, so the quiet hold time is not part of its length.
// Peaks are those of the smoothed magnitudes.
std::optional<MotionEvent> MotionDetector::closeEpisode() {
  if (!open_ || !lastActiveIndex_) {
    open_.reset();
    return std::nullopt;
  }
  const std::int64_t length = openSpan();
  std::optional<MotionEvent> event;
  if (length >= minimumEpisodeSamples_) {
    event =
        MotionEvent{open_->startIndex, *lastActiveIndex_, open_->startPosition, lastActivePosition_,
                    open_->peakAccel,  open_->peakGyro,   imuSampleRateHz_};
    ++eventCount_;
    movingSampleCount_ += length;
    events_.push_back(*event);
    // Only the history is bounded; eventCount_ and movingSampleCount_ still include events dropped
    // here.
    if (events_.size() > kMaxEvents) events_.pop_front();
    occurrences_.emplace_back(*event);
  }
  open_.reset();
  return event;
}

std::int64_t MotionDetector::openSpan() const {
  if (!open_ || !lastActiveIndex_) return 0;
  return imuSpanSamples(open_->startIndex, *lastActiveIndex_);
}

bool MotionDetector::hasAnnouncedEpisode() const {
  return open_ && openSpan() >= minimumEpisodeSamples_;
}

std::optional<double> MotionDetector::openEpisodeStartEegPosition() const {
  if (!hasAnnouncedEpisode()) return std::nullopt;
  return open_->startPosition;
}

std::optional<double> MotionDetector::openEpisodeEndEegPosition() const {
  if (!hasAnnouncedEpisode()) return std::nullopt;
  return lastActivePosition_;
}

// Available as soon as an episode opens, unlike the EEG positions above, which wait for the
// minimum length.
std::optional<std::uint32_t> MotionDetector::openEpisodeStartImuIndex() const {
  if (!open_) return std::nullopt;
  return open_->startIndex;
}

std::optional<std::uint32_t> MotionDetector::openEpisodeLastActiveImuIndex() const {
  if (!open_) return std::nullopt;
  return lastActiveIndex_;
}

// Gravity along +z gives 0 degrees and along +y gives 90.
std::optional<double> MotionDetector::rollDegrees() const {
  const auto& g = magnitude_.gravity();
  if (!g) return std::nullopt;
  return std::atan2((*g)[1], (*g)[2]) * 180.0 / std::numbers::pi;
}

std::optional<double> MotionDetector::pitchDegrees() const {
  const auto& g = magnitude_.gravity();
  if (!g) return std::nullopt;
  // The root is not negative, which keeps pitch within -90 to 90 degrees; gravity of (1, 0, 1)
  // gives 45.
  const double yz = std::sqrt((*g)[1] * (*g)[1] + (*g)[2] * (*g)[2]);
  return std::atan2((*g)[0], yz) * 180.0 / std::numbers::pi;
}

}  // namespace sm
