// One published state of the live analysis: status, the Welch window's fill, the frames taken in
// since the last reset, and per channel (index = channel index 0..7) the band-power result and
// the signal quality. Immutable once published; readers share it through a const pointer.
#pragma once

#include <array>
#include <vector>

#include "features/eeg/analysis/eeg_signal_quality.h"
#include "features/eeg/analysis/eeg_welch_band_power.h"
#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

// stale and error mean that no valid analysis is at hand.
enum class EegAnalysisStatus { warmingUp, provisional, stable, stale, error };

struct EegAnalysisSnapshot {
  EegAnalysisStatus status = EegAnalysisStatus::warmingUp;
  double fillRatio = 0.0;  // 0..1, the Welch window's fill
  int sampleCount = 0;     // frames since the last reset, not capped at the window size
  std::array<EegWelchBandPowerResult, kEegChannelCount> channelResults;
  std::array<EegChannelQuality, kEegChannelCount> channelQuality;
  std::vector<int> activeChannelIndices;  // 0-based, in the order given at reset, no repeats

  bool operator==(const EegAnalysisSnapshot&) const = default;
};

}  // namespace sm
