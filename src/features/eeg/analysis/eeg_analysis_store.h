// The live analysis of the EEG path. It listens to the stream of filtered sample batches, keeps
// eight seconds of filtered microvolts for Welch band power and one second of unfiltered
// microvolts and raw counts for signal quality, and each time 250 more frames have arrived
// (about once a second) runs the Welch computation for all eight channels off the loop while it
// judges each channel's quality on the loop. Every run ends in a new immutable
// EegAnalysisSnapshot and a change notification.
//
// At most one run exists at a time, scheduled or in flight; any number of requests meanwhile
// lead to exactly one further run when it ends. A generation counter, bumped by reset() and
// dispose(), drops the results of runs that started before. A one-second tick requests a run
// when the newest data are more than 2 s old, which publishes the stale status once. Nothing
// throws to the batch stream or the tick: every failure becomes an error snapshot that keeps
// the last good results. Owned by the session controller, held by shared_ptr; event loop only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/event_loop.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "features/eeg/analysis/eeg_analysis_snapshot.h"
#include "features/eeg/analysis/eeg_quality_window.h"
#include "features/eeg/analysis/eeg_rolling_welch_analyzer.h"
#include "features/eeg/analysis/eeg_sequence_continuity.h"
#include "features/eeg/analysis/eeg_welch_profile.h"
#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

class EegAnalysisStore : public std::enable_shared_from_this<EegAnalysisStore> {
 public:
  // Runs the given work in a new event-loop task; the future reports the work's outcome.
  using Scheduler = std::function<Future<void>(std::function<void()> work)>;
  // Computes the band power of every channel of the request off the loop.
  using Worker =
      std::function<Future<std::vector<EegWelchBandPowerResult>>(EegWelchWorkRequest request)>;

  struct Options {
    Scheduler scheduler;  // default: a posted event-loop task
    Worker worker;        // default: runEegWelchWork in a BackgroundWorker
    EventStream<std::exception_ptr>* sourceErrors = nullptr;  // error events of the batch source
  };

  // The profile must be the 250 SPS one (ArgumentError "welchProfile.sampleRateHz"). Analyses all
  // eight channels until the first reset; needs a current event loop.
  static std::shared_ptr<EegAnalysisStore> create(EventStream<EegSampleBatch>& batches,
                                                  EegWelchProfile profile, Options options);
  static std::shared_ptr<EegAnalysisStore> create(EventStream<EegSampleBatch>& batches,
                                                  EegWelchProfile profile) {
    return create(batches, std::move(profile), Options());
  }
  ~EegAnalysisStore();
  EegAnalysisStore(const EegAnalysisStore&) = delete;
  EegAnalysisStore& operator=(const EegAnalysisStore&) = delete;

  // Restarts the analysis for these channels (repeats collapse, first appearance kept). Throws,
  // changing nothing, ArgumentError "channelIndices" when empty and RangeError "channelIndex"
  // for an index outside 0..7. Ignored once disposed.
  void reset(std::span<const int> channelIndices);
  void reset(std::initializer_list<int> channelIndices) {
    reset(std::span<const int>(channelIndices.begin(), channelIndices.size()));
  }

  std::shared_ptr<const EegAnalysisSnapshot> snapshot() const { return snapshot_; }

  // Called after every reset and every published snapshot.
  [[nodiscard]] Subscription addListener(std::function<void()> listener);

  // Stops listening and drops every later result; no snapshot is published afterwards.
  void dispose();
  bool isDisposed() const { return disposed_; }

 private:
  struct Tag {};

 public:
  EegAnalysisStore(Tag, EegWelchProfile profile, Options options);

 private:
  // What a run captures when it starts, besides the Welch window.
  struct Publication {
    double fillRatio = 0.0;
    bool welchWindowFull = false;
    int frameCount = 0;
    Micros age{0};
    std::array<EegChannelQuality, kEegChannelCount> quality;
    std::vector<int> activeChannelIndices;
  };

  void start(EventStream<EegSampleBatch>& batches, EventStream<std::exception_ptr>* sourceErrors);
  void handleBatch(const EegSampleBatch& batch);
  void handleSourceError(const std::exception_ptr& error);
  void handleStaleTick();
  void requestAnalysis();
  void startScheduledAnalysisIfNeeded();
  void handleScheduledWorkFailure(std::uint64_t generation);
  void executeScheduledAnalysis(std::uint64_t generation);
  void finishRun(std::uint64_t generation, const Publication* publication,
                 const Future<std::vector<EegWelchBandPowerResult>>& results);
  Publication captureAnalysisPublication() const;
  void publishAnalysis(const Publication& publication,
                       const std::vector<EegWelchBandPowerResult>& results);
  void publishError();
  void publishInitialSnapshot();
  Micros ageOfNewestData() const;
  Micros now() const;
  void notifyListeners();

  EventLoop* loop_;
  std::int64_t clockOrigin_;  // the store clock starts at construction
  Scheduler scheduler_;
  Worker worker_;
  EegRollingWelchAnalyzer welchAnalyzer_;
  EegQualityWindow qualityWindow_;
  std::vector<int> activeChannelIndices_;
  std::shared_ptr<const EegAnalysisSnapshot> snapshot_;

  std::optional<EegSequencePosition> previousSample_;  // for the continuity rule
  std::optional<Micros> lastAcceptedBatchAt_;          // on the store clock
  int frameCount_ = 0;
  int nextDueFrameCount_;

  bool requested_ = false;
  bool scheduled_ = false;
  bool inFlight_ = false;
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> scheduledGeneration_;
  bool disposed_ = false;

  EventStream<bool> changes_;
  Subscription sampleSubscription_;
  Subscription sourceErrorSubscription_;
  TimerHandle staleTick_;
};

}  // namespace sm
