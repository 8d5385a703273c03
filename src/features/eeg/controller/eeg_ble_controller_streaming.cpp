// The controller's data road: value routing, the payload queue and its drain, continuity
// counters and sample batches; stream start and stop; measurement start and stop and the
// acquisition diagnostics.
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

Json optionalJson(const auto& value) {
  if (!value) return nullptr;
  return Json(*value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value routing

void EegBleController::handleValueChange(const BleValueEvent& event) {
  if (link_->handleValue(event)) return;
  const auto& selected = state_->selectedDevice.get();
  if (selected && event.deviceId == selected->deviceId && gatt_->notifyCharacteristicId() &&
      EegDeviceProfile::sameUuid(event.characteristicId, *gatt_->notifyCharacteristicId())) {
    if (channel_->isWaiting()) {
      channel_->consume(event.value);
      return;
    }
    auto remaining =
        intake_->passStartErrors(event.value, state_->stage.get() == EegBleStage::starting);
    if (!remaining) return;
    const auto stage = state_->stage.get();
    if (stage == EegBleStage::starting || stage == EegBleStage::streaming ||
        stage == EegBleStage::stalled) {
      stallStartedAt_.reset();
      intake_->accept(std::move(*remaining));
      return;
    }
  }
  ++intake_->counters().ignoredValueCount;
}

void EegBleController::handleStartError(const std::string& code) {
  intake_->clearStartErrors();
  state_->streamWanted = false;
  ++state_->streamRequestGeneration;
  state_->deviceStreamActive = false;
  startResendTimer_.cancel();
  startResendTimer_ = TimerHandle();
  // setErrorText also fails a waiting measurement start with the same sentence.
  setErrorText(texts::fillText(l10n().pick(texts::kStartRejected), {code}));
}

void EegBleController::drainPendingPayloadsAndPublishMetrics() {
  if (intake_->pendingCount() > 0) intake_->drain();
  publishMetrics();
}

void EegBleController::handleAcceptedSample() {
  const auto stage = state_->stage.get();
  if (stage == EegBleStage::starting || stage == EegBleStage::stalled) {
    state_->stage.set(EegBleStage::streaming);
    startResendTimer_.cancel();
    startResendTimer_ = TimerHandle();
  }
  completeMeasurementStart();
}

void EegBleController::completeMeasurementStart() {
  if (measurementStartCompleter_ && !measurementStartCompleter_->isCompleted()) {
    measurementStartCompleter_->tryComplete();
  }
}

// ---------------------------------------------------------------------------------------------
// Stream start

void EegBleController::ensureStreamRequestCurrent(std::uint64_t streamRequest) const {
  if (!state_->streamWanted || streamRequest != state_->streamRequestGeneration) {
    throw EegStreamStartCancelled();
  }
}

Future<void> EegBleController::startStream(std::optional<int> channelMask) {
  if (startStreamTask_) return *startStreamTask_;
  return runSingleFlight(&EegBleController::startStreamTask_, startStreamInternal(channelMask));
}

Future<bool> EegBleController::awaitStreamStartGate() {
  auto self = shared_from_this();
  // A ready link whose gate is closed only by a BLE call of its own (an IMU switch, a power
  // read) opens again when that call answers: the start waits for it instead of being dropped.
  // The wait is bounded; a call that hangs keeps the gate closed.
  if (!state_->isShuttingDown && state_->stage.get() == EegBleStage::ready &&
      nativeCalls_->count() > 0) {
    auto quiet = settleOutcome(nativeCalls_->awaitIdle());
    co_await quiet;
  }
  co_return !state_->isShuttingDown && state_->selectedDevice.get() && gatt_->uartServiceId() &&
      gatt_->writeCharacteristicId() && canStartStream();
}

Future<void> EegBleController::startStreamInternal(std::optional<int> channelMask) {
  auto self = shared_from_this();
  // A stop asked for while the start waits for the gate wins.
  const std::uint64_t requestBefore = state_->streamRequestGeneration;
  auto gate = awaitStreamStartGate();
  if (!co_await gate || state_->streamRequestGeneration != requestBefore) co_return;
  state_->streamWanted = true;
  const std::uint64_t streamRequest = ++state_->streamRequestGeneration;
  const std::uint64_t operation = beginOperation();
  co_await probeProtocolForPreview(operation);
  if (!isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  if (channelMask && protocolMode_.get() == EegProtocolMode::negotiated) {
    requestedChannelMask_.set(*channelMask);
    appliedChannelMask_.set(-1);
    co_await applyChannelMask(*channelMask);
    if (!isCurrent(operation)) co_return;
    ensureStreamRequestCurrent(streamRequest);
  }
  co_await startStreamForOperation(operation, true, streamRequest);
}

Future<void> EegBleController::startStreamForOperation(std::uint64_t operation, bool fresh,
                                                       std::uint64_t streamRequest) {
  auto self = shared_from_this();
  if (!isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  if (fresh) {
    resetStreamDiagnostics();
    streamClock_.stop();
    streamClock_.reset();
    streamClock_.start();
  } else {
    resetReconnectStreamSession();
    streamClock_.start();
  }
  state_->deviceStreamActive = false;
  state_->stage.set(EegBleStage::starting);

  co_await delay(kEegFirstStartWriteDelay);
  if (!isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  streamStartedAt_ = streamClock_.elapsedMicros();
  if (reconnectAttempt_.get() > 0) reconnectedStreamStartedAt_ = streamStartedAt_;
  channel_->discardHeld();
  intake_->clearStartErrors();

  co_await sendStartCommand(operation, streamRequest);
  if (!isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  startResendTimer_.cancel();
  std::weak_ptr<EegBleController> weak = weak_from_this();
  startResendTimer_ =
      EventLoop::current().startPeriodic(kEegStartResendPeriod, [weak, operation, streamRequest] {
        if (auto controller = weak.lock()) controller->onStartResendTick(operation, streamRequest);
      });
}

void EegBleController::onStartResendTick(std::uint64_t operation, std::uint64_t streamRequest) {
  if (isCurrent(operation) && state_->streamWanted &&
      streamRequest == state_->streamRequestGeneration &&
      intake_->counters().streamFrameCount == 0 &&
      startCommandAttempts_.get() < kEegMaxStartWrites) {
    sendStartCommand(operation, streamRequest);
    return;
  }
  startResendTimer_.cancel();
  startResendTimer_ = TimerHandle();
}

Future<void> EegBleController::sendStartCommand(std::uint64_t operation,
                                                std::uint64_t streamRequest) {
  if (startCommandTask_) return *startCommandTask_;
  return runSingleFlight(&EegBleController::startCommandTask_,
                         sendStartCommandInternal(operation, streamRequest));
}

Future<void> EegBleController::writeStartAndFollowUp(CommandTarget target, std::uint64_t operation,
                                                     std::uint64_t streamRequest) {
  auto self = shared_from_this();
  const BleBytes command{EegDeviceProfile::startStreamingCommand};
  Future<void> write = transport_->client().write(
      target.deviceId, target.serviceId, target.characteristicId, command, target.writeProperty);
  co_await write;
  if (state_->linkGeneration == target.linkGeneration && isCurrent(operation) &&
      state_->streamWanted && streamRequest == state_->streamRequestGeneration) {
    state_->deviceStreamActive = true;
  } else if (state_->stage.get() != EegBleStage::reconnecting) {
    // The start landed after its request was abandoned: the headset must not stream unasked.
    auto stopping = settleOutcome(sendStopCommandTo(target, false));
    const auto stopped = co_await stopping;
    if (!stopped.ok()) logLine("Unable to send EEG stop command: " + errorText(stopped.error));
  }
}

Future<void> EegBleController::sendStartCommandInternal(std::uint64_t operation,
                                                        std::uint64_t streamRequest) {
  auto self = shared_from_this();
  if (!isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  const auto target = captureCommandTarget();
  if (!target) co_return;
  startCommandAttempts_.set(startCommandAttempts_.get() + 1);

  Future<void> write = runSingleFlight(
      &EegBleController::startWriteTask_,
      nativeCalls_->track(writeStartAndFollowUp(*target, operation, streamRequest)));
  auto writing = settleOutcome(waitForEegBleTimeout(write, "start command write"));
  const std::exception_ptr failure = (co_await writing).error;
  if (!failure) co_return;
  if (isEegStreamStartCancelled(failure) || !isCurrent(operation)) co_return;
  state_->errorMessage.set(l10n()(texts::kStartCommandNotSent) + errorText(failure));
  if (isEegTimeout(failure)) {
    state_->connectionWanted = false;
    state_->streamWanted = false;
    invalidatePendingOperations();
    setError(texts::kStartCommandTimedOut, failure);
    co_return;
  }
  if (startCommandAttempts_.get() < kEegMaxStartWrites) co_return;
  if (state_->connectionWanted && state_->streamWanted) {
    state_->stage.set(EegBleStage::stalled);
    scheduleRecovery(std::string(eeg_recovery_texts::kStartCommandFailedPrefix) +
                     errorText(failure));
    co_return;
  }
  setError(texts::kStartCommandFailed, failure);
}

// ---------------------------------------------------------------------------------------------
// Stream stop

Future<void> EegBleController::stopStream() {
  if (stopStreamTask_) return *stopStreamTask_;
  return runSingleFlight(&EegBleController::stopStreamTask_, stopStreamUser());
}

Future<void> EegBleController::stopStreamForDisconnect(std::uint64_t operation) {
  if (stopStreamTask_) return *stopStreamTask_;
  return runSingleFlight(&EegBleController::stopStreamTask_, stopStreamInternal(operation, false));
}

Future<void> EegBleController::stopStreamUser() {
  auto self = shared_from_this();
  state_->streamWanted = false;
  ++state_->streamRequestGeneration;
  failMeasurementStart(std::make_exception_ptr(EegStreamStartCancelled()));
  channel_->cancel(std::make_exception_ptr(EegStreamStartCancelled()));
  // During a recovery the recovery owns the link: it sees the dropped request at its next check
  // and does not restart the stream; a restart already under way is stopped here.
  if (recoveryTask_ && state_->stage.get() == EegBleStage::starting) {
    const std::uint64_t operation = beginOperation();
    Future<void> stop = stopStreamInternal(operation, true);
    Future<void> waited = waitForStoppedRecovery(recoveryTask_, stop);
    co_await waited;
    co_return;
  }
  if (recoveryTask_ || state_->stage.get() == EegBleStage::reconnecting) {
    startResendTimer_.cancel();
    startResendTimer_ = TimerHandle();
    Future<void> waited = waitForStoppedRecovery(recoveryTask_);
    co_await waited;
    co_return;
  }
  if (canStopStream() || state_->deviceStreamActive) {
    const std::uint64_t operation = beginOperation();
    co_await stopStreamInternal(operation, true);
  }
}

Future<void> EegBleController::stopStreamInternal(std::uint64_t operation, bool userStop) {
  auto self = shared_from_this();
  if (!canStopStream()) {
    cancelStreamTimers();
    co_return;
  }
  if (userStop) state_->stage.set(EegBleStage::stopping);
  cancelStreamTimers();

  std::optional<Future<void>> pendingStart = startWriteTask_ ? startWriteTask_ : startCommandTask_;
  if (pendingStart) {
    auto waiting =
        settleOutcome(waitForEegBleTimeout(*pendingStart, "pending start write cleanup"));
    co_await waiting;
  }
  StopCommandResult result;
  if (state_->deviceStreamActive) {
    auto stopping = settleOutcome(sendStopCommand());
    const auto stopped = co_await stopping;
    result = stopped.ok() ? *stopped.value : StopCommandResult{stopped.error, false};
    // A stop that never reached the headset is still owed.
    state_->deviceStreamActive = !result.delivered;
  }
  finishStop(operation, userStop, result);
  if (result.failure) std::rethrow_exception(result.failure);
}

void EegBleController::finishStop(std::uint64_t operation, bool userStop,
                                  const StopCommandResult& result) {
  // A newer operation, a recovery or shutdown owns the stage by now.
  if (!userStop || state_->isShuttingDown || operation != state_->operationGeneration) return;
  if (result.failure && !result.delivered) {
    // The headset may still stream: say so, and let the operator stop again.
    setError(texts::kStopCommandFailed, result.failure);
    return;
  }
  state_->stage.set(isConnected() ? EegBleStage::ready : EegBleStage::idle);
  if (result.failure) {
    state_->errorMessage.set(l10n()(texts::kStopNotConfirmed) + "\n" + errorText(result.failure));
  }
}

Future<EegBleController::StopCommandResult> EegBleController::sendStopCommand() {
  auto self = shared_from_this();
  const auto target = captureCommandTarget();
  if (!target) {
    const StopCommandResult nothingToStop;
    co_return nothingToStop;
  }
  const auto info = deviceInfo_.get();
  if (!info || info->protocolVersion < 2) {
    auto stopping = settleOutcome(sendStopCommandTo(*target, true));
    const auto stopped = co_await stopping;
    co_return StopCommandResult{stopped.error, stopped.ok()};
  }
  auto answered = std::make_shared<bool>(false);
  auto graceful = settleOutcome(sendGracefulStop(info->protocolVersion, answered));
  const auto stopped = co_await graceful;
  if (stopped.ok()) co_return StopCommandResult{stopped.error, true};
  gracefulStopConfirmed_ = false;
  gracefulStopBoundaryVerified_ = false;
  if (*answered) co_return StopCommandResult{stopped.error, true};
  // No answer: the headset may not have heard the graceful stop, so it gets a plain one.
  const auto plainTarget = captureCommandTarget();
  if (!plainTarget) co_return StopCommandResult{stopped.error, true};
  auto plain = settleOutcome(sendStopCommandTo(*plainTarget, true));
  const auto plainStopped = co_await plain;
  if (!plainStopped.ok()) {
    logLine("Unable to send EEG stop command: " + errorText(plainStopped.error));
  }
  co_return StopCommandResult{stopped.error, plainStopped.ok()};
}

Future<void> EegBleController::sendGracefulStop(int protocolVersion,
                                                std::shared_ptr<bool> answered) {
  auto self = shared_from_this();
  drainPendingPayloadsAndPublishMetrics();
  std::vector<std::string> prefixes{std::string(EegDeviceProfile::stopAckPrefix)};
  BleBytes command{EegDeviceProfile::stopStreamingCommand};
  std::vector<EegBleStage> stages{EegBleStage::streaming, EegBleStage::stalled,
                                  EegBleStage::stopping, EegBleStage::disconnecting};
  Future<std::string> request =
      writeCommandAndWaitForLine(std::move(prefixes), std::move(command), "graceful-stop",
                                 std::move(stages), true, kEegGracefulStopTimeout);
  const std::string line = co_await request;
  *answered = true;
  const std::string trimmed(trimBlanks(line));
  if (trimmed == EegDeviceProfile::bareStopAck) {
    if (protocolVersion >= 3) {
      throw FormatError("Protocol-v3 graceful stop is missing its final counters.");
    }
    gracefulStopConfirmed_ = true;
    gracefulStopBoundaryVerified_ = false;
    co_return;
  }
  const auto response = EegGracefulStopResponse::parse(trimmed);
  applyGracefulStopResponse(response);
  gracefulStopConfirmed_ = true;
  gracefulStopBoundaryVerified_ = true;
  Future<void> completed =
      sessionController_->completeToDeviceSampleIndex(response.endExclusiveSampleIndex);
  co_await completed;
}

Future<void> EegBleController::sendStopCommandTo(const CommandTarget& target, bool tracked) {
  // A stop sent as part of the start write's tracked call is bounded without being counted
  // a second time.
  return channel_->write(target, BleBytes{EegDeviceProfile::stopStreamingCommand},
                         "stop command write", tracked);
}

void EegBleController::applyGracefulStopResponse(const EegGracefulStopResponse& response) {
  gracefulStopEndExclusiveSampleIndex_ = response.endExclusiveSampleIndex;
  gracefulStopFirmwareDropCount_ = response.firmwareDropCount;
  intake_->counters().countGracefulStop(response.endExclusiveSampleIndex,
                                        response.firmwareDropCount);
  publishMetrics();
}

void EegBleController::resetStreamDiagnostics() {
  intake_->resetForFreshStart();
  reconnectedStreamStartedAt_.reset();
  stallStartedAt_.reset();
  streamStartedAt_ = 0;
  eventLoopLag_.markTick(clock_.elapsedMicros());
  eventLoopLag_.resetForStream();
  unexpectedDisconnectTotal_ = 0;
  notificationTimeoutRecoveryTotal_ = 0;
  sampleRateMeter_.reset();
  const auto info = deviceInfo_.get();
  if (info && info->protocolVersion >= 2) {
    gracefulStopConfirmed_ = false;
    gracefulStopBoundaryVerified_ = false;
  } else {
    gracefulStopConfirmed_.reset();
    gracefulStopBoundaryVerified_.reset();
  }
  gracefulStopEndExclusiveSampleIndex_.reset();
  gracefulStopFirmwareDropCount_.reset();
  startCommandAttempts_.set(0);
  unexpectedDisconnectCount_.set(0);
  notificationTimeoutRecoveryCount_.set(0);
  lastRecoveryTrigger_.set("");
  lastDisconnectReason_.set("");
}

void EegBleController::resetReconnectStreamSession() {
  intake_->resetForRestart();
  reconnectedStreamStartedAt_.reset();
  stallStartedAt_.reset();
  eventLoopLag_.markTick(clock_.elapsedMicros());
  startCommandAttempts_.set(0);
}

// ---------------------------------------------------------------------------------------------
// Measurement

Future<void> EegBleController::startMeasurement(EegChannelConfiguration configuration,
                                                EegSessionInfo info) {
  if (startMeasurementTask_) {
    if (startingConfiguration_ && *startingConfiguration_ == configuration) {
      return *startMeasurementTask_;
    }
    return Future<void>::failed(localizedStateError(texts::kOtherConfigurationStarting));
  }
  auto task = startMeasurementInternal(configuration, std::move(info));
  if (task.isDone()) return task;
  startingConfiguration_ = configuration;
  std::weak_ptr<EegBleController> weak = weak_from_this();
  return runSingleFlight(&EegBleController::startMeasurementTask_, task, [weak] {
    if (auto self = weak.lock()) self->startingConfiguration_.reset();
  });
}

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
  device["serialNumber"] = "unavailable";
  device["eegProtocol"] = negotiation.toJson();
  return device;
}

Future<void> EegBleController::startMeasurementInternal(EegChannelConfiguration configuration,
                                                        EegSessionInfo info) {
  auto self = shared_from_this();
  auto gate = awaitStreamStartGate();
  if (!co_await gate) {
    std::rethrow_exception(localizedStateError(texts::kNotReadyToMeasure));
  }
  co_await negotiateInitialMeasurement(configuration.activeChannelMask());

  const Json device = deviceMap();
  const std::int64_t origin = clock_.elapsedMicros();
  Future<void> session = sessionController_->startSession(
      configuration, device, deviceNegotiation(), link_->imuInfo().get(),
      link_->imuNotificationsEnabled().get(), info, origin);
  co_await session;

  Promise<void> firstSample;
  measurementStartCompleter_ = firstSample;
  Future<void> firstSampleWait = withTimeout(firstSample.future(), kEegFirstSampleWait, [] {
    return std::make_exception_ptr(
        TimeoutError("EEG stream did not produce a valid data sample.", kEegFirstSampleWait));
  });
  Future<void> started = startStream();
  auto both = settleOutcome(whenBoth(started, firstSampleWait));
  std::exception_ptr failure = (co_await both).error;
  if (!failure && (!state_->streamWanted || state_->stage.get() != EegBleStage::streaming)) {
    const std::string message = state_->errorMessage.get().empty()
                                    ? l10n()(texts::kStreamNotStreaming)
                                    : state_->errorMessage.get();
    failure = std::make_exception_ptr(StateError(message));
  }
  if (!failure) {
    if (measurementStartCompleter_ &&
        measurementStartCompleter_->future() == firstSample.future()) {
      measurementStartCompleter_.reset();
    }
    co_return;
  }

  auto stopping = settleOutcome(stopStream());
  co_await stopping;
  drainPendingPayloadsAndPublishMetrics();
  auto sessionStop = settleOutcome(sessionController_->stopSession(acquisitionDiagnostics()));
  const std::exception_ptr cleanupFailure = (co_await sessionStop).error;
  if (measurementStartCompleter_ && measurementStartCompleter_->future() == firstSample.future()) {
    measurementStartCompleter_.reset();
  }
  std::rethrow_exception(cleanupFailure ? cleanupFailure : failure);
}

Future<std::optional<std::filesystem::path>> EegBleController::stopMeasurement() {
  if (stopMeasurementTask_) return *stopMeasurementTask_;
  return runSingleFlight(&EegBleController::stopMeasurementTask_, stopMeasurementInternal());
}

Future<std::optional<std::filesystem::path>> EegBleController::stopMeasurementInternal() {
  auto self = shared_from_this();
  failMeasurementStart(std::make_exception_ptr(
      EegStreamStartCancelled("EEG measurement was stopped before streaming became ready.")));
  auto stopping = settleOutcome(stopStream());
  const std::exception_ptr stopFailure = (co_await stopping).error;
  drainPendingPayloadsAndPublishMetrics();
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
  map["maximumNotificationGapMs"] =
      static_cast<double>(counters.maximumNotificationGapMicros) / 1000.0;
  map["maximumEventLoopLagMs"] = static_cast<double>(eventLoopLag_.maximumLagMicros()) / 1000.0;
  map["reconnectAttempt"] = reconnectAttempt_.get();
  map["unexpectedDisconnectCount"] = unexpectedDisconnectCount_.get();
  map["notificationTimeoutRecoveryCount"] = notificationTimeoutRecoveryCount_.get();
  map["lastRecoveryTrigger"] = lastRecoveryTrigger_.get();
  map["lastDisconnectReason"] = lastDisconnectReason_.get();
  map["lastSampleNumber"] = counters.lastSampleNumber.value_or(-1);
  map["lastDeviceSampleIndex"] =
      counters.lastAcceptedSample && counters.lastAcceptedSample->deviceSampleIndex
          ? static_cast<std::int64_t>(*counters.lastAcceptedSample->deviceSampleIndex)
          : std::int64_t{-1};
  map["firmwareDropCount"] = counters.firmwareDropCount;
  map["firmwareDropBaseline"] = optionalJson(counters.firmwareDropBaseline);
  map["firmwareDropDelta"] = counters.firmwareDropDelta;
  map["linkTuningStatus"] = gatt_->linkTuningStatus().get();
  map["gracefulStopConfirmed"] = optionalJson(gracefulStopConfirmed_);
  map["gracefulStopBoundaryVerified"] = optionalJson(gracefulStopBoundaryVerified_);
  map["gracefulStopEndExclusiveSampleIndex"] = optionalJson(gracefulStopEndExclusiveSampleIndex_);
  map["gracefulStopFirmwareDropCount"] = optionalJson(gracefulStopFirmwareDropCount_);
  map["deviceNegotiation"] = deviceNegotiation().toJson();
  return map;
}

}  // namespace sm
