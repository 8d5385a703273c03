// BleTransport: the one process-wide adapter between the BLE client and the device controllers.
//
// It republishes the client's four callbacks on four broadcast streams. Each event reaches every
// listener present at that moment synchronously, inside the client's callback; an event with no
// listener is lost (nothing is buffered or replayed). It also arbitrates scanning: one owner at a
// time, identified by object identity (the controllers pass `this`). A second owner's start fails
// with a state error "Another Sermelique flow is already scanning." and leaves the running scan
// alone; the same owner starting again restarts the client's scan; a stop by anyone but the
// owner calls nothing.
//
// Every other BLE operation is called on the client directly (client()); the forwarding
// operations below are there for callers that hold only the transport. The transport and its
// streams live as long as the process; controllers keep the shared pointer for their lifetime.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "core/event_stream.h"
#include "core/future.h"

namespace sm {

struct BleConnectionEvent {
  std::string deviceId;
  bool isConnected = false;
  std::optional<std::string> error;  // the client's error text, or none

  bool operator==(const BleConnectionEvent&) const = default;
};

struct BleValueEvent {
  std::string deviceId;
  std::string characteristicId;  // as the client reports it; compare after lower-casing
  BleBytes value;

  bool operator==(const BleValueEvent&) const = default;
};

// The requested ATT MTU of both device controllers, in bytes.
inline constexpr int kBleRequestedMtu = 247;

class BleTransport {
 public:
  virtual ~BleTransport() = default;

  virtual EventStream<BleAvailability>& availabilityChanges() = 0;
  virtual EventStream<BleDiscoveredDevice>& scanResults() = 0;
  virtual EventStream<BleConnectionEvent>& connectionChanges() = 0;
  virtual EventStream<BleValueEvent>& valueChanges() = 0;

  // Completes once the client's scan runs; see the class comment for the owner rules.
  virtual Future<void> startScan(const void* owner) = 0;
  // Completes once the client's scan stopped, or at once when this owner has nothing to stop.
  virtual Future<void> stopScan(const void* owner) = 0;
  // The current scan owner, or null.
  virtual const void* scanOwner() const = 0;

  virtual BleClient& client() = 0;

  // Forwarding operations (no tracking, no bounds of their own: the client's apply).
  Future<void> connect(const std::string& deviceId, std::optional<Micros> timeout = std::nullopt) {
    return client().connect(deviceId, timeout);
  }
  Future<void> disconnect(const std::string& deviceId) { return client().disconnect(deviceId); }
  Future<std::vector<BleService>> discoverServices(const std::string& deviceId) {
    return client().discoverServices(deviceId);
  }
  Future<int> requestMtu(const std::string& deviceId, int mtu = kBleRequestedMtu) {
    return client().requestMtu(deviceId, mtu);
  }
  Future<void> enableNotifications(const std::string& deviceId, const std::string& serviceUuid,
                                   const std::string& characteristicUuid,
                                   BleNotificationMode mode) {
    return client().setNotificationMode(deviceId, serviceUuid, characteristicUuid, mode);
  }
  Future<void> write(const std::string& deviceId, const std::string& serviceUuid,
                     const std::string& characteristicUuid, const BleBytes& value,
                     BleWriteType type) {
    return client().write(deviceId, serviceUuid, characteristicUuid, value, type);
  }
};

class PluginBleTransport final : public BleTransport,
                                 public std::enable_shared_from_this<PluginBleTransport> {
 public:
  // Registers the transport's callbacks with the client (replacing any earlier registration).
  explicit PluginBleTransport(std::shared_ptr<BleClient> client);
  ~PluginBleTransport() override;
  PluginBleTransport(const PluginBleTransport&) = delete;
  PluginBleTransport& operator=(const PluginBleTransport&) = delete;

  // The process-wide instance, created on first use over the installed platform client; a state
  // error when no client was installed.
  static std::shared_ptr<PluginBleTransport> instance();
  // Installs the platform client for instance() (the application at start-up, before any
  // controller exists). Drops an instance made over an earlier client.
  static void installPlatformClient(std::shared_ptr<BleClient> client);
  // Puts a ready-made transport in place of the instance (tests); returns the previous one.
  static std::shared_ptr<PluginBleTransport> replaceInstance(
      std::shared_ptr<PluginBleTransport> transport);

  EventStream<BleAvailability>& availabilityChanges() override { return availability_; }
  EventStream<BleDiscoveredDevice>& scanResults() override { return scanResults_; }
  EventStream<BleConnectionEvent>& connectionChanges() override { return connections_; }
  EventStream<BleValueEvent>& valueChanges() override { return values_; }

  Future<void> startScan(const void* owner) override;
  Future<void> stopScan(const void* owner) override;
  const void* scanOwner() const override { return owner_; }

  BleClient& client() override { return *client_; }

 private:
  void emitValue(const std::string& deviceId, const std::string& characteristicId,
                 const BleBytes& value);
  Future<void> runStart(const void* owner, bool restart);
  Future<void> runStop(const void* owner);

  std::shared_ptr<BleClient> client_;
  EventStream<BleAvailability> availability_;
  EventStream<BleDiscoveredDevice> scanResults_;
  EventStream<BleConnectionEvent> connections_;
  EventStream<BleValueEvent> values_;
  const void* owner_ = nullptr;  // identity only, never dereferenced
  BleValueEvent valueEvent_;     // the value event being delivered, reused
  bool emittingValue_ = false;
};

}  // namespace sm
