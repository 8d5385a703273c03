/*
 * Builds a power reading by one of two routes and renders it as JSON or text. parsePowerStatus
 * turns unusable packet fields into empty values, while make throws on out-of-range arguments.
 * Parsing fills the struct directly because its own checks already keep both numbers in range.
 */
#include "features/device/power_status.h"

#include "core/errors.h"
#include "core/timestamps.h"

namespace sm {

std::string_view powerSourceName(PowerSource source) {
  switch (source) {
    case PowerSource::battery:
      return "battery";
    case PowerSource::usbCharging:
      return "usbCharging";
    case PowerSource::usbNotCharging:
      return "usbNotCharging";
    case PowerSource::unknown:
      return "unknown";
  }
  // Reached only by a value outside the enumerators; having no default label lets compilers warn
  // about an unhandled new one.
  return "unknown";
}

int powerSourceCode(PowerSource source) {
  switch (source) {
    case PowerSource::battery:
      return 0;
    case PowerSource::usbCharging:
      return 1;
    case PowerSource::usbNotCharging:
      return 2;
    case PowerSource::unknown:
      return -1;
  }
  return -1;
}

// Inverts powerSourceCode; -1 falls to the default and so also comes back as unknown.
PowerSource powerSourceFromCode(int code) {
  switch (code) {
    case 0:
      return PowerSource::battery;
    case 1:
      return PowerSource::usbCharging;
    case 2:
      return PowerSource::usbNotCharging;
    default:
      return PowerSource::unknown;
  }
}

// Empty optionals pass unchecked, and source and sourceCode are stored as given, without being
// compared.
PowerStatus PowerStatus::make(std::optional<int> percent, std::optional<int> millivolts,
                              PowerSource source, int sourceCode, UtcTime receivedAt) {
  if (percent && (*percent < 0 || *percent > 100)) {
    throw ArgumentError::withValue("percent", "must be 0..100", std::to_string(*percent));
  }
  if (millivolts && (*millivolts < 1 || *millivolts > 65535)) {
    throw ArgumentError::withValue("millivolts", "must fit in a non-zero unsigned 16-bit integer",
                                   std::to_string(*millivolts));
  }
  return PowerStatus{percent, millivolts, source, sourceCode, receivedAt};
}

Json PowerStatus::toJson() const {
  // Empty readings become explicit nulls, so the set of keys stays the same.
  Json json = Json::object();
  json["percent"] = percent ? Json(*percent) : Json(nullptr);
  json["millivolts"] = millivolts ? Json(*millivolts) : Json(nullptr);
  json["source"] = powerSourceName(source);
  json["sourceCode"] = sourceCode;
  json["receivedAt"] = isoLocalStandard(receivedAt);
  return json;
}

std::string PowerStatus::toString() const {
  return "PowerStatus(percent: " + (percent ? std::to_string(*percent) : "null") +
         ", millivolts: " + (millivolts ? std::to_string(*millivolts) : "null") +
         ", source: " + std::string(powerSourceName(source)) +
         ", receivedAt: " + isoLocalStandard(receivedAt) + ")";
}

std::optional<PowerStatus> parsePowerStatus(std::span<const std::uint8_t> bytes,
                                            UtcTime receivedAt) {
  // The length test must come first: it keeps bytes[0] from being read in an empty span.
  if (bytes.size() < kPowerPacketMinimumLength || bytes[0] != kPowerPacketType) {
    return std::nullopt;
  }
  std::optional<int> percent;
  // A value above 100 leaves only the percentage empty; the rest of the packet still counts.
  if (bytes[1] <= 100) percent = bytes[1];
  std::optional<int> millivolts;
  // High byte first: 0x0F, 0xA0 gives 4000. Zero means no reading.
  const int mv = (bytes[2] << 8) | bytes[3];
  if (mv != 0) millivolts = mv;
  // The raw byte is kept beside the enum, so 7 becomes unknown but stays visible as sourceCode 7.
  return PowerStatus{percent, millivolts, powerSourceFromCode(bytes[4]), bytes[4], receivedAt};
}

}  // namespace sm
