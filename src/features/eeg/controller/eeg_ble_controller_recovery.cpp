// The controller's supervision and automatic recovery: the 250 ms metrics tick (event-loop lag,
// sample-rate points, stall detection, the return of the attempt count), the recording of
// recovery triggers, and the reconnect attempts with their clean-up, tries, stream restart and
// the exhausted and stopped outcomes.
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"
#include "features/eeg/controller/eeg_stream_supervision.h"

namespace sm {

namespace recovery_texts = eeg_recovery_texts;
namespace texts = eeg_ble_texts;

namespace {

// Completes when the future completes in any way.
Future<void> settledView(Future<void> future) {
  // The outcome is dropped on purpose: callers need to know that the work has ended, not how.
  auto settling = settleOutcome(std::move(future));
  co_await settling;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Supervision

void EegBleController::publishMetrics() {
  const std::int64_t now = clock_.elapsedMicros();
  eventLoopLag_.observeTick(now, streamClock_.isRunning());
  // Runs even without a stream clock, so the meter is fed on each tick; the stall and stability
  // checks below need stream time and are skipped then.
  sampleRateMeter_.observe(intake_->counters().parsedSampleCount,
                           intake_->counters().lastAcceptedSampleAt);
  if (!streamClock_.isRunning()) return;

  const std::int64_t t = streamClock_.elapsedMicros();
  const auto stage = state_->stage.get();
  // The stalled stage is included, because a stall has to be followed over later ticks until
  // notifications return or recovery starts. Other stages are not expected to deliver data.
  if (stage == EegBleStage::starting || stage == EegBleStage::streaming ||
      stage == EegBleStage::stalled) {
    const auto decision = eegCheckStall(
        t, intake_->counters().lastNotificationAt.value_or(stream_->streamStartedAt()),
        stallStartedAt_);
    switch (decision.action) {
      case EegStallAction::none:
        // Forgetting the stall start lets a later silence be timed from its own beginning.
        stallStartedAt_.reset();
        break;
      case EegStallAction::enterStall:
        stallStartedAt_ = t;
        stream_->cancelStartResend();
        state_->stage.set(EegBleStage::stalled);
        break;
      case EegStallAction::keepWaiting:
        break;
      case EegStallAction::recover: {
        const std::string reason = eegNotificationTimeoutReason(decision.silenceMicros);
        stallStartedAt_.reset();
        // Recorded before scheduling: scheduleRecovery moves the stage to reconnecting, and the
        // log line should name the stage in which the trigger struck.
        recordRecoveryTrigger(reason, kEegTriggerSourceNotificationTimeout, true, false);
        scheduleRecovery(reason);
        break;
      }
    }
  }

  // A reconnected stream has to prove itself before the attempt count returns to 0. Resetting at
  // the reconnect itself would let a link that keeps dropping retry without end. Clearing the
  // start mark ends the watch for this reconnect.
  if (eegStableStreamReached(reconnectAttempt_.get(), stream_->reconnectedStreamStartedAt(),
                             intake_->counters().streamNotificationCount, t)) {
    reconnectAttempt_.set(0);
    lastRecoveryReason_.set("");
    stream_->clearReconnectedStart();
  }
}

void EegBleController::recordRecoveryTrigger(const std::string& reason, std::string_view source,
                                             bool notificationTimeout, bool unexpectedDisconnect) {
  if (unexpectedDisconnect) unexpectedDisconnectCount_.set(++unexpectedDisconnectTotal_);
  if (notificationTimeout) {
    notificationTimeoutRecoveryCount_.set(++notificationTimeoutRecoveryTotal_);
  }
  lastRecoveryTrigger_.set(std::string(source));
  lastDisconnectReason_.set(reason);

  EegRecoveryTriggerFacts facts;
  facts.source = source;
  facts.reason = reason;
  facts.stageName = eegBleStageName(state_->stage.get());
  // Same base as the stall check: with the stream started at 2,000,000, no notification yet and
  // the clock at 5,000,000, the silence is 3,000,000 microseconds. Without a running clock it is
  // 0.
  facts.silenceMicros =
      streamClock_.isRunning()
          ? streamClock_.elapsedMicros() -
                intake_->counters().lastNotificationAt.value_or(stream_->streamStartedAt())
          : 0;
  facts.notifications = intake_->counters().rawNotificationCount;
  facts.samples = intake_->counters().parsedSampleCount;
  facts.queueDrops = intake_->counters().payloadQueueDropCount;
  facts.eventLoopLagMicros = eventLoopLag_.lagMicros();
  facts.maximumEventLoopLagMicros = eventLoopLag_.maximumLagMicros();
  logLine(eegRecoveryTriggerLine(facts));
}

// ---------------------------------------------------------------------------------------------
// Automatic recovery

bool EegBleController::isRecoveryCurrent(std::uint64_t recovery,
                                         const std::string& deviceId) const {
  // Recovery coroutines ask this after their waits. Raising recoveryGeneration, clearing
  // connectionWanted or selecting another device is enough to make a running recovery give up at
  // its next check.
  const auto& selected = state_->selectedDevice.get();
  return !state_->isShuttingDown && state_->connectionWanted &&
         recovery == state_->recoveryGeneration && selected && selected->deviceId == deviceId;
}

// Entry for every trigger. It is ignored when no connection is wanted; otherwise it marks a
// running attempt, starts a new one, or gives the link up once the attempts are spent.
void EegBleController::scheduleRecovery(const std::string& reason) {
  if (state_->isShuttingDown || !state_->connectionWanted) return;
  const auto device = state_->selectedDevice.get();
  if (!device) return;
  lastRecoveryReason_.set(reason);
  state_->errorMessage.set(reason);

  // A trigger during a running attempt fails its current try; the attempt goes on.
  if (recoveryTask_) {
    // The flag and the invalidation belong together. The invalidation makes the current try fail,
    // and the flag tells runRecovery that a trigger was the cause and not a newer operation, so it
    // goes on to the next try.
    state_->recoveryRerunRequested = true;
    state_->stage.set(EegBleStage::reconnecting);
    invalidatePendingOperations();
    cancelStreamTimers();
    return;
  }

  std::weak_ptr<EegBleController> weak = weak_from_this();
  // The count holds attempts already started: at maxAttempts - 1 the last one begins, at
  // maxAttempts the link is given up. Each attempt makes up to kEegRecoveryConnectTries connection
  // tries.
  if (reconnectAttempt_.get() < kEegReconnectPolicy.maxAttempts) {
    const std::uint64_t recovery = ++state_->recoveryGeneration;
    const int attempt = reconnectAttempt_.get() + 1;
    reconnectAttempt_.set(attempt);
    state_->recoveryRerunRequested = false;
    state_->stage.set(EegBleStage::reconnecting);
    invalidatePendingOperations();
    cancelStreamTimers();
    auto task = runRecovery(*device, recovery, attempt);
    recoveryTask_ = task;
    const std::string deviceId = device->deviceId;
    // The attempt's one settle step; it runs also when the attempt's work is lost for good.
    releaseWhenSettled(task, [weak, task, recovery, deviceId] {
      // The weak pointer keeps a pending attempt's callback from owning the controller. The task
      // is passed along so that the settle step can tell its own attempt from a later one.
      if (auto self = weak.lock()) self->finishRecoveryAttempt(task, recovery, deviceId);
    });
    return;
  }

  // Every attempt is used up: give the link up.
  state_->connectionWanted = false;
  state_->streamWanted = false;
  // The new operation number and the new recovery generation below put earlier work out of date
  // before the final disconnect begins.
  beginOperation();
  const std::uint64_t recovery = ++state_->recoveryGeneration;
  cancelStreamTimers();
  state_->stage.set(EegBleStage::disconnecting);
  auto task = finishExhaustedRecovery(*device, recovery, reason);
  recoveryTask_ = task;
  releaseWhenSettled(task, [weak, task] {
    auto self = weak.lock();
    // Clears the slot only if it still holds this task. No rerun is considered, because the
    // connection is no longer wanted.
    if (self && self->recoveryTask_ && *self->recoveryTask_ == task) self->recoveryTask_.reset();
  });
}

void EegBleController::finishRecoveryAttempt(const Future<void>& task, std::uint64_t recovery,
                                             const std::string& deviceId) {
  // A later task may already be stored; clearing it here would let a second recovery start beside
  // it.
  if (recoveryTask_ && !(*recoveryTask_ == task)) return;
  recoveryTask_.reset();
  if (task.hasError()) {
    logLine("EEG recovery attempt ended with an error: " + errorText(task.error()));
  }
  // Read before the flag is cleared below. A rerun needs both a request and a recovery that is
  // still current, so a stop or a newer recovery ends the chain.
  const bool again = state_->recoveryRerunRequested && isRecoveryCurrent(recovery, deviceId);
  std::string next = lastRecoveryReason_.get();
  if (next.empty()) next = std::string(recovery_texts::kRecoveryInterrupted);
  state_->recoveryRerunRequested = false;
  if (!again) return;
  // After the current event, so the finished task is gone before the next one starts.
  std::weak_ptr<EegBleController> weak = weak_from_this();
  EventLoop::current().postMicrotask([weak, next] {
    if (auto self = weak.lock()) self->scheduleRecovery(next);
  });
}

// Waits for earlier work to end in any way, but no longer than the bound. That work's own failure
// is ignored; only running over the bound raises a TimeoutError. An empty slot returns at once.
Future<void> EegBleController::awaitRecoveryDependency(std::optional<Future<void>> task,
                                                       std::string label) {
  auto self = shared_from_this();
  if (!task) co_return;
  const std::string message =
      std::string(recovery_texts::kDependencyTimeoutPrefix) + label + " task";
  Future<void> bounded = withTimeout(settledView(*task), kEegRecoveryDependencyBound, [message] {
    return std::make_exception_ptr(TimeoutError(message, kEegRecoveryDependencyBound));
  });
  co_await bounded;
}

// Waits for whatever may still be using the plug-in, then cleans up the old link. Each wait has
// its own bound, so the five together can take up to five times kEegRecoveryDependencyBound.
Future<void> EegBleController::prepareRecovery(EegFoundDevice device, std::uint64_t recovery) {
  auto self = shared_from_this();
  const std::string deviceId = device.deviceId;
  co_await awaitRecoveryDependency(stream_->startWriteTask(), "native start write");
  co_await awaitRecoveryDependency(stream_->startCommandTask(), "start write");
  co_await awaitRecoveryDependency(stream_->startTask(), "stream start");
  co_await awaitRecoveryDependency(linkControl_->connectTask(), "connection");
  co_await awaitRecoveryDependency(linkControl_->platformConnectTask(), "platform connect");
  Future<void> idle = nativeCalls_->awaitIdle();
  co_await idle;
  // Checked before the clean-up because that disconnects the device, and an outdated recovery
  // would cut a link that now belongs to someone else.
  if (!isRecoveryCurrent(recovery, deviceId)) co_return;
  co_await cleanupForRecovery(device);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return;
  co_await delay(kEegReconnectPolicy.retryDelay);
}

// One attempt: preparation, then up to kEegRecoveryConnectTries tries. It reports back through
// recoveryRerunRequested, which finishRecoveryAttempt reads once the task has settled.
Future<void> EegBleController::runRecovery(EegFoundDevice device, std::uint64_t recovery,
                                           int attempt) {
  auto self = shared_from_this();
  (void)attempt;
  const std::string deviceId = device.deviceId;

  // Nothing may drive the plug-in for this device while earlier work still runs.
  auto preparing = settleOutcome(prepareRecovery(device, recovery));
  const std::exception_ptr outside = (co_await preparing).error;
  if (outside) {
    failRecoveryOutsideTries(outside, recovery, deviceId);
    co_return;
  }
  if (!isRecoveryCurrent(recovery, deviceId)) co_return;

  std::exception_ptr lastFailure;
  for (int tryNumber = 1; tryNumber <= kEegRecoveryConnectTries; ++tryNumber) {
    if (!isRecoveryCurrent(recovery, deviceId)) co_return;
    // Cleared for each try, so a set flag afterwards means that a trigger struck during this very
    // try.
    state_->recoveryRerunRequested = false;
    const std::uint64_t operation = beginOperation();
    state_->stage.set(EegBleStage::reconnecting);

    auto trying = settleOutcome(runRecoveryTry(deviceId, recovery, operation));
    const auto tried = co_await trying;
    // True means there is nothing left to do, either because the try succeeded or because the
    // recovery is no longer current.
    if (tried.ok() && *tried.value) co_return;
    const std::exception_ptr failure = tried.error;

    // The stream request was dropped while the link was being restored. That is a stop and not a
    // failure, so no further try follows.
    if (isEegStreamStartCancelled(failure)) {
      endRecoveryAsStop();
      co_return;
    }
    lastFailure = failure;
    if (!isRecoveryCurrent(recovery, deviceId)) co_return;
    // Another operation took over.
    if (!isCurrent(operation) && !state_->recoveryRerunRequested) co_return;

    state_->errorMessage.set(l10n()(texts::kReconnectAttemptFailed) + errorText(failure));
    // Anything still waiting with the failed link's generation now sees that it is out of date.
    ++state_->linkGeneration;
    clearConnectionProfile();
    // The failed connection must be settled before the next try. If even that fails, further tries
    // are pointless and the failure is handled as one outside the tries.
    auto settling = settleOutcome(linkControl_->settleFailedConnection(deviceId));
    const auto settled = co_await settling;
    if (!settled.ok()) {
      failRecoveryOutsideTries(settled.error, recovery, deviceId);
      co_return;
    }
    if (!isRecoveryCurrent(recovery, deviceId)) co_return;
    state_->recoveryRerunRequested = false;
    // No pause after the last try; the next attempt has its own pause in prepareRecovery.
    if (tryNumber < kEegRecoveryConnectTries) co_await delay(kEegReconnectPolicy.retryDelay);
  }

  // Three failed tries: the completion step starts the next attempt.
  lastRecoveryReason_.set(lastFailure ? std::string(recovery_texts::kReconnectFailed) + ": " +
                                            errorText(lastFailure)
                                      : std::string(recovery_texts::kReconnectFailed));
  // Only asks for another attempt. finishRecoveryAttempt passes the reason above to
  // scheduleRecovery, which also decides whether any attempts are left.
  state_->recoveryRerunRequested = true;
  state_->stage.set(EegBleStage::reconnecting);
}

// Connects, prepares the device and, if a stream is wanted, restores the protocol and restarts it.
// After each wait the operation is checked before the recovery: a replaced operation fails the
// try, while an outdated recovery ends it quietly with true.
Future<bool> EegBleController::runRecoveryTry(std::string deviceId, std::uint64_t recovery,
                                              std::uint64_t operation) {
  auto self = shared_from_this();
  co_await linkControl_->connectAndWaitForReady(deviceId, operation);
  ensureCurrent(operation);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return true;
  co_await linkControl_->prepareConnectedDevice(deviceId, operation);
  ensureCurrent(operation);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return true;

  // The link alone was the goal, so the attempt count returns to 0 right away. With a stream, that
  // waits for publishMetrics to see it run stably.
  if (!state_->streamWanted) {
    state_->deviceStreamActive = false;
    reconnectAttempt_.set(0);
    lastRecoveryReason_.set("");
    state_->stage.set(EegBleStage::ready);
    state_->recoveryRerunRequested = false;
    co_return true;
  }

  // Captured before the restore, so that a stop or a newer stream request during the waits is
  // noticed and the stream is not started for the old one.
  const std::uint64_t request = state_->streamRequestGeneration;
  co_await restoreMeasurementProtocolAfterReconnect(request);
  ensureCurrent(operation);
  ensureStreamRequestCurrent(request);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return true;
  co_await stream_->startForOperation(operation, false, request);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return true;
  if (!state_->streamWanted) co_return true;
  if (isCurrent(operation)) {
    // The stage is starting; the first accepted sample makes it streaming.
    state_->recoveryRerunRequested = false;
    co_return true;
  }
  // A new trigger overtook the restart: this try failed.
  if (state_->recoveryRerunRequested) throw EegOperationCancelled();
  co_return true;
}

void EegBleController::endRecoveryAsStop() {
  state_->deviceStreamActive = false;
  reconnectAttempt_.set(0);
  lastRecoveryReason_.set("");
  // The stage becomes ready only while a link exists; otherwise it is left alone. The cleared flag
  // below keeps finishRecoveryAttempt from starting another attempt.
  if (isConnected()) state_->stage.set(EegBleStage::ready);
  state_->recoveryRerunRequested = false;
}

// Handles failures of preparation and settling. A dropped stream request ends as a stop, a timeout
// ends recovery altogether, and any other failure uses up this attempt and asks for the next.
void EegBleController::failRecoveryOutsideTries(const std::exception_ptr& failure,
                                                std::uint64_t recovery,
                                                const std::string& deviceId) {
  if (!isRecoveryCurrent(recovery, deviceId)) return;
  if (isEegStreamStartCancelled(failure)) {
    endRecoveryAsStop();
    return;
  }
  if (isEegTimeout(failure)) {
    // The plug-in is stuck: recovery stops for good and the device is released.
    state_->connectionWanted = false;
    state_->streamWanted = false;
    state_->recoveryRerunRequested = false;
    invalidatePendingOperations();
    clearConnectionProfile();
    // isRecoveryCurrent held, so the selected device is this one.
    state_->selectedDevice.set(std::nullopt);
    setError(texts::kRecoveryStopped, failure);
    return;
  }
  lastRecoveryReason_.set(std::string(recovery_texts::kRecoveryFailedPrefix) + errorText(failure));
  state_->recoveryRerunRequested = true;
}

Future<void> EegBleController::cleanupForRecovery(EegFoundDevice device) {
  auto self = shared_from_this();
  const std::string deviceId = device.deviceId;
  // Both ids are read first, because the connection profile they belong to is cleared at the end
  // of this clean-up.
  const auto serviceId = gatt_->uartServiceId();
  const auto notifyId = gatt_->notifyCharacteristicId();
  ++state_->linkGeneration;
  state_->deviceStreamActive = false;
  resetReconnectStreamSession();
  // Set for the whole clean-up. The failures of the awaited steps are collected and rethrown only
  // after the flag is cleared again.
  state_->linkClosing = true;

  std::exception_ptr timeout;
  if (serviceId && notifyId) {
    auto unsubscribing = settleOutcome(
        withBleTimeout(transport_->client().setNotificationMode(deviceId, *serviceId, *notifyId,
                                                                BleNotificationMode::disabled),
                       "reconnect notification cleanup"));
    const std::exception_ptr failure = (co_await unsubscribing).error;
    // A timeout is kept rather than thrown, so that the disconnect is still tried. Other
    // unsubscribe failures are only logged, since the link is about to be closed anyway.
    if (isEegTimeout(failure)) {
      timeout = failure;
    } else if (failure) {
      logLine("Unable to unsubscribe before EEG reconnect: " + errorText(failure));
    }
  }

  auto disabling = settleOutcome(link_->disableNotifications());
  const std::exception_ptr raised = (co_await disabling).error;
  // When disabling notifications fails, the disconnect is skipped and that failure is passed on at
  // the end.
  if (!raised) {
    // Must come before the disconnect. The event it causes would otherwise look like an unexpected
    // loss and trigger another recovery.
    linkControl_->ignoreNextDisconnect(deviceId);
    auto disconnecting = settleOutcome(
        withBleTimeout(transport_->client().disconnect(deviceId), "reconnect disconnect"));
    const std::exception_ptr failure = (co_await disconnecting).error;
    if (isEegTimeout(failure)) {
      if (!timeout) timeout = failure;
    } else if (failure && !isDisconnectedBleError(failure)) {
      logLine("Unable to disconnect before EEG reconnect: " + errorText(failure));
    }
  }
  clearConnectionProfile();
  state_->linkClosing = false;
  // The timeout goes first because it weighs more: failRecoveryOutsideTries stops for good on it,
  // while another failure merely leads to the next attempt.
  if (timeout) std::rethrow_exception(timeout);
  if (raised) std::rethrow_exception(raised);
}

Future<void> EegBleController::finishExhaustedRecovery(EegFoundDevice device,
                                                       std::uint64_t recovery, std::string reason) {
  auto self = shared_from_this();
  co_await linkControl_->disconnect(device);
  // isRecoveryCurrent would not work here, since connectionWanted is already false. The generation
  // alone shows whether something newer took over during the disconnect.
  if (state_->isShuttingDown || recovery != state_->recoveryGeneration) co_return;
  state_->stage.set(EegBleStage::error);
  const std::string message = reason + "\n" + l10n()(texts::kAttemptsExhausted);
  state_->errorMessage.set(message);
  // Also fails a measurement start that may still be waiting, with the same text the operator
  // sees.
  failMeasurementStart(std::make_exception_ptr(StateError(message)));
}

// Waits for the stop first and then for the recovery, ignoring how either ended, and only then
// puts the stage back.
Future<void> EegBleController::waitForStoppedRecovery(std::optional<Future<void>> recovery,
                                                      std::optional<Future<void>> stop) {
  auto self = shared_from_this();
  if (stop) {
    Future<void> settled = settledView(*stop);
    co_await settled;
  }
  if (recovery) {
    Future<void> settled = settledView(*recovery);
    co_await settled;
  }
  state_->deviceStreamActive = false;
  const auto stage = state_->stage.get();
  // A disconnect in progress or an error must stay visible, so ready does not overwrite those two
  // stages.
  if (isConnected() && stage != EegBleStage::disconnecting && stage != EegBleStage::error) {
    state_->stage.set(EegBleStage::ready);
  }
}

}  // namespace sm
