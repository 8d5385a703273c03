// EegIntakeCounters: the counters of the EEG device controller's notification intake for one
// stream session: notifications and bytes, the continuity of the accepted samples (missed,
// duplicate or reordered), the firmware's own drop count, and the timing marks the supervision
// tick reads.
//
// A plain value owned by the controller's intake; no loop, no clock (the caller hands in the
// stream-clock reading). A fresh start resets everything; a restart after a reconnect keeps the
// session's totals and, in the headset dialect, the continuity reference, so the samples lost
// during the outage count as missed.
#pragma once

#include <cstdint>
#include <optional>

#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

struct EegIntakeCounters {
  // Notifications.
  std::int64_t rawNotificationCount = 0;
  std::int64_t rawByteCount = 0;
  std::int64_t streamNotificationCount = 0;        // since the last start or restart
  std::optional<std::int64_t> lastNotificationAt;  // stream-clock micros
  std::optional<std::int64_t> previousNotificationAt;
  std::int64_t maximumNotificationGapMicros = 0;
  std::int64_t ignoredValueCount = 0;
  std::int64_t payloadQueueDropCount = 0;

  // Samples.
  std::optional<OpenBciSample> continuityReference;
  std::optional<OpenBciSample> lastAcceptedSample;
  std::optional<int> lastSampleNumber;
  std::optional<std::int64_t> lastAcceptedSampleAt;  // stream-clock micros
  std::int64_t missedSampleCount = 0;
  std::int64_t duplicateOrReorderedCount = 0;
  std::int64_t parsedSampleCount = 0;
  std::int64_t streamFrameCount = 0;  // decoded since the last start or restart
  int firmwareDropCount = 0;
  std::optional<int> firmwareDropBaseline;
  int firmwareDropDelta = 0;
  bool nextBatchStartsSegment = true;  // the next batch is the first after a (re)start

  // One stream notification of byteCount > 0 bytes, seen at the stream-clock reading.
  void countNotification(std::int64_t byteCount, std::int64_t atMicros);
  // Classifies a decoded sample by the sequence-continuity rule; true when it is accepted.
  // firstAfterReset: the first sample of the first batch after a (re)start, whose step may go
  // backwards.
  bool countSample(const OpenBciSample& sample, bool firstAfterReset, std::int64_t atMicros);
  // The graceful stop's final counters: samples the headset sent that never arrived count as
  // missed, and the firmware drop count is taken over.
  void countGracefulStop(std::uint32_t endExclusiveSampleIndex, int firmwareDrops);

  void resetForFreshStart() { *this = EegIntakeCounters{}; }
  // Keeps the totals; keepReference keeps the continuity reference too.
  void resetForRestart(bool keepReference);

 private:
  void takeFirmwareDrops(int drops);
};

}  // namespace sm
