/*
 * Takes stream payloads in, decodes them and sends the samples on as batches. accept() stamps and
 * queues a payload and posts one microtask; drain() runs the queue through the extractor, and
 * publish() counts the samples and emits them. passStartErrors() stands apart from that path: it
 * only returns bytes and queues nothing. One byte buffer and one sample vector circulate, moved
 * out for a payload and handed back after use.
 */
#include "features/eeg/controller/eeg_stream_intake.h"

#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/event_loop.h"
#include "core/log.h"

namespace sm {

std::shared_ptr<EegStreamIntake> EegStreamIntake::create(const Stopwatch& clock,
                                                         const Stopwatch& streamClock,
                                                         Hooks hooks) {
  return std::make_shared<EegStreamIntake>(Passkey{}, clock, streamClock, std::move(hooks));
}

EegStreamIntake::EegStreamIntake(Passkey, const Stopwatch& clock, const Stopwatch& streamClock,
                                 Hooks hooks)
    : clock_(clock), streamClock_(streamClock), hooks_(std::move(hooks)) {}

std::optional<BleBytes> EegStreamIntake::passStartErrors(const BleBytes& bytes, bool starting) {
  if (bytes.empty()) return bytes;
  if (!starting) {
    // Bytes that feed() kept back during the start go out first here, or this payload would
    // overtake them and break the frame order.
    if (startErrors_.heldByteCount() != 0) return startErrors_.release(bytes);
    // The usual case, many times a second: the copy goes into the storage of a drained payload.
    BleBytes copy = std::move(spareBytes_);
    copy.assign(bytes.begin(), bytes.end());
    return copy;
  }
  // An error code wins over bytes that passed in the same call: the hook gets the code and the
  // caller gets none of the payload.
  auto output = startErrors_.feed(bytes);
  if (output.errorCode) {
    if (hooks_.startRejected) hooks_.startRejected(*output.errorCode);
    return std::nullopt;
  }
  if (output.passed.empty()) return std::nullopt;
  return std::move(output.passed);
}

void EegStreamIntake::accept(BleBytes bytes) {
  if (bytes.empty()) return;
  countNotification(static_cast<std::int64_t>(bytes.size()));
  // Checked before the push, so the queue cannot grow past the limit: with 256 waiting, the oldest
  // goes and the new one makes 256 again. The dropped payload was already counted as a
  // notification on its arrival.
  if (queue_.size() >= kEegPayloadQueueLimit) {
    queue_.pop_front();
    ++counters_.payloadQueueDropCount;
  }
  // The time is taken on arrival, so a wait in the queue does not shift the batch's receive time.
  queue_.push_back(Payload{std::move(bytes), clock_.elapsedMicros()});
  scheduleDrain();
}

void EegStreamIntake::countNotification(std::int64_t byteCount,
                                        std::optional<std::int64_t> observedAtMicros) {
  counters_.countNotification(byteCount, observedAtMicros.value_or(streamClock_.elapsedMicros()));
}

void EegStreamIntake::scheduleDrain() {
  // Payloads accepted before the microtask runs share one drain.
  if (drainScheduled_) return;
  drainScheduled_ = true;
  std::weak_ptr<EegStreamIntake> weak = weak_from_this();
  // A microtask runs right after the current event, before the next one is handled.
  EventLoop::current().postMicrotask([weak] {
    if (auto self = weak.lock()) self->drain();
  });
}

void EegStreamIntake::drain() {
  while (!queue_.empty()) {
    // Taken off the queue before decoding, so a payload that throws is not tried again by the next
    // drain.
    Payload payload = std::move(queue_.front());
    queue_.pop_front();
    try {
      std::vector<OpenBciSample> samples = std::move(spareSamples_);
      extractor_.feedInto(payload.bytes, samples);
      spareBytes_ = std::move(payload.bytes);
      if (!samples.empty()) publish(std::move(samples), payload.receivedAtMicros);
    } catch (...) {
      logLine("Unable to parse EEG payload: " + errorText(std::current_exception()));
      break;
    }
  }
  // Cleared before the call below, which returns at once while the flag is set. Payloads are left
  // here only when one failed and ended the loop early.
  drainScheduled_ = false;
  if (!queue_.empty()) scheduleDrain();
}

void EegStreamIntake::publish(std::vector<OpenBciSample> samples, std::int64_t receivedAtMicros) {
  if (samples.empty()) return;
  // Read before the loop and cleared after it, so of three samples following a reset only the
  // first is tracked as the segment's start.
  const bool startsSegment = counters_.nextBatchStartsSegment;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    track(samples[i], i == 0 && startsSegment);
  }
  counters_.nextBatchStartsSegment = false;
  if (!batches_.isClosed()) {
    EegSampleBatch batch{std::move(samples), receivedAtMicros, startsSegment};
    batches_.emit(batch);
    // The listeners are done with the batch: its storage serves the next drain.
    spareSamples_ = std::move(batch.samples);
  }
}

void EegStreamIntake::track(const OpenBciSample& sample, bool firstAfterReset) {
  if (!counters_.countSample(sample, firstAfterReset, streamClock_.elapsedMicros())) return;
  if (hooks_.sampleAccepted) hooks_.sampleAccepted();
}

void EegStreamIntake::resetForFreshStart() {
  extractor_.reset();
  carriedParserStats_ = {};
  queue_.clear();
  startErrors_.clear();
  counters_.resetForFreshStart();
}

void EegStreamIntake::resetForRestart() {
  // Decided before the counters are reset, because the test reads the reference that the reset may
  // drop.
  const bool keepReference = extractor_.protocol() == OpenBciPacketProtocol::sermeliqueV1 &&
                             counters_.continuityReference &&
                             counters_.continuityReference->deviceSampleIndex;
  counters_.resetForRestart(keepReference);
  // Added up before the extractor is reset: with 3 invalid frames carried and 2 in the extractor,
  // 5 are carried on. parserStats() adds the extractor's current figures to these.
  const auto stats = extractor_.stats();
  carriedParserStats_.discardedByteCount += stats.discardedByteCount;
  carriedParserStats_.invalidFrameCount += stats.invalidFrameCount;
  carriedParserStats_.resyncCount += stats.resyncCount;
  carriedParserStats_.protocolMismatchFrameCount += stats.protocolMismatchFrameCount;
  extractor_.reset();
  queue_.clear();
  startErrors_.clear();
}

OpenBciPacketExtractorStats EegStreamIntake::parserStats() const {
  auto stats = extractor_.stats();
  stats.discardedByteCount += carriedParserStats_.discardedByteCount;
  stats.invalidFrameCount += carriedParserStats_.invalidFrameCount;
  stats.resyncCount += carriedParserStats_.resyncCount;
  stats.protocolMismatchFrameCount += carriedParserStats_.protocolMismatchFrameCount;
  return stats;
}

}  // namespace sm
