/*
 * Plays a BLE PPG sensor in memory, answering client calls with configured delays and sending
 * packets from timers on the current event loop. A call is recorded at once, while its checks and
 * effects sit in the handler given to respond. Command text written to the UART characteristic
 * sets two flags, and "setup ppg" turns them into running or stopped timers. A tick then builds a
 * packet, which goes out only while the link is up and notifications are on. Losing the link
 * clears the flags and the subscriptions, so a client has to repeat the whole setup after
 * reconnecting.
 */
#include "simulated_ppg_sensor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "features/ppg/ppg_device_profile.h"

namespace sm::testing {

namespace profile = ppg_profile;

namespace {

constexpr std::string_view kGenericAccessServiceUuid = "00001800-0000-1000-8000-00805f9b34fb";
constexpr std::string_view kDeviceNameCharacteristicUuid = "00002a00-0000-1000-8000-00805f9b34fb";

// Changes ASCII letters only, without consulting the locale; digits and hyphens pass through.
std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Case has to be ignored because the sensor can report its UUIDs in upper case and callers may
// hand back either form.
bool sameUuid(std::string_view a, std::string_view b) {
  return bleLowerCase(a) == bleLowerCase(b);
}

// The low byte goes first: 0x1234 is appended as 34 12.
void appendLittleEndian16(BleBytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Removing '\r' lets lines that end in "\r\n" match the commands too. Text made only of blanks
// gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \r\t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \r\t");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// The index starts from options_ and not from the parameter, which has already been moved from at
// that point.
SimulatedPpgSensor::SimulatedPpgSensor(SimulatedPpgSensorOptions options)
    : options_(std::move(options)), index_(options_.firstSequence) {}

SimulatedPpgSensor::~SimulatedPpgSensor() {
  advertisingTimer_.cancel();
  sampleTimer_.cancel();
  batteryTimer_.cancel();
}

// ---- GATT model ----

std::string SimulatedPpgSensor::reported(std::string_view uuid) const {
  return options_.upperCaseUuids ? upperCase(uuid) : std::string(uuid);
}

// Builds the table from the options on each call, and hasCharacteristic() searches the same table,
// so what discovery reports and what operations accept agree. A service can be present without its
// characteristic: hasPpgService without hasPpgData lists an empty PPG service.
std::vector<BleService> SimulatedPpgSensor::services() const {
  std::vector<BleService> list;
  list.push_back(BleService{reported(kGenericAccessServiceUuid),
                            {{reported(kDeviceNameCharacteristicUuid), {.read = true}}}});
  if (options_.hasUartService) {
    BleService uart{reported(profile::kUartServiceUuid), {}};
    if (options_.hasUartWrite) {
      uart.characteristics.push_back(
          {reported(profile::kUartWriteCharacteristicUuid), options_.uartWriteProperties});
    }
    uart.characteristics.push_back(
        {reported(profile::kUartNotifyCharacteristicUuid), {.notify = true}});
    list.push_back(std::move(uart));
  }
  if (options_.hasPpgService) {
    BleService ppg{reported(profile::kPpgServiceUuid), {}};
    if (options_.hasPpgData) {
      ppg.characteristics.push_back(
          {reported(profile::kPpgDataCharacteristicUuid), options_.ppgDataProperties});
    }
    list.push_back(std::move(ppg));
  }
  if (options_.hasBatteryService) {
    list.push_back(BleService{
        reported(profile::kBatteryServiceUuid),
        {{reported(profile::kBatteryLevelCharacteristicUuid), {.read = true, .notify = true}}}});
  }
  return list;
}

// The id is checked first, so a wrong id gives unknownDevice even when the link is down. The
// operations call this inside their handlers, so it judges the link at the time of the answer and
// not of the request.
void SimulatedPpgSensor::requireConnected(const std::string& deviceId) const {
  if (deviceId != options_.deviceId) {
    throw BleError(BleErrorCode::unknownDevice, "Unknown deviceId: " + deviceId);
  }
  if (!connected_) throw BleError(BleErrorCode::deviceDisconnected, "Device disconnected");
}

bool SimulatedPpgSensor::hasCharacteristic(std::string_view serviceUuid,
                                           std::string_view characteristicUuid,
                                           const BleCharacteristicProperties& required) const {
  for (const auto& service : services()) {
    if (!sameUuid(service.uuid, serviceUuid)) continue;
    for (const auto& characteristic : service.characteristics) {
      if (!sameUuid(characteristic.uuid, characteristicUuid)) continue;
      const auto& has = characteristic.properties;
      // The first match decides. Each required flag must be offered, and with no flag required it
      // is enough that the characteristic exists.
      return !((required.read && !has.read) || (required.write && !has.write) ||
               (required.writeWithoutResponse && !has.writeWithoutResponse) ||
               (required.notify && !has.notify) || (required.indicate && !has.indicate));
    }
  }
  return false;
}

BleNotificationMode SimulatedPpgSensor::notificationMode(
    std::string_view characteristicUuid) const {
  // Keys are stored in lower case, so the lookup has to convert as well. A characteristic that was
  // never set counts as disabled.
  auto it = modes_.find(bleLowerCase(characteristicUuid));
  return it == modes_.end() ? BleNotificationMode::disabled : it->second;
}

// ---- BleClient ----

Future<BleAvailability> SimulatedPpgSensor::availability() {
  record(makeSimulatedBleCall(BleOperation::availability));
  return respond<BleAvailability>(BleOperation::availability, {}, options_.callLatency,
                                  [] { return BleAvailability::poweredOn; });
}

Future<void> SimulatedPpgSensor::startScan() {
  record(makeSimulatedBleCall(BleOperation::startScan));
  return respond<void>(BleOperation::startScan, {}, options_.callLatency, [this] {
    scanning_ = true;
    // A repeated start replaces the running timer, so advertisements do not double.
    advertisingTimer_.cancel();
    advertisingTimer_ =
        EventLoop::current().startPeriodic(options_.advertisingInterval, [this, alive = alive_] {
          if (*alive) advertise();
        });
  });
}

Future<void> SimulatedPpgSensor::stopScan() {
  record(makeSimulatedBleCall(BleOperation::stopScan));
  return respond<void>(BleOperation::stopScan, {}, options_.callLatency, [this] {
    scanning_ = false;
    advertisingTimer_.cancel();
  });
}

void SimulatedPpgSensor::advertise() {
  if (!scanning_) return;
  // While connected, the sensor stops advertising itself, but the foreign devices stay visible to
  // the scan.
  if (!connected_) {
    emitDeviceDiscovered({options_.deviceId, options_.advertisedName, options_.rssi});
  }
  for (const auto& device : options_.foreignDevices) emitDeviceDiscovered(device);
}

Future<void> SimulatedPpgSensor::connect(const std::string& deviceId,
                                         std::optional<Micros> timeout) {
  SimulatedBleCall call = makeSimulatedBleCall(BleOperation::connect, deviceId);
  call.connectTimeout = timeout;
  record(std::move(call));
  const Micros limit = timeout.value_or(kBleClientDefaultConnectTimeout);
  // A sensor set not to answer lets the whole limit pass and then times out. Other ids skip this
  // branch and fail as not found after the usual connect latency.
  if (!options_.answersConnect && deviceId == options_.deviceId) {
    return respond<void>(BleOperation::connect, {}, limit,
                         [limit] { throw TimeoutError("BLE connection timed out.", limit); });
  }
  return respond<void>(BleOperation::connect, {}, options_.connectLatency, [this, deviceId] {
    if (deviceId != options_.deviceId) {
      throw BleError(BleErrorCode::connectFailed, "Device not found: " + deviceId);
    }
    // Connecting again succeeds without a second event.
    if (connected_) return;
    connected_ = true;
    const auto eventDelay = options_.connectedEventDelay;
    // Without a delay value the link comes up but no connection event is sent; zero or less sends
    // it before the call is answered.
    if (!eventDelay) return;
    if (*eventDelay <= Micros(0)) {
      emitConnectionChanged(options_.deviceId, true, std::nullopt);
      return;
    }
    afterDelay(*eventDelay, [this] {
      // The link may have gone down during the delay, and then a late "connected" would be false.
      if (connected_) emitConnectionChanged(options_.deviceId, true, std::nullopt);
    });
  });
}

Future<void> SimulatedPpgSensor::disconnect(const std::string& deviceId) {
  record(makeSimulatedBleCall(BleOperation::disconnect, deviceId));
  return respond<void>(BleOperation::disconnect, {}, options_.callLatency, [this, deviceId] {
    if (deviceId != options_.deviceId) {
      throw BleError(BleErrorCode::unknownDevice, "Unknown deviceId: " + deviceId);
    }
    if (!connected_) return;
    // State is reset before the event, so a listener that reacts at once already finds the link
    // down.
    goDown();
    emitConnectionChanged(options_.deviceId, false, std::nullopt);
  });
}

Future<std::vector<BleService>> SimulatedPpgSensor::discoverServices(const std::string& deviceId) {
  record(makeSimulatedBleCall(BleOperation::discoverServices, deviceId));
  return respond<std::vector<BleService>>(BleOperation::discoverServices, {}, options_.callLatency,
                                          [this, deviceId] {
                                            requireConnected(deviceId);
                                            return services();
                                          });
}

Future<int> SimulatedPpgSensor::requestMtu(const std::string& deviceId, int mtu) {
  SimulatedBleCall call = makeSimulatedBleCall(BleOperation::requestMtu, deviceId);
  call.requestedMtu = mtu;
  record(std::move(call));
  return respond<int>(BleOperation::requestMtu, {}, options_.callLatency, [this, deviceId, mtu] {
    requireConnected(deviceId);
    // The smaller value wins: with 247 granted, a request for 512 gives 247 and a request for 100
    // gives 100.
    return std::min(mtu, options_.grantedMtu);
  });
}

Future<void> SimulatedPpgSensor::setNotificationMode(const std::string& deviceId,
                                                     const std::string& serviceUuid,
                                                     const std::string& characteristicUuid,
                                                     BleNotificationMode mode) {
  SimulatedBleCall call = makeSimulatedBleCall(BleOperation::setNotificationMode, deviceId,
                                               serviceUuid, characteristicUuid);
  call.mode = mode;
  record(std::move(call));
  return respond<void>(BleOperation::setNotificationMode, characteristicUuid, options_.callLatency,
                       [this, deviceId, serviceUuid, characteristicUuid, mode] {
                         requireConnected(deviceId);
                         // Disabling sets neither flag, so it works on any characteristic that
                         // exists in the service.
                         BleCharacteristicProperties required;
                         if (mode == BleNotificationMode::notification) required.notify = true;
                         if (mode == BleNotificationMode::indication) required.indicate = true;
                         if (!hasCharacteristic(serviceUuid, characteristicUuid, required)) {
                           throw BleError(BleErrorCode::notSupported,
                                          "Characteristic " + characteristicUuid +
                                              " does not support the requested operation");
                         }
                         modes_[bleLowerCase(characteristicUuid)] = mode;
                       });
}

Future<BleBytes> SimulatedPpgSensor::read(const std::string& deviceId,
                                          const std::string& serviceUuid,
                                          const std::string& characteristicUuid) {
  record(makeSimulatedBleCall(BleOperation::read, deviceId, serviceUuid, characteristicUuid));
  return respond<BleBytes>(
      BleOperation::read, characteristicUuid, options_.callLatency,
      [this, deviceId, serviceUuid, characteristicUuid] {
        requireConnected(deviceId);
        if (!hasCharacteristic(serviceUuid, characteristicUuid, {.read = true})) {
          throw BleError(BleErrorCode::notSupported, "Not readable");
        }
        // Clamped first, then the fraction is cut off: 87.9 reads as 87 and 150 as 100.
        const auto percent =
            static_cast<std::uint8_t>(std::clamp(options_.batteryPercent, 0.0, 100.0));
        return BleBytes{percent};
      });
}

Future<void> SimulatedPpgSensor::write(const std::string& deviceId, const std::string& serviceUuid,
                                       const std::string& characteristicUuid, const BleBytes& value,
                                       BleWriteType type) {
  SimulatedBleCall call =
      makeSimulatedBleCall(BleOperation::write, deviceId, serviceUuid, characteristicUuid);
  call.value = value;
  call.writeType = type;
  record(std::move(call));
  return respond<void>(BleOperation::write, characteristicUuid, options_.callLatency,
                       [this, deviceId, serviceUuid, characteristicUuid, value, type] {
                         requireConnected(deviceId);
                         BleCharacteristicProperties required;
                         if (type == BleWriteType::withResponse) required.write = true;
                         if (type == BleWriteType::withoutResponse)
                           required.writeWithoutResponse = true;
                         if (!hasCharacteristic(serviceUuid, characteristicUuid, required)) {
                           throw BleError(BleErrorCode::notSupported,
                                          "Characteristic " + characteristicUuid +
                                              " does not support the write type");
                         }
                         // Other writable characteristics accept the write, but it has no effect.
                         if (!sameUuid(characteristicUuid, profile::kUartWriteCharacteristicUuid))
                           return;
                         handleCommandText(std::string(value.begin(), value.end()));
                       });
}

// ---- link ----

void SimulatedPpgSensor::goDown() {
  // Sends no event; that is left to the callers, which differ in timing and error. Half-received
  // command text is dropped, so it cannot join the first command of the next connection. The
  // sample index is kept, so numbering continues after a reconnect.
  connected_ = false;
  stopStreaming();
  modes_.clear();
  powered_ = false;
  ppgEnabled_ = false;
  pendingText_.clear();
}

void SimulatedPpgSensor::dropLink(std::optional<std::string> error) {
  if (!connected_) return;
  goDown();
  // The link is down at once, but the event goes through afterDelay instead of being sent from
  // inside the caller, which may be in the middle of handling a command.
  afterDelay(Micros(0), [this, error] { emitConnectionChanged(options_.deviceId, false, error); });
}

// ---- firmware ----

void SimulatedPpgSensor::handleCommandText(const std::string& text) {
  // Writes need not match lines: "set ppg_en" followed by "able 1\n" makes one command, and one
  // write may carry several, run in order. Text without a newline waits for the next write.
  pendingText_ += text;
  std::size_t end;
  while ((end = pendingText_.find('\n')) != std::string::npos) {
    // The view points into pendingText_, so the line has to be copied out before the erase below.
    const std::string line = trimmed(std::string_view(pendingText_).substr(0, end));
    pendingText_.erase(0, end + 1);
    if (line.empty()) continue;
    // Unknown commands are logged too, but do nothing. Matching is exact, including case and inner
    // spaces.
    commands_.push_back(line);
    // The set commands only change flags. A running stream goes on after "set ppg_enable 0" until
    // the next "setup ppg".
    if (line == "set POWER_1V8 1") powered_ = true;
    if (line == "set POWER_1V8 0") powered_ = false;
    if (line == "set ppg_enable 1") ppgEnabled_ = true;
    if (line == "set ppg_enable 0") ppgEnabled_ = false;
    if (line == "setup ppg") applySetup();
    // The drop clears pendingText_, so commands that follow "reboot" in the same write are lost
    // and the loop ends.
    if (line == "reboot") dropLink(std::string("Device rebooted"));
  }
}

void SimulatedPpgSensor::applySetup() {
  // Both flags are needed; a setup with either one off stops a running stream.
  if (powered_ && ppgEnabled_) {
    startStreaming();
  } else {
    stopStreaming();
  }
}

void SimulatedPpgSensor::startStreaming() {
  // A repeated setup leaves the running timers alone, so the sample rhythm is not disturbed.
  if (streaming_) return;
  streaming_ = true;
  sampleTimer_ = EventLoop::current().startPeriodic(options_.samplePeriod, [this, alive = alive_] {
    if (*alive) sampleTick();
  });
  batteryTimer_ =
      EventLoop::current().startPeriodic(options_.batteryInterval, [this, alive = alive_] {
        if (*alive) batteryTick();
      });
}

void SimulatedPpgSensor::stopStreaming() {
  streaming_ = false;
  sampleTimer_.cancel();
  batteryTimer_.cancel();
}

bool SimulatedPpgSensor::notifyNow(const BleBytes& value) {
  // Samples and battery packets share the PPG data characteristic, so this one subscription
  // controls both. The result tells the caller whether the packet was really sent.
  if (!connected_ ||
      notificationMode(profile::kPpgDataCharacteristicUuid) == BleNotificationMode::disabled) {
    return false;
  }
  emitValueChanged(options_.deviceId, reported(profile::kPpgDataCharacteristicUuid), value);
  return true;
}

void SimulatedPpgSensor::sampleTick() {
  // The index stands still while the sensor is silent, so numbering resumes without a gap.
  if (!connected_ || !streaming_ || silent_) return;
  // Leaves a gap as if packets were lost: at index 10 with 3 to skip, the next sample is number
  // 13.
  if (skipPending_ > 0) {
    index_ += static_cast<std::uint32_t>(skipPending_);
    skipPending_ = 0;
  }
  const SimulatedPpgSample sample =
      options_.sampleAt ? options_.sampleAt(index_) : pulseSample(index_);
  // The packet carries only the low 16 bits, so index 65536 is sent as 0, while the waveform goes
  // on from the full index.
  const auto sequence = static_cast<std::uint16_t>(index_ & 0xFFFF);
  // Moves on even when nothing is sent, so a client that subscribes late sees a later first
  // number. samplesSent_ counts only the packets that went out.
  ++index_;
  if (notifyNow(samplePacket(sample, sequence, options_.packetBytes))) ++samplesSent_;
}

void SimulatedPpgSensor::batteryTick() {
  if (!connected_ || !streaming_ || silent_) return;
  notifyNow(batteryPacket(static_cast<int>(options_.batteryPercent)));
}

// ---- content ----

std::uint16_t SimulatedPpgSensor::halfFromFloat(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  // Moves the sign from bit 31 of the float to bit 15 of the half.
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000U);
  if (std::isnan(value)) return static_cast<std::uint16_t>(sign | 0x7E00U);
  // Replaces the float's exponent bias of 127 with the half's 15: for 1.0 the stored 127 becomes
  // 15, giving 0x3C00.
  const int exponent = static_cast<int>((bits >> 23) & 0xFFU) - 127 + 15;
  const std::uint32_t mantissa = bits & 0x7FFFFFU;
  // Values too large for a half become infinity with their sign: 65536 is 2^16, so its exponent is
  // 16 + 15 = 31.
  if (std::isinf(value) || exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00U);
  if (exponent <= 0) return sign;  // zero, and values below the normal range
  // The top 10 of the 23 mantissa bits are kept. For -9.75, which is -1.21875 * 2^3, the exponent
  // is 18 and the mantissa 0xE0, so the result is 0xC8E0.
  std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  // Looks at the highest dropped bit, so an exact half rounds away from zero. The carry can reach
  // infinity: 65520 goes from 0x7BFF to 0x7C00.
  if ((mantissa & 0x1000U) != 0) ++half;  // round to nearest; a carry moves into the exponent
  return static_cast<std::uint16_t>(sign | half);
}

BleBytes SimulatedPpgSensor::samplePacket(const SimulatedPpgSample& sample, std::uint16_t sequence,
                                          std::size_t packetBytes) {
  BleBytes bytes;
  // The value is rounded and then held to 16 bits, so -5 is sent as 0 and 70000 as 65535.
  appendLittleEndian16(bytes,
                       static_cast<std::uint16_t>(std::clamp(std::lround(sample.ppg), 0L, 65535L)));
  // The order is fixed by the packet layout: the PPG value at bytes 0-1, nine half floats at 2-19,
  // the sequence at 20-21.
  for (const auto* triple : {&sample.acc, &sample.gyro, &sample.mag}) {
    for (float value : *triple) appendLittleEndian16(bytes, halfFromFloat(value));
  }
  appendLittleEndian16(bytes, sequence);
  // Longer packets are padded with zeros; shorter ones lose their end, so a size of 20 carries no
  // sequence number.
  bytes.resize(packetBytes, 0);
  return bytes;
}

BleBytes SimulatedPpgSensor::batteryPacket(int percent) {
  // The percentage sits in byte 6, after the "BATT" mark and two zero bytes. It is limited to what
  // a byte holds, not to 100.
  BleBytes bytes{'B', 'A', 'T', 'T', 0, 0, static_cast<std::uint8_t>(std::clamp(percent, 0, 255))};
  // The list above has only 7 bytes, so it must grow before bytes 8 and 9 are set.
  bytes.resize(20, 0);
  bytes[8] = 0x10;  // the firmware's voltage field, not used
  bytes[9] = 0x0E;
  return bytes;
}

SimulatedPpgSample SimulatedPpgSensor::pulseSample(std::uint32_t index) {
  // Time comes from the index at a fixed 0.02 s per sample, whatever the configured sample period,
  // so the same index gives the same sample.
  const double t = static_cast<double>(index) * 0.02;
  SimulatedPpgSample sample;
  // A 1.2 Hz sine, or 72 beats per minute, swinging between 29700 and 30300. It repeats every 125
  // samples: 2.5 s holds exactly 3 beats.
  sample.ppg = 30000.0 + 300.0 * std::sin(2.0 * std::numbers::pi * 1.2 * t);
  // These motion values, and those below, fit a half float exactly, so they survive the packet
  // without rounding.
  sample.acc = {0.5F, -9.75F, 0.25F};
  sample.gyro = {1.0F, -2.0F, 0.5F};
  sample.mag = {20.0F, -5.0F, 40.0F};
  return sample;
}

}  // namespace sm::testing
