// EegStreamControl: the EEG device controller's stream unit. It starts the headset's stream (the
// gate, the protocol probe and channel mask, the delayed first start write and its resends until
// a frame arrives) and stops it (the wait for a pending start write, the graceful stop with its
// final counters or the plain stop, and the one settle step that sets stage and error together).
// It owns the start, stop and start-write tasks, the resend timer, the start-write count and the
// graceful stop's facts; stage, flags and generations live in the shared controller state. Runs
// on the current event loop; every coroutine keeps the unit alive while suspended.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/event_loop.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "core/json.h"
#include "core/stopwatch.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/controller/eeg_command_channel.h"
#include "features/eeg/controller/eeg_controller_state.h"
#include "features/eeg/controller/eeg_stream_intake.h"
#include "features/eeg/controller/eeg_task_slot.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "l10n/app_l10n.h"

namespace sm {

using namespace std::chrono_literals;

// The graceful stop's answer wait (the command channel's own wait is kEegAnswerTimeout).
inline constexpr Micros kEegGracefulStopTimeout = 10s;
// Stream start: the first start write follows the stage change after this pause, then the
// write is repeated at this period until a frame arrives, at most this many writes in all.
inline constexpr Micros kEegFirstStartWriteDelay = 300ms;
inline constexpr Micros kEegStartResendPeriod = 1200ms;
inline constexpr int kEegMaxStartWrites = 4;

class EegStreamControl : public std::enable_shared_from_this<EegStreamControl> {
 public:
  struct Context {
    std::shared_ptr<BleTransport> transport;
    std::shared_ptr<EegBleTrackedCalls> nativeCalls;
    std::shared_ptr<EegControllerState> state;
    std::shared_ptr<EegCommandChannel> channel;
    std::shared_ptr<EegStreamIntake> intake;
    Stopwatch* streamClock;                // the current stream session's clock
    std::function<const AppL10n&()> l10n;  // the operator's language now
  };
  // What the controller does for the stream.
  struct Hooks {
    // The command target of the current link, or none.
    std::function<std::optional<EegCommandTarget>()> commandTarget;
    std::function<bool()> isConnected;
    // The protocol probe before a preview stream, and the channel mask a start asks for.
    std::function<Future<void>(std::uint64_t operation)> probeProtocol;
    std::function<Future<void>(int mask)> applyChannelMask;
    // The controller's own figures of a stream session start afresh (fresh) or go on after a
    // reconnect.
    std::function<void(bool fresh)> resetSession;
    std::function<int()> reconnectAttempt;
    // Drops the resend timer, the stall and the stream clock.
    std::function<void()> cancelStreamTimers;
    std::function<void(const LocalizedText&, std::exception_ptr)> setError;
    std::function<void()> invalidatePendingOperations;
    std::function<void(const std::string&)> scheduleRecovery;
    std::function<void(std::exception_ptr)> failMeasurementStart;
    // The running recovery, and a wait that lets a stop asked for during recovery settle.
    std::function<std::optional<Future<void>>()> recoveryTask;
    std::function<Future<void>(std::optional<Future<void>> stop)> waitForStoppedRecovery;
    // The graceful stop: its answer line, the payloads drained before it, the version of the
    // headset's protocol (0 when unknown), its final counters and the recording's end.
    std::function<Future<std::string>(std::vector<std::string>, BleBytes, std::string,
                                      std::vector<EegBleStage>, bool, std::optional<Micros>)>
        writeCommandAndWaitForLine;
    std::function<void()> drainPayloads;
    std::function<int()> protocolVersion;
    std::function<void(const EegGracefulStopResponse&)> countGracefulStop;
    std::function<Future<void>(std::uint32_t endExclusiveSampleIndex)> completeRecording;
  };

  // What the last graceful stop told (diagnostics).
  struct GracefulStopFacts {
    std::optional<bool> confirmed;
    std::optional<bool> boundaryVerified;
    std::optional<std::uint32_t> endExclusiveSampleIndex;
    std::optional<std::uint16_t> firmwareDropCount;
  };

