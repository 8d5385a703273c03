/*
 * Combines three independent checks on a failure; any one of them makes it fatal for the link.
 */
#include "features/eeg/controller/eeg_call_outcome.h"

#include "features/eeg/controller/eeg_ble_tracked_call.h"

namespace sm {

bool isFatalEegLinkError(const std::exception_ptr& error) {
  return isEegOperationCancelled(error) || isEegTimeout(error) || isDisconnectedBleError(error);
}

}  // namespace sm
