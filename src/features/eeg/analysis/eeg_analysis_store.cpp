/*
 * Turns incoming sample batches into published snapshots through a chain of event-loop steps.
 * handleBatch feeds both windows and counts frames; a due count or the stale tick leads to
 * requestAnalysis, the scheduler runs executeScheduledAnalysis, the worker computes, and finishRun
 * publishes and frees the slot. requested_, scheduled_ and inFlight_ record where a run stands,
 * and startScheduledAnalysisIfNeeded is the one gate that reads them together. Callbacks of a run
 * carry the generation they began with and hold the store weakly, so a late one can neither
 * publish outdated results nor keep the store alive.
 */
#include "features/eeg/analysis/eeg_analysis_store.h"

#include <set>
#include <string>

#include "core/errors.h"
#include "core/executor.h"
#include "core/number_text.h"
#include "features/eeg/analysis/eeg_sequence_continuity.h"
#include "features/eeg/analysis/eeg_signal_quality.h"

namespace sm {
namespace {

// A run is due each time this many more frames have arrived since the reset.
constexpr int kFramesPerAnalysis = 250;
// Newest data older than this make a run stale (2,000,001 microseconds or more).
constexpr Micros kStaleAfter = Micros(2'000'000);
constexpr Micros kStaleTickInterval = std::chrono::seconds(1);
constexpr double kReferenceSampleRateHz = 250.0;

// The promise is copied into the posted task, so the future can still settle after this function
// has returned. An exception from the work ends up in the future instead of escaping into the
// loop.
Future<void> runInEventLoopTask(std::function<void()> work) {
  Promise<void> promise;
  Future<void> future = promise.future();
  EventLoop::current().post([work = std::move(work), promise]() mutable {
    try {
      work();
      promise.tryComplete();
    } catch (...) {
      promise.tryFail(std::current_exception());
    }
  });
  return future;
}

Future<std::vector<EegWelchBandPowerResult>> runWelchInBackground(EegWelchWorkRequest request) {
  // "EEG Welch analysis": one-shot, on the request alone (its frames are the analyzer's, which
  // no one writes to any more).
  return BackgroundWorker::run([request = std::move(request)] { return runEegWelchWork(request); });
}

}  // namespace

std::shared_ptr<EegAnalysisStore> EegAnalysisStore::create(EventStream<EegSampleBatch>& batches,
                                                           EegWelchProfile profile,
                                                           Options options) {
  // Exact comparison is sound because 250.0 has an exact double form. The fixed step of 250 frames
  // equals one second only at this rate.
  if (profile.sampleRateHz() != kReferenceSampleRateHz) {
    throw ArgumentError::withValue("welchProfile.sampleRateHz",
                                   "must match the 250 SPS reference device profile",
                                   formatShortest(profile.sampleRateHz()));
  }
  EventStream<std::exception_ptr>* sourceErrors = options.sourceErrors;
  auto store = std::make_shared<EegAnalysisStore>(Tag{}, std::move(profile), std::move(options));
  // Subscribing waits until make_shared has returned: during construction weak_from_this() is
  // still empty, and a run scheduled then could not find its store.
  store->start(batches, sourceErrors);
  return store;
}

EegAnalysisStore::EegAnalysisStore(Tag, EegWelchProfile profile, Options options)
    : loop_(&EventLoop::current()),
      clockOrigin_(loop_->monotonicMicros()),
      scheduler_(options.scheduler ? std::move(options.scheduler) : Scheduler(runInEventLoopTask)),
      worker_(options.worker ? std::move(options.worker) : Worker(runWelchInBackground)),
      welchAnalyzer_(std::move(profile)),
      activeChannelIndices_{0, 1, 2, 3, 4, 5, 6, 7},
      nextDueFrameCount_(kFramesPerAnalysis) {
  // Comes after the initialisers because it reads the analyzer and the active channels. From here
  // on snapshot_ is never null, which handleStaleTick and publishError rely on.
  publishInitialSnapshot();
}

EegAnalysisStore::~EegAnalysisStore() {
  dispose();
}

void EegAnalysisStore::start(EventStream<EegSampleBatch>& batches,
                             EventStream<std::exception_ptr>* sourceErrors) {
  // Raw captures are safe: both subscriptions and the tick end with the store.
  sampleSubscription_ = batches.listen([this](const EegSampleBatch& batch) { handleBatch(batch); });
  if (sourceErrors != nullptr) {
    sourceErrorSubscription_ =
        sourceErrors->listen([this](const std::exception_ptr& error) { handleSourceError(error); });
  }
  staleTick_ = loop_->startPeriodic(kStaleTickInterval, [this] { handleStaleTick(); });
}

Subscription EegAnalysisStore::addListener(std::function<void()> listener) {
  return changes_.listen([listener = std::move(listener)](const bool&) { listener(); });
}

// Safe to repeat, and the destructor calls it too. scheduled_ and inFlight_ are left alone:
// callbacks still pending find disposed_ set, or no store at all, and publish nothing.
void EegAnalysisStore::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
  requested_ = false;
  sampleSubscription_.cancel();
  sourceErrorSubscription_.cancel();
  staleTick_.cancel();
  changes_.close();
}

