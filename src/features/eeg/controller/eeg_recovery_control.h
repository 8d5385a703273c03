// EegRecoveryControl: the EEG device controller's recovery and shutdown unit. A wanted link that
// is lost, or a stream gone silent, is reconnected by itself: each attempt waits for the earlier
// work, cleans the link up and makes up to three tries (connect, prepare, restore the protocol
// and restart a stream that was wanted); one settle step ends each attempt and starts the next
// while attempts remain, and the link is given up when they are used up or a client call hangs.
// Shutdown runs once: it finishes a recording or stops the stream, then waits, bounded, for
// recovery, the scan stop, the link's close, the connect and the stream start, and shuts the
// session down. The unit owns the recovery task, the attempt count and reason, and the shutdown
// task; stage, flags and generations live in the shared controller state. Runs on the current
// event loop; every coroutine keeps the unit alive while suspended.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bluetooth/ble_transport.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/controller/eeg_controller_state.h"
#include "features/eeg/controller/eeg_device_scanner.h"
#include "features/eeg/controller/eeg_gatt_link.h"
#include "features/eeg/controller/eeg_link_control.h"
#include "features/eeg/controller/eeg_stream_control.h"
#include "features/eeg/controller/sermelique_service_link.h"
#include "l10n/app_l10n.h"

namespace sm {

using namespace std::chrono_literals;

// The bound on each wait of a recovery for earlier work.
inline constexpr Micros kEegRecoveryDependencyBound = 20s;
// Shutdown waits at most this long for each earlier task it must see end; the stream or
// measurement stop gets room for a pending start write, the graceful answer and a plain stop.
inline constexpr Micros kEegShutdownWaitBound = kEegBleCallBound;
inline constexpr Micros kEegShutdownStopBound = 2 * kEegBleCallBound + kEegGracefulStopTimeout;

class EegRecoveryControl : public std::enable_shared_from_this<EegRecoveryControl> {
 public:
  struct Context {
    std::shared_ptr<BleTransport> transport;
    std::shared_ptr<EegBleTrackedCalls> nativeCalls;
    std::shared_ptr<EegControllerState> state;
    std::shared_ptr<EegDeviceScanner> scanner;
    std::shared_ptr<EegGattLink> gatt;
    std::shared_ptr<SermeliqueServiceLink> serviceLink;
    std::shared_ptr<EegLinkControl> link;
    std::shared_ptr<EegStreamControl> stream;
    std::function<const AppL10n&()> l10n;  // the operator's language now
  };
  // What the controller does for recovery and shutdown.
  struct Hooks {
    std::function<void()> clearConnectionProfile;
    std::function<void()> cancelStreamTimers;
    std::function<void()> resetReconnectStreamSession;
    std::function<bool()> isConnected;
    std::function<void(const LocalizedText&, std::exception_ptr)> setError;
    std::function<void(std::exception_ptr)> failMeasurementStart;
    // Brings the measurement protocol back on a reconnected link.
    std::function<Future<void>(std::uint64_t streamRequest)> restoreProtocol;
    // Shutdown: whether a recording must be finished first, its stop, and the session's close.
    std::function<bool()> isRecordingOwed;
    std::function<Future<void>()> stopMeasurement;
    std::function<Future<void>()> closeSession;
  };

  static std::shared_ptr<EegRecoveryControl> create(Context context, Hooks hooks);
  struct Passkey {};
  EegRecoveryControl(Passkey, Context context, Hooks hooks);

  // Starts an attempt for the selected headset, marks the running one to fail its try, or gives
  // the link up when every attempt is used.
  void scheduleRecovery(const std::string& reason);
  // Whether an automatic recovery (or the give-up after the last one) runs now.
  bool isRecovering() const { return task_.has_value(); }
  const std::optional<Future<void>>& task() const { return task_; }
  // Waits for a stop asked for during recovery and for the recovery; ends ready when connected.
  Future<void> waitForStoppedRecovery(std::optional<Future<void>> stop);

  const Observable<int>& reconnectAttempt() const { return reconnectAttempt_; }
  const Observable<std::string>& lastRecoveryReason() const { return lastRecoveryReason_; }
  // A connect by the operator starts the attempts afresh.
  void resetForConnect();
  // The stream ran stably after a reconnect: the attempts start afresh.
  void markStable();

  // Runs once; every call returns the same future. Never fails; each wait is bounded.
  Future<void> shutdown();

 private:
  // What a coroutine of the unit holds while suspended.
  EegStepHold holdStep() { return {shared_from_this(), state_.owner.lock()}; }
  void finishRecoveryAttempt(const Future<void>& task, std::uint64_t recovery,
                             const std::string& deviceId);
  Future<void> runRecovery(EegFoundDevice device, std::uint64_t recovery);
  // The waits for earlier work, the clean-up and the pause before the first try.
  Future<void> prepareRecovery(EegFoundDevice device, std::uint64_t recovery);
  // One reconnect try; true when the attempt ends here (succeeded or overtaken).
  Future<bool> runRecoveryTry(std::string deviceId, std::uint64_t recovery,
                              std::uint64_t operation);
  bool isRecoveryCurrent(std::uint64_t recovery, const std::string& deviceId) const;
  void ensureCurrent(std::uint64_t operation) const;
  Future<void> cleanupForRecovery(EegFoundDevice device);
  Future<void> awaitRecoveryDependency(std::optional<Future<void>> task, std::string label);
  void failRecoveryOutsideTries(const std::exception_ptr& failure, std::uint64_t recovery,
                                const std::string& deviceId);
  void endRecoveryAsStop();
  Future<void> finishExhaustedRecovery(EegFoundDevice device, std::uint64_t recovery,
                                       std::string reason);

  Future<void> performShutdown();
  // Waits for the task at most `bound`; a wait that runs out is logged with what was abandoned.
  // Returns the task's failure (a time-out when abandoned), or none.
  Future<std::exception_ptr> awaitDuringShutdown(std::optional<Future<void>> task, std::string what,
                                                 Micros bound);

  Context context_;
  Hooks hooks_;
  EegControllerState& state_;
  std::optional<Future<void>> task_;
  std::optional<Future<void>> shutdown_;
  Observable<int> reconnectAttempt_{0};
  Observable<std::string> lastRecoveryReason_{""};
};

}  // namespace sm
