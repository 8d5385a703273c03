// The last second of unfiltered microvolts and raw ADC counts of every channel, with one
// discontinuity flag per frame and the count of set flags, for the signal-quality test. Part of
// the analysis store; single-threaded.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

class EegQualityWindow {
 public:
  static constexpr std::size_t kCapacityFrames = 250;  // one second at 250 samples per second

  // A fixed ring per channel: this runs for every sample, and a full window drops its oldest
  // frame at each one.
  void add(bool discontinuity, const EegChannelValues& microvolts, const EegChannelCounts& counts) {
    std::size_t slot;
    if (size_ == kCapacityFrames) {
      slot = head_;
      if (flags_[slot]) --setFlagCount_;
      head_ = head_ + 1 == kCapacityFrames ? 0 : head_ + 1;
    } else {
      slot = head_ + size_;
      if (slot >= kCapacityFrames) slot -= kCapacityFrames;
      ++size_;
    }
    flags_[slot] = discontinuity;
    if (discontinuity) ++setFlagCount_;
    for (int i = 0; i < kEegChannelCount; ++i) {
      microvolts_[i][slot] = microvolts[i];
      counts_[i][slot] = counts[i];
    }
  }

  void clear() {
    head_ = 0;
    size_ = 0;
    setFlagCount_ = 0;
  }

  bool hasDiscontinuity() const { return setFlagCount_ > 0; }
  std::vector<double> microvoltsOf(int channel) const { return inOrder(microvolts_[channel]); }
  std::vector<std::int32_t> countsOf(int channel) const { return inOrder(counts_[channel]); }

 private:
  template <class T>
  std::vector<T> inOrder(const std::array<T, kCapacityFrames>& ring) const {
    std::vector<T> out;
    out.reserve(size_);
    const std::size_t firstRun = std::min(size_, kCapacityFrames - head_);
    out.insert(out.end(), ring.begin() + static_cast<std::ptrdiff_t>(head_),
               ring.begin() + static_cast<std::ptrdiff_t>(head_ + firstRun));
    out.insert(out.end(), ring.begin(),
               ring.begin() + static_cast<std::ptrdiff_t>(size_ - firstRun));
    return out;
  }

  std::array<std::array<double, kCapacityFrames>, kEegChannelCount> microvolts_{};
  std::array<std::array<std::int32_t, kCapacityFrames>, kEegChannelCount> counts_{};
  std::array<bool, kCapacityFrames> flags_{};
  std::size_t head_ = 0;  // slot of the oldest frame
  std::size_t size_ = 0;
  std::size_t setFlagCount_ = 0;
};

}  // namespace sm
