// EegLinkControl: the EEG device controller's link unit. It runs the connect procedure (the
// tries, the platform connect with its connected-event wait, the GATT and service-link
// preparation, and the one settle step at its end), closes the link, and hears the link's
// connection events first: the running connect try takes those of its headset, a disconnect
// that follows the controller's own disconnect is ignored, and a lost link of the selected
// headset goes to the controller. It owns the connect and platform-connect tasks and the link
// events; stage, selection, error and generations live in the shared controller state. Runs on
// the current event loop; every coroutine keeps the unit alive while suspended.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bluetooth/ble_transport.h"
#include "core/future.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/controller/eeg_controller_state.h"
#include "features/eeg/controller/eeg_device_scanner.h"
#include "features/eeg/controller/eeg_gatt_link.h"
#include "features/eeg/controller/eeg_link_events.h"
#include "features/eeg/controller/eeg_task_slot.h"
#include "features/eeg/controller/sermelique_service_link.h"
#include "l10n/app_l10n.h"

namespace sm {

using namespace std::chrono_literals;

inline constexpr int kEegConnectTries = 3;
inline constexpr Micros kEegConnectRetryPause = 1s;
// The connection time-out handed to the client's connect.
inline constexpr Micros kEegPlatformConnectTimeout = 20s;
// The bound on a connect call plus its connected event.
inline constexpr Micros kEegConnectedEventBound = 20s;
// A disconnect event that follows the controller's own safe disconnect within this window is
// not a lost link.
inline constexpr Micros kEegDisconnectIgnoreWindow = 500ms;

class EegLinkControl : public std::enable_shared_from_this<EegLinkControl> {
 public:
  struct Context {
    std::shared_ptr<BleTransport> transport;
    std::shared_ptr<EegBleTrackedCalls> nativeCalls;
    std::shared_ptr<EegControllerState> state;
    std::shared_ptr<EegDeviceScanner> scanner;
    std::shared_ptr<EegGattLink> gatt;
    std::shared_ptr<SermeliqueServiceLink> serviceLink;
    std::function<const AppL10n&()> l10n;  // the operator's language now
  };
  // What the controller does for the link.
  struct Hooks {
    // A connect begins: the negotiation and the recovery figures start afresh.
    std::function<void()> beginConnect;
    // Drops the current link's profile (command channel, intake, service link, GATT).
    std::function<void()> clearConnectionProfile;
    // The service link is attached to a freshly prepared link.
    std::function<void()> serviceLinkAttached;
    // The error stage with the sentence and its cause.
    std::function<void(const LocalizedText&, std::exception_ptr)> setError;
    // The selected headset's link was lost outside a connect: the reason and the event's error.
    std::function<void(const std::string&, const std::optional<std::string>&)> linkLost;
  };

  static std::shared_ptr<EegLinkControl> create(Context context, Hooks hooks);
  struct Passkey {};
  EegLinkControl(Passkey, Context context, Hooks hooks);

  // The connect procedure; while one runs every call returns it. Completes normally also when
  // the connect failed (stage error) or was abandoned (idle, nothing selected).
  Future<void> connect(EegFoundDevice device);
  // Whether a connect may start: nothing selected, no client call outstanding, no platform
  // connect still running, and a stage a connect may leave.
  bool canConnect() const;

  const std::optional<Future<void>>& connectTask() const { return connect_.task(); }
  const std::optional<Future<void>>& platformConnectTask() const { return platformConnect_.task(); }

  // Starts a new operation generation and fails the connected-event wait still open.
  void invalidatePendingOperations();

  // The steps recovery reuses: one platform connect with its connected event, and the GATT and
  // service-link preparation that ends in the ready stage.
  Future<void> connectAndWaitForReady(std::string deviceId, std::uint64_t operation);
  Future<void> prepareConnectedDevice(std::string deviceId, std::uint64_t operation);
  // Disconnects, waits for the platform connect, and disconnects again; raises a time-out.
  Future<void> settleFailedConnection(std::string deviceId);
  // Waits, bounded, for the platform connect task; a time-out is raised when asked for.
  Future<void> awaitPlatformConnectTask(bool failOnTimeout = false);
  // The headset's next disconnect event, if it comes within the ignore window, is not a loss.
  void ignoreNextDisconnect(const std::string& deviceId);

  // Closes the link: notifications off, the service link's too, disconnect, profile cleared and
  // the selection dropped. Failures are logged.
  Future<void> disconnect(EegFoundDevice device);

  // The transport's connection event.
  void handleConnectionChange(const BleConnectionEvent& event);

 private:
  // What a coroutine of the unit holds while suspended.
  EegStepHold holdStep() { return {shared_from_this(), state_.owner.lock()}; }
  enum class ConnectEnd { succeeded, cancelled, failed };
  struct ConnectResult {
    ConnectEnd end = ConnectEnd::failed;
    std::exception_ptr failure;
  };
  Future<void> runConnect(EegFoundDevice device);
  Future<ConnectResult> runConnectTries(std::string deviceId, std::uint64_t operation);
  // The one place that settles stage, selection and error after a connect.
  void finishConnect(const ConnectResult& result);
  Future<void> runPlatformConnect(std::string deviceId, std::uint64_t operation);
  Future<void> safeDisconnect(std::string deviceId, bool failOnTimeout = false);
  void ensureCurrent(std::uint64_t operation) const;

  Context context_;
  Hooks hooks_;
  EegControllerState& state_;
  EegLinkEvents events_;
  EegTaskSlot<void> connect_;
  EegTaskSlot<void> platformConnect_;
};

}  // namespace sm
