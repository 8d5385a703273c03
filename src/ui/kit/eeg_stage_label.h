// Shared readings of the EEG device controller and the analysis for every EEG screen: the label
// of each controller stage (the device screen's list, the prepare checklist) and the electrode
// contact that a channel's signal quality stands for (rings, cards, the contact check).
#pragma once

#include <QString>

#include "features/eeg/analysis/eeg_signal_quality.h"
#include "features/eeg/controller/eeg_ble_stage.h"
#include "l10n/app_l10n.h"
#include "ui/kit/sm_badge.h"

namespace sm {

QString eegBleStageLabel(EegBleStage stage, const AppL10n& l10n);

// None (no quality known for the channel yet) is waiting.
SmContactState contactStateOf(const EegChannelQuality* quality);

}  // namespace sm
