/*
 * Presents several simulated devices as one client. The constructor routes every device's events
 * into the radio's own emit methods, and calls go the other way: scans fan out to all devices and
 * are joined by all(), while calls that name a device are forwarded to the one deviceFor() finds.
 * The radio adds no latency or faults itself; those stay with the devices.
 */
#include "simulated_ble_radio.h"

#include "core/errors.h"

namespace sm::testing {

SimulatedBleRadio::SimulatedBleRadio(std::vector<std::shared_ptr<SimulatedBleDevice>> devices)
    : devices_(std::move(devices)) {
  // availability() and deviceFor() both use front(), which needs at least one device.
  if (devices_.empty()) throw ArgumentError("devices", "must not be empty");
  for (const auto& device : devices_) {
    // The callbacks hold the radio's plain address, so it must stay in place and outlive any event
    // the devices send. A device's earlier callbacks are not kept here.
    device->setCallbacks(BleClientCallbacks{
        [this](BleAvailability state) { emitAvailability(state); },
        [this](const BleDiscoveredDevice& found) { emitDeviceDiscovered(found); },
        [this](const std::string& id, bool connected, const std::optional<std::string>& error) {
          emitConnectionChanged(id, connected, error);
        },
        [this](const std::string& id, const std::string& uuid, const BleBytes& value) {
          emitValueChanged(id, uuid, value);
        },
    });
  }
}

// The match is exact, case included, and the first device wins when two share an identifier.
SimulatedBleDevice& SimulatedBleRadio::deviceFor(const std::string& deviceId) const {
  for (const auto& device : devices_) {
    if (device->deviceId() == deviceId) return *device;
  }
  return *devices_.front();
}

// Takes the futures by value so that they live in the coroutine while it is suspended. Each is
// awaited even after a failure, so one call left hanging keeps the joined result pending.
Future<void> SimulatedBleRadio::all(std::vector<Future<void>> calls) {
  std::exception_ptr failure;
  for (auto& call : calls) {
    try {
      co_await call;
    } catch (...) {
      // First means first in device order, not in time: if the second and third devices both fail,
      // the second one's error is reported even when the third failed earlier.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

Future<BleAvailability> SimulatedBleRadio::availability() {
  // The devices stand behind one adapter, so the first one's state speaks for all.
  return devices_.front()->availability();
}

Future<void> SimulatedBleRadio::startScan() {
  std::vector<Future<void>> calls;
  // Every device receives its call before any result is awaited, so a slow or failing device does
  // not keep the others from scanning.
  for (const auto& device : devices_) calls.push_back(device->startScan());
  return all(std::move(calls));
}

Future<void> SimulatedBleRadio::stopScan() {
  std::vector<Future<void>> calls;
  for (const auto& device : devices_) calls.push_back(device->stopScan());
  return all(std::move(calls));
}

Future<void> SimulatedBleRadio::connect(const std::string& deviceId,
                                        std::optional<Micros> timeout) {
  return deviceFor(deviceId).connect(deviceId, timeout);
}

Future<void> SimulatedBleRadio::disconnect(const std::string& deviceId) {
  return deviceFor(deviceId).disconnect(deviceId);
}

Future<std::vector<BleService>> SimulatedBleRadio::discoverServices(const std::string& deviceId) {
  return deviceFor(deviceId).discoverServices(deviceId);
}

Future<int> SimulatedBleRadio::requestMtu(const std::string& deviceId, int mtu) {
  return deviceFor(deviceId).requestMtu(deviceId, mtu);
}

Future<void> SimulatedBleRadio::setNotificationMode(const std::string& deviceId,
                                                    const std::string& serviceUuid,
                                                    const std::string& characteristicUuid,
                                                    BleNotificationMode mode) {
  return deviceFor(deviceId).setNotificationMode(deviceId, serviceUuid, characteristicUuid, mode);
}

Future<BleBytes> SimulatedBleRadio::read(const std::string& deviceId,
                                         const std::string& serviceUuid,
                                         const std::string& characteristicUuid) {
  return deviceFor(deviceId).read(deviceId, serviceUuid, characteristicUuid);
}

Future<void> SimulatedBleRadio::write(const std::string& deviceId, const std::string& serviceUuid,
                                      const std::string& characteristicUuid, const BleBytes& value,
                                      BleWriteType type) {
  return deviceFor(deviceId).write(deviceId, serviceUuid, characteristicUuid, value, type);
}

}  // namespace sm::testing
