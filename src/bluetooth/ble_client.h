// BleClient: the BLE central client that the platform provides (QtBluetooth in the application,
// a simulated headset in tests).
//
// Contract the callers rely on:
// - Every operation runs on the current event loop and answers through an sm::Future; a failure
//   carries a BleError (a code and a message) or a TimeoutError when the client gave up waiting
//   for the platform. No operation throws synchronously.
// - The platform client runs its operations one at a time and fails any operation but connect
//   with a time-out after kBleClientOperationTimeout; connect fails after its own time-out (the
//   caller's, or kBleClientDefaultConnectTimeout when the caller gives none). Callers still bound
//   their waits: a stuck platform (which test clients play) may never answer.
// - Events reach the one registered BleClientCallbacks (the shared transport) as event-loop tasks,
//   never from another thread, and in the order the platform delivered them.
// - Device ids are the client's own texts; service and characteristic UUIDs are reported as the
//   platform reports them: callers compare them after lower-casing. UUIDs passed in may be in
//   any case.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/event_loop.h"
#include "core/future.h"

namespace sm {

using BleBytes = std::vector<std::uint8_t>;

// The platform's bound on every operation but connect.
inline constexpr Micros kBleClientOperationTimeout = std::chrono::seconds(10);
// The connection time-out when the caller gives none.
inline constexpr Micros kBleClientDefaultConnectTimeout = std::chrono::seconds(60);

// The adapter's state, as the platform reports it.
enum class BleAvailability { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

// "unknown", "resetting", "unsupported", "unauthorized", "poweredOff", "poweredOn".
std::string_view bleAvailabilityName(BleAvailability availability);

// One advertisement report of a scan.
struct BleDiscoveredDevice {
  std::string deviceId;
  std::optional<std::string> name;  // advertised local name, none when not advertised
  std::optional<int> rssi;          // dBm, none when the platform gave none

  bool operator==(const BleDiscoveredDevice&) const = default;
};

struct BleCharacteristicProperties {
  bool read = false;
  bool write = false;
  bool writeWithoutResponse = false;
  bool notify = false;
  bool indicate = false;

  bool operator==(const BleCharacteristicProperties&) const = default;
};

struct BleCharacteristic {
  std::string uuid;
  BleCharacteristicProperties properties;

  bool operator==(const BleCharacteristic&) const = default;
};

// A discovered service with its characteristics, both in discovery order.
struct BleService {
  std::string uuid;
  std::vector<BleCharacteristic> characteristics;

  bool operator==(const BleService&) const = default;
};

enum class BleNotificationMode { disabled, notification, indication };
enum class BleWriteType { withResponse, withoutResponse };

// Codes a client puts in its BleError, by name (the platform client reports these texts).
namespace ble_error_code {
inline constexpr std::string_view kDeviceDisconnected = "DeviceDisconnected";
inline constexpr std::string_view kUnknownDevice = "UnknownDevice";
inline constexpr std::string_view kNotConnected = "NotConnected";
inline constexpr std::string_view kUnavailable = "Unavailable";
inline constexpr std::string_view kConnectFailed = "ConnectFailed";
inline constexpr std::string_view kScanFailed = "ScanFailed";
inline constexpr std::string_view kServiceNotFound = "ServiceNotFound";
inline constexpr std::string_view kCharacteristicNotFound = "CharacteristicNotFound";
inline constexpr std::string_view kNotSupported = "NotSupported";
inline constexpr std::string_view kOperationFailed = "OperationFailed";
}  // namespace ble_error_code

// The same codes as a value, so callers classify a failure by its code and never by its words.
// `other` stands for any code outside the list.
enum class BleErrorCode {
  deviceDisconnected,
  unknownDevice,
  notConnected,
  unavailable,
  connectFailed,
  scanFailed,
  serviceNotFound,
  characteristicNotFound,
  notSupported,
  operationFailed,
  other,
};
// The code of a name, compared in any case; `other` when the name is none of the list.
BleErrorCode bleErrorCodeFromName(std::string_view name);
// The name of a code ("Other" for `other`).
std::string_view bleErrorCodeName(BleErrorCode code);

// A failure reported by the BLE client: a code and an optional message.
// Text: "BleError(<code>, <message>)", or "BleError(<code>)" without a message.
class BleError : public Error {
 public:
  BleError(std::string code, std::optional<std::string> message);
  BleError(BleErrorCode code, std::optional<std::string> message);
  // The code as the client named it, and as a value.
  const std::string& code() const { return code_; }
  BleErrorCode errorCode() const { return errorCode_; }
  const std::optional<std::string>& message() const { return message_; }
  // The link to the device is gone: it disconnected, or the client no longer knows the device.
  bool meansLinkLost() const {
    return errorCode_ == BleErrorCode::deviceDisconnected ||
           errorCode_ == BleErrorCode::unknownDevice;
  }

