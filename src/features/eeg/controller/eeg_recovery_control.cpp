/*
 * Brings a lost link back in counted attempts and winds the controller down at shutdown.
 * scheduleRecovery puts one attempt at a time in task_; runRecovery waits for older work, cleans
 * the link up and makes its connect tries, and finishRecoveryAttempt frees the slot and schedules
 * the next attempt if recoveryRerunRequested is set. Two counters in the shared state guard this:
 * recoveryGeneration tells whether an attempt still counts, the operation generation whether a
 * single try does. Both can change during any suspension, so they are checked again after the
 * waits.
 */
#include "features/eeg/controller/eeg_recovery_control.h"

#include "core/call_outcome.h"
#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"
#include "features/eeg/controller/eeg_reconnect_policy.h"
#include "features/eeg/controller/eeg_stream_supervision.h"

namespace sm {

namespace recovery_texts = eeg_recovery_texts;
namespace texts = eeg_ble_texts;

namespace {

// Completes when the future completes in any way.
Future<void> settledView(Future<void> future) {
  // The outcome is dropped on purpose: callers need to know that the work has ended, and its
  // failure belongs to whoever started it.
  auto settling = settleOutcome(std::move(future));
  co_await settling;
}

}  // namespace

std::shared_ptr<EegRecoveryControl> EegRecoveryControl::create(Context context, Hooks hooks) {
  return std::make_shared<EegRecoveryControl>(Passkey{}, std::move(context), std::move(hooks));
}

EegRecoveryControl::EegRecoveryControl(Passkey, Context context, Hooks hooks)
    : context_(std::move(context)), hooks_(std::move(hooks)), state_(*context_.state) {}

void EegRecoveryControl::resetForConnect() {
  // An attempt still running holds the older number, so its next isRecoveryCurrent check fails and
  // it ends without touching the new connect.
  ++state_.recoveryGeneration;
  state_.recoveryRerunRequested = false;
  reconnectAttempt_.set(0);
  lastRecoveryReason_.set("");
}

void EegRecoveryControl::markStable() {
  reconnectAttempt_.set(0);
  lastRecoveryReason_.set("");
}

void EegRecoveryControl::ensureCurrent(std::uint64_t operation) const {
  if (!state_.isCurrent(operation)) throw EegOperationCancelled();
}

// ---------------------------------------------------------------------------------------------
// Automatic recovery

bool EegRecoveryControl::isRecoveryCurrent(std::uint64_t recovery,
                                           const std::string& deviceId) const {
  // The device id is compared as well as the generation, so an attempt stops when the selection is
  // dropped or moves to another headset.
  const auto& selected = state_.selectedDevice.get();
  return !state_.isShuttingDown && state_.connectionWanted &&
         recovery == state_.recoveryGeneration && selected && selected->deviceId == deviceId;
}

void EegRecoveryControl::scheduleRecovery(const std::string& reason) {
  if (state_.isShuttingDown || !state_.connectionWanted) return;
  const auto device = state_.selectedDevice.get();
  if (!device) return;
  lastRecoveryReason_.set(reason);
  state_.errorMessage.set(reason);

  // A trigger during a running attempt fails its current try; the attempt goes on.
  if (task_) {
    // The flag tells runRecovery why its operation went stale: with it set the try is repeated,
    // without it another operation has taken over and the attempt ends.
    state_.recoveryRerunRequested = true;
    state_.stage.set(EegBleStage::reconnecting);
    context_.link->invalidatePendingOperations();
    hooks_.cancelStreamTimers();
    return;
  }

  std::weak_ptr<EegRecoveryControl> weak = weak_from_this();
  // The count goes up before an attempt runs, so counts 0 to 4 start attempts 1 to 5 and a trigger
  // at count 5 falls through to giving up. markStable, a new connect, a stop or a recovery without
  // a stream sets it back to 0.
  if (reconnectAttempt_.get() < kEegReconnectPolicy.maxAttempts) {
    const std::uint64_t recovery = ++state_.recoveryGeneration;
    reconnectAttempt_.set(reconnectAttempt_.get() + 1);
    state_.recoveryRerunRequested = false;
    state_.stage.set(EegBleStage::reconnecting);
    context_.link->invalidatePendingOperations();
    hooks_.cancelStreamTimers();
    auto task = runRecovery(*device, recovery);
    task_ = task;
    const std::string deviceId = device->deviceId;
    // The attempt's one settle step; it runs also when the attempt's work is lost for good.
    releaseWhenSettled(task, [weak, task, recovery, deviceId] {
      if (auto self = weak.lock()) self->finishRecoveryAttempt(task, recovery, deviceId);
    });
    return;
  }

  // Every attempt is used up: give the link up.
  state_.connectionWanted = false;
  // With both wishes cleared, later triggers return at the top of scheduleRecovery, so nothing
  // restarts while the link is being closed.
  state_.streamWanted = false;
  state_.beginOperation();
  const std::uint64_t recovery = ++state_.recoveryGeneration;
  hooks_.cancelStreamTimers();
  state_.stage.set(EegBleStage::disconnecting);
  auto task = finishExhaustedRecovery(*device, recovery, reason);
  task_ = task;
  releaseWhenSettled(task, [weak, task] {
    auto self = weak.lock();
    if (self && self->task_ && *self->task_ == task) self->task_.reset();
  });
}

void EegRecoveryControl::finishRecoveryAttempt(const Future<void>& task, std::uint64_t recovery,
                                               const std::string& deviceId) {
  // A task that no longer owns the slot must not clear it or use up the rerun flag of its
  // successor.
  if (task_ && !(*task_ == task)) return;
  task_.reset();
  if (task.hasError()) {
    logLine("EEG recovery attempt ended with an error: " + errorText(task.error()));
  }
  // Read before the flag is cleared below. A rerun asked for by an attempt that has since been
  // superseded is dropped.
  const bool again = state_.recoveryRerunRequested && isRecoveryCurrent(recovery, deviceId);
  std::string next = lastRecoveryReason_.get();
  if (next.empty()) next = std::string(recovery_texts::kRecoveryInterrupted);
  state_.recoveryRerunRequested = false;
  if (!again) return;
  // After the current event, so the finished task is gone before the next one starts.
  std::weak_ptr<EegRecoveryControl> weak = weak_from_this();
  EventLoop::current().postMicrotask([weak, next] {
    // scheduleRecovery checks the wish, the selection and the count afresh, so this leads to the
    // next attempt, to giving up, or to nothing.
    if (auto self = weak.lock()) self->scheduleRecovery(next);
  });
}

Future<void> EegRecoveryControl::awaitRecoveryDependency(std::optional<Future<void>> task,
                                                         std::string label) {
  const auto self = holdStep();
  if (!task) co_return;
  const std::string message =
      std::string(recovery_texts::kDependencyTimeoutPrefix) + label + " task";
  // Only the wait is bounded, and a failure of the task itself counts as finished. The time-out
  // leaves as an exception and ends the preparation before any clean-up.
  Future<void> bounded = withTimeout(settledView(*task), kEegRecoveryDependencyBound, [message] {
    return std::make_exception_ptr(TimeoutError(message, kEegRecoveryDependencyBound));
  });
  co_await bounded;
}

// Waits from the innermost write outwards to the platform connect, then for the client calls to
// fall idle, and only then cleans up. Each task is looked up when its turn comes, so one begun
// during an earlier wait is still seen. A stale recovery returns normally, which leaves the caller
// to check again.
Future<void> EegRecoveryControl::prepareRecovery(EegFoundDevice device, std::uint64_t recovery) {
  const auto self = holdStep();
  const std::string deviceId = device.deviceId;
  co_await awaitRecoveryDependency(context_.stream->startWriteTask(), "native start write");
  co_await awaitRecoveryDependency(context_.stream->startCommandTask(), "start write");
  co_await awaitRecoveryDependency(context_.stream->startTask(), "stream start");
  co_await awaitRecoveryDependency(context_.link->connectTask(), "connection");
  co_await awaitRecoveryDependency(context_.link->platformConnectTask(), "platform connect");
  Future<void> idle = context_.nativeCalls->awaitIdle();
  co_await idle;
  if (!isRecoveryCurrent(recovery, deviceId)) co_return;
  co_await cleanupForRecovery(device);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return;
  co_await delay(kEegReconnectPolicy.retryDelay);
}

Future<void> EegRecoveryControl::runRecovery(EegFoundDevice device, std::uint64_t recovery) {
  const auto self = holdStep();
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
    // A trigger from before this try is answered by the try itself; only one that arrives from
    // here on may mark it as overtaken.
    state_.recoveryRerunRequested = false;
    // Each try has its own operation number, so late results of an earlier try fail ensureCurrent
    // instead of acting on this one.
    const std::uint64_t operation = state_.beginOperation();
    state_.stage.set(EegBleStage::reconnecting);

    auto trying = settleOutcome(runRecoveryTry(deviceId, recovery, operation));
    const auto tried = co_await trying;
    // True means that nothing is left to do: the try succeeded, or the recovery was superseded
    // during it.
    if (tried.ok() && *tried.value) co_return;
    const std::exception_ptr failure = tried.error;

    // Tested before the staleness checks, so a cancelled stream start always resets the attempt
    // count and is never retried.
    if (isEegStreamStartCancelled(failure)) {
      endRecoveryAsStop();
      co_return;
    }
    lastFailure = failure;
    if (!isRecoveryCurrent(recovery, deviceId)) co_return;
    // Another operation took over.
    if (!state_.isCurrent(operation) && !state_.recoveryRerunRequested) co_return;

    state_.errorMessage.set(context_.l10n()(texts::kReconnectAttemptFailed) + errorText(failure));
    // Raised before the profile goes, so the number already differs when the old link's parts are
    // torn down.
    ++state_.linkGeneration;
    hooks_.clearConnectionProfile();
    auto settling = settleOutcome(context_.link->settleFailedConnection(deviceId));
    const auto settled = co_await settling;
    // If the failed connection can't be settled, the remaining tries are skipped, because a
    // platform connect might still be running under the next one.
    if (!settled.ok()) {
      failRecoveryOutsideTries(settled.error, recovery, deviceId);
      co_return;
    }
    if (!isRecoveryCurrent(recovery, deviceId)) co_return;
    // Triggers that came in while the failed link was being settled concern that link, so they
    // don't count against the next try.
    state_.recoveryRerunRequested = false;
    // Three tries have two pauses of one second between them; the last failure goes straight to
    // the completion step.
    if (tryNumber < kEegRecoveryConnectTries) co_await delay(kEegReconnectPolicy.retryDelay);
  }

