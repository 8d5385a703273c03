// EegGattLink: the GATT side of the EEG device controller's link. It prepares a connected
// headset (link tuning, service discovery, the Nordic UART service and its two characteristics,
// the MTU, the data subscription) and holds the connection profile that results: the services,
// the UART and characteristic ids, the notify and write modes and the figures the screens and
// the recording's device facts read.
//
// Tuning and MTU failures are tolerated (logged, with a default status) unless they mean the
// link or the operation is gone; a missing service or characteristic, or one without the needed
// property, fails the preparation with the operator's sentence. The owner decides what is
// current: prepare() calls its `ensureCurrent` after every wait, which raises to abandon the
// preparation. Every BLE call goes through the owner's tracked, bounded wrapper. Runs on the
// current event loop; the profile is cleared by clear() and by a new preparation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "bluetooth/ble_transport.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "l10n/app_l10n.h"

namespace sm {

class EegGattLink : public std::enable_shared_from_this<EegGattLink> {
 public:
  struct Context {
    std::shared_ptr<BleTransport> transport;
    std::shared_ptr<EegBleTrackedCalls> calls;  // the owner's count of outstanding calls
    std::function<const AppL10n&()> l10n;       // the operator's language now
  };

  static std::shared_ptr<EegGattLink> create(Context context);
  struct Passkey {};
  EegGattLink(Passkey, Context context);

  // Prepares the connected device up to its data subscription; `subscribing` runs just before
  // the subscription is asked for. Raises what `ensureCurrent` raises, a fatal link failure, or
  // a StateError naming what the headset lacks.
  Future<void> prepare(std::string deviceId, std::function<void()> ensureCurrent,
                       std::function<void()> subscribing);
  // Forgets the profile (the notify and write properties stay as last found).
  void clear();

  bool hasServices() const { return !services_.empty(); }
  const std::vector<BleService>& services() const { return services_; }
  const std::optional<std::string>& uartServiceId() const { return uartServiceId_; }
  const std::optional<std::string>& notifyCharacteristicId() const {
    return notifyCharacteristicId_;
  }
  const std::optional<std::string>& writeCharacteristicId() const { return writeCharacteristicId_; }
  BleWriteType writeProperty() const { return writeProperty_; }
  // Whether commands can be written: the UART service and its write characteristic are known.
  bool canWriteCommands() const { return uartServiceId_ && writeCharacteristicId_; }

  const Observable<int>& reportedMtu() const { return reportedMtu_; }
  const Observable<std::string>& notifyMode() const { return notifyMode_; }
  const Observable<std::string>& writeMode() const { return writeMode_; }
  const Observable<std::string>& linkTuningStatus() const { return linkTuningStatus_; }

 private:
  Context context_;
  std::vector<BleService> services_;
  std::optional<std::string> uartServiceId_;
  std::optional<std::string> notifyCharacteristicId_;
  std::optional<std::string> writeCharacteristicId_;
  BleNotificationMode notifyProperty_ = BleNotificationMode::notification;
  BleWriteType writeProperty_ = BleWriteType::withResponse;
  Observable<int> reportedMtu_{0};
  Observable<std::string> notifyMode_{"-"};
  Observable<std::string> writeMode_{"-"};
  Observable<std::string> linkTuningStatus_{"-"};
};

}  // namespace sm
