// The controller's data road: value routing, what the controller does when the intake hears from
// the stream, the stream session's figures, measurement start and stop and the acquisition
// diagnostics. Stream start and stop are EegStreamControl.
#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_text.h"
#include "features/eeg/analysis/eeg_sequence_continuity.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"
#include "features/eeg/controller/eeg_stream_supervision.h"

namespace sm {

namespace texts = eeg_ble_texts;

namespace {

// An empty optional becomes JSON null, so its key stays in the map instead of vanishing.
Json optionalJson(const auto& value) {
  if (!value) return nullptr;
  return Json(*value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value routing

void EegBleController::handleValueChange(const BleValueEvent& event) {
  // The service link sees each event first; one that it claims goes no further and is not counted
  // as ignored.
  if (link_->handleValue(event)) return;
  const auto& selected = state_->selectedDevice.get();
  // A value is stream data only if it comes from the selected device on the characteristic now
  // held for notifications. With no selection or no such characteristic it falls through to the
  // ignored count.
  if (selected && event.deviceId == selected->deviceId && gatt_->notifyCharacteristicId() &&
      EegDeviceProfile::sameUuid(event.characteristicId, *gatt_->notifyCharacteristicId())) {
    // A waiting command channel takes the whole value, whatever the stage, so an answer to a
    // command is not handed to the intake as samples.
    if (channel_->isWaiting()) {
      channel_->consume(event.value);
      return;
    }
    // The intake first looks for start errors and is told whether a start is under way. An empty
    // result means nothing is left to route, and the value is not counted as ignored either.
    auto remaining =
        intake_->passStartErrors(event.value, state_->stage.get() == EegBleStage::starting);
    if (!remaining) return;
    // Read only after the start-error pass, so a stage change made during that call decides what
    // happens to the remaining bytes.
    const auto stage = state_->stage.get();
    if (stage == EegBleStage::starting || stage == EegBleStage::streaming ||
        stage == EegBleStage::stalled) {
      // Arriving data ends the running stall measurement at once. The stage is not touched here:
      // handleAcceptedSample moves it from stalled back to streaming.
      stallStartedAt_.reset();
      intake_->accept(std::move(*remaining));
      return;
    }
  }
  // Also reached by stream data in a stage such as ready or stopping, for example packets still
  // arriving after a stop.
  ++intake_->counters().ignoredValueCount;
}

// Ends a start that the firmware refused. The wish for a stream is withdrawn, the generation moves
// on and the resend is cancelled before the error text is set, so whoever reacts to the text finds
// a stream that is neither wanted nor active.
void EegBleController::handleStartError(const std::string& code) {
  intake_->clearStartErrors();
  state_->streamWanted = false;
  ++state_->streamRequestGeneration;
  state_->deviceStreamActive = false;
  stream_->cancelStartResend();
  // setErrorText also fails a waiting measurement start with the same sentence.
  setErrorText(texts::fillText(l10n().pick(texts::kStartRejected), {code}));
}

// Queued payloads are handled before the figures are published. Both measurement endings call this
// between stopStream and acquisitionDiagnostics, so the last samples still enter the session's
// final figures.
void EegBleController::drainPendingPayloadsAndPublishMetrics() {
  if (intake_->pendingCount() > 0) intake_->drain();
  publishMetrics();
}

// The first accepted sample turns starting into streaming, and a sample after a stall does the
// same. In other stages the stage stays as it is, so a late sample cannot revive a stream that is
// being stopped.
void EegBleController::handleAcceptedSample() {
  const auto stage = state_->stage.get();
  if (stage == EegBleStage::starting || stage == EegBleStage::stalled) {
    state_->stage.set(EegBleStage::streaming);
    stream_->cancelStartResend();
  }
  completeMeasurementStart();
}

// Runs for each accepted sample, so it does nothing when no start waits or the waiting one is
// already completed. The completer stays in place; startMeasurementInternal removes it.
void EegBleController::completeMeasurementStart() {
  if (measurementStartCompleter_ && !measurementStartCompleter_->isCompleted()) {
    measurementStartCompleter_->tryComplete();
  }
}

// ---------------------------------------------------------------------------------------------
// Stream start and stop

Future<void> EegBleController::startStream(std::optional<int> channelMask) {
  return stream_->start(channelMask);
}

Future<void> EegBleController::stopStream() {
  return stream_->stop();
}

// The full reset for a fresh stream. It differs from resetReconnectStreamSession in also clearing
// the recovery history, the sample-rate meter and the lag figures, which have to survive a
// reconnect within one measurement.
void EegBleController::resetStreamDiagnostics() {
  intake_->resetForFreshStart();
  stream_->resetSessionFigures(true);
  stallStartedAt_.reset();
  // Marks the present as the last tick, so the time before the stream is not taken for event-loop
  // lag at the next tick.
  eventLoopLag_.markTick(clock_.elapsedMicros());
  eventLoopLag_.resetForStream();
  // Each total has an observable twin, set further down. Both must be cleared:
  // recordRecoveryTrigger publishes the raised total, so a total left at 4 would bring back 5 at
  // the next trigger.
  unexpectedDisconnectTotal_ = 0;
  notificationTimeoutRecoveryTotal_ = 0;
  sampleRateMeter_.reset();
  unexpectedDisconnectCount_.set(0);
  notificationTimeoutRecoveryCount_.set(0);
  lastRecoveryTrigger_.set("");
  lastDisconnectReason_.set("");
}

// The partial reset for a stream that resumes after a reconnect: disconnect and recovery counts,
// the last trigger and the last reason are kept.
void EegBleController::resetReconnectStreamSession() {
  intake_->resetForRestart();
  stream_->resetSessionFigures(false);
  stallStartedAt_.reset();
  eventLoopLag_.markTick(clock_.elapsedMicros());
}

// ---------------------------------------------------------------------------------------------
// Measurement

Future<void> EegBleController::startMeasurement(EegChannelConfiguration configuration,
                                                EegSessionInfo info) {
  // Only one start runs at a time. A second call with an equal configuration joins it, and its own
  // info is not used; a call with a different configuration fails at once and leaves the running
  // start alone.
  if (startMeasurementTask_) {
    if (startingConfiguration_ && *startingConfiguration_ == configuration) {
      return *startMeasurementTask_;
    }
    return Future<void>::failed(localizedStateError(texts::kOtherConfigurationStarting));
  }
  auto task = startMeasurementInternal(configuration, std::move(info));
  // A start that has already finished needs no shared slot, and startingConfiguration_ is not set
  // for it.
  if (task.isDone()) return task;
  startingConfiguration_ = configuration;
  // The clean-up holds the controller weakly, so it does not extend its life and does nothing if
  // the controller is gone. Clearing the configuration keeps it from outlasting the task it
  // belongs to.
  std::weak_ptr<EegBleController> weak = weak_from_this();
  return runSingleFlight(&EegBleController::startMeasurementTask_, task, [weak] {
    if (auto self = weak.lock()) self->startingConfiguration_.reset();
  });
}

// Describes the device for the session record. A missing device gives null for name and id, while
// an unknown firmware version is written as a word.
Json EegBleController::deviceMap() const {
  const auto& selected = state_->selectedDevice.get();
  const auto negotiation = deviceNegotiation();
  Json device = Json::object();
  device["name"] = selected && selected->name ? Json(*selected->name) : Json(nullptr);
  device["deviceId"] = selected ? Json(selected->deviceId) : Json(nullptr);
  device["reportedMtu"] = gatt_->reportedMtu().get();
  device["notifyMode"] = gatt_->notifyMode().get();
  device["writeMode"] = gatt_->writeMode().get();
  device["firmwareVersion"] =
      negotiation.deviceInfo ? negotiation.deviceInfo->firmwareVersion : "unavailable";
  // No serial number is read here, so the field carries the same word as an unknown firmware
  // version.
  device["serialNumber"] = "unavailable";
  device["eegProtocol"] = negotiation.toJson();
  return device;
}

// Runs in a fixed order: start gate, mask negotiation, session, stream, first sample. A failure up
// to the opening of the session is passed on directly; any later one first stops the stream and
// closes the session.
Future<void> EegBleController::startMeasurementInternal(EegChannelConfiguration configuration,
                                                        EegSessionInfo info) {
  // Keeps the controller alive across the waits below, even if its owner lets go of it.
  auto self = shared_from_this();
  auto gate = stream_->awaitStartGate();
  if (!co_await gate) {
    std::rethrow_exception(localizedStateError(texts::kNotReadyToMeasure));
  }
  co_await negotiateInitialMeasurement(configuration.activeChannelMask());

  // Taken after the mask negotiation, so the session records what was agreed for this
  // configuration. The session is opened before the stream starts, so it is ready for the first
  // sample.
  const Json device = deviceMap();
  const std::int64_t origin = clock_.elapsedMicros();
  Future<void> session = sessionController_->startSession(
      configuration, device, deviceNegotiation(), link_->imuInfo().get(),
      link_->imuNotificationsEnabled().get(), info, origin);
  co_await session;

  // The completer must be in place before startStream, because the first sample can arrive before
  // the start call has finished. The local promise serves later to recognise this start's own
  // completer.
  Promise<void> firstSample;
  measurementStartCompleter_ = firstSample;
  Future<void> firstSampleWait = withTimeout(firstSample.future(), kEegFirstSampleWait, [] {
    return std::make_exception_ptr(
        TimeoutError("EEG stream did not produce a valid data sample.", kEegFirstSampleWait));
  });
  Future<void> started = startStream();
  // Success needs both the start and a first sample. The outcome is taken as a value, so a failure
  // reaches the clean-up below instead of leaving the function here.
  auto both = settleOutcome(whenBoth(started, firstSampleWait));
  std::exception_ptr failure = (co_await both).error;
  // Both waits can succeed and the stream still be withdrawn or stalled by the time this resumes,
  // so the present state is checked again. An error message already set is preferred to the
  // general sentence.
  if (!failure && (!state_->streamWanted || state_->stage.get() != EegBleStage::streaming)) {
    const std::string message = state_->errorMessage.get().empty()
                                    ? l10n()(texts::kStreamNotStreaming)
                                    : state_->errorMessage.get();
    failure = std::make_exception_ptr(StateError(message));
  }
  if (!failure) {
    // Removes the completer only if it is still this start's own; another one in its place is left
    // alone.
    if (measurementStartCompleter_ &&
        measurementStartCompleter_->future() == firstSample.future()) {
      measurementStartCompleter_.reset();
    }
    co_return;
  }

  // A failed stop is passed over here, so the session is closed in any case.
  auto stopping = settleOutcome(stopStream());
  co_await stopping;
  drainPendingPayloadsAndPublishMetrics();
  auto sessionStop = settleOutcome(sessionController_->stopSession(acquisitionDiagnostics()));
  const std::exception_ptr cleanupFailure = (co_await sessionStop).error;
  if (measurementStartCompleter_ && measurementStartCompleter_->future() == firstSample.future()) {
    measurementStartCompleter_.reset();
  }
  // A failure to close the session takes precedence over the failure that ended the start.
  std::rethrow_exception(cleanupFailure ? cleanupFailure : failure);
}

Future<std::optional<std::filesystem::path>> EegBleController::stopMeasurement() {
  // A second stop during a running one shares its task, so the session is closed once and both
  // callers get the same result.
  if (stopMeasurementTask_) return *stopMeasurementTask_;
  return runSingleFlight(&EegBleController::stopMeasurementTask_, stopMeasurementInternal());
}

Future<std::optional<std::filesystem::path>> EegBleController::stopMeasurementInternal() {
  auto self = shared_from_this();
  // A start still waiting for its first sample is failed first; otherwise it would wait for its
  // time-out while the stream is being stopped.
  failMeasurementStart(std::make_exception_ptr(
      EegStreamStartCancelled("EEG measurement was stopped before streaming became ready.")));
  // A stop failure is held back until the session is closed. It is then rethrown in place of the
  // file path; if closing the session fails too, that error is the one the caller sees.
  auto stopping = settleOutcome(stopStream());
  const std::exception_ptr stopFailure = (co_await stopping).error;
  drainPendingPayloadsAndPublishMetrics();
  // Comes before stopSession, so an episode still open is ended while the session is there.
  motionMonitor_->closeOpenEpisode();
  Future<std::optional<std::filesystem::path>> sessionStop =
      sessionController_->stopSession(acquisitionDiagnostics());
  std::optional<std::filesystem::path> file = co_await sessionStop;
  if (stopFailure) std::rethrow_exception(stopFailure);
  co_return file;
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

Json EegBleController::acquisitionDiagnostics() {
  const auto& counters = intake_->counters();
  // Brings the meter up to date with samples since the last metrics tick, so the average below
  // includes them. Taking diagnostics therefore changes the meter.
  sampleRateMeter_.observe(counters.parsedSampleCount, counters.lastAcceptedSampleAt);
  const auto stats = intake_->parserStats();
  Json map = Json::object();
  map["rawNotificationCount"] = counters.rawNotificationCount;
  map["rawByteCount"] = counters.rawByteCount;
  map["parsedSampleCount"] = counters.parsedSampleCount;
  map["missedSampleCount"] = counters.missedSampleCount;
  map["duplicateOrReorderedCount"] = counters.duplicateOrReorderedCount;
  map["payloadQueueDropCount"] = counters.payloadQueueDropCount;
  map["ignoredValueCount"] = counters.ignoredValueCount;
  map["parserDiscardedByteCount"] = stats.discardedByteCount;
  map["parserInvalidFrameCount"] = stats.invalidFrameCount;
  map["parserResyncCount"] = stats.resyncCount;
  map["parserProtocolMismatchFrameCount"] = stats.protocolMismatchFrameCount;
  map["measuredSampleRateHz"] = sampleRateMeter_.averageRate();
  // Times are kept in whole microseconds and written as fractional milliseconds: 1,500 becomes
  // 1.5.
  map["maximumNotificationGapMs"] =
      static_cast<double>(counters.maximumNotificationGapMicros) / 1000.0;
  map["maximumEventLoopLagMs"] = static_cast<double>(eventLoopLag_.maximumLagMicros()) / 1000.0;
  map["reconnectAttempt"] = recovery_->reconnectAttempt().get();
  map["unexpectedDisconnectCount"] = unexpectedDisconnectCount_.get();
  map["notificationTimeoutRecoveryCount"] = notificationTimeoutRecoveryCount_.get();
  map["lastRecoveryTrigger"] = lastRecoveryTrigger_.get();
  map["lastDisconnectReason"] = lastDisconnectReason_.get();
  // Here -1 stands for "no sample yet", unlike the null used for the optional figures below.
  map["lastSampleNumber"] = counters.lastSampleNumber.value_or(-1);
  // Gives -1 in two cases: no sample was accepted, or the last one carried no device index.
  map["lastDeviceSampleIndex"] =
      counters.lastAcceptedSample && counters.lastAcceptedSample->deviceSampleIndex
          ? static_cast<std::int64_t>(*counters.lastAcceptedSample->deviceSampleIndex)
          : std::int64_t{-1};
  map["firmwareDropCount"] = counters.firmwareDropCount;
  map["firmwareDropBaseline"] = optionalJson(counters.firmwareDropBaseline);
  map["firmwareDropDelta"] = counters.firmwareDropDelta;
  map["linkTuningStatus"] = gatt_->linkTuningStatus().get();
  const auto& graceful = stream_->gracefulStop();
  // Null means that the stop control holds no answer, which keeps it apart from false, a stop that
  // was not confirmed.
  map["gracefulStopConfirmed"] = optionalJson(graceful.confirmed);
  map["gracefulStopBoundaryVerified"] = optionalJson(graceful.boundaryVerified);
  map["gracefulStopEndExclusiveSampleIndex"] = optionalJson(graceful.endExclusiveSampleIndex);
  map["gracefulStopFirmwareDropCount"] = optionalJson(graceful.firmwareDropCount);
  map["deviceNegotiation"] = deviceNegotiation().toJson();
  return map;
}

}  // namespace sm
