/*
 * Joins queued sensor values into samples and fills the span between each sample and the one
 * before it with evenly spaced rows. The first sample creates row 0 and decides whether push
 * counts rows by sequence number or by arrival. Both ways keep previousSample_ as the left end of
 * the next span and rowCount_ as the next row index.
 */
#include "features/ppg/ppg_sample_grid.h"

#include <algorithm>
#include <cmath>

namespace sm {

namespace {

constexpr int kSequenceModulus = 65536;
// A step above half the number range means the number went backwards.
constexpr int kBackwardsStep = 32768;

std::vector<double> interpolate(const std::vector<double>& a, const std::vector<double>& b,
                                double fraction) {
  const std::size_t count = std::min(a.size(), b.size());
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = a[i] + (b[i] - a[i]) * fraction;
  return values;
}

PpgResampledRow row(std::int64_t index, const PpgMotionSample& a, const PpgMotionSample& b,
                    double fraction) {
  return PpgResampledRow{index, a.ppg + (b.ppg - a.ppg) * fraction,
                         interpolate(a.acc, b.acc, fraction), interpolate(a.gyro, b.gyro, fraction),
                         interpolate(a.mag, b.mag, fraction)};
}

template <class T>
T takeFront(std::deque<T>& queue) {
  T value = std::move(queue.front());
  queue.pop_front();
  return value;
}

}  // namespace

std::vector<PpgMotionSample> drainSynchronizedPpgMotionSamples(PpgSampleQueues& queues,
                                                               std::int64_t nowMicros) {
  const std::size_t count =
      std::min({queues.ppg.size(), queues.acc.size(), queues.gyro.size(), queues.mag.size()});
  std::vector<PpgMotionSample> samples;
  samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    PpgMotionSample sample;
    sample.arrivalMicros = queues.arrival.empty() ? nowMicros : takeFront(queues.arrival);
    sample.sequence = queues.sequence.empty() ? std::nullopt : takeFront(queues.sequence);
    sample.ppg = takeFront(queues.ppg);
    sample.acc = takeFront(queues.acc);
    sample.gyro = takeFront(queues.gyro);
    sample.mag = takeFront(queues.mag);
    samples.push_back(std::move(sample));
  }
  return samples;
}

std::vector<PpgResampledRow> PpgSampleGrid::push(const PpgMotionSample& sample) {
  ++receivedSampleCount_;
  std::vector<PpgResampledRow> rows;
  if (!previousSample_) {
    previousSample_ = sample;
    originArrivalMicros_ = sample.arrivalMicros;
    usesDeviceSequence_ = sample.sequence.has_value();
    lastSequence_ = sample.sequence;
    rowCount_ = 1;
    // There is nothing to interpolate from yet, so the sample stands at both ends and row 0
    // carries its own values.
    rows.push_back(row(0, sample, sample, 1.0));
    return rows;
  }
  // A copy, because both steps overwrite previousSample_ and still need the old sample afterwards.
  const PpgMotionSample previous = *previousSample_;
  if (*usesDeviceSequence_) {
    sequenceStep(previous, sample, rows);
  } else {
    arrivalStep(previous, sample, rows);
  }
  return rows;
}

void PpgSampleGrid::arrivalStep(const PpgMotionSample& previous, const PpgMotionSample& sample,
                                std::vector<PpgResampledRow>& rows) {
  previousSample_ = sample;
  // With the origin at 0, the previous sample at 15000 and this one at 45000, row 1 (20000) gets
  // fraction 1/6, row 2 (40000) gets 5/6, and row 3 waits for a later sample.
  while (*originArrivalMicros_ + rowCount_ * kPpgGridIntervalMicros <= sample.arrivalMicros) {
    const std::int64_t rowTime = *originArrivalMicros_ + rowCount_ * kPpgGridIntervalMicros;
    double fraction = 1.0;
    if (sample.arrivalMicros > previous.arrivalMicros) {
      fraction = static_cast<double>(rowTime - previous.arrivalMicros) /
                 static_cast<double>(sample.arrivalMicros - previous.arrivalMicros);
      fraction = std::clamp(fraction, 0.0, 1.0);
    }
    rows.push_back(row(rowCount_, previous, sample, fraction));
    ++rowCount_;
  }
}

void PpgSampleGrid::sequenceStep(const PpgMotionSample& previous, const PpgMotionSample& sample,
                                 std::vector<PpgResampledRow>& rows) {
  // A rejected sample leaves previousSample_ and lastSequence_ alone, so the next good one is
  // interpolated across the whole gap.
  if (!sample.sequence || !lastSequence_) {
    ++droppedSampleCount_;
    return;
  }
  // Handles the wraparound: from 65535 to 2 the raw difference is -65533, and the step becomes 3.
  const int step = ((*sample.sequence - *lastSequence_) % kSequenceModulus + kSequenceModulus) %
                   kSequenceModulus;
  if (step == 0) {
    ++droppedSampleCount_;
    return;
  }
  const auto expected = static_cast<std::int64_t>(
      std::llround(static_cast<double>(sample.arrivalMicros - previous.arrivalMicros) /
                   static_cast<double>(kPpgGridIntervalMicros)));
  const bool implausible =
      step > kBackwardsStep || std::llabs(step - expected) > kPpgMaxSequenceDeviation;
  // A step that is not believed gives way to the arrival gap in 20 ms units, at least one row.
  // Going from 100 back to 90 makes the step 65526 and ends up here.
  const std::int64_t count = implausible ? std::max<std::int64_t>(expected, 1) : step;
  // Moves even after an implausible step, so counting resumes from the new number.
  lastSequence_ = sample.sequence;
  missingSampleCount_ += count - 1;
  previousSample_ = sample;
  // A count of 3 gives fractions 1/3, 2/3 and 1. The last row is the sample itself, the two before
  // it are counted as missing.
  for (std::int64_t i = 1; i <= count; ++i) {
    rows.push_back(
        row(rowCount_, previous, sample, static_cast<double>(i) / static_cast<double>(count)));
    ++rowCount_;
  }
}

}  // namespace sm
