/*
 * Puts several simulated devices behind one BLE client. The constructor builds them from shared
 * options and subscribes to each, so that their events come out as the set's own. A call that
 * names a device goes to that device, a scan is passed to all of them, and the adapter's state is
 * read from the first. The order of devices_ therefore matters: its front element is also the
 * fallback for unknown ids. The event callbacks share the alive_ flag, which the destructor
 * clears, because a device may outlive the set.
 */
#include "simulated_headset_set.h"

#include <cstdio>

#include "core/errors.h"

namespace sm::testing {

// Keeps everything up to the last colon and adds the index to the final hex part, modulo 256. For
// "AA:BB:FE" and index 3, 0xFE + 3 = 0x101, which is masked to 0x01 and gives "AA:BB:01". Indexes
// 256 apart give the same id.
std::string simulatedHeadsetId(const std::string& baseId, std::size_t index) {
  const std::size_t colon = baseId.rfind(':');
  const std::string prefix =
      colon == std::string::npos ? std::string() : baseId.substr(0, colon + 1);
  const std::string last = colon == std::string::npos ? baseId : baseId.substr(colon + 1);
  unsigned long value = 0;
  // std::stoul throws one exception type for text without digits and another for a number too
  // large; both end up as ArgumentError.
  try {
    value = std::stoul(last, nullptr, 16);
  } catch (const std::exception&) {
    throw ArgumentError("Not a device id ending in a hex byte: " + baseId);
  }
  char byte[3];
  std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>((value + index) & 0xFF));
  return prefix + byte;
}

SimulatedHeadsetSet::SimulatedHeadsetSet(const SimulatedHeadsetOptions& base,
                                         const std::vector<SimulatedHeadsetAdvert>& adverts,
                                         std::optional<SimulatedPpgSensorOptions> ppgSensor) {
  // devices_ must never be empty, since route() and availability() take its front element without
  // checking.
  if (adverts.empty() && !ppgSensor) {
    throw ArgumentError("A simulated headset set needs at least one device");
  }
  for (std::size_t i = 0; i < adverts.size(); ++i) {
    SimulatedHeadsetOptions options = base;
    // The first headset takes the base id unchanged, so a base id without a hex ending is rejected
    // only when a second headset needs one derived from it.
    options.deviceId = i == 0 ? base.deviceId : simulatedHeadsetId(base.deviceId, i);
    options.advertisedName = adverts[i].name;
    options.rssi = adverts[i].rssi;
    // Otherwise each headset would advertise the same foreign devices again.
    if (i > 0) options.foreignDevices.clear();
    auto headset = std::make_shared<SimulatedHeadset>(std::move(options));
    headsets_.push_back(headset);
    devices_.push_back(std::move(headset));
  }
  if (ppgSensor) {
    if (!headsets_.empty()) ppgSensor->foreignDevices.clear();
    ppgSensor_ = std::make_shared<SimulatedPpgSensor>(std::move(*ppgSensor));
    devices_.push_back(ppgSensor_);
  }
  // Index 0 is the first headset, or the sensor in a set without headsets.
  for (std::size_t i = 0; i < devices_.size(); ++i) listenTo(*devices_[i], i == 0);
}

void SimulatedHeadsetSet::listenTo(SimulatedBleDevice& device, bool speaksForAdapter) {
  device.setCallbacks(BleClientCallbacks{
      .availabilityChanged =
          [this, alive = alive_, speaksForAdapter](BleAvailability state) {
            // Every device reports the one adapter's change; the first speaks for it.
            if (*alive && speaksForAdapter) emitAvailability(state);
          },
      .deviceDiscovered =
          [this, alive = alive_](const BleDiscoveredDevice& found) {
            if (*alive) emitDeviceDiscovered(found);
          },
      .connectionChanged =
          [this, alive = alive_](const std::string& id, bool connected,
                                 const std::optional<std::string>& error) {
            if (*alive) emitConnectionChanged(id, connected, error);
          },
      .valueChanged =
          [this, alive = alive_](const std::string& id, const std::string& uuid,
                                 const BleBytes& value) {
            if (*alive) emitValueChanged(id, uuid, value);
          },
  });
}

