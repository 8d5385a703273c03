// The decisions of the EEG device controller's 250 ms supervision tick, as plain functions of
// the stream-clock readings, so the thresholds can be checked without a link.
//
// - eegCheckStall: a silence of at least the policy's notificationTimeout stalls the stream; a
//   stall that lasted the stallGrace starts a recovery; less silence ends a stall.
// - eegStableStreamReached: a restarted stream that ran stableStreamReset with at least one
//   notification returns the attempt count to 0.
// - eegNotificationTimeoutReason and eegRecoveryTriggerLine: the recovery reason and the log
//   line of a recovery trigger, in the system's fixed wording.
// All times are microseconds of the stream clock; the thresholds are inclusive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "features/eeg/controller/eeg_reconnect_policy.h"

namespace sm {

enum class EegStallAction {
  none,         // data is flowing: no stall (a stall mark is cleared)
  enterStall,   // the silence just reached the time-out: mark the stall, stage stalled
  keepWaiting,  // stalled, still inside the grace
  recover,      // stalled for the grace: start a recovery
};

struct EegStallDecision {
  EegStallAction action = EegStallAction::none;
  std::int64_t silenceMicros = 0;
};

// `lastActivityMicros` is the last accepted notification, or the stream start when none came.
EegStallDecision eegCheckStall(std::int64_t nowMicros, std::int64_t lastActivityMicros,
                               std::optional<std::int64_t> stallStartedAtMicros,
                               const EegReconnectPolicy& policy = kEegReconnectPolicy);

bool eegStableStreamReached(int reconnectAttempt,
                            std::optional<std::int64_t> reconnectedStreamStartedAtMicros,
                            std::int64_t streamNotificationCount, std::int64_t nowMicros,
                            const EegReconnectPolicy& policy = kEegReconnectPolicy);

// "EEG notification timeout (7.0s without data)".
std::string eegNotificationTimeoutReason(std::int64_t silenceMicros);

struct EegRecoveryTriggerFacts {
  std::string_view source;
  std::string_view reason;
  std::string_view stageName;
  std::int64_t silenceMicros = 0;
  std::int64_t notifications = 0;
  std::int64_t samples = 0;
  std::int64_t queueDrops = 0;
  std::int64_t eventLoopLagMicros = 0;
  std::int64_t maximumEventLoopLagMicros = 0;
};

// "EEG recovery trigger: source=..., reason=..., stage=..., rawSilenceMs=..., notifications=...,
// samples=..., queueDrops=..., eventLoopLagMs=..., maxEventLoopLagMs=...".
std::string eegRecoveryTriggerLine(const EegRecoveryTriggerFacts& facts);

// Sources of recovery triggers.
inline constexpr std::string_view kEegTriggerSourceLinkEvent = "platform-link-event";
inline constexpr std::string_view kEegTriggerSourceNotificationTimeout = "notification-timeout";

// The technical texts of the automatic recovery: reasons and log wording, English only (they
// are written into the recording's diagnostics). The sentences the operator reads are in the
// controller's text set.
namespace eeg_recovery_texts {
inline constexpr std::string_view kReconnectFailed = "EEG reconnect failed";
inline constexpr std::string_view kRecoveryFailedPrefix = "EEG recovery failed: ";
inline constexpr std::string_view kRecoveryInterrupted = "EEG recovery interrupted";
inline constexpr std::string_view kStartCommandFailedPrefix = "EEG start command failed: ";
inline constexpr std::string_view kDependencyTimeoutPrefix = "Timed out waiting for the previous ";
}  // namespace eeg_recovery_texts

}  // namespace sm
