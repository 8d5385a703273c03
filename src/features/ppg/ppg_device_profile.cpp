/*
 * Decodes one notification into a sample, a battery reading or an issue, keeping no state between
 * calls. The length check comes first; the fixed offsets read after it lie below 20, except for
 * the sequence number, which has its own check.
 */
#include "features/ppg/ppg_device_profile.h"

#include <algorithm>
#include <bit>

namespace sm {

namespace {

constexpr std::array<std::uint8_t, 4> kBatteryMarker = {'B', 'A', 'T', 'T'};
constexpr std::size_t kBatteryPercentOffset = 6;

std::uint16_t littleEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

PpgTriple halfTriple(std::span<const std::uint8_t> bytes, std::size_t offset) {
  PpgTriple triple{};
  for (std::size_t axis = 0; axis < triple.size(); ++axis) {
    triple[axis] = convertFloat16ToFloat32(littleEndian16(bytes, offset + 2 * axis));
  }
  return triple;
}

}  // namespace

std::string_view ppgPacketIssueText(PpgPacketIssue issue) {
  switch (issue) {
    case PpgPacketIssue::tooShort:
      return "PPG packet shorter than 20 bytes";
  }
  return "PPG packet not readable";
}

float convertFloat16ToFloat32(std::uint16_t half) {
  const std::uint32_t sign = (half >> 15) & 0x1U;
  const std::uint32_t exponent = (half >> 10) & 0x1FU;
  const std::uint32_t mantissa = half & 0x3FFU;
  // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which becomes
  // 127, and mantissa 0, giving 1.0.
  std::uint32_t singleExponent = exponent + 112;
  if (exponent == 0) singleExponent = 0;
  // An exponent of all ones marks infinity and NaN in both formats.
  if (exponent == 31) singleExponent = 255;
  const std::uint32_t bits = (sign << 31) | (singleExponent << 23) | (mantissa << 13);
  return std::bit_cast<float>(bits);
}

PpgPacket parsePpgPacket(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPpgMinimumPacketBytes) return PpgPacketIssue::tooShort;
  if (std::equal(kBatteryMarker.begin(), kBatteryMarker.end(), bytes.begin())) {
    // A byte of 120 is reported as 100.
    const int percent = std::min<int>(bytes[kBatteryPercentOffset], kPpgMaxBatteryPercent);
    return PpgBatteryReading{static_cast<double>(percent)};
  }
  PpgPacketSample sample;
  sample.ppg = littleEndian16(bytes, 0);
  sample.acc = halfTriple(bytes, 2);
  sample.gyro = halfTriple(bytes, 8);
  sample.mag = halfTriple(bytes, 14);
  // The number fills bytes 20 and 21, so a 21-byte packet yields a sample without one.
  if (bytes.size() >= kPpgSequencedPacketBytes) sample.sequence = littleEndian16(bytes, 20);
  return sample;
}

}  // namespace sm
