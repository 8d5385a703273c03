// The electrode contact that a channel's signal quality stands for, the one rule of every EEG
// screen (rings, cards, the prepare screen's contact check).
#pragma once

#include "features/eeg/analysis/eeg_signal_quality.h"
#include "ui/kit/sm_badge.h"

namespace sm {

// None (no quality known for the channel yet) is waiting.
SmContactState contactStateOf(const EegChannelQuality* quality);

}  // namespace sm
