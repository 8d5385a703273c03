// SimulatedHeadsetSet: several simulated headsets behind one BleClient, as one adapter sees
// them, for the simulated-device build and tests that need more than one headset in a scan.
//
// Scans start and stop on every headset; each advertises itself, and the first one also the
// foreign devices of its options. Every call that names a device goes to the headset with that
// id (an unknown id goes to the first headset, which fails it as the platform would); the
// adapter's state is the first headset's, and a change of it reaches every headset. Events of
// every headset reach the set's one registered callback. Runs on whatever loop is current: on
// the manual loop in virtual time, on the Qt loop in real time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "core/event_stream.h"
#include "simulated_headset.h"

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
  // in the last byte, and only the first headset keeps the base's foreign devices. At least one.
  SimulatedHeadsetSet(const SimulatedHeadsetOptions& base,
                      const std::vector<SimulatedHeadsetAdvert>& adverts);
  ~SimulatedHeadsetSet() override;

  std::size_t size() const { return headsets_.size(); }
  SimulatedHeadset& headset(std::size_t index) { return *headsets_.at(index); }
  // The headset with this device id, or null.
  SimulatedHeadset* find(const std::string& deviceId);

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
  SimulatedHeadset& route(const std::string& deviceId);
  // Runs the operation on every headset in turn; the first failure is the answer.
  Future<void> onEvery(Future<void> (SimulatedHeadset::*operation)());

  std::vector<std::shared_ptr<SimulatedHeadset>> headsets_;
  EventStream<std::size_t> streamingStarts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The device id of the headset at this index in a set built on this base id: the last byte
// counts up (wrapping within the byte).
std::string simulatedHeadsetId(const std::string& baseId, std::size_t index);

}  // namespace sm::testing
