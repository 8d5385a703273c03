/*
 * Converts the time between two samples into the number of samples missing between them, or 0
 * without an earlier batch or a usable interval.
 */
#include "features/eeg/recording/eeg_reconnect_gap.h"

#include <cmath>

namespace sm {

std::int64_t estimateReconnectGapSampleCount(
    std::optional<std::int64_t> previousReceivedAtMicroseconds,
    std::int64_t previousTrailingSampleCount, std::int64_t currentReceivedAtMicroseconds,
    std::int64_t sampleIntervalMicroseconds, std::int64_t currentTrailingSampleCount) {
  if (!previousReceivedAtMicroseconds || sampleIntervalMicroseconds < 1) return 0;
  // With 4000 per sample, receipts 1000000 apart and trailing counts 4 and 9, the pause is 980000:
  // 245 intervals, so 244 samples.
  const std::int64_t pause =
      currentReceivedAtMicroseconds - *previousReceivedAtMicroseconds +
      sampleIntervalMicroseconds * (previousTrailingSampleCount - currentTrailingSampleCount);
  if (pause < kEegReconnectGapMinimumPauseMicroseconds) return 0;
  const double rounded =
      std::round(static_cast<double>(pause) / static_cast<double>(sampleIntervalMicroseconds));
  if (rounded < 2) return 0;
  return static_cast<std::int64_t>(rounded) - 1;
}

}  // namespace sm
