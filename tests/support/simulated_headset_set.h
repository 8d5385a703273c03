// SimulatedHeadsetSet: several simulated headsets, and optionally the PPG sensor, behind one
// BleClient, as one adapter sees them: the platform client of the simulated-device build and of
// tests that need more than one device in a scan.
//
// Scans start and stop on every device; each advertises itself, and the first headset also the
// foreign devices of its options (the sensor's own foreign devices are left out while a headset
// is there). Every call that names a device goes to the device with that id (an unknown id goes
// to the first device, which fails it as the platform would); the adapter's state is the first
// device's, and a change of it reaches every headset. Events of every device reach the set's one
// registered callback. Runs on whatever loop is current: on the manual loop in virtual time, on
// the Qt loop in real time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "core/event_stream.h"
#include "simulated_headset.h"
#include "simulated_ppg_sensor.h"

namespace sm::testing {

// One headset's advertisement in a set: the rest of its options come from the set's base.
struct SimulatedHeadsetAdvert {
  std::optional<std::string> name;
  std::optional<int> rssi;

  bool operator==(const SimulatedHeadsetAdvert&) const = default;
};

class SimulatedHeadsetSet final : public BleClient {
 public:
  // One headset per advertisement, on the base options; device ids count up from the base's id
  // in the last byte, and only the first headset keeps the base's foreign devices. The PPG
  // sensor, when given, joins after the headsets. At least one device.
  SimulatedHeadsetSet(const SimulatedHeadsetOptions& base,
                      const std::vector<SimulatedHeadsetAdvert>& adverts,
                      std::optional<SimulatedPpgSensorOptions> ppgSensor = std::nullopt);
  ~SimulatedHeadsetSet() override;

  std::size_t size() const { return headsets_.size(); }
  SimulatedHeadset& headset(std::size_t index) { return *headsets_.at(index); }
  // The headset with this device id, or null.
  SimulatedHeadset* find(const std::string& deviceId);
  // The PPG sensor, or null when the set has none.
  SimulatedPpgSensor* ppgSensor() { return ppgSensor_.get(); }

  // The index of a headset whose stream has just started (its 'b' command was answered).
  EventStream<std::size_t>& streamingStarts() { return streamingStarts_; }

  void setAvailability(BleAvailability availability);

  // BleClient.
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
  void listenTo(SimulatedBleDevice& device, bool speaksForAdapter);
  SimulatedBleDevice& route(const std::string& deviceId);
  // Runs the operation on every device in turn; the first failure is the answer.
  Future<void> onEvery(Future<void> (SimulatedBleDevice::*operation)());

  std::vector<std::shared_ptr<SimulatedHeadset>> headsets_;
  std::shared_ptr<SimulatedPpgSensor> ppgSensor_;
  std::vector<std::shared_ptr<SimulatedBleDevice>> devices_;  // the headsets, then the sensor
  EventStream<std::size_t> streamingStarts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The device id of the headset at this index in a set built on this base id: the last byte
// counts up (wrapping within the byte).
std::string simulatedHeadsetId(const std::string& baseId, std::size_t index);

}  // namespace sm::testing
