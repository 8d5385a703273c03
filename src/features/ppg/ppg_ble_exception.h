// PpgBleException: every failure of the PPG device controller that reaches a caller or the
// readiness outcome. Text: "PpgBleException: <message>", and " (<cause's text>)" when a cause is
// set.
#pragma once

#include <exception>
#include <string>

#include "core/errors.h"

namespace sm {

class PpgBleException : public Error {
 public:
  explicit PpgBleException(std::string message, std::exception_ptr cause = nullptr);
  const std::string& message() const { return message_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::string message_;
  std::exception_ptr cause_;
};

}  // namespace sm
