/*
 * Checks how a raw power packet becomes a PowerStatus value, and what that value then reports.
 * Bytes go through parsePowerStatus, which either yields a status stamped with the caller's
 * receive time or yields nothing. The resulting status is then examined for its JSON and text
 * forms, age and staleness. PowerStatus::make is tested directly as well, because it throws on a
 * range error where the parser turns an unusable reading into an absent one.
 */
#include "features/device/power_status.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/timestamps.h"

namespace sm {
namespace {

using Bytes = std::vector<std::uint8_t>;

const UtcTime kReceived = utcFromMicros(1767323045123000LL);

TEST(PowerStatusTest, DecodesPowerPackets) {
  struct Case {
    Bytes bytes;
    std::optional<int> percent, millivolts;
    PowerSource source;
    int code;
  } cases[] = {
      {{0xB2, 0x64, 0x0F, 0xA0, 0x01, 0x00}, 100, 4000, PowerSource::usbCharging, 1},
      {{0xB2, 0xFF, 0x00, 0x00, 0x07, 0x00}, std::nullopt, std::nullopt, PowerSource::unknown, 7},
      {{0xB2, 0x65, 0xFF, 0xFF, 0x00, 0x00}, std::nullopt, 65535, PowerSource::battery, 0},
      {{0xB2, 0x00, 0x00, 0x01, 0x02, 0x00, 0xEE, 0xEE}, 0, 1, PowerSource::usbNotCharging, 2},
  };
  // Millivolts are big-endian: 0x0F, 0xA0 gives 15 * 256 + 160 = 4000. A percent byte above 100
  // (0x65 is 101) or a zero voltage becomes absent without rejecting the packet, and bytes after
  // the sixth are ignored.
  for (const auto& c : cases) {
    const auto status = parsePowerStatus(c.bytes, kReceived);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->percent, c.percent);
    EXPECT_EQ(status->millivolts, c.millivolts);
    EXPECT_EQ(status->source, c.source);
    EXPECT_EQ(status->sourceCode, c.code);
    EXPECT_EQ(status->receivedAt, kReceived);
  }
  // Five bytes, a different first byte and empty input each give no status at all.
  EXPECT_FALSE(parsePowerStatus(Bytes{0xB2, 0x64, 0x0F, 0xA0, 0x01}, kReceived));
  EXPECT_FALSE(parsePowerStatus(Bytes{0xB1, 0x64, 0x0F, 0xA0, 0x01, 0x00}, kReceived));
  EXPECT_FALSE(parsePowerStatus(Bytes{}, kReceived));
}

TEST(PowerStatusTest, JsonTextAndStaleness) {
  const auto status = *parsePowerStatus(Bytes{0xB2, 0xFF, 0x0F, 0xA0, 0x07, 0x00}, kReceived);
  const std::string local = isoLocalStandard(kReceived);
  EXPECT_EQ(local.find('Z'), std::string::npos);
  EXPECT_EQ(
      toCompactJson(status.toJson()),
      R"({"percent":null,"millivolts":4000,"source":"unknown","sourceCode":7,"receivedAt":")" +
          local + "\"}");
  EXPECT_EQ(status.toString(),
            "PowerStatus(percent: null, millivolts: 4000, source: unknown, "
            "receivedAt: " +
                local + ")");

  // The limit is inclusive: exactly 45 s is still fresh, one microsecond more is stale.
  EXPECT_FALSE(status.isStale(kReceived + std::chrono::seconds(45)));
  EXPECT_TRUE(status.isStale(kReceived + std::chrono::microseconds(45000001)));
  EXPECT_EQ(status.age(kReceived + std::chrono::seconds(3)), std::chrono::seconds(3));
}

TEST(PowerStatusTest, ConstructorRanges) {
  EXPECT_NO_THROW(PowerStatus::make(0, 65535, PowerSource::battery, 0, kReceived));
  const std::tuple<std::optional<int>, std::optional<int>, const char*> cases[] = {
      {101, std::nullopt, "percent"},
      {-1, std::nullopt, "percent"},
      {std::nullopt, 0, "millivolts"},
      {std::nullopt, 65536, "millivolts"}};
  for (const auto& [percent, millivolts, name] : cases) {
    try {
      PowerStatus::make(percent, millivolts, PowerSource::battery, 0, kReceived);
      // Reached only when make accepts the value, so a missing exception fails the test.
      ADD_FAILURE() << name;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.name(), name);
    }
  }
}

}  // namespace
}  // namespace sm
