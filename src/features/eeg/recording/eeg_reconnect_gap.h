// How many samples a reconnect pause swallowed, estimated from receive times alone: after a
// restart the device counter starts over, so the indexes say nothing about the pause.
//
// Each batch's receive time is taken as the time of its last sample; the trailing counts (samples
// after the sample of interest inside its batch) move that to the samples themselves. Pauses of
// up to half a second count as no loss, so ordinary delivery jitter never inserts rows.
#pragma once

#include <cstdint>
#include <optional>

namespace sm {

inline constexpr std::int64_t kEegReconnectGapMinimumPauseMicroseconds = 500000;

std::int64_t estimateReconnectGapSampleCount(
    std::optional<std::int64_t> previousReceivedAtMicroseconds,
    std::int64_t previousTrailingSampleCount, std::int64_t currentReceivedAtMicroseconds,
    std::int64_t sampleIntervalMicroseconds, std::int64_t currentTrailingSampleCount);

}  // namespace sm
