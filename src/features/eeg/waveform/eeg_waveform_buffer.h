// The last stretch of EEG samples placed on the gap-aware display timeline.
//
// The timeline is the buffer's own sample clock at 250 Hz: a continuous sample advances it by
// one step, a run of missed samples by as many steps as the run is long, a duplicate or a late
// sample by one step with a break mark, and the first sample after a reconnect by the time that
// passed without data (from the batch receive times). Timeline indexes strictly increase from
// point to point, so the frame builder and the markers can find a place by binary search.
//
// A bounded first-in first-out ring: when it holds `capacity` points, adding one drops the
// oldest. The step of each sample is measured from the newest sample in sequence order seen so
// far, not from the last one placed, so one late sample never opens a false blank on the
// display. Single-threaded (event loop only); owned by the waveform store.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "features/eeg/analysis/eeg_sequence_continuity.h"
#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

inline constexpr int kEegWaveformSampleRateHz = 250;

struct EegWaveformPoint {
  OpenBciSample sample;
  std::int64_t timelineIndex = 0;
  std::int64_t receivedAtMicroseconds = 0;  // receive time of the batch that carried it
  bool gapBefore = false;                   // does not follow its predecessor continuously

  bool operator==(const EegWaveformPoint&) const = default;
};

// What a frame needs of a point, kept beside it in a dense ring: a whole minute of traces is a
// third of the size of the points, so a frame build reads far less memory.
struct EegWaveformTrace {
  std::int64_t timelineIndex = 0;
  EegChannelValues microvolts{};  // the sample's eegMicrovolts
  bool gapBefore = false;
};

class EegWaveformBuffer {
 public:
  using Visitor = std::function<void(const EegWaveformPoint&)>;

  // ArgumentError "capacity" for a capacity of 0 or less.
  explicit EegWaveformBuffer(int capacity);
  EegWaveformBuffer(const EegWaveformBuffer&) = delete;
  EegWaveformBuffer& operator=(const EegWaveformBuffer&) = delete;

  // Places every sample of the batch in order. An empty batch adds nothing; when it starts a new
  // segment, the next sample placed is taken as a reconnect.
  void addBatch(const EegSampleBatch& batch) {
    addBatch(batch, [](OpenBciSample&) {});
  }
  // The same, with adjust(sample) called on each point's own copy of its sample, in its slot,
  // before its trace is taken: a display copy of the batch is never built.
  template <class Adjust>
  void addBatch(const EegSampleBatch& batch, Adjust&& adjust) {
    if (batch.samples.empty()) {
      if (batch.startsNewSegment) pendingDiscontinuity_ = true;
      return;
    }
    const bool segmentStart = pendingDiscontinuity_ || batch.startsNewSegment;
    for (std::size_t i = 0; i < batch.samples.size(); ++i) {
      const std::size_t slot =
          place(batch.samples[i], i == 0 && segmentStart, batch.receivedAtMicroseconds);
      EegWaveformPoint& point = points_[slot];
      adjust(point.sample);
      const EegWaveformTrace trace{point.timelineIndex, point.sample.eegMicrovolts,
                                   point.gapBefore};
      if (slot == traces_.size()) {
        traces_.push_back(trace);
      } else {
        traces_[slot] = trace;
      }
    }
    pendingDiscontinuity_ = false;
  }

  // Every point with start <= timelineIndex <= end, oldest first.
  void visitTimelineRange(std::int64_t start, std::int64_t end, const Visitor& visitor) const;

  // Position (0 = oldest) of the first point whose index is at least timelineIndex; size() when
  // there is none.
  std::size_t lowerBound(std::int64_t timelineIndex) const;
  // The point at a position, 0 = oldest; the position must be below size().
  const EegWaveformPoint& at(std::size_t position) const {
    return points_[(head_ + position) % capacity_];
  }

  // Calls visit with each point from the position on, oldest first, until it returns false.
  template <class Visit>
  void visitFrom(std::size_t position, Visit&& visit) const {
    walk(points_, position, visit);
  }
  // The same walk over the compact traces of the points, which is what frame building reads.
  template <class Visit>
  void visitTracesFrom(std::size_t position, Visit&& visit) const {
    walk(traces_, position, visit);
  }

  std::optional<EegWaveformPoint> firstPoint() const;
  std::optional<EegWaveformPoint> lastPoint() const;
  const EegWaveformPoint* newestPoint() const { return size_ == 0 ? nullptr : &at(size_ - 1); }
  const EegWaveformPoint* oldestPoint() const { return size_ == 0 ? nullptr : &at(0); }
  bool isEmpty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  int capacity() const { return static_cast<int>(capacity_); }
  // Whether points were dropped to make room since construction or the last clear: then the
  // timeline before the oldest point is no longer held, however it looked.
  bool hasDroppedPoints() const { return hasDropped_; }

  // Empties the buffer and forgets its predecessor: the next sample starts again at index 0.
  void clear();

 private:
  // Walks a ring in its two contiguous runs, so no per-point index arithmetic is needed.
  template <class Ring, class Visit>
  void walk(const Ring& ring, std::size_t position, Visit& visit) const {
    const std::size_t slotCount = capacity_;
    for (std::size_t i = position; i < size_;) {
      const std::size_t slot = (head_ + i) % slotCount;
      const std::size_t runEnd = std::min(slotCount, slot + (size_ - i));
      for (std::size_t s = slot; s < runEnd; ++s, ++i) {
        if (!visit(ring[s])) return;
      }
    }
  }

  // Writes the sample's point into the next slot and returns the slot; the caller takes the
  // trace.
  std::size_t place(const OpenBciSample& sample, bool reconnect,
                    std::int64_t receivedAtMicroseconds);
  std::size_t claimSlot();

  // Ring storage of capacity_ slots, reserved at construction but grown one slot at a time as
  // the first lap fills it: a slot exists only once a point was written to it, so nothing is
  // initialised only to be overwritten and no reader can reach a slot never written.
  std::size_t capacity_;
  std::vector<EegWaveformPoint> points_;
  std::vector<EegWaveformTrace> traces_;  // the same slots, trace of each point
  std::size_t head_ = 0;                  // slot of the oldest point
  std::size_t size_ = 0;
  bool hasDropped_ = false;

  // The newest sample in sequence order: steps are measured from it. A duplicate or a late
  // sample does not replace it unless the samples after it continue from the late one.
  std::optional<EegSequencePosition> sequenceReference_;
  std::optional<EegSequencePosition> lastSample_;  // the sample placed last
  std::optional<std::int64_t> lastTimelineIndex_;
  bool pendingDiscontinuity_ = false;  // an empty flagged batch passed its flag on
};

}  // namespace sm