void EegAnalysisStore::reset(std::span<const int> channelIndices) {
  if (disposed_) return;
  if (channelIndices.empty()) {
    throw ArgumentError::withValue("channelIndices", "must contain at least one channel", "[]");
  }
  // Collected aside so that a bad index late in the list throws before any member changes: {3, 1,
  // 3} gives [3, 1], while {3, 8} throws and the running analysis goes on.
  std::vector<int> indices;
  std::set<int> seen;
  for (int index : channelIndices) {
    if (index < 0 || index >= kEegChannelCount) {
      throw RangeError::range(index, 0, kEegChannelCount - 1, "channelIndex");
    }
    if (seen.insert(index).second) indices.push_back(index);
  }
  // scheduled_ and inFlight_ must keep their values here, since the old run still holds the slot;
  // clearing them would let a second run start beside it.
  ++generation_;
  requested_ = false;  // a scheduled or running run finishes and is then dropped
  welchAnalyzer_.reset();
  qualityWindow_.clear();
  activeChannelIndices_ = std::move(indices);
  frameCount_ = 0;
  nextDueFrameCount_ = kFramesPerAnalysis;
  previousSample_.reset();
  // With no batch time the stale tick stays silent until the next batch arrives.
  lastAcceptedBatchAt_.reset();
  publishInitialSnapshot();
  notifyListeners();
}

void EegAnalysisStore::publishInitialSnapshot() {
  auto initial = std::make_shared<EegAnalysisSnapshot>();
  initial->status = EegAnalysisStatus::warmingUp;
  initial->fillRatio = 0.0;
  initial->sampleCount = 0;
  for (int i = 0; i < kEegChannelCount; ++i) {
    initial->channelResults[i] = welchAnalyzer_.computeChannel(i);
  }
  initial->activeChannelIndices = activeChannelIndices_;
  snapshot_ = std::move(initial);
}

Micros EegAnalysisStore::now() const {
  return Micros(loop_->monotonicMicros() - clockOrigin_);
}

// Zero before the first batch, so a run without data is not taken for stale; a negative difference
// is also raised to zero.
Micros EegAnalysisStore::ageOfNewestData() const {
  if (!lastAcceptedBatchAt_) return Micros(0);
  const Micros age = now() - *lastAcceptedBatchAt_;
  return age < Micros(0) ? Micros(0) : age;
}

void EegAnalysisStore::handleBatch(const EegSampleBatch& batch) {
  if (disposed_ || batch.samples.empty()) return;
  try {
    // The whole batch is checked before any of it enters the windows. Channel lists are fixed
    // at eight values by their type, so only the sample number can be out of shape.
    for (const auto& sample : batch.samples) {
      if (sample.sampleNumber < 0 || sample.sampleNumber > 255) {
        throw FormatError("EEG sample number " + std::to_string(sample.sampleNumber) +
                          " is outside 0...255.");
      }
    }
    // Set only once the whole batch has passed the check, so a rejected batch does not make old
    // data look fresh.
    lastAcceptedBatchAt_ = now();
    bool analysisWanted = false;
    for (std::size_t i = 0; i < batch.samples.size(); ++i) {
      const OpenBciSample& sample = batch.samples[i];
      const EegSequenceStep step = classifyEegSequence(previousSample_, sample);
      // The segment flag belongs to the batch, so it marks only the first sample; later samples
      // break continuity only through their own sequence step.
      const bool discontinuity = (i == 0 && batch.startsNewSegment) || !step.isNormal();
      welchAnalyzer_.addFrame(sample.eegMicrovolts, discontinuity);
      qualityWindow_.add(discontinuity, sample.rawOrFilteredMicrovolts(), sample.eegCounts);
      previousSample_ = EegSequencePosition::of(sample);
      ++frameCount_;
      if (frameCount_ >= nextDueFrameCount_) {
        while (nextDueFrameCount_ <= frameCount_) nextDueFrameCount_ += kFramesPerAnalysis;
        analysisWanted = true;
      }
    }
    // Asked once, after the last sample is in: a batch that takes the count from 240 to 760 passes
    // 250, 500 and 750 but makes a single request.
    if (analysisWanted) requestAnalysis();
  } catch (...) {
    publishError();
  }
}

