// The eight-channel rolling window that feeds Welch band power: one queue of filtered
// microvolts per channel and one queue of per-frame discontinuity flags, always of equal length
// and at most one rolling window long; the oldest frame slides out first. It belongs to the
// event loop; createWorkRequest() copies it into an EegWelchWorkRequest, which is all a
// background worker gets, and runEegWelchWork() is that worker's entry.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "features/eeg/analysis/eeg_welch_band_power.h"
#include "features/eeg/analysis/eeg_welch_profile.h"
#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

struct EegWelchWorkRequest {
  EegWelchProfile profile;
  std::vector<std::vector<double>> samples;  // one list per channel, oldest first
  std::vector<bool> discontinuities;         // one flag per frame, shared by every channel
};

// One result per channel list of the request, in request order.
std::vector<EegWelchBandPowerResult> runEegWelchWork(const EegWelchWorkRequest& request);

class EegRollingWelchAnalyzer {
 public:
  static constexpr int kChannelCount = kEegChannelCount;

  explicit EegRollingWelchAnalyzer(EegWelchProfile profile);

  // Throws ArgumentError ("microvolts.length") unless exactly 8 values are given.
  void addFrame(std::span<const double> microvolts, bool discontinuity);
  void reset();

  int sampleCount() const { return static_cast<int>(size_); }
  double fillRatio() const;
  bool isReady() const { return sampleCount() >= profile_.rollingWindowSampleCount(); }
  const EegWelchProfile& profile() const { return profile_; }

  // Band power of one channel (0..7, else RangeError "channelIndex"), on the calling thread.
  EegWelchBandPowerResult computeChannel(int channelIndex) const;
  EegWelchWorkRequest createWorkRequest() const;

 private:
  // The frames in order, oldest first, out of a ring.
  template <class T>
  std::vector<T> inOrder(const std::vector<T>& ring) const;

  EegWelchProfile profile_;
  // One fixed ring of a rolling window's length per channel, and the flags beside them: a full
  // window drops its oldest frame at every sample.
  std::size_t capacity_;
  std::array<std::vector<double>, kChannelCount> channels_;
  std::vector<bool> discontinuities_;
  std::size_t head_ = 0;  // slot of the oldest frame
  std::size_t size_ = 0;
};

}  // namespace sm
