/*
 * Walks a connected headset through tuning, discovery, MTU request and subscription, and records
 * what it found. prepare() is one coroutine whose steps depend on each other: the characteristics
 * come from the discovered services, and the notify mode chosen from their properties goes into
 * the subscription. After each wait it asks the caller whether the work is still current. The ids
 * are stored late, once both characteristics have proved usable, and the rest of the controller
 * reads them through the accessors.
 */
#include "features/eeg/controller/eeg_gatt_link.h"

#include <utility>

#include "bluetooth/ble_platform.h"
#include "bluetooth/ble_platform_texts.h"
#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"
#include "features/eeg/controller/eeg_call_outcome.h"
#include "features/eeg/protocol/eeg_device_protocol.h"

namespace sm {

namespace texts = eeg_ble_texts;

namespace {

const BleCharacteristic* findCharacteristic(const BleService& service, std::string_view uuid) {
  // Both sides are lowered, so the case in which the platform reports an id does not matter. The
  // returned pointer refers into the given service and lasts only as long as its characteristic
  // list is unchanged.
  const std::string wanted = bleLowerCase(uuid);
  for (const auto& characteristic : service.characteristics) {
    if (bleLowerCase(characteristic.uuid) == wanted) return &characteristic;
  }
  return nullptr;
}

const BleService* findUartService(const std::vector<BleService>& services) {
  const std::string wanted = bleLowerCase(EegDeviceProfile::uartServiceUuid);
  for (const auto& service : services) {
    if (bleLowerCase(service.uuid) == wanted) return &service;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<EegGattLink> EegGattLink::create(Context context) {
  if (!context.transport || !context.calls || !context.l10n) {
    throw ArgumentError("context", "must name every collaborator");
  }
  return std::make_shared<EegGattLink>(Passkey{}, std::move(context));
}

EegGattLink::EegGattLink(Passkey, Context context) : context_(std::move(context)) {}

void EegGattLink::clear() {
  services_.clear();
  uartServiceId_.reset();
  notifyCharacteristicId_.reset();
  writeCharacteristicId_.reset();
  reportedMtu_.set(0);
  notifyMode_.set("-");
  writeMode_.set("-");
  linkTuningStatus_.set("-");
}

Future<void> EegGattLink::prepare(std::string deviceId, std::function<void()> ensureCurrent,
                                  std::function<void()> subscribing) {
  auto self = shared_from_this();
  auto& client = context_.transport->client();
  auto& calls = *context_.calls;
  // Builds the exception when a step fails, so the sentence is in the language chosen at that
  // moment.
  const auto lacking = [this](const LocalizedText& text) {
    return std::make_exception_ptr(StateError(context_.l10n()(text)));
  };

  // Link tuning: tolerated unless the failure says the link or the operation is gone.
  auto tuning = settleOutcome(tuneEegBleLink(deviceId));
  const auto tuned = co_await tuning;
  // Asked before the outcome is looked at, so an abandoned preparation stops here whether tuning
  // worked or not, and leaves the status untouched.
  ensureCurrent();
  if (tuned.ok()) {
    const std::string label = bleLinkTuningLabel(*tuned.value, context_.l10n());
    linkTuningStatus_.set(label);
    logLine("EEG BLE link tuning for " + deviceId + ": " + label);
  } else {
    if (isFatalEegLinkError(tuned.error)) std::rethrow_exception(tuned.error);
    linkTuningStatus_.set(context_.l10n()(kBleLinkTuningFailedLabel));
    logLine("Unable to tune Android EEG BLE link: " + errorText(tuned.error));
  }

  Future<std::vector<BleService>> discovery =
      withEegBleTimeout(calls, client.discoverServices(deviceId), "service discovery");
  services_ = co_await discovery;
  ensureCurrent();

  // uart, tx and rx point into services_, so they may be used only until the next wait; a clear()
  // during it would leave them dangling.
  const BleService* uart = findUartService(services_);
  if (!uart) std::rethrow_exception(lacking(texts::kUartServiceNotFound));
  const BleCharacteristic* tx = findCharacteristic(*uart, EegDeviceProfile::dataCharacteristicUuid);
  if (!tx) std::rethrow_exception(lacking(texts::kNotifyCharacteristicNotFound));
  const BleCharacteristic* rx =
      findCharacteristic(*uart, EegDeviceProfile::commandCharacteristicUuid);
  if (!rx) std::rethrow_exception(lacking(texts::kWriteCharacteristicNotFound));
  // Copies: the service list may be replaced while the MTU request waits.
  const std::string uartUuid = uart->uuid;
  const BleCharacteristic txCharacteristic = *tx;
  const BleCharacteristic rxCharacteristic = *rx;

  // Settled rather than awaited directly, because a refused MTU request does not stop the headset
  // from being used.
  auto requesting = settleOutcome(
      withEegBleTimeout(calls, client.requestMtu(deviceId, kBleRequestedMtu), "MTU request"));
  const auto mtu = co_await requesting;
  ensureCurrent();
  if (mtu.ok()) {
    reportedMtu_.set(*mtu.value);
  } else {
    if (isFatalEegLinkError(mtu.error)) std::rethrow_exception(mtu.error);
    logLine("Unable to read/request EEG MTU: " + errorText(mtu.error));
    // Zero is also the value after clear(), so readers see a failed request as no known MTU.
    reportedMtu_.set(0);
  }

  // Notification wins when both are offered: a characteristic with notify and indicate set is
  // subscribed as a notification, and indication is used only when notify is absent.
  if (txCharacteristic.properties.notify) {
    notifyProperty_ = BleNotificationMode::notification;
    notifyMode_.set("notification");
  } else if (txCharacteristic.properties.indicate) {
    notifyProperty_ = BleNotificationMode::indication;
    notifyMode_.set("indication");
  } else {
    std::rethrow_exception(lacking(texts::kTxNotifyUnsupported));
  }
  // Same kind of choice for commands: with both properties present, writes go without response.
  // The result reaches command targets through writeProperty().
  if (rxCharacteristic.properties.writeWithoutResponse) {
    writeProperty_ = BleWriteType::withoutResponse;
    writeMode_.set("without response");
  } else if (rxCharacteristic.properties.write) {
    writeProperty_ = BleWriteType::withResponse;
    writeMode_.set("with response");
  } else {
    std::rethrow_exception(lacking(texts::kRxWriteUnsupported));
  }

  // Stored only after every check above has passed, so on a cleared profile canWriteCommands()
  // stays false when a check fails. They are set before the subscription, so a later disconnect
  // can unsubscribe even if the subscription call failed.
  uartServiceId_ = uartUuid;
  notifyCharacteristicId_ = txCharacteristic.uuid;
  writeCharacteristicId_ = rxCharacteristic.uuid;

  subscribing();
  Future<void> subscription = withEegBleTimeout(
      calls, client.setNotificationMode(deviceId, uartUuid, txCharacteristic.uuid, notifyProperty_),
      "notification subscription");
  co_await subscription;
  ensureCurrent();
}

}  // namespace sm
