#include "features/eeg/analysis/eeg_rolling_welch_analyzer.h"

#include <algorithm>
#include <string>

#include "core/errors.h"

namespace sm {

std::vector<EegWelchBandPowerResult> runEegWelchWork(const EegWelchWorkRequest& request) {
  return computeEegWelchBandPowers(request.samples, request.discontinuities, request.profile);
}

EegRollingWelchAnalyzer::EegRollingWelchAnalyzer(EegWelchProfile profile)
    : profile_(std::move(profile)),
      capacity_(static_cast<std::size_t>(std::max(1, profile_.rollingWindowSampleCount()))) {
  for (auto& channel : channels_) channel.resize(capacity_);
  discontinuities_.resize(capacity_);
}

template <class T>
std::vector<T> EegRollingWelchAnalyzer::inOrder(const std::vector<T>& ring) const {
  std::vector<T> out;
  out.reserve(size_);
  const std::size_t firstRun = std::min(size_, capacity_ - head_);
  const auto start = ring.begin() + static_cast<std::ptrdiff_t>(head_);
  out.insert(out.end(), start, start + static_cast<std::ptrdiff_t>(firstRun));
  out.insert(out.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(size_ - firstRun));
  return out;
}

void EegRollingWelchAnalyzer::addFrame(std::span<const double> microvolts, bool discontinuity) {
  if (microvolts.size() != static_cast<std::size_t>(kChannelCount)) {
    throw ArgumentError::withValue(
        "microvolts.length", "must equal channelCount (" + std::to_string(kChannelCount) + ")",
        std::to_string(microvolts.size()));
  }
  std::size_t slot;
  if (size_ == capacity_) {
    slot = head_;
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
  } else {
    slot = head_ + size_;
    if (slot >= capacity_) slot -= capacity_;
    ++size_;
  }
  for (int i = 0; i < kChannelCount; ++i) channels_[i][slot] = microvolts[i];
  discontinuities_[slot] = discontinuity;
}

void EegRollingWelchAnalyzer::reset() {
  head_ = 0;
  size_ = 0;
}

double EegRollingWelchAnalyzer::fillRatio() const {
  return std::min(1.0, static_cast<double>(sampleCount()) / profile_.rollingWindowSampleCount());
}

EegWelchBandPowerResult EegRollingWelchAnalyzer::computeChannel(int channelIndex) const {
  if (channelIndex < 0 || channelIndex >= kChannelCount) {
    throw RangeError::range(channelIndex, 0, kChannelCount - 1, "channelIndex");
  }
  return computeEegWelchBandPower(inOrder(channels_[channelIndex]), inOrder(discontinuities_),
                                  profile_);
}

EegWelchWorkRequest EegRollingWelchAnalyzer::createWorkRequest() const {
  EegWelchWorkRequest request{profile_, {}, {}};
  request.samples.reserve(kChannelCount);
  for (const auto& channel : channels_) request.samples.push_back(inOrder(channel));
  request.discontinuities = inOrder(discontinuities_);
  return request;
}

}  // namespace sm
