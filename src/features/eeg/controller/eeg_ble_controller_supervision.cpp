// The controller's supervision: the 250 ms metrics tick (event-loop lag, sample-rate points,
// stall detection, the return of the attempt count) and the recording of recovery triggers. The
// reconnect attempts themselves are EegRecoveryControl.
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"
#include "features/eeg/controller/eeg_stream_supervision.h"

namespace sm {

// ---------------------------------------------------------------------------------------------
// Supervision

void EegBleController::publishMetrics() {
  const std::int64_t now = clock_.elapsedMicros();
  // Lag and sample rate are fed on each tick, with or without a stream; everything after the clock
  // check needs a running stream.
  eventLoopLag_.observeTick(now, streamClock_.isRunning());
  sampleRateMeter_.observe(intake_->counters().parsedSampleCount,
                           intake_->counters().lastAcceptedSampleAt);
  if (!streamClock_.isRunning()) return;

  const std::int64_t t = streamClock_.elapsedMicros();
  const auto stage = state_->stage.get();
  if (stage == EegBleStage::starting || stage == EegBleStage::streaming ||
      stage == EegBleStage::stalled) {
    // Silence counts from the last notification, or from the stream start while none has come.
    // stallStartedAt_ carries the stall from tick to tick: it is empty before a stall, set on
    // entering one, and handed back so that the next verdict can be to wait or to recover.
    const auto decision = eegCheckStall(
        t, intake_->counters().lastNotificationAt.value_or(stream_->streamStartedAt()),
        stallStartedAt_);
    switch (decision.action) {
      case EegStallAction::none:
        stallStartedAt_.reset();
        break;
      case EegStallAction::enterStall:
        stallStartedAt_ = t;
        // A pending resend must not send another start command into a stalled stream.
        stream_->cancelStartResend();
        state_->stage.set(EegBleStage::stalled);
        break;
      case EegStallAction::keepWaiting:
        break;
      case EegStallAction::recover: {
        const std::string reason = eegNotificationTimeoutReason(decision.silenceMicros);
        stallStartedAt_.reset();
        // Recorded before recovery is scheduled, so the logged stage and silence describe the
        // stall and not the recovery.
        recordRecoveryTrigger(reason, kEegTriggerSourceNotificationTimeout, true, false);
        scheduleRecovery(reason);
        break;
      }
    }
  }

  // The attempt count goes back only once a reconnected stream has proved stable, so a link that
  // keeps dropping soon after each reconnect still uses up its attempts. Clearing the start mark
  // ends this check for that reconnect.
  if (eegStableStreamReached(recovery_->reconnectAttempt().get(),
                             stream_->reconnectedStreamStartedAt(),
                             intake_->counters().streamNotificationCount, t)) {
    recovery_->markStable();
    stream_->clearReconnectedStart();
  }
}

void EegBleController::recordRecoveryTrigger(const std::string& reason, std::string_view source,
                                             bool notificationTimeout, bool unexpectedDisconnect) {
  // The total is raised before it is published, so the first disconnect shows as 1.
  if (unexpectedDisconnect) unexpectedDisconnectCount_.set(++unexpectedDisconnectTotal_);
  if (notificationTimeout) {
    notificationTimeoutRecoveryCount_.set(++notificationTimeoutRecoveryTotal_);
  }
  // Both texts are replaced on every trigger, so the disconnect reason can also hold a
  // notification time-out.
  lastRecoveryTrigger_.set(std::string(source));
  lastDisconnectReason_.set(reason);

  EegRecoveryTriggerFacts facts;
  facts.source = source;
  facts.reason = reason;
  facts.stageName = eegBleStageName(state_->stage.get());
  // Uses the same starting point as the stall check: a last notification at 4,000,000 with the
  // clock at 9,500,000 gives 5,500,000 microseconds. With the clock stopped the silence is
  // reported as 0.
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

}  // namespace sm