void EegAnalysisStore::handleSourceError(const std::exception_ptr&) {
  publishError();
}

void EegAnalysisStore::handleStaleTick() {
  if (disposed_ || !lastAcceptedBatchAt_) return;
  if (ageOfNewestData() <= kStaleAfter) return;
  // Stops a repeat each second once stale is published. An error status does not count as stale,
  // so the tick then asks again.
  if (snapshot_->status == EegAnalysisStatus::stale) return;
  requestAnalysis();
}

void EegAnalysisStore::requestAnalysis() {
  if (disposed_) return;
  requested_ = true;
  startScheduledAnalysisIfNeeded();
}

void EegAnalysisStore::startScheduledAnalysisIfNeeded() {
  if (disposed_ || !requested_ || scheduled_ || inFlight_) return;
  // Taken before scheduler_ is called, because a supplied scheduler may run the work at once, and
  // executeScheduledAnalysis clears the flag itself.
  scheduled_ = true;
  const std::uint64_t generation = generation_;
  scheduledGeneration_ = generation;
  std::weak_ptr<EegAnalysisStore> weak = weak_from_this();
  Future<void> done;
  try {
    done = scheduler_([weak, generation] {
      if (auto self = weak.lock()) self->executeScheduledAnalysis(generation);
    });
  } catch (...) {
    scheduled_ = false;
    scheduledGeneration_.reset();
    if (generation_ == generation) {
      requested_ = false;
      publishError();
    } else {
      // The generation moved on during the call, so a request still standing belongs to the new
      // one and gets its own attempt instead of an error.
      startScheduledAnalysisIfNeeded();
    }
    return;
  }
  if (!done.valid()) return;
  // Watched to its settlement: a task the loop drops at exit must free the slot as a failure
  // would, or no run would ever start again.
  done.onSettled([weak, generation, done] {
    // Success needs nothing here: the work has already released the scheduled slot.
    if (done.isDone() && !done.hasError()) return;
    if (auto self = weak.lock()) self->handleScheduledWorkFailure(generation);
  });
}

void EegAnalysisStore::handleScheduledWorkFailure(std::uint64_t generation) {
  // The work clears scheduledGeneration_ when it starts, and an empty optional differs from every
  // number, so a failure reported after that normally changes nothing.
  if (disposed_ || scheduledGeneration_ != generation) return;
  scheduled_ = false;
  scheduledGeneration_.reset();
  if (generation_ == generation) {
    requested_ = false;
    publishError();
  } else {
    startScheduledAnalysisIfNeeded();
  }
}

void EegAnalysisStore::executeScheduledAnalysis(std::uint64_t generation) {
  if (disposed_) {
    scheduled_ = false;
    scheduledGeneration_.reset();
    requested_ = false;
    return;
  }
  // A reset came between scheduling and running. The slot is released without computing, and a
  // request made since the reset is scheduled in its place.
  if (generation != generation_) {
    if (scheduledGeneration_ == generation) {
      scheduled_ = false;
      scheduledGeneration_.reset();
    }
    startScheduledAnalysisIfNeeded();
    return;
  }
  scheduled_ = false;
  scheduledGeneration_.reset();
  // Cleared before the capture, so a request arriving while the worker computes sets it again and
  // leads to a follow-up run.
  requested_ = false;
  inFlight_ = true;

  std::shared_ptr<const Publication> publication;
  Future<std::vector<EegWelchBandPowerResult>> results;
  try {
    // Quality and the Welch request are taken in the same task, with no batch handled in between,
    // so both describe the same frames.
    publication = std::make_shared<Publication>(captureAnalysisPublication());
    results = worker_(welchAnalyzer_.createWorkRequest());
    if (!results.valid()) throw StateError("The Welch worker returned no result");
  } catch (...) {
    // A failure to start is wrapped as a failed future so that finishRun handles it like a failed
    // computation and clears inFlight_.
    results = Future<std::vector<EegWelchBandPowerResult>>::failed(std::current_exception());
    finishRun(generation, nullptr, results);
    return;
  }
  std::weak_ptr<EegAnalysisStore> weak = weak_from_this();
  // A worker whose future is abandoned (the executors were joined at exit) ends the run as a
  // failed one, so the store is not left in flight for good.
  results.onSettled([weak, generation, publication, results] {
    if (auto self = weak.lock()) self->finishRun(generation, publication.get(), results);
  });
}

