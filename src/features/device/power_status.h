// The headset's battery state from its power characteristic.
//
// parsePowerStatus() decodes a read or notified value; a value that is not a power packet gives
// none and never an error. PowerStatus holds the reception time as an instant; its JSON and
// text forms render it in local wall-clock time without a zone designator, as the link stamps
// it. A reading older than kPowerStatusStaleAfter is stale.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/event_loop.h"
#include "core/json.h"

namespace sm {

inline constexpr std::uint8_t kPowerPacketType = 0xB2;
inline constexpr std::size_t kPowerPacketMinimumLength = 6;
// Exactly this age is still fresh.
inline constexpr Micros kPowerStatusStaleAfter = std::chrono::seconds(45);

enum class PowerSource { battery, usbCharging, usbNotCharging, unknown };
// "battery", "usbCharging", "usbNotCharging", "unknown".
std::string_view powerSourceName(PowerSource source);
// 0, 1, 2, and -1 for unknown.
int powerSourceCode(PowerSource source);
// The member a source byte stands for; anything but 0..2 is unknown.
PowerSource powerSourceFromCode(int code);

struct PowerStatus {
  std::optional<int> percent;     // 0..100
  std::optional<int> millivolts;  // 1..65535
  PowerSource source = PowerSource::unknown;
  int sourceCode = -1;  // the source byte as received
  UtcTime receivedAt{};

  // Validating constructor: percent outside 0..100 ("percent") or millivolts outside 1..65535
  // ("millivolts") is an argument error.
  static PowerStatus make(std::optional<int> percent, std::optional<int> millivolts,
                          PowerSource source, int sourceCode, UtcTime receivedAt);

  Micros age(UtcTime now) const { return now - receivedAt; }
  bool isStale(UtcTime now) const { return age(now) > kPowerStatusStaleAfter; }

  Json toJson() const;
  std::string toString() const;

  bool operator==(const PowerStatus&) const = default;
};

// None when the value is shorter than 6 bytes or is not a power packet; bytes past the sixth
// are ignored.
std::optional<PowerStatus> parsePowerStatus(std::span<const std::uint8_t> bytes,
                                            UtcTime receivedAt);

}  // namespace sm
