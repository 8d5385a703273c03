// The last second of unfiltered microvolts and raw ADC counts of every channel, with one
// discontinuity flag per frame and the count of set flags, for the signal-quality test. Part of
// the analysis store; single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

class EegQualityWindow {
 public:
  static constexpr std::size_t kCapacityFrames = 250;  // one second at 250 samples per second

  void add(bool discontinuity, const EegChannelValues& microvolts, const EegChannelCounts& counts) {
    if (flags_.size() >= kCapacityFrames) {
      if (flags_.front()) --setFlagCount_;
      flags_.pop_front();
      for (auto& queue : microvolts_) queue.pop_front();
      for (auto& queue : counts_) queue.pop_front();
    }
    flags_.push_back(discontinuity);
    if (discontinuity) ++setFlagCount_;
    for (int i = 0; i < kEegChannelCount; ++i) {
      microvolts_[i].push_back(microvolts[i]);
      counts_[i].push_back(counts[i]);
    }
  }

  void clear() {
    flags_.clear();
    for (auto& queue : microvolts_) queue.clear();
    for (auto& queue : counts_) queue.clear();
    setFlagCount_ = 0;
  }

  bool hasDiscontinuity() const { return setFlagCount_ > 0; }
  std::vector<double> microvoltsOf(int channel) const {
    return {microvolts_[channel].begin(), microvolts_[channel].end()};
  }
  std::vector<std::int32_t> countsOf(int channel) const {
    return {counts_[channel].begin(), counts_[channel].end()};
  }

 private:
  std::array<std::deque<double>, kEegChannelCount> microvolts_;
  std::array<std::deque<std::int32_t>, kEegChannelCount> counts_;
  std::deque<bool> flags_;
  std::size_t setFlagCount_ = 0;
};

}  // namespace sm
