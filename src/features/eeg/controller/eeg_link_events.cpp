/*
 * Decides whether the running wait takes a connection event or an ignore window swallows it.
 * beginConnectedWait sets the promise and the awaited id together, cancelConnectedWait only fails
 * the promise, and endConnectedWait clears both.
 */
#include "features/eeg/controller/eeg_link_events.h"

#include "core/errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"

namespace sm {

Future<void> EegLinkEvents::beginConnectedWait(std::string deviceId) {
  Promise<void> connected;
  connected_ = connected;
  awaitedDeviceId_ = std::move(deviceId);
  return connected.future();
}

void EegLinkEvents::endConnectedWait(const Future<void>& wait) {
  if (connected_ && connected_->future() == wait) {
    connected_.reset();
    awaitedDeviceId_.reset();
  }
}

void EegLinkEvents::cancelConnectedWait(std::exception_ptr error) {
  if (connected_ && !connected_->isCompleted()) connected_->tryFail(std::move(error));
}

bool EegLinkEvents::takeByConnectedWait(const BleConnectionEvent& event, const AppL10n& l10n) {
  if (!connected_ || !awaitedDeviceId_ || event.deviceId != *awaitedDeviceId_) return false;
  // A settled wait keeps taking its headset's events until endConnectedWait, so a drop right after
  // the connected event returns true without changing the result.
  if (connected_->isCompleted()) return true;
  if (event.isConnected) {
    connected_->tryComplete();
  } else if (event.error) {
    connected_->tryFail(std::make_exception_ptr(StateError(*event.error)));
  } else {
    connected_->tryFail(
        std::make_exception_ptr(StateError(l10n(eeg_ble_texts::kDroppedBeforeCompleted))));
  }
  return true;
}

void EegLinkEvents::ignoreDisconnectUntil(const std::string& deviceId, UtcTime until) {
  ignoreDisconnectUntil_[deviceId] = until;
}

bool EegLinkEvents::isIgnoredDisconnect(const BleConnectionEvent& event, UtcTime now) {
  if (event.isConnected) return false;
  auto window = ignoreDisconnectUntil_.find(event.deviceId);
  if (window == ignoreDisconnectUntil_.end()) return false;
  const UtcTime until = window->second;
  ignoreDisconnectUntil_.erase(window);
  // The comparison is strict: with `until` at 10.5 s, a disconnect at 10.4 s is ignored and one at
  // 10.5 s is not.
  return now < until;
}

}  // namespace sm