  // Three failed tries: the completion step starts the next attempt.
  lastRecoveryReason_.set(lastFailure ? std::string(recovery_texts::kReconnectFailed) + ": " +
                                            errorText(lastFailure)
                                      : std::string(recovery_texts::kReconnectFailed));
  // finishRecoveryAttempt reads this flag. If every attempt ends here, five attempts of three
  // tries make 15 tries before the link is given up.
  state_.recoveryRerunRequested = true;
  state_.stage.set(EegBleStage::reconnecting);
}

// Returns true when done or when the recovery is stale, and throws when the try failed. After the
// connect and the preparation the operation is checked first, so an overtaken try throws and
// runRecovery decides whether to repeat it.
Future<bool> EegRecoveryControl::runRecoveryTry(std::string deviceId, std::uint64_t recovery,
                                                std::uint64_t operation) {
  const auto self = holdStep();
  co_await context_.link->connectAndWaitForReady(deviceId, operation);
  ensureCurrent(operation);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return true;
  co_await context_.link->prepareConnectedDevice(deviceId, operation);
  ensureCurrent(operation);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return true;

  // Without a wanted stream the prepared link is the whole goal, so the count returns to 0 here.
  // With a stream it is kept, so a restart that soon stalls again still moves towards the limit.
  if (!state_.streamWanted) {
    state_.deviceStreamActive = false;
    reconnectAttempt_.set(0);
    lastRecoveryReason_.set("");
    state_.stage.set(EegBleStage::ready);
    state_.recoveryRerunRequested = false;
    co_return true;
  }

  // Taken before the protocol is restored, so a stream request that changes during that wait is
  // noticed before the start is sent.
  const std::uint64_t request = state_.streamRequestGeneration;
  co_await hooks_.restoreProtocol(request);
  ensureCurrent(operation);
  context_.stream->ensureStreamRequestCurrent(request);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return true;
  co_await context_.stream->startForOperation(operation, false, request);
  if (!isRecoveryCurrent(recovery, deviceId)) co_return true;
  if (!state_.streamWanted) co_return true;
  // The start can return after its operation has gone stale. If a trigger caused that, the try
  // throws and is repeated; otherwise another operation owns the state now and the attempt ends
  // quietly.
  if (state_.isCurrent(operation)) {
    // The stage is starting; the first accepted sample makes it streaming.
    state_.recoveryRerunRequested = false;
    co_return true;
  }
  // A new trigger overtook the restart: this try failed.
  if (state_.recoveryRerunRequested) throw EegOperationCancelled();
  co_return true;
}

