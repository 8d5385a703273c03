// EegReconnectPolicy: the fixed rules of the EEG device controller's automatic recovery.
//
// An immutable value; the controller holds one constant instance (kEegReconnectPolicy). Every
// duration is an exact threshold: a silence of notificationTimeout means at least that long.
// The number of connect tries inside one attempt is not part of the policy
// (kEegRecoveryConnectTries).
#pragma once

#include "core/event_loop.h"

namespace sm {

struct EegReconnectPolicy {
  bool enabled = true;
  // Automatic reconnect attempts before the link is given up.
  int maxAttempts = 5;
  // Pause after the clean-up before the first try of an attempt, and between tries.
  Micros retryDelay = std::chrono::seconds(1);
  // Stream time after a restart after which the attempt count returns to 0.
  Micros stableStreamReset = std::chrono::seconds(20);
  // Notification silence that stalls the stream.
  Micros notificationTimeout = std::chrono::seconds(5);
  // Time in the stall before a recovery starts.
  Micros stallGrace = std::chrono::seconds(2);

  bool operator==(const EegReconnectPolicy&) const = default;
};

inline constexpr EegReconnectPolicy kEegReconnectPolicy{};
inline constexpr int kEegRecoveryConnectTries = 3;

}  // namespace sm
