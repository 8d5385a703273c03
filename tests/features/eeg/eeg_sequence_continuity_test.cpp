/*
 * Checks how the step between two samples is classified as normal, duplicate, gap or reordered,
 * and how many samples a gap has lost. The step is the forward distance modulo the counter's
 * range, taken from the device index if both samples have one and otherwise from the 8-bit sample
 * number.
 */
#include "features/eeg/analysis/eeg_sequence_continuity.h"

#include <gtest/gtest.h>

namespace sm {
namespace {

OpenBciSample sample(int number, std::optional<std::uint32_t> index = std::nullopt) {
  OpenBciSample s;
  s.sampleNumber = number;
  s.deviceSampleIndex = index;
  return s;
}

TEST(EegSequenceContinuityTest, ClassifiesByIndexOrSampleNumber) {
  // Distance 0 is a duplicate, 1 is normal, less than half the range is a gap, and the rest is
  // reordered. From 10 to 14 the distance is 4, so 3 are missed; from 10 to 9 it is 255, hence
  // reordered. For the index, half the range is 0x80000000.
  struct Case {
    OpenBciSample previous, current;
    EegSequenceClass kind;
    std::uint32_t missed;
  } cases[] = {
      {sample(10), sample(11), EegSequenceClass::normal, 0},
      {sample(255), sample(0), EegSequenceClass::normal, 0},
      {sample(10), sample(10), EegSequenceClass::duplicate, 0},
      {sample(10), sample(14), EegSequenceClass::gap, 3},
      {sample(0), sample(127), EegSequenceClass::gap, 126},
      {sample(0), sample(128), EegSequenceClass::reordered, 0},
      {sample(10), sample(9), EegSequenceClass::reordered, 0},
      {sample(1, 0xFFFFFFFFu), sample(2, 0), EegSequenceClass::normal, 0},
      // The index decides when both carry one, whatever the sample numbers say.
      {sample(1, 100), sample(1, 101), EegSequenceClass::normal, 0},
      {sample(1, 100), sample(2, 100), EegSequenceClass::duplicate, 0},
      {sample(1, 100), sample(2, 400), EegSequenceClass::gap, 299},
      {sample(1, 0), sample(2, 0x7FFFFFFFu), EegSequenceClass::gap, 0x7FFFFFFEu},
      {sample(1, 0), sample(2, 0x80000000u), EegSequenceClass::reordered, 0},
      {sample(1, 100), sample(2, 99), EegSequenceClass::reordered, 0},
      // Only one side has an index: the sample numbers decide.
      {sample(1, 100), sample(2), EegSequenceClass::normal, 0},
  };
  for (const auto& c : cases) {
    const auto step = classifyEegSequence(&c.previous, c.current);
    EXPECT_EQ(step.kind, c.kind) << c.previous.sampleNumber << "->" << c.current.sampleNumber;
    EXPECT_EQ(step.missedSamples, c.missed);
  }
  // With no previous sample there is nothing to compare, so the first one is normal whatever its
  // number.
  EXPECT_TRUE(classifyEegSequence(nullptr, sample(200)).isNormal());
}

}  // namespace
}  // namespace sm
