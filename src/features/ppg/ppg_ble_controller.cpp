/*
 * Drives one sensor link from scan to shutdown over a shared transport. Transport events arrive
 * through three subscriptions: scan results fill the device list, a connected event starts the
 * preparation, and values are parsed into queues. Connecting and preparing are separate paths that
 * meet in readyOutcome_, the promise that queued commands wait on. readinessAttempt_ ties the
 * asynchronous steps to their cycle, so code that resumes after a suspension must check it again
 * before it changes shared state. onInit() has to run before connecting, since without its
 * subscriptions no connected event reaches the controller.
 */
#include "features/ppg/ppg_ble_controller.h"

#include <algorithm>
#include <array>

#include "bluetooth/ble_platform.h"
#include "core/call_outcome.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/number_text.h"
#include "features/ppg/ppg_device_profile.h"

namespace sm {

namespace profile = ppg_profile;

namespace {

// Every client call the controller waits for is bounded by 20 s under its label.
template <class T>
Future<T> bounded(Future<T> call, std::string label) {
  return boundedWait(std::move(call), kPpgBleCallBound, kPpgBleTimeoutPrefix, std::move(label));
}

// Services whose listed characteristics get notifications when offered; their values are not
// used (the PPG data characteristic itself is set up as the required one).
struct OptionalNotifications {
  std::string_view service;
  std::array<std::string_view, 2> characteristics;
};
constexpr std::array<OptionalNotifications, 3> kOptionalNotifications{{
    {profile::kUartServiceUuid,
     {profile::kUartNotifyCharacteristicUuid, profile::kUartWriteCharacteristicUuid}},
    {profile::kPpgServiceUuid, {profile::kPpgDataCharacteristicUuid, {}}},
    {profile::kBatteryServiceUuid, {profile::kBatteryLevelCharacteristicUuid, {}}},
}};

// Only the argument is lower-cased, so the table's UUIDs must already be in lower case to match.
// The returned pointer refers to the constant table and stays valid.
const OptionalNotifications* optionalNotificationsFor(std::string_view serviceUuid) {
  const std::string lower = bleLowerCase(serviceUuid);
  for (const auto& entry : kOptionalNotifications) {
    if (entry.service == lower) return &entry;
  }
  return nullptr;
}

bool isOptionalCharacteristic(const OptionalNotifications& entry, std::string_view uuid) {
  const std::string lower = bleLowerCase(uuid);
  // Entries with one characteristic leave their second slot empty. The empty test keeps such a
  // slot from matching a characteristic whose UUID text is empty.
  return std::any_of(entry.characteristics.begin(), entry.characteristics.end(),
                     [&](std::string_view listed) { return !listed.empty() && listed == lower; });
}

const BleService* findService(const std::vector<BleService>& services, std::string_view uuid) {
  for (const auto& service : services) {
    if (bleLowerCase(service.uuid) == uuid) return &service;
  }
  return nullptr;
}

const BleCharacteristic* findCharacteristic(const BleService& service, std::string_view uuid) {
  for (const auto& characteristic : service.characteristics) {
    if (bleLowerCase(characteristic.uuid) == uuid) return &characteristic;
  }
  return nullptr;
}

// Notification wins when both kinds are offered. An empty result means that the characteristic
// cannot be subscribed to at all.
std::optional<BleNotificationMode> subscriptionFor(const BleCharacteristicProperties& properties) {
  if (properties.notify) return BleNotificationMode::notification;
  if (properties.indicate) return BleNotificationMode::indication;
  return std::nullopt;
}

std::string trimmedName(const std::optional<std::string>& name) {
  return bleLowerCase(trimBlanks(name.value_or("")));
}

std::exception_ptr ppgError(std::string message, std::exception_ptr cause = nullptr) {
  return std::make_exception_ptr(PpgBleException(std::move(message), std::move(cause)));
}

// A preparation step found its attempt overtaken; the run ends quietly.
class PpgAttemptOvertaken : public Error {
 public:
  // This is not a PpgBleException, but it is never wrapped or logged as one: discoverAndPrepare()
  // finds the attempt no longer current and returns before it looks at the type.
  PpgAttemptOvertaken() : Error("PPG readiness attempt overtaken.") {}
};

// Each UTF-16 code unit of the UTF-8 text, cut to its low 8 bits. A byte that starts no valid
// sequence stands for itself.
BleBytes lowBytesOfCodeUnits(std::string_view text) {
  BleBytes bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // ASCII, a stray continuation byte and a sequence cut off by the end of the text all advance
    // by a single byte, so the loop ends for every input.
    if (length <= 1 || i + length > text.size()) {
      bytes.push_back(lead);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9, sent as the one byte
    // E9.
    std::uint32_t codePoint = lead & (0xFFU >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    }
    // Code points above 0xFFFF take two UTF-16 units, hence two bytes. U+1F600 has offset 0xF600,
    // which gives the units D83D and DE00 and so the bytes 3D 00.
    if (codePoint > 0xFFFF) {
      const std::uint32_t offset = codePoint - 0x10000;
      bytes.push_back(static_cast<std::uint8_t>((0xD800 + (offset >> 10)) & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((0xDC00 + (offset & 0x3FF)) & 0xFF));
    } else {
      bytes.push_back(static_cast<std::uint8_t>(codePoint & 0xFF));
    }
    i += length;
  }
  return bytes;
}

}  // namespace

std::string bleConnectStatusText(BleConnectStatus status) {
  switch (status) {
    case BleConnectStatus::disconnected:
      return "BleConnectStatus.disconnected";
    case BleConnectStatus::connecting:
      return "BleConnectStatus.connecting";
    case BleConnectStatus::connected:
      return "BleConnectStatus.connected";
    case BleConnectStatus::disconnecting:
      return "BleConnectStatus.disconnecting";
  }
  // Reached only by a value outside the four enumerators, as the switch handles each of those.
  return "BleConnectStatus.disconnected";
}

bool isPpgCandidateName(const std::optional<std::string>& name, std::string_view nameFilter) {
  const std::string lower = trimmedName(name);
  if (lower.empty()) return false;
  // The exclusion comes before the filter because an excluded name may contain the filter text
  // too. A blank filter accepts every other non-empty name, since an empty string is found in any
  // text.
  if (lower.find(profile::kExcludedNamePart) != std::string::npos) return false;
  const std::string filter = bleLowerCase(trimBlanks(nameFilter));
  return lower.find(filter) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

std::shared_ptr<BleController> BleController::create(std::shared_ptr<BleTransport> transport) {
  if (!transport) transport = PluginBleTransport::instance();
  return std::make_shared<BleController>(Passkey{}, std::move(transport));
}

BleController::BleController(Passkey, std::shared_ptr<BleTransport> transport)
    : transport_(std::move(transport)) {
  arrivalClock_.start();
}

// Subscribing happens here and not in the constructor because weak_from_this() yields nothing
// until a shared_ptr owns the object. The listeners hold weak pointers so that the controller's
// own subscriptions do not keep it alive.
void BleController::onInit() {
  std::weak_ptr<BleController> weak = weak_from_this();
  scanSubscription_ = transport_->scanResults().listen([weak](const auto& device) {
    if (auto self = weak.lock()) self->handleScanResult(device);
  });
  connectionSubscription_ = transport_->connectionChanges().listen([weak](const auto& event) {
    if (auto self = weak.lock()) self->handleConnectionChange(event);
  });
  valueSubscription_ = transport_->valueChanges().listen([weak](const auto& event) {
    if (auto self = weak.lock()) self->handleValueChange(event);
  });
}

void BleController::onClose() {
  scanSubscription_.cancel();
  connectionSubscription_.cancel();
  valueSubscription_.cancel();
  // The returned future is dropped on purpose: runShutdown() holds a shared pointer to the
  // controller and finishes by itself. With the subscriptions cancelled, the disconnect it makes
  // no longer comes back through handleConnectionChange().
  shutdown();
}

// ---------------------------------------------------------------------------------------------
// Scanning

Future<void> BleController::startScan() {
  return runStartScan();
}

Future<void> BleController::runStartScan() {
  auto self = shared_from_this();
  nameFilter_ = std::string(profile::kDeviceNameFilter);
  // The list is emptied before the permission request, so a scan that is refused leaves no devices
  // from an earlier one.
  devices_.set({});
  auto permitting = settleOutcome(requestBleScanPermissions());
  std::exception_ptr failure = (co_await permitting).error;
  // Only a permission failure is turned into a PpgBleException, with the original kept as its
  // cause. Any other failure keeps its type, and either kind skips the scan start below.
  if (isErrorOfType<BleScanPermissionException>(failure)) {
    std::string message;
    try {
      std::rethrow_exception(failure);
    } catch (const BleScanPermissionException& error) {
      message = error.message();
    }
    failure = ppgError(message, failure);
  }
  if (!failure) {
    auto starting = settleOutcome(bounded(transport_->startScan(this), "scan start"));
    failure = (co_await starting).error;
  }
  if (!failure) {
    scanStarted_ = true;
    co_return;
  }
  scanStarted_ = false;
  logLine("Scan error " + errorText(failure));
  std::rethrow_exception(failure);
}

Future<void> BleController::stopScan() {
  auto self = shared_from_this();
  if (!scanStarted_) co_return;
  // Cleared before the wait, so a second call made while the stop is still running returns at once
  // instead of sending another one.
  scanStarted_ = false;
  auto stopping = bounded(transport_->stopScan(this), "scan stop");
  co_await stopping;
}

void BleController::handleScanResult(const BleDiscoveredDevice& device) {
  if (!isPpgCandidateName(device.name, nameFilter_)) return;
  auto list = devices_.get();
  // One entry is kept per device id. A listed device is replaced only while its name is absent or
  // "Unknown"; otherwise the first report stands and the early return leaves the observable
  // untouched.
  auto entry = std::find_if(list.begin(), list.end(),
                            [&](const auto& listed) { return listed.deviceId == device.deviceId; });
  if (entry == list.end()) {
    list.push_back(device);
  } else if (!entry->name || *entry->name == "Unknown") {
    *entry = device;
  } else {
    return;
  }
  devices_.set(std::move(list));
}

// ---------------------------------------------------------------------------------------------
// Connecting and readiness

void BleController::beginReadinessCycle() {
  // The old promise has to fail before it is replaced. A command still waiting on it would
  // otherwise hear nothing and sit out the full readiness time-out.
  if (!readyOutcome_.isCompleted()) {
    readyOutcome_.tryFail(ppgError("PPG BLE readiness attempt was superseded."));
  }
  // From here on, a preparation suspended in an earlier cycle fails its next
  // ensureAttemptCurrent() check.
  ++readinessAttempt_;
  readyOutcome_ = Promise<void>();
  discovery_.reset();
  lastFailure_ = nullptr;
  isReady_.set(false);
  forgetServices();
  writeMode_ = BleWriteType::withResponse;
}

// Ends the current cycle. The attempt number moves on so that a preparation still running cannot
// declare the device ready afterwards. The fields are updated before the promise fails, so a
// waiter that resumes already finds isReady_ false and lastFailure_ set.
void BleController::failReadiness(std::exception_ptr error) {
  ++readinessAttempt_;
  discovery_.reset();
  lastFailure_ = error;
  isReady_.set(false);
  uartService_.reset();
  uartWriteCharacteristic_.reset();
  if (!readyOutcome_.isCompleted()) readyOutcome_.tryFail(error);
}

void BleController::forgetServices() {
  services_.clear();
  uartService_.reset();
  uartWriteCharacteristic_.reset();
}

// The selection, the new cycle and the connecting status are all in place before anything
// suspends. A command queued right after this call therefore waits for readiness instead of
// failing as not connected.
Future<void> BleController::connectToDevice(PpgFoundDevice device) {
  selectedDevice_ = device;
  beginReadinessCycle();
  status_.set(BleConnectStatus::connecting);
  return runConnect(std::move(device), ++connectRequest_);
}

Future<void> BleController::runConnect(PpgFoundDevice device, std::uint64_t connectRequest) {
  auto self = shared_from_this();
  // The scan has to stop before the connect is tried. A failed stop skips the connect and is
  // handled as a connection failure.
  auto stopping = settleOutcome(stopScan());
  std::exception_ptr failure = (co_await stopping).error;
  if (!failure) {
    auto connecting =
        settleOutcome(boundedWait(transport_->connect(device.deviceId), kPpgConnectWaitBound,
                                  kPpgBleTimeoutPrefix, "connect"));
    failure = (co_await connecting).error;
  }
  // A successful connect does not mean ready. The preparation is started by the connected event in
  // handleConnectionChange().
  if (!failure) co_return;
  logLine("Connection error: " + errorText(failure));
  // A later connect owns the status and the readiness now; this failure is only logged.
  if (connectRequest != connectRequest_) co_return;
  status_.set(BleConnectStatus::disconnected);
  failReadiness(ppgError("Unable to connect to the PPG BLE device.", failure));
}

void BleController::handleConnectionChange(const BleConnectionEvent& event) {
  // The transport is shared, so events for other devices arrive here as well. After a disconnect
  // has cleared the selection, late events from the old device are dropped too.
  if (!selectedDevice_ || event.deviceId != selectedDevice_->deviceId) return;
  status_.set(event.isConnected ? BleConnectStatus::connected : BleConnectStatus::disconnected);
  if (event.isConnected) {
    // A device that came back by itself after a failed attempt is prepared again.
    if (readyOutcome_.isCompleted() && !isReady_.get()) beginReadinessCycle();
    // Nobody awaits this future. The result reaches waiting commands through readyOutcome_, which
    // the preparation completes or fails.
    discoverServices(event.deviceId);
    return;
  }
  // The service list goes as well, because a reconnect discovers it anew. failReadiness() by
  // itself clears only the UART write target.
  forgetServices();
  failReadiness(ppgError(event.error ? "PPG BLE connection was lost: " + *event.error
                                     : "PPG BLE connection was lost."));
}

// The number is needed besides the device id: if attempt 3 is suspended and the same device is
// connected again as attempt 4, the id and the status can both match while the old run is stale.
bool BleController::isAttemptCurrent(std::uint64_t attempt, const std::string& deviceId) const {
  return attempt == readinessAttempt_ && selectedDevice_ && selectedDevice_->deviceId == deviceId &&
         status_.get() == BleConnectStatus::connected;
}

void BleController::ensureAttemptCurrent(std::uint64_t attempt, const std::string& deviceId) const {
  if (!isAttemptCurrent(attempt, deviceId)) throw PpgAttemptOvertaken();
}

Future<void> BleController::discoverServices(std::string deviceId) {
  auto self = shared_from_this();
  if (discovery_) {
    // A copy, because discovery_ may be reset or replaced while this caller is suspended. A caller
    // that joins ignores its own deviceId argument and shares the outcome of the running
    // preparation.
    Future<void> running = *discovery_;
    co_await running;
    co_return;
  }
  Future<void> run = discoverAndPrepare(deviceId, readinessAttempt_);
  // A run that has already finished is not stored, since there is nothing left to join and the
  // slot would only hold back the next discovery.
  if (!run.isDone()) {
    discovery_ = run;
    std::weak_ptr<BleController> weak = weak_from_this();
    releaseWhenSettled(run, [weak, run] {
      auto controller = weak.lock();
      // The slot is cleared only if it still holds this run. A newer cycle may have stored its own
      // run there, and an old one that settles late must not remove it.
      if (controller && controller->discovery_ && *controller->discovery_ == run) {
        controller->discovery_.reset();
      }
    });
  }
  co_await run;
}

Future<void> BleController::discoverAndPrepare(std::string deviceId, std::uint64_t attempt) {
  auto self = shared_from_this();
  auto preparing = settleOutcome(prepareSteps(deviceId, attempt));
  const auto prepared = co_await preparing;
  // An overtaken run returns normally whatever error it met, because the state belongs to a newer
  // cycle or to a disconnect. Completion without an error is therefore no proof of readiness;
  // waitUntilReady() gives that answer.
  if (prepared.ok() || !isAttemptCurrent(attempt, deviceId)) co_return;
  std::exception_ptr failure = prepared.error;
  // Failures raised by the preparation itself keep their precise text. Errors of other types get a
  // general message with the original attached as cause.
  if (!isErrorOfType<PpgBleException>(failure)) {
    failure = ppgError("Unable to prepare required PPG BLE services.", failure);
  }
  logLine("DiscoverServices Error: " + errorText(failure));
  failReadiness(failure);
  std::rethrow_exception(failure);
}

Future<void> BleController::prepareSteps(std::string deviceId, std::uint64_t attempt) {
  auto self = shared_from_this();
  auto discovering = bounded(transport_->discoverServices(deviceId), "service discovery");
  std::vector<BleService> services = co_await discovering;
  ensureAttemptCurrent(attempt, deviceId);
  // Kept for enableOptionalNotifications(), which reads the member. The searches below use the
  // local list, which a lost link cannot empty during a wait.
  services_ = services;

  auto requesting =
      settleOutcome(boundedWait(transport_->requestMtu(deviceId, kBleRequestedMtu),
                                kPpgMtuRequestTimeout, kPpgBleTimeoutPrefix, "MTU request"));
  const auto mtu = co_await requesting;
  // The MTU is only an improvement, so a refusal or time-out is logged and the preparation goes
  // on.
  if (!mtu.ok()) {
    logLine("PPG MTU request failed, staying at the default: " + errorText(mtu.error));
  }
  ensureAttemptCurrent(attempt, deviceId);

  const BleService* uart = findService(services, profile::kUartServiceUuid);
  if (!uart) {
    throw PpgBleException("Required UART service " + std::string(profile::kUartServiceUuid) +
                          " was not discovered.");
  }
  const BleCharacteristic* write = findCharacteristic(*uart, profile::kUartWriteCharacteristicUuid);
  if (!write) {
    throw PpgBleException("Required UART write characteristic " +
                          std::string(profile::kUartWriteCharacteristicUuid) +
                          " was not discovered.");
  }
  const BleService* ppg = findService(services, profile::kPpgServiceUuid);
  if (!ppg) {
    throw PpgBleException("Required PPG service " + std::string(profile::kPpgServiceUuid) +
                          " was not discovered.");
  }
  const BleCharacteristic* data = findCharacteristic(*ppg, profile::kPpgDataCharacteristicUuid);
  // A missing characteristic and one that offers neither notify nor indicate both give an empty
  // mode, so one error covers the two cases.
  const auto mode = data ? subscriptionFor(data->properties) : std::nullopt;
  if (!mode) {
    throw PpgBleException("Required PPG notification characteristic " +
                          std::string(profile::kPpgDataCharacteristicUuid) +
                          " is missing or not notifiable.");
  }
  // Copies: the discovered list is replaced when the next cycle begins.
  const std::string uartUuid = uart->uuid;
  const std::string writeUuid = write->uuid;
  const BleCharacteristicProperties writeProperties = write->properties;
  const std::string ppgUuid = ppg->uuid;
  const std::string dataUuid = data->uuid;

  // This subscription is required: unlike the optional ones, a failure here leaves the coroutine
  // and ends the whole attempt.
  auto enabling = bounded(transport_->enableNotifications(deviceId, ppgUuid, dataUuid, *mode),
                          "PPG notification setup");
  co_await enabling;
  ensureAttemptCurrent(attempt, deviceId);

  // The data characteristic is passed as the one to skip because the optional table lists it too,
  // and it would otherwise be enabled twice.
  auto optional = enableOptionalNotifications(deviceId, attempt, bleLowerCase(dataUuid));
  co_await optional;
  ensureAttemptCurrent(attempt, deviceId);

  // Writing without response is chosen only when it is the sole kind offered. With both kinds, or
  // neither, the write asks for a response.
  const BleWriteType writeMode = writeProperties.writeWithoutResponse && !writeProperties.write
                                     ? BleWriteType::withoutResponse
                                     : BleWriteType::withResponse;
  // Nothing suspends between the last check and the end, so the write target belongs to the
  // current attempt. It is stored before isReady_ turns true, so an observer of that flag can
  // already send commands.
  uartService_ = uartUuid;
  uartWriteCharacteristic_ = writeUuid;
  writeMode_ = writeMode;
  lastFailure_ = nullptr;
  isReady_.set(true);
  if (!readyOutcome_.isCompleted()) readyOutcome_.tryComplete();
}

Future<void> BleController::enableOptionalNotifications(std::string deviceId, std::uint64_t attempt,
                                                        std::string skippedCharacteristic) {
  auto self = shared_from_this();
  // A copy is iterated because a disconnect during one of the waits clears services_, which would
  // leave the loop references dangling.
  const std::vector<BleService> services = services_;
  for (const auto& service : services) {
    const OptionalNotifications* entry = optionalNotificationsFor(service.uuid);
    if (!entry) continue;
    for (const auto& characteristic : service.characteristics) {
      if (bleLowerCase(characteristic.uuid) == skippedCharacteristic) continue;
      if (!isOptionalCharacteristic(*entry, characteristic.uuid)) continue;
      const auto mode = subscriptionFor(characteristic.properties);
      if (!mode) continue;
      // Checked before every request, since the link may have gone during the previous one. The
      // exception skips the remaining characteristics and ends prepareSteps() as well, while a
      // failed request is merely logged.
      ensureAttemptCurrent(attempt, deviceId);
      auto enabling = settleOutcome(bounded(
          transport_->enableNotifications(deviceId, service.uuid, characteristic.uuid, *mode),
          "optional notification setup"));
      const auto enabled = co_await enabling;
      if (!enabled.ok()) {
        logLine("Optional PPG notification setup failed for " + characteristic.uuid + ": " +
                errorText(enabled.error));
      }
    }
  }
}

Future<void> BleController::waitUntilReady() {
  auto self = shared_from_this();
  if (!isReady_.get()) {
    if (!selectedDevice_) throw PpgBleException("No PPG BLE device is selected.");
    const auto status = status_.get();
    if (status == BleConnectStatus::disconnected || status == BleConnectStatus::disconnecting) {
      // With no link there is nothing to wait for, so the stored reason is raised at once. The
      // general message serves a device for which no failure is recorded.
      if (lastFailure_) std::rethrow_exception(lastFailure_);
      throw PpgBleException("PPG BLE device is not connected.");
    }
    // The time-out concerns this waiter alone. It neither fails the cycle nor changes
    // readyOutcome_, so a preparation that takes longer can still finish and serve later commands.
    auto waiting = withTimeout(readyOutcome_.future(), kPpgReadinessWait, [] {
      return std::make_exception_ptr(TimeoutError(
          "Timed out waiting for PPG BLE services and notification readiness.", kPpgReadinessWait));
    });
    co_await waiting;
  }
  // Readiness is tested again because the link may drop between the completion of the promise and
  // the moment this coroutine resumes.
  requireCommandTarget();
}

BleController::CommandTarget BleController::requireCommandTarget() const {
  if (!isReady_.get() || status_.get() != BleConnectStatus::connected || !selectedDevice_ ||
      !uartService_ || !uartWriteCharacteristic_) {
    throw PpgBleException("PPG BLE device is not ready for UART commands.");
  }
  return CommandTarget{selectedDevice_->deviceId, *uartService_, *uartWriteCharacteristic_,
                       writeMode_};
}

// ---------------------------------------------------------------------------------------------
// Commands

Future<void> BleController::writeCMDChecked(std::string command) {
  BleBytes bytes(command.begin(), command.end());
  return queueCommand(std::move(bytes), std::move(command));
}

// Unlike writeCMDChecked(), which sends the UTF-8 bytes as they are, this sends one byte per
// UTF-16 unit: "é" goes out as E9 here and as C3 A9 there. Plain ASCII commands are identical in
// both.
Future<void> BleController::writeCMDToDevice(std::string command) {
  BleBytes bytes = lowBytesOfCodeUnits(command);
  return logCommandFailure(queueCommand(std::move(bytes), std::move(command)));
}

Future<void> BleController::logCommandFailure(Future<void> command) {
  auto self = shared_from_this();
  auto writing = settleOutcome(std::move(command));
  const auto written = co_await writing;
  if (!written.ok()) logLine("Write Error: " + errorText(written.error));
}

Future<void> BleController::queueCommand(BleBytes bytes, std::string command) {
  std::weak_ptr<BleController> weak = weak_from_this();
  // The chain runs the next step whatever this one's outcome, so a failed command never blocks
  // the ones behind it; the returned future carries this command's own outcome.
  return commandChain_.enqueue(
      [weak, bytes = std::move(bytes), command = std::move(command)]() -> Future<void> {
        // Queued commands hold the controller only weakly, so a long queue does not prolong its
        // life. A command whose turn comes too late fails its own future.
        auto self = weak.lock();
        if (!self) return Future<void>::failedWith(PpgBleException("PPG BLE controller is gone."));
        return self->writeCommand(bytes, command);
      });
}

Future<void> BleController::writeCommand(BleBytes bytes, std::string command) {
  auto self = shared_from_this();
  // Readiness is judged when the command's turn comes, not when it was queued. The commands behind
  // it wait through both this step and the write.
  auto waiting = waitUntilReady();
  co_await waiting;
  // The target is a copy, so a cycle that begins during the write cannot change the ids or the
  // write type in use.
  const CommandTarget target = requireCommandTarget();
  auto writing =
      settleOutcome(bounded(transport_->write(target.deviceId, target.serviceUuid,
                                              target.characteristicUuid, bytes, target.writeMode),
                            "UART command write"));
  const auto written = co_await writing;
  // Only a failed write is wrapped with the command text. A readiness failure has already left
  // through the wait above with its own reason.
  if (!written.ok()) {
    throw PpgBleException(
        "Unable to write PPG UART command " + std::string(trimBlanks(command)) + ".",
        written.error);
  }
}

// ---------------------------------------------------------------------------------------------
// Notifications

void BleController::handleValueChange(const BleValueEvent& event) {
  if (!selectedDevice_ || event.deviceId != selectedDevice_->deviceId) return;
  // Values from the optional subscriptions end here. Battery readings come out of the PPG data
  // packets below, not from the battery service.
  if (bleLowerCase(event.characteristicId) != profile::kPpgDataCharacteristicUuid) return;
  const PpgPacket packet = parsePpgPacket(event.value);
  if (const auto* sample = std::get_if<PpgPacketSample>(&packet)) {
    // The time stamp is taken when the packet is handled, so it marks arrival at this controller
    // and not the moment of measurement.
    samples_.push(arrivalClock_.elapsedMicros(), *sample);
  } else if (const auto* battery = std::get_if<PpgBatteryReading>(&packet)) {
    battery_.push_back(battery->percent);
  } else {
    rejectedPacketCount_.set(rejectedPacketCount_.get() + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Disconnect and shutdown

Future<void> BleController::disconnectFromDevice() {
  return runDisconnect();
}

Future<void> BleController::runDisconnect() {
  auto self = shared_from_this();
  if (!selectedDevice_) {
    // Even with no device selected, the cycle is ended so that a pending waiter gets an answer.
    failReadiness(ppgError("PPG BLE device is disconnected."));
    co_return;
  }
  // Set before the wait so that commands whose turn comes during the disconnect are refused at
  // once, even though isReady_ may still be true.
  status_.set(BleConnectStatus::disconnecting);
  auto disconnecting =
      settleOutcome(bounded(transport_->disconnect(selectedDevice_->deviceId), "disconnect"));
  const auto disconnected = co_await disconnecting;
  // Local state is reset whether or not the transport succeeded, and its error is raised only at
  // the end. A failed disconnect therefore still leaves the controller ready for a new connect.
  selectedDevice_.reset();
  failReadiness(ppgError("PPG BLE device is disconnected."));
  status_.set(BleConnectStatus::disconnected);
  if (!disconnected.ok()) std::rethrow_exception(disconnected.error);
}

Future<void> BleController::shutdown() {
  // The stored future is what makes repeated calls harmless: onClose() and an explicit call share
  // a single run.
  if (!shutdownRun_) shutdownRun_ = runShutdown();
  return *shutdownRun_;
}

Future<void> BleController::runShutdown() {
  auto self = shared_from_this();
  // Both steps are settled, so a scan that cannot be stopped does not prevent the disconnect, and
  // the list is emptied in either case.
  auto stopping = settleOutcome(stopScan());
  const auto stopped = co_await stopping;
  if (!stopped.ok()) logLine("Unable to stop the PPG BLE scan: " + errorText(stopped.error));
  auto disconnecting = settleOutcome(disconnectFromDevice());
  const auto disconnected = co_await disconnecting;
  if (!disconnected.ok()) {
    logLine("Unable to disconnect the PPG device: " + errorText(disconnected.error));
  }
  devices_.set({});
}

}  // namespace sm
