#include "features/eeg/waveform/eeg_waveform_buffer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.h"

namespace sm {
namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;
// A reconnect pause never advances the timeline by more than this many steps (about 50 days at
// 250 Hz), so an absurd receive time cannot overflow the index.
constexpr double kMaximumReconnectSteps = 1073741824.0;

// Steps that the pause between the newest point and a reconnect batch spans on the timeline.
std::int64_t reconnectSteps(std::int64_t pauseMicroseconds) {
  if (pauseMicroseconds <= 0) return 1;
  const double steps = std::round(static_cast<double>(pauseMicroseconds) *
                                  kEegWaveformSampleRateHz / kMicrosecondsPerSecond);
  return static_cast<std::int64_t>(std::clamp(steps, 1.0, kMaximumReconnectSteps));
}

}  // namespace

namespace {

std::size_t checkedCapacity(int capacity) {
  if (capacity <= 0) {
    throw ArgumentError::withValue("capacity", "must be positive", std::to_string(capacity));
  }
  return static_cast<std::size_t>(capacity);
}

}  // namespace

EegWaveformBuffer::EegWaveformBuffer(int capacity) : capacity_(checkedCapacity(capacity)) {
  points_.reserve(capacity_);
  traces_.reserve(capacity_);
}

std::size_t EegWaveformBuffer::place(const OpenBciSample& sample, bool segmentStart,
                                     std::int64_t receivedAtMicroseconds) {
  std::int64_t index = 0;
  bool gapBefore = false;
  bool takesReference = true;
  if (lastTimelineIndex_) {
    std::int64_t step = 1;
    if (segmentStart) {
      // After a restart the device counter says nothing about the pause: the receive times do.
      const EegWaveformPoint* newest = newestPoint();
      step = reconnectSteps(newest ? receivedAtMicroseconds - newest->receivedAtMicroseconds : 0);
      gapBefore = true;
    } else {
      const EegSequenceStep fromReference = classifyEegSequence(sequenceReference_, sample);
      switch (fromReference.kind) {
        case EegSequenceClass::normal:
          break;
        case EegSequenceClass::gap:
          step = fromReference.step;
          gapBefore = true;
          break;
        case EegSequenceClass::duplicate:
          gapBefore = true;
          takesReference = false;
          break;
        case EegSequenceClass::reordered:
          // Behind the newest sample. When it continues the late sample placed just before, the
          // sequence went on from there and it becomes the new reference; otherwise it is one
          // more late sample and the next step is still measured from the newest one.
          if (!classifyEegSequence(lastSample_, sample).isNormal()) {
            gapBefore = true;
            takesReference = false;
          }
          break;
      }
    }
    index = *lastTimelineIndex_ + step;
  }
  const std::size_t slot = claimSlot();
  if (slot == points_.size()) {
    // The first lap: the slot comes into being with its point.
    points_.push_back(EegWaveformPoint{sample, index, receivedAtMicroseconds, gapBefore});
  } else {
    EegWaveformPoint& point = points_[slot];
    point.sample = sample;
    point.timelineIndex = index;
    point.receivedAtMicroseconds = receivedAtMicroseconds;
    point.gapBefore = gapBefore;
  }
  const EegSequencePosition position = EegSequencePosition::of(sample);
  if (takesReference) sequenceReference_ = position;
  lastSample_ = position;
  lastTimelineIndex_ = index;
  return slot;
}

std::size_t EegWaveformBuffer::claimSlot() {
  const std::size_t slots = capacity_;
  std::size_t slot;
  if (size_ == slots) {
    slot = head_;
    head_ = (head_ + 1) % slots;
    hasDropped_ = true;
  } else {
    slot = (head_ + size_) % slots;
    ++size_;
  }
  return slot;
}

std::size_t EegWaveformBuffer::lowerBound(std::int64_t timelineIndex) const {
  std::size_t low = 0;
  std::size_t high = size_;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (at(middle).timelineIndex < timelineIndex) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void EegWaveformBuffer::visitTimelineRange(std::int64_t start, std::int64_t end,
                                           const Visitor& visitor) const {
  if (size_ == 0 || end < start) return;
  visitFrom(lowerBound(start), [&](const EegWaveformPoint& point) {
    if (point.timelineIndex > end) return false;
    visitor(point);
    return true;
  });
}

std::optional<EegWaveformPoint> EegWaveformBuffer::firstPoint() const {
  if (size_ == 0) return std::nullopt;
  return at(0);
}

std::optional<EegWaveformPoint> EegWaveformBuffer::lastPoint() const {
  if (size_ == 0) return std::nullopt;
  return at(size_ - 1);
}

void EegWaveformBuffer::clear() {
  // Slots keep their old samples until overwritten; only the bookkeeping restarts.
  head_ = 0;
  size_ = 0;
  hasDropped_ = false;
  sequenceReference_.reset();
  lastSample_.reset();
  lastTimelineIndex_.reset();
  pendingDiscontinuity_ = false;
}

}  // namespace sm
