/*
 * Starts and stops the headset's sample stream through start and stop commands. A start passes a
 * gate, takes a request number and an operation number, writes the start command and repeats it on
 * a timer until stream frames arrive or the attempts run out. A stop withdraws the request, lets a
 * pending start write finish, then asks for a graceful stop and falls back to a plain one. Because
 * either side can overtake the other at a suspension, the start path checks both numbers again
 * after its waits. Running starts, stops and start commands are held, so a repeated call joins the
 * one under way.
 */
#include "features/eeg/controller/eeg_stream_control.h"

#include "core/call_outcome.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/number_text.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"
#include "features/eeg/controller/eeg_stream_supervision.h"

namespace sm {

namespace texts = eeg_ble_texts;

std::shared_ptr<EegStreamControl> EegStreamControl::create(Context context, Hooks hooks) {
  return std::make_shared<EegStreamControl>(Passkey{}, std::move(context), std::move(hooks));
}

EegStreamControl::EegStreamControl(Passkey, Context context, Hooks hooks)
    : context_(std::move(context)), hooks_(std::move(hooks)), state_(*context_.state) {}

EegStreamControl::~EegStreamControl() {
  startResendTimer_.cancel();
}

bool EegStreamControl::canStart() const {
  // A start write in flight is counted among the native calls.
  return state_.stage.get() == EegBleStage::ready && context_.nativeCalls->count() == 0;
}

bool EegStreamControl::canStop() const {
  // A stop that did not reach the headset may be repeated from any stage.
  if (state_.deviceStreamActive) return true;
  switch (state_.stage.get()) {
    case EegBleStage::starting:
    case EegBleStage::streaming:
    case EegBleStage::stalled:
      return true;
    // During a reconnect there may be no stream to end, only the wish to restart it, so a stop
    // makes sense only while that wish stands.
    case EegBleStage::reconnecting:
      return state_.streamWanted;
    default:
      return false;
  }
}

void EegStreamControl::ensureStreamRequestCurrent(std::uint64_t streamRequest) const {
  // Throws, so a start whose request was withdrawn fails for its caller with a cancellation; a
  // start overtaken by a newer operation returns quietly instead.
  if (!state_.streamWanted || streamRequest != state_.streamRequestGeneration) {
    throw EegStreamStartCancelled();
  }
}

void EegStreamControl::cancelStartResend() {
  startResendTimer_.cancel();
  startResendTimer_ = TimerHandle();
}

void EegStreamControl::resetSessionFigures(bool fresh) {
  reconnectedStreamStartedAt_.reset();
  startCommandAttempts_.set(0);
  // A restart after a reconnect goes no further: it keeps the session's start time and
  // graceful-stop results, and only the write count and the reconnect time begin again.
  if (!fresh) return;
  streamStartedAt_ = 0;
  // A headset that answers a graceful stop starts each session unconfirmed; an older one has
  // nothing to confirm.
  if (hooks_.protocolVersion() >= 2) {
    graceful_.confirmed = false;
    graceful_.boundaryVerified = false;
  } else {
    graceful_.confirmed.reset();
    graceful_.boundaryVerified.reset();
  }
  graceful_.endExclusiveSampleIndex.reset();
  graceful_.firmwareDropCount.reset();
}

// ---------------------------------------------------------------------------------------------
// Start

Future<void> EegStreamControl::start(std::optional<int> channelMask) {
  // The second caller gets the running start's future, and its own channel mask is not applied.
  if (const auto& running = start_.task()) return *running;
  return start_.hold(runStart(channelMask));
}

Future<bool> EegStreamControl::awaitStartGate() {
  const auto self = holdStep();
  // A ready link whose gate is closed only by a BLE call of its own (an IMU switch, a power
  // read) opens again when that call answers: the start waits for it instead of being dropped.
  // The wait is bounded; a call that hangs keeps the gate closed.
  if (!state_.isShuttingDown && state_.stage.get() == EegBleStage::ready &&
      context_.nativeCalls->count() > 0) {
    auto quiet = settleOutcome(context_.nativeCalls->awaitIdle());
    co_await quiet;
  }
  // Everything is tested again here, since the stage, the target or shutdown may have changed
  // during the wait. False makes runStart end without an error.
  co_return !state_.isShuttingDown && hooks_.commandTarget().has_value() && canStart();
}

Future<void> EegStreamControl::runStart(std::optional<int> channelMask) {
  const auto self = holdStep();
  // A stop asked for while the start waits for the gate wins.
  const std::uint64_t requestBefore = state_.streamRequestGeneration;
  auto gate = awaitStartGate();
  if (!co_await gate || state_.streamRequestGeneration != requestBefore) co_return;
  state_.streamWanted = true;
  // The number ties later steps to this request. If this start holds 5 and a stop raises the count
  // to 6, the start stays cancelled even if a newer start sets streamWanted again.
  const std::uint64_t streamRequest = ++state_.streamRequestGeneration;
  const std::uint64_t operation = state_.beginOperation();
  co_await hooks_.probeProtocol(operation);
  if (!state_.isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  if (channelMask) {
    co_await hooks_.applyChannelMask(*channelMask);
    if (!state_.isCurrent(operation)) co_return;
    ensureStreamRequestCurrent(streamRequest);
  }
  co_await startForOperation(operation, true, streamRequest);
}

// Expects an operation and a stream request that are already current. With fresh false the stream
// clock keeps its elapsed time, so the session's timeline goes on across a reconnect.
Future<void> EegStreamControl::startForOperation(std::uint64_t operation, bool fresh,
                                                 std::uint64_t streamRequest) {
  const auto self = holdStep();
  if (!state_.isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  Stopwatch& clock = *context_.streamClock;
  hooks_.resetSession(fresh);
  if (fresh) {
    clock.stop();
    clock.reset();
  }
  clock.start();
  // Stays false until a start write has landed, so a stop during the delay below has no running
  // stream to end.
  state_.deviceStreamActive = false;
  state_.stage.set(EegBleStage::starting);

  co_await delay(kEegFirstStartWriteDelay);
  if (!state_.isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  // Taken after the delay, so the pause before the first write is not counted as streaming time. A
  // reconnect attempt above zero also records it as the reconnected stream's start.
  streamStartedAt_ = clock.elapsedMicros();
  if (hooks_.reconnectAttempt() > 0) reconnectedStreamStartedAt_ = streamStartedAt_;
  context_.channel->discardHeld();
  context_.intake->clearStartErrors();

  co_await sendStartCommand(operation, streamRequest);
  if (!state_.isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  // The timer is set up only after the first write has ended, whether it succeeded or failed with
  // attempts left. The callback holds a weak pointer, so a running timer does not keep this object
  // alive.
  startResendTimer_.cancel();
  std::weak_ptr<EegStreamControl> weak = weak_from_this();
  startResendTimer_ =
      EventLoop::current().startPeriodic(kEegStartResendPeriod, [weak, operation, streamRequest] {
        if (auto control = weak.lock()) control->onStartResendTick(operation, streamRequest);
      });
}

void EegStreamControl::onStartResendTick(std::uint64_t operation, std::uint64_t streamRequest) {
  // One unmet condition ends the timer for good: an overtaken operation, a withdrawn request, a
  // first stream frame or a used-up write count.
  if (state_.isCurrent(operation) && state_.streamWanted &&
      streamRequest == state_.streamRequestGeneration &&
      context_.intake->counters().streamFrameCount == 0 &&
      startCommandAttempts_.get() < kEegMaxStartWrites) {
    // The future is dropped on purpose to keep the tick from waiting; runStartCommand itself
    // records a failed write.
    sendStartCommand(operation, streamRequest);
    return;
  }
  cancelStartResend();
}

Future<void> EegStreamControl::sendStartCommand(std::uint64_t operation,
                                                std::uint64_t streamRequest) {
  // A tick that falls into a slow write joins it, so writes do not pile up and the attempt count
  // does not rise.
  if (const auto& running = startCommand_.task()) return *running;
  return startCommand_.hold(runStartCommand(operation, streamRequest));
}

// Runs as one tracked call, so the native call count also covers a stop sent as follow-up. The
// write may land long after its caller stopped waiting, hence the checks of link, operation and
// request afterwards.
Future<void> EegStreamControl::writeStartAndFollowUp(EegCommandTarget target,
                                                     std::uint64_t operation,
                                                     std::uint64_t streamRequest) {
  const auto self = holdStep();
  const BleBytes command{EegDeviceProfile::startStreamingCommand};
  Future<void> write = context_.transport->client().write(
      target.deviceId, target.serviceId, target.characteristicId, command, target.writeProperty);
  co_await write;
  if (state_.linkGeneration == target.linkGeneration && state_.isCurrent(operation) &&
      state_.streamWanted && streamRequest == state_.streamRequestGeneration) {
    state_.deviceStreamActive = true;
  } else if (state_.stage.get() != EegBleStage::reconnecting) {
    // The start landed after its request was abandoned: the headset must not stream unasked.
    auto stopping = settleOutcome(sendStopCommandTo(target, false));
    const auto stopped = co_await stopping;
    if (!stopped.ok()) logLine("Unable to send EEG stop command: " + errorText(stopped.error));
  }
}

// Makes one counted start write and sorts its failure: cancelled or overtaken ends quietly, a
// time-out gives the link up, another error is left to the resend timer until the last attempt.
Future<void> EegStreamControl::runStartCommand(std::uint64_t operation,
                                               std::uint64_t streamRequest) {
  const auto self = holdStep();
  if (!state_.isCurrent(operation)) co_return;
  ensureStreamRequestCurrent(streamRequest);
  const auto target = hooks_.commandTarget();
  if (!target) co_return;
  startCommandAttempts_.set(startCommandAttempts_.get() + 1);

  // The write is held apart from the bounded wait on it. When that wait times out the write is
  // still pending, and stopForOperation can find it here and wait for it.
  Future<void> write = startWrite_.hold(
      context_.nativeCalls->track(writeStartAndFollowUp(*target, operation, streamRequest)));
  auto writing = settleOutcome(waitForEegBleTimeout(write, "start command write"));
  const std::exception_ptr failure = (co_await writing).error;
  if (!failure) co_return;
  if (isEegStreamStartCancelled(failure) || !state_.isCurrent(operation)) co_return;
  const auto& l10n = context_.l10n();
  state_.errorMessage.set(l10n(texts::kStartCommandNotSent) + errorText(failure));
  // A time-out leads to neither a resend nor a recovery: both wishes are cleared before the
  // pending operations are invalidated and the error is shown.
  if (isEegTimeout(failure)) {
    state_.connectionWanted = false;
    state_.streamWanted = false;
    hooks_.invalidatePendingOperations();
    hooks_.setError(texts::kStartCommandTimedOut, failure);
    co_return;
  }
  // Earlier failures return normally, so startForOperation goes on to set up the timer and its
  // next tick tries again.
  if (startCommandAttempts_.get() < kEegMaxStartWrites) co_return;
  if (state_.connectionWanted && state_.streamWanted) {
    state_.stage.set(EegBleStage::stalled);
    hooks_.scheduleRecovery(std::string(eeg_recovery_texts::kStartCommandFailedPrefix) +
                            errorText(failure));
    co_return;
  }
  hooks_.setError(texts::kStartCommandFailed, failure);
}

// ---------------------------------------------------------------------------------------------
// Stop

Future<void> EegStreamControl::stop() {
  if (const auto& running = stop_.task()) return *running;
  return stop_.hold(runStop());
}

// Withdraws the request first, then picks one of three ways: stop a restart made by the recovery,
// wait for a recovery that has not restarted the stream, or stop directly.
Future<void> EegStreamControl::runStop() {
  const auto self = holdStep();
  state_.streamWanted = false;
  ++state_.streamRequestGeneration;
  // Ends a measurement start or a channel wait still in progress with a cancellation, so neither
  // holds out for an answer to a withdrawn request.
  hooks_.failMeasurementStart(std::make_exception_ptr(EegStreamStartCancelled()));
  context_.channel->cancel(std::make_exception_ptr(EegStreamStartCancelled()));
  // During a recovery the recovery owns the link: it sees the dropped request at its next check
  // and does not restart the stream; a restart already under way is stopped here.
  const auto recovery = hooks_.recoveryTask();
  if (recovery && state_.stage.get() == EegBleStage::starting) {
    // The new operation overtakes the recovery's restart. The stop is already under way when it is
    // handed over, so one wait covers both it and the recovery.
    const std::uint64_t operation = state_.beginOperation();
    Future<void> stopping = stopForOperation(operation);
    Future<void> waited = hooks_.waitForStoppedRecovery(stopping);
    co_await waited;
    co_return;
  }
  if (recovery || state_.stage.get() == EegBleStage::reconnecting) {
    cancelStartResend();
    Future<void> waited = hooks_.waitForStoppedRecovery(std::nullopt);
    co_await waited;
    co_return;
  }
  if (canStop()) {
    const std::uint64_t operation = state_.beginOperation();
    co_await stopForOperation(operation);
  }
}

// Waits for a pending start, sends the stop if the headset is streaming, then settles the stage. A
// failure is rethrown only after the stage and message are set.
Future<void> EegStreamControl::stopForOperation(std::uint64_t operation) {
  const auto self = holdStep();
  if (!canStop()) {
    hooks_.cancelStreamTimers();
    co_return;
  }
  state_.stage.set(EegBleStage::stopping);
  hooks_.cancelStreamTimers();

  // A stop sent before the start write lands could be undone by it. The held write is preferred
  // because it includes its follow-up: overtaken by this stop, it sends its own stop command and
  // leaves deviceStreamActive as it was.
  std::optional<Future<void>> pendingStart =
      startWrite_.isHeld() ? startWrite_.task() : startCommand_.task();
  if (pendingStart) {
    auto waiting =
        settleOutcome(waitForEegBleTimeout(*pendingStart, "pending start write cleanup"));
    co_await waiting;
  }
  StopCommandResult result;
  if (state_.deviceStreamActive) {
    auto stopping = settleOutcome(sendStopCommand());
    const auto stopped = co_await stopping;
    result = stopped.ok() ? *stopped.value : StopCommandResult{stopped.error, false};
    // A stop that never reached the headset is still owed.
    state_.deviceStreamActive = !result.delivered;
  }
  finishStop(operation, result);
  if (result.failure) std::rethrow_exception(result.failure);
}

void EegStreamControl::finishStop(std::uint64_t operation, const StopCommandResult& result) {
  // A newer operation, a recovery or shutdown owns the stage by now.
  if (!state_.isCurrent(operation)) return;
  // The stage is not set to ready here, and deviceStreamActive is still true, which keeps canStop
  // true for another try.
  if (result.failure && !result.delivered) {
    // The headset may still stream: say so, and let the operator stop again.
    hooks_.setError(texts::kStopCommandFailed, result.failure);
    return;
  }
  state_.stage.set(hooks_.isConnected() ? EegBleStage::ready : EegBleStage::idle);
  // The stop was delivered but its confirmation failed: the stage is already ready or idle, and
  // the operator gets a message rather than the undelivered-stop error.
  if (result.failure) {
    state_.errorMessage.set(context_.l10n()(texts::kStopNotConfirmed) + "\n" +
                            errorText(result.failure));
  }
}

Future<EegStreamControl::StopCommandResult> EegStreamControl::sendStopCommand() {
  const auto self = holdStep();
  const auto target = hooks_.commandTarget();
  if (!target) {
    const StopCommandResult nothingToStop;
    co_return nothingToStop;
  }
  const int protocolVersion = hooks_.protocolVersion();
  if (protocolVersion < 2) {
    auto stopping = settleOutcome(sendStopCommandTo(*target, true));
    const auto stopped = co_await stopping;
    co_return StopCommandResult{stopped.error, stopped.ok()};
  }
  // Shared with sendGracefulStop, which sets it once a reply arrives. It tells a bad reply, which
  // needs no second stop command, from no reply at all.
  auto answered = std::make_shared<bool>(false);
  auto graceful = settleOutcome(sendGracefulStop(protocolVersion, answered));
  const auto stopped = co_await graceful;
  if (stopped.ok()) co_return StopCommandResult{stopped.error, true};
  graceful_.confirmed = false;
  graceful_.boundaryVerified = false;
  if (*answered) co_return StopCommandResult{stopped.error, true};
  // No answer: the headset may not have heard the graceful stop, so it gets a plain one.
  const auto plainTarget = hooks_.commandTarget();
  if (!plainTarget) co_return StopCommandResult{stopped.error, true};
  auto plain = settleOutcome(sendStopCommandTo(*plainTarget, true));
  const auto plainStopped = co_await plain;
  if (!plainStopped.ok()) {
    logLine("Unable to send EEG stop command: " + errorText(plainStopped.error));
  }
  // The graceful stop's failure is kept even when the plain stop succeeds. With a time-out and
  // then a good plain write, the result is a failure with delivered true, so finishStop reports an
  // unconfirmed stop.
  co_return StopCommandResult{stopped.error, plainStopped.ok()};
}

Future<void> EegStreamControl::sendGracefulStop(int protocolVersion,
                                                std::shared_ptr<bool> answered) {
  const auto self = holdStep();
  hooks_.drainPayloads();
  std::vector<std::string> prefixes{std::string(EegDeviceProfile::stopAckPrefix)};
  BleBytes command{EegDeviceProfile::stopStreamingCommand};
  std::vector<EegBleStage> stages{EegBleStage::streaming, EegBleStage::stalled,
                                  EegBleStage::stopping, EegBleStage::disconnecting};
  Future<std::string> request =
      hooks_.writeCommandAndWaitForLine(std::move(prefixes), std::move(command), "graceful-stop",
                                        std::move(stages), true, kEegGracefulStopTimeout);
  const std::string line = co_await request;
  *answered = true;
  const std::string trimmed(trimBlanks(line));
  // A bare acknowledgement carries no end index. Version 2 counts it as confirmed with the
  // boundary unverified; version 3 and later must send the counters, so there it is an error.
  if (trimmed == EegDeviceProfile::bareStopAck) {
    if (protocolVersion >= 3) {
      throw FormatError("Protocol-v3 graceful stop is missing its final counters.");
    }
    graceful_.confirmed = true;
    graceful_.boundaryVerified = false;
    co_return;
  }
  const auto response = EegGracefulStopResponse::parse(trimmed);
  graceful_.endExclusiveSampleIndex = response.endExclusiveSampleIndex;
  graceful_.firmwareDropCount = response.firmwareDropCount;
  hooks_.countGracefulStop(response);
  // Set before the recording is completed; if that step fails, sendStopCommand turns both flags
  // back to false but sends no plain stop, since the headset has answered.
  graceful_.confirmed = true;
  graceful_.boundaryVerified = true;
  Future<void> completed = hooks_.completeRecording(response.endExclusiveSampleIndex);
  co_await completed;
}

Future<void> EegStreamControl::sendStopCommandTo(const EegCommandTarget& target, bool tracked) {
  // A stop sent as part of the start write's tracked call is bounded without being counted
  // a second time.
  return context_.channel->write(target, BleBytes{EegDeviceProfile::stopStreamingCommand},
                                 "stop command write", tracked);
}

}  // namespace sm
