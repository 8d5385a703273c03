/*
 * Judges from the times and counts handed in whether a stream is silent, stalled or stable again,
 * and words the texts of a recovery. Nothing is stored between calls: the caller keeps the stall
 * mark, passes it back at the next check and carries out the returned action.
 */
#include "features/eeg/controller/eeg_stream_supervision.h"

#include "core/number_text.h"

namespace sm {

// The grace runs from the stall mark, not from the last data. With a time-out of 7 s and a grace
// of 5 s, a mark set at 7.2 s of silence leads to recovery from 12.2 s on.
EegStallDecision eegCheckStall(std::int64_t nowMicros, std::int64_t lastActivityMicros,
                               std::optional<std::int64_t> stallStartedAtMicros,
                               const EegReconnectPolicy& policy) {
  const std::int64_t silence = nowMicros - lastActivityMicros;
  if (silence < policy.notificationTimeout.count()) return {EegStallAction::none, silence};
  if (!stallStartedAtMicros) return {EegStallAction::enterStall, silence};
  if (nowMicros - *stallStartedAtMicros >= policy.stallGrace.count()) {
    return {EegStallAction::recover, silence};
  }
  return {EegStallAction::keepWaiting, silence};
}

bool eegStableStreamReached(int reconnectAttempt,
                            std::optional<std::int64_t> reconnectedStreamStartedAtMicros,
                            std::int64_t streamNotificationCount, std::int64_t nowMicros,
                            const EegReconnectPolicy& policy) {
  // The start time is tested before it is dereferenced further on; without a reconnect attempt the
  // answer is false.
  return reconnectAttempt > 0 && reconnectedStreamStartedAtMicros && streamNotificationCount > 0 &&
         nowMicros - *reconnectedStreamStartedAtMicros >= policy.stableStreamReset.count();
}

std::string eegNotificationTimeoutReason(std::int64_t silenceMicros) {
  return "EEG notification timeout (" +
         formatFixed(static_cast<double>(silenceMicros) / 1'000'000.0, 1) + "s without data)";
}

std::string eegRecoveryTriggerLine(const EegRecoveryTriggerFacts& facts) {
  // Whole milliseconds: 12,000 micros become "12".
  const auto millis = [](std::int64_t micros) {
    return formatFixed(static_cast<double>(micros) / 1000.0, 0);
  };
  std::string line = "EEG recovery trigger: source=";
  line += facts.source;
  line += ", reason=";
  line += facts.reason;
  line += ", stage=";
  line += facts.stageName;
  line += ", rawSilenceMs=" + millis(facts.silenceMicros);
  line += ", notifications=" + std::to_string(facts.notifications);
  line += ", samples=" + std::to_string(facts.samples);
  line += ", queueDrops=" + std::to_string(facts.queueDrops);
  line += ", eventLoopLagMs=" + millis(facts.eventLoopLagMicros);
  line += ", maxEventLoopLagMs=" + millis(facts.maximumEventLoopLagMicros);
  return line;
}

}  // namespace sm
