/*
 * Fills in only the session controller's factory; every other collaborator keeps its default
 * value.
 */
#include "main/eeg_device_collaborators.h"

#include "features/eeg/session/eeg_session_controller.h"

namespace sm {

EegBleController::Collaborators eegDeviceCollaborators() {
  EegBleController::Collaborators collaborators;
  collaborators.makeSessionController = makeEegSessionController;
  return collaborators;
}

}  // namespace sm