  static std::shared_ptr<EegStreamControl> create(Context context, Hooks hooks);
  struct Passkey {};
  EegStreamControl(Passkey, Context context, Hooks hooks);
  ~EegStreamControl();
  EegStreamControl(const EegStreamControl&) = delete;
  EegStreamControl& operator=(const EegStreamControl&) = delete;

  // Single-flight start and stop; see EegBleController.
  Future<void> start(std::optional<int> channelMask);
  Future<void> stop();
  bool canStart() const;
  bool canStop() const;
  // Waits, bounded, for the controller's own outstanding BLE calls when they alone keep a ready
  // link from starting; true when a stream may start now.
  Future<bool> awaitStartGate();
  // The start writes of a stream session of the operation: fresh, or going on after a reconnect.
  Future<void> startForOperation(std::uint64_t operation, bool fresh, std::uint64_t streamRequest);
  // Raises a stream-start cancellation when the request is no longer the wanted one.
  void ensureStreamRequestCurrent(std::uint64_t streamRequest) const;
  void cancelStartResend();
  // The unit's figures of a stream session start afresh (fresh) or go on after a reconnect.
  void resetSessionFigures(bool fresh);

  // The running tasks, for the waits of recovery and shutdown.
  const std::optional<Future<void>>& startTask() const { return start_.task(); }
  const std::optional<Future<void>>& stopTask() const { return stop_.task(); }
  const std::optional<Future<void>>& startCommandTask() const { return startCommand_.task(); }
  const std::optional<Future<void>>& startWriteTask() const { return startWrite_.task(); }

  const Observable<int>& startCommandAttempts() const { return startCommandAttempts_; }
  // Stream-clock micros of the session's first start write.
  std::int64_t streamStartedAt() const { return streamStartedAt_; }
  // The same after a reconnect, until the stream has been stable.
  const std::optional<std::int64_t>& reconnectedStreamStartedAt() const {
    return reconnectedStreamStartedAt_;
  }
  void clearReconnectedStart() { reconnectedStreamStartedAt_.reset(); }
  const GracefulStopFacts& gracefulStop() const { return graceful_; }

 private:
  // What a coroutine of the unit holds while suspended.
  EegStepHold holdStep() { return {shared_from_this(), state_.owner.lock()}; }
  Future<void> runStart(std::optional<int> channelMask);
  void onStartResendTick(std::uint64_t operation, std::uint64_t streamRequest);
  Future<void> sendStartCommand(std::uint64_t operation, std::uint64_t streamRequest);
  Future<void> runStartCommand(std::uint64_t operation, std::uint64_t streamRequest);
  Future<void> writeStartAndFollowUp(EegCommandTarget target, std::uint64_t operation,
                                     std::uint64_t streamRequest);
  Future<void> runStop();
  Future<void> stopForOperation(std::uint64_t operation);
  // How a stop command went: its failure, if any, and whether the headset was told to stop
  // (a graceful stop that got no answer is followed by a plain stop).
  struct StopCommandResult {
    std::exception_ptr failure;
    bool delivered = true;
  };
  Future<StopCommandResult> sendStopCommand();
  // Sets *answered once the headset's answer line arrived.
  Future<void> sendGracefulStop(int protocolVersion, std::shared_ptr<bool> answered);
  // The settle step of a stop: stage, error and the owed stop together.
  void finishStop(std::uint64_t operation, const StopCommandResult& result);
  // tracked: counted as a BLE call of its own; otherwise only bounded (it is part of another
  // tracked call). Raises the write's failure.
  Future<void> sendStopCommandTo(const EegCommandTarget& target, bool tracked);

  Context context_;
  Hooks hooks_;
  EegControllerState& state_;
  EegTaskSlot<void> start_;
  EegTaskSlot<void> stop_;
  EegTaskSlot<void> startCommand_;
  EegTaskSlot<void> startWrite_;
  TimerHandle startResendTimer_;
  Observable<int> startCommandAttempts_{0};
  std::int64_t streamStartedAt_ = 0;
  std::optional<std::int64_t> reconnectedStreamStartedAt_;
  GracefulStopFacts graceful_;
};

}  // namespace sm
