// EegStreamIntake: the EEG device controller's intake of stream bytes. It owns the frame
// extractor, the bounded payload queue and its drain, the start-error reader, the intake counters
// and the parser figures carried over reconnects, and it emits the sample batches.
//
// Bytes of the data characteristic arrive through accept() during a stream (after
// passStartErrors() has taken any firmware start-error line out of them); the drain runs as a
// microtask right after the current event and turns whole frames into batches. At most
// kEegPayloadQueueLimit payloads wait; beyond that the oldest one is dropped and counted. A
// payload the extractor cannot take is logged and ends that drain; the rest waits for the next.
//
// Everything runs on the current event loop. The owner hears of a firmware start error and of
// every accepted sample through the hooks handed in at construction; the intake never changes
// the controller's stage itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "core/event_stream.h"
#include "core/stopwatch.h"
#include "features/eeg/controller/eeg_intake_counters.h"
#include "features/eeg/protocol/eeg_start_error_demultiplexer.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"
#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

// Payloads waiting for the drain; the oldest is dropped beyond this.
inline constexpr std::size_t kEegPayloadQueueLimit = 256;

class EegStreamIntake : public std::enable_shared_from_this<EegStreamIntake> {
 public:
  struct Hooks {
    std::function<void(const std::string& code)> startRejected;  // an "ERR,B,<code>" line
    std::function<void()> sampleAccepted;  // a sample passed the continuity rule
  };

  // `clock` stamps the receive times of batches, `streamClock` the counters' readings; both
  // belong to the owner and outlive the intake.
  static std::shared_ptr<EegStreamIntake> create(const Stopwatch& clock,
                                                 const Stopwatch& streamClock, Hooks hooks);

  struct Passkey {};
  EegStreamIntake(Passkey, const Stopwatch& clock, const Stopwatch& streamClock, Hooks hooks);

  // While the stream is starting, takes a firmware start-error line out of the bytes (a found
  // code goes to the startRejected hook) and returns the bytes that pass, or none when nothing
  // passes yet. In any other stage the reader's held bytes are released in front of these.
  std::optional<BleBytes> passStartErrors(const BleBytes& bytes, bool starting);
  // One stream payload: counted, queued, drained after the current event.
  void accept(BleBytes bytes);
  // Counts a stream notification of byteCount bytes (observed now unless a time is given).
  void countNotification(std::int64_t byteCount,
                         std::optional<std::int64_t> observedAtMicros = std::nullopt);
  // Decodes what waits in the queue now.
  void drain();
  // Tracks and emits decoded samples as one batch received at the given time.
  void publish(std::vector<OpenBciSample> samples, std::int64_t receivedAtMicros);

  // A fresh stream: every counter, the parser and the queue start anew.
  void resetForFreshStart();
  // A restart after a reconnect: totals and parser figures are kept, and in the headset dialect
  // the continuity reference, so samples lost during the outage count as missed.
  void resetForRestart();
  void clearQueue() { queue_.clear(); }
  void clearStartErrors() { startErrors_.clear(); }

  EegIntakeCounters& counters() { return counters_; }
  const EegIntakeCounters& counters() const { return counters_; }
  OpenBciPacketExtractor& extractor() { return extractor_; }
  const OpenBciPacketExtractor& extractor() const { return extractor_; }
  // The parser's figures over the whole stream session, reconnects included.
  OpenBciPacketExtractorStats parserStats() const;
  std::size_t pendingCount() const { return queue_.size(); }
  EventStream<EegSampleBatch>& batches() { return batches_; }

 private:
  struct Payload {
    BleBytes bytes;
    std::int64_t receivedAtMicros = 0;
  };

  void scheduleDrain();
  void track(const OpenBciSample& sample, bool firstAfterReset);

  const Stopwatch& clock_;
  const Stopwatch& streamClock_;
  Hooks hooks_;
  OpenBciPacketExtractor extractor_;
  OpenBciPacketExtractorStats carriedParserStats_;
  EegStartErrorDemultiplexer startErrors_;
  EegIntakeCounters counters_;
  std::deque<Payload> queue_;
  bool drainScheduled_ = false;
  EventStream<EegSampleBatch> batches_;
  // Storage handed back by the last drain and delivery (contents stale), reused by the next.
  BleBytes spareBytes_;
  std::vector<OpenBciSample> spareSamples_;
};

}  // namespace sm
