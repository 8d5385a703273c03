/*
 * Keeps the latest rolling window of eight-channel frames in an append-only log and runs Welch
 * band power over it, either on the spot for one channel or through a work request. Each added
 * frame goes to the slot at end_, and the window is the size_ frames just before it. A request
 * carries the log pointer and a frame range, and the frames are copied into per-channel lists only
 * when the work runs. Slots before end_ are never rewritten, which is what makes that late copy
 * valid.
 */
#include "features/eeg/analysis/eeg_rolling_welch_analyzer.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/errors.h"

namespace sm {

namespace {

// Windows per log: the window is copied to a fresh log once every (this - 1) windows of frames.
constexpr std::size_t kWindowsPerLog = 4;

}  // namespace

// The arrays start uninitialized, so a slot may be read only after addFrame or moveToFreshLog has
// filled it.
EegWelchFrameLog::EegWelchFrameLog(std::size_t frameCapacity)
    : capacity(frameCapacity),
      samples(std::make_unique_for_overwrite<double[]>(frameCapacity * kEegChannelCount)),
      flags(std::make_unique_for_overwrite<bool[]>(frameCapacity)) {}

EegWelchWorkRequest withOwnFrames(EegWelchWorkRequest request) {
  // The local pointer keeps the log alive through the copying, while the returned request no
  // longer refers to it.
  const EegWelchSharedFrames shared = std::move(request.shared);
  request.shared = {};
  if (!shared.log) return request;
  const EegWelchFrameLog& log = *shared.log;
  request.samples.clear();
  request.samples.reserve(kEegChannelCount);
  for (std::size_t c = 0; c < static_cast<std::size_t>(kEegChannelCount); ++c) {
    const double* run = log.samples.get() + c * log.capacity;
    request.samples.emplace_back(run + shared.begin, run + shared.end);
  }
  request.discontinuities.assign(log.flags.get() + shared.begin, log.flags.get() + shared.end);
  return request;
}

std::vector<EegWelchBandPowerResult> runEegWelchWork(const EegWelchWorkRequest& request) {
  if (request.shared.log) {
    const EegWelchWorkRequest own = withOwnFrames(request);
    return computeEegWelchBandPowers(own.samples, own.discontinuities, own.profile);
  }
  return computeEegWelchBandPowers(request.samples, request.discontinuities, request.profile);
}

EegRollingWelchAnalyzer::EegRollingWelchAnalyzer(EegWelchProfile profile)
    : profile_(std::move(profile)),
      capacity_(static_cast<std::size_t>(std::max(1, profile_.rollingWindowSampleCount()))),
      log_(std::make_shared<EegWelchFrameLog>(capacity_ * kWindowsPerLog)) {}

void EegRollingWelchAnalyzer::moveToFreshLog() {
  auto fresh = std::make_shared<EegWelchFrameLog>(log_->capacity);
  // With a 250-frame window the log holds 1000. When frame 1001 arrives, size_ is already 249, so
  // slots 751 to 999 move to 0 to 248 and the new frame lands in slot 249.
  const std::size_t begin = end_ - size_;
  for (std::size_t c = 0; c < static_cast<std::size_t>(kChannelCount); ++c) {
    const double* from = log_->samples.get() + c * log_->capacity;
    std::copy(from + begin, from + end_, fresh->samples.get() + c * fresh->capacity);
  }
  std::copy(log_->flags.get() + begin, log_->flags.get() + end_, fresh->flags.get());
  log_ = std::move(fresh);
  end_ = size_;
}

void EegRollingWelchAnalyzer::addFrame(std::span<const double> microvolts, bool discontinuity) {
  if (microvolts.size() != static_cast<std::size_t>(kChannelCount)) {
    throw ArgumentError::withValue(
        "microvolts.length", "must equal channelCount (" + std::to_string(kChannelCount) + ")",
        std::to_string(microvolts.size()));
  }
  // Must precede the move, so that the departing frame is not copied.
  if (size_ == capacity_) --size_;  // the oldest frame slides out
  if (end_ == log_->capacity) moveToFreshLog();
  for (std::size_t c = 0; c < static_cast<std::size_t>(kChannelCount); ++c) {
    log_->samples[c * log_->capacity + end_] = microvolts[c];
  }
  // Each flag is its own bool object, so this write does not race with a worker reading earlier
  // flags; packed bits would.
  log_->flags[end_] = discontinuity;
  ++end_;
  ++size_;
}

void EegRollingWelchAnalyzer::reset() {
  // The frames before end_ may be in a request's hands, so the log goes on from where it is.
  size_ = 0;
}

EegWelchSharedFrames EegRollingWelchAnalyzer::window() const {
  // After a reset this is an empty range on a non-null log, which withOwnFrames turns into eight
  // empty lists.
  return EegWelchSharedFrames{log_, end_ - size_, end_};
}

double EegRollingWelchAnalyzer::fillRatio() const {
  return std::min(1.0, static_cast<double>(sampleCount()) / profile_.rollingWindowSampleCount());
}

EegWelchBandPowerResult EegRollingWelchAnalyzer::computeChannel(int channelIndex) const {
  if (channelIndex < 0 || channelIndex >= kChannelCount) {
    throw RangeError::range(channelIndex, 0, kChannelCount - 1, "channelIndex");
  }
  const EegWelchSharedFrames frames = window();
  const double* run = log_->samples.get() + static_cast<std::size_t>(channelIndex) * log_->capacity;
  return computeEegWelchBandPower(
      std::vector<double>(run + frames.begin, run + frames.end),
      std::vector<bool>(log_->flags.get() + frames.begin, log_->flags.get() + frames.end),
      profile_);
}

// Later frames do not change the request, since its range is fixed here.
EegWelchWorkRequest EegRollingWelchAnalyzer::createWorkRequest() const {
  return EegWelchWorkRequest{profile_, {}, {}, window()};
}

}  // namespace sm
