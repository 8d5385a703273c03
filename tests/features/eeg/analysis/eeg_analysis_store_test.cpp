/*
 * Drives the EEG analysis store through its full life with a simulated clock and a controllable
 * background executor. Sample batches enter through an event stream; whenever the frame count
 * reaches or crosses a multiple of 250, the store schedules a task on the event loop, which hands
 * a spectral run to the executor, and the result comes back as a new snapshot announced to
 * listeners. The fixture records each announced status. The tests cover that path and what may
 * interrupt it: resets, gaps, silence, bad input, failed or abandoned work, and disposal. Nothing
 * scheduled moves until the loop is run, so emitting and running the loop are separate steps.
 */
#include "features/eeg/analysis/eeg_analysis_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <numbers>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/executor.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using Status = EegAnalysisStatus;

// Runs background work inline, or holds it until the test releases it (a run "in flight").
class HoldingExecutor final : public Executor {
 public:
  void execute(std::function<void()> work) override {
    // Counted in both modes, so submitted means runs handed over, not runs finished.
    ++submitted;
    if (holding) {
      held.push_back(std::move(work));
    } else {
      work();
    }
  }
  void releaseOne() {
    ASSERT_FALSE(held.empty());
    // The work leaves the queue before it runs, so anything it submits in turn meets a consistent
    // queue.
    auto work = std::move(held.front());
    held.pop_front();
    work();
  }

  bool holding = false;
  int submitted = 0;
  std::deque<std::function<void()>> held;
};

class EegAnalysisStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is set outside the fixture object and would outlast the test, which is why TearDown
    // clears it.
    Executors::setBackground(executor);
    EegAnalysisStore::Options options;
    options.sourceErrors = &sourceErrors;
    store = EegAnalysisStore::create(batches, EegWelchProfile(250.0), std::move(options));
    // Runs on every announcement and notes the simulated time beside the status, so entry i of
    // both vectors belongs to the same event.
    listening = store->addListener([this] {
      statuses.push_back(store->snapshot()->status);
      publishedAt.push_back(loop.monotonicMicros());
    });
  }
  void TearDown() override {
    // Some tests have disposed the store already, so dispose must accept a second call. It comes
    // before the executor is withdrawn.
    store->dispose();
    Executors::setBackground(nullptr);
  }

  // A clean 10 Hz, 10 microvolt signal: filtered around 0, unfiltered on a 1000 microvolt offset.
  OpenBciSample sampleAt(long long n) {
    OpenBciSample s;
    // The sample number wraps like a byte, so n = 256 gives 0, while the device index keeps
    // counting.
    s.sampleNumber = static_cast<int>(n & 0xFF);
    s.deviceSampleIndex = static_cast<std::uint32_t>(n);
    EegChannelValues raw;
    for (int c = 0; c < 8; ++c) {
      // Adding c shifts the phase per channel, so the channels differ in waveform but share the
      // same 10 Hz power.
      s.eegMicrovolts[c] = 10.0 * std::sin(2.0 * std::numbers::pi * 10.0 * n / 250.0 + c);
      raw[c] = 1000.0 + s.eegMicrovolts[c];
      // Converts microvolts back to integer counts: 1000 microvolts is about 44739.
      s.eegCounts[c] = static_cast<std::int32_t>(std::lround(raw[c] / 0.02235174));
    }
    s.eegRawMicrovolts = raw;
    return s;
  }

  EegSampleBatch nextBatch(int count, bool startsNewSegment = false) {
    EegSampleBatch batch;
    batch.startsNewSegment = startsNewSegment;
    // The shared counter advances with every sample, so successive batches join without a gap.
    // Tests create a gap by incrementing it and a repeat by going back.
    for (int i = 0; i < count; ++i) batch.samples.push_back(sampleAt(next++));
    return batch;
  }

  void feed(int count, bool startsNewSegment = false) {
    batches.emit(nextBatch(count, startsNewSegment));
    loop.runUntilIdle();
  }

  // Feeds 250 samples per second in batches of 25 for the given time.
  void stream(Micros duration) {
    // The clock advances after each batch, so on return the last batch is already 100 ms old. Ten
    // seconds make 100 batches, or 2500 frames.
    for (Micros t{0}; t < duration; t += 100ms) {
      batches.emit(nextBatch(25));
      loop.advanceBy(100ms);
    }
  }

  int statusCount(Status status) const {
    return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
  }

  // Members are destroyed in reverse order, so the loop and the two streams outlive the store and
  // its subscription. Keep them declared ahead of it.
  testing::ManualEventLoop loop;
  std::shared_ptr<HoldingExecutor> executor = std::make_shared<HoldingExecutor>();
  EventStream<EegSampleBatch> batches;
  EventStream<std::exception_ptr> sourceErrors;
  std::shared_ptr<EegAnalysisStore> store;
  Subscription listening;
  std::vector<Status> statuses;
  std::vector<std::int64_t> publishedAt;
  long long next = 0;
};

