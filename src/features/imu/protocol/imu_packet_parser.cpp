/*
 * Decodes a big-endian IMU notification in one pass: the header is checked, its fields are read,
 * then each sample goes through ImuSample::make. The byte readers check no bounds themselves and
 * rely on the exact length test made first.
 */
#include "features/imu/protocol/imu_packet_parser.h"

#include <string>

#include "core/errors.h"

namespace sm {

namespace {

// Each byte is widened before its shift, because a byte of 0x80 or more moved up by 24 would not
// fit a signed int.
std::uint32_t readU32(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

int readU16(const std::uint8_t* bytes) {
  return (bytes[0] << 8) | bytes[1];
}

// Two's complement by hand: bytes FF FE read as 65534, and 65534 - 65536 gives -2.
long long readS16(const std::uint8_t* bytes) {
  const int value = readU16(bytes);
  return (value & 0x8000) != 0 ? value - 65536 : value;
}

}  // namespace

ImuPacket parseImuPacket(std::span<const std::uint8_t> bytes, double accelScale, double gyroScale) {
  if (bytes.size() < kImuPacketHeaderLength) {
    throw FormatError("IMU packet is shorter than the 16-byte header.");
  }
  if (bytes[0] != kImuPacketType) throw FormatError("Invalid IMU packet type byte.");
  const std::size_t declared = bytes[1];
  const std::size_t expectedLength = kImuPacketHeaderLength + kImuSampleLength * declared;
  // Extra bytes are refused as well as missing ones. Two samples need exactly 16 + 12 * 2 = 40
  // bytes, and a count of zero is valid with the header alone.
  if (bytes.size() != expectedLength) {
    throw FormatError("IMU packet declares " + std::to_string(declared) + " samples (" +
                      std::to_string(expectedLength) + " bytes) but has " +
                      std::to_string(bytes.size()) + " bytes.");
  }
  ImuPacket packet;
  packet.flags = bytes[2];
  packet.firstSampleIndex = readU32(bytes.data() + 4);
  packet.eegAnchorIndex = readU32(bytes.data() + 8);
  packet.fifoRemainingCount = readU16(bytes.data() + 12);
  packet.fifoOverrunCount = readU16(bytes.data() + 14);
  packet.samples.reserve(declared);
  for (std::size_t k = 0; k < declared; ++k) {
    const std::uint8_t* sample = bytes.data() + kImuPacketHeaderLength + kImuSampleLength * k;
    const std::array<long long, 6> raw = {readS16(sample),     readS16(sample + 2),
                                          readS16(sample + 4), readS16(sample + 6),
                                          readS16(sample + 8), readS16(sample + 10)};
    // The sum is 64-bit, so an index past 4294967295 reaches the range check in make() instead of
    // wrapping to 0.
    packet.samples.push_back(ImuSample::make(packet.firstSampleIndex + static_cast<long long>(k),
                                             raw, accelScale, gyroScale));
  }
  return packet;
}

}  // namespace sm
