// The measurement's drain step: takes the samples the PPG controller has queued, puts them on the
// 50 Hz grid and hands every row to the charts, the CSV file and the heart-rate estimate, in row
// order. The measure screen runs it from its 40 ms drain timer, once when that timer starts,
// once during a stop and once when it is disposed; it owns one drain per screen and resets it at
// every measurement start and stop.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/event_loop.h"
#include "features/ppg/ppg_ble_controller.h"
#include "features/ppg/ppg_csv_recorder.h"
#include "features/ppg/ppg_heart_rate.h"
#include "features/ppg/ppg_sample_grid.h"

namespace sm {

inline constexpr Micros kPpgDrainPeriod = 40ms;

// Where the rows go; an absent consumer is skipped.
struct PpgDrainOutputs {
  std::vector<PpgResampledRow>* displayRows = nullptr;
  PpgCsvRecorder* recorder = nullptr;
  PpgHeartRateEstimator* heartRate = nullptr;
};

class PpgLiveDrain {
 public:
  // One drain step; the number of rows produced. The first sample drained in a measurement
  // marks its start (startedAtUtc), also handed to the recorder.
  std::size_t drainIncomingSamples(BleController& controller, const PpgDrainOutputs& outputs);

  const PpgSampleGrid& grid() const { return grid_; }
  std::optional<UtcTime> startedAtUtc() const { return startedAt_; }
  void reset() {
    grid_.reset();
    startedAt_.reset();
  }

 private:
  PpgSampleGrid grid_;
  std::optional<UtcTime> startedAt_;
};

}  // namespace sm
