/*
 * Runs one EEG recording at a time. Source batches are filtered whether or not a session is
 * active, and the filtered stream feeds the waveform and analysis stores and, while recording, the
 * CSV writer. Start and stop are coroutines that move state_ and leave their pending future in
 * startOperation_ and stopOperation_, so a stop can cancel and await a start, and a second stop
 * joins the first. The handlers that write rows do nothing while writer_ is null; it is set once
 * the CSV is open and cleared after the writer has stopped.
 */
#include "features/eeg/session/eeg_session_controller.h"

#include <utility>

#include "core/call_outcome.h"
#include "core/log.h"
#include "features/eeg/analysis/eeg_sequence_continuity.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "features/imu/motion_monitor.h"

namespace sm {

namespace {

// Half of the 32-bit index range: an unsigned difference this large or larger is read as a step
// backwards.
constexpr std::uint32_t kHalfDeviceIndexRange = 0x80000000u;

// Looked up by the enum's numeric value, so the names must stay in the order of the
// EegSessionState members.
constexpr std::string_view kStateNames[] = {
    "idle", "preparing", "recording", "stopping", "completed", "completedWithLoss", "error"};

}  // namespace

std::string_view eegSessionStateName(EegSessionState state) {
  return kStateNames[static_cast<int>(state)];
}

std::string toString(EegSessionState state) {
  return "EegSessionState." + std::string(eegSessionStateName(state));
}

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

std::shared_ptr<EegSessionController> EegSessionController::create(Inputs inputs) {
  // The coroutines call shared_from_this, which needs an owning shared_ptr, so a controller is
  // made here; build() then subscribes on the finished object.
  auto controller = std::make_shared<EegSessionController>(Passkey{}, std::move(inputs));
  controller->build();
  return controller;
}

EegSessionController::EegSessionController(Passkey, Inputs inputs)
    : inputs_(std::move(inputs)),
      filter_(std::make_unique<EegMultiChannelAcquisitionFilter>(kFilterSampleRateHz,
                                                                 kDefaultMainsNotchHz)),
      recordingDirectoryProvider_(defaultEegRecordingDirectory),
      clock_([] { return EventLoop::current().utcNow(); }) {}

void EegSessionController::build() {
  // Raw pointers are safe in these handlers: every subscription ends with the controller.
  sourceSubscription_ = inputs_.sampleBatches.listen(
      [this](const EegSampleBatch& batch) { filterSourceBatch(batch); });
  // Both stores get the filtered stream, the same one the recording listens to later, so the
  // screen and the file work from the same samples.
  waveformStore_ = std::make_unique<EegWaveformStore>(filteredBatches_);
  analysisStore_ = EegAnalysisStore::create(filteredBatches_, welchProfile_);
  // Each change in the analysis can move the common reference and, while recording, adds its
  // snapshot to the band-power file.
  analysisSubscription_ = analysisStore_->addListener([this] { syncCommonReference(); });
}

EegSessionController::~EegSessionController() {
  recordingTick_.cancel();
}

Subscription EegSessionController::addListener(std::function<void()> listener) {
  return changes_.listen([listener = std::move(listener)](const bool&) { listener(); });
}

void EegSessionController::notify() {
  // A stop that is still finishing after dispose() passes through here, when changes_ is already
  // closed.
  if (!disposed_) changes_.emit(true);
}

void EegSessionController::disposeRealtimeStores() {
  recordingTick_.cancel();
  analysisSubscription_.cancel();
  waveformStore_->dispose();
  analysisStore_->dispose();
}

// A second call returns at once. The shutdown coroutine holds its own reference to the controller,
// so it can finish after the caller has let go. diagnosticsSubscription_ is cancelled on its own
// because cancelSessionSubscriptions leaves it out.
void EegSessionController::dispose() {
  if (disposed_) return;
  startCancelled_ = true;
  // The stop carries on and still saves the recording; only its notifications cease.
  if (startOperation_ || writer_) (void)shutdown(Json::object());
  disposed_ = true;
  recordingTick_.cancel();
  sourceSubscription_.cancel();
  filteredBatches_.close();
  cancelSessionSubscriptions();
  diagnosticsSubscription_.cancel();
  disposeRealtimeStores();
  changes_.close();
}

void EegSessionController::setMainsNotchHz(int mainsNotchHz) {
  // A new filter starts without the old one's history, so asking for the frequency already in use
  // must leave the running filter alone.
  if (mainsNotchHz == filter_->mainsNotchHz()) return;
  filter_ = std::make_unique<EegMultiChannelAcquisitionFilter>(kFilterSampleRateHz, mainsNotchHz);
}

Micros EegSessionController::elapsed() const {
  // A new session still preparing has no start time of its own yet.
  if (!startedAtUtc_ || state_ == EegSessionState::preparing) return Micros(0);
  // Follows the clock until a stop sets endedAtUtc_ and is fixed from then on: a session started
  // at 10:00:00 and stopped at 10:01:30 stays at 90 seconds however late it is asked.
  return (endedAtUtc_ ? *endedAtUtc_ : now()) - *startedAtUtc_;
}

bool EegSessionController::hasKnownDataLoss() const {
  return eegSessionHasKnownDataLoss(recordingSubmitFailureCount_, diagnostics_,
                                    acquisitionDiagnostics_);
}

// ---------------------------------------------------------------------------------------------
// Start

Future<void> EegSessionController::startSession(EegChannelConfiguration configuration, Json device,
                                                EegDeviceNegotiation negotiation,
                                                std::optional<ImuDeviceInfo> imuInfo,
                                                bool imuEnabled, EegSessionInfo info,
                                                std::int64_t monotonicOriginMicros) {
  // Idle, error and the two completed states allow a new start. The refusal arrives as a failed
  // future, so the caller handles it like a start that fails later.
  if (disposed_ || state_ == EegSessionState::preparing || state_ == EegSessionState::recording ||
      state_ == EegSessionState::stopping) {
    return Future<void>::failedWith(StateError(std::string(kEegSessionAlreadyActive)));
  }
  // Cleared before the coroutine runs, or the cancellation of an earlier start would end this one
  // too.
  startCancelled_ = false;
  sessionInfo_ = std::move(info);
  Future<void> run =
      runStart(StartRequest{std::move(configuration), std::move(device), std::move(negotiation),
                            std::move(imuInfo), imuEnabled, monotonicOriginMicros});
  // Only a pending start is kept, as a finished one leaves a stop nothing to wait for. The
  // callback holds the controller weakly, because the controller itself owns this future.
  if (!run.isDone()) {
    startOperation_ = run;
    std::weak_ptr<EegSessionController> weak = weak_from_this();
    run.onSettled([weak, run] {
      auto self = weak.lock();
      // The comparison keeps a start that settles late from clearing the entry of a newer one.
      if (self && self->startOperation_ == run) self->startOperation_.reset();
    });
  }
  return run;
}

// Resets the session's figures, locks the channels, finds the folder and opens the CSV. The writer
// and the locked configuration stay in locals until all of that has worked, so a start that fails
// or is cancelled never sets writer_.
Future<void> EegSessionController::runStart(StartRequest request) {
  // Keeps the controller alive across the waits below, even if the last outside owner drops it;
  // the other coroutines here do the same.
  auto self = shared_from_this();
  setState(EegSessionState::preparing);
  endedAtUtc_.reset();
  savedFile_.reset();
  recordingSubmitFailureCount_ = 0;
  acquisitionDiagnostics_ = Json::object();
  device_ = request.device;
  imuInfo_ = request.imuInfo;
  imuStreamEnabled_ = request.imuEnabled;
  powerAtStart_ = inputs_.latestPowerStatus ? inputs_.latestPowerStatus() : std::nullopt;
  // The lowest charge begins at the reading taken now, and observePowerStatus lowers it from
  // there. Without a reading, the first one that has a percentage becomes the minimum.
  minPercent_ = powerAtStart_ ? powerAtStart_->percent : std::nullopt;
  motion_ = EegSessionMotionFigures{};
  markedEpisodeStarts_.clear();
  firstRecordedDeviceSampleIndex_.reset();
  notify();

  const UtcTime startedAt = now();
  const std::string sessionId = eegSessionId(startedAt);
  const double sampleRateHz =
      request.negotiation.deviceInfo
          ? static_cast<double>(request.negotiation.deviceInfo->sampleRateHz)
          : kDefaultSampleRateHz;

  std::shared_ptr<EegStreamingCsvWriter> writer;
  std::optional<EegChannelConfiguration> locked;
  // C++ does not allow co_await inside a catch handler, so the handlers only note what happened
  // and the clean-up that has to wait runs after the try block.
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    locked = request.configuration.lockForSession(sessionId, startedAt);
    waveformStore_->resetSession();
    std::vector<int> channelIndexes;
    // Channel values count from 1 and the analysis indexes from 0: channel 1 becomes index 0 and
    // channel 8 becomes index 7.
    for (auto channel : locked->activeChannels())
      channelIndexes.push_back(static_cast<int>(channel) - 1);
    analysisStore_->reset(channelIndexes);
    syncCommonReference();

    Future<std::filesystem::path> lookup = recordingDirectoryProvider_();
    const std::filesystem::path folder = co_await lookup;
    // A stop or dispose() can arrive while the folder is being looked up, so the start checks
    // again after each wait in this block before going on.
    if (!mayContinueStart()) throw EegSessionStartCancelled();

    EegSessionStartFacts facts{
        .configuration = *locked,
        .device = request.device,
        .negotiation = request.negotiation,
        .sessionId = sessionId,
        .startedAtUtc = startedAt,
        .monotonicOriginMicros = request.monotonicOriginMicros,
        .sessionInfo = sessionInfo_,
        .imuInfo = request.imuInfo,
        .imuStreamEnabled = request.imuEnabled,
        .autoMarkers = autoMarkers_,
        .motionConfig = motionConfig_,
        .powerAtStart = powerAtStart_,
        .mainsNotchHz = filter_->mainsNotchHz(),
        .welchProfile = welchProfile_,
    };
    // The device's own IMU rate is used when it is known. With the IMU stream off, the holdback
    // passed below is 0 seconds.
    const double imuRateHz = request.imuInfo ? static_cast<double>(request.imuInfo->sampleRateHz)
                                             : kDefaultImuSampleRateHz;
    Future<std::shared_ptr<EegStreamingCsvWriter>> starting = EegStreamingCsvWriter::start(
        sessionId, buildEegSessionMetadata(facts), folder, startedAt,
        request.imuEnabled ? kImuHoldbackSeconds : 0.0, imuRateHz, sampleRateHz);
    writer = co_await starting;
    if (!mayContinueStart()) throw EegSessionStartCancelled();
  } catch (const EegSessionStartCancelled&) {
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The file is closed before the exception leaves, so a caller that hears of the cancellation
  // finds the state and savedFile_ settled.
  if (cancelled) {
    Future<void> cancelling = cancelStart(writer, sessionId, startedAt);
    co_await cancelling;
    throw EegSessionStartCancelled();
  }
  if (failure) {
    Future<void> failing = failStart(writer, sessionId, failure);
    co_await failing;
    std::rethrow_exception(failure);
  }

  // The fields of the new session are set together, with no wait between them. Once writer_ is
  // set, a stop has a recording to end.
  channelConfiguration_ = locked;
  sessionId_ = sessionId;
  startedAtUtc_ = startedAt;
  writer_ = writer;
  diagnostics_ = writer->diagnostics();

  // A stop that arrives from here on waits for the start to reach recording.
  Future<void> bandOpening = openBandWriter(*locked, writer->file(), startedAt, sampleRateHz);
  co_await bandOpening;

  // Filtered batches reach the writer only from here on; those emitted while the start was waiting
  // went to the stores alone. writer_ must already be set, because its diagnostics stream is
  // subscribed too.
  subscribeRecording();
  std::weak_ptr<EegSessionController> weak = weak_from_this();
  recordingTick_.cancel();
  // dispose() may have run while the band-power file was opening, and its cancelled tick must not
  // be started again.
  if (!disposed_) {
    // Each tick takes a battery reading and notifies the listeners, so a displayed elapsed time
    // moves on even when nothing else changes. The weak pointer keeps the timer from holding the
    // controller alive.
    recordingTick_ = EventLoop::current().startPeriodic(kRecordingTickPeriod, [weak] {
      if (auto owner = weak.lock()) {
        owner->observePowerStatus();
        owner->notify();
      }
    });
  }
  setState(EegSessionState::recording);
  notify();
}

Future<void> EegSessionController::openBandWriter(const EegChannelConfiguration& configuration,
                                                  std::filesystem::path csvFile, UtcTime startedAt,
                                                  double sampleRateHz) {
  auto self = shared_from_this();
  std::set<int> indexes;
  std::map<int, std::string> labels;
  for (const auto& [channel, position] : configuration.assignments()) {
    const int index = static_cast<int>(channel) - 1;
    indexes.insert(index);
    labels[index] = std::string(capLabel(position));
  }
  // The band-power file is an extra: settleOutcome turns a failure into a value, which is logged,
  // and the session records without the file.
  auto opening = settleOutcome(EegBandPowerCsvWriter::start(std::move(indexes), std::move(labels),
                                                            eegBandPowerFileFor(csvFile), startedAt,
                                                            sampleRateHz));
  auto opened = co_await opening;
  if (opened.ok()) {
    bandWriter_ = *opened.value;
  } else {
    logLine("EEG band-power file not started: " + errorText(opened.error));
  }
}

// Without a writer there is no file and the session returns to idle. With one, the CSV is closed
// with a cancellation summary and kept as savedFile_, and the state becomes completed. A failed
// close shows only as the error state, since runStart throws the cancellation in either case.
Future<void> EegSessionController::cancelStart(std::shared_ptr<EegStreamingCsvWriter> writer,
                                               std::string sessionId, UtcTime startedAt) {
  auto self = shared_from_this();
  closeBandWriter();
  if (!writer) {
    setState(EegSessionState::idle);
  } else {
    auto stopping =
        settleOutcome(writer->stop(eegCancelledStartSummary(sessionId, startedAt, now())));
    auto stopped = co_await stopping;
    diagnostics_ = writer->diagnostics();
    if (stopped.ok()) {
      savedFile_ = *stopped.value;
      setState(EegSessionState::completed);
    } else {
      setState(EegSessionState::error);
    }
  }
  notify();
}

// savedFile_ stays empty, as runStart reset it, even when the writer stops well: a failed start
// reports no file.
Future<void> EegSessionController::failStart(std::shared_ptr<EegStreamingCsvWriter> writer,
                                             std::string sessionId, std::exception_ptr failure) {
  auto self = shared_from_this();
  setState(EegSessionState::error);
  logLine("Unable to start EEG session: " + errorText(failure));
  closeBandWriter();
  if (writer) {
    auto stopping =
        settleOutcome(writer->stop(eegFailedStartSummary(sessionId, errorText(failure))));
    (void)co_await stopping;  // the start's own error is what the caller hears
    diagnostics_ = writer->diagnostics();
  }
  notify();
}

void EegSessionController::subscribeRecording() {
  // A start can reach this point after dispose(), which has already cancelled these subscriptions.
  if (disposed_) return;
  batchSubscription_ =
      filteredBatches_.listen([this](const EegSampleBatch& batch) { submitRecordingBatch(batch); });
  // Motion events and episode starts are followed only with the IMU stream on, and only if the
  // inputs have those streams.
  if (imuStreamEnabled_) {
    imuSubscription_ =
        inputs_.imuPackets.listen([this](const ImuPacket& packet) { submitImuPacket(packet); });
    if (inputs_.motionEvents) {
      motionEventSubscription_ =
          inputs_.motionEvents->listen([this](const MotionEvent& event) { onMotionEvent(event); });
    }
    if (inputs_.episodeStarts) {
      episodeStartSubscription_ = inputs_.episodeStarts->listen(
          [this](const MotionEpisodeStart& start) { onMotionEpisodeStart(start); });
    }
  }
  // This subscription stays open while the writer stops, so the figures from its last writes still
  // arrive; runStop cancels it afterwards.
  diagnosticsSubscription_ =
      writer_->diagnosticUpdates().listen([this](const EegCsvWriterDiagnostics& diagnostics) {
        diagnostics_ = diagnostics;
        notify();
      });
  markerSubscription_ = waveformStore_->markerEvents().listen(
      [this](const EegEventMarker& marker) { persistMarker(marker); });
}

// ---------------------------------------------------------------------------------------------
// Stop

Future<std::optional<std::filesystem::path>> EegSessionController::stopSession(
    Json acquisitionDiagnostics) {
  // Anything but a JSON object becomes an empty object, the form in which the loss check and the
  // summary receive it.
  acquisitionDiagnostics_ =
      acquisitionDiagnostics.is_object() ? std::move(acquisitionDiagnostics) : Json::object();
  // A second caller gets the future of the stop under way, so the writer is stopped once and both
  // hear the same result.
  if (stopOperation_) return *stopOperation_;
  Future<std::optional<std::filesystem::path>> run = runStop();
  if (!run.isDone()) {
    stopOperation_ = run;
    std::weak_ptr<EegSessionController> weak = weak_from_this();
    run.onSettled([weak, run] {
      auto self = weak.lock();
      if (self && self->stopOperation_ == run) self->stopOperation_.reset();
    });
  }
  return run;
}

Future<std::optional<std::filesystem::path>> EegSessionController::runStop() {
  auto self = shared_from_this();
  if (startOperation_) {
    // A start that has not passed its last check gives up, and writer_ stays null. One that is
    // past it goes on to recording, and this stop then ends that recording in the normal way.
    startCancelled_ = true;
    auto starting = settleOutcome(*startOperation_);
    (void)co_await starting;  // its failure, cancellation included, was the start caller's
  }
  // With nothing recording the answer is the file already saved, which may be that of the start
  // just cancelled, or none.
  if (!writer_ || state_ == EegSessionState::stopping) co_return savedFile_;

  setState(EegSessionState::stopping);
  // Taken before the writer finishes, so the time spent writing out the remaining rows does not
  // count towards the duration.
  endedAtUtc_ = now();
  recordingTick_.cancel();
  notify();
  // No batch, packet or marker may arrive after this, or the counts in the summary would no longer
  // match the rows.
  cancelSessionSubscriptions();

  // A last reading, so a minimum reached since the last tick is still counted.
  observePowerStatus();
  std::optional<PowerStatus> powerAtEnd =
      inputs_.latestPowerStatus ? inputs_.latestPowerStatus() : std::nullopt;
  std::shared_ptr<EegStreamingCsvWriter> writer = writer_;
  diagnostics_ = writer->diagnostics();
  // The summary is handed to the writer's stop, so it can hold only the loss known by now. Loss
  // that appears during the stop shows in the final state, where hasKnownDataLoss is asked again.
  Json summary = buildEegSessionSummary(stopFacts(hasKnownDataLoss(), powerAtEnd));
  auto stopping = settleOutcome(writer->stop(std::move(summary)));
  auto stopped = co_await stopping;
  diagnostics_ = writer->diagnostics();
  if (stopped.ok()) savedFile_ = *stopped.value;

  diagnosticsSubscription_.cancel();
  // Cleared whether the stop worked or not, so a failed stop leaves no writer behind for the next
  // session. The error is rethrown only after the state is set and the listeners are told.
  writer_.reset();
  closeBandWriter();
  if (!stopped.ok()) {
    setState(EegSessionState::error);
  } else {
    setState(hasKnownDataLoss() ? EegSessionState::completedWithLoss : EegSessionState::completed);
  }
  notify();
  if (!stopped.ok()) std::rethrow_exception(stopped.error);
  co_return savedFile_;
}

// Call it once endedAtUtc_ is set; before that, the duration taken from elapsed() would still
// follow the clock.
EegSessionStopFacts EegSessionController::stopFacts(
    bool knownDataLoss, const std::optional<PowerStatus>& powerAtEnd) const {
  return EegSessionStopFacts{
      .knownDataLoss = knownDataLoss,
      .sessionId = sessionId_.value_or(""),
      .startedAtUtc = startedAtUtc_,
      .endedAtUtc = endedAtUtc_,
      .duration = elapsed(),
      .configuration = channelConfiguration_,
      .device = device_,
      .sessionInfo = sessionInfo_,
      .imuStreamEnabled = imuStreamEnabled_,
      .imuInfo = imuInfo_,
      .powerAtStart = powerAtStart_,
      .powerAtEnd = powerAtEnd,
      .minPercent = minPercent_,
      .autoMarkers = autoMarkers_,
      .motion = motion_,
      .acquisitionDiagnostics = acquisitionDiagnostics_,
      .recordingSubmitFailureCount = recordingSubmitFailureCount_,
  };
}

Future<void> EegSessionController::shutdown(Json acquisitionDiagnostics) {
  if (!startOperation_ && !writer_) return Future<void>::ready();
  return runShutdown(std::move(acquisitionDiagnostics));
}

// A failed stop is logged and goes no further, so the future completes normally and dispose() can
// ignore it.
Future<void> EegSessionController::runShutdown(Json acquisitionDiagnostics) {
  auto self = shared_from_this();
  auto stopping = settleOutcome(stopSession(std::move(acquisitionDiagnostics)));
  const auto stopped = co_await stopping;
  if (!stopped.ok()) logLine("Unable to stop EEG session: " + errorText(stopped.error));
}

Future<void> EegSessionController::completeToDeviceSampleIndex(
    std::uint32_t endExclusiveSampleIndex) {
  completeGridToDeviceSampleIndex(endExclusiveSampleIndex);
  return Future<void>::ready();
}

bool EegSessionController::completeGridToDeviceSampleIndex(long long endExclusiveSampleIndex) {
  // Outside recording the writer is missing, not yet in use or already stopping, so the request is
  // refused with false and nothing changes.
  if (!writer_ || state_ != EegSessionState::recording) return false;
  const bool completed = writer_->completeToDeviceSampleIndex(endExclusiveSampleIndex);
  diagnostics_ = writer_->diagnostics();
  notify();
  return completed;
}

// The member is emptied before the close begins, so syncCommonReference cannot add a snapshot to a
// file that is closing. Nobody waits for the close; a failure is only logged.
void EegSessionController::closeBandWriter() {
  auto writer = std::move(bandWriter_);
  bandWriter_.reset();
  if (!writer) return;
  Future<void> closing = writer->close();
  closing.onComplete([closing] {
    if (closing.hasError()) {
      logLine("EEG band-power file not closed: " + errorText(closing.error()));
    }
  });
}

void EegSessionController::cancelSessionSubscriptions() {
  batchSubscription_.cancel();
  imuSubscription_.cancel();
  motionEventSubscription_.cancel();
  episodeStartSubscription_.cancel();
  markerSubscription_.cancel();
}

// ---------------------------------------------------------------------------------------------
// Routing

void EegSessionController::filterSourceBatch(const EegSampleBatch& batch) {
  if (filteredBatches_.isClosed()) return;
  // An empty batch is passed on as it is. Going further would call back() on an empty vector,
  // which is undefined.
  if (batch.samples.empty()) {
    filteredBatches_.emit(batch);
    return;
  }
  // Built in the storage of the previous filtered batch, which its listeners are done with.
  EegSampleBatch filtered;
  filtered.samples = std::move(spareFilteredSamples_);
  // clear() keeps the capacity, so batches of a steady size need no new allocation.
  filtered.samples.clear();
  filtered.receivedAtMicroseconds = batch.receivedAtMicroseconds;
  filtered.startsNewSegment = batch.startsNewSegment;
  filtered.samples.reserve(batch.samples.size());
  // The last sample of the previous batch carries the sequence across the boundary: after a batch
  // that ends at sample 41, one that starts at 42 continues the filter and one that starts at 44
  // restarts it.
  const OpenBciSample* previous = previousSourceSample_ ? &*previousSourceSample_ : nullptr;
  for (std::size_t i = 0; i < batch.samples.size(); ++i) {
    const OpenBciSample& sample = batch.samples[i];
    // Any break in the sequence (gap, duplicate, reordering) restarts the filter, and so does a
    // new stream segment even when its index continues the last one.
    bool restart = false;
    if (i == 0 && batch.startsNewSegment) {
      restart = true;
    } else if (previous) {
      restart = classifyEegSequence(previous, sample).step != 1;
    }
    // Built in its slot: a sample is a couple of hundred bytes and this runs for every one.
    OpenBciSample& out = filtered.samples.emplace_back(sample);
    // Taken from the source sample, so the copy carries the value from before this filter beside
    // the filtered one.
    out.eegRawMicrovolts = sample.rawOrFilteredMicrovolts();
    out.eegMicrovolts = filter_->processFrame(sample.eegMicrovolts, restart);
    previous = &sample;
  }
  // A copy, because the batch belongs to the caller and may be gone by the next call.
  previousSourceSample_ = batch.samples.back();
  filteredBatches_.emit(filtered);
  // The storage is reused for the next batch, so a listener that needs the samples after its
  // handler returns must copy them.
  spareFilteredSamples_ = std::move(filtered.samples);
}

void EegSessionController::submitRecordingBatch(const EegSampleBatch& batch) {
  if (!writer_ || batch.samples.empty()) return;
  if (!firstRecordedDeviceSampleIndex_) {
    // Noted before the submit, so it is set even if the writer refuses the batch; onMotionEvent
    // measures against it.
    firstRecordedDeviceSampleIndex_ = batch.samples.front().deviceSampleIndex;
  }
  bool accepted = false;
  try {
    accepted = writer_->submit(batch);
  } catch (...) {
    logLine("Unable to record an EEG batch: " + errorText(std::current_exception()));
  }
  // A refusal and an exception count alike, one failure per batch whatever its size. The count
  // goes to the loss check and the summary.
  if (!accepted) {
    ++recordingSubmitFailureCount_;
    notify();
  }
}

void EegSessionController::submitImuPacket(const ImuPacket& packet) {
  if (!writer_) return;
  // Counted before the writer sees the packet, so the figure covers samples received, including
  // those of a packet on which the writer throws.
  motion_.imuSampleCount += static_cast<std::int64_t>(packet.samples.size());
  try {
    writer_->submitImuPacket(packet);
  } catch (...) {
    notify();
  }
}

void EegSessionController::persistMarker(const EegEventMarker& marker) {
  if (!writer_) return;
  bool recorded = false;
  try {
    recorded = writer_->submitMarker(marker);
  } catch (...) {
    recorded = false;
  }
  if (!recorded) notify();
}

void EegSessionController::placeMotionMarker(EegStreamingCsvWriter& writer,
                                             std::uint32_t deviceSampleIndex,
                                             std::string_view label) {
  if (writer.submitMarkerAtDeviceSampleIndex(deviceSampleIndex, label)) {
    ++motion_.markersPlaced;
    return;
  }
  // The row of that sample is gone (written) or was never held: the newest row gets it, marked
  // as approximate.
  ++motion_.markersFallback;
  EegEventMarker marker;
  // The event count rises only when an episode ends. In the first episode, a start marker placed
  // this way as it begins has an id starting with "motion-0-", and its end marker one starting
  // with "motion-1-".
  marker.id = "motion-" + std::to_string(motion_.eventCount) + "-" + std::string(label);
  marker.type = EegEventMarkerType::movement;
  marker.label = std::string(label) + std::string(kApproximateMarkerSuffix);
  marker.createdAtUtc = now();
  (void)writer.submitMarker(marker);
}

void EegSessionController::onMotionEpisodeStart(const MotionEpisodeStart& start) {
  if (!autoMarkers_ || !writer_) return;
  try {
    placeMotionMarker(*writer_, start.startDeviceSampleIndex(), kMotionStartLabel);
    // Remembered only if placing the marker did not throw; otherwise onMotionEvent tries the start
    // again when the episode ends.
    markedEpisodeStarts_.insert(start.startImuIndex);
  } catch (...) {
    notify();
  }
}

void EegSessionController::onMotionEvent(const MotionEvent& event) {
  if (firstRecordedDeviceSampleIndex_) {
    // Ended before the first recorded sample (modulo 2^32): not part of this recording.
    const std::uint32_t sinceFirst =
        event.endDeviceSampleIndex() - *firstRecordedDeviceSampleIndex_;
    // With a first sample of 100, an end at 90 gives 4294967286, above the half range, so the
    // event is dropped. With a first sample of 4294967290, an end at 10 gives 16, so the event
    // counts although the index has wrapped.
    if (sinceFirst >= kHalfDeviceIndexRange) {
      markedEpisodeStarts_.erase(event.startImuIndex);
      return;
    }
  }
  ++motion_.eventCount;
  motion_.movingSampleCount += imuSpanSamples(event.startImuIndex, event.endImuIndex);
  // Only the detailed records are capped; the event count and the moving samples go on rising for
  // longer sessions.
  if (motion_.events.size() < kMaxMotionEventRecords) motion_.events.push_back(event.toJson());
  // Erased before the early return below, so the set does not keep episodes that are over, even
  // with markers switched off.
  const bool startMarked = markedEpisodeStarts_.erase(event.startImuIndex) > 0;
  if (!autoMarkers_ || !writer_) return;
  try {
    // The start is still missing if its notice never came or its marker threw, so it is placed
    // now, ahead of the end.
    if (!startMarked)
      placeMotionMarker(*writer_, event.startDeviceSampleIndex(), kMotionStartLabel);
    placeMotionMarker(*writer_, event.endDeviceSampleIndex(), kMotionEndLabel);
  } catch (...) {
    notify();
  }
}

void EegSessionController::observePowerStatus() {
  if (!inputs_.latestPowerStatus) return;
  const auto power = inputs_.latestPowerStatus();
  // Readings without a percentage are skipped. Readings of 80, 78 and 79 leave 78.
  if (power && power->percent && (!minPercent_ || *minPercent_ > *power->percent)) {
    minPercent_ = power->percent;
  }
}

void EegSessionController::syncCommonReference() {
  const auto snapshot = analysisStore_->snapshot();
  if (!snapshot) return;
  auto selection = EegCommonReferenceSelection::fromQuality(snapshot->activeChannelIndices,
                                                            snapshot->channelQuality);
  // Comes before the comparison below, so the band-power file gets the snapshot even when the
  // reference has not changed.
  if (state_ == EegSessionState::recording && bandWriter_) bandWriter_->add(*snapshot);
  // The waveform store is told only of a real change, not of each analysis update.
  if (!(selection == commonReference_)) {
    commonReference_ = selection;
    waveformStore_->setCommonReference(std::move(selection));
  }
}

// ---------------------------------------------------------------------------------------------
// Factory

std::shared_ptr<EegSessionControllerPort> makeEegSessionController(
    const EegSessionControllerSources& sources) {
  EegSessionController::Inputs inputs{sources.sampleBatches, sources.imuPackets};
  inputs.latestPowerStatus = sources.latestPowerStatus;
  // A null monitor or one of another type leaves both stream pointers null, and the session then
  // runs without motion events.
  if (auto monitor = std::dynamic_pointer_cast<MotionMonitor>(sources.motionMonitor)) {
    inputs.motionEvents = &monitor->events();
    inputs.episodeStarts = &monitor->episodeStarts();
    // The two pointers above point into the monitor, so the inputs must own it for as long as they
    // are used.
    inputs.owner = monitor;
  }
  return EegSessionController::create(std::move(inputs));
}

}  // namespace sm
