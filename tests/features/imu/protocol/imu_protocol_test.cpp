/*
 * Checks the two decoders for what the IMU sends: binary sample packets and the comma-separated
 * info line. Packets are put together byte by byte from a header helper plus raw sample bytes,
 * then parsed with the scales passed in by the caller. The info line is where such scales come
 * from, given as whole micro-units per count. Malformed input has to end in a format error with an
 * exact message, which a small helper turns into a string for comparison.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "features/imu/protocol/imu_device_info.h"
#include "features/imu/protocol/imu_packet_parser.h"

namespace sm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the 16 header bytes with the wider numbers in big-endian order: first index at offset 4,
// anchor at 8, remaining count at 12 and overruns at 14. The count is written as given and no
// samples are appended, so a caller can make the two disagree on purpose.
Bytes header(std::uint8_t count, std::uint8_t flags, std::uint32_t first, std::uint32_t anchor,
             std::uint16_t remaining, std::uint16_t overruns) {
  return {0xB1,
          count,
          flags,
          0x5A,
          static_cast<std::uint8_t>(first >> 24),
          static_cast<std::uint8_t>(first >> 16),
          static_cast<std::uint8_t>(first >> 8),
          static_cast<std::uint8_t>(first),
          static_cast<std::uint8_t>(anchor >> 24),
          static_cast<std::uint8_t>(anchor >> 16),
          static_cast<std::uint8_t>(anchor >> 8),
          static_cast<std::uint8_t>(anchor),
          static_cast<std::uint8_t>(remaining >> 8),
          static_cast<std::uint8_t>(remaining),
          static_cast<std::uint8_t>(overruns >> 8),
          static_cast<std::uint8_t>(overruns)};
}

// Returns the message of a FormatError. Other exceptions pass through and fail the test, and the
// text for no error matches none of the expected messages, so wrongly accepted input shows up in
// the comparison.
template <class Fn>
std::string formatErrorOf(Fn fn) {
  try {
    fn();
  } catch (const FormatError& error) {
    return error.message();
  }
  return "(no error)";
}

TEST(ImuPacketParserTest, DecodesHeaderAndSamples) {
  Bytes bytes = header(2, 0x03, 1000, 77777, 5, 2);
  // Six signed 16-bit values, high byte first: 0xFF38 is -200, and 0x7FFF and 0x8000 are the two
  // ends of the range.
  const Bytes first = {0xFF, 0x38, 0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00};
  const Bytes second = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
  bytes.insert(bytes.end(), first.begin(), first.end());
  bytes.insert(bytes.end(), second.begin(), second.end());
  const ImuPacket packet = parseImuPacket(bytes, 0.000244, 0.07);
  ASSERT_EQ(packet.samples.size(), 2u);
  EXPECT_EQ(packet.samples[0].rawValues(), (std::array<int, 6>{-200, 32767, -32768, 1, -1, 0}));
  EXPECT_EQ(packet.samples[0].index, 1000u);
  EXPECT_EQ(packet.samples[1].index, 1001u);
  EXPECT_EQ(packet.samples[1].accelScale, 0.000244);
  EXPECT_EQ(packet.samples[1].gyroScale, 0.07);
  EXPECT_EQ(packet.lastSampleIndex(), 1001);
  // The last index 1001 plus the 5 samples still waiting in the FIFO.
  EXPECT_EQ(packet.newestFifoSampleIndex(), 1006);
  // The JSON carries the header fields and the two decoded flags, but neither samples nor scales.
  EXPECT_EQ(toCompactJson(packet.toJson()),
            R"({"sampleCount":2,"flags":3,"isFirst":true,"hasDiscontinuity":true,)"
            R"("firstSampleIndex":1000,"eegAnchorIndex":77777,"fifoRemainingCount":5,)"
            R"("fifoOverrunCount":2})");

  // With no samples the last index is the one before the first, 50 - 1 = 49. The anchor has all
  // bits set and must come out as a large positive number, not as -1.
  const ImuPacket empty = parseImuPacket(header(0, 0x04, 50, 0xFFFFFFFF, 0, 65535), 1, 1);
  EXPECT_TRUE(empty.samples.empty());
  EXPECT_EQ(empty.lastSampleIndex(), 49);
  EXPECT_EQ(empty.eegAnchorIndex, 4294967295);
  EXPECT_EQ(empty.flags, 4);
  EXPECT_FALSE(empty.isFirst());
}

TEST(ImuPacketParserTest, RejectsMalformedPackets) {
  Bytes wrongType = header(0, 0, 0, 0, 0, 0);
  wrongType[0] = 0xB2;
  // Two samples need 16 + 2 * 12 = 40 bytes. The length has to match exactly, so one byte less is
  // refused here and one byte more in the next case.
  Bytes short39 = header(2, 0, 0, 0, 0, 0);
  short39.resize(39);
  Bytes long17 = header(0, 0, 0, 0, 0, 0);
  long17.push_back(0);
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes{}, "IMU packet is shorter than the 16-byte header."},
      {Bytes(15, 0xB1), "IMU packet is shorter than the 16-byte header."},
      {wrongType, "Invalid IMU packet type byte."},
      {short39, "IMU packet declares 2 samples (40 bytes) but has 39 bytes."},
      {long17, "IMU packet declares 0 samples (16 bytes) but has 17 bytes."},
  };
  for (const auto& [bytes, error] : cases) {
    EXPECT_EQ(formatErrorOf([&] { parseImuPacket(bytes, 1, 1); }), error);
  }
  // Indexes that would run past 2^32-1 cannot be represented.
  Bytes overflowing = header(2, 0, 0xFFFFFFFF, 0, 0, 0);
  overflowing.resize(40, 0);
  try {
    parseImuPacket(overflowing, 1, 1);
    ADD_FAILURE();
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.name(), "index");
  }
}

TEST(ImuDeviceInfoTest, ParsesTheLineAndItsVariants) {
  // The space in front and the line ending behind are trimmed before the fields are read.
  const auto info = ImuDeviceInfo::parse(" SM_IMU,1,LSM6DSO,104,4,122,500,17500,ABSENT\r\n");
  EXPECT_EQ(info.packetFormat, 1);
  EXPECT_EQ(info.sensor, "LSM6DSO");
  EXPECT_EQ(info.status, ImuSensorStatus::absent);
  // Micro-units are divided by a million: 122 gives 0.000122 and 17500 gives 0.0175.
  EXPECT_EQ(info.accelScale(), 0.000122);
  EXPECT_EQ(info.gyroScale(), 0.0175);
  EXPECT_EQ(toCompactJson(info.toJson()),
            R"({"productId":"SM_IMU","packetFormat":1,"sensor":"LSM6DSO","sampleRateHz":104,)"
            R"("accelRangeG":4,"accelMicroGPerLsb":122,"gyroRangeDps":500,)"
            R"("gyroMicroDpsPerLsb":17500,"status":"absent"})");
  EXPECT_EQ(ImuDeviceInfo::parse("SM_IMU,1,X,104,4,122,500,17500,OK").status, ImuSensorStatus::ok);
  EXPECT_EQ(ImuDeviceInfo::parse("SM_IMU,1,X,104,4,122,500,17500,ERR").status,
            ImuSensorStatus::error);

  const std::string nine = "IMU info must contain the nine-field SM_IMU line.";
  const std::string invalid = "IMU info contains an invalid field.";
  // Two kinds of failure: nine fields with a bad value in one of them, or a line that is not the
  // nine-field SM_IMU line at all. The status is case-sensitive, and a trailing comma counts as a
  // tenth field.
  const std::pair<const char*, std::string> failures[] = {
      {"SM_IMU,1,X,104,4,122,500,17500,absent", invalid},
      {"SM_IMU,1,,104,4,122,500,17500,OK", invalid},
      {"SM_IMU,0,X,104,4,122,500,17500,OK", invalid},
      {"SM_IMU,1,X,104,4,122,500,1.5,OK", invalid},
      {"SM_IMU,1,X,104,4,122,500,17500", nine},
      {"SM_EEG,1,X,104,4,122,500,17500,OK", nine},
      {"SM_IMU,1,X,104,4,122,500,17500,OK,", nine},
  };
  for (const auto& [line, error] : failures) {
    EXPECT_EQ(formatErrorOf([&] { ImuDeviceInfo::parse(line); }), error) << line;
  }
}

TEST(ImuDeviceInfoTest, MalformedUtf8InTheValueIsReplaced) {
  // 0xFF cannot occur in UTF-8, and 0xC3 needs a continuation byte but is followed by a comma.
  // Each becomes one U+FFFD, and the comma survives, so the line still splits into nine fields.
  const std::string text = "SM_IMU,1,Sens\xFF\xC3,104,4,122,500,17500,OK";
  const Bytes value(text.begin(), text.end());
  const auto info = ImuDeviceInfo::parseValue(value);
  EXPECT_EQ(info.sensor, "Sens\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace sm
