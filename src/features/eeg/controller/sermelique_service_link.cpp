/*
 * Serves the headset's Sermelique service on one link at a time. attach() finds the
 * characteristics, reads the first values and subscribes; handleValue() then routes incoming
 * values to the parsers, whose results go out as power status, IMU information and IMU packets.
 * attach() and detach() raise generation_, and a coroutine that finds another number after a wait
 * leaves the newer link's state alone. The wish for IMU data outlives a link, so a later attach()
 * applies it again.
 */
#include "features/eeg/controller/sermelique_service_link.h"

#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_call_outcome.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/imu/protocol/imu_packet_parser.h"

namespace sm {

namespace {

// The first bytes of a malformed value that its log line shows.
constexpr std::size_t kMalformedLogByteCount = 8;

// The bytes 0x0A 0xFF give "0a ff"; an empty value gives an empty text.
std::string leadingBytesHex(const BleBytes& value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  const std::size_t count = std::min(value.size(), kMalformedLogByteCount);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[value[i] >> 4];
    text += kDigits[value[i] & 0x0F];
  }
  return text;
}

// A characteristic the link does not have matches nothing.
bool sameUuid(const std::optional<std::string>& known, std::string_view characteristic) {
  return known && EegDeviceProfile::sameUuid(*known, characteristic);
}

// A completion of the call that carries its failure, for the time-out wrapper.
template <class T>
Future<void> completionOf(Future<T> call) {
  // Only success or failure crosses over, since the time-out wrapper takes a Future<void>; the
  // value stays in the call for bounded() to fetch.
  Promise<void> done;
  call.onComplete([call, done]() mutable {
    if (call.hasError()) {
      done.tryFail(call.error());
    } else {
      done.tryComplete();
    }
  });
  return done.future();
}

}  // namespace

std::shared_ptr<SermeliqueServiceLink> SermeliqueServiceLink::create(
    std::shared_ptr<BleTransport> transport, BleTimeoutWrapper withTimeout,
    FatalBleErrorTest isFatal) {
  // Refused here because the coroutines use all three later without a check.
  if (!transport) throw ArgumentError("transport", "must not be null");
  if (!withTimeout) throw ArgumentError("withTimeout", "must not be empty");
  if (!isFatal) throw ArgumentError("isFatal", "must not be empty");
  return std::make_shared<SermeliqueServiceLink>(Passkey{}, std::move(transport),
                                                 std::move(withTimeout), std::move(isFatal));
}

SermeliqueServiceLink::SermeliqueServiceLink(Passkey, std::shared_ptr<BleTransport> transport,
                                             BleTimeoutWrapper withTimeout,
                                             FatalBleErrorTest isFatal)
    : transport_(std::move(transport)),
      withTimeout_(std::move(withTimeout)),
      isFatal_(std::move(isFatal)) {}

template <class T>
Future<T> SermeliqueServiceLink::bounded(Future<T> call, std::string label) {
  // A failure or time-out is raised by the wait itself, so value() is reached only once the call
  // has completed.
  Future<void> waited = withTimeout_(completionOf(call), label);
  co_await waited;
  if constexpr (std::is_void_v<T>) {
    call.value();
  } else {
    co_return call.value();
  }
}

// Dereferences the device and service ids unchecked, so the caller must have a current link. An
// ordinary failure is logged and gives none; a fatal one is raised to the caller.
Future<std::optional<BleBytes>> SermeliqueServiceLink::guardedRead(std::string characteristic,
                                                                   std::string label) {
  auto self = shared_from_this();
  auto reading = settleOutcome(
      bounded(transport_->client().read(*deviceId_, *serviceUuid_, characteristic), label));
  auto read = co_await reading;
  if (read.ok()) co_return std::move(*read.value);
  const std::exception_ptr failure = read.error;
  if (isFatal_(failure)) std::rethrow_exception(failure);
  logLine("Sermelique " + label + " failed: " + errorText(failure));
  co_return std::nullopt;
}

// Needs a current link, as guardedRead() does. Cleanup passes rethrowFatal as false, so that even
// a fatal failure ends in the log and the remaining cleanup goes on.
Future<void> SermeliqueServiceLink::guardedSwitch(std::string characteristic,
                                                  BleNotificationMode mode, std::string label,
                                                  bool rethrowFatal) {
  auto self = shared_from_this();
  auto switching = settleOutcome(bounded(
      transport_->client().setNotificationMode(*deviceId_, *serviceUuid_, characteristic, mode),
      label));
  const std::exception_ptr failure = (co_await switching).error;
  if (!failure) co_return;
  if (rethrowFatal && isFatal_(failure)) std::rethrow_exception(failure);
  logLine("Sermelique " + label + " failed: " + errorText(failure));
}