TEST_F(EegAnalysisStoreTest, StartsWarmingUpOverAllEightChannels) {
  const auto snapshot = store->snapshot();
  EXPECT_EQ(snapshot->status, Status::warmingUp);
  EXPECT_EQ(snapshot->sampleCount, 0);
  EXPECT_EQ(snapshot->fillRatio, 0.0);
  EXPECT_EQ(snapshot->activeChannelIndices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  for (const auto& result : snapshot->channelResults) {
    EXPECT_EQ(result.usedSegmentCount, 0);
    EXPECT_FALSE(result.windowComplete);
    EXPECT_EQ(result.bandValues.size(), 5u);
    // The band entries exist from the start, but their values are absent until a segment has been
    // analysed.
    EXPECT_FALSE(result.bandValues[2].relativePercent.has_value());
  }
  for (const auto& quality : snapshot->channelQuality)
    EXPECT_EQ(quality.status, EegSignalQualityStatus::waiting);
  EXPECT_TRUE(statuses.empty());  // the initial snapshot is not announced
}

TEST_F(EegAnalysisStoreTest, RequestsOneRunPerTwoHundredFiftyFrames) {
  // One frame short of the first due count, to show that the run is tied to frame 250 exactly.
  feed(249);
  EXPECT_EQ(executor->submitted, 0);
  feed(1);
  EXPECT_EQ(executor->submitted, 1);
  EXPECT_EQ(statuses, std::vector<Status>{Status::warmingUp});  // no full segment yet
  EXPECT_EQ(store->snapshot()->sampleCount, 250);
  for (const auto& quality : store->snapshot()->channelQuality) {
    EXPECT_EQ(quality.status, EegSignalQualityStatus::good);
  }
}

TEST_F(EegAnalysisStoreTest, OneBatchAcrossSeveralDueCountsRequestsOneRun) {
  feed(239);
  feed(521);  // frames 240 to 760
  // Frames 240 to 760 cross 250, 500 and 750, yet a single run covers them all with the newest
  // count. The window holds 2000 frames, hence a fill ratio of 760 / 2000 = 0.38.
  EXPECT_EQ(executor->submitted, 1);
  EXPECT_EQ(store->snapshot()->sampleCount, 760);
  EXPECT_EQ(store->snapshot()->status, Status::provisional);
  EXPECT_EQ(store->snapshot()->fillRatio, 0.38);
  // Due counts stay on multiples of 250 and are not measured from the last run, which would put
  // the next one at 1010.
  feed(239);  // up to 999: the next run is due at 1000
  EXPECT_EQ(executor->submitted, 1);
  feed(1);
  EXPECT_EQ(executor->submitted, 2);
}

TEST_F(EegAnalysisStoreTest, BecomesProvisionalThenStableAsTheWindowFills) {
  feed(500);
  EXPECT_EQ(store->snapshot()->status, Status::provisional);
  // A segment is 500 frames long, so the first one is complete here.
  EXPECT_EQ(store->snapshot()->channelResults[0].usedSegmentCount, 1);
  feed(1500);
  const auto snapshot = store->snapshot();
  EXPECT_EQ(snapshot->status, Status::stable);
  EXPECT_EQ(snapshot->fillRatio, 1.0);
  for (const auto& result : snapshot->channelResults) {
    // Segments start every 250 frames, so a full window holds (2000 - 500) / 250 + 1 = 7.
    EXPECT_EQ(result.usedSegmentCount, 7);
    EXPECT_GT(*result.band("alpha")->relativePercent, 99.0);
  }
  feed(500);
  EXPECT_EQ(store->snapshot()->sampleCount, 2500);  // not capped at the window
  EXPECT_EQ(store->snapshot()->fillRatio, 1.0);
}

TEST_F(EegAnalysisStoreTest, RequestsDuringARunLeadToExactlyOneMoreRun) {
  executor->holding = true;
  feed(250);
  ASSERT_EQ(executor->submitted, 1);
  // Frames 500, 750 and 1000 each fall due while the first run is held. They merge into one
  // waiting request.
  feed(250);
  feed(250);
  feed(250);
  EXPECT_EQ(executor->submitted, 1);
  EXPECT_TRUE(statuses.empty());

  executor->releaseOne();
  loop.runUntilIdle();
  EXPECT_EQ(executor->submitted, 2);  // the waiting request starts at once
  EXPECT_EQ(statuses.size(), 1u);
  executor->releaseOne();
  loop.runUntilIdle();
  EXPECT_EQ(executor->submitted, 2);
  EXPECT_EQ(statuses.size(), 2u);
  // The merged run works on the window as it stands when it starts, so it reports all 1000 frames.
  EXPECT_EQ(store->snapshot()->sampleCount, 1000);
}

TEST_F(EegAnalysisStoreTest, AResetDropsTheResultOfARunStillInFlight) {
  executor->holding = true;
  feed(500);
  ASSERT_EQ(executor->submitted, 1);
  // Repeated channels collapse to one and the order of first appearance is kept, giving 3, 1.
  const std::vector<int> channels = {3, 3, 1};
  store->reset(channels);
  const auto afterReset = store->snapshot();
  EXPECT_EQ(afterReset->status, Status::warmingUp);
  EXPECT_EQ(afterReset->activeChannelIndices, (std::vector<int>{3, 1}));
  EXPECT_EQ(statuses.size(), 1u);

  executor->releaseOne();
  loop.runUntilIdle();
  // The late result belongs to the window before the reset, so it neither replaces the snapshot
  // nor reaches the listener.
  EXPECT_EQ(store->snapshot(), afterReset);
  EXPECT_EQ(statuses.size(), 1u);

  // The store is free again: the next 250 frames of the new window run and publish.
  executor->holding = false;
  feed(250);
  EXPECT_EQ(executor->submitted, 2);
  EXPECT_EQ(store->snapshot()->sampleCount, 250);
  EXPECT_EQ(store->snapshot()->activeChannelIndices, (std::vector<int>{3, 1}));
}

TEST_F(EegAnalysisStoreTest, AResetBeforeAScheduledRunStartsCancelsIt) {
  batches.emit(nextBatch(250));  // scheduled, its task not run yet
  store->reset({0});
  loop.runUntilIdle();
  // The reset came before the loop ran the task, so nothing was handed to the executor.
  EXPECT_EQ(executor->submitted, 0);
  EXPECT_EQ(store->snapshot()->sampleCount, 0);
  feed(250);
  EXPECT_EQ(executor->submitted, 1);
}

TEST_F(EegAnalysisStoreTest, StaleComesOncePerStalePeriod) {
  stream(10s);
  const std::size_t before = statuses.size();
  EXPECT_EQ(statusCount(Status::stale), 0);
  const std::int64_t lastData = loop.monotonicMicros() - 100'000;  // the last batch's time

  loop.advanceBy(10s);
  ASSERT_EQ(statusCount(Status::stale), 1);
  EXPECT_EQ(statuses.size(), before + 1);
  // Silence is noticed on a periodic tick, not at an exact instant, so the test accepts any moment
  // after 2 s and up to 3 s.
  EXPECT_LE(publishedAt.back() - lastData, 3'000'000);
  EXPECT_GT(publishedAt.back() - lastData, 2'000'000);
  for (const auto& quality : store->snapshot()->channelQuality) {
    EXPECT_EQ(quality.status, EegSignalQualityStatus::stale);
  }

  // Data resume: the next run comes at the next multiple of 250 frames, not on a tick.
  stream(5s);
  // Five seconds bring 1250 frames, for a total of 3750, which is itself a due count.
  EXPECT_EQ(store->snapshot()->status, Status::stable);
  EXPECT_EQ(statusCount(Status::stale), 1);
  // The fresh data ended the first stale period, so a new silence may be announced once more.
  loop.advanceBy(10s);
  EXPECT_EQ(statusCount(Status::stale), 2);
}

TEST_F(EegAnalysisStoreTest, NoStaleTickBeforeTheFirstBatch) {
  loop.advanceBy(10s);
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(executor->submitted, 0);
}

TEST_F(EegAnalysisStoreTest, AnInvalidBatchBecomesAnErrorSnapshotAndEntersNothing) {
  feed(500);
  const auto good = store->snapshot();
  auto batch = nextBatch(1);
  // Valid numbers fit in a byte, 0 to 255, so 300 makes the batch invalid.
  batch.samples[0].sampleNumber = 300;
  batches.emit(batch);
  loop.runUntilIdle();
  const auto error = store->snapshot();
  EXPECT_EQ(error->status, Status::error);
  EXPECT_EQ(error->sampleCount, 500);
  // An error changes the status but keeps the last good results and quality on view.
  EXPECT_EQ(error->channelResults, good->channelResults);
  EXPECT_EQ(error->channelQuality, good->channelQuality);

  sourceErrors.emit(std::make_exception_ptr(StateError("link lost")));
  // Checked without running the loop, so a source error must be published within the emit call
  // itself.
  EXPECT_EQ(statuses.back(), Status::error);
  EXPECT_EQ(statuses.size(), 3u);  // one run for the batch of 500, then the two errors

  // The next due frame count runs as usual.
  --next;
  // The counter was moved back over the rejected sample, so these frames follow on without a gap
  // and end at 500 + 250 = 750.
  feed(250);
  EXPECT_EQ(store->snapshot()->status, Status::provisional);
  EXPECT_EQ(store->snapshot()->sampleCount, 750);
}

TEST_F(EegAnalysisStoreTest, ABreakMarksPacketGapForOneSecondAndSkipsItsSegments) {
  feed(2000);
  ++next;  // one sample lost, and the batch starts a new segment
  feed(250, true);
  auto snapshot = store->snapshot();
  for (const auto& quality : snapshot->channelQuality) {
    EXPECT_EQ(quality.status, EegSignalQualityStatus::packetGap);
  }
  // The window now starts at frame 250, which puts the break at position 1750. Only the last
  // segment, 1500 to 1999, spans it, leaving 6 of 7.
  EXPECT_EQ(snapshot->channelResults[0].usedSegmentCount, 6);
  feed(250);
  snapshot = store->snapshot();
  for (const auto& quality : snapshot->channelQuality) {
    EXPECT_EQ(quality.status, EegSignalQualityStatus::good);
  }
  // The break has moved to position 1500. The segment 1250 to 1749 spans it, while the one
  // starting at 1500 begins just after it and counts. More than a second has passed, so the
  // quality is good again.
  EXPECT_EQ(snapshot->channelResults[0].usedSegmentCount, 6);
  EXPECT_EQ(snapshot->status, Status::stable);

  // A duplicate is taken in but flagged like any break.
  batches.emit(EegSampleBatch{{sampleAt(next - 1)}, 0, false});
  // The duplicate counts as a frame, so 1 + 249 reaches the next due count.
  feed(249);
  EXPECT_EQ(store->snapshot()->channelQuality[4].status, EegSignalQualityStatus::packetGap);
}

TEST_F(EegAnalysisStoreTest, AFullWindowWithEverySegmentBrokenIsStableWithoutResults) {
  for (int block = 0; block < 8; ++block) {
    auto batch = nextBatch(250);
    // Each segment covers two blocks and so contains two of these NaN frames; none of the seven
    // can be used.
    for (auto& s : batch.samples[100].eegMicrovolts) s = NAN;
    batches.emit(batch);
  }
  loop.runUntilIdle();
  const auto snapshot = store->snapshot();
  // Stable describes how full the window is, not whether it yielded a result.
  EXPECT_EQ(snapshot->status, Status::stable);
  for (const auto& result : snapshot->channelResults) {
    EXPECT_EQ(result.usedSegmentCount, 0);
    EXPECT_TRUE(result.powerSpectralDensity.empty());
  }
}

TEST_F(EegAnalysisStoreTest, RejectsBadChannelSetsAndProfiles) {
  const auto before = store->snapshot();
  const auto textOf = [](auto fn) {
    try {
      fn();
    } catch (const Error& e) {
      return e.text();
    }
    return std::string("no error");
  };
  EXPECT_EQ(textOf([&] { store->reset({}); }),
            "Invalid argument (channelIndices): must contain at least one channel: []");
  EXPECT_EQ(textOf([&] {
              store->reset({2, 8});
            }),
            "RangeError (channelIndex): Invalid value: Not in inclusive range 0..7: 8");
  // Both bad sets are refused before anything changes, so the running window is kept.
  EXPECT_EQ(store->snapshot(), before);
  EXPECT_EQ(textOf([&] { EegAnalysisStore::create(batches, EegWelchProfile(200.0)); }),
            "Invalid argument (welchProfile.sampleRateHz): must match the 250 SPS reference "
            "device profile: 200.0");
}

TEST_F(EegAnalysisStoreTest, AFailingWorkerKeepsTheLastResults) {
  // The worker is chosen at creation, so the fixture's store is replaced. The new one gets no
  // listener, and the test reads snapshots instead of statuses.
  store->dispose();
  int calls = 0;
  EegAnalysisStore::Options options;
  options.worker = [&calls](EegWelchWorkRequest request) {
    // Only the second run fails, so there are good results to keep and a third run to recover
    // with.
    if (++calls == 2) {
      return Future<std::vector<EegWelchBandPowerResult>>::failedWith(StateError("worker died"));
    }
    return Future<std::vector<EegWelchBandPowerResult>>::ready(runEegWelchWork(request));
  };
  store = EegAnalysisStore::create(batches, EegWelchProfile(250.0), std::move(options));
  feed(500);
  const auto good = store->snapshot();
  feed(250);
  EXPECT_EQ(store->snapshot()->status, Status::error);
  EXPECT_EQ(store->snapshot()->channelResults, good->channelResults);
  feed(250);
  EXPECT_EQ(store->snapshot()->status, Status::provisional);
  EXPECT_EQ(calls, 3);
}

TEST_F(EegAnalysisStoreTest, AFailingSchedulerBecomesAnErrorAndTheNextDueCountTriesAgain) {
  store->dispose();
  // Fails at once, then fails later without running the work, then works.
  int calls = 0;
  EegAnalysisStore::Options options;
  // A scheduler can fail by throwing or through its future, and both must end the run in the same
  // way.
  options.scheduler = [&calls](std::function<void()> work) -> Future<void> {
    ++calls;
    if (calls == 1) throw StateError("no event loop task");
    if (calls == 2) return Future<void>::failedWith(StateError("task dropped"));
    EventLoop::current().post(std::move(work));
    return Future<void>::ready();
  };
  store = EegAnalysisStore::create(batches, EegWelchProfile(250.0), std::move(options));
  listening = store->addListener([this] { statuses.push_back(store->snapshot()->status); });

  feed(250);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(statuses, std::vector<Status>{Status::error});
  loop.advanceBy(1s);  // the request was cleared: nothing retries on its own
  EXPECT_EQ(calls, 1);

  feed(250);
  // The failed first attempt did not block the slot, so frame 500 schedules again.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(statuses, (std::vector<Status>{Status::error, Status::error}));
  // Neither failing attempt got as far as the background executor.
  EXPECT_EQ(executor->submitted, 0);

  feed(250);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(executor->submitted, 1);
  EXPECT_EQ(store->snapshot()->status, Status::provisional);
  // Frames keep entering the window while runs fail, so all 750 are counted.
  EXPECT_EQ(store->snapshot()->sampleCount, 750);
}

// Work dropped at exit (a worker future or a scheduled task that will never complete) ends its
// run as a failure: the slot is freed and the next due count runs again.
TEST_F(EegAnalysisStoreTest, AbandonedWorkFreesTheSlotForTheNextRun) {
  struct Case {
    const char* what;
    bool abandonWorker;
  };
  for (const Case c : {Case{"worker", true}, Case{"scheduled task", false}}) {
    store->dispose();
    int workerCalls = 0;
    int schedulerCalls = 0;
    EegAnalysisStore::Options options;
    options.worker = [&workerCalls, c](EegWelchWorkRequest request) {
      if (++workerCalls == 1 && c.abandonWorker) {
        // The temporary promise is destroyed as the function returns, leaving a future that nobody
        // can complete.
        return Promise<std::vector<EegWelchBandPowerResult>>().future();  // producer gone
      }
      return Future<std::vector<EegWelchBandPowerResult>>::ready(runEegWelchWork(request));
    };
    options.scheduler = [&schedulerCalls, c](std::function<void()> work) -> Future<void> {
      // The work is dropped uncalled along with its promise, so this run never reaches the worker.
      if (++schedulerCalls == 1 && !c.abandonWorker) return Promise<void>().future();
      EventLoop::current().post(std::move(work));
      return Future<void>::ready();
    };
    store = EegAnalysisStore::create(batches, EegWelchProfile(250.0), std::move(options));
    // The vector is shared by both passes and must not carry over statuses from the first.
    statuses.clear();
    listening = store->addListener([this] { statuses.push_back(store->snapshot()->status); });

    feed(250);
    EXPECT_EQ(statuses, std::vector<Status>{Status::error}) << c.what;
    feed(250);
    EXPECT_EQ(schedulerCalls, 2) << c.what << ": the slot was freed";
    EXPECT_EQ(store->snapshot()->status, Status::provisional) << c.what;
    EXPECT_EQ(store->snapshot()->sampleCount, 500) << c.what;
  }
}

TEST_F(EegAnalysisStoreTest, AfterDisposeNothingIsPublished) {
  // Holds a run in flight so that its result arrives after disposal.
  executor->holding = true;
  feed(250);
  const auto last = store->snapshot();
  store->dispose();
  executor->releaseOne();
  loop.runUntilIdle();
  // New samples, elapsed time and a reset are the other ways a snapshot could still be published;
  // each must be without effect.
  feed(250);
  loop.advanceBy(5s);
  store->reset({1});
  EXPECT_EQ(store->snapshot(), last);
  EXPECT_TRUE(statuses.empty());
  // Disposal must also detach the store from the sample stream, not merely ignore what arrives.
  EXPECT_EQ(batches.listenerCount(), 0u);
}

}  // namespace
}  // namespace sm
