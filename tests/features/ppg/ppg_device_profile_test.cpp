/*
 * Checks how raw sensor packets are decoded and how half-precision values become floats. Packets
 * come from the simulated sensor's encoder, are cut or altered to a chosen length, and go through
 * parsePpgPacket, whose result is a sample, a battery reading or an issue. The expected halves of
 * one altered packet use the converter itself, which the second part of the tests checks
 * separately.
 */
#include "features/ppg/ppg_device_profile.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/simulated_ppg_sensor.h"

namespace sm {
namespace {

using testing::SimulatedPpgSample;
using testing::SimulatedPpgSensor;

// The packet is built with at least 22 bytes and then cut, so a short one is a true prefix of a
// valid one. The readings are exact in half precision, which allows comparison without a
// tolerance.
std::vector<std::uint8_t> sampleBytes(std::size_t length, std::uint16_t sequence = 0x1234) {
  SimulatedPpgSample sample;
  sample.ppg = 1234;
  sample.acc = {1.0F, -2.0F, 0.5F};
  sample.gyro = {0.25F, 0.0F, -1.0F};
  sample.mag = {4.0F, 8.0F, -16.0F};
  auto bytes =
      SimulatedPpgSensor::samplePacket(sample, sequence, std::max<std::size_t>(length, 22));
  bytes.resize(length);
  return bytes;
}

struct PacketCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  PpgPacket expected;
};

class PpgPacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PpgPacketTest, ParsesAsTheSensorMeantIt) {
  EXPECT_EQ(parsePpgPacket(GetParam().bytes), GetParam().expected);
}

const PpgPacketSample kSample{1234, {1.0, -2.0, 0.5}, {0.25, 0.0, -1.0}, {4.0, 8.0, -16.0}, 0x1234};
PpgPacketSample withoutSequence(PpgPacketSample sample) {
  sample.sequence.reset();
  return sample;
}
// The default of 20 bytes is the shortest length accepted; 19 tests the rejection. Growing the
// packet pads it with zeros.
std::vector<std::uint8_t> battery(std::uint8_t percent, std::size_t length = 20) {
  auto bytes = SimulatedPpgSensor::batteryPacket(percent);
  bytes.resize(length, 0);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, PpgPacketTest,
    ::testing::Values(
        PacketCase{"Empty", {}, PpgPacketIssue::tooShort},
        PacketCase{"NineteenBytes", sampleBytes(19), PpgPacketIssue::tooShort},
        PacketCase{"TwentyBytesHasNoSequence", sampleBytes(20), withoutSequence(kSample)},
        PacketCase{"TwentyOneBytesHasNoSequence", sampleBytes(21), withoutSequence(kSample)},
        PacketCase{"TwentyTwoBytesCarriesTheSequence", sampleBytes(22), kSample},
        PacketCase{"BytesPastTheSequenceChangeNothing",
                   [] {
                     auto bytes = sampleBytes(22);
                     bytes.insert(bytes.end(), {0xFF, 0xEE, 0xDD});
                     return bytes;
                   }(),
                   kSample},
        PacketCase{"SequenceIsLittleEndian", sampleBytes(22, 0xFFFE),
                   [] {
                     auto sample = kSample;
                     sample.sequence = 0xFFFE;
                     return sample;
                   }()},
        PacketCase{"Battery", battery(87), PpgBatteryReading{87}},
        PacketCase{"BatteryAboveHundredCountsAsHundred", battery(150), PpgBatteryReading{100}},
        PacketCase{"ShortBatteryIsRejected", battery(50, 19), PpgPacketIssue::tooShort},
        PacketCase{"LowerCaseBattIsASample",
                   [] {
                     auto bytes = battery(50);
                     // One changed letter turns the packet into a sample. The first two bytes
                     // become the PPG value, 98 + 65 * 256 = 16738, the two T bytes become
                     // acceleration x, and the percentage at offset 6 is read as acceleration z.
                     bytes[0] = 'b';
                     return bytes;
                   }(),
                   PpgPacketSample{'b' | ('A' << 8),
                                   {convertFloat16ToFloat32('T' | ('T' << 8)), 0.0,
                                    convertFloat16ToFloat32(50)},
                                   {convertFloat16ToFloat32(0x0E10), 0.0, 0.0},
                                   {0.0, 0.0, 0.0},
                                   std::nullopt}}),
    [](const auto& info) { return info.param.name; });

struct HalfCase {
  std::string name;
  std::uint16_t half;
  float expected;
};

class HalfPrecisionTest : public ::testing::TestWithParam<HalfCase> {};

// Bits are compared because 0.0F == -0.0F holds, so a lost sign would pass an ordinary comparison.
TEST_P(HalfPrecisionTest, ConvertsBitForBit) {
  const float value = convertFloat16ToFloat32(GetParam().half);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(GetParam().expected));
}

// For normal values the exponent bias is 15: 0x0400 has exponent field 1, giving 2^(1-15) = 2^-14,
// and 0x7BFF gives (2 - 2^-10) * 2^15 = 65504.
INSTANTIATE_TEST_SUITE_P(
    Values, HalfPrecisionTest,
    ::testing::Values(HalfCase{"One", 0x3C00, 1.0F}, HalfCase{"MinusTwo", 0xC000, -2.0F},
                      HalfCase{"PositiveInfinity", 0x7C00, std::numeric_limits<float>::infinity()},
                      HalfCase{"NegativeInfinity", 0xFC00, -std::numeric_limits<float>::infinity()},
                      HalfCase{"Zero", 0x0000, 0.0F}, HalfCase{"NegativeZero", 0x8000, -0.0F},
                      HalfCase{"LargestNormal", 0x7BFF, 65504.0F},
                      HalfCase{"SmallestNormal", 0x0400, 0x1p-14F},
                      HalfCase{"SubnormalKeepsExponentZero", 0x0001, 0x1p-136F}),
    [](const auto& info) { return info.param.name; });

// NaN equals nothing, itself included, and its payload is left open, so only isnan is asked.
// 0xFC01 differs from negative infinity by a single mantissa bit.
TEST(HalfPrecision, NanStaysNan) {
  EXPECT_TRUE(std::isnan(convertFloat16ToFloat32(0x7E00)));
  EXPECT_TRUE(std::isnan(convertFloat16ToFloat32(0xFC01)));
}

TEST(HalfPrecision, TheSimulatedSensorsEncoderRoundTripsNormalValues) {
  for (float value : {1.0F, -9.8125F, 0.333F, 1000.5F, -0.0F}) {
    // A half keeps 10 mantissa bits, so neighbouring normal values lie at most 1/1024 of the value
    // apart; the tolerance allows one such step.
    const float back = convertFloat16ToFloat32(SimulatedPpgSensor::halfFromFloat(value));
    EXPECT_NEAR(back, value, std::abs(value) / 1024.0F) << value;
  }
}

}  // namespace
}  // namespace sm
