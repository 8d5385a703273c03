#include "bluetooth/ble_client.h"

#include <cctype>

namespace sm {

namespace {
std::string bleErrorText(const std::string& code, const std::optional<std::string>& message) {
  if (!message) return "BleError(" + code + ")";
  return "BleError(" + code + ", " + *message + ")";
}
}  // namespace

std::string_view bleAvailabilityName(BleAvailability availability) {
  switch (availability) {
    case BleAvailability::unknown:
      return "unknown";
    case BleAvailability::resetting:
      return "resetting";
    case BleAvailability::unsupported:
      return "unsupported";
    case BleAvailability::unauthorized:
      return "unauthorized";
    case BleAvailability::poweredOff:
      return "poweredOff";
    case BleAvailability::poweredOn:
      return "poweredOn";
  }
  return "unknown";
}

BleError::BleError(std::string code, std::optional<std::string> message)
    : Error(bleErrorText(code, message)), code_(std::move(code)), message_(std::move(message)) {}

std::string bleLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace sm
