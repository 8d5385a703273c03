// EegLinkEvents: the EEG device controller's view of the link's connection events before they
// reach the controller's own lost-link handling. It owns the connected-event wait of the running
// connect try (every event of the awaited headset goes to that wait) and the disconnect ignore
// window (a disconnect event that follows the controller's own safe disconnect within the window
// is not a lost link, once per headset). Runs on the current event loop.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>

#include "bluetooth/ble_transport.h"
#include "core/event_loop.h"
#include "core/future.h"
#include "l10n/app_l10n.h"

namespace sm {

class EegLinkEvents {
 public:
  // Starts the connected-event wait for the headset, replacing any earlier one. The future
  // completes on its connected event and fails on its disconnect event (see takeByConnectedWait).
  Future<void> beginConnectedWait(std::string deviceId);
  // Ends the wait `wait` began; a newer wait is left alone.
  void endConnectedWait(const Future<void>& wait);
  // Fails a wait still open with the error (the connect it belongs to is no longer current).
  void cancelConnectedWait(std::exception_ptr error);

  // Hands the event to the open connected-event wait; true when the wait took it. A disconnect
  // fails the wait with the event's error, or with the dropped-before-completed sentence of
  // `l10n` when the event carries none.
  bool takeByConnectedWait(const BleConnectionEvent& event, const AppL10n& l10n);

  // Ignores the headset's next disconnect event when it arrives before `until`.
  void ignoreDisconnectUntil(const std::string& deviceId, UtcTime until);
  // True when the event is a disconnect inside its headset's ignore window; the window is used
  // up by the first disconnect event either way.
  bool isIgnoredDisconnect(const BleConnectionEvent& event, UtcTime now);

 private:
  std::optional<Promise<void>> connected_;
  std::optional<std::string> awaitedDeviceId_;
  std::map<std::string, UtcTime> ignoreDisconnectUntil_;
};

}  // namespace sm
