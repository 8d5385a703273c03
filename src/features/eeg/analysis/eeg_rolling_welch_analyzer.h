// The eight-channel rolling window that feeds Welch band power: one queue of filtered
// microvolts per channel and one queue of per-frame discontinuity flags, always of equal length
// and at most one rolling window long; the oldest frame slides out first. It belongs to the
// event loop; createWorkRequest() hands its window to an EegWelchWorkRequest, which is all a
// background worker gets, and runEegWelchWork() is that worker's entry.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "features/eeg/analysis/eeg_welch_band_power.h"
#include "features/eeg/analysis/eeg_welch_profile.h"
#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

// Frames written one after another, every channel's run and the flags side by side. The analyzer
// only ever writes past the frames it has handed out, so a worker may read those on its own
// thread while the window goes on sliding, and the event loop copies nothing for a run.
struct EegWelchFrameLog {
  explicit EegWelchFrameLog(std::size_t frameCapacity);

  std::size_t capacity;
  std::unique_ptr<double[]> samples;  // channel c's frame k at c * capacity + k
  std::unique_ptr<bool[]> flags;
};

// Frames [begin, end) of a log.
struct EegWelchSharedFrames {
  std::shared_ptr<const EegWelchFrameLog> log;
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct EegWelchWorkRequest {
  EegWelchProfile profile;
  std::vector<std::vector<double>> samples;  // one list per channel, oldest first
  std::vector<bool> discontinuities;         // one flag per frame, shared by every channel
  // An analyzer's window, read in place of the two lists when it holds a log.
  EegWelchSharedFrames shared = {};
};

// The request with any shared frames copied into its own lists (channel 0...7), oldest first.
EegWelchWorkRequest withOwnFrames(EegWelchWorkRequest request);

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
  // Shares the window with the request: no frame is copied here.
  EegWelchWorkRequest createWorkRequest() const;

 private:
  EegWelchSharedFrames window() const;
  // Copies the window into a new log when the current one is full; requests still running on
  // the old one keep it alive.
  void moveToFreshLog();

  EegWelchProfile profile_;
  std::size_t capacity_;  // a rolling window's length in frames
  // The window is the last size_ frames before end_ in log_. A log holds several windows, so
  // the window moves to a fresh log (copying it once) only every few windows' worth of frames.
  std::shared_ptr<EegWelchFrameLog> log_;
  std::size_t end_ = 0;
  std::size_t size_ = 0;
};

}  // namespace sm
