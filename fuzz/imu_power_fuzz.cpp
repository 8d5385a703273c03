// Any bytes as an IMU packet, an IMU information value or a power value. The IMU parsers may
// raise their FormatError, and the packet parser the "index" argument error for indexes past
// 2^32-1; the power parser never raises.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/errors.h"
#include "features/device/power_status.h"
#include "features/imu/protocol/imu_device_info.h"
#include "features/imu/protocol/imu_packet_parser.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const ImuPacket packet = parseImuPacket(bytes, kDefaultImuAccelScaleG, kDefaultImuGyroScaleDps);
    if (16 + 12 * packet.samples.size() != size) std::abort();
    (void)toCompactJson(packet.toJson());
  } catch (const FormatError&) {
  } catch (const ArgumentError& error) {
    if (error.name() != "index") std::abort();
  }
  try {
    const ImuDeviceInfo info = ImuDeviceInfo::parseValue(bytes);
    (void)toCompactJson(info.toJson());
  } catch (const FormatError&) {
  }
  const auto power = parsePowerStatus(bytes, UtcTime{});
  if (power) {
    if (power->percent && (*power->percent < 0 || *power->percent > 100)) std::abort();
    if (power->millivolts && (*power->millivolts < 1 || *power->millivolts > 65535)) std::abort();
    (void)power->toString();
  }
  return 0;
}
