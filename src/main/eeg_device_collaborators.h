// What the EEG device screen builds the application's EEG device controller with when none is
// registered: the shared BLE transport, the real motion monitor and the real session controller.
// The operator's language is left to the screen. Kept in a unit of its own, free of Qt headers:
// the session controller's header does not go together with Qt's keyword macros.
#pragma once

#include "features/eeg/controller/eeg_ble_controller.h"

namespace sm {

EegBleController::Collaborators eegDeviceCollaborators();

}  // namespace sm
