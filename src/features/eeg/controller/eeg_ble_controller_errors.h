// The EEG device controller's two control exceptions. Neither is ever shown to the operator:
// EegOperationCancelled says that the operation it ends is no longer current (a newer operation,
// a lost link or shutdown took over); EegStreamStartCancelled that a stream request was dropped.
// Callers that catch either stop quietly.
#pragma once

#include <exception>
#include <string>

#include "core/errors.h"

namespace sm {

class EegOperationCancelled : public Error {
 public:
  EegOperationCancelled() : Error("EEG operation cancelled.") {}
};

class EegStreamStartCancelled : public Error {
 public:
  explicit EegStreamStartCancelled(std::string message = "EEG stream start cancelled.")
      : Error(std::move(message)) {}
};

// No answer line of the named command arrived in time. Not a TimeoutError: the link itself is
// fine, so callers decide (retry, legacy fallback) instead of treating the link as lost.
class EegProtocolResponseTimeout : public Error {
 public:
  explicit EegProtocolResponseTimeout(std::string label)
      : Error("Timed out waiting for EEG " + label + " response."), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

}  // namespace sm
