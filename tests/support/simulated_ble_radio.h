// SimulatedBleRadio: one BleClient over several simulated devices, as the platform client of the
// simulated-device build (the EEG headset and the PPG sensor behind the one shared transport).
//
// Scans start and stop on every device, so each advertises as it would on the air; every other
// operation goes to the device it names (an unknown identifier goes to the first device, which
// answers as a real platform does for a device it does not know). The devices' events reach the
// radio's one set of callbacks. The devices must not be registered with anything else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "simulated_ble_device.h"

namespace sm::testing {

class SimulatedBleRadio final : public BleClient {
 public:
  // At least one device.
  explicit SimulatedBleRadio(std::vector<std::shared_ptr<SimulatedBleDevice>> devices);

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
  SimulatedBleDevice& deviceFor(const std::string& deviceId) const;
  // Completes once every device's call completed; fails with the first failure.
  static Future<void> all(std::vector<Future<void>> calls);

  std::vector<std::shared_ptr<SimulatedBleDevice>> devices_;
};

}  // namespace sm::testing
