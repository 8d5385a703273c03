/*
 * Brings the link to one headset up, watches it and takes it down. connect() runs a bounded number
 * of tries, each a platform connect followed by the GATT preparation and the service link, and
 * finishConnect() puts the shared state back when they end without success. Every wait can outlive
 * its purpose, so steps carry the operation number they began with and compare it afterwards; a
 * stale step disconnects or leaves. Connection events go first to the running connect, then to the
 * filters that tell an expected disconnect from a lost link.
 */
#include "features/eeg/controller/eeg_link_control.h"

#include "core/call_outcome.h"
#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"

namespace sm {

namespace texts = eeg_ble_texts;

std::shared_ptr<EegLinkControl> EegLinkControl::create(Context context, Hooks hooks) {
  return std::make_shared<EegLinkControl>(Passkey{}, std::move(context), std::move(hooks));
}

// state_ is initialised from context_, so context_ has to be declared before it in the class.
EegLinkControl::EegLinkControl(Passkey, Context context, Hooks hooks)
    : context_(std::move(context)), hooks_(std::move(hooks)), state_(*context_.state) {}

// The stage alone is not enough: an outstanding native call or a platform connect left from an
// earlier try blocks a new one even when the stage reads idle.
bool EegLinkControl::canConnect() const {
  const auto stage = state_.stage.get();
  return !state_.isShuttingDown && context_.nativeCalls->count() == 0 &&
         !platformConnect_.isHeld() && !state_.selectedDevice.get() &&
         (stage == EegBleStage::idle || stage == EegBleStage::scanning ||
          stage == EegBleStage::error);
}

void EegLinkControl::invalidatePendingOperations() {
  // Advanced before the wait is cancelled, so the step that wakes up already finds its operation
  // stale and does not retry.
  state_.beginOperation();
  events_.cancelConnectedWait(std::make_exception_ptr(EegOperationCancelled()));
}

void EegLinkControl::ensureCurrent(std::uint64_t operation) const {
  if (!state_.isCurrent(operation)) throw EegOperationCancelled();
}

void EegLinkControl::ignoreNextDisconnect(const std::string& deviceId) {
  events_.ignoreDisconnectUntil(deviceId,
                                EventLoop::current().utcNow() + kEegDisconnectIgnoreWindow);
}

// ---------------------------------------------------------------------------------------------
// Connecting

Future<void> EegLinkControl::connect(EegFoundDevice device) {
  // A second call while a connect runs joins it and gets the same future; its own device argument
  // is not used.
  if (const auto& running = connect_.task()) return *running;
  return connect_.hold(runConnect(std::move(device)));
}

Future<void> EegLinkControl::runConnect(EegFoundDevice device) {
  const auto self = holdStep();
  if (!canConnect()) co_return;
  const std::string deviceId = device.deviceId;

  state_.connectionWanted = true;
  state_.streamWanted = false;
  hooks_.beginConnect();

  const std::uint64_t operation = state_.beginOperation();
  state_.linkClosing = false;
  // From here canConnect() refuses, because a headset is selected; finishConnect() lifts that
  // again after a failed or cancelled connect.
  state_.selectedDevice.set(device);
  state_.errorMessage.set("");
  hooks_.clearConnectionProfile();
  state_.stage.set(EegBleStage::connecting);

  // Settled so that an exception escaping from the tries also reaches finishConnect() and the
  // selection is not left behind.
  auto trying = settleOutcome(runConnectTries(deviceId, operation));
  const auto tried = co_await trying;
  finishConnect(tried.ok() ? *tried.value : ConnectResult{ConnectEnd::failed, tried.error});
}

Future<EegLinkControl::ConnectResult> EegLinkControl::runConnectTries(std::string deviceId,
                                                                      std::uint64_t operation) {
  const auto self = holdStep();
  const ConnectResult cancelled{ConnectEnd::cancelled, nullptr};
  context_.scanner->cancelEnd();
  co_await context_.scanner->stopPlatformScan();
  if (!state_.isCurrent(operation)) {
    co_await safeDisconnect(deviceId);
    co_return cancelled;
  }

  std::exception_ptr lastFailure;
  // Each try connects, then prepares. A failure that is neither a cancellation nor a timeout is
  // settled and, after a pause, tried again; the last failure is the one reported.
  for (int attempt = 1; attempt <= kEegConnectTries; ++attempt) {
    if (!state_.isCurrent(operation)) {
      co_await safeDisconnect(deviceId);
      co_return cancelled;
    }
    state_.stage.set(EegBleStage::connecting);

    auto connecting = settleOutcome(connectAndWaitForReady(deviceId, operation));
    std::exception_ptr failure = (co_await connecting).error;
    if (!failure && state_.isCurrent(operation)) {
      auto preparing = settleOutcome(prepareConnectedDevice(deviceId, operation));
      failure = (co_await preparing).error;
      if (!failure && state_.isCurrent(operation)) {
        co_return ConnectResult{ConnectEnd::succeeded, nullptr};
      }
    }

    // A stale operation may arrive here without any failure. Beyond this check failure is always
    // set, since a current operation without one has already returned as succeeded.
    if (!state_.isCurrent(operation) || isEegOperationCancelled(failure)) {
      co_await safeDisconnect(deviceId);
      co_return cancelled;
    }
    lastFailure = failure;
    hooks_.clearConnectionProfile();
    // A timeout ends the tries at once; the settling after the loop still runs.
    if (isEegTimeout(failure)) break;
    if (attempt < kEegConnectTries) {
      auto settling = settleOutcome(settleFailedConnection(deviceId));
      const auto settled = co_await settling;
      // If the failed link cannot be settled, another try would start on top of it, so the loop
      // ends with the settling error instead.
      if (!settled.ok()) {
        lastFailure = settled.error;
        break;
      }
      co_await delay(kEegConnectRetryPause);
      if (!state_.isCurrent(operation)) co_return cancelled;
    }
  }

  auto settling = settleOutcome(settleFailedConnection(deviceId));
  const auto settled = co_await settling;
  // Only a timeout of this last cleanup replaces the connect failure; other cleanup errors leave
  // the original cause in place.
  if (isEegTimeout(settled.error)) lastFailure = settled.error;
  if (!state_.isCurrent(operation)) co_return cancelled;
  co_return ConnectResult{ConnectEnd::failed, lastFailure};
}

void EegLinkControl::finishConnect(const ConnectResult& result) {
  // Shutdown owns the state from its first step on.
  if (state_.isShuttingDown || result.end == ConnectEnd::succeeded) return;
  // Makes the operation stale, so a platform connect that completes after this point disconnects
  // itself in runPlatformConnect().
  invalidatePendingOperations();
  hooks_.clearConnectionProfile();
  state_.selectedDevice.set(std::nullopt);
  state_.connectionWanted = false;
  if (result.end == ConnectEnd::cancelled) {
    // Abandoned by the operator (stopScan): back to where a scan or a connect may start.
    state_.stage.set(EegBleStage::idle);
    return;
  }
  hooks_.setError(texts::kConnectFailed, result.failure);
}

Future<void> EegLinkControl::connectAndWaitForReady(std::string deviceId, std::uint64_t operation) {
  const auto self = holdStep();
  // Registered before the platform connect starts, so a connected event that arrives during that
  // call is not missed.
  const Future<void> connected = events_.beginConnectedWait(deviceId);
  // Held apart from the bounded wait below: when the bound expires the platform call may still be
  // running, and canConnect() and awaitPlatformConnectTask() can still see it.
  auto platform = platformConnect_.hold(runPlatformConnect(deviceId, operation));

  // Named before awaiting: g++ 12 may destroy the temporaries of a co_await expression twice.
  Future<void> bounded = withTimeout(whenBoth(platform, connected), kEegConnectedEventBound, [] {
    return std::make_exception_ptr(
        TimeoutError("BLE connected callback timeout", kEegConnectedEventBound));
  });
  auto waiting = settleOutcome(bounded);
  const std::exception_ptr failure = (co_await waiting).error;
  // Ended on success and failure alike, before the rethrow, so a finished wait does not claim
  // later events in handleConnectionChange().
  events_.endConnectedWait(connected);
  if (failure) std::rethrow_exception(failure);
}

Future<void> EegLinkControl::runPlatformConnect(std::string deviceId, std::uint64_t operation) {
  const auto self = holdStep();
  co_await context_.nativeCalls->track(
      context_.transport->client().connect(deviceId, kEegPlatformConnectTimeout));
  // The link came up after its operation was abandoned.
  if (!state_.isCurrent(operation)) co_await safeDisconnect(deviceId);
}

Future<void> EegLinkControl::prepareConnectedDevice(std::string deviceId, std::uint64_t operation) {
  const auto self = holdStep();
  state_.stage.set(EegBleStage::discovering);
  // The callbacks hold the unit weakly, and a unit that is gone counts as a cancelled operation.
  std::weak_ptr<EegLinkControl> weak = weak_from_this();
  Future<void> preparing = context_.gatt->prepare(
      deviceId,
      [weak, operation] {
        auto link = weak.lock();
        if (!link) throw EegOperationCancelled();
        link->ensureCurrent(operation);
      },
      [weak] {
        if (auto link = weak.lock()) link->state_.stage.set(EegBleStage::subscribing);
      });
  co_await preparing;

  co_await context_.serviceLink->attach(deviceId, context_.gatt->services());
  hooks_.serviceLinkAttached();

  // Attaching the service link was another wait, so the operation is checked once more before the
  // link is declared ready.
  ensureCurrent(operation);
  // Raised before the stage changes, so whoever reacts to ready already reads the new link's
  // number.
  ++state_.linkGeneration;
  state_.stage.set(EegBleStage::ready);
}

// ---------------------------------------------------------------------------------------------
// Settling a link that failed

Future<void> EegLinkControl::safeDisconnect(std::string deviceId, bool failOnTimeout) {
  const auto self = holdStep();
  // Set before the call, because the disconnect event may arrive while the call is still awaited.
  ignoreNextDisconnect(deviceId);
  auto disconnecting = settleOutcome(withEegBleTimeout(
      *context_.nativeCalls, context_.transport->client().disconnect(deviceId), "safe disconnect"));
  const auto disconnected = co_await disconnecting;
  if (failOnTimeout && isEegTimeout(disconnected.error)) {
    std::rethrow_exception(disconnected.error);
  }
}

Future<void> EegLinkControl::awaitPlatformConnectTask(bool failOnTimeout) {
  const auto self = holdStep();
  // A copy of its own, which stays valid if the holder lets go of the task during the wait.
  const auto platform = platformConnect_.task();
  if (!platform) co_return;
  auto settling = settleOutcome(waitForEegBleTimeout(*platform, "platform connection cleanup"));
  const auto settled = co_await settling;
  const std::exception_ptr failure = settled.error;
  if (!failure) co_return;
  if (failOnTimeout && isEegTimeout(failure)) std::rethrow_exception(failure);
  logLine("Unable to settle the platform EEG connection task: " + errorText(failure));
}

// Disconnects twice on purpose: the platform connect may still bring the link up while its task is
// awaited, and the second call closes that one. With true passed throughout, a timeout in any step
// ends the settling.
Future<void> EegLinkControl::settleFailedConnection(std::string deviceId) {
  const auto self = holdStep();
  co_await safeDisconnect(deviceId, true);
  co_await awaitPlatformConnectTask(true);
  co_await safeDisconnect(deviceId, true);
}

// ---------------------------------------------------------------------------------------------
// Link events

void EegLinkControl::handleConnectionChange(const BleConnectionEvent& event) {
  // The connected wait is offered the event first, ahead of the ignore window, so a running
  // connect can take what concerns it.
  if (events_.takeByConnectedWait(event, context_.l10n())) return;
  if (events_.isIgnoredDisconnect(event, EventLoop::current().utcNow())) return;

  const auto& selected = state_.selectedDevice.get();
  if (event.isConnected || !selected || selected->deviceId != event.deviceId ||
      state_.linkClosing) {
    return;
  }
  // The connect procedure notices the loss through its own waits.
  const auto stage = state_.stage.get();
  // The stage is tested as well as the holder, because connect_ may still be held just after the
  // stage became ready, and a loss at that moment has to be reported.
  if (connect_.isHeld() && (stage == EegBleStage::connecting || stage == EegBleStage::discovering ||
                            stage == EegBleStage::subscribing)) {
    return;
  }
  hooks_.linkLost(event.error.value_or("BLE connection lost"), event.error);
}

// ---------------------------------------------------------------------------------------------
// Closing the link

Future<void> EegLinkControl::disconnect(EegFoundDevice device) {
  const auto self = holdStep();
  // While set, handleConnectionChange() does not treat the disconnect event caused here as a lost
  // link.
  state_.linkClosing = true;
  const std::string deviceId = device.deviceId;
  auto& client = context_.transport->client();
  const auto& gatt = *context_.gatt;

  // Unsubscribing needs the ids that clearing the profile would drop, so it comes first. A failure
  // here or in the disconnect is logged and the closing goes on.
  if (gatt.uartServiceId() && gatt.notifyCharacteristicId()) {
    auto unsubscribing = settleOutcome(withEegBleTimeout(
        *context_.nativeCalls,
        client.setNotificationMode(deviceId, *gatt.uartServiceId(), *gatt.notifyCharacteristicId(),
                                   BleNotificationMode::disabled),
        "notification cleanup"));
    const auto unsubscribed = co_await unsubscribing;
    if (!unsubscribed.ok()) {
      logLine("Unable to unsubscribe from EEG notifications: " + errorText(unsubscribed.error));
    }
  }

  co_await context_.serviceLink->disableNotifications();

  auto disconnecting = settleOutcome(
      withEegBleTimeout(*context_.nativeCalls, client.disconnect(deviceId), "device disconnect"));
  const auto disconnected = co_await disconnecting;
  if (!disconnected.ok()) {
    logLine("Unable to disconnect EEG device: " + errorText(disconnected.error));
  }

  hooks_.clearConnectionProfile();
  const auto& selected = state_.selectedDevice.get();
  // The selection may have changed during the waits, so it is cleared only if it still names this
  // headset.
  if (selected && selected->deviceId == deviceId) state_.selectedDevice.set(std::nullopt);
  state_.linkClosing = false;
}

}  // namespace sm