SimulatedHeadsetSet::~SimulatedHeadsetSet() {
  *alive_ = false;
}

SimulatedHeadset* SimulatedHeadsetSet::find(const std::string& deviceId) {
  // Ids are compared as written, so the case of the letters matters.
  for (auto& headset : headsets_) {
    if (headset->deviceId() == deviceId) return headset.get();
  }
  return nullptr;
}

SimulatedBleDevice& SimulatedHeadsetSet::route(const std::string& deviceId) {
  for (auto& device : devices_) {
    if (device->deviceId() == deviceId) return *device;
  }
  return *devices_.front();
}

void SimulatedHeadsetSet::setAvailability(BleAvailability availability) {
  // The sensor is left out: it has no availability to set and reports itself powered on.
  for (auto& headset : headsets_) headset->setAvailability(availability);
}

Future<BleAvailability> SimulatedHeadsetSet::availability() {
  return devices_.front()->availability();
}

Future<void> SimulatedHeadsetSet::onEvery(Future<void> (SimulatedBleDevice::*operation)()) {
  // Each device is asked at once, as one adapter scans for all of them; the frame holds the
  // devices, so a set that goes meanwhile leaves nothing dangling.
  std::vector<Future<void>> answers;
  for (auto& device : devices_) answers.push_back(((*device).*operation)());
  const auto held = devices_;
  // An error does not end the loop: the remaining devices are still awaited, and errors after the
  // first are dropped.
  std::exception_ptr firstError;
  for (auto& answer : answers) {
    try {
      co_await answer;
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

Future<void> SimulatedHeadsetSet::startScan() {
  return onEvery(&SimulatedBleDevice::startScan);
}

Future<void> SimulatedHeadsetSet::stopScan() {
  return onEvery(&SimulatedBleDevice::stopScan);
}

Future<void> SimulatedHeadsetSet::connect(const std::string& deviceId,
                                          std::optional<Micros> timeout) {
  return route(deviceId).connect(deviceId, timeout);
}

Future<void> SimulatedHeadsetSet::disconnect(const std::string& deviceId) {
  return route(deviceId).disconnect(deviceId);
}

Future<std::vector<BleService>> SimulatedHeadsetSet::discoverServices(const std::string& deviceId) {
  return route(deviceId).discoverServices(deviceId);
}

Future<int> SimulatedHeadsetSet::requestMtu(const std::string& deviceId, int mtu) {
  return route(deviceId).requestMtu(deviceId, mtu);
}

Future<void> SimulatedHeadsetSet::setNotificationMode(const std::string& deviceId,
                                                      const std::string& serviceUuid,
                                                      const std::string& characteristicUuid,
                                                      BleNotificationMode mode) {
  return route(deviceId).setNotificationMode(deviceId, serviceUuid, characteristicUuid, mode);
}

Future<BleBytes> SimulatedHeadsetSet::read(const std::string& deviceId,
                                           const std::string& serviceUuid,
                                           const std::string& characteristicUuid) {
  return route(deviceId).read(deviceId, serviceUuid, characteristicUuid);
}

Future<void> SimulatedHeadsetSet::write(const std::string& deviceId, const std::string& serviceUuid,
                                        const std::string& characteristicUuid,
                                        const BleBytes& value, BleWriteType type) {
  SimulatedBleDevice& device = route(deviceId);
  SimulatedHeadset* headset = find(device.deviceId());
  // Has to be read before the write is passed on, to tell a fresh start from a stream already
  // running. The sensor is not in headsets_, so it counts as streaming and gets no watcher.
  const bool wasStreaming = headset == nullptr || headset->isStreaming();
  Future<void> written = device.write(deviceId, serviceUuid, characteristicUuid, value, type);
  if (!wasStreaming) {
    // The search needs no bounds check, because find() took the pointer from this same list.
    std::size_t index = 0;
    while (headsets_[index].get() != headset) ++index;
    written.onSettled([this, alive = alive_, index] {
      if (*alive && headsets_[index]->isStreaming()) streamingStarts_.emit(index);
    });
  }
  return written;
}

}  // namespace sm::testing
