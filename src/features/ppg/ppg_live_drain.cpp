/*
 * Pulls aligned samples from the controller, pushes them one at a time through the grid and passes
 * on the rows each one completes.
 */
#include "features/ppg/ppg_live_drain.h"

namespace sm {

std::size_t PpgLiveDrain::drainIncomingSamples(BleController& controller,
                                               const PpgDrainOutputs& outputs) {
  const std::int64_t nowMicros = controller.arrivalClock().elapsedMicros();
  const std::vector<PpgMotionSample> samples =
      drainSynchronizedPpgMotionSamples(controller.sampleQueues(), nowMicros);
  std::size_t produced = 0;
  for (const auto& sample : samples) {
    // Stays set across calls until reset(), and reaches the recorder before this sample's rows are
    // queued.
    if (!startedAt_) {
      startedAt_ = EventLoop::current().utcNow();
      if (outputs.recorder) outputs.recorder->setStartedAtUtc(*startedAt_);
    }
    const std::vector<PpgResampledRow> rows = grid_.push(sample);
    produced += rows.size();
    if (outputs.displayRows) {
      outputs.displayRows->insert(outputs.displayRows->end(), rows.begin(), rows.end());
    }
    if (outputs.recorder) outputs.recorder->queueRows(rows);
    if (outputs.heartRate) {
      for (const auto& row : rows) outputs.heartRate->appendValue(row.ppg);
    }
  }
  return produced;
}

}  // namespace sm
