/*
 * Sends one command to the headset and turns the bytes that follow into an answer string.
 * request() arms the promise and the reader before it writes; consume() then feeds arriving bytes
 * to the reader, and apply() settles the promise and hands frames and byte counts to the intake.
 * cancel() only fails the promise, and the woken request cleans up after itself through endWait().
 * pending_ is the state they share, and a later request replaces it.
 */
#include "features/eeg/controller/eeg_command_channel.h"

#include <utility>

#include "core/errors.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_call_outcome.h"

namespace sm {

std::shared_ptr<EegCommandChannel> EegCommandChannel::create(Context context) {
  if (!context.transport || !context.tracked || !context.intake || !context.clock ||
      !context.streamClock || !context.linkGeneration) {
    throw ArgumentError("context", "must name every collaborator");
  }
  return std::make_shared<EegCommandChannel>(Passkey{}, std::move(context));
}

EegCommandChannel::EegCommandChannel(Passkey, Context context) : context_(std::move(context)) {}

Future<std::string> EegCommandChannel::request(EegCommandTarget target,
                                               std::vector<std::string> prefixes, BleBytes bytes,
                                               std::string label, bool passThroughDataFrames,
                                               Micros timeout) {
  auto self = shared_from_this();
  Promise<std::string> answer;
  // Stored before the write starts, so an answer that arrives while the write is still unfinished
  // already finds a waiting promise. The local handle stays comparable after pending_ has been
  // replaced or reset.
  pending_ = answer;
  pendingLinkGeneration_ = target.linkGeneration;
  // With frames passing through, a frame split across the start of the wait must not be lost.
  reader_.begin(std::move(prefixes), passThroughDataFrames,
                passThroughDataFrames ? context_.intake->extractor().takeBufferedBytes()
                                      : std::vector<std::uint8_t>{});

  // The failure is kept as a value, so the wait is ended on every outcome before the error is
  // rethrown below.
  auto answered = settleOutcome(
      writeAndWait(std::move(target), std::move(bytes), std::move(label), answer, timeout));
  const auto line = co_await answered;
  // A newer request may have replaced pending_ during the wait; comparing the futures keeps the
  // older one from ending it.
  if (pending_ && pending_->future() == answer.future()) endWait();
  if (!line.ok()) std::rethrow_exception(line.error);
  co_return *line.value;
}

Future<std::string> EegCommandChannel::writeAndWait(EegCommandTarget target, BleBytes bytes,
                                                    std::string label, Promise<std::string> answer,
                                                    Micros timeout) {
  auto self = shared_from_this();
  Future<void> written = write(target, std::move(bytes), label + " command write", true);
  co_await written;
  if (context_.linkGeneration() != target.linkGeneration) {
    throw StateError("The EEG connection changed during " + label + " configuration.");
  }
  // The timeout starts after the write has finished, so a slow write does not use up the time for
  // the answer.
  Future<std::string> waited = withTimeout(answer.future(), timeout, [label] {
    return std::make_exception_ptr(EegProtocolResponseTimeout(label));
  });
  co_return co_await waited;
}

Future<void> EegCommandChannel::write(const EegCommandTarget& target, BleBytes bytes,
                                      std::string label, bool tracked) {
  Future<void> platformWrite = context_.transport->client().write(
      target.deviceId, target.serviceId, target.characteristicId, bytes, target.writeProperty);
  return tracked ? context_.tracked(std::move(platformWrite), std::move(label))
                 : waitForEegBleTimeout(std::move(platformWrite), std::move(label));
}

void EegCommandChannel::endWait() {
  // Must come before the reset: what the reader gives up at the end may still settle the promise,
  // which apply() reaches through pending_.
  apply(reader_.finish());
  pending_.reset();
  pendingLinkGeneration_.reset();
}

void EegCommandChannel::cancel(std::exception_ptr error) {
  if (pending_ && !pending_->isCompleted()) pending_->tryFail(std::move(error));
}

void EegCommandChannel::apply(EegAnswerLineDemultiplexer::Output output) {
  auto& intake = *context_.intake;
  if (output.discardedFrameBytes > 0) {
    intake.extractor().recordDiscardedFrameFragment(output.discardedFrameBytes);
  }
  for (const auto& notification : output.settled) {
    intake.countNotification(notification.streamBytes, notification.arrivedAtMicros);
  }
  if (pending_) {
    if (output.answer) {
      // The try forms are needed because cancel() may have settled the promise already. An answer
      // takes precedence over an overflow in the same output.
      pending_->tryComplete(*output.answer);
    } else if (output.overflow) {
      pending_->tryFail(
          std::make_exception_ptr(FormatError("EEG control response exceeds 512 bytes.")));
    }
  }
  if (!output.frames.empty()) {
    auto samples = intake.extractor().feed(output.frames);
    intake.publish(std::move(samples), context_.clock->elapsedMicros());
  }
}

void EegCommandChannel::consume(const BleBytes& bytes) {
  if (!pending_ || pending_->isCompleted()) return;
  // An empty optional differs from every number, so a missing generation also counts as a changed
  // link.
  if (pendingLinkGeneration_ != context_.linkGeneration()) {
    pending_->tryFail(std::make_exception_ptr(EegOperationCancelled()));
    return;
  }
  apply(reader_.feed(bytes, context_.streamClock->elapsedMicros()));
}

}  // namespace sm
