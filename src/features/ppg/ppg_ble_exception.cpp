/*
 * Renders message and cause into the one text handed to the Error base.
 */
#include "features/ppg/ppg_ble_exception.h"

namespace sm {

namespace {
std::string renderText(const std::string& message, const std::exception_ptr& cause) {
  std::string text = "PpgBleException: " + message;
  if (cause) text += " (" + errorText(cause) + ")";
  return text;
}
}  // namespace

// The base initialises first, so renderText reads both arguments before they are moved.
PpgBleException::PpgBleException(std::string message, std::exception_ptr cause)
    : Error(renderText(message, cause)), message_(std::move(message)), cause_(std::move(cause)) {}

}  // namespace sm