 private:
  std::string code_;
  BleErrorCode errorCode_;
  std::optional<std::string> message_;
};

// The client's four event callbacks. A callback left empty drops its events.
struct BleClientCallbacks {
  std::function<void(BleAvailability)> availabilityChanged;
  std::function<void(const BleDiscoveredDevice&)> deviceDiscovered;
  // device id, connected flag, the platform's error text or none.
  std::function<void(const std::string&, bool, const std::optional<std::string>&)>
      connectionChanged;
  // device id, characteristic UUID as reported, notified or indicated bytes.
  std::function<void(const std::string&, const std::string&, const BleBytes&)> valueChanged;
};

class BleClient {
 public:
  virtual ~BleClient() = default;
  BleClient() = default;
  BleClient(const BleClient&) = delete;
  BleClient& operator=(const BleClient&) = delete;

  // Replaces the registered callbacks (the transport registers once, at construction).
  void setCallbacks(BleClientCallbacks callbacks) { callbacks_ = std::move(callbacks); }

  virtual Future<BleAvailability> availability() = 0;

  // Starts an unfiltered scan; results arrive through deviceDiscovered. Completes once the scan
  // runs. Stop completes once it has stopped (also when none ran).
  virtual Future<void> startScan() = 0;
  virtual Future<void> stopScan() = 0;

  // Completes when the link is up; connectionChanged(id, true) follows or precedes it.
  virtual Future<void> connect(const std::string& deviceId,
                               std::optional<Micros> timeout = std::nullopt) = 0;
  virtual Future<void> disconnect(const std::string& deviceId) = 0;

  virtual Future<std::vector<BleService>> discoverServices(const std::string& deviceId) = 0;

  // Asks for the ATT MTU and answers the MTU in effect afterwards (the platform may grant less,
  // or not let the application ask at all).
  virtual Future<int> requestMtu(const std::string& deviceId, int mtu) = 0;

  virtual Future<void> setNotificationMode(const std::string& deviceId,
                                           const std::string& serviceUuid,
                                           const std::string& characteristicUuid,
                                           BleNotificationMode mode) = 0;

  virtual Future<BleBytes> read(const std::string& deviceId, const std::string& serviceUuid,
                                const std::string& characteristicUuid) = 0;

  // Completes when the platform accepted the write (acknowledged, for a write with response).
  virtual Future<void> write(const std::string& deviceId, const std::string& serviceUuid,
                             const std::string& characteristicUuid, const BleBytes& value,
                             BleWriteType type) = 0;

 protected:
  // For implementations: hand an event to the registered callback, if any.
  void emitAvailability(BleAvailability state) const {
    if (callbacks_.availabilityChanged) callbacks_.availabilityChanged(state);
  }
  void emitDeviceDiscovered(const BleDiscoveredDevice& device) const {
    if (callbacks_.deviceDiscovered) callbacks_.deviceDiscovered(device);
  }
  void emitConnectionChanged(const std::string& deviceId, bool connected,
                             const std::optional<std::string>& error) const {
    if (callbacks_.connectionChanged) callbacks_.connectionChanged(deviceId, connected, error);
  }
  void emitValueChanged(const std::string& deviceId, const std::string& characteristicUuid,
                        const BleBytes& value) const {
    if (callbacks_.valueChanged) callbacks_.valueChanged(deviceId, characteristicUuid, value);
  }

 private:
  BleClientCallbacks callbacks_;
};

// Lower-cases ASCII letters (UUIDs and codes are compared this way).
std::string bleLowerCase(std::string_view text);

}  // namespace sm
