// The operator's name of each stage of the EEG device controller, in English and Korean: the
// device screen and the prepare screen's checklist show the stage with it. Every stage has a
// label; the function has no other behaviour.
#pragma once

#include <QString>

#include "features/eeg/controller/eeg_ble_stage.h"
#include "l10n/app_l10n.h"

namespace sm {

QString eegBleStageLabel(EegBleStage stage, const AppL10n& l10n);

}  // namespace sm