void EegRecoveryControl::endRecoveryAsStop() {
  state_.deviceStreamActive = false;
  reconnectAttempt_.set(0);
  lastRecoveryReason_.set("");
  // Without a link the stage stays as it is, since ready would promise a connection that isn't
  // there.
  if (hooks_.isConnected()) state_.stage.set(EegBleStage::ready);
  state_.recoveryRerunRequested = false;
}

void EegRecoveryControl::failRecoveryOutsideTries(const std::exception_ptr& failure,
                                                  std::uint64_t recovery,
                                                  const std::string& deviceId) {
  // A superseded attempt must not write its failure over the state of whatever replaced it.
  if (!isRecoveryCurrent(recovery, deviceId)) return;
  if (isEegStreamStartCancelled(failure)) {
    endRecoveryAsStop();
    return;
  }
  if (isEegTimeout(failure)) {
    // The plug-in is stuck: recovery stops for good and the device is released.
    state_.connectionWanted = false;
    state_.streamWanted = false;
    state_.recoveryRerunRequested = false;
    context_.link->invalidatePendingOperations();
    hooks_.clearConnectionProfile();
    // isRecoveryCurrent held, so the selected device is this one.
    state_.selectedDevice.set(std::nullopt);
    hooks_.setError(texts::kRecoveryStopped, failure);
    return;
  }
  lastRecoveryReason_.set(std::string(recovery_texts::kRecoveryFailedPrefix) + errorText(failure));
  // Any other failure costs one attempt: the completion step schedules the next, which counts
  // towards the limit as usual.
  state_.recoveryRerunRequested = true;
}

