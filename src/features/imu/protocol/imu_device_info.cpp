/*
 * Parses the headset's text line about its motion sensor and writes the result as JSON.
 * parseValue() decodes the bytes and hands the text to parse(), which splits it, checks every
 * field and only then fills the structure, so a caller gets either a complete result or a
 * FormatError.
 */
#include "features/imu/protocol/imu_device_info.h"

#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"
#include "core/utf8.h"

namespace sm {

namespace {

// Gives no value for text that does not parse as well as for zero and negatives, so parse() needs
// one test per number.
std::optional<std::int64_t> positiveInteger(std::string_view field) {
  const auto value = parseInteger(field);
  if (!value || *value <= 0) return std::nullopt;
  return *value;
}

}  // namespace

std::string_view imuSensorStatusName(ImuSensorStatus status) {
  switch (status) {
    case ImuSensorStatus::ok:
      return "ok";
    case ImuSensorStatus::absent:
      return "absent";
    case ImuSensorStatus::error:
      return "error";
  }
  // Reached only by a value outside the enumeration.
  return "error";
}

ImuDeviceInfo ImuDeviceInfo::parse(std::string_view line) {
  // Only the ends of the line are trimmed. A blank inside stays in its field, so " OK" after the
  // last comma is refused.
  std::string_view rest = trimBlanks(line);
  std::vector<std::string_view> fields;
  // Empty fields are kept, so a trailing comma after the status makes a tenth field and the line
  // fails the count below. The fields are views into the caller's text, not copies.
  while (true) {
    const std::size_t comma = rest.find(',');
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (fields.size() != 9 || fields[0] != "SM_IMU") {
    throw FormatError("IMU info must contain the nine-field SM_IMU line.");
  }
  const auto packetFormat = positiveInteger(fields[1]);
  const std::string_view sensor = fields[2];
  const auto sampleRateHz = positiveInteger(fields[3]);
  const auto accelRangeG = positiveInteger(fields[4]);
  const auto accelMicroGPerLsb = positiveInteger(fields[5]);
  const auto gyroRangeDps = positiveInteger(fields[6]);
  const auto gyroMicroDpsPerLsb = positiveInteger(fields[7]);
  const std::string_view status = fields[8];
  // Status does not relax the other checks: an ABSENT line still needs a sensor name and positive
  // numbers.
  if (!packetFormat || sensor.empty() || !sampleRateHz || !accelRangeG || !accelMicroGPerLsb ||
      !gyroRangeDps || !gyroMicroDpsPerLsb ||
      (status != "OK" && status != "ABSENT" && status != "ERR")) {
    throw FormatError("IMU info contains an invalid field.");
  }
  ImuDeviceInfo info;
  info.packetFormat = *packetFormat;
  info.sensor = std::string(sensor);
  info.sampleRateHz = *sampleRateHz;
  info.accelRangeG = *accelRangeG;
  info.accelMicroGPerLsb = *accelMicroGPerLsb;
  info.gyroRangeDps = *gyroRangeDps;
  info.gyroMicroDpsPerLsb = *gyroMicroDpsPerLsb;
  // The check above leaves ERR as the only other possibility.
  info.status = status == "OK"       ? ImuSensorStatus::ok
                : status == "ABSENT" ? ImuSensorStatus::absent
                                     : ImuSensorStatus::error;
  return info;
}

ImuDeviceInfo ImuDeviceInfo::parseValue(std::span<const std::uint8_t> value) {
  // The decoded text is needed only during this call, because parse() copies the sensor name into
  // the result.
  return parse(decodeUtf8Lossy(value));
}

Json ImuDeviceInfo::toJson() const {
  Json json = Json::object();
  json["productId"] = "SM_IMU";
  json["packetFormat"] = packetFormat;
  json["sensor"] = sensor;
  json["sampleRateHz"] = sampleRateHz;
  json["accelRangeG"] = accelRangeG;
  json["accelMicroGPerLsb"] = accelMicroGPerLsb;
  json["gyroRangeDps"] = gyroRangeDps;
  json["gyroMicroDpsPerLsb"] = gyroMicroDpsPerLsb;
  // Stores the member name, not the headset's word: ERR is written as "error".
  json["status"] = imuSensorStatusName(status);
  return json;
}

}  // namespace sm