Future<void> SermeliqueServiceLink::attach(std::string deviceId, std::vector<BleService> services) {
  auto self = shared_from_this();
  // Drops the former link first and raises the generation, so an earlier attach() still waiting
  // gives up at its next check.
  detach();
  const std::string serviceUuid = bleLowerCase(EegDeviceProfile::sermeliqueServiceUuid);
  auto service = std::find_if(services.begin(), services.end(), [&](const BleService& s) {
    return bleLowerCase(s.uuid) == serviceUuid;
  });
  // The last power status survives a reconnect of the same device; another device, or a link
  // without the service, clears it.
  if (service == services.end() || powerStatusDeviceId_ != deviceId) {
    powerStatus_.set(std::nullopt);
    powerStatusDeviceId_.reset();
  }
  if (service == services.end() || disposed_) co_return;

  const std::uint64_t generation = ++generation_;
  deviceId_ = deviceId;
  // Ids are compared in lower case but kept in the spelling the platform reported, which the later
  // calls pass back.
  serviceUuid_ = service->uuid;
  const std::string imuData = bleLowerCase(EegDeviceProfile::imuDataCharacteristicUuid);
  const std::string imuInfo = bleLowerCase(EegDeviceProfile::imuInfoCharacteristicUuid);
  const std::string power = bleLowerCase(EegDeviceProfile::powerStatusCharacteristicUuid);
  for (const auto& characteristic : service->characteristics) {
    const std::string uuid = bleLowerCase(characteristic.uuid);
    if (uuid == imuData) {
      imuDataCharacteristic_ = characteristic.uuid;
    } else if (uuid == imuInfo) {
      imuInfoCharacteristic_ = characteristic.uuid;
    } else if (uuid == power) {
      powerCharacteristic_ = characteristic.uuid;
    }
  }
  // Set before the IMU step below, because applyImuRequest() does nothing while it is false.
  hasService_.set(true);

  if (powerCharacteristic_) {
    const std::string characteristic = *powerCharacteristic_;
    auto bytes = co_await guardedRead(characteristic, "power status read");
    // The link may have changed during the read; bytes of the old one must not be published as the
    // new one's status.
    if (generation != generation_) co_return;
    if (bytes) acceptPowerStatus(*bytes);
    co_await guardedSwitch(characteristic, BleNotificationMode::notification,
                           "power status subscription", true);
    if (generation != generation_) co_return;
  }
  if (imuInfoCharacteristic_) {
    auto bytes = co_await guardedRead(*imuInfoCharacteristic_, "IMU info read");
    if (generation != generation_) co_return;
    if (bytes) acceptImuInfo(*bytes);
  }
  // Covers a request made before this link existed or on an earlier one. Only a fatal failure
  // makes attach() fail.
  if (imuRequested_ && imuDataCharacteristic_) {
    auto applying = settleOutcome(applyImuRequest(generation));
    const std::exception_ptr failure = (co_await applying).error;
    if (failure) {
      if (isFatal_(failure)) std::rethrow_exception(failure);
      logLine("Sermelique IMU notification subscription failed: " + errorText(failure));
    }
  }
}

// Forgets what belongs to the link. The IMU request and the power status stay, for the next
// attach() to apply or judge.
void SermeliqueServiceLink::detach() {
  deviceId_.reset();
  serviceUuid_.reset();
  imuDataCharacteristic_.reset();
  imuInfoCharacteristic_.reset();
  powerCharacteristic_.reset();
  malformedLogCount_ = 0;
  ++generation_;
  hasService_.set(false);
  imuNotificationsEnabled_.set(false);
  imuInfo_.set(std::nullopt);
}

// True means the value belonged to this service, even if it was malformed and dropped; false
// leaves it to the caller.
bool SermeliqueServiceLink::handleValue(const BleValueEvent& event) {
  if (!deviceId_ || event.deviceId != *deviceId_) return false;
  const std::string_view characteristic = event.characteristicId;
  if (sameUuid(powerCharacteristic_, characteristic)) {
    acceptPowerStatus(event.value);
  } else if (sameUuid(imuDataCharacteristic_, characteristic)) {
    acceptImuPacket(event.value);
  } else if (sameUuid(imuInfoCharacteristic_, characteristic)) {
    acceptImuInfo(event.value);
  } else {
    return false;
  }
  return true;
}

