/*
 * Plays an EEG headset in memory: it keeps link, notification and stream state, and answers BLE
 * calls from lambdas handed to respond together with a latency. Bytes written to the command
 * characteristic go through a small parser that starts or stops streaming, changes the channel
 * mask or queues a text answer. Two periodic timers build EEG frames and IMU packets while
 * streaming. Streams, answers and injected values all leave through emitValue, which drops them
 * unless the link is up and that characteristic's notifications are on. A client therefore has to
 * connect, switch notifications on and then write commands, and must switch them on again after a
 * link loss.
 */
#include "simulated_headset.h"

#include <algorithm>

#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"
#include "features/imu/protocol/imu_packet_parser.h"

namespace sm::testing {

namespace {

// A service every headset offers before its own; callers must look past it.
constexpr std::string_view kGenericAccessServiceUuid = "00001800-0000-1000-8000-00805f9b34fb";
constexpr std::string_view kDeviceNameCharacteristicUuid = "00002a00-0000-1000-8000-00805f9b34fb";

constexpr std::uint8_t kGenericStopByte = 0xC0;

// Changes only ASCII a to z, so the result doesn't depend on the locale; digits and hyphens of a
// UUID pass through as they are.
std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Appends the low byteCount bytes of value, most significant first. With 0x1234 and 2, the shift
// runs 8 then 0 and appends 0x12, 0x34. Higher bits are dropped, and byteCount must not exceed 8,
// the width of value.
void appendBigEndian(BleBytes& bytes, std::uint64_t value, int byteCount) {
  for (int shift = (byteCount - 1) * 8; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

BleBytes textBytes(std::string_view text) {
  return BleBytes(text.begin(), text.end());
}

bool sameUuid(std::string_view a, std::string_view b) {
  return EegDeviceProfile::sameUuid(a, b);
}

BleError disconnectedError() {
  return BleError(std::string(ble_error_code::kDeviceDisconnected), "Device disconnected");
}

}  // namespace

// The start index is read from options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before nextIndex_ in the class, since members are
// initialised in declaration order.
SimulatedHeadset::SimulatedHeadset(SimulatedHeadsetOptions options)
    : options_(std::move(options)), nextIndex_(options_.firstSampleIndex) {}

// The alive flag is cleared first. Timer callbacks hold their own copy of the shared pointer, so
// one that still runs later reads false there and doesn't touch the destroyed object.
SimulatedHeadset::~SimulatedHeadset() {
  *alive_ = false;
  advertisingTimer_.cancel();
  streamTimer_.cancel();
  imuTimer_.cancel();
}

// ---- GATT model ----

std::string SimulatedHeadset::reported(std::string_view uuid) const {
  return options_.upperCaseUuids ? upperCase(uuid) : std::string(uuid);
}

// Builds the GATT table afresh from the options on each call. findCharacteristic uses it too, so a
// changed option affects not only the next discovery but also the checks of the next read, write
// or mode change.
std::vector<BleService> SimulatedHeadset::services() const {
  std::vector<BleService> list;
  list.push_back(BleService{reported(kGenericAccessServiceUuid),
                            {{reported(kDeviceNameCharacteristicUuid), {.read = true}}}});
  if (options_.hasUartService) {
    list.push_back(
        BleService{reported(EegDeviceProfile::uartServiceUuid),
                   {{reported(EegDeviceProfile::commandCharacteristicUuid), options_.rxProperties},
                    {reported(EegDeviceProfile::dataCharacteristicUuid), options_.txProperties}}});
  }
  if (options_.hasSermeliqueService) {
    // The service is listed even when all three of its characteristics are switched off; it is
    // then empty, which differs from the service being absent.
    BleService own{reported(EegDeviceProfile::sermeliqueServiceUuid), {}};
    if (options_.hasImuData) {
      own.characteristics.push_back(
          {reported(EegDeviceProfile::imuDataCharacteristicUuid), {.notify = true}});
    }
    if (options_.hasImuInfo) {
      own.characteristics.push_back(
          {reported(EegDeviceProfile::imuInfoCharacteristicUuid), {.read = true}});
    }
    if (options_.hasPower) {
      own.characteristics.push_back({reported(EegDeviceProfile::powerStatusCharacteristicUuid),
                                     {.read = true, .notify = true}});
    }
    list.push_back(std::move(own));
  }
  return list;
}

// Returns a copy, because the list from services() is a temporary that dies with the loop. UUIDs
// are compared with sameUuid, since the table may report them in upper case.
std::optional<BleCharacteristic> SimulatedHeadset::findCharacteristic(
    std::string_view serviceUuid, std::string_view characteristicUuid) const {
  for (const auto& service : services()) {
    if (!sameUuid(service.uuid, serviceUuid)) continue;
    for (const auto& characteristic : service.characteristics) {
      if (sameUuid(characteristic.uuid, characteristicUuid)) return characteristic;
    }
  }
  return std::nullopt;
}

// The id is checked before the link, so a wrong id gives the unknown-device error even while
// nothing is connected.
void SimulatedHeadset::requireConnected(const std::string& deviceId) const {
  if (deviceId != options_.deviceId) {
    throw BleError(std::string(ble_error_code::kUnknownDevice), "Unknown deviceId: " + deviceId);
  }
  if (!connected_) throw disconnectedError();
}

// Only the flags set in required are tested. With none set, as when notifications are being
// switched off, the characteristic merely has to exist.
void SimulatedHeadset::requireCharacteristic(std::string_view serviceUuid,
                                             std::string_view characteristicUuid,
                                             const BleCharacteristicProperties& required) const {
  auto characteristic = findCharacteristic(serviceUuid, characteristicUuid);
  if (!characteristic) {
    throw BleError(std::string(ble_error_code::kCharacteristicNotFound),
                   "Characteristic " + std::string(characteristicUuid) + " not found in service " +
                       std::string(serviceUuid));
  }
  const auto& has = characteristic->properties;
  if ((required.read && !has.read) || (required.write && !has.write) ||
      (required.writeWithoutResponse && !has.writeWithoutResponse) ||
      (required.notify && !has.notify) || (required.indicate && !has.indicate)) {
    throw BleError(std::string(ble_error_code::kNotSupported),
                   "Characteristic " + std::string(characteristicUuid) +
                       " does not support the requested operation");
  }
}

BleNotificationMode SimulatedHeadset::notificationMode(std::string_view characteristicUuid) const {
  // Asked for every notification: a UUID already in lower case is looked up as it is.
  const bool lower = std::none_of(characteristicUuid.begin(), characteristicUuid.end(),
                                  [](char c) { return c >= 'A' && c <= 'Z'; });
  // Keys in modes_ are lower case, as setNotificationMode writes them. The map's transparent
  // comparator lets find take the string_view itself, so the common case builds no string.
  auto it = lower ? modes_.find(characteristicUuid) : modes_.find(bleLowerCase(characteristicUuid));
  return it == modes_.end() ? BleNotificationMode::disabled : it->second;
}

// Sends one value as one or more notifications. With a limit of 20 bytes, a 33-byte frame goes out
// as bytes 0 to 19 and 20 to 32, and notificationsSent_ grows by 2 if it is the data
// characteristic. A disabled characteristic or a link that is down drops the value silently.
void SimulatedHeadset::emitValue(std::string_view characteristicUuid, const BleBytes& value) {
  if (!connected_ || notificationMode(characteristicUuid) == BleNotificationMode::disabled) return;
  const std::string reportedUuid = reported(characteristicUuid);
  const bool tx = sameUuid(characteristicUuid, EegDeviceProfile::dataCharacteristicUuid);
  const std::size_t piece =
      options_.maxNotificationBytes == 0 ? value.size() : options_.maxNotificationBytes;
  // The offset == 0 test gives an empty value its one notification. In that case piece can be 0
  // and offset would never advance, so the break at the end of the body is what ends the loop.
  for (std::size_t offset = 0; offset < value.size() || offset == 0; offset += piece) {
    const std::size_t end = std::min(value.size(), offset + piece);
    if (tx) ++notificationsSent_;
    if (offset == 0 && end == value.size()) {
      emitValueChanged(options_.deviceId, reportedUuid, value);  // one piece: no copy
    } else {
      emitValueChanged(options_.deviceId, reportedUuid,
                       BleBytes(value.begin() + static_cast<std::ptrdiff_t>(offset),
                                value.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    // A value event may come from the listener's own reaction: stop when the link went down.
    if (!connected_ || end >= value.size()) break;
  }
}

// ---- BleClient ----

Future<BleAvailability> SimulatedHeadset::availability() {
  record(makeSimulatedBleCall(BleOperation::availability));
  return respond<BleAvailability>(BleOperation::availability, {}, options_.callLatency,
                                  [this] { return options_.availability; });
}

Future<void> SimulatedHeadset::startScan() {
  record(makeSimulatedBleCall(BleOperation::startScan));
  // The adapter state is tested when the latency has passed, not when the call is made, so a
  // change in between decides the outcome.
  return respond<void>(BleOperation::startScan, {}, options_.callLatency, [this] {
    if (options_.availability != BleAvailability::poweredOn) {
      throw BleError(std::string(ble_error_code::kUnavailable), "Bluetooth is not powered on");
    }
    scanning_ = true;
    // A repeated startScan replaces the running timer, so devices aren't reported twice per
    // interval.
    advertisingTimer_.cancel();
    advertisingTimer_ =
        EventLoop::current().startPeriodic(options_.advertisingInterval, [this, alive = alive_] {
          if (*alive) advertise();
        });
  });
}

Future<void> SimulatedHeadset::stopScan() {
  record(makeSimulatedBleCall(BleOperation::stopScan));
  return respond<void>(BleOperation::stopScan, {}, options_.callLatency, [this] {
    scanning_ = false;
    advertisingTimer_.cancel();
  });
}

void SimulatedHeadset::advertise() {
  if (!scanning_ || options_.availability != BleAvailability::poweredOn) return;
  // A connected headset stops advertising, while the foreign devices go on being reported.
  if (!connected_) {
    emitDeviceDiscovered(
        BleDiscoveredDevice{options_.deviceId, options_.advertisedName, options_.rssi});
  }
  for (const auto& device : options_.foreignDevices) emitDeviceDiscovered(device);
}

// Outcomes are decided in this order: a headset set not to answer times out, another device id
// fails, an adapter that isn't powered on fails, and an existing connection completes without a
// second event. Only a new connection changes state and may report an event.
Future<void> SimulatedHeadset::connect(const std::string& deviceId, std::optional<Micros> timeout) {
  SimulatedBleCall call = makeSimulatedBleCall(BleOperation::connect, deviceId);
  call.connectTimeout = timeout;
  record(std::move(call));
  // Without a timeout from the caller the client default applies. The limit only matters for a
  // headset that doesn't answer: it then serves both as the delay before the failure and as the
  // duration in the error.
  const Micros limit = timeout.value_or(kBleClientDefaultConnectTimeout);
  if (!options_.answersConnect && deviceId == options_.deviceId) {
    return respond<void>(BleOperation::connect, {}, limit,
                         [limit] { throw TimeoutError("BLE connection timed out.", limit); });
  }
  return respond<void>(BleOperation::connect, {}, options_.connectLatency, [this, deviceId] {
    // Foreign devices can be discovered but never connected to. Both branches use the same error
    // code; only the text tells an unknown id from a listed device that refuses.
    if (deviceId != options_.deviceId) {
      const bool known = std::any_of(options_.foreignDevices.begin(), options_.foreignDevices.end(),
                                     [&](const auto& d) { return d.deviceId == deviceId; });
      if (!known) {
        throw BleError(std::string(ble_error_code::kConnectFailed),
                       "Device not found: " + deviceId);
      }
      throw BleError(std::string(ble_error_code::kConnectFailed),
                     "Connection to " + deviceId + " failed");
    }
    if (options_.availability != BleAvailability::poweredOn) {
      throw BleError(std::string(ble_error_code::kUnavailable), "Bluetooth is not powered on");
    }
    if (connected_) return;
    connected_ = true;
    const auto eventDelay = options_.connectedEventDelay;
    if (!eventDelay) return;
    // The event is sent from within the connect task, so listeners hear of the connection before
    // the caller's future completes.
    if (*eventDelay <= Micros(0)) {
      emitConnectionChanged(options_.deviceId, true, std::nullopt);
      return;
    }
    afterDelay(*eventDelay, [this] {
      // The link may have gone down during the delay; a connected event after that would
      // contradict the state.
      if (connected_) emitConnectionChanged(options_.deviceId, true, std::nullopt);
    });
  });
}

Future<void> SimulatedHeadset::disconnect(const std::string& deviceId) {
  record(makeSimulatedBleCall(BleOperation::disconnect, deviceId));
  return respond<void>(BleOperation::disconnect, {}, options_.callLatency, [this, deviceId] {
    if (deviceId != options_.deviceId) {
      throw BleError(std::string(ble_error_code::kUnknownDevice), "Unknown deviceId: " + deviceId);
    }
    // Disconnecting a link that is already down succeeds and reports no event.
    if (!connected_) return;
    // State is cleared before the event goes out, so a listener that queries the headset from its
    // callback already finds it disconnected and not streaming.
    goDown();
    emitConnectionChanged(options_.deviceId, false, std::nullopt);
  });
}

Future<std::vector<BleService>> SimulatedHeadset::discoverServices(const std::string& deviceId) {
  record(makeSimulatedBleCall(BleOperation::discoverServices, deviceId));
  return respond<std::vector<BleService>>(BleOperation::discoverServices, {}, options_.callLatency,
                                          [this, deviceId] {
                                            requireConnected(deviceId);
                                            return services();
                                          });
}

Future<int> SimulatedHeadset::requestMtu(const std::string& deviceId, int mtu) {
  SimulatedBleCall call = makeSimulatedBleCall(BleOperation::requestMtu, deviceId);
  call.requestedMtu = mtu;
  record(std::move(call));
  return respond<int>(BleOperation::requestMtu, {}, options_.callLatency, [this, deviceId, mtu] {
    requireConnected(deviceId);
    // Grants the smaller of the two values: a request for 517 gets 247 by default. The result has
    // no effect on how values are cut; maxNotificationBytes alone controls that.
    return std::min(mtu, options_.grantedMtu);
  });
}

// Checks that the characteristic offers the requested mode, then stores it under the lower-case
// UUID that notificationMode looks up. Switching off requires no property.
Future<void> SimulatedHeadset::setNotificationMode(const std::string& deviceId,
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
                         BleCharacteristicProperties required;
                         if (mode == BleNotificationMode::notification) required.notify = true;
                         if (mode == BleNotificationMode::indication) required.indicate = true;
                         requireCharacteristic(serviceUuid, characteristicUuid, required);
                         const std::string key = bleLowerCase(characteristicUuid);
                         // Going from off to on marks the next IMU packet as the first of a new
                         // run; moving between notification and indication doesn't. The test has
                         // to precede the assignment to modes_ below, because it reads the old
                         // mode.
                         if (key == EegDeviceProfile::imuDataCharacteristicUuid &&
                             mode != BleNotificationMode::disabled &&
                             notificationMode(key) == BleNotificationMode::disabled) {
                           imuFirstPending_ = true;
                         }
                         modes_[key] = mode;
                       });
}

Future<BleBytes> SimulatedHeadset::read(const std::string& deviceId, const std::string& serviceUuid,
                                        const std::string& characteristicUuid) {
  record(makeSimulatedBleCall(BleOperation::read, deviceId, serviceUuid, characteristicUuid));
  return respond<BleBytes>(
      BleOperation::read, characteristicUuid, options_.callLatency,
      [this, deviceId, serviceUuid, characteristicUuid] {
        requireConnected(deviceId);
        requireCharacteristic(serviceUuid, characteristicUuid, {.read = true});
        // Power status and the IMU line have their own values. Any other readable characteristic,
        // the device name included, yields the advertised name, which is empty bytes when no name
        // is set.
        if (sameUuid(characteristicUuid, EegDeviceProfile::powerStatusCharacteristicUuid)) {
          return options_.powerValue;
        }
        if (sameUuid(characteristicUuid, EegDeviceProfile::imuInfoCharacteristicUuid)) {
          return textBytes(options_.imuInfoLine);
        }
        return textBytes(options_.advertisedName.value_or(""));
      });
}

// The call is logged at once, but commandWrites_ grows only after the connection and property
// checks pass. A rejected write therefore appears in the call log and not among the received
// commands.
Future<void> SimulatedHeadset::write(const std::string& deviceId, const std::string& serviceUuid,
                                     const std::string& characteristicUuid, const BleBytes& value,
                                     BleWriteType type) {
  SimulatedBleCall call =
      makeSimulatedBleCall(BleOperation::write, deviceId, serviceUuid, characteristicUuid);
  call.value = value;
  call.writeType = type;
  record(std::move(call));
  return respond<void>(
      BleOperation::write, characteristicUuid, options_.callLatency,
      [this, deviceId, serviceUuid, characteristicUuid, value, type] {
        requireConnected(deviceId);
        BleCharacteristicProperties required;
        if (type == BleWriteType::withResponse) required.write = true;
        if (type == BleWriteType::withoutResponse) required.writeWithoutResponse = true;
        requireCharacteristic(serviceUuid, characteristicUuid, required);
        // A write to any other characteristic that allows it succeeds without effect.
        if (!sameUuid(characteristicUuid, EegDeviceProfile::commandCharacteristicUuid)) return;
        commandWrites_.push_back(value);
        handleCommandBytes(value);
      });
}

// ---- link and adapter ----

void SimulatedHeadset::goDown() {
  connected_ = false;
  stopStreaming();
  modes_.clear();
  pendingMaskCommand_.reset();
}

// The state changes immediately but the event follows as a separate task, so isConnected() is
// already false before any listener hears of the loss. With the link already down nothing happens.
void SimulatedHeadset::dropLink(std::optional<std::string> error) {
  if (!connected_) return;
  goDown();
  afterDelay(Micros(0), [this, error] { emitConnectionChanged(options_.deviceId, false, error); });
}

void SimulatedHeadset::injectConnectionEvent(bool connected, std::optional<std::string> error) {
  afterDelay(Micros(0), [this, connected, error] {
    emitConnectionChanged(options_.deviceId, connected, error);
  });
}

void SimulatedHeadset::setAvailability(BleAvailability availability) {
  options_.availability = availability;
  // Losing power ends the scan and the link. Powering on again restores neither: the client has to
  // scan and connect anew.
  if (availability != BleAvailability::poweredOn) {
    scanning_ = false;
    advertisingTimer_.cancel();
    dropLink(std::string("Bluetooth is not powered on"));
  }
  // Queued after the disconnect event that dropLink may have queued above, both with zero delay.
  afterDelay(Micros(0), [this, availability] { emitAvailability(availability); });
}

// ---- firmware: commands ----

void SimulatedHeadset::handleCommandBytes(const BleBytes& bytes) {
  for (std::uint8_t byte : bytes) {
    // The byte after the mask command is its argument whatever its value: 'm' followed by 0x62
    // sets mask 0x62 and doesn't start streaming, although 0x62 is also 'b'.
    if (pendingMaskCommand_) {
      pendingMaskCommand_.reset();
      handleCommand(EegDeviceProfile::channelMaskCommandByte, byte);
      continue;
    }
    if (byte == EegDeviceProfile::channelMaskCommandByte) {
      pendingMaskCommand_ = byte;
    } else if (byte == EegDeviceProfile::deviceInfoCommand ||
               byte == EegDeviceProfile::startStreamingCommand ||
               byte == EegDeviceProfile::stopStreamingCommand) {
      handleCommand(byte, std::nullopt);
    }
    // Anything else is ignored, as the firmware does.
  }
}

// Lines queue up per command and are used one per answer, in the order added. The start command
// never consults this queue.
void SimulatedHeadset::overrideNextAnswer(std::uint8_t command, std::string line) {
  answerOverrides_[command].push_back(std::move(line));
}

// Dereferences protocolVersion, so it may only be called when one is set; handleCommand calls it
// only for firmware that isn't legacy. The defaults give "SM_EEG,3,1.4.2,250,8,24,4500," followed
// by the mask in hex and ",OK".
std::string SimulatedHeadset::deviceInfoLine() const {
  return "SM_EEG," + std::to_string(*options_.protocolVersion) + "," + options_.firmwareVersion +
         "," + std::to_string(options_.sampleRateHz) + "," + std::to_string(options_.channelCount) +
         "," + options_.gainText + "," + std::to_string(options_.referenceVoltageMillivolts) + "," +
         eegChannelMaskHex(options_.activeChannelMask) + "," + options_.configurationStatus;
}

// Carries out one complete command. A queued override goes first for device info and the mask,
// even on legacy firmware that would stay silent, while for stop it replaces only the answer and
// not the stopping itself.
void SimulatedHeadset::handleCommand(std::uint8_t command, std::optional<std::uint8_t> argument) {
  auto overrides = answerOverrides_.find(command);
  const bool overridden = overrides != answerOverrides_.end() && !overrides->second.empty();
  // May only run when overridden is true, since front() on an empty queue is undefined.
  auto takeOverride = [&] {
    std::string line = overrides->second.front();
    overrides->second.pop_front();
    return line;
  };
  const bool legacy = !options_.protocolVersion.has_value();

  if (command == EegDeviceProfile::deviceInfoCommand) {
    if (overridden) return sendAnswer(takeOverride());
    if (!legacy) sendAnswer(deviceInfoLine());
    return;
  }
  if (command == EegDeviceProfile::channelMaskCommandByte) {
    // An overridden answer leaves the mask as it was, even if the line claims otherwise.
    if (overridden) return sendAnswer(takeOverride());
    if (legacy) return;
    const int mask = argument.value_or(0);
    if (options_.maskRejectReason) return sendAnswer("ERR,M," + *options_.maskRejectReason);
    if (mask == 0) return sendAnswer("ERR,M,INVALID_MASK");
    // The override stands for firmware that applies something other than what was asked. The
    // acknowledgement reports the mask stored here, so client and headset agree on the applied
    // one.
    options_.activeChannelMask = options_.appliedMaskOverride.value_or(mask);
    return sendAnswer("ACK,M," + eegChannelMaskHex(options_.activeChannelMask));
  }
  // A successful start has no text answer; the arriving frames are the only sign of it.
  if (command == EegDeviceProfile::startStreamingCommand) {
    if (options_.startErrorCode) return sendAnswer("ERR,B," + *options_.startErrorCode);
    startStreaming();
    return;
  }
  if (command == EegDeviceProfile::stopStreamingCommand) {
    // Late frames must be built before stopStreaming, which clears a held frame, and before the
    // answer, which reads nextIndex_. If 100 frames were sent from index 0 and 2 more follow here,
    // the version 3 answer is "ACK,S,102,0" with no drops.
    if (streaming_ && options_.framesAfterStop > 0) {
      emitValue(EegDeviceProfile::dataCharacteristicUuid, framesPayload(options_.framesAfterStop));
    }
    stopStreaming();
    if (overridden) return sendAnswer(takeOverride());
    SimulatedStopAnswer form = options_.stopAnswer;
    if (form == SimulatedStopAnswer::automatic) {
      const int version = options_.protocolVersion.value_or(0);
      form = version >= 3   ? SimulatedStopAnswer::withCounters
             : version == 2 ? SimulatedStopAnswer::bare
                            : SimulatedStopAnswer::silent;
    }
    if (form == SimulatedStopAnswer::bare) sendAnswer("ACK,S");
    if (form == SimulatedStopAnswer::withCounters) {
      sendAnswer("ACK,S," + std::to_string(nextIndex_) + "," + std::to_string(dropCount_));
    }
  }
}

// The bytes are fixed now but sent after answerLatency. If by then the link is down or data
// notifications are off, emitValue discards the answer.
void SimulatedHeadset::sendAnswer(std::string line) {
  afterDelay(options_.answerLatency, [this, bytes = textBytes(line + options_.lineEnd)] {
    emitValue(EegDeviceProfile::dataCharacteristicUuid, bytes);
  });
}

// ---- firmware: streams ----

bool SimulatedHeadset::headsetDialect() const {
  switch (options_.frameDialect) {
    case SimulatedFrameDialect::generic:
      return false;
    case SimulatedFrameDialect::headset:
      return true;
    case SimulatedFrameDialect::automatic:
      return options_.protocolVersion.has_value();
  }
  return false;
}

void SimulatedHeadset::startStreaming() {
  // A second start while streaming changes nothing, so it neither restarts the index nor adds
  // timers.
  if (streaming_) return;
  streaming_ = true;
  if (options_.restartIndexOnStart) {
    nextIndex_ = options_.firstSampleIndex;
    sampleNumber_ = 0;
  }
  // With 5 frames of 4000 µs per notification the timer fires every 20 ms. The max keeps the
  // period above zero when the option is 0 or negative.
  const Micros period(kFramePeriodMicros * std::max(1, options_.framesPerNotification));
  streamStartMicros_ = EventLoop::current().monotonicMicros();
  framesDue_ = 0;
  streamTimer_ = EventLoop::current().startPeriodic(period, [this, alive = alive_] {
    if (*alive) streamTick();
  });
  imuTimer_ =
      EventLoop::current().startPeriodic(options_.imuPacketInterval, [this, alive = alive_] {
        if (*alive) imuTick();
      });
}

// A frame held back for a swap is discarded, so it can't surface in a later stream. The sample
// index is kept, and the next start continues from it unless restartIndexOnStart is set.
void SimulatedHeadset::stopStreaming() {
  streaming_ = false;
  streamTimer_.cancel();
  imuTimer_.cancel();
  heldFrame_.reset();
}

// Unlike skipSamples, this also raises the drop count that headset frames and the stop answer
// carry. The count changes at once and wraps at 16 bits, while the index jumps only when the next
// frame is built.
void SimulatedHeadset::addFirmwareDrops(int count) {
  skipPending_ += count;
  dropCount_ = static_cast<std::uint16_t>(dropCount_ + count);
}

// Replaces whatever remains of an earlier request, where skips and duplicates add up.
void SimulatedHeadset::corruptNextStopBytes(int count, std::uint8_t stopByte) {
  badStopBytesPending_ = count;
  badStopByte_ = stopByte;
}

void SimulatedHeadset::injectGarbage(BleBytes bytes) {
  garbagePending_.insert(garbagePending_.end(), bytes.begin(), bytes.end());
}

// Builds the next frame and applies the pending faults in a fixed order: skip, stop byte,
// duplicate, swap. The result may hold no frame, one or several, so callers must not assume 33
// bytes.
BleBytes SimulatedHeadset::nextFrame() {
  if (skipPending_ > 0) {
    nextIndex_ += static_cast<std::uint32_t>(skipPending_);
    // The sample number is a single byte and wraps with the gap: 254 plus a skip of 5 gives 259,
    // masked to 3. The 32-bit index in the aux bytes shows the full gap.
    sampleNumber_ = (sampleNumber_ + skipPending_) & 0xFF;
    skipPending_ = 0;
  }
  OpenBciAuxBytes aux{};
  std::uint8_t stop = kGenericStopByte;
  if (headsetDialect()) {
    // Big-endian sample index and drop count.
    aux = {static_cast<std::uint8_t>(nextIndex_ >> 24), static_cast<std::uint8_t>(nextIndex_ >> 16),
           static_cast<std::uint8_t>(nextIndex_ >> 8),  static_cast<std::uint8_t>(nextIndex_),
           static_cast<std::uint8_t>(dropCount_ >> 8),  static_cast<std::uint8_t>(dropCount_)};
    stop = kSermeliqueV1StopByte;
  }
  if (badStopBytesPending_ > 0) {
    --badStopBytesPending_;
    stop = badStopByte_;
  }
  BleBytes frame = frameBytes(
      sampleNumber_, options_.eegCounts ? options_.eegCounts(nextIndex_) : countsFor(nextIndex_),
      aux, stop);
  ++nextIndex_;
  sampleNumber_ = (sampleNumber_ + 1) & 0xFF;
  // Counts frames built, so a duplicated frame counts once and a held one counts already.
  ++framesSent_;

  BleBytes out = std::move(frame);
  if (duplicatesPending_ > 0) {
    --duplicatesPending_;
    const auto size = static_cast<std::ptrdiff_t>(out.size());
    // The iterators are taken after the resize, which may move the buffer.
    out.resize(2 * out.size());
    std::copy_n(out.begin(), size, out.begin() + size);
  }
  // The first swapped call keeps its frame and returns nothing; the next returns its own frame
  // followed by the held one. Five frames 0 to 4 in one payload thus go out as 1, 0, 2, 3, 4. A
  // swap requested while a frame is held waits for the pair after that.
  if (heldFrame_) {
    out.insert(out.end(), heldFrame_->begin(), heldFrame_->end());
    heldFrame_.reset();
  } else if (swapPending_) {
    swapPending_ = false;
    heldFrame_ = std::move(out);
    return {};
  }
  return out;
}

BleBytes SimulatedHeadset::framesPayload(int frameCount) {
  BleBytes payload = std::move(garbagePending_);
  // A moved-from vector has an unspecified content, so clear makes certain that the garbage goes
  // out only once.
  garbagePending_.clear();
  payload.reserve(payload.size() + static_cast<std::size_t>(std::max(0, frameCount)) *
                                       static_cast<std::size_t>(kOpenBciPacketLength));
  for (int i = 0; i < frameCount; ++i) {
    BleBytes frame = nextFrame();
    payload.insert(payload.end(), frame.begin(), frame.end());
  }
  return payload;
}

void SimulatedHeadset::streamTick() {
  // The headset samples on its own clock: a tick that comes late (a busy loop) sends every
  // notification that fell due meanwhile, as a radio's queued notifications arrive together.
  const int perNotification = std::max(1, options_.framesPerNotification);
  const std::int64_t due =
      (EventLoop::current().monotonicMicros() - streamStartMicros_) / kFramePeriodMicros;
  // Whole notifications only; leftover frames stay owed. A tick at 70 ms with 5 frames each finds
  // due = 17 and owed = 3, so framesDue_ becomes 15 and 2 frames carry over.
  const std::int64_t owed = (due - framesDue_) / perNotification;
  const std::int64_t notifications = std::clamp<std::int64_t>(owed, 1, kMaxCatchUpNotifications);
  // Past the cap, the clock jumps to due and the excess is given up. This runs before the silence
  // check below, so silent time counts as covered and no burst follows when the stream resumes.
  framesDue_ = owed > kMaxCatchUpNotifications ? due : framesDue_ + notifications * perNotification;
  if (!connected_ || !streaming_ || silent_) return;
  for (std::int64_t i = 0; i < notifications; ++i) {
    BleBytes payload = framesPayload(options_.framesPerNotification);
    // The payload is empty when its only frame was held back for a swap.
    if (!payload.empty()) emitValue(EegDeviceProfile::dataCharacteristicUuid, payload);
    // A listener may stop the stream or drop the link while handling the notification, so the
    // state is tested again before the next one.
    if (!connected_ || !streaming_ || silent_) return;
  }
}

// Builds a 16-byte header and 12 bytes per sample, so 10 samples make 136 bytes. While IMU
// notifications are off, nothing is built and imuIndex_ stands still. The silent flag isn't
// consulted here: it quiets the EEG frames alone.
void SimulatedHeadset::imuTick() {
  if (!connected_ || !streaming_ || !options_.hasSermeliqueService || !options_.hasImuData) return;
  if (notificationMode(EegDeviceProfile::imuDataCharacteristicUuid) ==
      BleNotificationMode::disabled)
    return;
  // The packet stores the count in one byte, hence the upper bound of 255.
  const int count = std::clamp(options_.imuSamplesPerPacket, 0, 255);
  BleBytes packet{kImuPacketType, static_cast<std::uint8_t>(count),
                  static_cast<std::uint8_t>(imuFirstPending_ ? 0x01 : 0x00), 0x00};
  appendBigEndian(packet, imuIndex_, 4);
  // The EEG index of the next frame places the IMU samples on the EEG stream's timeline.
  appendBigEndian(packet, nextIndex_, 4);
  appendBigEndian(packet, 0, 2);  // FIFO remaining
  appendBigEndian(packet, 0, 2);  // FIFO overruns
  for (int k = 0; k < count; ++k) {
    const std::uint32_t index = imuIndex_ + static_cast<std::uint32_t>(k);
    for (std::int16_t value :
         options_.imuValues ? options_.imuValues(index) : imuValuesFor(index)) {
      // Signed values travel as two's complement: -500 becomes 0xFE, 0x0C.
      appendBigEndian(packet, static_cast<std::uint16_t>(value), 2);
    }
  }
  imuIndex_ += static_cast<std::uint32_t>(count);
  imuFirstPending_ = false;
  emitValue(EegDeviceProfile::imuDataCharacteristicUuid, packet);
}

bool SimulatedHeadset::notifyNow(std::string_view characteristicUuid, const BleBytes& value) {
  // Repeats the test in emitValue because that method drops the value without telling its caller.
  if (!connected_ || notificationMode(characteristicUuid) == BleNotificationMode::disabled)
    return false;
  emitValue(characteristicUuid, value);
  return true;
}

void SimulatedHeadset::setPowerValue(BleBytes value) {
  // Stored first, so a later read returns the new value even when no notification could be sent.
  options_.powerValue = std::move(value);
  notifyNow(EegDeviceProfile::powerStatusCharacteristicUuid, options_.powerValue);
}

// ---- content ----

EegChannelCounts SimulatedHeadset::countsFor(std::uint32_t sampleIndex) {
  EegChannelCounts counts{};
  for (int c = 0; c < kEegChannelCount; ++c) {
    // A ramp with its own slope per channel, wrapping at 40000; 64-bit arithmetic keeps the
    // product of a large index from overflowing. Index 1 on channel 0 gives 291, and so a count of
    // -19709. Channels lie 100000 apart, which makes mixed-up channels easy to spot.
    const std::int64_t phase = (static_cast<std::int64_t>(sampleIndex) * (c + 3) * 97) % 40000;
    counts[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(phase - 20000 + c * 100000);
  }
  return counts;
}

BleBytes SimulatedHeadset::frameBytes(int sampleNumber, const EegChannelCounts& counts,
                                      const OpenBciAuxBytes& aux, std::uint8_t stopByte) {
  // Written in place: header, sample number, eight big-endian 24-bit counts, aux, stop byte.
  BleBytes frame(kOpenBciPacketLength);
  frame[0] = kOpenBciPacketHeader;
  frame[1] = static_cast<std::uint8_t>(sampleNumber & 0xFF);
  std::size_t at = 2;
  for (std::int32_t count : counts) {
    // Keeps the low 24 bits of the two's complement value: -19709 becomes 0xFFB303, sent as FF B3
    // 03. A count outside the signed 24-bit range loses its upper bits.
    const auto raw = static_cast<std::uint32_t>(count) & 0xFFFFFF;
    frame[at++] = static_cast<std::uint8_t>(raw >> 16);
    frame[at++] = static_cast<std::uint8_t>(raw >> 8);
    frame[at++] = static_cast<std::uint8_t>(raw);
  }
  std::copy(aux.begin(), aux.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
  // With eight channels the counts end at byte 25 and the six aux bytes at 31, so the stop byte
  // lands at 32, the last of the 33.
  frame[at + aux.size()] = stopByte;
  return frame;
}

// The pattern repeats every 1000 samples. Index 0 gives -500, 250, 8192, -50, 0, 0, and index 999
// gives 499, -249, 8241, 49, -39, 9.
std::array<std::int16_t, 6> SimulatedHeadset::imuValuesFor(std::uint32_t imuIndex) {
  const int i = static_cast<int>(imuIndex % 1000);
  return {static_cast<std::int16_t>(i - 500),       static_cast<std::int16_t>(250 - i / 2),
          static_cast<std::int16_t>(8192 + i % 50), static_cast<std::int16_t>(i % 100 - 50),
          static_cast<std::int16_t>(-(i % 60)),     static_cast<std::int16_t>(i % 30)};
}

}  // namespace sm::testing
