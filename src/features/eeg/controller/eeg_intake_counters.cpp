/*
 * Keeps the running totals for a stream: notifications, samples and firmware drops. Each decoded
 * sample is classified against continuityReference, which moves on only with accepted samples, so
 * a rejected one cannot distort the next comparison. A restart clears the timing marks and per-run
 * counts but leaves the totals.
 */
#include "features/eeg/controller/eeg_intake_counters.h"

#include <algorithm>

#include "features/eeg/analysis/eeg_sequence_continuity.h"

namespace sm {

namespace {
// The firmware's drop counter is 16 bits wide and wraps.
constexpr int kFirmwareDropModulus = 65536;
}  // namespace

void EegIntakeCounters::countNotification(std::int64_t byteCount, std::int64_t atMicros) {
  if (byteCount <= 0) return;
  ++rawNotificationCount;
  rawByteCount += byteCount;
  ++streamNotificationCount;
  lastNotificationAt = atMicros;
  // The first notification after a restart has no predecessor, so the outage is not recorded as a
  // gap.
  if (previousNotificationAt) {
    maximumNotificationGapMicros =
        std::max(maximumNotificationGapMicros, atMicros - *previousNotificationAt);
  }
  previousNotificationAt = atMicros;
}

void EegIntakeCounters::takeFirmwareDrops(int drops) {
  if (!firmwareDropBaseline) firmwareDropBaseline = drops;
  firmwareDropCount = drops;
  // Adding the modulus keeps the difference positive across a wrap: baseline 65530 and a reading
  // of 4 give (4 - 65530 + 65536) % 65536 = 10 drops.
  firmwareDropDelta = (drops - *firmwareDropBaseline + kFirmwareDropModulus) % kFirmwareDropModulus;
}

bool EegIntakeCounters::countSample(const OpenBciSample& sample, bool firstAfterReset,
                                    std::int64_t atMicros) {
  const EegSequenceStep step = classifyEegSequence(continuityReference, sample);
  bool accepted = true;
  switch (step.kind) {
    case EegSequenceClass::normal:
      break;
    case EegSequenceClass::gap:
      missedSampleCount += step.missedSamples;
      break;
    case EegSequenceClass::duplicate:
      accepted = false;
      break;
    case EegSequenceClass::reordered:
      accepted = firstAfterReset;
      break;
  }
  // Counted before the rejection below, so these two include duplicates and reordered samples.
  ++streamFrameCount;
  ++parsedSampleCount;
  if (!accepted) {
    ++duplicateOrReorderedCount;
    return false;
  }
  lastSampleNumber = sample.sampleNumber;
  continuityReference = sample;
  if (sample.firmwareDropCount) takeFirmwareDrops(*sample.firmwareDropCount);
  lastAcceptedSample = sample;
  lastAcceptedSampleAt = atMicros;
  return true;
}

void EegIntakeCounters::countGracefulStop(std::uint32_t endExclusiveSampleIndex,
                                          int firmwareDrops) {
  if (continuityReference && continuityReference->deviceSampleIndex) {
    // Distance modulo 2^32; beyond the reordering limit it is no count of lost samples.
    const std::uint32_t distance =
        endExclusiveSampleIndex - *continuityReference->deviceSampleIndex;
    // The end index is exclusive: last sample 100 and end 104 give distance 4, so 101 to 103 are 3
    // missed samples. Distance 1 means nothing was lost.
    if (distance >= 2 && distance <= 0x7FFFFFFFu) missedSampleCount += distance - 1;
  }
  takeFirmwareDrops(firmwareDrops);
}

void EegIntakeCounters::resetForRestart(bool keepReference) {
  if (!keepReference) continuityReference.reset();
  previousNotificationAt.reset();
  lastAcceptedSampleAt.reset();
  lastNotificationAt.reset();
  streamNotificationCount = 0;
  streamFrameCount = 0;
  lastSampleNumber.reset();
  nextBatchStartsSegment = true;
}

}  // namespace sm