// Takes the old link down as far as it can. Time-outs are held back and raised only at the end, so
// the profile is cleared and linkClosing is reset first; other failures of the unsubscribe and the
// disconnect don't stop the recovery.
Future<void> EegRecoveryControl::cleanupForRecovery(EegFoundDevice device) {
  const auto self = holdStep();
  const std::string deviceId = device.deviceId;
  // Both ids are read before clearConnectionProfile drops the GATT link they come from; if either
  // is missing there is nothing to unsubscribe.
  const auto serviceId = context_.gatt->uartServiceId();
  const auto notifyId = context_.gatt->notifyCharacteristicId();
  ++state_.linkGeneration;
  state_.deviceStreamActive = false;
  hooks_.resetReconnectStreamSession();
  // Stays set across the waits below. The calls are wrapped in settleOutcome so that a failing one
  // can't leave the function with the flag still set.
  state_.linkClosing = true;

  std::exception_ptr timeout;
  if (serviceId && notifyId) {
    auto unsubscribing = settleOutcome(
        withEegBleTimeout(*context_.nativeCalls,
                          context_.transport->client().setNotificationMode(
                              deviceId, *serviceId, *notifyId, BleNotificationMode::disabled),
                          "reconnect notification cleanup"));
    const std::exception_ptr failure = (co_await unsubscribing).error;
    if (isEegTimeout(failure)) {
      timeout = failure;
    } else if (failure) {
      logLine("Unable to unsubscribe before EEG reconnect: " + errorText(failure));
    }
  }

  auto disabling = settleOutcome(context_.serviceLink->disableNotifications());
  const std::exception_ptr raised = (co_await disabling).error;
  // When the service link fails to switch its notifications off, the disconnect is skipped, but
  // the profile is still cleared before that error is raised.
  if (!raised) {
    // Opened before the disconnect call, because the event it causes would otherwise look like a
    // newly lost link and trigger another recovery.
    context_.link->ignoreNextDisconnect(deviceId);
    auto disconnecting = settleOutcome(
        withEegBleTimeout(*context_.nativeCalls, context_.transport->client().disconnect(deviceId),
                          "reconnect disconnect"));
    const std::exception_ptr failure = (co_await disconnecting).error;
    if (isEegTimeout(failure)) {
      // The first time-out is the one reported; a later one adds nothing to the decision to stop.
      if (!timeout) timeout = failure;
    } else if (failure && !isDisconnectedBleError(failure)) {
      logLine("Unable to disconnect before EEG reconnect: " + errorText(failure));
    }
  }
  hooks_.clearConnectionProfile();
  state_.linkClosing = false;
  // A time-out goes before the service link's error, since failRecoveryOutsideTries gives up on a
  // time-out but retries after other failures.
  if (timeout) std::rethrow_exception(timeout);
  if (raised) std::rethrow_exception(raised);
}

