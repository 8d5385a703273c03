// What the headset's IMU information characteristic says about its motion sensor.
//
// The value is one nine-field text line "SM_IMU,<format>,<sensor>,<rate>,<accel range>,
// <accel ug/LSB>,<gyro range>,<gyro udps/LSB>,<status>", read once per connection. parse()
// raises a FormatError with a fixed text for a malformed line; parseValue() first decodes the
// characteristic's bytes as UTF-8, replacing malformed sequences.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

namespace sm {

enum class ImuSensorStatus { ok, absent, error };
// "ok", "absent", "error" (the member names stored in JSON).
std::string_view imuSensorStatusName(ImuSensorStatus status);

struct ImuDeviceInfo {
  std::int64_t packetFormat = 0;
  std::string sensor;
  std::int64_t sampleRateHz = 0;
  std::int64_t accelRangeG = 0;
  std::int64_t accelMicroGPerLsb = 0;
  std::int64_t gyroRangeDps = 0;
  std::int64_t gyroMicroDpsPerLsb = 0;
  ImuSensorStatus status = ImuSensorStatus::ok;

  static ImuDeviceInfo parse(std::string_view line);
  static ImuDeviceInfo parseValue(std::span<const std::uint8_t> value);

  // The scale factors this sensor implies: g and degrees per second per LSB.
  double accelScale() const { return static_cast<double>(accelMicroGPerLsb) / 1000000.0; }
  double gyroScale() const { return static_cast<double>(gyroMicroDpsPerLsb) / 1000000.0; }

  Json toJson() const;

  bool operator==(const ImuDeviceInfo&) const = default;
};

}  // namespace sm
