// How the EEG device controller classifies a failure, the same way everywhere. The outcome of an
// awaited step and settleOutcome itself live in core/call_outcome.h.
#pragma once

#include <exception>

#include "core/call_outcome.h"
#include "core/errors.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"

namespace sm {

// A bounded wait that ran out (the step itself may still be running).
inline bool isEegTimeout(const std::exception_ptr& error) {
  return isErrorOfType<TimeoutError>(error);
}
inline bool isEegOperationCancelled(const std::exception_ptr& error) {
  return isErrorOfType<EegOperationCancelled>(error);
}
inline bool isEegStreamStartCancelled(const std::exception_ptr& error) {
  return isErrorOfType<EegStreamStartCancelled>(error);
}

// A failure after which the link cannot be used any more: the operation was abandoned, a
// bounded call ran out, or the link is gone.
bool isFatalEegLinkError(const std::exception_ptr& error);

}  // namespace sm
