// The controller's command channel: one command at a time on the headset's UART, its answer line
// picked out of whatever else arrives on the data characteristic, and the protocol negotiation
// built on it.
#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_text.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"

namespace sm {

namespace {

// A frame is recognised by two bytes only, 0xA0 at offset 0 and an end byte at offset 32. 0xA0
// lies outside ASCII, so an ASCII answer line cannot contain it.
constexpr std::uint8_t kFrameHeader = 0xA0;
constexpr std::size_t kFrameLength = 33;

constexpr std::string_view kAnsweredBeforeNotice =
    "A device that already returned a Sermelique protocol response stopped answering the "
    "device-info probe. Legacy fallback is not allowed on this connection.";
constexpr std::string_view kLegacyNotice =
    "Legacy firmware did not answer the device-info probe. The requested mask affects display and "
    "analysis only; the firmware still transmits all eight channels.";
constexpr std::string_view kLegacyMaskRefused =
    "This channel selection requires negotiated Sermelique EEG firmware. Update the firmware or "
    "select all eight channels.";

// Only the high four bits are fixed, so 0xC0 and 0xCF both close a frame.
bool isFrameEnd(std::uint8_t byte) {
  return byte >= 0xC0 && byte <= 0xCF;
}

// A sequence that would run past the end counts as no match. Characters are cast to unsigned
// because a signed char above 0x7F would never equal the byte.
bool matchesBytesAt(const std::vector<std::uint8_t>& bytes, std::string_view sequence,
                    std::ptrdiff_t position) {
  if (position < 0) return false;
  const auto start = static_cast<std::size_t>(position);
  if (start + sequence.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (bytes[start + i] != static_cast<std::uint8_t>(sequence[i])) return false;
  }
  return true;
}

// The smallest position at which any non-empty prefix occurs whole, searching [0, limit).
std::optional<std::size_t> earliestSequenceIndex(const std::vector<std::uint8_t>& bytes,
                                                 const std::vector<std::string>& prefixes,
                                                 std::size_t limit) {
  std::optional<std::size_t> best;
  for (const auto& prefix : prefixes) {
    if (prefix.empty() || prefix.size() > limit) continue;
    for (std::size_t at = 0; at + prefix.size() <= limit; ++at) {
      // A later prefix can only win by starting earlier. After a hit at 5, the next prefix is
      // tried at 0 to 4 and no further.
      if (best && at >= *best) break;
      if (matchesBytesAt(bytes, prefix, static_cast<std::ptrdiff_t>(at))) {
        best = at;
        break;
      }
    }
  }
  return best;
}

// Length of the longest tail of the bytes that begins some prefix and is shorter than it.
std::size_t longestExpectedPrefixSuffix(const std::vector<std::uint8_t>& bytes,
                                        const std::vector<std::string>& prefixes) {
  std::size_t longest = 0;
  for (const auto& prefix : prefixes) {
    // With the prefix "ABC" and bytes ending in "xAB" the result is 2, the part of an answer whose
    // rest may come in the next notification. The full length is left out because
    // earliestSequenceIndex finds whole prefixes, and the empty check keeps the unsigned
    // subtraction from wrapping.
    for (std::size_t length = std::min(prefix.size() - (prefix.empty() ? 0 : 1), bytes.size());
         length > longest; --length) {
      if (matchesBytesAt(bytes, std::string_view(prefix).substr(0, length),
                         static_cast<std::ptrdiff_t>(bytes.size() - length))) {
        longest = length;
        break;
      }
    }
  }
  return longest;
}

std::string maskHex(int mask) {
  return eegChannelMaskHex(mask);
}

// A real written with at least one fractional digit: 24 reads "24.0".
std::string gainText(double gain) {
  std::string text = formatShortest(gain);
  // An exponent, or the n of "nan" and "inf", also marks a text that must not get ".0" appended.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Write and wait

std::optional<EegBleController::CommandTarget> EegBleController::captureCommandTarget() const {
  // The ids and the link generation are taken together, so a caller that suspends can later
  // compare the generation and tell whether the link it wrote to is still the current one.
  const auto& selected = selectedDevice_.get();
  if (!selected || !uartServiceId_ || !writeCharacteristicId_) return std::nullopt;
  return CommandTarget{selected->deviceId, *uartServiceId_, *writeCharacteristicId_, writeProperty_,
                       linkGeneration_};
}

// Installs the answer slot, writes the command, then waits for consumeControlResponseBytes to
// complete the slot's promise with the matching line. Success and failure run through the same
// cleanup, and a failure is rethrown only after it.
Future<std::string> EegBleController::writeCommandAndWaitForLine(
    std::vector<std::string> prefixes, BleBytes bytes, std::string label,
    std::vector<EegBleStage> allowedStages, bool passThroughDataFrames,
    std::optional<Micros> responseTimeout) {
  // Keeps the controller alive while the coroutine is suspended.
  auto self = shared_from_this();
  // A second command is refused, not queued. The slot counts as taken until the earlier call has
  // cleaned up, even if its promise is already completed.
  if (pendingControlResponse_) {
    throw StateError("Another EEG control response is already pending.");
  }
  const auto target = captureCommandTarget();
  if (!target ||
      std::find(allowedStages.begin(), allowedStages.end(), stage_.get()) == allowedStages.end()) {
    throw StateError("The EEG device is not ready for configuration.");
  }

  // The slot and the prefixes are set before the write starts, because the answer can arrive while
  // the write is still being awaited.
  Promise<std::string> answer;
  pendingControlResponse_ = answer;
  expectedResponsePrefixes_ = std::move(prefixes);
  pendingResponseLinkGeneration_ = target->linkGeneration;
  passThroughDataFrames_ = passThroughDataFrames;
  controlResponseBuffer_.clear();
  controlResponseOwners_.clear();
  if (passThroughDataFrames) {
    // A frame split across the start of the wait must not be lost.
    const auto held = extractor_.takeBufferedBytes();
    controlResponseBuffer_.insert(controlResponseBuffer_.end(), held.begin(), held.end());
    // Bytes held from before the wait get empty owners, since they belong to no notification
    // counted here. The owner list must stay as long as the buffer, because both are indexed and
    // erased together.
    controlResponseOwners_.resize(controlResponseBuffer_.size());
  }

  const Micros timeout = responseTimeout.value_or(kEegAnswerTimeout);
  std::exception_ptr failure;
  std::string line;
  try {
    Future<void> write = withBleTimeout(
        transport_->client().write(target->deviceId, target->serviceId, target->characteristicId,
                                   bytes, target->writeProperty),
        label + " command write");
    co_await write;
    // The link can be replaced while the write is suspended, and the new link never received this
    // command.
    if (linkGeneration_ != target->linkGeneration) {
      throw StateError("The EEG connection changed during " + label + " configuration.");
    }
    // The answer timeout starts after the write has finished, so a slow write does not use up the
    // time left for the answer.
    Future<std::string> waited = withTimeout(answer.future(), timeout, [label] {
      return std::make_exception_ptr(EegProtocolResponseTimeout(label));
    });
    line = co_await waited;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleans up only if the slot still holds this call's promise, so a slot that was replaced during
  // the wait is left alone.
  if (pendingControlResponse_ && pendingControlResponse_->future() == answer.future()) {
    // Must come before the resets below, because the flush reads the prefixes and the pass-through
    // flag.
    flushUnconsumedControlResponseBytes();
    pendingControlResponse_.reset();
    expectedResponsePrefixes_.clear();
    pendingResponseLinkGeneration_.reset();
    passThroughDataFrames_ = false;
    controlResponseBuffer_.clear();
    controlResponseOwners_.clear();
  }
  if (failure) std::rethrow_exception(failure);
  co_return line;
}

// Only fails the promise and leaves the slot filled. The waiting call clears the slot itself when
// it resumes, which for a command still being written is after the write ends.
void EegBleController::cancelPendingControlResponse(std::exception_ptr error) {
  if (pendingControlResponse_ && !pendingControlResponse_->isCompleted()) {
    pendingControlResponse_->tryFail(std::move(error));
  }
}

// Removes bytes from the front of the buffer and charges each to the notification it came in. Once
// a notification has no bytes left, its stream share is reported once with its arrival time: 40
// bytes made of a 33-byte frame and 7 bytes of answer text report 33.
void EegBleController::consumeControlResponsePrefix(std::size_t count, bool asStreamData,
                                                    bool discarded) {
  if (count < 1) return;
  count = std::min(count, controlResponseBuffer_.size());
  std::vector<std::shared_ptr<ControlNotification>> settled;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& record = controlResponseOwners_[i];
    if (!record) continue;
    record->remainingBytes -= 1;
    if (asStreamData) record->streamBytes += 1;
    if (record->remainingBytes <= 0 && !record->settled) {
      record->settled = true;
      settled.push_back(record);
    }
  }
  const auto end = static_cast<std::ptrdiff_t>(count);
  controlResponseBuffer_.erase(controlResponseBuffer_.begin(),
                               controlResponseBuffer_.begin() + end);
  controlResponseOwners_.erase(controlResponseOwners_.begin(),
                               controlResponseOwners_.begin() + end);
  if (discarded && passThroughDataFrames_) {
    extractor_.recordDiscardedFrameFragment(static_cast<std::int64_t>(count));
  }
  // Reported after both lists are shortened, so they are in step again when the calls run.
  for (const auto& record : settled) {
    recordRawStreamPayload(record->streamBytes, record->arrivedAtMicros);
  }
}

// For bytes that belong to neither a frame nor an answer. With pass-through on they count as
// stream data and as a discarded fragment, otherwise they are dropped uncounted.
void EegBleController::consumeUnframedControlPrefix(std::size_t count) {
  if (count < 1) return;
  if (passThroughDataFrames_) {
    consumeControlResponsePrefix(count, true, true);
  } else {
    consumeControlResponsePrefix(count, false);
  }
}

void EegBleController::forwardCollectedFrames(const std::vector<std::uint8_t>& frames) {
  if (frames.empty()) return;
  auto samples = extractor_.feed(frames);
  publishParsedSamples(std::move(samples), clock_.elapsedMicros());
}

// Appends a notification and takes the buffer apart from the front into frames, stray bytes and
// lines. A pass of the loop either removes at least one byte or leaves the loop, so it ends; what
// remains waits for the next notification.
void EegBleController::consumeControlResponseBytes(const BleBytes& bytes) {
  if (!pendingControlResponse_ || pendingControlResponse_->isCompleted()) return;
  // The wait was started on an earlier link, so bytes from the present one cannot answer it.
  if (pendingResponseLinkGeneration_ != linkGeneration_) {
    pendingControlResponse_->tryFail(std::make_exception_ptr(EegOperationCancelled()));
    return;
  }
  std::shared_ptr<ControlNotification> record;
  if (passThroughDataFrames_ && !bytes.empty()) {
    record = std::make_shared<ControlNotification>();
    record->arrivedAtMicros = streamClock_.elapsedMicros();
    record->remainingBytes = static_cast<int>(bytes.size());
  }
  controlResponseBuffer_.insert(controlResponseBuffer_.end(), bytes.begin(), bytes.end());
  // All bytes of one notification share a record. Without pass-through the record is null, but it
  // is still inserted to keep the two lists equally long.
  controlResponseOwners_.insert(controlResponseOwners_.end(), bytes.size(), record);

  std::vector<std::uint8_t> frames;
  // This copy keeps the promise reachable even if the slot is emptied while the loop runs.
  Promise<std::string> pending = *pendingControlResponse_;
  std::exception_ptr failure;
  bool answered = false;
  try {
    auto& buffer = controlResponseBuffer_;
    const auto& prefixes = expectedResponsePrefixes_;
    while (!buffer.empty()) {
      if (buffer[0] == kFrameHeader) {
        // A short run after 0xA0 may be half a frame or a stray byte before an answer. It is taken
        // as stray only if a whole prefix and a later line feed are present: with a prefix at 3
        // and a line feed at 12, three bytes go and the next pass reads the line. Otherwise the
        // answer would wait for a 33rd byte that may not come.
        if (buffer.size() < kFrameLength) {
          const auto prefixAt = earliestSequenceIndex(buffer, prefixes, buffer.size());
          bool lineFeedAfter = false;
          if (prefixAt) {
            lineFeedAfter = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(*prefixAt),
                                      buffer.end(), EegDeviceProfile::lineFeed) != buffer.end();
          }
          if (prefixAt && *prefixAt >= 1 && lineFeedAfter) {
            consumeControlResponsePrefix(*prefixAt, true, true);
            continue;
          }
          break;
        }
        if (isFrameEnd(buffer[kFrameLength - 1])) {
          if (passThroughDataFrames_) {
            frames.insert(frames.end(), buffer.begin(),
                          buffer.begin() + static_cast<std::ptrdiff_t>(kFrameLength));
          }
          consumeControlResponsePrefix(kFrameLength, true);
        } else {
          // Only the false header is dropped, not 33 bytes, because a real header or an answer may
          // begin within the next 32.
          consumeControlResponsePrefix(1, true, true);
        }
        continue;
      }
      const auto lineFeed = std::find(buffer.begin(), buffer.end(), EegDeviceProfile::lineFeed);
      const auto header = std::find(buffer.begin(), buffer.end(), kFrameHeader);
      // A frame can carry 0x0A among its data, so a header ahead of the line feed is dealt with
      // first; otherwise that data byte would be read as the end of a line. The header is at index
      // 1 or later here, so the call always removes something.
      if (header != buffer.end() && (lineFeed == buffer.end() || header < lineFeed)) {
        consumeUnframedControlPrefix(static_cast<std::size_t>(header - buffer.begin()));
        continue;
      }
      // Without a line feed, bytes are kept from a whole prefix on, or else only the tail that
      // could begin one. If the last 3 of 20 bytes match a prefix's start, 17 are released.
      if (lineFeed == buffer.end()) {
        const auto prefixAt = earliestSequenceIndex(buffer, prefixes, buffer.size());
        if (prefixAt) {
          if (*prefixAt > 0) consumeUnframedControlPrefix(*prefixAt);
        } else {
          consumeUnframedControlPrefix(buffer.size() -
                                       longestExpectedPrefixSuffix(buffer, prefixes));
        }
        break;
      }
      const auto lineFeedAt = static_cast<std::size_t>(lineFeed - buffer.begin());
      std::size_t lineLength = lineFeedAt;
      if (lineLength > 0 && buffer[lineLength - 1] == EegDeviceProfile::carriageReturn) {
        --lineLength;
      }
      // A bare line feed, or carriage return and line feed, is an empty line and is removed
      // without counting as stream data.
      if (lineLength == 0) {
        consumeControlResponsePrefix(lineFeedAt + 1, false);
        continue;
      }
      // The search stops before the line ending, and text ahead of the prefix is tolerated, so an
      // answer glued to stray bytes is still found.
      const auto prefixAt = earliestSequenceIndex(buffer, prefixes, lineLength);
      if (!prefixAt) {
        consumeControlResponsePrefix(lineFeedAt + 1, passThroughDataFrames_,
                                     passThroughDataFrames_);
        continue;
      }
      // Copied out first, because the two calls below erase these bytes.
      const std::string answer(buffer.begin() + static_cast<std::ptrdiff_t>(*prefixAt),
                               buffer.begin() + static_cast<std::ptrdiff_t>(lineLength));
      consumeUnframedControlPrefix(*prefixAt);
      // The first removal shifted the line feed forward. With the prefix at 2 and the line feed at
      // 12, two bytes go first and then 11.
      consumeControlResponsePrefix(lineFeedAt + 1 - *prefixAt, false);
      // An answer that is not printable has been removed but completes nothing, so the wait goes
      // on with the following bytes.
      if (isPrintableAnswerLine(answer)) {
        pending.tryComplete(answer);
        answered = true;
        // Bytes behind the answer stay in the buffer for flushUnconsumedControlResponseBytes.
        break;
      }
    }
    // What can grow this far is an answer that has its prefix but no line feed, since the other
    // leftovers are a partial frame or part of a prefix.
    if (!answered && buffer.size() > EegDeviceProfile::maxPendingAnswerBytes) {
      pending.tryFail(
          std::make_exception_ptr(FormatError("EEG control response exceeds 512 bytes.")));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Frames are handed on after the parsing loop, and before any rethrow, so a failure does not
  // lose the frames already collected.
  forwardCollectedFrames(frames);
  if (failure) std::rethrow_exception(failure);
}

// Settles what is left when a wait ends, so that with pass-through on the notifications involved
// still get their byte counts reported. Without pass-through there are no records and the bytes
// are simply dropped.
void EegBleController::flushUnconsumedControlResponseBytes() {
  if (controlResponseBuffer_.empty()) return;
  if (!passThroughDataFrames_) {
    controlResponseBuffer_.clear();
    controlResponseOwners_.clear();
    return;
  }
  const auto& prefixes = expectedResponsePrefixes_;
  const auto prefixAt =
      earliestSequenceIndex(controlResponseBuffer_, prefixes, controlResponseBuffer_.size());
  // Bytes before the prefix count as discarded stream data; from the prefix on they are answer
  // text and do not.
  if (prefixAt) {
    consumeControlResponsePrefix(*prefixAt, true, true);
    consumeControlResponsePrefix(controlResponseBuffer_.size(), false);
  } else if (controlResponseBuffer_[0] == kFrameHeader) {
    consumeControlResponsePrefix(controlResponseBuffer_.size(), true, true);
  } else {
    // The tail that could begin a prefix is treated as answer text, and only what precedes it
    // counts as stream data.
    const std::size_t tail = longestExpectedPrefixSuffix(controlResponseBuffer_, prefixes);
    consumeUnframedControlPrefix(controlResponseBuffer_.size() - tail);
    consumeControlResponsePrefix(controlResponseBuffer_.size(), false);
  }
  controlResponseBuffer_.clear();
  controlResponseOwners_.clear();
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
  // Set before parsing, so a line that then fails to parse still proves that the device answers,
  // and negotiation will not take later silence for legacy firmware.
  deviceInfoAnswered_ = true;
  co_return EegDeviceInfo::parse(line);
}

// Repeats the request only after a timeout, and only while the same link is ready; other errors
// end it at once. The constant limits the total number of attempts, the first included.
Future<EegDeviceInfo> EegBleController::requestDeviceInfoWithRetries(std::uint64_t linkGeneration) {
  auto self = shared_from_this();
  for (int attempt = 1;; ++attempt) {
    // The failure is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the pause below needs one.
    std::exception_ptr failure;
    std::optional<EegDeviceInfo> info;
    try {
      Future<EegDeviceInfo> request = requestDeviceInfo();
      info = co_await request;
    } catch (...) {
      failure = std::current_exception();
    }
    if (info) co_return *info;
    const bool retry = isErrorOfType<EegProtocolResponseTimeout>(failure) &&
                       attempt < kEegDeviceInfoTries && selectedDevice_.get() &&
                       !services_.empty() && stage_.get() == EegBleStage::ready &&
                       linkGeneration_ == linkGeneration;
    if (!retry) std::rethrow_exception(failure);
    co_await delay(kEegDeviceInfoRetryPause);
  }
}

// The message lists the reported values together, so one error text shows which of them is off.
void EegBleController::validateDeviceInfo(const EegDeviceInfo& info) const {
  if (info.matchesSupportedAcquisitionProfile()) return;
  throw StateError("Unsupported EEG profile: protocol=" + std::to_string(info.protocolVersion) +
                   ", sampleRate=" + std::to_string(info.sampleRateHz) + "Hz, channels=" +
                   std::to_string(info.channelCount) + ", gain=" + gainText(info.gain) +
                   ", vref=" + std::to_string(info.referenceVoltageMillivolts) + "mV, config=" +
                   std::string(eegDeviceConfigurationStatusName(info.configurationStatus)) + ".");
}

// Probes the device, then either negotiates and applies the mask, falls back to the legacy
// protocol, or throws. The notice and mode are set before a throw from the probe's outcome, so
// deviceNegotiation can still report why.
Future<void> EegBleController::negotiateInitialMeasurement(int requestedMask) {
  auto self = shared_from_this();
  const bool negotiatedBefore = protocolNegotiated_;
  // Read before the probe, because the probe itself can set deviceInfoAnswered_.
  const bool answeredBefore = protocolNegotiated_ || deviceInfoAnswered_;
  requestedChannelMask_.set(requestedMask);
  // -1 stands for no mask; deviceNegotiation leaves negative values out.
  appliedChannelMask_.set(-1);
  // What an earlier answer on this connection established is kept, so a later timeout does not
  // erase it.
  if (!answeredBefore) {
    deviceInfo_.set(std::nullopt);
    protocolMode_.set(EegProtocolMode::unprobed);
  }
  negotiationNotice_.set("");
  const std::uint64_t linkGeneration = linkGeneration_;

  std::exception_ptr failure;
  std::optional<EegDeviceInfo> info;
  try {
    Future<EegDeviceInfo> request = requestDeviceInfoWithRetries(linkGeneration);
    info = co_await request;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A malformed answer or a failed write is not evidence of legacy firmware; only a timeout may
    // lead to the fallback.
    if (!isErrorOfType<EegProtocolResponseTimeout>(failure)) {
      protocolMode_.set(EegProtocolMode::incompatible);
      negotiationNotice_.set(errorText(failure));
      std::rethrow_exception(failure);
    }
    // Silence says nothing about the firmware if the link was lost or replaced during the probe.
    if (!isConnected() || stage_.get() != EegBleStage::ready || linkGeneration_ != linkGeneration) {
      throw StateError("The EEG connection changed while probing the device protocol.");
    }
    if (answeredBefore || deviceInfoAnswered_) {
      // A connection that had been negotiated stays so despite the timeout; one that had answered
      // without completing negotiation becomes incompatible.
      protocolMode_.set(negotiatedBefore ? EegProtocolMode::negotiated
                                         : EegProtocolMode::incompatible);
      negotiationNotice_.set(std::string(kAnsweredBeforeNotice));
      throw StateError(std::string(kAnsweredBeforeNotice));
    }
    protocolMode_.set(EegProtocolMode::legacyFallback);
    extractor_.configureProtocol(OpenBciPacketProtocol::legacyOpaqueAux);
    negotiationNotice_.set(std::string(kLegacyNotice));
    // Legacy mode can satisfy only the full mask. A request for 0x0F also leaves the mode and
    // notice set as above, but then throws.
    if (requestedMask == 0xFF) co_return;
    throw StateError(std::string(kLegacyMaskRefused));
  }

  // Stored before validation, so the reported details remain available when the profile is
  // refused.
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
  // The probe alone settles the protocol. If applying the mask throws, the mode stays negotiated
  // and the notice set by applyChannelMask remains, since the clearing line is not reached.
  protocolMode_.set(EegProtocolMode::negotiated);
  protocolNegotiated_ = true;
  extractor_.configureProtocol(OpenBciPacketProtocol::sermeliqueV1);
  co_await applyChannelMask(requestedMask);
  negotiationNotice_.set("");
}

// Sends the mask and succeeds only if the acknowledgement repeats it. Both the acknowledgement and
// the error prefix are awaited, so a rejection is read as an answer and does not end in a timeout.
Future<void> EegBleController::applyChannelMask(int mask) {
  auto self = shared_from_this();
  const BleBytes command = EegDeviceProfile::channelMaskCommand(mask);
  std::vector<std::string> prefixes{std::string(EegDeviceProfile::channelMaskAckPrefix),
                                    std::string(EegDeviceProfile::channelMaskErrorPrefix)};
  Future<std::string> request =
      writeCommandAndWaitForLine(std::move(prefixes), command, "channel-mask");
  const std::string line = co_await request;
  const auto response = EegChannelMaskResponse::parse(line);
  std::string message;
  if (response.accepted && response.mask == mask) {
    appliedChannelMask_.set(mask);
    // Keeps the mask inside the device info in step with the applied mask.
    if (const auto info = deviceInfo_.get()) deviceInfo_.set(info->withActiveChannelMask(mask));
    co_return;
  }
  // If 0x0F was sent and 0xFF acknowledged, 0xFF is recorded as applied and the call still throws.
  // An acknowledgement without a mask records -1.
  if (response.accepted) {
    const int applied = response.mask.value_or(-1);
    appliedChannelMask_.set(applied);
    message = "The EEG firmware acknowledged a different channel mask: " + maskHex(applied) + ".";
  } else {
    message = "The EEG firmware rejected channel mask " + maskHex(mask) + ": " +
              response.reason.value_or("") + ".";
  }
  negotiationNotice_.set(message);
  throw StateError(message);
}

// A single optional probe: a timeout, an unsupported profile or any other error is swallowed and
// the mode is left as it was. No mask is sent.
Future<void> EegBleController::probeProtocolForPreview(std::uint64_t operation) {
  auto self = shared_from_this();
  if (protocolNegotiated_ || !link_->hasService().get() || stage_.get() != EegBleStage::ready) {
    co_return;
  }
  const std::uint64_t linkGeneration = linkGeneration_;
  std::optional<EegDeviceInfo> info;
  try {
    Future<EegDeviceInfo> request = requestDeviceInfo();
    EegDeviceInfo answered = co_await request;
    validateDeviceInfo(answered);
    info = answered;
  } catch (...) {
    info.reset();
  }
  if (!info || isShuttingDown_) co_return;
  // The operation, link or stage may have changed during the await, and an outdated answer must
  // not mark the present connection as negotiated.
  if (operation != operationGeneration_ || linkGeneration_ != linkGeneration ||
      stage_.get() != EegBleStage::ready) {
    co_return;
  }
  deviceInfo_.set(*info);
  protocolMode_.set(EegProtocolMode::negotiated);
  protocolNegotiated_ = true;
  extractor_.configureProtocol(OpenBciPacketProtocol::sermeliqueV1);
}

// Repeats the device check and the mask after a reconnect, but only for a negotiated mode. The
// stream request is checked again after each wait, before the results are used further.
Future<void> EegBleController::restoreMeasurementProtocolAfterReconnect(
    std::uint64_t streamRequest) {
  auto self = shared_from_this();
  ensureStreamRequestCurrent(streamRequest);
  switch (protocolMode_.get()) {
    case EegProtocolMode::unprobed:
    case EegProtocolMode::legacyFallback:
      co_return;
    case EegProtocolMode::incompatible:
      throw StateError("The EEG device profile is incompatible with this app version.");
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
  // The earlier acknowledgement does not cover the new link, so the mask counts as not applied
  // until the device confirms it again.
  appliedChannelMask_.set(-1);
  co_await applyChannelMask(requestedChannelMask_.get());
  ensureStreamRequestCurrent(streamRequest);
}

// Returns to the unprobed state with the legacy packet format. Clearing deviceInfoAnswered_
// matters, because while it is set a timeout cannot lead to the legacy fallback.
void EegBleController::resetProtocolNegotiation() {
  protocolNegotiated_ = false;
  deviceInfoAnswered_ = false;
  extractor_.configureProtocol(OpenBciPacketProtocol::legacyOpaqueAux);
  protocolMode_.set(EegProtocolMode::unprobed);
  deviceInfo_.set(std::nullopt);
  requestedChannelMask_.set(-1);
  appliedChannelMask_.set(-1);
  negotiationNotice_.set("");
}

// Builds a snapshot in which unset values are left empty: a mask of 0 is included, -1 is not, and
// an empty notice is omitted.
EegDeviceNegotiation EegBleController::deviceNegotiation() const {
  EegDeviceNegotiation negotiation;
  negotiation.mode = protocolMode_.get();
  if (requestedChannelMask_.get() >= 0)
    negotiation.requestedChannelMask = requestedChannelMask_.get();
  if (appliedChannelMask_.get() >= 0) negotiation.appliedChannelMask = appliedChannelMask_.get();
  negotiation.deviceInfo = deviceInfo_.get();
  if (!negotiationNotice_.get().empty()) negotiation.notice = negotiationNotice_.get();
  return negotiation;
}

}  // namespace sm
