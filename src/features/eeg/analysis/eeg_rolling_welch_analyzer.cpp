#include "features/eeg/analysis/eeg_rolling_welch_analyzer.h"

#include <algorithm>
#include <string>

#include "core/errors.h"

namespace sm {

std::vector<EegWelchBandPowerResult> runEegWelchWork(const EegWelchWorkRequest& request) {
  return computeEegWelchBandPowers(request.samples, request.discontinuities, request.profile);
}

void EegRollingWelchAnalyzer::addFrame(std::span<const double> microvolts, bool discontinuity) {
  if (microvolts.size() != static_cast<std::size_t>(kChannelCount)) {
    throw ArgumentError::withValue(
        "microvolts.length", "must equal channelCount (" + std::to_string(kChannelCount) + ")",
        std::to_string(microvolts.size()));
  }
  if (sampleCount() >= profile_.rollingWindowSampleCount()) {
    for (auto& channel : channels_) channel.pop_front();
    discontinuities_.pop_front();
  }
  for (int i = 0; i < kChannelCount; ++i) channels_[i].push_back(microvolts[i]);
  discontinuities_.push_back(discontinuity);
}

void EegRollingWelchAnalyzer::reset() {
  for (auto& channel : channels_) channel.clear();
  discontinuities_.clear();
}

double EegRollingWelchAnalyzer::fillRatio() const {
  return std::min(1.0, static_cast<double>(sampleCount()) / profile_.rollingWindowSampleCount());
}

EegWelchBandPowerResult EegRollingWelchAnalyzer::computeChannel(int channelIndex) const {
  if (channelIndex < 0 || channelIndex >= kChannelCount) {
    throw RangeError::range(channelIndex, 0, kChannelCount - 1, "channelIndex");
  }
  const auto& queue = channels_[channelIndex];
  return computeEegWelchBandPower(
      std::vector<double>(queue.begin(), queue.end()),
      std::vector<bool>(discontinuities_.begin(), discontinuities_.end()), profile_);
}

EegWelchWorkRequest EegRollingWelchAnalyzer::createWorkRequest() const {
  EegWelchWorkRequest request{profile_, {}, {}};
  request.samples.reserve(kChannelCount);
  for (const auto& channel : channels_)
    request.samples.emplace_back(channel.begin(), channel.end());
  request.discontinuities.assign(discontinuities_.begin(), discontinuities_.end());
  return request;
}

}  // namespace sm
