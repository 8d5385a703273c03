// QtBleClient: the BleClient of the desktop application, over QtBluetooth.
//
// Scans with QBluetoothDeviceDiscoveryAgent (low-energy method, no time limit, one report per
// advertisement or RSSI update), links with one QLowEnergyController per device and reaches the
// characteristics through QLowEnergyService objects made at service discovery. Device ids are the
// Bluetooth address text (the platform's device UUID where it hides addresses).
//
// Every operation goes through one BleOperationQueue: one at a time, each failing with a time-out
// after kBleClientOperationTimeout (connect after its own time-out, or 60 s). Qt has no MTU
// request: requestMtu reports the MTU the platform negotiated. Without an adapter the client says
// so: availability() answers unsupported and a scan start fails at once with the platform's error
// text (QtBluetooth reports that error synchronously inside start(), which is handled).
// Lives on the Qt event loop thread, as long as the application.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "bluetooth/ble_operation_queue.h"

class QObject;
class QBluetoothDeviceDiscoveryAgent;
class QBluetoothDeviceInfo;
class QBluetoothLocalDevice;
class QLowEnergyController;
class QLowEnergyService;

namespace sm {

class QtBleClient final : public BleClient {
 public:
  QtBleClient();
  ~QtBleClient() override;

  Future<BleAvailability> availability() override;
  Future<void> startScan() override;
  Future<void> stopScan() override;
  Future<void> connect(const std::string& deviceId, std::optional<Micros> timeout) override;
  Future<void> disconnect(const std::string& deviceId) override;
  Future<std::vector<BleService>> discoverServices(const std::string& deviceId) override;
  Future<int> requestMtu(const std::string& deviceId, int mtu) override;
  Future<void> setNotificationMode(const std::string& deviceId, const std::string& serviceUuid,
                                   const std::string& characteristicUuid,
                                   BleNotificationMode mode) override;
  Future<BleBytes> read(const std::string& deviceId, const std::string& serviceUuid,
                        const std::string& characteristicUuid) override;
  Future<void> write(const std::string& deviceId, const std::string& serviceUuid,
                     const std::string& characteristicUuid, const BleBytes& value,
                     BleWriteType type) override;

 private:
  struct Link {
    std::string deviceId;
    QLowEnergyController* controller = nullptr;  // child of root_
    std::vector<QLowEnergyService*> services;    // children of the controller
    bool connected = false;
    bool discovered = false;
    std::optional<std::string> lastError;  // for the next disconnect event
  };

  BleAvailability currentAvailability();
  void ensureAgent();
  void reportDevice(const QBluetoothDeviceInfo& info);
  Future<void> startScanNow();
  Future<void> stopScanNow();

  Link& linkFor(const std::string& deviceId);
  Link& connectedLink(const std::string& deviceId);
  QLowEnergyService* serviceOf(Link& link, const std::string& serviceUuid);
  void forgetServices(Link& link);
  Future<void> connectNow(const std::string& deviceId);
  Future<void> disconnectNow(const std::string& deviceId);
  Future<std::vector<BleService>> discoverNow(std::string deviceId);
  Future<void> setNotificationNow(std::string deviceId, std::string serviceUuid,
                                  std::string characteristicUuid, BleNotificationMode mode);
  Future<BleBytes> readNow(std::string deviceId, std::string serviceUuid,
                           std::string characteristicUuid);
  Future<void> writeNow(std::string deviceId, std::string serviceUuid,
                        std::string characteristicUuid, BleBytes value, BleWriteType type);

  std::unique_ptr<QObject> root_;  // parent of every Qt object of the client
  BleOperationQueue queue_;
  QBluetoothDeviceDiscoveryAgent* agent_ = nullptr;
  QBluetoothLocalDevice* localDevice_ = nullptr;
  std::optional<Promise<void>> scanStarting_;
  std::optional<Promise<void>> scanStopping_;
  std::map<std::string, std::unique_ptr<QBluetoothDeviceInfo>> seen_;  // by device id
  std::map<std::string, std::unique_ptr<Link>> links_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sm
