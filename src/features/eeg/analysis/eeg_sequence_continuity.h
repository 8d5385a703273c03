// How an EEG sample follows the one before it. Every user that keeps a predecessor (device
// controller, filter routing, analysis store, waveform buffer, CSV writer) classifies with this
// one rule and reacts in its own way.
//
// With a device sample index on both samples the step is the unsigned 32-bit difference and the
// reordering window is 2^31 - 1; otherwise it is the 8-bit sample-number difference with window
// 127. Step 1 is normal, 0 a duplicate, 2..window a gap of step - 1 samples, above the window a
// reordering. Without a predecessor a sample is normal. Wrap points (255 -> 0,
// 0xFFFFFFFF -> 0) are normal. Segment starts (the first sample of a flagged batch) are each
// user's own business.
#pragma once

#include <cstdint>
#include <optional>

#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

enum class EegSequenceClass { normal, duplicate, gap, reordered };

struct EegSequenceStep {
  EegSequenceClass kind = EegSequenceClass::normal;
  std::uint32_t step = 1;           // the modular difference (1 without a predecessor)
  std::uint32_t missedSamples = 0;  // step - 1 for a gap, else 0
  bool usedDeviceIndex = false;     // whether the 32-bit index decided

  bool isNormal() const { return kind == EegSequenceClass::normal; }
};

// What the rule reads of a predecessor; users that only classify keep this instead of a whole
// sample, which is copied for every sample that passes.
struct EegSequencePosition {
  int sampleNumber = 0;
  std::optional<std::uint32_t> deviceSampleIndex;

  static EegSequencePosition of(const OpenBciSample& sample) {
    return {sample.sampleNumber, sample.deviceSampleIndex};
  }
};

inline EegSequenceStep classifyEegSequence(const EegSequencePosition& predecessor,
                                           const OpenBciSample& sample) {
  EegSequenceStep result;
  std::uint32_t window;
  if (predecessor.deviceSampleIndex && sample.deviceSampleIndex) {
    result.step = *sample.deviceSampleIndex - *predecessor.deviceSampleIndex;  // modulo 2^32
    window = 0x7FFFFFFFu;
    result.usedDeviceIndex = true;
  } else {
    result.step =
        static_cast<std::uint32_t>(sample.sampleNumber - predecessor.sampleNumber) & 0xFFu;
    window = 127;
  }
  if (result.step == 1) {
    result.kind = EegSequenceClass::normal;
  } else if (result.step == 0) {
    result.kind = EegSequenceClass::duplicate;
  } else if (result.step <= window) {
    result.kind = EegSequenceClass::gap;
    result.missedSamples = result.step - 1;
  } else {
    result.kind = EegSequenceClass::reordered;
  }
  return result;
}

inline EegSequenceStep classifyEegSequence(const std::optional<EegSequencePosition>& predecessor,
                                           const OpenBciSample& sample) {
  if (!predecessor) return {};
  return classifyEegSequence(*predecessor, sample);
}

inline EegSequenceStep classifyEegSequence(const OpenBciSample* predecessor,
                                           const OpenBciSample& sample) {
  if (predecessor == nullptr) return {};
  return classifyEegSequence(EegSequencePosition::of(*predecessor), sample);
}

inline EegSequenceStep classifyEegSequence(const std::optional<OpenBciSample>& predecessor,
                                           const OpenBciSample& sample) {
  return classifyEegSequence(predecessor ? &*predecessor : nullptr, sample);
}

}  // namespace sm
