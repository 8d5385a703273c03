// The 50 Hz grid of the PPG path: row k stands for k x 20 ms after the measurement's first
// sample. The sensor sends one sample per notification at an uneven pace; PpgSampleGrid turns
// each into zero or more rows by linear interpolation, timed by the device's sequence numbers
// when the first sample carries one (sequence mode) or by the arrival times (arrival-time mode).
// The mode holds until the next reset. The charts, the CSV file and the heart-rate estimate all
// work on these rows.
//
// drainSynchronizedPpgMotionSamples takes aligned samples out of the controller's queues.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "features/ppg/ppg_sample_queues.h"

namespace sm {

inline constexpr int kPpgGridRateHz = 50;
inline constexpr std::int64_t kPpgGridIntervalMicros = 20000;
// A sequence step further than this from what the arrival gap suggests is not believed.
inline constexpr std::int64_t kPpgMaxSequenceDeviation = 50;

struct PpgMotionSample {
  std::int64_t arrivalMicros = 0;  // on the controller's arrival clock
  std::optional<int> sequence;     // 0..65535
  double ppg = 0;
  std::vector<double> acc;
  std::vector<double> gyro;
  std::vector<double> mag;

  bool operator==(const PpgMotionSample&) const = default;
};

struct PpgResampledRow {
  std::int64_t index = 0;
  double ppg = 0;
  std::vector<double> acc;
  std::vector<double> gyro;
  std::vector<double> mag;

  bool operator==(const PpgResampledRow&) const = default;
};

// Takes min(ppg, acc, gyro, mag queue lengths) samples out, oldest first; an empty arrival queue
// stamps nowMicros, an empty sequence queue gives none.
std::vector<PpgMotionSample> drainSynchronizedPpgMotionSamples(PpgSampleQueues& queues,
                                                               std::int64_t nowMicros);

class PpgSampleGrid {
 public:
  // The rows this sample completes (possibly none), in index order.
  std::vector<PpgResampledRow> push(const PpgMotionSample& sample);
  void reset() { *this = PpgSampleGrid(); }

  int sampleRateHz() const { return kPpgGridRateHz; }
  std::optional<std::int64_t> originArrivalMicros() const { return originArrivalMicros_; }
  std::int64_t rowCount() const { return rowCount_; }
  std::int64_t receivedSampleCount() const { return receivedSampleCount_; }
  // Rows interpolated across gaps in the sequence numbers.
  std::int64_t missingSampleCount() const { return missingSampleCount_; }
  // Samples rejected in sequence mode (no number, or a repeated one).
  std::int64_t droppedSampleCount() const { return droppedSampleCount_; }
  std::optional<bool> usesDeviceSequence() const { return usesDeviceSequence_; }

 private:
  void arrivalStep(const PpgMotionSample& previous, const PpgMotionSample& sample,
                   std::vector<PpgResampledRow>& rows);
  void sequenceStep(const PpgMotionSample& previous, const PpgMotionSample& sample,
                    std::vector<PpgResampledRow>& rows);

  std::optional<std::int64_t> originArrivalMicros_;
  std::int64_t rowCount_ = 0;
  std::int64_t receivedSampleCount_ = 0;
  std::int64_t missingSampleCount_ = 0;
  std::int64_t droppedSampleCount_ = 0;
  std::optional<bool> usesDeviceSequence_;
  std::optional<int> lastSequence_;
  std::optional<PpgMotionSample> previousSample_;
};

}  // namespace sm
