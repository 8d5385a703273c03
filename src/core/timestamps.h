// The stored ISO-8601 forms.
//
//   isoUtcMicroseconds   "2026-01-02T03:04:05.000001Z": exactly six fraction digits. Stamps the
//                        rows of the streaming EEG CSV, converted CSV files and the PPG files.
//   isoUtcStandard       "2026-01-02T03:04:05.123Z", six digits when the microseconds are not
//                        zero ("...05.123456Z"). Every other stored time.
//   isoLocalStandard     the same form in local wall-clock time, without a zone designator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_loop.h"

namespace sm {

std::string isoUtcMicroseconds(UtcTime time);

// Appends isoUtcMicroseconds(time) to out. Rows are stamped a few hundred times per second, so
// the date and time of day are worked out once per second and kept; only the six fraction digits
// are written for each stamp.
class IsoUtcMicrosecondsStamper {
 public:
  // The most a stamp can take: a six-digit signed year and the rest of the form.
  static constexpr std::size_t kMaxLength = 40;

  void append(std::string& out, UtcTime time);
  // The same text written at `at`, which has kMaxLength bytes of room; returns its end.
  char* put(char* at, UtcTime time);

 private:
  std::optional<UtcTime> second_;  // the whole second whose text is held
  std::string prefix_;             // "YYYY-MM-DDTHH:MM:SS." of that second
};
std::string isoUtcStandard(UtcTime time);
std::string isoLocalStandard(UtcTime time);

// Parses "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fraction]]" with "Z", "+HH:MM"/"+HHMM" or no zone
// (local time), also with a space in place of "T". Fractions beyond microseconds are truncated.
std::optional<UtcTime> parseIsoTime(std::string_view text);

UtcTime utcFromMicros(long long microsSinceEpoch);
long long microsSinceEpoch(UtcTime time);

}  // namespace sm
