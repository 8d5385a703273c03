#include "features/eeg/controller/eeg_ble_controller.h"

#include <algorithm>
#include <limits>

#include "bluetooth/ble_platform.h"
#include "bluetooth/ble_platform_texts.h"
#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"
#include "features/eeg/controller/eeg_stream_supervision.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/imu/motion_monitor.h"
#include "l10n/app_l10n.h"

namespace sm {

namespace texts = eeg_ble_texts;

namespace {}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

std::shared_ptr<EegBleController> EegBleController::create(Collaborators collaborators) {
  // Without a factory of its own the controller builds the real motion monitor.
  if (!collaborators.makeMotionMonitor) collaborators.makeMotionMonitor = makeMotionMonitor;
  if (!collaborators.makeSessionController) {
    throw ArgumentError("makeSessionController", "must not be empty");
  }
  auto transport = collaborators.transport
                       ? collaborators.transport
                       : std::shared_ptr<BleTransport>(PluginBleTransport::instance());
  auto controller =
      std::make_shared<EegBleController>(Passkey{}, transport, std::move(collaborators.language));
  std::weak_ptr<EegBleController> weak = controller;

  EegStreamIntake::Hooks hooks{
      [weak](const std::string& code) {
        if (auto self = weak.lock()) self->handleStartError(code);
      },
      [weak] {
        if (auto self = weak.lock()) self->handleAcceptedSample();
      },
  };
  controller->intake_ =
      EegStreamIntake::create(controller->clock_, controller->streamClock_, std::move(hooks));

  // The link's calls are counted and bounded like the controller's own.
  auto wrapper = [weak](Future<void> call, std::string label) -> Future<void> {
    if (auto self = weak.lock()) return self->withBleTimeout(std::move(call), std::move(label));
    return waitForEegBleTimeout(std::move(call), std::move(label));
  };
  controller->link_ = SermeliqueServiceLink::create(transport, wrapper, isFatalEegLinkError);
  controller->gatt_ = EegGattLink::create(EegGattLink::Context{
      transport,
      controller->nativeCalls_,
      [weak]() -> const AppL10n& {
        if (auto self = weak.lock()) return self->l10n();
        return AppL10n::of(AppLanguage::en);
      },
  });
  controller->channel_ = EegCommandChannel::create(EegCommandChannel::Context{
      transport,
      wrapper,
      controller->intake_,
      &controller->clock_,
      &controller->streamClock_,
      [weak] {
        // A controller that is gone has no current link: every waiting answer is stale.
        if (auto self = weak.lock()) return self->state_->linkGeneration;
        return std::numeric_limits<std::uint64_t>::max();
      },
  });

  controller->motionMonitor_ = collaborators.makeMotionMonitor(controller->link_->imuPackets());
  if (!controller->motionMonitor_) throw StateError("The motion monitor was not created.");

  EegSessionControllerSources sources{
      controller->intake_->batches(),
      controller->link_->imuPackets(),
      controller->motionMonitor_,
      [weak]() -> std::optional<PowerStatus> {
        if (auto self = weak.lock()) return self->link_->powerStatus().get();
        return std::nullopt;
      },
  };
  controller->sessionController_ = collaborators.makeSessionController(sources);
  if (!controller->sessionController_) throw StateError("The session controller was not created.");
  return controller;
}

EegBleController::EegBleController(Passkey, std::shared_ptr<BleTransport> transport,
                                   std::function<AppLanguage()> language)
    : transport_(std::move(transport)),
      language_(std::move(language)),
      scanner_(EegDeviceScanner::create(transport_)) {
  clock_.start();
}

EegBleController::~EegBleController() {
  scanner_->cancelEnd();
  startResendTimer_.cancel();
  metricsTimer_.cancel();
}

void EegBleController::onInit() {
  std::weak_ptr<EegBleController> weak = weak_from_this();
  availabilitySubscription_ = transport_->availabilityChanges().listen([weak](const auto& state) {
    if (auto self = weak.lock()) self->availability_.set(state);
  });
  scanResultSubscription_ = transport_->scanResults().listen([weak](const auto& device) {
    if (auto self = weak.lock()) self->scanner_->accept(device);
  });
  connectionSubscription_ = transport_->connectionChanges().listen([weak](const auto& event) {
    if (auto self = weak.lock()) self->handleConnectionChange(event);
  });
  valueSubscription_ = transport_->valueChanges().listen([weak](const auto& event) {
    if (auto self = weak.lock()) self->handleValueChange(event);
  });
  metricsTimer_ = EventLoop::current().startPeriodic(kEegMetricsTickPeriod, [weak] {
    if (auto self = weak.lock()) self->publishMetrics();
  });
  refreshAvailability();
}

void EegBleController::onClose() {
  metricsTimer_.cancel();
  sessionController_->disposeRealtimeStores();
  availabilitySubscription_.cancel();
  scanResultSubscription_.cancel();
  auto done = shutdown();
  auto self = shared_from_this();
  done.onComplete([self, done] {
    if (done.hasError()) logLine("Unable to finish EEG shutdown: " + errorText(done.error()));
    self->releaseAfterShutdown();
  });
}

void EegBleController::releaseAfterShutdown() {
  connectionSubscription_.cancel();
  valueSubscription_.cancel();
  intake_->batches().close();
  motionMonitor_->dispose();
  link_->dispose();
  sessionController_->dispose();
}

// ---------------------------------------------------------------------------------------------
// Gates

bool EegBleController::canStartScan() const {
  const auto stage = state_->stage.get();
  return !state_->isShuttingDown && nativeCalls_->count() == 0 && !platformConnectTask_ &&
         !state_->selectedDevice.get() &&
         (stage == EegBleStage::idle || stage == EegBleStage::error);
}

bool EegBleController::canConnectDevice() const {
  const auto stage = state_->stage.get();
  return !state_->isShuttingDown && nativeCalls_->count() == 0 && !platformConnectTask_ &&
         !state_->selectedDevice.get() &&
         (stage == EegBleStage::idle || stage == EegBleStage::scanning ||
          stage == EegBleStage::error);
}

bool EegBleController::canStartStream() const {
  // A start write in flight is counted among the native calls.
  return state_->stage.get() == EegBleStage::ready && nativeCalls_->count() == 0;
}

bool EegBleController::canStopStream() const {
  // A stop that did not reach the headset may be repeated from any stage.
  if (state_->deviceStreamActive) return true;
  switch (state_->stage.get()) {
    case EegBleStage::starting:
    case EegBleStage::streaming:
    case EegBleStage::stalled:
      return true;
    case EegBleStage::reconnecting:
      return state_->streamWanted;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Generations and bounded calls

void EegBleController::invalidatePendingOperations() {
  ++state_->operationGeneration;
  if (connectedEventCompleter_ && !connectedEventCompleter_->isCompleted()) {
    connectedEventCompleter_->tryFail(std::make_exception_ptr(EegOperationCancelled()));
  }
}

void EegBleController::ensureCurrent(std::uint64_t operation) const {
  if (!isCurrent(operation)) throw EegOperationCancelled();
}

Future<void> EegBleController::safeDisconnect(std::string deviceId, bool failOnTimeout) {
  auto self = shared_from_this();
  ignoreDisconnectUntil_[deviceId] = EventLoop::current().utcNow() + kEegDisconnectIgnoreWindow;
  auto disconnecting =
      settleOutcome(withBleTimeout(transport_->client().disconnect(deviceId), "safe disconnect"));
  const auto disconnected = co_await disconnecting;
  if (failOnTimeout && isEegTimeout(disconnected.error)) {
    std::rethrow_exception(disconnected.error);
  }
}

Future<void> EegBleController::awaitPlatformConnectTask(bool failOnTimeout) {
  auto self = shared_from_this();
  if (!platformConnectTask_) co_return;
  auto settling =
      settleOutcome(waitForEegBleTimeout(*platformConnectTask_, "platform connection cleanup"));
  const auto settled = co_await settling;
  const std::exception_ptr failure = settled.error;
  if (!failure) co_return;
  if (failOnTimeout && isEegTimeout(failure)) std::rethrow_exception(failure);
  logLine("Unable to settle the platform EEG connection task: " + errorText(failure));
}

Future<void> EegBleController::settleFailedConnection(std::string deviceId) {
  auto self = shared_from_this();
  co_await safeDisconnect(deviceId, true);
  co_await awaitPlatformConnectTask(true);
  co_await safeDisconnect(deviceId, true);
}

// ---------------------------------------------------------------------------------------------
// Errors and the connection profile

const AppL10n& EegBleController::l10n() const {
  return AppL10n::of(language_ ? language_() : AppLanguage::en);
}

std::exception_ptr EegBleController::localizedStateError(const LocalizedText& text) const {
  return std::make_exception_ptr(StateError(l10n()(text)));
}

void EegBleController::setError(const LocalizedText& sentence, std::exception_ptr failure) {
  setErrorText(l10n()(sentence), std::move(failure));
}

void EegBleController::setErrorText(std::string sentence, std::exception_ptr failure) {
  state_->stage.set(EegBleStage::error);
  std::string message = std::move(sentence);
  if (failure) message += "\n" + errorText(failure);
  state_->errorMessage.set(message);
  failMeasurementStart(std::make_exception_ptr(StateError(message)));
}

void EegBleController::failMeasurementStart(std::exception_ptr error) {
  if (measurementStartCompleter_ && !measurementStartCompleter_->isCompleted()) {
    measurementStartCompleter_->tryFail(std::move(error));
  }
}

void EegBleController::clearConnectionProfile() {
  channel_->cancel(std::make_exception_ptr(EegOperationCancelled()));
  channel_->endWait();
  intake_->clearStartErrors();
  link_->detach();
  gatt_->clear();
}

void EegBleController::cancelStreamTimers() {
  startResendTimer_.cancel();
  startResendTimer_ = TimerHandle();
  stallStartedAt_.reset();
  streamClock_.stop();
}

// ---------------------------------------------------------------------------------------------
// Scanning

Future<void> EegBleController::refreshAvailability() {
  auto self = shared_from_this();
  if (state_->isShuttingDown) co_return;
  auto reading = settleOutcome(transport_->client().availability());
  const auto state = co_await reading;
  if (state_->isShuttingDown) co_return;
  if (state.ok()) {
    availability_.set(*state.value);
    co_return;
  }
  availability_.set(std::nullopt);
  setError(texts::kStatusReadFailed, state.error);
}

Future<void> EegBleController::startScan() {
  return runStartScan();
}

Future<void> EegBleController::runStartScan() {
  auto self = shared_from_this();
  if (!canStartScan()) co_return;
  const std::uint64_t operation = beginOperation();
  co_await refreshAvailability();
  if (!isCurrent(operation)) co_return;
  const auto state = availability_.get();
  // An unreadable adapter state already shows its own error; a scan-blocked notice would hide it.
  if (!state) co_return;
  if (*state != BleAvailability::poweredOn) {
    setErrorText(bleScanBlockedMessage(*state, l10n()));
    co_return;
  }
  scanner_->beginList();
  state_->errorMessage.set("");
  state_->stage.set(EegBleStage::scanning);

  auto permitting = settleOutcome(requestBleScanPermissions());
  std::exception_ptr failure = (co_await permitting).error;
  if (!isCurrent(operation)) co_return;
  if (!failure) {
    auto starting = settleOutcome(scanner_->startPlatformScan());
    failure = (co_await starting).error;
    if (!isCurrent(operation)) {
      if (!failure) co_await scanner_->stopPlatformScan();
      co_return;
    }
  }
  if (!failure) {
    std::weak_ptr<EegBleController> weak = weak_from_this();
    scanner_->endAfterScanPeriod([weak, operation] {
      auto controller = weak.lock();
      if (controller && controller->isCurrent(operation)) controller->stopScan();
    });
    co_return;
  }
  if (isErrorOfType<BleScanPermissionException>(failure)) {
    std::string message;
    try {
      std::rethrow_exception(failure);
    } catch (const BleScanPermissionException& error) {
      message = error.message();
    }
    setErrorText(message, failure);
  } else {
    setError(texts::kScanStartFailed, failure);
  }
}

Future<void> EegBleController::stopScan() {
  invalidatePendingOperations();
  return stopScanInternal(true);
}

Future<void> EegBleController::stopScanInternal(bool updateStage) {
  auto self = shared_from_this();
  scanner_->cancelEnd();
  co_await scanner_->stopPlatformScan();
  if (updateStage && state_->stage.get() == EegBleStage::scanning)
    state_->stage.set(EegBleStage::idle);
}

// ---------------------------------------------------------------------------------------------
// Connecting

Future<void> EegBleController::connectToDevice(EegFoundDevice device) {
  if (connectTask_) return *connectTask_;
  return runSingleFlight(&EegBleController::connectTask_, runConnect(std::move(device)));
}

Future<void> EegBleController::runConnect(EegFoundDevice device) {
  auto self = shared_from_this();
  if (!canConnectDevice()) co_return;
  const std::string deviceId = device.deviceId;

  state_->connectionWanted = true;
  state_->streamWanted = false;
  ++state_->recoveryGeneration;
  state_->recoveryRerunRequested = false;
  reconnectAttempt_.set(0);
  lastRecoveryReason_.set("");

  const std::uint64_t operation = beginOperation();
  resetProtocolNegotiation();
  state_->linkClosing = false;
  state_->selectedDevice.set(device);
  state_->errorMessage.set("");
  clearConnectionProfile();
  state_->stage.set(EegBleStage::connecting);

  auto trying = settleOutcome(runConnectTries(deviceId, operation));
  const auto tried = co_await trying;
  finishConnect(tried.ok() ? *tried.value : ConnectResult{ConnectEnd::failed, tried.error});
}

Future<EegBleController::ConnectResult> EegBleController::runConnectTries(std::string deviceId,
                                                                          std::uint64_t operation) {
  auto self = shared_from_this();
  const ConnectResult cancelled{ConnectEnd::cancelled, nullptr};
  co_await stopScanInternal(false);
  if (!isCurrent(operation)) {
    co_await safeDisconnect(deviceId);
    co_return cancelled;
  }

  std::exception_ptr lastFailure;
  for (int attempt = 1; attempt <= kEegConnectTries; ++attempt) {
    if (!isCurrent(operation)) {
      co_await safeDisconnect(deviceId);
      co_return cancelled;
    }
    state_->stage.set(EegBleStage::connecting);

    auto connecting = settleOutcome(connectAndWaitForReady(deviceId, operation));
    std::exception_ptr failure = (co_await connecting).error;
    if (!failure && isCurrent(operation)) {
      auto preparing = settleOutcome(prepareConnectedDevice(deviceId, operation));
      failure = (co_await preparing).error;
      if (!failure && isCurrent(operation)) co_return ConnectResult{ConnectEnd::succeeded, nullptr};
    }

    if (!isCurrent(operation) || isEegOperationCancelled(failure)) {
      co_await safeDisconnect(deviceId);
      co_return cancelled;
    }
    lastFailure = failure;
    clearConnectionProfile();
    if (isEegTimeout(failure)) break;
    if (attempt < kEegConnectTries) {
      auto settling = settleOutcome(settleFailedConnection(deviceId));
      const auto settled = co_await settling;
      if (!settled.ok()) {
        lastFailure = settled.error;
        break;
      }
      co_await delay(kEegConnectRetryPause);
      if (!isCurrent(operation)) co_return cancelled;
    }
  }

  auto settling = settleOutcome(settleFailedConnection(deviceId));
  const auto settled = co_await settling;
  if (isEegTimeout(settled.error)) lastFailure = settled.error;
  if (!isCurrent(operation)) co_return cancelled;
  co_return ConnectResult{ConnectEnd::failed, lastFailure};
}

void EegBleController::finishConnect(const ConnectResult& result) {
  // Shutdown owns the state from its first step on.
  if (state_->isShuttingDown || result.end == ConnectEnd::succeeded) return;
  invalidatePendingOperations();
  clearConnectionProfile();
  state_->selectedDevice.set(std::nullopt);
  state_->connectionWanted = false;
  if (result.end == ConnectEnd::cancelled) {
    // Abandoned by the operator (stopScan): back to where a scan or a connect may start.
    state_->stage.set(EegBleStage::idle);
    return;
  }
  setError(texts::kConnectFailed, result.failure);
}

Future<void> EegBleController::connectAndWaitForReady(std::string deviceId,
                                                      std::uint64_t operation) {
  auto self = shared_from_this();
  Promise<void> connected;
  connectedEventCompleter_ = connected;
  awaitedConnectionDeviceId_ = deviceId;

  auto platform = runSingleFlight(&EegBleController::platformConnectTask_,
                                  runPlatformConnect(deviceId, operation));

  // Named before awaiting: g++ 12 may destroy the temporaries of a co_await expression twice.
  Future<void> bounded =
      withTimeout(whenBoth(platform, connected.future()), kEegConnectedEventBound, [] {
        return std::make_exception_ptr(
            TimeoutError("BLE connected callback timeout", kEegConnectedEventBound));
      });
  auto waiting = settleOutcome(bounded);
  const std::exception_ptr failure = (co_await waiting).error;
  if (connectedEventCompleter_ && connectedEventCompleter_->future() == connected.future()) {
    connectedEventCompleter_.reset();
    awaitedConnectionDeviceId_.reset();
  }
  if (failure) std::rethrow_exception(failure);
}

Future<void> EegBleController::runPlatformConnect(std::string deviceId, std::uint64_t operation) {
  auto self = shared_from_this();
  co_await nativeCalls_->track(transport_->client().connect(deviceId, kEegPlatformConnectTimeout));
  // The link came up after its operation was abandoned.
  if (!isCurrent(operation)) co_await safeDisconnect(deviceId);
}

Future<void> EegBleController::prepareConnectedDevice(std::string deviceId,
                                                      std::uint64_t operation) {
  auto self = shared_from_this();
  state_->stage.set(EegBleStage::discovering);
  std::weak_ptr<EegBleController> weak = weak_from_this();
  Future<void> preparing = gatt_->prepare(
      deviceId,
      [weak, operation] {
        auto controller = weak.lock();
        if (!controller) throw EegOperationCancelled();
        controller->ensureCurrent(operation);
      },
      [weak] {
        if (auto controller = weak.lock()) controller->state_->stage.set(EegBleStage::subscribing);
      });
  co_await preparing;

  co_await link_->attach(deviceId, gatt_->services());
  if (const auto info = link_->imuInfo().get()) {
    motionMonitor_->updateImuSampleRateHz(static_cast<double>(info->sampleRateHz));
  }

  ensureCurrent(operation);
  ++state_->linkGeneration;
  state_->stage.set(EegBleStage::ready);
}

// ---------------------------------------------------------------------------------------------
// Link events

void EegBleController::handleConnectionChange(const BleConnectionEvent& event) {
  // The connected-event wait of the running connect try takes every event of its device.
  if (connectedEventCompleter_ && awaitedConnectionDeviceId_ &&
      event.deviceId == *awaitedConnectionDeviceId_) {
    if (connectedEventCompleter_->isCompleted()) return;
    if (event.isConnected) {
      connectedEventCompleter_->tryComplete();
    } else if (event.error) {
      connectedEventCompleter_->tryFail(std::make_exception_ptr(StateError(*event.error)));
    } else {
      connectedEventCompleter_->tryFail(localizedStateError(texts::kDroppedBeforeCompleted));
    }
    return;
  }

  if (!event.isConnected) {
    auto window = ignoreDisconnectUntil_.find(event.deviceId);
    if (window != ignoreDisconnectUntil_.end()) {
      const UtcTime until = window->second;
      ignoreDisconnectUntil_.erase(window);
      if (EventLoop::current().utcNow() < until) return;
    }
  }

  const auto& selected = state_->selectedDevice.get();
  if (event.isConnected || !selected || selected->deviceId != event.deviceId ||
      state_->linkClosing) {
    return;
  }
  const std::string reason = event.error.value_or("BLE connection lost");

  // The connect procedure notices the loss through its own waits.
  const auto stage = state_->stage.get();
  if (connectTask_ && (stage == EegBleStage::connecting || stage == EegBleStage::discovering ||
                       stage == EegBleStage::subscribing)) {
    return;
  }

  recordRecoveryTrigger(reason, kEegTriggerSourceLinkEvent, false, true);
  if (state_->connectionWanted) {
    scheduleRecovery(reason);
  } else {
    giveLinkUp(event.error);
  }
}

void EegBleController::giveLinkUp(const std::optional<std::string>& eventError) {
  state_->connectionWanted = false;
  state_->streamWanted = false;
  invalidatePendingOperations();
  cancelStreamTimers();
  clearConnectionProfile();
  state_->selectedDevice.set(std::nullopt);
  state_->stage.set(EegBleStage::error);
  const std::string message = eventError ? *eventError : l10n()(texts::kConnectionDropped);
  state_->errorMessage.set(message);
  failMeasurementStart(std::make_exception_ptr(StateError(message)));
}

// ---------------------------------------------------------------------------------------------
// Closing the link

Future<void> EegBleController::disconnectInternal(EegFoundDevice device, std::uint64_t operation) {
  auto self = shared_from_this();
  (void)operation;
  state_->linkClosing = true;
  const std::string deviceId = device.deviceId;

  if (gatt_->uartServiceId() && gatt_->notifyCharacteristicId()) {
    auto unsubscribing = settleOutcome(
        withBleTimeout(transport_->client().setNotificationMode(deviceId, *gatt_->uartServiceId(),
                                                                *gatt_->notifyCharacteristicId(),
                                                                BleNotificationMode::disabled),
                       "notification cleanup"));
    const auto unsubscribed = co_await unsubscribing;
    if (!unsubscribed.ok()) {
      logLine("Unable to unsubscribe from EEG notifications: " + errorText(unsubscribed.error));
    }
  }

  co_await link_->disableNotifications();

  auto disconnecting =
      settleOutcome(withBleTimeout(transport_->client().disconnect(deviceId), "device disconnect"));
  const auto disconnected = co_await disconnecting;
  if (!disconnected.ok()) {
    logLine("Unable to disconnect EEG device: " + errorText(disconnected.error));
  }

  clearConnectionProfile();
  const auto& selected = state_->selectedDevice.get();
  if (selected && selected->deviceId == deviceId) state_->selectedDevice.set(std::nullopt);
  state_->linkClosing = false;
}

// ---------------------------------------------------------------------------------------------
// Shutdown

Future<void> EegBleController::shutdown() {
  if (shutdownTask_) return *shutdownTask_;
  state_->isShuttingDown = true;
  state_->connectionWanted = false;
  state_->streamWanted = false;
  ++state_->recoveryGeneration;
  state_->recoveryRerunRequested = false;
  invalidatePendingOperations();
  shutdownTask_ = performShutdown(state_->operationGeneration);
  return *shutdownTask_;
}

Future<std::exception_ptr> EegBleController::awaitDuringShutdown(std::optional<Future<void>> task,
                                                                 std::string what, Micros bound) {
  auto self = shared_from_this();
  if (!task) co_return nullptr;
  auto waiting = settleOutcome(boundedWait(*task, bound, kEegBleTimeoutPrefix, "shutdown " + what));
  const auto waited = co_await waiting;
  if (isEegTimeout(waited.error)) {
    logLine("EEG shutdown gave up waiting for the " + what + ": " + errorText(waited.error));
  }
  co_return waited.error;
}

Future<void> EegBleController::performShutdown(std::uint64_t operation) {
  auto self = shared_from_this();
  scanner_->cancelEnd();

  // A recording is finished and saved before the link goes; otherwise a headset still told to
  // stream is told to stop.
  if (stopMeasurementTask_ || sessionController_->isRecording()) {
    auto waiting = awaitDuringShutdown(withoutValue(stopMeasurement()), "measurement stop",
                                       kEegShutdownStopBound);
    const std::exception_ptr failure = co_await waiting;
    if (failure && !isEegTimeout(failure)) {
      logLine("Unable to finalize EEG measurement during shutdown: " + errorText(failure));
    }
  } else if (stopStreamTask_ || state_->deviceStreamActive) {
    auto waiting = awaitDuringShutdown(stopStream(), "stream stop", kEegShutdownStopBound);
    const std::exception_ptr failure = co_await waiting;
    if (failure && !isEegTimeout(failure)) {
      logLine("Unable to finish EEG stream during shutdown: " + errorText(failure));
    }
  }

  if (state_->selectedDevice.get()) state_->stage.set(EegBleStage::disconnecting);
  cancelStreamTimers();

  co_await awaitDuringShutdown(recoveryTask_, "recovery", kEegShutdownWaitBound);
  co_await awaitDuringShutdown(scanner_->platformStop(), "scan stop", kEegShutdownWaitBound);
  if (const auto selected = state_->selectedDevice.get()) {
    co_await disconnectInternal(*selected, operation);
  }
  co_await awaitDuringShutdown(connectTask_, "connect", kEegShutdownWaitBound);
  co_await awaitPlatformConnectTask();
  co_await awaitDuringShutdown(startStreamTask_, "stream start", kEegShutdownWaitBound);
  intake_->clearQueue();

  auto closing = settleOutcome(sessionController_->shutdown(acquisitionDiagnostics()));
  const auto closed = co_await closing;
  if (!closed.ok()) {
    logLine("Unable to shut the EEG session controller down: " + errorText(closed.error));
  }
}

}  // namespace sm
