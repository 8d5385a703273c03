// Decoding of the headset's IMU data notifications into ImuPackets.
//
// parseImuPacket() checks the 16-byte header, the type byte and the declared length before it
// reads any sample, and raises a FormatError with a fixed text for a malformed packet. A packet
// whose sample indexes would run past 2^32-1 cannot be represented and raises the ImuSample
// argument error on "index" instead; the caller drops and reports it separately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "features/imu/protocol/imu_packet.h"

namespace sm {

inline constexpr std::uint8_t kImuPacketType = 0xB1;
inline constexpr std::size_t kImuPacketHeaderLength = 16;
inline constexpr std::size_t kImuSampleLength = 12;

ImuPacket parseImuPacket(std::span<const std::uint8_t> bytes, double accelScale, double gyroScale);

}  // namespace sm