void EegAnalysisStore::finishRun(std::uint64_t generation, const Publication* publication,
                                 const Future<std::vector<EegWelchBandPowerResult>>& results) {
  // A run that a reset or dispose has overtaken publishes nothing.
  if (!disposed_ && generation == generation_) {
    if (!results.isDone() || results.hasError() || publication == nullptr) {
      publishError();
    } else {
      try {
        publishAnalysis(*publication, results.value());
      } catch (...) {
        publishError();
      }
    }
  }
  // Cleared even for an overtaken run, and only after publishing: a request made by a listener
  // meanwhile just sets requested_, and the next line starts it.
  inFlight_ = false;
  startScheduledAnalysisIfNeeded();
}

EegAnalysisStore::Publication EegAnalysisStore::captureAnalysisPublication() const {
  Publication publication;
  // Read once, so the snapshot's status and every channel's quality are judged by the same age.
  publication.age = ageOfNewestData();
  publication.fillRatio = welchAnalyzer_.fillRatio();
  publication.welchWindowFull = welchAnalyzer_.isReady();
  publication.frameCount = frameCount_;
  const auto& analyzer = EegSignalQualityAnalyzer::instance();
  const bool broken = qualityWindow_.hasDiscontinuity();
  for (int i = 0; i < kEegChannelCount; ++i) {
    publication.quality[i] = analyzer.analyze(
        publication.age, broken, qualityWindow_.microvoltsOf(i), qualityWindow_.countsOf(i));
  }
  publication.activeChannelIndices = activeChannelIndices_;
  return publication;
}

void EegAnalysisStore::publishAnalysis(const Publication& publication,
                                       const std::vector<EegWelchBandPowerResult>& results) {
  if (results.size() != static_cast<std::size_t>(kEegChannelCount)) {
    throw StateError("The Welch worker returned " + std::to_string(results.size()) +
                     " channel results; " + std::to_string(kEegChannelCount) + " are required.");
  }
  auto next = std::make_shared<EegAnalysisSnapshot>();
  // Staleness outranks a full window: data 2.5 s old publish stale even when the Welch window is
  // complete.
  if (publication.age > kStaleAfter) {
    next->status = EegAnalysisStatus::stale;
  } else if (publication.welchWindowFull) {
    next->status = EegAnalysisStatus::stable;
  } else {
    bool anySegments = false;
    // Only active channels count. If channel 5 alone has used segments and the active ones are 0
    // and 1, the status stays warmingUp.
    for (int index : publication.activeChannelIndices) {
      if (results[static_cast<std::size_t>(index)].usedSegmentCount > 0) anySegments = true;
    }
    next->status = anySegments ? EegAnalysisStatus::provisional : EegAnalysisStatus::warmingUp;
  }
  next->fillRatio = publication.fillRatio;
  next->sampleCount = publication.frameCount;
  for (int i = 0; i < kEegChannelCount; ++i) next->channelResults[i] = results[i];
  next->channelQuality = publication.quality;
  next->activeChannelIndices = publication.activeChannelIndices;
  snapshot_ = std::move(next);
  notifyListeners();
}

void EegAnalysisStore::publishError() {
  if (disposed_) return;
  auto next = std::make_shared<EegAnalysisSnapshot>();
  next->status = EegAnalysisStatus::error;
  next->fillRatio = welchAnalyzer_.fillRatio();
  next->sampleCount = frameCount_;
  // Results and quality come from the previous snapshot while the fill ratio and count are
  // current, so the count may be ahead of the results.
  next->channelResults = snapshot_->channelResults;
  next->channelQuality = snapshot_->channelQuality;
  next->activeChannelIndices = activeChannelIndices_;
  snapshot_ = std::move(next);
  notifyListeners();
}

void EegAnalysisStore::notifyListeners() {
  // The emitted value carries no meaning; addListener discards it and listeners read snapshot()
  // instead.
  if (!disposed_) changes_.emit(true);
}

}  // namespace sm