void SermeliqueServiceLink::acceptPowerStatus(const BleBytes& value) {
  auto status = parsePowerStatus(value, EventLoop::current().utcNow());
  if (!status) {
    logMalformed("power status", value);
    return;
  }
  // Remembers whose status this is, for the comparison in attach(). A malformed value returns
  // earlier and leaves the previous status standing.
  powerStatusDeviceId_ = deviceId_;
  powerStatus_.set(status);
}

void SermeliqueServiceLink::acceptImuPacket(const BleBytes& value) {
  // The default scales hold until the link's IMU information has arrived.
  double accelScale = kDefaultImuAccelScaleG;
  double gyroScale = kDefaultImuGyroScaleDps;
  if (const auto& info = imuInfo_.get()) {
    accelScale = info->accelScale();
    gyroScale = info->gyroScale();
  }
  ImuPacket packet;
  try {
    packet = parseImuPacket(value, accelScale, gyroScale);
  } catch (const FormatError&) {
    logMalformed("IMU", value);
    return;
  } catch (const ArgumentError&) {
    // Sample indexes past 2^32-1 cannot be represented; such a packet is as unusable as a
    // malformed one and is counted with them.
    logMalformed("IMU", value);
    return;
  }
  if (!imuPackets_.isClosed()) imuPackets_.emit(packet);
}

void SermeliqueServiceLink::acceptImuInfo(const BleBytes& value) {
  // An invalid line leaves the information known so far in place.
  try {
    imuInfo_.set(ImuDeviceInfo::parseValue(value));
  } catch (const FormatError& error) {
    logLine("Ignoring invalid SM_IMU info line: " + error.text());
  }
}

void SermeliqueServiceLink::logMalformed(const std::string& kind, const BleBytes& value) {
  // Power status and IMU packets share this limit, and detach() sets the count back to 0, so each
  // link logs afresh.
  if (malformedLogCount_ >= kServiceLinkMalformedLogLimit) return;
  ++malformedLogCount_;
  logLine("Ignoring malformed Sermelique " + kind + " packet (" + std::to_string(value.size()) +
          " bytes): " + leadingBytesHex(value));
}

Future<void> SermeliqueServiceLink::applyImuRequest(std::uint64_t generation) {
  auto self = shared_from_this();
  // Copied before the wait, so the flag set at the end matches the mode that was asked for.
  const bool wanted = imuRequested_;
  // A request from an older link, or one whose mode is already set, ends here without a BLE call.
  if (generation != generation_ || !deviceId_ || !hasService_.get() || !imuDataCharacteristic_ ||
      wanted == imuNotificationsEnabled_.get()) {
    co_return;
  }
  co_await bounded(transport_->client().setNotificationMode(
                       *deviceId_, *serviceUuid_, *imuDataCharacteristic_,
                       wanted ? BleNotificationMode::notification : BleNotificationMode::disabled),
                   std::string("IMU notification ") + (wanted ? "subscription" : "cleanup"));
  if (generation == generation_) imuNotificationsEnabled_.set(wanted);
}

Future<void> SermeliqueServiceLink::setImuEnabled() {
  // Recorded even without a link; attach() then applies it. The queued step carries the generation
  // of this moment, so if it runs only after a reconnect it does nothing.
  imuRequested_ = true;
  const std::uint64_t generation = generation_;
  std::weak_ptr<SermeliqueServiceLink> weak = weak_from_this();
  return imuRequests_.enqueue([weak, generation]() -> Future<void> {
    auto self = weak.lock();
    if (!self) return Future<void>::ready();
    return self->applyImuRequest(generation);
  });
}

Future<void> SermeliqueServiceLink::disableNotifications() {
  auto self = shared_from_this();
  if (!deviceId_ || !hasService_.get()) co_return;
  const std::uint64_t generation = generation_;
  // Copied because detach() may clear the members during the waits below.
  const auto power = powerCharacteristic_;
  const auto imuData = imuDataCharacteristic_;
  if (power) {
    co_await guardedSwitch(*power, BleNotificationMode::disabled, "power status cleanup", false);
  }
  // The device id is tested again, since a detach during the first switch clears it and
  // guardedSwitch() would dereference it.
  if (imuNotificationsEnabled_.get() && imuData && deviceId_) {
    co_await guardedSwitch(*imuData, BleNotificationMode::disabled, "IMU notification cleanup",
                           false);
  }
  if (generation == generation_) imuNotificationsEnabled_.set(false);
}

void SermeliqueServiceLink::dispose() {
  // Raises the generation, so waiting coroutines stop at their next check; disposed_ then keeps a
  // later attach() from taking up a link.
  detach();
  disposed_ = true;
  imuPackets_.close();
}

}  // namespace sm
