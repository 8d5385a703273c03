/*
 * Wires the EEG units together and routes events between them. create() builds the units and gives
 * them hooks that hold the controller weakly; onInit() then subscribes to the transport and starts
 * the tick, and onClose() runs shutdown before the owned objects are released. Stage, selection,
 * error and generations live in state_, which the controller shares with its units. A scan takes
 * an operation number from there and checks it again after its waits, so newer work makes it end
 * quietly. Errors go through setErrorText() or giveLinkUp(), which also fail a measurement start
 * that is still waiting.
 */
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
  // The motion monitor has a default and the session controller has none, so a missing factory is
  // refused here, before anything has been built.
  if (!collaborators.makeSessionController) {
    throw ArgumentError("makeSessionController", "must not be empty");
  }
  auto transport = collaborators.transport
                       ? collaborators.transport
                       : std::shared_ptr<BleTransport>(PluginBleTransport::instance());
  auto controller =
      std::make_shared<EegBleController>(Passkey{}, transport, std::move(collaborators.language));
  // The hooks below capture only this weak pointer. The controller owns the units, so a shared
  // pointer inside their hooks would form a cycle and the controller would never be freed.
  std::weak_ptr<EegBleController> weak = controller;
  controller->state_->owner = controller;

  EegStreamIntake::Hooks hooks{
      [weak](const std::string& code) {
        if (auto self = weak.lock()) self->handleStartError(code);
      },
      [weak] {
        if (auto self = weak.lock()) self->handleAcceptedSample();
      },
  };
  // The operator's language now, for every unit's sentences.
  const std::function<const AppL10n&()> language = [weak]() -> const AppL10n& {
    // The lambda's return type is written out because a deduced one would be a copy, and the
    // std::function would then hand out a reference to a temporary.
    if (auto self = weak.lock()) return self->l10n();
    return AppL10n::of(AppLanguage::en);
  };
  // The contexts below receive the units' pointers as they stand at that moment, so creation order
  // matters: intake_ before channel_, both before stream_, and linkControl_ and stream_ before
  // recovery_.
  controller->intake_ =
      EegStreamIntake::create(controller->clock_, controller->streamClock_, std::move(hooks));

  // The link's calls are counted and bounded like the controller's own.
  auto wrapper = [weak](Future<void> call, std::string label) -> Future<void> {
    if (auto self = weak.lock()) return self->withBleTimeout(std::move(call), std::move(label));
    // Without the controller there is no call counter left to enter, so the call goes straight to
    // the plain timeout wait.
    return waitForEegBleTimeout(std::move(call), std::move(label));
  };
  controller->link_ = SermeliqueServiceLink::create(transport, wrapper, isFatalEegLinkError);
  controller->gatt_ = EegGattLink::create(EegGattLink::Context{
      transport,
      controller->nativeCalls_,
      language,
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

  // The hooks are given by position. The first three have the same shape, taking and returning
  // nothing, so swapping them would still compile: start of a connect, clearing of the profile,
  // news about the IMU.
  controller->linkControl_ = EegLinkControl::create(
      EegLinkControl::Context{
          transport,
          controller->nativeCalls_,
          controller->state_,
          controller->scanner_,
          controller->gatt_,
          controller->link_,
          language,
      },
      EegLinkControl::Hooks{
          [weak] {
            if (auto self = weak.lock()) self->beginConnect();
          },
          [weak] {
            if (auto self = weak.lock()) self->clearConnectionProfile();
          },
          [weak] {
            auto self = weak.lock();
            if (!self) return;
            // While the link has no IMU info the monitor is not told anything and keeps the rate
            // it had.
            if (const auto info = self->link_->imuInfo().get()) {
              self->motionMonitor_->updateImuSampleRateHz(static_cast<double>(info->sampleRateHz));
            }
          },
          [weak](const LocalizedText& sentence, std::exception_ptr failure) {
            if (auto self = weak.lock()) self->setError(sentence, std::move(failure));
          },
          [weak](const std::string& reason, const std::optional<std::string>& eventError) {
            if (auto self = weak.lock()) self->handleLinkLost(reason, eventError);
          },
      });

  controller->stream_ = EegStreamControl::create(
      EegStreamControl::Context{
          transport,
          controller->nativeCalls_,
          controller->state_,
          controller->channel_,
          controller->intake_,
          &controller->streamClock_,
          language,
      },
      streamHooks(weak));

  controller->recovery_ = EegRecoveryControl::create(
      EegRecoveryControl::Context{
          transport,
          controller->nativeCalls_,
          controller->state_,
          controller->scanner_,
          controller->gatt_,
          controller->link_,
          controller->linkControl_,
          controller->stream_,
          language,
      },
      recoveryHooks(weak));

  controller->motionMonitor_ = collaborators.makeMotionMonitor(controller->link_->imuPackets());
  // Later code, such as onClose() and releaseAfterShutdown(), uses the motion monitor and the
  // session controller without a null check, so a factory that returns nothing ends the creation
  // here.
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

EegStreamControl::Hooks EegBleController::streamHooks(const std::weak_ptr<EegBleController>& weak) {
  // A hook that finds the controller gone does nothing; its waits end at once.
  EegStreamControl::Hooks hooks;
  hooks.commandTarget = [weak]() -> std::optional<CommandTarget> {
    if (auto self = weak.lock()) return self->captureCommandTarget();
    return std::nullopt;
  };
  hooks.isConnected = [weak] {
    auto self = weak.lock();
    return self && self->isConnected();
  };
  hooks.probeProtocol = [weak](std::uint64_t operation) {
    if (auto self = weak.lock()) return self->probeProtocolForPreview(operation);
    return Future<void>::ready();
  };
  hooks.applyChannelMask = [weak](int mask) {
    auto self = weak.lock();
    // Only a negotiated headset takes a channel mask.
    if (!self || self->protocolMode_.get() != EegProtocolMode::negotiated) {
      return Future<void>::ready();
    }
    // Both masks start at -1. The applied one goes back to that value before the request, so the
    // former mask is not shown as in force while the new one is under way.
    self->requestedChannelMask_.set(mask);
    self->appliedChannelMask_.set(-1);
    return self->applyChannelMask(mask);
  };
  hooks.resetSession = [weak](bool fresh) {
    auto self = weak.lock();
    if (!self) return;
    if (fresh) {
      self->resetStreamDiagnostics();
    } else {
      self->resetReconnectStreamSession();
    }
  };
  // recovery_ is created after stream_ and is itself given stream_, so the stream unit cannot
  // receive it in its context. The hooks look it up through the controller at the time of the
  // call.
  hooks.reconnectAttempt = [weak] {
    auto self = weak.lock();
    return self ? self->recovery_->reconnectAttempt().get() : 0;
  };
  hooks.cancelStreamTimers = [weak] {
    if (auto self = weak.lock()) self->cancelStreamTimers();
  };
  hooks.setError = [weak](const LocalizedText& sentence, std::exception_ptr failure) {
    if (auto self = weak.lock()) self->setError(sentence, std::move(failure));
  };
  hooks.invalidatePendingOperations = [weak] {
    if (auto self = weak.lock()) self->invalidatePendingOperations();
  };
  hooks.scheduleRecovery = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->scheduleRecovery(reason);
  };
  hooks.failMeasurementStart = [weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->failMeasurementStart(std::move(error));
  };
  hooks.recoveryTask = [weak]() -> std::optional<Future<void>> {
    if (auto self = weak.lock()) return self->recovery_->task();
    return std::nullopt;
  };
  hooks.waitForStoppedRecovery = [weak](std::optional<Future<void>> stop) {
    if (auto self = weak.lock()) return self->recovery_->waitForStoppedRecovery(std::move(stop));
    return Future<void>::ready();
  };
  hooks.writeCommandAndWaitForLine =
      [weak](std::vector<std::string> prefixes, BleBytes bytes, std::string label,
             std::vector<EegBleStage> allowedStages, bool passThroughDataFrames,
             std::optional<Micros> responseTimeout) -> Future<std::string> {
    if (auto self = weak.lock()) {
      return self->writeCommandAndWaitForLine(std::move(prefixes), std::move(bytes),
                                              std::move(label), std::move(allowedStages),
                                              passThroughDataFrames, responseTimeout);
    }
    // The void hooks can end with a ready future, but this one owes a line of text. Failing as
    // cancelled keeps an empty line from passing for the headset's answer.
    return Future<std::string>::failed(std::make_exception_ptr(EegOperationCancelled()));
  };
  hooks.drainPayloads = [weak] {
    if (auto self = weak.lock()) self->drainPendingPayloadsAndPublishMetrics();
  };
  hooks.protocolVersion = [weak] {
    auto self = weak.lock();
    const auto info = self ? self->deviceInfo_.get() : std::nullopt;
    // 0 covers both a controller that is gone and a headset whose device info is not known.
    return info ? static_cast<int>(info->protocolVersion) : 0;
  };
  hooks.countGracefulStop = [weak](const EegGracefulStopResponse& response) {
    auto self = weak.lock();
    if (!self) return;
    self->intake_->counters().countGracefulStop(response.endExclusiveSampleIndex,
                                                response.firmwareDropCount);
    // Shows the new counters at once instead of at the next tick.
    self->publishMetrics();
  };
  hooks.completeRecording = [weak](std::uint32_t endExclusiveSampleIndex) {
    if (auto self = weak.lock()) {
      return self->sessionController_->completeToDeviceSampleIndex(endExclusiveSampleIndex);
    }
    return Future<void>::ready();
  };
  return hooks;
}

EegRecoveryControl::Hooks EegBleController::recoveryHooks(
    const std::weak_ptr<EegBleController>& weak) {
  // A hook that finds the controller gone does nothing; its waits end at once.
  EegRecoveryControl::Hooks hooks;
  hooks.clearConnectionProfile = [weak] {
    if (auto self = weak.lock()) self->clearConnectionProfile();
  };
  hooks.cancelStreamTimers = [weak] {
    if (auto self = weak.lock()) self->cancelStreamTimers();
  };
  hooks.resetReconnectStreamSession = [weak] {
    if (auto self = weak.lock()) self->resetReconnectStreamSession();
  };
  hooks.isConnected = [weak] {
    auto self = weak.lock();
    return self && self->isConnected();
  };
  hooks.setError = [weak](const LocalizedText& sentence, std::exception_ptr failure) {
    if (auto self = weak.lock()) self->setError(sentence, std::move(failure));
  };
  hooks.failMeasurementStart = [weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->failMeasurementStart(std::move(error));
  };
  hooks.restoreProtocol = [weak](std::uint64_t streamRequest) {
    if (auto self = weak.lock())
      return self->restoreMeasurementProtocolAfterReconnect(streamRequest);
    return Future<void>::ready();
  };
  hooks.isRecordingOwed = [weak] {
    auto self = weak.lock();
    // A recording stays owed while its stop is still running: stopMeasurementTask_ holds that task
    // until it settles, even if isRecording() has already turned false.
    return self && (self->stopMeasurementTask_ || self->sessionController_->isRecording());
  };
  hooks.stopMeasurement = [weak] {
    // The recovery unit waits only for the end of the stop, so the path of the saved file is
    // dropped here.
    if (auto self = weak.lock()) return withoutValue(self->stopMeasurement());
    return Future<void>::ready();
  };
  hooks.closeSession = [weak] {
    auto self = weak.lock();
    if (!self) return Future<void>::ready();
    // The queue is emptied before the session is closed, so payloads still waiting in the intake
    // do not run into a closing session.
    self->intake_->clearQueue();
    return self->sessionController_->shutdown(self->acquisitionDiagnostics());
  };
  return hooks;
}

// Passkey is a private type, so make_shared can reach this public constructor while outside code
// cannot name the argument it needs. scanner_ is built from the member transport_, since the
// parameter has been moved from by then; this works only while transport_ is declared before
// scanner_.
EegBleController::EegBleController(Passkey, std::shared_ptr<BleTransport> transport,
                                   std::function<AppLanguage()> language)
    : transport_(std::move(transport)),
      language_(std::move(language)),
      scanner_(EegDeviceScanner::create(transport_)) {
  clock_.start();
}

EegBleController::~EegBleController() {
  // Ends the scan period and the tick also for a controller that is dropped without onClose().
  scanner_->cancelEnd();
  metricsTimer_.cancel();
}

void EegBleController::onInit() {
  // weak_from_this() is empty while the constructor runs, which is why the subscriptions are made
  // here and not there.
  std::weak_ptr<EegBleController> weak = weak_from_this();
  availabilitySubscription_ = transport_->availabilityChanges().listen([weak](const auto& state) {
    if (auto self = weak.lock()) self->availability_.set(state);
  });
  scanResultSubscription_ = transport_->scanResults().listen([weak](const auto& device) {
    if (auto self = weak.lock()) self->scanner_->accept(device);
  });
  connectionSubscription_ = transport_->connectionChanges().listen([weak](const auto& event) {
    if (auto self = weak.lock()) self->linkControl_->handleConnectionChange(event);
  });
  valueSubscription_ = transport_->valueChanges().listen([weak](const auto& event) {
    if (auto self = weak.lock()) self->handleValueChange(event);
  });
  metricsTimer_ = EventLoop::current().startPeriodic(kEegMetricsTickPeriod, [weak] {
    if (auto self = weak.lock()) self->publishMetrics();
  });
  // The first reading starts after the subscription is in place, so an adapter change during the
  // reading is still heard. The returned future can be dropped because a failed reading reports
  // itself through setError().
  refreshAvailability();
}

// Ends the tick and the adapter and scan events first. Connection and value events stay subscribed
// until releaseAfterShutdown(), so answers and link changes can still arrive while shutdown is at
// work.
void EegBleController::onClose() {
  metricsTimer_.cancel();
  sessionController_->disposeRealtimeStores();
  availabilitySubscription_.cancel();
  scanResultSubscription_.cancel();
  auto done = shutdown();
  // The completion callback holds this reference, so the controller outlives its removal from the
  // registry until the release has run. A failed shutdown is logged and the release follows all
  // the same.
  auto self = shared_from_this();
  done.onComplete([self, done] {
    if (done.hasError()) logLine("Unable to finish EEG shutdown: " + errorText(done.error()));
    self->releaseAfterShutdown();
  });
}

void EegBleController::releaseAfterShutdown() {
  connectionSubscription_.cancel();
  valueSubscription_.cancel();
  // The sources of batches and IMU packets end first, and the session controller, which was
  // created on top of them, goes last.
  intake_->batches().close();
  motionMonitor_->dispose();
  link_->dispose();
  sessionController_->dispose();
}

// ---------------------------------------------------------------------------------------------
// Gates

bool EegBleController::canStartScan() const {
  const auto stage = state_->stage.get();
  // The error stage opens the gate just as idle does, so a failed scan can be repeated. A device
  // that is still selected keeps it closed in either stage, and so does a client call that has not
  // yet answered.
  return !state_->isShuttingDown && nativeCalls_->count() == 0 &&
         !linkControl_->platformConnectTask() && !state_->selectedDevice.get() &&
         (stage == EegBleStage::idle || stage == EegBleStage::error);
}

bool EegBleController::canConnectDevice() const {
  return linkControl_->canConnect();
}

bool EegBleController::canStartStream() const {
  return stream_->canStart();
}

bool EegBleController::canStopStream() const {
  return stream_->canStop();
}

// ---------------------------------------------------------------------------------------------
// Generations and bounded calls

void EegBleController::ensureCurrent(std::uint64_t operation) const {
  // The throwing form of the check, for steps whose callers must not go on either. The scan
  // coroutines test isCurrent() and return instead.
  if (!isCurrent(operation)) throw EegOperationCancelled();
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
  // Stage and message are set before the waiting measurement start is failed, so whoever that
  // wakes finds both in place. The start fails with the same text that errorMessage shows.
  state_->stage.set(EegBleStage::error);
  std::string message = std::move(sentence);
  if (failure) {
    message += '\n';
    message += errorText(failure);
  }
  state_->errorMessage.set(message);
  failMeasurementStart(std::make_exception_ptr(StateError(message)));
}

void EegBleController::failMeasurementStart(std::exception_ptr error) {
  // The first outcome wins. The completer is left in place, so a later error finds it completed
  // and changes nothing.
  if (measurementStartCompleter_ && !measurementStartCompleter_->isCompleted()) {
    measurementStartCompleter_->tryFail(std::move(error));
  }
}

void EegBleController::clearConnectionProfile() {
  // Waiting commands are failed as cancelled before the link and the GATT data they depend on are
  // cleared.
  channel_->cancel(std::make_exception_ptr(EegOperationCancelled()));
  channel_->endWait();
  intake_->clearStartErrors();
  link_->detach();
  gatt_->clear();
}

void EegBleController::cancelStreamTimers() {
  stream_->cancelStartResend();
  // stallStartedAt_ is a reading of streamClock_, so it is dropped when that clock stops. Kept, it
  // would be measured against the time of another stream session.
  stallStartedAt_.reset();
  streamClock_.stop();
}

// ---------------------------------------------------------------------------------------------
// Scanning

Future<void> EegBleController::refreshAvailability() {
  // Keeps the controller alive while the coroutine is suspended; the scan coroutines below do the
  // same.
  auto self = shared_from_this();
  if (state_->isShuttingDown) co_return;
  // settleOutcome() delivers a failure as part of the result, so the code after the wait runs in
  // both cases and can check for shutdown before it touches anything.
  auto reading = settleOutcome(transport_->client().availability());
  const auto state = co_await reading;
  if (state_->isShuttingDown) co_return;
  if (state.ok()) {
    availability_.set(*state.value);
    co_return;
  }
  // An empty value marks the adapter state as unreadable; runStartScan() relies on it to end
  // without a second message.
  availability_.set(std::nullopt);
  setError(texts::kStatusReadFailed, state.error);
}

Future<void> EegBleController::startScan() {
  return runStartScan();
}

Future<void> EegBleController::runStartScan() {
  auto self = shared_from_this();
  if (!canStartScan()) co_return;
  // The gate is tested once, before the first wait. From here on the operation number stands in
  // for it: stopScan() or a newer operation makes the number stale, and the checks after the waits
  // end this scan.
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
  // Set before the permission request, so canStartScan() already refuses a second scan while the
  // operator is still answering.
  state_->stage.set(EegBleStage::scanning);

  auto permitting = settleOutcome(requestBleScanPermissions());
  std::exception_ptr failure = (co_await permitting).error;
  if (!isCurrent(operation)) co_return;
  if (!failure) {
    auto starting = settleOutcome(scanner_->startPlatformScan());
    failure = (co_await starting).error;
    if (!isCurrent(operation)) {
      // The platform scan came up after this operation had become stale, and the stop that made it
      // stale may have run before there was a scan to end. It is therefore stopped here; a failed
      // start leaves nothing to stop.
      if (!failure) co_await scanner_->stopPlatformScan();
      co_return;
    }
  }
  if (!failure) {
    std::weak_ptr<EegBleController> weak = weak_from_this();
    // The number is checked again when the period ends, because stopScan() invalidates pending
    // operations and would otherwise cancel newer work that has nothing to do with this scan.
    scanner_->endAfterScanPeriod([weak, operation] {
      auto controller = weak.lock();
      if (controller && controller->isCurrent(operation)) controller->stopScan();
    });
    co_return;
  }
  if (isErrorOfType<BleScanPermissionException>(failure)) {
    std::string message;
    try {
      // Rethrowing is the way to get from an exception_ptr back to the typed exception. A
      // permission failure brings its own sentence for the operator, while other failures get the
      // general one.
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
  // Comes before the platform stop, so a runStartScan() that is still waiting finds its number
  // stale and leaves the stage alone.
  invalidatePendingOperations();
  return stopScanInternal(true);
}

Future<void> EegBleController::stopScanInternal(bool updateStage) {
  auto self = shared_from_this();
  scanner_->cancelEnd();
  co_await scanner_->stopPlatformScan();
  // The stage is read after the wait, since other work may have moved it meanwhile. Only a stage
  // that still says scanning goes back to idle.
  if (updateStage && state_->stage.get() == EegBleStage::scanning)
    state_->stage.set(EegBleStage::idle);
}

// ---------------------------------------------------------------------------------------------
// Connecting

Future<void> EegBleController::connectToDevice(EegFoundDevice device) {
  return linkControl_->connect(std::move(device));
}

// Called by the link unit through its first hook, so that a new connect does not inherit the
// recovery state or the negotiation result of an earlier one.
void EegBleController::beginConnect() {
  recovery_->resetForConnect();
  resetProtocolNegotiation();
}

// ---------------------------------------------------------------------------------------------
// Link events

void EegBleController::handleLinkLost(const std::string& reason,
                                      const std::optional<std::string>& eventError) {
  // Recorded before the branch, so the loss is noted whether or not the link is recovered. The two
  // flags say that it was no notification timeout but an unexpected disconnect.
  recordRecoveryTrigger(reason, kEegTriggerSourceLinkEvent, false, true);
  if (state_->connectionWanted) {
    scheduleRecovery(reason);
  } else {
    giveLinkUp(eventError);
  }
}

void EegBleController::giveLinkUp(const std::optional<std::string>& eventError) {
  // Both wishes are withdrawn first, so nothing that runs during the clean-up still finds the link
  // or the stream wanted.
  state_->connectionWanted = false;
  state_->streamWanted = false;
  invalidatePendingOperations();
  cancelStreamTimers();
  clearConnectionProfile();
  // With no device selected and the stage at error, these two conditions of canStartScan() are met
  // again, and the operator can look for the headset anew.
  state_->selectedDevice.set(std::nullopt);
  state_->stage.set(EegBleStage::error);
  // The event's own text replaces the general sentence here, whereas setErrorText() adds a cause
  // on a second line.
  const std::string message = eventError ? *eventError : l10n()(texts::kConnectionDropped);
  state_->errorMessage.set(message);
  failMeasurementStart(std::make_exception_ptr(StateError(message)));
}

// ---------------------------------------------------------------------------------------------
// Shutdown

Future<void> EegBleController::shutdown() {
  // The recovery unit does the work and comes back through its hooks, such as closeSession, which
  // shuts the session controller down with the final diagnostics.
  return recovery_->shutdown();
}

}  // namespace sm