Future<void> EegRecoveryControl::finishExhaustedRecovery(EegFoundDevice device,
                                                         std::uint64_t recovery,
                                                         std::string reason) {
  const auto self = holdStep();
  co_await context_.link->disconnect(device);
  // isRecoveryCurrent can't be used here because connectionWanted is already false. The bare
  // generation check still notices a new connect made during the disconnect, whose stage must not
  // turn into error.
  if (state_.isShuttingDown || recovery != state_.recoveryGeneration) co_return;
  state_.stage.set(EegBleStage::error);
  const std::string message = reason + "\n" + context_.l10n()(texts::kAttemptsExhausted);
  state_.errorMessage.set(message);
  // A measurement start still waiting for the stream fails with the same two-part message the
  // operator sees.
  hooks_.failMeasurementStart(std::make_exception_ptr(StateError(message)));
}

Future<void> EegRecoveryControl::waitForStoppedRecovery(std::optional<Future<void>> stop) {
  const auto self = holdStep();
  // Copied before the first wait, because the completion step may empty task_ while the stop is
  // still being awaited.
  const std::optional<Future<void>> recovery = task_;
  if (stop) {
    Future<void> settled = settledView(*stop);
    co_await settled;
  }
  if (recovery) {
    Future<void> settled = settledView(*recovery);
    co_await settled;
  }
  state_.deviceStreamActive = false;
  const auto stage = state_.stage.get();
  // Ready is set only over a live link, and never over a disconnect in progress or an error
  // already shown.
  if (hooks_.isConnected() && stage != EegBleStage::disconnecting && stage != EegBleStage::error) {
    state_.stage.set(EegBleStage::ready);
  }
}

