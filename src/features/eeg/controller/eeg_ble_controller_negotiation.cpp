// The controller's protocol negotiation over the command channel: the device-info probe and its
// retries, the legacy fallback, the channel mask, the preview probe and the restore after a
// reconnect. The channel itself (write, answer line, held bytes) is EegCommandChannel.
#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_text.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_controller_texts.h"
#include "features/eeg/controller/eeg_call_outcome.h"

namespace sm {

namespace texts = eeg_ble_texts;

namespace {

std::string maskHex(int mask) {
  return eegChannelMaskHex(mask);
}

// A real written with at least one fractional digit: 24 reads "24.0".
std::string gainText(double gain) {
  // The search letters cover more than the decimal point: e and E mark an exponent form, and n
  // occurs in both nan and inf, so ".0" is added to plain whole numbers only.
  std::string text = formatShortest(gain);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Write and wait

std::optional<EegBleController::CommandTarget> EegBleController::captureCommandTarget() const {
  // The ids and the link generation are copied together, so a request is tied to the link as it
  // stands now. Without a selected device, a service id or a write characteristic id there is no
  // target, and the caller turns that into the not-ready error.
  const auto& selected = state_->selectedDevice.get();
  if (!selected || !gatt_->uartServiceId() || !gatt_->writeCharacteristicId()) return std::nullopt;
  return CommandTarget{selected->deviceId, *gatt_->uartServiceId(), *gatt_->writeCharacteristicId(),
                       gatt_->writeProperty(), state_->linkGeneration};
}

// Sends one command and completes with the first line the channel accepts for the given prefixes.
// The checks run before anything is written: no other answer may be pending, a target must exist,
// and the stage must be among the allowed ones.
Future<std::string> EegBleController::writeCommandAndWaitForLine(
    std::vector<std::string> prefixes, BleBytes bytes, std::string label,
    std::vector<EegBleStage> allowedStages, bool passThroughDataFrames,
    std::optional<Micros> responseTimeout) {
  // The coroutine frame holds this reference, so the controller outlives each suspension even when
  // its last outside owner lets go meanwhile. The other member coroutines here do the same.
  auto self = shared_from_this();
  // The channel serves one waiter at a time. A second request fails at once rather than queueing,
  // so callers must await one command before they send the next.
  if (channel_->isWaiting()) {
    throw StateError("Another EEG control response is already pending.");
  }
  const auto target = captureCommandTarget();
  if (!target || std::find(allowedStages.begin(), allowedStages.end(), state_->stage.get()) ==
                     allowedStages.end()) {
    std::rethrow_exception(localizedStateError(texts::kNotReadyForConfiguration));
  }
  Future<std::string> answered =
      channel_->request(*target, std::move(prefixes), std::move(bytes), std::move(label),
                        passThroughDataFrames, responseTimeout.value_or(kEegAnswerTimeout));
  co_return co_await answered;
}

// ---------------------------------------------------------------------------------------------
// Device info and negotiation

Future<EegDeviceInfo> EegBleController::requestDeviceInfo() {
  auto self = shared_from_this();
  std::vector<std::string> prefixes{std::string(EegDeviceProfile::deviceInfoPrefix)};
  BleBytes command{EegDeviceProfile::deviceInfoCommand};
  Future<std::string> request =
      writeCommandAndWaitForLine(std::move(prefixes), std::move(command), "device-info");
  const std::string line = co_await request;
  // Set before parsing: even a line that cannot be parsed proves that the device knows the
  // command. negotiateInitialMeasurement relies on this to refuse the legacy fallback when the
  // device later stays silent.
  deviceInfoAnswered_ = true;
  co_return EegDeviceInfo::parse(line);
}

// Repeats the probe only after a missing answer; every other failure goes to the caller at once.
// Attempts count from 1, so with continued silence exactly kEegDeviceInfoTries requests go out,
// with a pause between them but none after the last.
Future<EegDeviceInfo> EegBleController::requestDeviceInfoWithRetries(std::uint64_t linkGeneration) {
  auto self = shared_from_this();
  for (int attempt = 1;; ++attempt) {
    // settleOutcome hands the failure over as a value. The pause below has to be awaited after a
    // failure, and C++ does not allow co_await inside a catch handler.
    auto request = settleOutcome(requestDeviceInfo());
    const auto info = co_await request;
    if (info.ok()) co_return *info.value;
    const std::exception_ptr failure = info.error;
    // A retry makes sense only on the link that was probed first. If the device, its services, the
    // ready stage or the link generation changed, the timeout is passed on and the caller works
    // out what it means.
    const bool retry = isErrorOfType<EegProtocolResponseTimeout>(failure) &&
                       attempt < kEegDeviceInfoTries && state_->selectedDevice.get() &&
                       gatt_->hasServices() && state_->stage.get() == EegBleStage::ready &&
                       state_->linkGeneration == linkGeneration;
    if (!retry) std::rethrow_exception(failure);
    co_await delay(kEegDeviceInfoRetryPause);
  }
}

// Throws when the profile does not fit. The text lists the reported values without singling out
// the one that failed, and negotiateInitialMeasurement shows it as the notice.
void EegBleController::validateDeviceInfo(const EegDeviceInfo& info) const {
  if (info.matchesSupportedAcquisitionProfile()) return;
  throw StateError("Unsupported EEG profile: protocol=" + std::to_string(info.protocolVersion) +
                   ", sampleRate=" + std::to_string(info.sampleRateHz) + "Hz, channels=" +
                   std::to_string(info.channelCount) + ", gain=" + gainText(info.gain) +
                   ", vref=" + std::to_string(info.referenceVoltageMillivolts) + "mV, config=" +
                   std::string(eegDeviceConfigurationStatusName(info.configurationStatus)) + ".");
}

// Settles which packet format the stream will use and applies the requested mask. An answer that
// fits leads to negotiated, one that does not to incompatible, and silence to legacyFallback, but
// only if the device has not answered since the last resetProtocolNegotiation.
Future<void> EegBleController::negotiateInitialMeasurement(int requestedMask) {
  auto self = shared_from_this();
  const bool negotiatedBefore = protocolNegotiated_;
  // Taken before the probe. A device that answered earlier keeps its shown info and mode while it
  // is asked again; only one that has not yet answered is put back to unprobed.
  const bool answeredBefore = protocolNegotiated_ || deviceInfoAnswered_;
  requestedChannelMask_.set(requestedMask);
  appliedChannelMask_.set(-1);
  if (!answeredBefore) {
    deviceInfo_.set(std::nullopt);
    protocolMode_.set(EegProtocolMode::unprobed);
  }
  negotiationNotice_.set("");
  const std::uint64_t linkGeneration = state_->linkGeneration;

  auto request = settleOutcome(requestDeviceInfoWithRetries(linkGeneration));
  const auto probed = co_await request;
  const std::exception_ptr failure = probed.error;
  const std::optional<EegDeviceInfo>& info = probed.value;
  if (failure) {
    // Only silence can point to legacy firmware. Any other failure ends the negotiation as
    // incompatible, with its text as the notice.
    if (!isErrorOfType<EegProtocolResponseTimeout>(failure)) {
      protocolMode_.set(EegProtocolMode::incompatible);
      negotiationNotice_.set(errorText(failure));
      std::rethrow_exception(failure);
    }
    // Silence on a link that changed meanwhile says nothing about the device, so the mode is left
    // as it is and no fallback is chosen.
    if (!isConnected() || state_->stage.get() != EegBleStage::ready ||
        state_->linkGeneration != linkGeneration) {
      throw StateError("The EEG connection changed while probing the device protocol.");
    }
    // deviceInfoAnswered_ is read again because it may have been set while the probe was awaited.
    // Taking such a device for a legacy one would set the extractor to the wrong packet format, so
    // the start fails instead.
    if (answeredBefore || deviceInfoAnswered_) {
      protocolMode_.set(negotiatedBefore ? EegProtocolMode::negotiated
                                         : EegProtocolMode::incompatible);
      const std::string notice = l10n()(texts::kAnsweredBeforeNotice);
      negotiationNotice_.set(notice);
      throw StateError(notice);
    }
    protocolMode_.set(EegProtocolMode::legacyFallback);
    intake_->extractor().configureProtocol(OpenBciPacketProtocol::legacyOpaqueAux);
    negotiationNotice_.set(l10n()(texts::kLegacyNotice));
    // 0xFF has all eight bits set, so the full mask needs no command. A smaller one such as 0x0F
    // would need the mask command, which the fallback does not send, so it is refused; mode,
    // extractor and notice stay on legacy even then.
    if (requestedMask == 0xFF) co_return;
    std::rethrow_exception(localizedStateError(texts::kLegacyMaskRefused));
  }

  // Published before validation, so deviceNegotiation can show what an unsupported device
  // reported.
  deviceInfo_.set(*info);
  std::exception_ptr invalid;
  try {
    validateDeviceInfo(*info);
  } catch (...) {
    invalid = std::current_exception();
  }
  if (invalid) {
    protocolMode_.set(EegProtocolMode::incompatible);
    negotiationNotice_.set(errorText(invalid));
    std::rethrow_exception(invalid);
  }
  protocolMode_.set(EegProtocolMode::negotiated);
  protocolNegotiated_ = true;
  intake_->extractor().configureProtocol(OpenBciPacketProtocol::sermeliqueV1);
  // The protocol counts as negotiated before the mask is sent. If the mask fails, the mode stays
  // negotiated and the notice set by applyChannelMask remains, because the clearing below is
  // reached only on success.
  co_await applyChannelMask(requestedMask);
  negotiationNotice_.set("");
}

Future<void> EegBleController::applyChannelMask(int mask) {
  auto self = shared_from_this();
  const BleBytes command = EegDeviceProfile::channelMaskCommand(mask);
  // Both prefixes end the wait, so a refusal arrives as an answer with its reason and not as a
  // timeout.
  std::vector<std::string> prefixes{std::string(EegDeviceProfile::channelMaskAckPrefix),
                                    std::string(EegDeviceProfile::channelMaskErrorPrefix)};
  Future<std::string> request =
      writeCommandAndWaitForLine(std::move(prefixes), command, "channel-mask");
  const std::string line = co_await request;
  const auto response = EegChannelMaskResponse::parse(line);
  std::string message;
  // Acceptance alone is not enough; the echoed mask must match. If 0x0F is requested and 0xFF
  // acknowledged, 255 is recorded as applied, the notice names it and the call throws.
  if (response.accepted && response.mask == mask) {
    appliedChannelMask_.set(mask);
    if (const auto info = deviceInfo_.get()) deviceInfo_.set(info->withActiveChannelMask(mask));
    co_return;
  }
  if (response.accepted) {
    const int applied = response.mask.value_or(-1);
    appliedChannelMask_.set(applied);
    message = texts::fillText(l10n().pick(texts::kDifferentMaskAcknowledged), {maskHex(applied)});
  } else {
    // appliedChannelMask_ is not touched here. Both callers set it to -1 beforehand, so after a
    // refusal it reads as unknown.
    message = texts::fillText(l10n().pick(texts::kMaskRejected),
                              {maskHex(mask), response.reason.value_or("")});
  }
  negotiationNotice_.set(message);
  throw StateError(message);
}

// Asks once, without retries, and chooses neither fallback nor incompatible: when nothing usable
// comes back, the state stays as it was.
Future<void> EegBleController::probeProtocolForPreview(std::uint64_t operation) {
  auto self = shared_from_this();
  if (protocolNegotiated_ || !link_->hasService().get() ||
      state_->stage.get() != EegBleStage::ready) {
    co_return;
  }
  const std::uint64_t linkGeneration = state_->linkGeneration;
  auto request = settleOutcome(requestDeviceInfo());
  const auto answered = co_await request;
  // A preview goes on without negotiation when the probe fails or the profile does not fit.
  if (!answered.ok() || !answered.value->matchesSupportedAcquisitionProfile()) co_return;
  const std::optional<EegDeviceInfo>& info = answered.value;
  if (state_->isShuttingDown) co_return;
  // The answer may come after a newer operation or on a newer link. Such a late result must not
  // switch the extractor or mark the current link as negotiated.
  if (operation != state_->operationGeneration || state_->linkGeneration != linkGeneration ||
      state_->stage.get() != EegBleStage::ready) {
    co_return;
  }
  deviceInfo_.set(*info);
  protocolMode_.set(EegProtocolMode::negotiated);
  protocolNegotiated_ = true;
  intake_->extractor().configureProtocol(OpenBciPacketProtocol::sermeliqueV1);
}

// Repeats the negotiation for a reconnected headset, using the mode and mask kept from before the
// loss. The stream request is checked again after each wait, so a request dropped meanwhile does
// not go on to a stream start.
Future<void> EegBleController::restoreMeasurementProtocolAfterReconnect(
    std::uint64_t streamRequest) {
  auto self = shared_from_this();
  ensureStreamRequestCurrent(streamRequest);
  switch (protocolMode_.get()) {
    case EegProtocolMode::unprobed:
    case EegProtocolMode::legacyFallback:
      co_return;
    case EegProtocolMode::incompatible:
      std::rethrow_exception(localizedStateError(texts::kProfileIncompatible));
    case EegProtocolMode::negotiated:
      break;
  }
  // A preview without a mask was negotiated by its probe alone: the headset keeps its own mask
  // and there is nothing to restore. Refusing here would make every reconnect of such a preview
  // fail until the link is given up.
  if (requestedChannelMask_.get() < 1) co_return;
  Future<EegDeviceInfo> request = requestDeviceInfo();
  const EegDeviceInfo info = co_await request;
  ensureStreamRequestCurrent(streamRequest);
  validateDeviceInfo(info);
  deviceInfo_.set(info);
  // Until the headset acknowledges again, the applied mask is unknown. A loss during the next
  // command then leaves -1 and not the old link's value.
  appliedChannelMask_.set(-1);
  co_await applyChannelMask(requestedChannelMask_.get());
  ensureStreamRequestCurrent(streamRequest);
}

// Forgets everything learned about the device, including that it ever answered, so the next
// negotiation may choose the legacy fallback again.
void EegBleController::resetProtocolNegotiation() {
  protocolNegotiated_ = false;
  deviceInfoAnswered_ = false;
  intake_->extractor().configureProtocol(OpenBciPacketProtocol::legacyOpaqueAux);
  protocolMode_.set(EegProtocolMode::unprobed);
  deviceInfo_.set(std::nullopt);
  requestedChannelMask_.set(-1);
  appliedChannelMask_.set(-1);
  negotiationNotice_.set("");
}

EegDeviceNegotiation EegBleController::deviceNegotiation() const {
  EegDeviceNegotiation negotiation;
  negotiation.mode = protocolMode_.get();
  // Negative means not set, so the field stays empty; 0 is passed on as a value.
  if (requestedChannelMask_.get() >= 0)
    negotiation.requestedChannelMask = requestedChannelMask_.get();
  if (appliedChannelMask_.get() >= 0) negotiation.appliedChannelMask = appliedChannelMask_.get();
  negotiation.deviceInfo = deviceInfo_.get();
  if (!negotiationNotice_.get().empty()) negotiation.notice = negotiationNotice_.get();
  return negotiation;
}

}  // namespace sm
