/*
 * Turns BLE failure codes and adapter states into text, and failure names back into codes. One
 * table pairs each listed code with its name and serves both directions, so the two look-ups
 * cannot disagree. A BleError built from a code value goes through that name to the text
 * constructor, which derives the code value again from it.
 */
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
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

namespace {
struct BleErrorCodeName {
  BleErrorCode code;
  std::string_view name;
};
constexpr BleErrorCodeName kBleErrorCodeNames[] = {
    {BleErrorCode::deviceDisconnected, ble_error_code::kDeviceDisconnected},
    {BleErrorCode::unknownDevice, ble_error_code::kUnknownDevice},
    {BleErrorCode::notConnected, ble_error_code::kNotConnected},
    {BleErrorCode::unavailable, ble_error_code::kUnavailable},
    {BleErrorCode::connectFailed, ble_error_code::kConnectFailed},
    {BleErrorCode::scanFailed, ble_error_code::kScanFailed},
    {BleErrorCode::serviceNotFound, ble_error_code::kServiceNotFound},
    {BleErrorCode::characteristicNotFound, ble_error_code::kCharacteristicNotFound},
    {BleErrorCode::notSupported, ble_error_code::kNotSupported},
    {BleErrorCode::operationFailed, ble_error_code::kOperationFailed},
};
}  // namespace

// Both sides are lower-cased, so "NOTCONNECTED" finds notConnected, while an empty name matches no
// row and gives `other`.
BleErrorCode bleErrorCodeFromName(std::string_view name) {
  const std::string lower = bleLowerCase(name);
  for (const auto& entry : kBleErrorCodeNames) {
    if (bleLowerCase(entry.name) == lower) return entry.code;
  }
  return BleErrorCode::other;
}

std::string_view bleErrorCodeName(BleErrorCode code) {
  for (const auto& entry : kBleErrorCodeNames) {
    if (entry.code == code) return entry.name;
  }
  // `other` has no row in the table, so it ends here; "Other" has none either and therefore maps
  // back to `other`.
  return "Other";
}

// The order matters: the base text is built while both arguments are still whole, and code_ is
// declared before errorCode_, which reads it after the move.
BleError::BleError(std::string code, std::optional<std::string> message)
    : Error(bleErrorText(code, message)),
      code_(std::move(code)),
      errorCode_(bleErrorCodeFromName(code_)),
      message_(std::move(message)) {}

BleError::BleError(BleErrorCode code, std::optional<std::string> message)
    : BleError(std::string(bleErrorCodeName(code)), std::move(message)) {}

std::string bleLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only A to Z change, whatever the locale; bytes of multi-byte UTF-8 characters pass through
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace sm