// ---------------------------------------------------------------------------------------------
// Shutdown

Future<void> EegRecoveryControl::shutdown() {
  // Later calls share the first call's future, so the shutdown steps run once.
  if (shutdown_) return *shutdown_;
  // These changes come before the first wait of the shutdown, so a running attempt finds itself
  // stale at its next check and a new trigger is refused.
  state_.isShuttingDown = true;
  state_.connectionWanted = false;
  state_.streamWanted = false;
  ++state_.recoveryGeneration;
  state_.recoveryRerunRequested = false;
  context_.link->invalidatePendingOperations();
  shutdown_ = performShutdown();
  return *shutdown_;
}

Future<std::exception_ptr> EegRecoveryControl::awaitDuringShutdown(std::optional<Future<void>> task,
                                                                   std::string what, Micros bound) {
  const auto self = holdStep();
  if (!task) co_return nullptr;
  // The failure is returned, not thrown, so one stuck task can't keep the later shutdown steps
  // from running. Null means finished or nothing to wait for. Time-outs are logged here, which is
  // why callers log only other failures.
  auto waiting = settleOutcome(boundedWait(*task, bound, kEegBleTimeoutPrefix, "shutdown " + what));
  const auto waited = co_await waiting;
  if (isEegTimeout(waited.error)) {
    logLine("EEG shutdown gave up waiting for the " + what + ": " + errorText(waited.error));
  }
  co_return waited.error;
}

Future<void> EegRecoveryControl::performShutdown() {
  const auto self = holdStep();
  context_.scanner->cancelEnd();

  // A recording is finished and saved before the link goes; otherwise a headset still told to
  // stream is told to stop.
  if (hooks_.isRecordingOwed()) {
    auto waiting =
        awaitDuringShutdown(hooks_.stopMeasurement(), "measurement stop", kEegShutdownStopBound);
    const std::exception_ptr failure = co_await waiting;
    if (failure && !isEegTimeout(failure)) {
      logLine("Unable to finalize EEG measurement during shutdown: " + errorText(failure));
    }
  } else if (context_.stream->stopTask() || state_.deviceStreamActive) {
    auto waiting =
        awaitDuringShutdown(context_.stream->stop(), "stream stop", kEegShutdownStopBound);
    const std::exception_ptr failure = co_await waiting;
    if (failure && !isEegTimeout(failure)) {
      logLine("Unable to finish EEG stream during shutdown: " + errorText(failure));
    }
  }

  if (state_.selectedDevice.get()) state_.stage.set(EegBleStage::disconnecting);
  hooks_.cancelStreamTimers();

  // The recovery is awaited before the disconnect, so that both don't work on the link at once.
  co_await awaitDuringShutdown(task_, "recovery", kEegShutdownWaitBound);
  co_await awaitDuringShutdown(context_.scanner->platformStop(), "scan stop",
                               kEegShutdownWaitBound);
  // Read again after the waits, because a recovery that ended meanwhile may have dropped the
  // selection.
  if (const auto selected = state_.selectedDevice.get()) {
    co_await context_.link->disconnect(*selected);
  }
  co_await awaitDuringShutdown(context_.link->connectTask(), "connect", kEegShutdownWaitBound);
  // Called without failOnTimeout, so a platform connect that never ends doesn't raise here and the
  // shutdown goes on.
  co_await context_.link->awaitPlatformConnectTask();
  co_await awaitDuringShutdown(context_.stream->startTask(), "stream start", kEegShutdownWaitBound);

  // The session closes last, once the waits for its users have ended or run out; a failure is
  // logged and the shutdown still completes normally.
  auto closing = settleOutcome(hooks_.closeSession());
  const auto closed = co_await closing;
  if (!closed.ok()) {
    logLine("Unable to shut the EEG session controller down: " + errorText(closed.error));
  }
}

}  // namespace sm
